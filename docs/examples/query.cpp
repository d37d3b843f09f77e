// Own statements: prepare with :name parameters, set them, open or execute, read the rows.
#include <nuv/NUVClient.h>
#include <nuv/NUVQuery.h>

#include <QCoreApplication>
#include <QTextStream>

// Missions of one status opened since a point in time.
void listeEinsaetze(TNUVDatabase* db, TEinsatzstatus status, const QDateTime& seit) {
    QTextStream out(stdout);
    // The query is the caller's: TNUVQueryPtr releases it on every path, exceptions included.
    TNUVQueryPtr q = db->PrepareNewDBQuery(QStringLiteral(
        "SELECT EINSATZNUMMER, STICHWORT, EROEFF, ENDE FROM EINSAETZE "
        "WHERE LOWER(STATUS) = LOWER(:status) AND EROEFF >= :seit ORDER BY EINSATZNUMMER"));
    // The status as the table holds it ("Erfasst", "Disponiert", ...).
    q->setParam(QStringLiteral("status"), nuv::EinsatzstatusText(status));
    q->setParam(QStringLiteral("seit"), seit.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    q->open();  // every row fetched, the read transaction already ended
    out << q->recordCount() << " Einsätze im Status " << nuv::EinsatzstatusText(status) << '\n';
    for (; !q->eof(); q->next()) {
        out << q->asInteger(QStringLiteral("EINSATZNUMMER"))  // qint32; NULL gives 0
            << ' ' << q->asString(QStringLiteral("STICHWORT"))  // NULL gives ""
            << ' ' << q->asDateTime(QStringLiteral("EROEFF")).toString(Qt::ISODate);
        // NULL tested, or a default of your own for it (nuv::FieldAsStringDef, nuv::FieldAsIntegerDef, ...).
        if (q->isNull(QStringLiteral("ENDE"))) out << " (offen)";
        out << '\n';
    }
    q->first();  // back to the first row, to read it again
    q->close();  // the rows are dropped; the statement can be opened again
}

// A 64-bit count; the same prepared statement run again with other values.
qint64 zaehleAb(TNUVDatabase* db, qint64 ab) {
    TNUVQueryPtr q = db->PrepareNewDBQuery(
        QStringLiteral("SELECT COUNT(*) AS N FROM EINSAETZE WHERE EINSATZNUMMER >= :ab"));
    q->setParam(QStringLiteral("ab"), ab);  // qint64
    q->open();
    return q->asInt64(QStringLiteral("N"));
}

// Statements without rows, as one transaction.
void beendeEinsaetze(TNUVDatabase* db, const QList<qint32>& einsatznummern) {
    TNUVQueryPtr q = db->PrepareNewDBQuery(QStringLiteral(
        "UPDATE EINSAETZE SET STATUS = :status, ENDE = CURRENT_TIMESTAMP, "
        "ENDE_BENUTZER = :benutzer WHERE EINSATZNUMMER = :enr"));
    TNUVTransaction transaction(db);  // rolled back unless committed
    for (const qint32 enr : einsatznummern) {
        q->setParam(QStringLiteral("status"), nuv::EinsatzstatusText(esBeendet));
        q->setParamNull(QStringLiteral("benutzer"));  // NULL
        q->setParam(QStringLiteral("enr"), enr);      // qint32
        q->execute();
    }
    transaction.commit();
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TNUVClient client(nullptr);
    client.OnConnected = [&client](QObject*) {
        listeEinsaetze(client.NUVDB(), esDisponiert, QDateTime::currentDateTime().addDays(-2));
        beendeEinsaetze(client.NUVDB(), {4711, 4712});
        QTextStream(stdout) << zaehleAb(client.NUVDB(), 4700) << '\n';
    };
    return 0;
}
