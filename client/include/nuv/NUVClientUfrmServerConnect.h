#pragma once

#include <nuv/nuvclient_export.h>

#include <QDialog>
#include <QPointer>
#include <QString>
#include <memory>

class TfrmServerConnectPrivate;

class TNUVClient;

// The "Keine Verbindung" dialog: shown without blocking while an interactive client has no
// connection to the NUV-Server and counts down to its next attempt. It offers to reconnect at
// once, to start the configuration program, or to end the program; every action goes back to
// the client that owns it.
class NUV_CLIENT_EXPORT TfrmServerConnect : public QDialog {
    Q_OBJECT

public:
    // AOwner is normally the client, which destroys the dialog with itself. The dialog is a
    // window of the owner's main form when the owner has one, so it stays over that form and
    // closing the form ends the program while the dialog shows. When it is a
    // TNUVClient, the server line shows its GetServerNameString, the settings button is shown
    // only if its KonfigProgramFile names an existing file and carries "&Einstellungen öffnen ("
    // + KonfigProgram + ")" when KonfigProgram is set. Any other owner leaves these three as
    // designed.
    explicit TfrmServerConnect(QObject* AOwner);
    ~TfrmServerConnect() override;

    QObject* Owner() const;

    // The status line the client sets while it waits.
    void SetStatus(const QString& Text);
    QString Status() const;

    // Esc, the cancel button's key, and the window manager's close request end the program like
    // "&Abbrechen"; hiding the dialog would help nobody, the next countdown tick shows it again.
    void reject() override;

protected:
    // Centred over the main window each time it appears, with the focus on "&Wiederverbinden".
    void showEvent(QShowEvent* event) override;

private:
    NUV_CLIENT_NO_EXPORT TNUVClient* Client() const;
    NUV_CLIENT_NO_EXPORT void cmdConnectClick();
    NUV_CLIENT_NO_EXPORT void cmdAbbrechenClick();
    NUV_CLIENT_NO_EXPORT void cmdStartKonfigClick();

    // The form and the owner live on the private side.
    const std::unique_ptr<TfrmServerConnectPrivate> d;
    Q_DECLARE_PRIVATE_D(d, TfrmServerConnect)
};

namespace nuv {
// The show command of ShellOpen: a normal window (SW_SHOWNORMAL). The started program decides
// about its window itself on this platform; the value is kept for the callers' sake.
constexpr int SW_SHOWNORMAL = 1;

// Starts FileName as a program of its own, with Parameters split as a command line would be,
// and does not wait for it. Throws nuv::Exception with the system's text when it cannot be
// started (missing file, no execute permission, not a program).
NUV_CLIENT_EXPORT void ShellOpen(const QString& FileName, const QString& Parameters = QString(),
               int ShowCmd = SW_SHOWNORMAL);
}  // namespace nuv
