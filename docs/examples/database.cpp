// Database operations by area: typed operations, own queries with parameters, transactions.
#include <nuv/NUVClient.h>

#include <QCoreApplication>
#include <QTextStream>

void zeigeEinsatz(TNUVClient* client, qint32 einsatznummer) {
    TNUVDatabase* db = client->NUVDB();
    QTextStream out(stdout);

    // Missions and units.
    const TEinsatzstatus status = db->EinsatzGetStatus(einsatznummer);
    out << "Einsatzmittel im Einsatz: " << db->EinsatzCountEM(einsatznummer) << '\n';
    if (status == esBeendet) out << "Einsatz beendet\n";

    // Options.
    const int intervall = db->GetOptionInteger(QStringLiteral("AKTUALISIERUNG"), 30);
    out << "Aktualisierung alle " << intervall << " s\n";

    // An own query: values as bound parameters, never as statement text; the query is
    // released on every path, and its read transaction ended already when open() returns.
    TNUVQueryPtr query(client->PrepareNewDBQuery(
        QStringLiteral("SELECT RUFNAME, STATUS FROM EINSATZMITTEL WHERE EINSATZNUMMER = :enr")));
    query->setParam(QStringLiteral("enr"), einsatznummer);
    query->open();
    for (; !query->eof(); query->next())
        out << query->asString(QStringLiteral("RUFNAME")) << ' '
            << nuv::FieldAsStringDef(query.get(), QStringLiteral("STATUS"), QStringLiteral("?")) << '\n';

    // Several statements as one: rolled back unless committed.
    TNUVTransaction transaction(db);
    db->AddMassnahmeLog(einsatznummer, client->UserName(), QStringLiteral("Lage geprüft"));
    db->AddRueckmeldung(einsatznummer, client->UserName(), QStringLiteral("Lage ruhig"),
                        QStringLiteral("Funk"), QStringLiteral("Einsatzleiter"));
    transaction.commit();
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TNUVClient client(nullptr);
    client.OnConnected = [&client](QObject*) { zeigeEinsatz(&client, 4711); };
    return 0;
}
