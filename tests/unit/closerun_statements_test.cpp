#include "CloseRunStatements.h"

#include <gtest/gtest.h>

namespace {

TEST(CloseRunStatements, UnitStatementsAsTheDatabaseExpectsThem) {
    EXPECT_EQ(closerun::stormModeQuery(),
              QStringLiteral("SELECT WERT FROM OPTIONEN WHERE NAME= 'UNWETTERMODUS' AND WERT='1'"));
    EXPECT_EQ(closerun::overdueUnitsQuery(QStringLiteral("2")),
              QStringLiteral("SELECT EM.RUFNAME,EM.EINSATZNUMMER FROM EM_EINSAETZE EME INNER JOIN "
                             "EINSATZMITTEL EM ON EME.AKTIV=1 AND EM.RUFNAME=EME.RUFNAME AND "
                             "EME.EINSATZNUMMER=EM.EINSATZNUMMER WHERE EM.STATUS='2' AND "
                             "EME.DISPONIERT<DATEADD(-2 hour to current_timestamp)"));
    EXPECT_EQ(closerun::releaseUnit(),
              QStringLiteral("UPDATE EINSATZMITTEL SET EINSATZ=NULL,EINSATZNUMMER=NULL,"
                             "ABSCHNITT=NULL,AUFTRAG=NULL WHERE RUFNAME=CAST(:rufname AS "
                             "VARCHAR(32765) CHARACTER SET ISO8859_1)"));
    EXPECT_EQ(closerun::endAssignment(),
              QStringLiteral("UPDATE EM_EINSAETZE SET AKTIV=0 WHERE RUFNAME=CAST(:rufname AS "
                             "VARCHAR(32765) CHARACTER SET ISO8859_1) AND "
                             "EINSATZNUMMER=CAST(:einsatznummer AS VARCHAR(32765) CHARACTER SET "
                             "ISO8859_1)"));
    EXPECT_EQ(closerun::unitLogLine(QStringLiteral("HLF 20/1"), QStringLiteral("1002")),
              QStringLiteral("EM <HLF 20/1> aus Einsatz #1002 entfernt."));
}

TEST(CloseRunStatements, MissionStatementsAsTheDatabaseExpectsThem) {
    EXPECT_EQ(closerun::oldMissionsQuery(QStringLiteral("0")),
              QStringLiteral("SELECT einsatznummer FROM EINSAETZE e WHERE (status='Erfasst' OR "
                             "status='Disponiert' OR status='Alarmiert' OR status='Beendet') AND "
                             "EROEFF < dateadd(-0 hour to current_timestamp) AND NOT EXISTS "
                             "(SELECT rufname FROM einsatzmittel WHERE "
                             "einsatznummer=e.einsatznummer) ORDER BY einsatznummer"));
    const QStringList expected{
        QStringLiteral("UPDATE EINSAETZE SET STATUS='Geschlossen',ENDE=CURRENT_TIMESTAMP,"
                       "ENDE_BENUTZER='Close-Tool',LASTCHANGE=CURRENT_TIMESTAMP,"
                       "LASTCHANGE_USER='Close-Tool' WHERE EINSATZNUMMER = CAST(:einsatznummer "
                       "AS VARCHAR(32765) CHARACTER SET ISO8859_1)"),
        QStringLiteral("UPDATE EINSATZMITTEL SET EINSATZNUMMER=NULL WHERE EINSATZNUMMER =  "
                       "CAST(:einsatznummer AS VARCHAR(32765) CHARACTER SET ISO8859_1)"),
        QStringLiteral("UPDATE EM_EINSAETZE SET AKTIV=0 WHERE EINSATZNUMMER =  "
                       "CAST(:einsatznummer AS VARCHAR(32765) CHARACTER SET ISO8859_1)"),
        QStringLiteral("UPDATE ERINNERUNGEN SET QUITTUNG_TIMESTAMP=CURRENT_TIMESTAMP,"
                       "QUITTUNG_USER='CLOSE-Tool',AKTIVIERUNG_SERVER=CURRENT_TIMESTAMP WHERE "
                       "EINSATZNUMMER =  CAST(:einsatznummer AS VARCHAR(32765) CHARACTER SET "
                       "ISO8859_1)"),
        QStringLiteral("DELETE FROM OPTIONEN WHERE NAME LIKE 'EINSATZANZEIGE%' AND WERT =  "
                       "CAST(:einsatznummer AS VARCHAR(32765) CHARACTER SET ISO8859_1)"),
        QStringLiteral("UPDATE ABSCHNITTSVERWALTUNG SET CLOSE_TIME=CURRENT_TIMESTAMP,"
                       "CLOSE_USER='Close-Tool' WHERE TYP='Einsatz' AND BEZEICHNUNG = "
                       "CAST(:einsatznummer AS VARCHAR(32765) CHARACTER SET ISO8859_1)"),
    };
    EXPECT_EQ(closerun::closeMission(), expected);
    EXPECT_EQ(closerun::missionLogLine(QStringLiteral("77")), QStringLiteral("Einsatz #77 geschlossen."));
}

}  // namespace
