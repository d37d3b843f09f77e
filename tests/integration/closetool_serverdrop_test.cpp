// The server connection lost in the middle of a close run of the real tool: the run must change
// nothing it cannot announce, end with a log entry that names the lost server connection, and
// leave the rest to the next run.
//
// The run is cut at chosen points: the test holds a row lock on the row that the statement after
// the cut changes, so the tool waits there; the stand-in drops or resets the connection once it
// has received every telegram sent before the cut, and only then is the lock released.

#include "CloseToolRunner.h"
#include "DispatchFixtures.h"
#include <nuv/NUVDatabase.h>

#include <gtest/gtest.h>

#include <QObject>
#include <memory>

namespace {

using nuv::test::CloseToolRunner;
using nuv::test::oneOverdueUnitSql;

// Received before the run changes anything: the user confirmation after the database opened.
const QString kRunStarts = QStringLiteral("KONFIG|USER|");

struct CutCase {
    const char* name;
    const char* lockedRow;     // an UPDATE that takes the row the next statement of the run needs
    const char* afterTelegram; // the telegram after which the connection goes (kRunStarts: none)
    bool reset;                // a reset instead of an orderly close
    friend void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }
};

class CloseToolServerDrop : public ::testing::TestWithParam<CutCase> {
protected:
    void SetUp() override {
        // One overdue unit (on a young mission that stays open), three old missions without units
        // that each have an assignment, a reminder and a section; missions close in their order.
        runner.db().isql(oneOverdueUnitSql());
        for (int mission = 1; mission <= 3; ++mission)
            runner.db().isql(
                QStringLiteral(
                    "INSERT INTO EINSAETZE (EINSATZNUMMER, STATUS, EROEFF) VALUES (%1, 'Erfasst', "
                    "DATEADD(-49 HOUR TO CURRENT_TIMESTAMP));\n"
                    "INSERT INTO EM_EINSAETZE (RUFNAME, EINSATZNUMMER, AKTIV) VALUES ('KdoW %1', %1, 1);\n"
                    "INSERT INTO ERINNERUNGEN (EINSATZNUMMER, TEXT) VALUES (%1, 'Rückruf');\n"
                    "INSERT INTO ABSCHNITTSVERWALTUNG (TYP, BEZEICHNUNG) VALUES ('Einsatz', '%1');\n")
                    .arg(mission));
        ASSERT_NO_FATAL_FAILURE(runner.startServer());
    }

    // A connection of its own that holds the row lock until the cut is made.
    void holdLock(const QString& update) {
        auto& fb = runner.db();
        locker = std::make_unique<TNUVDatabase>(
            nullptr,
            TNUVDatabaseConnectionInfo{fb.host(), fb.port(), fb.path(), fb.user(), fb.password()},
            QString());
        locker->OpenDatabase();
        locker->StartTransaction();
        locker->ExecuteDBCommand(update);
    }

    // The changes that are committed, each as the telegram that announces it.
    QStringList committedChanges() {
        QStringList changes;
        if (runner.db().rows(QStringLiteral("SELECT 1 FROM EINSATZMITTEL WHERE RUFNAME='HLF 1' AND "
                                            "EINSATZNUMMER IS NULL")).size() == 1)
            changes << QStringLiteral("UPDATE|EMITTEL|HLF 1");
        for (const QString& mission : runner.db().rows(QStringLiteral(
                 "SELECT EINSATZNUMMER FROM EINSAETZE WHERE STATUS='Geschlossen' ORDER BY 1")))
            changes << QStringLiteral("EINSATZ|UPDATE|") + mission;
        return changes;
    }

    // Each change stands whole or not at all: a unit released with its assignment ended, a
    // mission closed with its assignment, reminder and section.
    QStringList halfWritten() {
        QStringList half = runner.db().rows(QStringLiteral(
            "SELECT 'unit ' || E.RUFNAME FROM EINSATZMITTEL E JOIN EM_EINSAETZE A ON "
            "A.RUFNAME=E.RUFNAME WHERE (E.EINSATZNUMMER IS NULL AND A.AKTIV=1) OR "
            "(E.EINSATZNUMMER IS NOT NULL AND A.AKTIV=0)"));
        half += runner.db().rows(QStringLiteral(
            "SELECT 'mission ' || M.EINSATZNUMMER FROM EINSAETZE M WHERE M.EINSATZNUMMER < 100 AND "
            "IIF(M.STATUS='Geschlossen', 1, 0) <> IIF("
            "EXISTS (SELECT 1 FROM EM_EINSAETZE A WHERE A.EINSATZNUMMER=M.EINSATZNUMMER AND "
            "A.AKTIV=1) OR EXISTS (SELECT 1 FROM ERINNERUNGEN R WHERE "
            "R.EINSATZNUMMER=M.EINSATZNUMMER AND R.QUITTUNG_TIMESTAMP IS NULL) OR EXISTS (SELECT 1 "
            "FROM ABSCHNITTSVERWALTUNG S WHERE S.BEZEICHNUNG=CAST(M.EINSATZNUMMER AS VARCHAR(20)) "
            "AND S.CLOSE_TIME IS NULL), 0, 1)"));
        return half;
    }

    CloseToolRunner runner;
    std::unique_ptr<TNUVDatabase> locker;
};

TEST_P(CloseToolServerDrop, RunEndsWithNothingUnannouncedAndTheNextRunDoesTheRest) {
    const CutCase& cut = GetParam();
    ASSERT_NO_THROW(holdLock(QString::fromUtf8(cut.lockedRow)));
    nuv::NuvServerSim& server = runner.server();
    const QString trigger = QString::fromUtf8(cut.afterTelegram);
    int confirmations = 0;
    bool cutMade = false;
    QObject::connect(&server, &nuv::NuvServerSim::telegrammReceived, &server,
                     [&](int connection, const QString& telegramm) {
                         if (cutMade) return;
                         if (telegramm.startsWith(kRunStarts) && ++confirmations < 2) return;
                         if (!telegramm.startsWith(trigger)) return;
                         cutMade = true;
                         if (cut.reset)
                             server.resetConnection(connection);
                         else
                             server.dropConnection(connection);
                         locker->Rollback();
                     });

    const auto cutRun = runner.run();
    ASSERT_TRUE(cutMade);
    EXPECT_EQ(cutRun.exitCode, 1);
    ASSERT_FALSE(cutRun.log.isEmpty());
    // The connection may be seen gone right after the last announcement, which the run then
    // names as possibly lost; it may be seen only at the next commit, which does not happen.
    const QString lost = QStringLiteral("FEHLER    | Fehler: Verbindung zum NUV-Server verloren");
    const QString last = cutRun.log.last();
    EXPECT_TRUE(last == lost + u'.' ||
                last == lost + QStringLiteral("; nicht sicher gemeldet: ") + trigger)
        << last.toStdString();
    QStringList unannounced = committedChanges();
    for (const QString& telegramm : cutRun.telegrams) unannounced.removeOne(telegramm);
    for (const QString& change : unannounced)
        EXPECT_TRUE(last.endsWith(u' ' + change)) << change.toStdString() << " is not announced";
    EXPECT_EQ(halfWritten(), QStringList());

    locker.reset();
    server.clearRecords();
    const auto nextRun = runner.run();
    EXPECT_EQ(nextRun.exitCode, 0);
    EXPECT_EQ(committedChanges(),
              (QStringList{QStringLiteral("UPDATE|EMITTEL|HLF 1"), QStringLiteral("EINSATZ|UPDATE|1"),
                           QStringLiteral("EINSATZ|UPDATE|2"), QStringLiteral("EINSATZ|UPDATE|3")}));
    EXPECT_EQ(cutRun.telegrams + nextRun.telegrams, committedChanges());
    EXPECT_EQ(halfWritten(), QStringList());
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, CloseToolServerDrop,
    ::testing::Values(
        CutCase{"BeforeTheUnit", "UPDATE EINSATZMITTEL SET STATUS=STATUS WHERE RUFNAME='HLF 1'",
                "KONFIG|USER|", false},
        CutCase{"InsideTheUnit",
                "UPDATE EM_EINSAETZE SET AKTIV=AKTIV WHERE RUFNAME='HLF 1'", "KONFIG|USER|", true},
        CutCase{"BeforeTheFirstMission",
                "UPDATE EINSAETZE SET STATUS=STATUS WHERE EINSATZNUMMER=1",
                "UPDATE|EMITTEL|HLF 1", true},
        CutCase{"InsideTheSecondMissionAtItsAssignments",
                "UPDATE EM_EINSAETZE SET AKTIV=AKTIV WHERE EINSATZNUMMER=2", "EINSATZ|UPDATE|1",
                false},
        CutCase{"InsideTheSecondMissionAtItsReminders",
                "UPDATE ERINNERUNGEN SET TEXT=TEXT WHERE EINSATZNUMMER=2", "EINSATZ|UPDATE|1", true},
        CutCase{"InsideTheLastMissionAtItsSection",
                "UPDATE ABSCHNITTSVERWALTUNG SET TYP=TYP WHERE BEZEICHNUNG='3'", "EINSATZ|UPDATE|2",
                false},
        CutCase{"BeforeTheLastMission", "UPDATE EINSAETZE SET STATUS=STATUS WHERE EINSATZNUMMER=3",
                "EINSATZ|UPDATE|2", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
