#include "CloseRunStatements.h"

namespace closerun {

namespace {

// The call sign and the mission number are compared as texts of a type of their own. A bare
// parameter takes the type of the column it meets, so a value that column cannot hold (a mission
// number of seven digits against a VARCHAR(5) or a SMALLINT) would be refused before the
// statement ran, the mission rolled back, and every later run would stop at it again; as a text of
// its own it finds no row there, as the literal these statements once held did. Both values are
// read as text from the database's own columns, so they get the longest text a Firebird column or
// parameter holds: 32765 characters of ISO8859_1, the connection's character set. The comparison
// still uses the index of its column.
QString rufnameParameter() {
    return QStringLiteral("CAST(:rufname AS VARCHAR(32765) CHARACTER SET ISO8859_1)");
}

QString einsatznummerParameter() {
    return QStringLiteral("CAST(:einsatznummer AS VARCHAR(32765) CHARACTER SET ISO8859_1)");
}

}  // namespace

QString stormModeQuery() {
    return QStringLiteral("SELECT WERT FROM OPTIONEN WHERE NAME= 'UNWETTERMODUS' AND WERT='1'");
}

QString overdueUnitsQuery(const QString& unitHours) {
    // The assignment must be the one of the unit's current mission: joined on the call sign
    // alone, an old assignment that was never ended would withdraw the unit from a fresh
    // dispatch, and a unit without a current mission would yield a row without a mission number
    // that stops every later run.
    return QStringLiteral(
               "SELECT EM.RUFNAME,EM.EINSATZNUMMER FROM EM_EINSAETZE EME INNER JOIN EINSATZMITTEL "
               "EM ON EME.AKTIV=1 AND EM.RUFNAME=EME.RUFNAME AND "
               "EME.EINSATZNUMMER=EM.EINSATZNUMMER WHERE EM.STATUS='2' AND "
               "EME.DISPONIERT<DATEADD(-") +
           unitHours + QStringLiteral(" hour to current_timestamp)");
}

QString releaseUnit() {
    return QStringLiteral(
               "UPDATE EINSATZMITTEL SET EINSATZ=NULL,EINSATZNUMMER=NULL,ABSCHNITT=NULL,"
               "AUFTRAG=NULL WHERE RUFNAME=") +
           rufnameParameter();
}

QString endAssignment() {
    return QStringLiteral("UPDATE EM_EINSAETZE SET AKTIV=0 WHERE RUFNAME=") + rufnameParameter() +
           QStringLiteral(" AND EINSATZNUMMER=") + einsatznummerParameter();
}

QString unitLogLine(const QString& rufname, const QString& einsatznummer) {
    return QStringLiteral("EM <") + rufname + QStringLiteral("> aus Einsatz #") + einsatznummer +
           QStringLiteral(" entfernt.");
}

namespace {

// The missions that are old enough, in a state that is closed, whether they have units or not.
QString oldMissionsCondition(const QString& missionHours) {
    return QStringLiteral(
               "(status='Erfasst' OR status='Disponiert' OR status='Alarmiert' OR "
               "status='Beendet') AND EROEFF < dateadd(-") +
           missionHours + QStringLiteral(" hour to current_timestamp)");
}

}  // namespace

QString oldMissionsQuery(const QString& missionHours) {
    return QStringLiteral("SELECT einsatznummer FROM EINSAETZE e WHERE ") +
           oldMissionsCondition(missionHours) +
           QStringLiteral(
               " AND NOT EXISTS (SELECT rufname FROM einsatzmittel WHERE "
               "einsatznummer=e.einsatznummer) ORDER BY einsatznummer");
}

QString oldMissionsWithOrWithoutUnitsQuery(const QString& missionHours) {
    return QStringLiteral("SELECT einsatznummer FROM EINSAETZE e WHERE ") +
           oldMissionsCondition(missionHours) + QStringLiteral(" ORDER BY einsatznummer");
}

QString unitsOnMissionsQuery() {
    // Joined as the old-missions query tests for units, so both see the same units on a mission.
    return QStringLiteral(
        "SELECT em.RUFNAME,e.EINSATZNUMMER FROM EINSATZMITTEL em INNER JOIN EINSAETZE e ON "
        "em.einsatznummer=e.einsatznummer");
}

QStringList closeMission() {
    // The mission number is compared with '=', not with LIKE: for a number without wildcards
    // both find the same rows, but only '=' lets an index serve the comparison, so that closing
    // a mission does not read every assignment and reminder the centre has ever had.
    const QString einsatznummer = einsatznummerParameter();
    return {
        QStringLiteral("UPDATE EINSAETZE SET STATUS='Geschlossen',ENDE=CURRENT_TIMESTAMP,"
                       "ENDE_BENUTZER='Close-Tool',LASTCHANGE=CURRENT_TIMESTAMP,"
                       "LASTCHANGE_USER='Close-Tool' WHERE EINSATZNUMMER = ") +
            einsatznummer,
        QStringLiteral("UPDATE EINSATZMITTEL SET EINSATZNUMMER=NULL WHERE EINSATZNUMMER =  ") +
            einsatznummer,
        QStringLiteral("UPDATE EM_EINSAETZE SET AKTIV=0 WHERE EINSATZNUMMER =  ") + einsatznummer,
        QStringLiteral("UPDATE ERINNERUNGEN SET QUITTUNG_TIMESTAMP=CURRENT_TIMESTAMP,"
                       "QUITTUNG_USER='CLOSE-Tool',AKTIVIERUNG_SERVER=CURRENT_TIMESTAMP WHERE "
                       "EINSATZNUMMER =  ") +
            einsatznummer,
        QStringLiteral("DELETE FROM OPTIONEN WHERE NAME LIKE 'EINSATZANZEIGE%' AND WERT =  ") +
            einsatznummer,
        QStringLiteral("UPDATE ABSCHNITTSVERWALTUNG SET CLOSE_TIME=CURRENT_TIMESTAMP,"
                       "CLOSE_USER='Close-Tool' WHERE TYP='Einsatz' AND BEZEICHNUNG = ") +
            einsatznummer,
    };
}

QString missionLogLine(const QString& einsatznummer) {
    return QStringLiteral("Einsatz #") + einsatznummer + QStringLiteral(" geschlossen.");
}

QString previewLogLine(const QString& text) { return QStringLiteral("Vorschau: ") + text; }

QString previewSummary(int units, int missions) {
    return QStringLiteral(
               "Vorschau beendet, nichts wurde geändert: ein Schließlauf hätte %1 Einsatzmittel "
               "entzogen und %2 Einsätze geschlossen.")
        .arg(units)
        .arg(missions);
}

}  // namespace closerun
