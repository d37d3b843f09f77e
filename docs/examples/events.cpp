// Events and when they come: change notifications, the user list, the socket state.
#include <nuv/NUVClient.h>

#include <QApplication>
#include <QListWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QListWidget log;
    auto* client = new TNUVClient(&log);
    client->SetServerName(QStringLiteral("127.0.0.1"));

    const auto show = [&log](const QString& text) { log.insertItem(0, text); };

    // One handler per event; assigning replaces the previous one.
    client->OnEinsatzUpdate = [show](QObject*, int einsatz) {
        show(QStringLiteral("Einsatz %1 geändert").arg(einsatz));
    };
    client->OnEMStatusUpdate = [show](QObject*, const QString& rufname) {
        show(QStringLiteral("Status von %1 geändert").arg(rufname));
    };
    // The user list comes after every change once subscribed; the subscription is sent again at
    // every connection set-up.
    client->SetSubscriptionUserInfo(true);
    client->OnUserInfo = [show](QObject*, const QList<TNUVUserInfo>& users) {
        show(QStringLiteral("%1 Benutzer angemeldet").arg(users.size()));
    };
    // The socket's state, not the session's: csNUVserverConnected comes before the login.
    client->OnConnectionStateChange = [show](QObject*, TStateNUVserver state, QTcpSocket*) {
        if (state == csNUVserverDisconnected) show(QStringLiteral("Verbindung getrennt"));
    };

    log.show();
    client->Open();
    return app.exec();
}
