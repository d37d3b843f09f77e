// Threading and nested loops: the client lives on the GUI thread; results of a worker come back
// through the event loop, and a handler that opens a modal question checks afterwards that
// the world it started in still exists.
#include <nuv/NUVClient.h>

#include <QApplication>
#include <QFutureWatcher>
#include <QPointer>
#include <QPushButton>
#include <QtConcurrent>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QPushButton button(QStringLiteral("Lagekarte bearbeiten"));
    auto* client = new TNUVClient(&button);
    client->SetServerName(QStringLiteral("127.0.0.1"));

    QObject::connect(&button, &QPushButton::clicked, &button, [client, &button] {
        // GetLocking may ask the user (a modal question with its own event loop): telegrams,
        // reconnects and even the end of the session are handled while it is open.
        const QPointer<TNUVClient> guard(client);
        button.setEnabled(false);  // no second click while the question is open
        const bool locked = client->GetLocking(lmLagekarte);
        if (!guard) return;  // the client went away during the question
        button.setEnabled(true);
        if (locked && client->Connected()) client->ReleaseLocking(lmLagekarte);
    });

    // Heavy work runs elsewhere, but only the GUI thread touches the client.
    auto* watcher = new QFutureWatcher<int>(&button);
    QObject::connect(watcher, &QFutureWatcher<int>::finished, client, [client, watcher] {
        client->SendTelegramm(QStringLiteral("UPDATE|ABSCHNITT|%d"), {watcher->result()});
    });
    watcher->setFuture(QtConcurrent::run([] { return 42; }));

    button.show();
    client->Open();
    return app.exec();
}
