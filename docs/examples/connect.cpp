// Connecting a program: properties, Open, the session, OnConnected, the end.
#include <nuv/NUVClient.h>
#include <nuv/NUVTranslations.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Qt's own texts in German before the first of them is shown; the client would install them
    // only once it is created.
    nuv::installGermanQtTranslations();
    QCommandLineParser parser;
    parser.addHelpOption();  // "Zeigt diese Hilfe an."
    parser.process(app);

    QLabel window(QStringLiteral("Verbindung wird aufgebaut ..."));

    // The client belongs to the main window; it lives and dies with it.
    auto* client = new TNUVClient(&window);
    client->SetProgrammName(QStringLiteral("Einsatzübersicht"));
    client->SetServerName(QStringLiteral("127.0.0.1"));
    client->SetServerPort(2200);
    client->SetUserName(qEnvironmentVariable("USER"));  // offered in the login dialog

    client->OnConnected = [&window, client](QObject*) {
        // Server connected, database open, user logged in: now the program may work.
        window.setText(QStringLiteral("Verbunden als %1, Rechte %2")
                           .arg(client->UserName())
                           .arg(client->Benutzerrechte()));
    };
    client->OnDisconnected = [&window](QObject*) {
        window.setText(QStringLiteral("Keine Verbindung zum NUV-Server"));
    };

    // The library ends the program for a database that cannot be opened or a login that does
    // not come about; it says why first, and exec() returns the cause's value, never 0.
    QObject::connect(client, &TNUVClient::applicationEnding, &window,
                     [](QObject*, TApplicationEnd, const QString& text) {
                         qCritical("%s", qPrintable(text));
                     });

    window.show();
    client->Open();  // returns at once; the session is built up through the event loop
    return app.exec();
}
