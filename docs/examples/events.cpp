// Events and when they come: change notifications, the user list, the socket state; one
// handler per event member, any number of listeners through the signals.
#include <nuv/NUVClient.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    auto* changes = new QLabel(QStringLiteral("Keine Änderung"), &window);
    auto* log = new QListWidget(&window);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(changes);
    layout->addWidget(log);
    auto* client = new TNUVClient(&window);
    client->SetServerName(QStringLiteral("127.0.0.1"));

    const auto show = [log](const QString& text) { log->insertItem(0, text); };

    // One handler per event member; assigning replaces the previous one.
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

    // Any number of listeners through the event's signal, beside the member above: the log
    // line and the counter both hear every mission change. Connected with a receiver as
    // context, a listener goes with its widget.
    QObject::connect(client, &TNUVClient::einsatzUpdate, log, [show](QObject*, int einsatz) {
        show(QStringLiteral("Einsatz %1: neu lesen").arg(einsatz));
    });
    int anzahl = 0;
    QObject::connect(client, &TNUVClient::einsatzUpdate, changes, [changes, &anzahl] {
        changes->setText(QStringLiteral("%1 Einsatzänderungen").arg(++anzahl));
    });

    window.show();
    client->Open();
    return app.exec();
}
