#pragma once

#include "NotificationText.h"

#include <nuv/NUVClient.h>

#include <QList>
#include <QString>
#include <QWidget>
#include <memory>

namespace Ui {
class MonitorWindow;
}

// The monitor's one window: the connection to the NUV-Server (the client logs the user in with
// its login dialog and shows its connection dialog while the server is away), the users the
// server reports, the change notifications as they arrive, and the map module lock.
class MonitorWindow : public QWidget {
    Q_OBJECT

public:
    struct Settings {
        QString ServerName = QStringLiteral("127.0.0.1");
        int ServerPort = 2200;
        QString UserName;
    };

    // The notification list keeps the newest entries up to this count.
    static constexpr int MaxNotifications = 500;

    explicit MonitorWindow(const Settings& settings, QWidget* parent = nullptr);
    ~MonitorWindow() override;

    // Opens the connection; the session is built up through the event loop.
    void Start();
    // Runs the application's event loop until the program ends. When the end came from the
    // client rather than from closing this window (the connection dialog's "Abbrechen" ends the
    // program), the monitor says so on standard error and in a message box before it returns.
    int Exec();
    // Why the program is ending, as Exec says it; empty while it runs and when the user closed
    // the window.
    QString EndingNotice() const { return sEndingNotice; }

    TNUVClient* Client() const { return oClient; }
    // True while this workstation holds the map module lock, as far as the monitor knows: as the
    // database said when the session came up, and as it changed since through this window.
    bool LockHeld() const { return bLockHeld; }

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void AssignEvents();
    void ClientConnected();
    void ConnectionLost();
    void ShowUsers(const QList<TNUVUserInfo>& Users);
    void AddNotification(const NotificationText& Text);
    void ShowError(const QString& sType, const QString& sDescription);
    void cmdSperrenClick();
    void cmdFreigebenClick();
    void ShowLockState();
    void ReadLockState();

    std::unique_ptr<Ui::MonitorWindow> ui;
    TNUVClient* oClient;
    bool bLockHeld = false;
    // Counts what changed the lock as the monitor knows it; a read that began before a change
    // has nothing to say about it.
    int iLockChanges = 0;
    bool bClosedByUser = false;
    QString sEndingNotice;
};
