// Errors and their German texts: one exception hierarchy, messages shown as they are.
#include <nuv/NUVClient.h>

#include <nuv/Exceptions.h>

#include <QApplication>
#include <QMessageBox>

void schreibeSystemmeldung(TNUVClient* client) {
    try {
        client->AddAufgabe(7, QStringLiteral("Sirene"), -1, QString());
    } catch (const nuv::DatabaseError& e) {
        // The server's status text; connectionLost() tells a lost attachment from a refused
        // statement (the client's own drop handling has started already).
        if (!e.connectionLost()) QMessageBox::warning(nullptr, QStringLiteral("Datenbank"), e.message());
    } catch (const nuv::Exception& e) {
        // "NUV-Server nicht verbunden", "Datenbank nicht initalisiert", ...: shown verbatim.
        QMessageBox::warning(nullptr, QStringLiteral("Aufgabe"), e.message());
    }
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    TNUVClient client(nullptr);
    // Socket failures never throw: they come as events with the Windows Sockets number.
    client.OnError = [](QObject*, const QString& type, const QString& description) {
        qWarning("%s: %s", qPrintable(type), qPrintable(description));
    };
    schreibeSystemmeldung(&client);  // before Open: "NUV-Server nicht verbunden"
    return 0;
}
