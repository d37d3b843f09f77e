#pragma once

#include <nuv/nuvclient_export.h>

#include <QDialog>
#include <QString>
#include <memory>

class TfrmAnmeldungPrivate;

// The login dialog: asks modally for user name and password when the client's stored credentials
// do not pass the user check. It holds no logic of the login itself; the client checks what the
// user entered and shows the dialog again with ErsterVersuch false after a failed check.
class NUV_CLIENT_EXPORT TfrmAnmeldung : public QDialog {
    Q_OBJECT

public:
    // Result of ShowModal: the user confirmed the login.
    static constexpr int ResultAnmelden = 1;
    // Result of ShowModal: the user chose the cancel link or closed the window.
    static constexpr int ResultAbbrechen = 2;

    // AOwner is the window the dialog belongs to; nullptr stands for the application, and the
    // caller then releases the dialog when it is done with it. The cancel link reads
    // ProgrammName + " beenden" when ProgrammName is not empty, "Vorelis beenden" otherwise.
    // NUVServer is shown as given, also when empty (the client passes GetServerNameString).
    TfrmAnmeldung(QWidget* AOwner, const QString& ProgrammName, const QString& NUVServer);
    ~TfrmAnmeldung() override;

    // Shows the dialog modally with sUsername in the user name edit and an empty password edit;
    // the error line is shown unless ErsterVersuch. Returns ResultAnmelden or ResultAbbrechen.
    // Only on ResultAnmelden are sUsername and sPasswort overwritten with what the user entered.
    // May be called any number of times on one dialog.
    int ShowModal(QString& sUsername, QString& sPasswort, bool ErsterVersuch);

    // Ends the dialog with ResultAbbrechen, however the window is closed.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    NUV_CLIENT_NO_EXPORT void FormShow();
    NUV_CLIENT_NO_EXPORT void txtBenutzernameKeyUp();
    NUV_CLIENT_NO_EXPORT void txtPasswortKeyUp();
    NUV_CLIENT_NO_EXPORT void cmdAnmeldenClick();
    NUV_CLIENT_NO_EXPORT void cmdAbbrechenClick();

    // The form and the state of its keys live on the private side.
    const std::unique_ptr<TfrmAnmeldungPrivate> d;
    Q_DECLARE_PRIVATE_D(d, TfrmAnmeldung)
};
