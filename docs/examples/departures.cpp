// Departures: telegram text from outside cannot cut a frame, values reach the database only as
// parameters, and a row locked elsewhere ends a statement after the lock timeout.
#include <nuv/NUVClient.h>

#include <nuv/Exceptions.h>

#include <QCoreApplication>

void meldeEinsatzmittel(TNUVClient* client, const QString& eingabe) {
    // STX, ETX, ENQ and ACK in the input are removed before sending; characters outside the
    // wire code page go out as "?".
    client->SendTelegramm(QStringLiteral("UPDATE|EMITTEL|%s"), {eingabe});

    TNUVQueryPtr query(client->PrepareNewDBQuery(
        QStringLiteral("UPDATE EINSATZMITTEL SET AUFTRAG = :auftrag WHERE RUFNAME = :rufname")));
    query->setParam(QStringLiteral("auftrag"), QStringLiteral("Rückfahrt"));
    query->setParam(QStringLiteral("rufname"), eingabe);
    try {
        query->execute();
    } catch (const nuv::DatabaseError& e) {
        // A lock timeout (NUV_DB_LOCK_TIMEOUT) or a text longer than its column lands here;
        // nothing half-written stays behind. A character outside ISO8859_1 is stored as "?".
        qWarning("%s", qPrintable(e.message()));
    }
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TNUVClient client(nullptr);
    client.OnConnected = [&client](QObject*) {
        meldeEinsatzmittel(&client, QStringLiteral("RTW 1"));
    };
    return 0;
}
