#include "CloseToolRunner.h"
#include "FileAccessOverride.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <linux/capability.h>
#include <cstring>
#include <functional>
#include <locale.h>
#include <utility>
#include <vector>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using nuv::test::CloseToolRunner;

// SQL fragments for the fixtures: a time this many hours before now.
QString hoursAgo(double hours) {
    // Counts in whole minutes so that parts of an hour work: 49 becomes DATEADD(-2940 MINUTE TO
    // CURRENT_TIMESTAMP) and 0.5 becomes -30. The result is an SQL expression, not a time, so it
    // must go into a statement without quotes. The database works it out when the row is inserted,
    // hence an age counts from the insert, not from the start of the run.
    return QStringLiteral("DATEADD(%1 MINUTE TO CURRENT_TIMESTAMP)").arg(qRound(-hours * 60));
}

// googletest builds a new fixture object for each test and each parameter, so a runner with its
// settings, environment and child setup is not carried over from one test to the next. Loops
// inside a single test do share it and have to clean up between passes.
class CloseTool : public ::testing::Test {
protected:
    // The status is placed between quotes as it stands, so it must not contain a single quote.
    // Only the opening time is set; the closing columns start out null, which is what lets
    // closedMissions() tell that the run filled them.
    void addMission(int number, const QString& status, double openedHoursAgo) {
        // The number is filled in first, and the second call then replaces the status and the time
        // expression together.
        runner.db().isql(QStringLiteral("INSERT INTO EINSAETZE (EINSATZNUMMER, STATUS, EROEFF) "
                                        "VALUES (%1, '%2', %3);")
                             .arg(number)
                             .arg(status, hoursAgo(openedHoursAgo)));
    }
    // A unit on a mission (or none) with an assignment dispatched some hours ago.
    void addUnit(const QString& rufname, const QString& status, const QString& mission,
                 const QString& assignedMission, double dispatchedHoursAgo, int aktiv = 1) {
        // A single quote is doubled for the SQL literal: RTW 'Süd' 83/1 is sent as RTW ''Süd''
        // 83/1 and stored with its single quotes. Without that the literal would end at the first
        // quote of the call sign.
        QString quoted = rufname;
        quoted.replace(QLatin1Char('\''), QLatin1String("''"));
        // Two rows are written: the unit with its current mission, and an assignment that may name
        // a different one. Both mission arguments are SQL text outside quotes, so "8" gives the
        // number and "NULL" a null column. Tests use the difference to build units whose old
        // assignment no longer matches where they are now. The first call fills %1 to %4 at once,
        // the next two %5 and %6.
        runner.db().isql(
            QStringLiteral("INSERT INTO EINSATZMITTEL (RUFNAME, STATUS, EINSATZ, EINSATZNUMMER, "
                           "ABSCHNITT, AUFTRAG) VALUES ('%1', '%2', 'Stichwort', %3, 'EA 1', "
                           "'Auftrag');\n"
                           "INSERT INTO EM_EINSAETZE (RUFNAME, EINSATZNUMMER, AKTIV, DISPONIERT) "
                           "VALUES ('%1', %4, %5, %6);")
                .arg(quoted, status, mission, assignedMission)
                .arg(aktiv)
                .arg(hoursAgo(dispatchedHoursAgo)));
    }
    // Gives one text per row, the columns joined by "|" and a null shown as <null>, for example
    // "LF 10/1|2|Stichwort|7|EA 1|Auftrag". A withdrawn unit keeps its status and loses the four
    // columns after it. The sort order makes the list comparable as a whole.
    QStringList units() {
        return runner.db().rows(QStringLiteral(
            "SELECT RUFNAME, STATUS, EINSATZ, EINSATZNUMMER, ABSCHNITT, AUFTRAG FROM EINSATZMITTEL "
            "ORDER BY RUFNAME"));
    }
    // Sorting by mission after the call sign keeps a unit with two assignments in a fixed order,
    // for example "HLF 20/1|1|1" before "HLF 20/1|2|1". The last column is the active flag: 1
    // while the assignment runs, 0 once it has ended.
    QStringList assignments() {
        return runner.db().rows(QStringLiteral(
            "SELECT RUFNAME, EINSATZNUMMER, AKTIV FROM EM_EINSAETZE ORDER BY RUFNAME, EINSATZNUMMER"));
    }
    // The two time stamps cannot be predicted, so they are folded into one word: "beendet" needs
    // both to be set, and a single null gives "offen". Missions in other states are left out, so
    // an empty list means that nothing was closed.
    QStringList closedMissions() {
        return runner.db().rows(QStringLiteral(
            "SELECT EINSATZNUMMER, ENDE_BENUTZER, LASTCHANGE_USER, "
            "IIF(ENDE IS NULL OR LASTCHANGE IS NULL, 'offen', 'beendet') FROM EINSAETZE "
            "WHERE STATUS='Geschlossen' ORDER BY EINSATZNUMMER"));
    }

    CloseToolRunner runner;
};

// The rows sit close to the default limits on both sides. A mission opened 49 hours ago is closed
// and one of 47 hours is not; a unit dispatched 3 hours ago is withdrawn and one of 1 hour is not.
// A changed default shows up here as a different list.
TEST_F(CloseTool, DefaultRunWithdrawsOverdueUnitsAndClosesOldMissionsWithWhatHangsOnThem) {
    addMission(1, QStringLiteral("Erfasst"), 49);
    addMission(2, QStringLiteral("Disponiert"), 72);
    addMission(3, QStringLiteral("Alarmiert"), 100);
    addMission(4, QStringLiteral("Beendet"), 50);
    addMission(5, QStringLiteral("Termin"), 100);       // not a state that is closed
    addMission(6, QStringLiteral("Erfasst"), 47);       // too young
    addMission(7, QStringLiteral("Alarmiert"), 60);     // keeps its unit
    addMission(8, QStringLiteral("Disponiert"), 60);    // its last unit is withdrawn now
    // Mission 8 is old enough but still holds this unit. It can close in the same run only because
    // units are withdrawn before the missions are chosen; with the two steps swapped, it would
    // stay open until the next run.
    addUnit(QStringLiteral("HLF 20/1"), QStringLiteral("2"), QStringLiteral("8"),
            QStringLiteral("8"), 3);
    addUnit(QStringLiteral("LF 10/1"), QStringLiteral("2"), QStringLiteral("7"),
            QStringLiteral("7"), 1);                     // dispatched an hour ago: kept
    // Dispatched 5 hours ago, so its age alone would have it withdrawn. Its status 3 instead of 2
    // is what keeps it, and with it mission 7 stays open.
    addUnit(QStringLiteral("RTW 83/1"), QStringLiteral("3"), QStringLiteral("7"),
            QStringLiteral("7"), 5);                     // on its way: kept
    addUnit(QStringLiteral("NEF 82/1"), QStringLiteral("2"), QStringLiteral("NULL"),
            QStringLiteral("7"), 5, 0);                  // assignment no longer active: kept
    // Hangs something on closing and on remaining missions alike: reminders on 1 and 7, display
    // places on 2 and 7, sections on 3 and 7. Since mission 7 stays open, its rows show that the
    // clean-up does not reach past the mission being closed. KdoW 1 has an active assignment to
    // mission 4 but no row among the units, so it does not hold that mission open, and the closing
    // has to end the assignment.
    runner.db().isql(QStringLiteral(
        "INSERT INTO ERINNERUNGEN (EINSATZNUMMER, TEXT) VALUES (1, 'Rückruf');\n"
        "INSERT INTO ERINNERUNGEN (EINSATZNUMMER, TEXT) VALUES (7, 'Nachalarmierung');\n"
        "INSERT INTO OPTIONEN (NAME, WERT) VALUES ('EINSATZANZEIGE_PLATZ1', '2');\n"
        "INSERT INTO OPTIONEN (NAME, WERT) VALUES ('EINSATZANZEIGE_PLATZ2', '7');\n"
        "INSERT INTO OPTIONEN (NAME, WERT) VALUES ('UNWETTERMODUS', '0');\n"
        "INSERT INTO ABSCHNITTSVERWALTUNG (TYP, BEZEICHNUNG) VALUES ('Einsatz', '3');\n"
        "INSERT INTO ABSCHNITTSVERWALTUNG (TYP, BEZEICHNUNG) VALUES ('Einsatz', '7');\n"
        "INSERT INTO EM_EINSAETZE (RUFNAME, EINSATZNUMMER, AKTIV, DISPONIERT) "
        "VALUES ('KdoW 1', 4, 1, CURRENT_TIMESTAMP);"));
    // A failed ASSERT inside a helper returns from that helper only. The wrapper ends the test
    // here as well; otherwise the tool would run against a server that did not start and the later
    // failures would hide the cause.
    ASSERT_NO_FATAL_FAILURE(runner.startServer());

    const auto outcome = runner.run();

    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(units(), (QStringList{
                           QStringLiteral("HLF 20/1|2|<null>|<null>|<null>|<null>"),
                           QStringLiteral("LF 10/1|2|Stichwort|7|EA 1|Auftrag"),
                           QStringLiteral("NEF 82/1|2|Stichwort|<null>|EA 1|Auftrag"),
                           QStringLiteral("RTW 83/1|3|Stichwort|7|EA 1|Auftrag"),
                       }));
    // KdoW 1 goes to 0 through the closing of mission 4, HLF 20/1 through its own withdrawal. NEF
    // 82/1 was 0 from the start.
    EXPECT_EQ(assignments(), (QStringList{
                                 QStringLiteral("HLF 20/1|8|0"),
                                 QStringLiteral("KdoW 1|4|0"),
                                 QStringLiteral("LF 10/1|7|1"),
                                 QStringLiteral("NEF 82/1|7|0"),
                                 QStringLiteral("RTW 83/1|7|1"),
                             }));
    // Missions 5, 6 and 7 are missing for three different reasons: a state that is not closed, an
    // age below the limit, and units still on it.
    EXPECT_EQ(closedMissions(), (QStringList{
                                    QStringLiteral("1|Close-Tool|Close-Tool|beendet"),
                                    QStringLiteral("2|Close-Tool|Close-Tool|beendet"),
                                    QStringLiteral("3|Close-Tool|Close-Tool|beendet"),
                                    QStringLiteral("4|Close-Tool|Close-Tool|beendet"),
                                    QStringLiteral("8|Close-Tool|Close-Tool|beendet"),
                                }));
    // The user is written as "CLOSE-Tool" here and as "Close-Tool" in the missions and sections.
    // The comparison minds the case, so the two spellings have to stay as they are in the tool and
    // in these lists.
    EXPECT_EQ(runner.db().rows(QStringLiteral(
                  "SELECT EINSATZNUMMER, QUITTUNG_USER, IIF(QUITTUNG_TIMESTAMP IS NULL OR "
                  "AKTIVIERUNG_SERVER IS NULL, 'offen', 'quittiert') FROM ERINNERUNGEN "
                  "ORDER BY EINSATZNUMMER")),
              (QStringList{QStringLiteral("1|CLOSE-Tool|quittiert"),
                           QStringLiteral("7|<null>|offen")}));
    // The place that showed the closed mission 2 is removed as a row, not emptied, while place 2
    // keeps mission 7. The LIKE keeps the other options, such as the storm mode, out of the list.
    EXPECT_EQ(runner.db().rows(QStringLiteral(
                  "SELECT NAME, WERT FROM OPTIONEN WHERE NAME LIKE 'EINSATZANZEIGE%' ORDER BY NAME")),
              QStringList{QStringLiteral("EINSATZANZEIGE_PLATZ2|7")});
    EXPECT_EQ(runner.db().rows(QStringLiteral(
                  "SELECT BEZEICHNUNG, CLOSE_USER, IIF(CLOSE_TIME IS NULL, 'offen', 'zu') "
                  "FROM ABSCHNITTSVERWALTUNG ORDER BY BEZEICHNUNG")),
              (QStringList{QStringLiteral("3|Close-Tool|zu"), QStringLiteral("7|<null>|offen")}));

    // The order counts too: the unit first, then the missions by ascending number. Kept units and
    // missions must not appear, so the exact list also shows that nothing unchanged is announced.
    EXPECT_EQ(outcome.telegrams,
              (QStringList{QStringLiteral("UPDATE|EMITTEL|HLF 20/1"),
                           QStringLiteral("EINSATZ|UPDATE|1"), QStringLiteral("EINSATZ|UPDATE|2"),
                           QStringLiteral("EINSATZ|UPDATE|3"), QStringLiteral("EINSATZ|UPDATE|4"),
                           QStringLiteral("EINSATZ|UPDATE|8")}));
    // The count of 5 stands for missions 1, 2, 3, 4 and 8. Mission 8 is already among them because
    // its unit left in the step before, and mission 7 is not counted because it still has units.
    // The count comes before the first closing, so it tells how many are about to be closed.
    const QStringList expectedLog{
        QStringLiteral("Hinweis   | Close-Tool wird gestartet, bitte warten..."),
        QStringLiteral("Hinweis   | Verbunden mit NUV-Server."),
        QStringLiteral("Hinweis   | Unwettermodus nicht aktiv."),
        QStringLiteral("Info      | EM <HLF 20/1> aus Einsatz #8 entfernt."),
        QStringLiteral("Hinweis   | Einsatzmittelprüfung erfolgt."),
        QStringLiteral("Hinweis   | Prüfe Einsätze: 5"),
        QStringLiteral("Info      | Einsatz #1 geschlossen."),
        QStringLiteral("Info      | Einsatz #2 geschlossen."),
        QStringLiteral("Info      | Einsatz #3 geschlossen."),
        QStringLiteral("Info      | Einsatz #4 geschlossen."),
        QStringLiteral("Info      | Einsatz #8 geschlossen."),
        QStringLiteral("Info      | Closetool wird beendet."),
    };
    EXPECT_EQ(outcome.log, expectedLog);
    // The journal sees every entry with the syslog priority of its level.
    ASSERT_EQ(outcome.journal.size(), expectedLog.size());
    // "Hinweis" goes out as 5, the syslog notice, and "Info" as 6, informational. The size was
    // asserted to be the 12 entries of the expected log, so first() and at(3) below cannot reach
    // past the end.
    EXPECT_EQ(outcome.journal.first(),
              QStringLiteral("<5>Close-Tool wird gestartet, bitte warten..."));
    EXPECT_EQ(outcome.journal.at(3), QStringLiteral("<6>EM <HLF 20/1> aus Einsatz #8 entfernt."));
    EXPECT_TRUE(QDir(runner.programDir() + QStringLiteral("/Logs")).exists());
}

// Every telegram is sent after its unit's or mission's statements are committed: whenever the
// server receives one, the database already shows that change.
TEST_F(CloseTool, AnnouncesEachChangeOnlyAfterItIsCommitted) {
    // Both missions are old enough, and the unit on mission 2 is overdue. One run therefore yields
    // both kinds of telegram, and mission 2 is announced twice over: through its unit and then
    // through its own closing.
    addMission(1, QStringLiteral("Erfasst"), 49);
    addMission(2, QStringLiteral("Alarmiert"), 50);
    addUnit(QStringLiteral("HLF 20/1"), QStringLiteral("2"), QStringLiteral("2"),
            QStringLiteral("2"), 3);
    // Filled while the tool is running, with one verdict per change telegram. Checking after the
    // run could not tell the order, since by then everything is committed either way.
    QStringList seen;
    // Connected before the server starts, so that no telegram can pass unseen. The tables are
    // queried at the moment a telegram arrives; Firebird does not show one transaction the
    // uncommitted changes of another, so a telegram sent too early finds the old rows.
    QObject::connect(&runner.server(), &nuv::NuvServerSim::telegrammReceived, &runner.server(),
                     [&](int, const QString& telegramm) {
                         // Takes everything from the third field on: "UPDATE|EMITTEL|HLF 20/1"
                         // gives "HLF 20/1", which is then looked up as the ended assignment "HLF
                         // 20/1|2|0". For a mission, key "1" is looked up as the text "1|"
                         // anywhere in a row. That is unambiguous with missions 1 and 2, but a
                         // mission 11 would match as well, so added numbers must not end in one
                         // another.
                         const QString key = telegramm.section(QLatin1Char('|'), 2);
                         if (telegramm.startsWith(QLatin1String("UPDATE|EMITTEL|")))
                             seen << telegramm + (assignments().contains(key + QStringLiteral("|2|0"))
                                                      ? QStringLiteral(" committed")
                                                      : QStringLiteral(" not yet committed"));
                         else if (telegramm.startsWith(QLatin1String("EINSATZ|UPDATE|")))
                             seen << telegramm + (closedMissions().filter(key + QLatin1Char('|')).size() == 1
                                                      ? QStringLiteral(" committed")
                                                      : QStringLiteral(" not yet committed"));
                     });
    ASSERT_NO_FATAL_FAILURE(runner.startServer());

    EXPECT_EQ(runner.run().exitCode, 0);
    // The comparison covers the number of verdicts too, so a change that was never announced fails
    // like one announced early. Telegrams of other kinds match neither branch and leave no entry.
    EXPECT_EQ(seen, (QStringList{QStringLiteral("UPDATE|EMITTEL|HLF 20/1 committed"),
                                 QStringLiteral("EINSATZ|UPDATE|1 committed"),
                                 QStringLiteral("EINSATZ|UPDATE|2 committed")}));
}

// One row of the option table and whether the run must stop because of it. Name and value go into
// the INSERT between quotes as they stand.
struct StormCase {
    const char* name;
    const char* option;
    const char* wert;
    bool active;
    // googletest finds this function through the type of its argument and prints the case by name.
    // Without it a failure message would show the bytes of the struct, pointers included.
    friend void PrintTo(const StormCase& c, std::ostream* os) { *os << c.name; }
};

// Takes WithParamInterface beside the fixture instead of TestWithParam, because TestWithParam is
// itself derived from Test and would bring in a second copy of that base.
class CloseToolStormMode : public CloseTool, public ::testing::WithParamInterface<StormCase> {};

// The same rows serve both outcomes. An inactive storm mode must lead to a real close run, which
// proves that the rows had something to change and that the empty lists of the active case are due
// to the option.
TEST_P(CloseToolStormMode, StopsTheRunBeforeAnyChangeOnlyWhenActive) {
    addMission(1, QStringLiteral("Erfasst"), 49);
    // Has an overdue active assignment to mission 1 but no current mission. The inactive cases
    // expect no telegram for it, and mission 1 closes in spite of it, because only units whose own
    // row names the mission hold it open.
    addUnit(QStringLiteral("HLF 20/1"), QStringLiteral("2"), QStringLiteral("NULL"),
            QStringLiteral("1"), 3);
    addUnit(QStringLiteral("LF 8/6"), QStringLiteral("2"), QStringLiteral("1"),
            QStringLiteral("1"), 3);
    runner.db().isql(QStringLiteral("INSERT INTO OPTIONEN (NAME, WERT) VALUES ('%1', '%2');")
                         .arg(QLatin1String(GetParam().option), QLatin1String(GetParam().wert)));
    ASSERT_NO_FATAL_FAILURE(runner.startServer());

    const auto outcome = runner.run();

    EXPECT_EQ(outcome.exitCode, 0);
    // The storm mode is an orderly end with status 0. The log stops at the ALERT entry, without
    // the closing line of a complete run, and nothing is sent.
    if (GetParam().active) {
        EXPECT_EQ(outcome.log,
                  (QStringList{QStringLiteral("Hinweis   | Close-Tool wird gestartet, bitte warten..."),
                               QStringLiteral("Hinweis   | Verbunden mit NUV-Server."),
                               QStringLiteral("ALERT     | Unwettermodus aktiv, weiterer Vorgang "
                                              "wird beendet.")}));
        EXPECT_TRUE(outcome.telegrams.isEmpty());
        EXPECT_TRUE(closedMissions().isEmpty());
        // Both rows, "HLF 20/1|1|1" and "LF 8/6|1|1", contain the text searched for, so 2 means
        // that neither assignment was ended.
        EXPECT_EQ(assignments().filter(QStringLiteral("|1|1")).size(), 2);
    } else {
        EXPECT_EQ(outcome.telegrams, (QStringList{QStringLiteral("UPDATE|EMITTEL|LF 8/6"),
                                                  QStringLiteral("EINSATZ|UPDATE|1")}));
        EXPECT_EQ(outcome.log.last(), QStringLiteral("Info      | Closetool wird beendet."));
    }
}

// The empty first argument leaves out the prefix, so the suite keeps its plain name and the case
// name follows the test's. Case names may consist of letters, digits and underscores only and must
// differ within a suite. The lower-case option is expected to be ignored: the name is compared
// with its case, unlike the options on the command line.
INSTANTIATE_TEST_SUITE_P(, CloseToolStormMode,
                         ::testing::Values(StormCase{"active", "UNWETTERMODUS", "1", true},
                                           StormCase{"other_value", "UNWETTERMODUS", "0", false},
                                           StormCase{"name_in_lower_case", "unwettermodus", "1",
                                                     false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A command line with the call signs and missions that its run must announce. What is listed
// depends on the fixed ages in the test body, so a change there has to be carried into every case.
struct LimitCase {
    const char* name;
    QStringList arguments;
    // Has to be listed in sorted order, because the test sorts the received call signs before it
    // compares them. The missions below are compared as received and must be listed by ascending
    // number.
    QStringList withdrawn;
    QStringList closed;
    friend void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }
};

class CloseToolLimits : public CloseTool, public ::testing::WithParamInterface<LimitCase> {};

// Every unit has a mission to itself, so the closed missions mirror the withdrawn units: 10 can
// close only if A goes, 20 only with B and 30 only with C. Mission 50 closes in all cases, and 40,
// one hour old, shows whether the age limit for missions was lifted.
TEST_P(CloseToolLimits, CommandLineOptionsSetTheHours) {
    // Units dispatched half an hour, an hour and a half and three hours ago, each to a mission
    // of its own that is old enough; and two missions without units, one and fifty hours old.
    addMission(10, QStringLiteral("Alarmiert"), 100);
    addMission(20, QStringLiteral("Alarmiert"), 100);
    addMission(30, QStringLiteral("Alarmiert"), 100);
    addMission(40, QStringLiteral("Erfasst"), 1);
    addMission(50, QStringLiteral("Erfasst"), 50);
    // The ages of 30, 90 and 180 minutes fall between the limits: the default takes C alone, -em1h
    // takes B and C, and -allem takes all three.
    addUnit(QStringLiteral("A"), QStringLiteral("2"), QStringLiteral("10"), QStringLiteral("10"), 0.5);
    addUnit(QStringLiteral("B"), QStringLiteral("2"), QStringLiteral("20"), QStringLiteral("20"), 1.5);
    addUnit(QStringLiteral("C"), QStringLiteral("2"), QStringLiteral("30"), QStringLiteral("30"), 3);
    ASSERT_NO_FATAL_FAILURE(runner.startServer());

    const auto outcome = runner.run(GetParam().arguments);

    QStringList withdrawn;
    QStringList closed;
    // Sorts the telegrams into two lists by their start. Whatever is not a unit counts as a
    // mission, so an unexpected kind of telegram would land in the second list and fail the
    // comparison there.
    for (const QString& telegram : outcome.telegrams) {
        if (telegram.startsWith(QLatin1String("UPDATE|EMITTEL|")))
            withdrawn << telegram.section(QLatin1Char('|'), 2);
        else
            closed << telegram.section(QLatin1Char('|'), 2);
    }
    // The units come in the database's order; only the missions are sorted by the run.
    withdrawn.sort();
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(withdrawn, GetParam().withdrawn);
    EXPECT_EQ(closed, GetParam().closed);
}

// The two mixed cases show that the last of -em1h and -allem decides: with -allem at the end A
// goes too, with -em1h at the end it stays. -CLOSEALL adds mission 40 but not 10 or 20, so it
// lifts the age limit and leaves the units alone. The look-alikes are passed over without an error
// and give the same lists as the defaults.
INSTANTIATE_TEST_SUITE_P(
    , CloseToolLimits,
    ::testing::Values(
        LimitCase{"defaults", {}, {"C"}, {"30", "50"}},
        LimitCase{"em1h", {"-em1h"}, {"B", "C"}, {"20", "30", "50"}},
        LimitCase{"em1h_then_allem", {"-em1h", "-allem"}, {"A", "B", "C"}, {"10", "20", "30", "50"}},
        LimitCase{"allem_then_em1h", {"-allem", "-em1h"}, {"B", "C"}, {"20", "30", "50"}},
        LimitCase{"closeall_in_capitals", {"-CLOSEALL"}, {"C"}, {"30", "40", "50"}},
        LimitCase{"look_alikes", {"-closeall=1", "/closeall", "closeall", "allem"}, {"C"}, {"30", "50"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Mission 1 is only 10 hours old and stays open, so the two unit telegrams are the whole traffic.
// The quotes test the statements of the tool and the umlauts its character conversion, on the way
// to the database, the server and the log.
TEST_F(CloseTool, CallSignsWithQuoteAndUmlautAreWithdrawnAndAnnouncedAsTheyStand) {
    addMission(1, QStringLiteral("Alarmiert"), 10);
    addUnit(QStringLiteral("RTW 'Süd' 83/1"), QStringLiteral("2"), QStringLiteral("1"),
            QStringLiteral("1"), 3);
    addUnit(QStringLiteral("ELW 1 Bürgerwehr"), QStringLiteral("2"), QStringLiteral("1"),
            QStringLiteral("1"), 4);
    ASSERT_NO_FATAL_FAILURE(runner.startServer());

    const auto outcome = runner.run();

    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(units(), (QStringList{QStringLiteral("ELW 1 Bürgerwehr|2|<null>|<null>|<null>|<null>"),
                                    QStringLiteral("RTW 'Süd' 83/1|2|<null>|<null>|<null>|<null>")}));
    // The units are withdrawn in the order in which the database returns them, which nothing
    // fixes, so a sorted copy is compared.
    QStringList sorted = outcome.telegrams;
    sorted.sort();
    EXPECT_EQ(sorted, (QStringList{QStringLiteral("UPDATE|EMITTEL|ELW 1 Bürgerwehr"),
                                   QStringLiteral("UPDATE|EMITTEL|RTW 'Süd' 83/1")}));
    EXPECT_TRUE(outcome.log.contains(QStringLiteral("Info      | EM <RTW 'Süd' 83/1> aus Einsatz #1 entfernt.")));
}

// A call sign with a "|" would reach the workstations as another unit's: its withdrawal stands
// and is logged, its announcement is refused and said so, the other units are withdrawn and
// announced, and the run ends failed.
TEST_F(CloseTool, CallSignThatCannotBeAnnouncedIsWithdrawnLoggedAndTheRunGoesOn) {
    addMission(1, QStringLiteral("Alarmiert"), 10);
    addUnit(QStringLiteral("A|B"), QStringLiteral("2"), QStringLiteral("1"), QStringLiteral("1"),
            3);
    addUnit(QStringLiteral("HLF 20/1"), QStringLiteral("2"), QStringLiteral("1"),
            QStringLiteral("1"), 4);
    ASSERT_NO_FATAL_FAILURE(runner.startServer());

    const auto outcome = runner.run();

    // Status 1 although every unit was withdrawn: a change that the workstations were not told of
    // counts as a failure of the run.
    EXPECT_EQ(outcome.exitCode, 1);
    // The call sign brings a "|" of its own, so its row has one more field than the other. The
    // lists are compared as whole texts and never split, so this does no harm here.
    EXPECT_EQ(units(), (QStringList{QStringLiteral("A|B|2|<null>|<null>|<null>|<null>"),
                                    QStringLiteral("HLF 20/1|2|<null>|<null>|<null>|<null>")}));
    EXPECT_EQ(outcome.telegrams, QStringList{QStringLiteral("UPDATE|EMITTEL|HLF 20/1")});
    EXPECT_TRUE(outcome.log.contains(QStringLiteral("Info      | EM <A|B> aus Einsatz #1 entfernt.")));
    EXPECT_TRUE(outcome.log.contains(QStringLiteral("Info      | EM <HLF 20/1> aus Einsatz #1 entfernt.")));
    // Looks for the start of the message anywhere in an entry, after the "|" that ends the level.
    // The level and the rest of the sentence are left open.
    EXPECT_TRUE(std::any_of(outcome.log.cbegin(), outcome.log.cend(), [](const QString& line) {
        return line.contains(QStringLiteral("| Nicht gemeldet: Der Text \"A|B\" kann nicht gemeldet werden"));
    })) << outcome.log.join(QLatin1Char('\n')).toStdString();
}

// Under a Turkish locale "i" and "I" are not each other's capitals: Firebird's client, reading
// its configuration with the C library's case rules, refused every attach (status 2).
struct LocaleCase {
    // Part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    // Variables set for the tool's process in the order listed. LC_ALL overrides the single
    // categories, so the case that goes through LC_CTYPE has to blank it first, or a value
    // inherited from the tests would win.
    std::vector<std::pair<QString, QString>> environment;
    friend void PrintTo(const LocaleCase& c, std::ostream* os) { *os << c.name; }
};

class CloseToolUnderLocale : public CloseTool, public ::testing::WithParamInterface<LocaleCase> {};

TEST_P(CloseToolUnderLocale, ReachesTheDatabaseAndRuns) {
    // A mere probe: the locale is created and freed again, and the tests' own process is not
    // switched to it. If it is not installed, the tool could not take it on and would run under
    // other case rules, and the test would pass without having tried anything. The assertion comes
    // before the free, so a null locale is not freed.
    locale_t turkish = newlocale(LC_ALL_MASK, "tr_TR.UTF-8", locale_t(0));
    ASSERT_NE(turkish, locale_t(0))
        << "the locale tr_TR.UTF-8 is not installed; scripts/setup generates it";
    freelocale(turkish);
    addMission(1, QStringLiteral("Erfasst"), 49);
    addUnit(QStringLiteral("HLF 20/1"), QStringLiteral("2"), QStringLiteral("1"),
            QStringLiteral("1"), 3);
    // Has to come before run(), since a process gets its environment when it is started.
    for (const auto& [name, value] : GetParam().environment)
        runner.setEnvironmentVariable(name, value);
    ASSERT_NO_FATAL_FAILURE(runner.startServer());

    const auto outcome = runner.run();

    // The tool's standard error is added to the message, because a failed attach would otherwise
    // show up only as a wrong number.
    EXPECT_EQ(outcome.exitCode, 0) << outcome.standardError.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(units(), QStringList{QStringLiteral("HLF 20/1|2|<null>|<null>|<null>|<null>")});
    EXPECT_EQ(closedMissions(), QStringList{QStringLiteral("1|Close-Tool|Close-Tool|beendet")});
    EXPECT_EQ(outcome.telegrams, (QStringList{QStringLiteral("UPDATE|EMITTEL|HLF 20/1"),
                                              QStringLiteral("EINSATZ|UPDATE|1")}));
}

// An empty LC_ALL counts as unset, whatever the environment of the tests holds.
INSTANTIATE_TEST_SUITE_P(
    , CloseToolUnderLocale,
    ::testing::Values(
        LocaleCase{"lc_all", {{QStringLiteral("LC_ALL"), QStringLiteral("tr_TR.UTF-8")}}},
        LocaleCase{"lc_ctype",
                   {{QStringLiteral("LC_ALL"), QString()},
                    {QStringLiteral("LC_CTYPE"), QStringLiteral("tr_TR.UTF-8")}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A failing statement in the middle of a mission undoes that mission's statements, so that no
// mission is left closed with active assignments, open reminders or open sections.
TEST_F(CloseTool, FailureInsideTheSecondMissionRollsItBackAndEndsTheRun) {
    // All three missions are old enough, and only the second one fails. Mission 1 shows that
    // finished work is kept, mission 3 that the run does not go on after the failure.
    addMission(1, QStringLiteral("Erfasst"), 49);
    addMission(2, QStringLiteral("Erfasst"), 50);
    addMission(3, QStringLiteral("Erfasst"), 51);
    // The trigger raises an exception when an assignment of mission 2 is updated, which the
    // closing of that mission has to do. It acts on updates alone, so the inserts above it pass.
    // SET TERM makes "^" the terminator of the script while the trigger is defined; otherwise the
    // semicolons inside its body would cut the statement short.
    runner.db().isql(QStringLiteral(
        "INSERT INTO EM_EINSAETZE (RUFNAME, EINSATZNUMMER, AKTIV) VALUES ('KdoW 1', 1, 1);\n"
        "INSERT INTO EM_EINSAETZE (RUFNAME, EINSATZNUMMER, AKTIV) VALUES ('KdoW 2', 2, 1);\n"
        "INSERT INTO ERINNERUNGEN (EINSATZNUMMER, TEXT) VALUES (2, 'Rückruf');\n"
        "INSERT INTO ABSCHNITTSVERWALTUNG (TYP, BEZEICHNUNG) VALUES ('Einsatz', '2');\n"
        "CREATE EXCEPTION ZUORDNUNG_GESPERRT 'Zuordnung gesperrt';\n"
        "SET TERM ^ ;\n"
        "CREATE TRIGGER EM_EINSAETZE_SPERRE FOR EM_EINSAETZE BEFORE UPDATE AS\n"
        "BEGIN IF (OLD.EINSATZNUMMER = 2) THEN EXCEPTION ZUORDNUNG_GESPERRT; END^\n"
        "SET TERM ; ^\n"));
    ASSERT_NO_FATAL_FAILURE(runner.startServer());

    const auto outcome = runner.run();

    EXPECT_EQ(outcome.exitCode, 1);
    // Mission 3 is missing although nothing about it fails. The error ends the whole run instead
    // of skipping one mission.
    EXPECT_EQ(closedMissions(), QStringList{QStringLiteral("1|Close-Tool|Close-Tool|beendet")});
    EXPECT_EQ(runner.db().rows(QStringLiteral("SELECT STATUS FROM EINSAETZE WHERE EINSATZNUMMER=2")),
              QStringList{QStringLiteral("Erfasst")});
    // KdoW 1 is ended and KdoW 2 still active: the rollback reaches back to the start of mission 2
    // and no further. Together with the status and the reminder it shows each of that mission's
    // rows as it was inserted.
    EXPECT_EQ(assignments(), (QStringList{QStringLiteral("KdoW 1|1|0"), QStringLiteral("KdoW 2|2|1")}));
    EXPECT_EQ(runner.db().rows(QStringLiteral("SELECT QUITTUNG_USER FROM ERINNERUNGEN")),
              QStringList{QStringLiteral("<null>")});
    EXPECT_EQ(outcome.telegrams, QStringList{QStringLiteral("EINSATZ|UPDATE|1")});
    // last() on an empty list is not allowed, so the size is asserted before the last entry is
    // read.
    ASSERT_FALSE(outcome.log.isEmpty());
    EXPECT_TRUE(outcome.log.last().startsWith(QLatin1String("FEHLER    | Fehler: ")));
    // The text of the database exception must get through to the log, so that the administrator
    // sees the cause and not merely that something failed.
    EXPECT_TRUE(outcome.log.last().contains(QLatin1String("Zuordnung gesperrt")));
    EXPECT_FALSE(outcome.log.contains(QStringLiteral("Info      | Closetool wird beendet.")));
}

// A unit's withdrawal is two statements: a failing second one must take the first with it, or
// the unit would be left free while its assignment stays active, and never be selected again.
TEST_F(CloseTool, FailureInsideAUnitsWithdrawalLeavesTheUnitAndItsAssignmentAsTheyWere) {
    addMission(1, QStringLiteral("Alarmiert"), 10);
    addMission(2, QStringLiteral("Erfasst"), 60);  // old, without units: not reached
    addUnit(QStringLiteral("RTW 83/1"), QStringLiteral("2"), QStringLiteral("1"),
            QStringLiteral("1"), 3);
    // Here the trigger is tied to the call sign. Updating the unit's own row succeeds and ending
    // its assignment raises the exception, which puts the failure between the two halves of one
    // withdrawal.
    runner.db().isql(QStringLiteral(
        "CREATE EXCEPTION ZUORDNUNG_GESPERRT 'Zuordnung gesperrt';\n"
        "SET TERM ^ ;\n"
        "CREATE TRIGGER EM_EINSAETZE_SPERRE FOR EM_EINSAETZE BEFORE UPDATE AS\n"
        "BEGIN IF (OLD.RUFNAME = 'RTW 83/1') THEN EXCEPTION ZUORDNUNG_GESPERRT; END^\n"
        "SET TERM ; ^\n"));
    // Taken before the run and compared with the same queries afterwards, so the expectation
    // follows the inserted rows and needs no list of its own.
    const QStringList unitsBefore = units();
    const QStringList assignmentsBefore = assignments();
    ASSERT_NO_FATAL_FAILURE(runner.startServer());

    const auto outcome = runner.run();

    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(units(), unitsBefore);
    EXPECT_EQ(assignments(), assignmentsBefore);
    // Mission 2 would close by itself in an undisturbed run. It stays open because a failure at a
    // unit ends the run before the missions are looked at.
    EXPECT_EQ(closedMissions(), QStringList{});
    EXPECT_EQ(outcome.telegrams, QStringList{});
    // No entry may claim a withdrawal that was rolled back, so the tool has to write it after both
    // statements have succeeded.
    EXPECT_EQ(outcome.log.filter(QStringLiteral("entfernt.")), QStringList{});
    ASSERT_FALSE(outcome.log.isEmpty());
    EXPECT_TRUE(outcome.log.last().startsWith(QLatin1String("FEHLER    | Fehler: ")))
        << outcome.log.last().toStdString();
    EXPECT_TRUE(outcome.log.last().contains(QLatin1String("Zuordnung gesperrt")))
        << outcome.log.last().toStdString();
}

// A unit sent on to a new mission while an old dispatch was never ended: only the assignment of
// its current mission counts, and a unit without a current mission is left alone, so the run
// still reaches the missions.
TEST_F(CloseTool, UnitIsWithdrawnOnlyFromTheMissionOfItsOverdueAssignment) {
    addMission(1, QStringLiteral("Alarmiert"), 10);  // A: the old dispatch
    addMission(2, QStringLiteral("Alarmiert"), 1);   // B: the current one
    addMission(3, QStringLiteral("Erfasst"), 60);    // old, without units
    // The unit stands on mission 2 while its assignment to mission 1 is 3 hours old and still
    // active. Matching overdue assignments by call sign alone would pick it and take it off the
    // mission it is now working on.
    addUnit(QStringLiteral("HLF 20/1"), QStringLiteral("2"), QStringLiteral("2"),
            QStringLiteral("1"), 3);
    // The assignment that belongs to the current mission is 5 minutes old and far from overdue.
    // With both rows active, the age and the mission have to be checked on the same assignment.
    runner.db().isql(QStringLiteral(
        "INSERT INTO EM_EINSAETZE (RUFNAME, EINSATZNUMMER, AKTIV, DISPONIERT) "
        "VALUES ('HLF 20/1', 2, 1, DATEADD(-5 MINUTE TO CURRENT_TIMESTAMP));"));
    addUnit(QStringLiteral("LF 8/6"), QStringLiteral("2"), QStringLiteral("NULL"),
            QStringLiteral("1"), 3);
    // The counterpart: current mission and overdue assignment agree, so this unit must be
    // withdrawn. It proves that the selection still works and did not simply find nothing.
    addUnit(QStringLiteral("RTW 83/1"), QStringLiteral("2"), QStringLiteral("1"),
            QStringLiteral("1"), 3);
    ASSERT_NO_FATAL_FAILURE(runner.startServer());

    const auto outcome = runner.run();

    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.telegrams, (QStringList{QStringLiteral("UPDATE|EMITTEL|RTW 83/1"),
                                              QStringLiteral("EINSATZ|UPDATE|3")}));
    EXPECT_EQ(units(), (QStringList{QStringLiteral("HLF 20/1|2|Stichwort|2|EA 1|Auftrag"),
                                    QStringLiteral("LF 8/6|2|Stichwort|<null>|EA 1|Auftrag"),
                                    QStringLiteral("RTW 83/1|2|<null>|<null>|<null>|<null>")}));
    // The old assignments of HLF 20/1 and LF 8/6 stay active. The run does not tidy them up, and
    // mission 1 is too young to close and end them that way.
    EXPECT_EQ(assignments(), (QStringList{QStringLiteral("HLF 20/1|1|1"), QStringLiteral("HLF 20/1|2|1"),
                                          QStringLiteral("LF 8/6|1|1"), QStringLiteral("RTW 83/1|1|0")}));
    EXPECT_TRUE(outcome.log.contains(QStringLiteral("Info      | EM <RTW 83/1> aus Einsatz #1 entfernt.")));
    EXPECT_EQ(outcome.log.last(), QStringLiteral("Info      | Closetool wird beendet."));
}

// A run that ends without a close run says why, in the log and in the journal: "server
// silent" and "wrong database" must not look the same to the administrator.
struct NoRunCase {
    const char* name;
    std::function<void(CloseToolRunner&)> arrange;
    QString reason;  // the whole entry's text, or its start when it ends in "..."
    friend void PrintTo(const NoRunCase& c, std::ostream* os) { *os << c.name; }
};

class CloseToolWithoutRun : public CloseTool, public ::testing::WithParamInterface<NoRunCase> {};

TEST_P(CloseToolWithoutRun, SaysWhyInTheLogAndTheJournalAndEndsWithStatus2) {
    // Old enough to be closed, so that the empty list at the end means that no close run took
    // place, not that there was nothing to do.
    addMission(1, QStringLiteral("Erfasst"), 49);
    GetParam().arrange(runner);

    const auto outcome = runner.run();

    EXPECT_EQ(outcome.exitCode, 2);
    // Exactly the start entry and the reason. Further entries would mean that the tool went on
    // after it had given up.
    ASSERT_EQ(outcome.log.size(), 2) << outcome.log.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(outcome.log.first(), QStringLiteral("Hinweis   | Close-Tool wird gestartet, bitte warten..."));
    ASSERT_EQ(outcome.journal.size(), 2);
    EXPECT_EQ(outcome.journal.first(), QStringLiteral("<5>Close-Tool wird gestartet, bitte warten..."));
    // A copy, because the parameter is const and the dots are cut off below.
    QString reason = GetParam().reason;
    // Where the database client adds its own words, only the beginning is fixed. "kein
    // Schließlauf: ..." is cut to "kein Schließlauf: ", both records must start with that, and the
    // size check then demands that something follows, so a message without the actual cause fails.
    if (reason.endsWith(QLatin1String("..."))) {
        reason.chop(3);
        EXPECT_TRUE(outcome.log.last().startsWith(QStringLiteral("FEHLER    | ") + reason))
            << outcome.log.last().toStdString();
        EXPECT_TRUE(outcome.journal.last().startsWith(QStringLiteral("<3>") + reason))
            << outcome.journal.last().toStdString();
        // Firebird's own words follow.
        EXPECT_GT(outcome.log.last().size(), QStringLiteral("FEHLER    | ").size() + reason.size());
    } else {
        EXPECT_EQ(outcome.log.last(), QStringLiteral("FEHLER    | ") + reason);
        EXPECT_EQ(outcome.journal.last(), QStringLiteral("<3>") + reason);
    }
    // Searches both records for the real password, the wrong one used by a case below, and the one
    // character that another case puts into its password. A case with a new password needs that
    // password added here, or its appearance would go unnoticed.
    const QString everything = outcome.log.join(QLatin1Char('\n')) + outcome.journal.join(QLatin1Char('\n'));
    for (const QString& secret : {runner.db().password(), QStringLiteral("FalschesPasswort"),
                                  QStringLiteral("\u20AC")})
        EXPECT_FALSE(everything.contains(secret)) << "a password or a character of it is shown";
    EXPECT_TRUE(closedMissions().isEmpty());
}

// The cases go through the start-up in its order: no answer, no greeting, a database that does not
// open, and one that opens but fails the check. The two silent cases last about nine seconds each,
// as they wait for the timer to run out.
INSTANTIATE_TEST_SUITE_P(
    , CloseToolWithoutRun,
    ::testing::Values(
        NoRunCase{"server_silent", [](CloseToolRunner&) {},
                  QStringLiteral("Keine Antwort vom NUV-Server innerhalb von 9 Sekunden, kein "
                                 "Schließlauf.")},
        NoRunCase{"server_never_greets",
                  [](CloseToolRunner& r) {
                      // The server runs but withholds its greeting. For the administrator that is
                      // the same as no server at all, so the same entry is expected.
                      r.server().setGreeting(false);
                      r.startServer();
                  },
                  QStringLiteral("Keine Antwort vom NUV-Server innerhalb von 9 Sekunden, kein "
                                 "Schließlauf.")},
        NoRunCase{"database_missing",
                  [](CloseToolRunner& r) {
                      // Host and port are right and only the file name is extended to one that
                      // does not exist, so the failure comes from opening the database and not
                      // from reaching its host.
                      r.server().setDbPath(r.db().host(), r.db().path() + QStringLiteral(".fehlt"),
                                           r.db().port());
                      r.startServer();
                  },
                  QStringLiteral("Datenbank kann nicht geöffnet werden, kein Schließlauf: ...")},
        NoRunCase{"account_refused",
                  [](CloseToolRunner& r) {
                      // The user is the real one, so the refusal is due to the password alone. The
                      // same text stands in the list of secrets that must not be shown.
                      r.server().setDbAccount(r.db().user(), QStringLiteral("FalschesPasswort"));
                      r.startServer();
                  },
                  QStringLiteral("Datenbank kann nicht geöffnet werden, kein Schließlauf: ...")},
        // Fault mended: the message named the character of the password it could not send.
        NoRunCase{"password_character_not_shown",
                  [](CloseToolRunner& r) {
                      // U+20AC does not exist in ISO8859_1, so the password fails in the
                      // conversion before anything is sent. The reason has no dots at its end and
                      // is therefore compared as a whole.
                      r.server().setDbAccount(r.db().user(), QStringLiteral("geheim\u20AC"));
                      r.startServer();
                  },
                  QStringLiteral("Datenbank kann nicht geöffnet werden, kein Schließlauf: Ein "
                                 "Zeichen im Passwort gehört nicht zum Zeichensatz ISO8859_1 der "
                                 "Datenbank; es wurde nichts gesendet.")},
        NoRunCase{"not_the_dispatch_database",
                  [](CloseToolRunner& r) {
                      // The database opens and can be read but lacks the entry that identifies it,
                      // so the failure moves from opening to checking.
                      r.db().isql(QStringLiteral("DELETE FROM OPTIONEN WHERE NAME='DBNAME';"));
                      r.startServer();
                  },
                  QStringLiteral("Datenbankprüfung fehlgeschlagen, kein Schließlauf: Datenbank "
                                 "fehlerhaft (DBNAME ungültig)")},
        NoRunCase{"version_too_old",
                  [](CloseToolRunner& r) {
                      // One version below the required one, 4.7.9 against 4.8.0. The line break in
                      // the message appears in the expected entry as "<CR><LF>", so that one entry
                      // remains one line in the log.
                      r.db().isql(QStringLiteral(
                          "UPDATE OPTIONEN SET WERT='4.7.9' WHERE NAME='DBVERSION';"));
                      r.startServer();
                  },
                  QStringLiteral("Datenbankprüfung fehlgeschlagen, kein Schließlauf: Die "
                                 "NUV-Datenbank hat die falsche Version<CR><LF>4.7.9 (ist) < "
                                 "4.8.0 (soll)")}),
    [](const auto& info) { return std::string(info.param.name); });

// The tool runs for seconds under its timer: the day of the log it finds is the day of that
// log's last entry, so the first run of a new day moves yesterday's log into Logs/.
TEST_F(CloseTool, FirstRunOfTheDayArchivesTheLogLastWrittenYesterdayOnly) {
    ASSERT_NO_FATAL_FAILURE(runner.startServer());
    // Both passes use the same program folder, so each starts by removing the log and the archive
    // that could be left from before.
    for (const int daysAgo : {0, 1}) {
        SCOPED_TRACE(daysAgo == 0 ? "written today" : "written yesterday");
        // The day is put into the text of the entry. The file itself is written just now in both
        // passes, so its time stamp on disk is from today either way; a tool that went by that
        // time would not archive in the second pass.
        const QDateTime written = QDateTime::currentDateTime().addDays(-daysAgo).addSecs(-60);
        const QByteArray earlier =
            written.toString(QStringLiteral("dd.MM.yy | HH:mm:ss")).toLatin1() +
            " | Info      | Closetool wird beendet.\r\n";
        const QString logPath = runner.programDir() + QStringLiteral("/nuvcloseeinsatz.log");
        QFile::remove(logPath);
        {
            // The inner block closes the file before the tool starts, which also makes sure that
            // the entry has reached the disk.
            QFile file(logPath);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(earlier);
        }
        // Named after yesterday in both passes. In the first it is the file that must not appear,
        // in the second the one that must.
        const QString archive =
            runner.programDir() + QStringLiteral("/Logs/nuvcloseeinsatz_") +
            QDate::currentDate().addDays(-1).toString(QStringLiteral("yyyy_MM_dd")) +
            QStringLiteral(".log");
        QFile::remove(archive);

        const auto outcome = runner.run();

        EXPECT_EQ(outcome.exitCode, 0);
        ASSERT_FALSE(outcome.log.isEmpty());
        // With an entry from today the log is continued, so the planted entry is still the first.
        // With one from yesterday the log starts anew, and the archive has to match the planted
        // bytes exactly, line ending included.
        if (daysAgo == 0) {
            EXPECT_FALSE(QFileInfo::exists(archive));
            EXPECT_EQ(outcome.log.first(), QStringLiteral("Info      | Closetool wird beendet."));
        } else {
            QFile file(archive);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << archive.toStdString();
            EXPECT_EQ(file.readAll(), earlier);
            EXPECT_EQ(outcome.log.first(),
                      QStringLiteral("Hinweis   | Close-Tool wird gestartet, bitte warten..."));
        }
        EXPECT_EQ(outcome.log.last(), QStringLiteral("Info      | Closetool wird beendet."));
    }
}

// A packaged tool lives in a folder only root may write; the installation names a log folder of
// the service user's instead, in the settings file or the environment (which wins). The log and
// its archive go there and nothing is written beside the program.
TEST_F(CloseTool, LogFolderSettingTakesTheLogAndItsArchiveAwayFromTheProgram) {
    ASSERT_NO_FATAL_FAILURE(runner.startServer());
    QTemporaryDir folders;
    // The second case sets the environment variable while the settings file still names the first
    // folder, so passing it proves which of the two wins.
    const struct {
        const char* source;
        QString folder;
    } cases[] = {
        {"nuv.ini", folders.path() + QStringLiteral("/from-ini")},
        {"NUV_LOG_FOLDER over nuv.ini", folders.path() + QStringLiteral("/from-environment")},
    };
    // Written once, before the loop, and left in place for both runs.
    runner.writeSettings("LogFolder=" + cases[0].folder.toUtf8());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        // Compares addresses to recognise the first case. That works because the loop variable is
        // a reference into the array; with a copy the condition would hold in the first pass too,
        // and the settings file would never be tried alone.
        if (&c != &cases[0])
            runner.setEnvironmentVariable(QStringLiteral("NUV_LOG_FOLDER"), c.folder);
        // An entry from yesterday forces the run to archive, so that the place of Logs/ is tested
        // along with that of the log.
        const QByteArray yesterday =
            QDateTime::currentDateTime().addDays(-1).toString(QStringLiteral("dd.MM.yy | HH:mm:ss")).toLatin1() +
            " | Info      | Closetool wird beendet.\r\n";
        ASSERT_TRUE(QDir().mkpath(c.folder));
        QFile planted(c.folder + QStringLiteral("/nuvcloseeinsatz.log"));
        ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
        planted.write(yesterday);
        planted.close();

        // A preview is enough here: it writes log entries and archives like a real run and needs
        // no missions.
        const auto outcome = runner.run({QStringLiteral("-dryrun")});

        EXPECT_EQ(outcome.exitCode, 0);
        QFile archive(c.folder + QStringLiteral("/Logs/nuvcloseeinsatz_") +
                      QDate::currentDate().addDays(-1).toString(QStringLiteral("yyyy_MM_dd")) +
                      QStringLiteral(".log"));
        ASSERT_TRUE(archive.open(QIODevice::ReadOnly)) << archive.fileName().toStdString();
        EXPECT_EQ(archive.readAll(), yesterday);
        QFile log(c.folder + QStringLiteral("/nuvcloseeinsatz.log"));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        const QByteArray written = log.readAll();
        EXPECT_TRUE(written.contains("| Hinweis   | Close-Tool wird gestartet, bitte warten...\r\n"));
        // Ends before the umlaut of "geändert", so the check does not depend on the bytes that
        // stand for this letter in the log.
        EXPECT_TRUE(written.contains("| Hinweis   | Vorschau beendet, nichts wurde ge"));
        // The outcome's log is that of the program folder, so it has to be empty while the entries
        // are in the configured folder.
        EXPECT_TRUE(outcome.log.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(runner.programDir() + QStringLiteral("/Logs")));
    }
    // The second run wrote into the environment's folder alone.
    QFile first(cases[0].folder + QStringLiteral("/nuvcloseeinsatz.log"));
    // One start entry means one run. A second would show that the run with the environment
    // variable had also written to the folder from the settings file.
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    EXPECT_EQ(first.readAll().count("Close-Tool wird gestartet"), 1);
}

TEST_F(CloseTool, HelpPrintsTheUsageAndDoesNothingElse) {
    ASSERT_NO_FATAL_FAILURE(runner.startServer());
    for (const QString& option : {QStringLiteral("--help"), QStringLiteral("-h")}) {
        // The other option comes first, so help has to win over an option already read. No log
        // entry and no telegram at the server show that the tool ends before it opens or connects
        // anything.
        const auto outcome = runner.run({QStringLiteral("-dryrun"), option});
        EXPECT_EQ(outcome.exitCode, 0);
        EXPECT_TRUE(outcome.output.startsWith(
            QLatin1String("Aufruf: nuvcloseeinsatz [-em1h | -allem] [-closeall] [-dryrun]\n")))
            << outcome.output.toStdString();
        EXPECT_TRUE(outcome.output.contains(QLatin1String("-dryrun")));
        EXPECT_TRUE(outcome.log.isEmpty());
        EXPECT_TRUE(runner.server().received().isEmpty());
    }
}

// Qt's own options reached Qt: "-platform xcb" without a display aborted the tool (status 134)
// before its first entry, and "-platformpluginpath" would load a plugin from any folder. The
// command line is the tool's alone: a run with any of them is the run without it.
TEST_F(CloseTool, QtOptionsOnTheCommandLineChangeNothingAndLoadNothing) {
    ASSERT_NO_FATAL_FAILURE(runner.startServer());
    QTemporaryDir planted;
    // The plugin comes from the build directory and lies alone in a new folder, so the options
    // with -platformpluginpath can point at it without offering any other plugin.
    ASSERT_TRUE(QFile::copy(QStringLiteral(NUV_BINARY_DIR "/tests/libplanted_qt_plugin.so"),
                            planted.filePath(QStringLiteral("libplanted_qt_plugin.so"))));
    // The path is handed to the tool's process through the environment. If a file exists there
    // after a run, the planted plugin was loaded.
    const QString mark = planted.filePath(QStringLiteral("geladen"));
    runner.setEnvironmentVariable(QStringLiteral("NUV_PLANTED_PLUGIN_MARK"), mark);
    const QString styleSheet = planted.filePath(QStringLiteral("style.qss"));
    QFile sheet(styleSheet);
    ASSERT_TRUE(sheet.open(QIODevice::WriteOnly));
    sheet.write("QWidget { background: red; }\n");
    sheet.close();
    // Gives an empty text for an empty log, so that a run that ended before its first entry fails
    // the comparison instead of the test reading past the end of a list.
    const auto lastEntry = [](const CloseToolRunner::Outcome& o) {
        return o.log.isEmpty() ? QString() : o.log.last();
    };
    // The run without foreign options is the measure for all that follow. It is asserted first,
    // since two runs that fail alike would otherwise look like agreement.
    const auto plain = runner.run({QStringLiteral("-dryrun")});
    ASSERT_EQ(plain.exitCode, 0);
    ASSERT_TRUE(lastEntry(plain).contains(QLatin1String("Vorschau beendet")));

    // Each list is one command line. Several options take their value as a separate argument, so
    // words like "xcb" or a folder stand alone on it and must be passed over as well.
    const QStringList options[] = {
        {QStringLiteral("-platform"), QStringLiteral("xcb")},
        {QStringLiteral("-platformpluginpath"), planted.path(), QStringLiteral("-platform"),
         QStringLiteral("planted")},
        {QStringLiteral("-platformpluginpath"), planted.path()},
        {QStringLiteral("-plugin"), QStringLiteral("planted")},
        {QStringLiteral("-style"), QStringLiteral("planted")},
        {QStringLiteral("-stylesheet"), styleSheet},
        {QStringLiteral("-qwindowgeometry"), QStringLiteral("10x10+0+0")},
        {QStringLiteral("-session"), QStringLiteral("planted")},
        {QStringLiteral("-reverse")},
        {QStringLiteral("-qmljsdebugger=port:3768,block")},
    };
    for (const QStringList& qtOptions : options) {
        SCOPED_TRACE(qtOptions.join(u' ').toStdString());
        // Removes the log of the run before; otherwise a run that wrote nothing would be judged by
        // the old last entry.
        QFile::remove(runner.programDir() + QStringLiteral("/nuvcloseeinsatz.log"));

        // -dryrun stands behind the foreign options, so the run also shows that the tool still
        // hears its own option after them.
        const auto outcome = runner.run(qtOptions + QStringList{QStringLiteral("-dryrun")});

        EXPECT_EQ(outcome.exitCode, plain.exitCode);
        EXPECT_EQ(lastEntry(outcome), lastEntry(plain));
        EXPECT_FALSE(QFileInfo::exists(mark)) << "the planted plugin was loaded";
        // Clears the sign, so that one case that loads the plugin does not make the later ones
        // fail too.
        QFile::remove(mark);
    }
}

// A core dump of the tool showed the database password. The running tool is not dumpable: no
// core is written, and another process of the user it runs as cannot open its memory; its
// status file stays open to it.
TEST_F(CloseTool, RunningToolIsNotDumpable) {
    ASSERT_NO_FATAL_FAILURE(runner.startServer());
    runner.setChildSetup(nuv::test::dropProcessAccessOverrideForProgram);
    QStringList seen;
    // The files are opened at the first telegram, because the process must be alive then: it is in
    // the middle of its run and has its database settings in memory. After run() there would be
    // nothing left to open.
    QObject::connect(&runner.server(), &nuv::NuvServerSim::telegrammReceived, &runner.server(),
                     [&] {
                         // One look is enough, and later telegrams are ignored. A pid of 0 means
                         // that there is no process to look at.
                         if (!seen.isEmpty() || runner.pid() == 0) return;
                         // A process with CAP_SYS_PTRACE gets past the kernel's check for
                         // processes that are not dumpable. Run by root, the test would succeed in
                         // opening the memory and prove nothing, so the mask names this capability
                         // and the object stays in force until the slot returns.
                         const nuv::test::WithoutCapabilities asItsOwner(1u << CAP_SYS_PTRACE);
                         for (const char* file : {"status", "mem"}) {
                             const QByteArray path = QByteArray("/proc/") +
                                                     QByteArray::number(runner.pid()) + '/' + file;
                             // The kernel checks the access to "mem" when it is opened, so nothing
                             // has to be read. "status" may be read by others and serves as the
                             // counter-check that the path and the pid are right.
                             const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
                             seen << QLatin1String(file) + u' ' +
                                         (fd >= 0 ? QStringLiteral("offen")
                                                  : QString::fromLocal8Bit(std::strerror(errno)));
                             if (fd >= 0) ::close(fd);
                         }
                     });

    const auto outcome = runner.run({QStringLiteral("-dryrun")});

    EXPECT_EQ(outcome.exitCode, 0);
    // The expected text is made with the same conversion as the one recorded, so the language of
    // the system's messages does not matter. Any error other than EACCES, such as a process
    // already gone, fails.
    EXPECT_EQ(seen, (QStringList{QStringLiteral("status offen"),
                                 QStringLiteral("mem ") +
                                     QString::fromLocal8Bit(std::strerror(EACCES))}));
}

// A preview on the demo database names exactly the units and missions that the real run then
// changes, with the same limits, and leaves the database and the server's record as they were.
struct PreviewCase {
    const char* name;
    // Given to both runs of a case; the preview gets its own option in addition. That is how the
    // limits of the two are known to be the same.
    QStringList options;
    friend void PrintTo(const PreviewCase& c, std::ostream* os) { *os << c.name; }
};

class CloseToolPreview : public CloseTool, public ::testing::WithParamInterface<PreviewCase> {
protected:
    // Reads all columns of the six tables into one list, each table led by its name, so that a
    // difference can be traced to its table. The order by the first two columns makes two readings
    // of unchanged tables equal.
    QStringList everything() {
        QStringList rows;
        for (const char* table : {"EINSAETZE", "EINSATZMITTEL", "EM_EINSAETZE", "ERINNERUNGEN",
                                  "OPTIONEN", "ABSCHNITTSVERWALTUNG"})
            rows << QLatin1String(table)
                 << runner.db().rows(QStringLiteral("SELECT * FROM %1 ORDER BY 1, 2")
                                         .arg(QLatin1String(table)));
        return rows;
    }
    // The entries that name a unit or a mission, and the mission count, as "<level> | <text>";
    // a preview's with its prefix taken off.
    static QStringList changes(const QStringList& log, bool preview) {
        // Anchored at both ends, so entries that merely contain such a phrase do not count. Being
        // static, the expression is compiled once.
        static const QRegularExpression change(QStringLiteral(
            "^(EM <.*> aus Einsatz #\\d+ entfernt\\.|Einsatz #\\d+ geschlossen\\.|Prüfe "
            "Einsätze: \\d+)$"));
        const QString prefix = preview ? QStringLiteral("Vorschau: ") : QString();
        QStringList found;
        for (const QString& entry : log) {
            // The separator takes one blank of the padded level with it, and the same separator is
            // put back when the entry is rebuilt, so "Info      | Vorschau: Einsatz #1002
            // geschlossen." becomes "Info      | Einsatz #1002 geschlossen.".
            const QString level = entry.section(QStringLiteral(" | "), 0, 0);
            const QString text = entry.section(QStringLiteral(" | "), 1);
            // A preview entry without its prefix is dropped and then missing from the comparison
            // with the real run. For the real run the prefix is empty and matches everything; an
            // entry marked as a preview would there fail the expression.
            if (text.startsWith(prefix) && change.match(text.mid(prefix.size())).hasMatch())
                found << level + QStringLiteral(" | ") + text.mid(prefix.size());
        }
        return found;
    }
    // The units come in the database's order; only the missions are sorted by the run.
    static QStringList unitsSorted(const QStringList& entries) {
        QStringList units = entries.filter(QStringLiteral(" | EM <"));
        units.sort();
        return units;
    }
    // Keeps the order and includes the entry with the count, so the two runs must agree on the
    // number announced, on the missions and on their sequence.
    static QStringList missions(const QStringList& entries) {
        return entries.filter(QRegularExpression(QStringLiteral(" \\| (Einsatz #|Prüfe)")));
    }
};

TEST_P(CloseToolPreview, NamesWhatTheRealRunChangesAndChangesNothing) {
    QFile demo(QStringLiteral(NUV_SOURCE_DIR "/scripts/demo-data/dispatch.sql"));
    ASSERT_TRUE(demo.open(QIODevice::ReadOnly));
    runner.db().isql(QString::fromUtf8(demo.readAll()));
    ASSERT_NO_FATAL_FAILURE(runner.startServer());
    // Read after the server has started and right before the preview, so only the preview can
    // account for a difference.
    const QStringList before = everything();

    const auto preview = runner.run(GetParam().options + QStringList{QStringLiteral("-DryRun")});

    EXPECT_EQ(preview.exitCode, 0);
    EXPECT_EQ(everything(), before);
    EXPECT_TRUE(preview.telegrams.isEmpty());
    // Closing mission 1002 needs the withdrawal of its last unit, which a preview does not carry
    // out. It has to reckon with the units it would have taken away; one that just asked the
    // unchanged tables would leave this mission out.
    const QStringList previewed = changes(preview.log, true);
    // Mission 1002 loses its last unit in the run, and is closed only because of that.
    EXPECT_TRUE(previewed.contains(QStringLiteral("Info      | Einsatz #1002 geschlossen.")));

    // Runs on the same rows that the preview left untouched, which is what makes the two lists
    // comparable. The order cannot be reversed, since the real run uses up its own candidates.
    const auto real = runner.run(GetParam().options);

    EXPECT_EQ(real.exitCode, 0);
    const QStringList done = changes(real.log, false);
    EXPECT_EQ(unitsSorted(previewed), unitsSorted(done));
    EXPECT_EQ(missions(previewed), missions(done));
    qsizetype units = 0;
    qsizetype closed = 0;
    // Both variables have the same type, so the conditional yields the variable itself and the
    // increment goes to the one chosen.
    for (const QString& telegram : real.telegrams)
        ++(telegram.startsWith(QLatin1String("UPDATE|EMITTEL|")) ? units : closed);
    EXPECT_EQ(units, unitsSorted(previewed).size());
    // The numbers come from the telegrams of the real run, not from the preview's own entries, so
    // the summary is held against what was actually changed.
    EXPECT_EQ(preview.log.last(),
              QStringLiteral("Hinweis   | Vorschau beendet, nichts wurde geändert: ein "
                             "Schließlauf hätte %1 Einsatzmittel entzogen und %2 Einsätze "
                             "geschlossen.")
                  .arg(units)
                  .arg(closed));
}

// Mixes capitals and small letters, as the test itself does with -DryRun: the options have to work
// in any case.
INSTANTIATE_TEST_SUITE_P(
    , CloseToolPreview,
    ::testing::Values(PreviewCase{"defaults", {}},
                      PreviewCase{"em1h", {QStringLiteral("-em1h")}},
                      PreviewCase{"allem_closeall",
                                  {QStringLiteral("-ALLEM"), QStringLiteral("-closeall")}}),
    [](const auto& info) { return std::string(info.param.name); });

// Mission 1 would be closed if the storm mode were off, so the two zeros come from the option and
// not from an empty database. Unlike a real run, the preview adds its summary after the ALERT
// entry.
TEST_F(CloseTool, PreviewInStormModeChangesNothingAndSaysSo) {
    addMission(1, QStringLiteral("Erfasst"), 49);
    runner.db().isql(QStringLiteral("INSERT INTO OPTIONEN (NAME, WERT) VALUES ('UNWETTERMODUS', '1');"));
    ASSERT_NO_FATAL_FAILURE(runner.startServer());

    const auto outcome = runner.run({QStringLiteral("-dryrun")});

    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.log,
              (QStringList{QStringLiteral("Hinweis   | Close-Tool wird gestartet, bitte warten..."),
                           QStringLiteral("Hinweis   | Verbunden mit NUV-Server."),
                           QStringLiteral("ALERT     | Unwettermodus aktiv, weiterer Vorgang wird beendet."),
                           QStringLiteral("Hinweis   | Vorschau beendet, nichts wurde geändert: ein "
                                          "Schließlauf hätte 0 Einsatzmittel entzogen und 0 "
                                          "Einsätze geschlossen.")}));
    EXPECT_TRUE(closedMissions().isEmpty());
}

TEST_F(CloseTool, LogFileThatCannotBeOpenedStopsTheToolBeforeItConnects) {
    // A file where the archive folder belongs keeps the log from being opened.
    QFile blocker(runner.programDir() + QStringLiteral("/Logs"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    addMission(1, QStringLiteral("Erfasst"), 49);
    ASSERT_NO_FATAL_FAILURE(runner.startServer());

    const auto outcome = runner.run();

    // Without a log the tool has to end with status 3 even though the server is up and a mission
    // is due. The reason can reach only the journal, so it is looked for there.
    EXPECT_EQ(outcome.exitCode, 3);
    EXPECT_TRUE(closedMissions().isEmpty());
    // Nothing arrived from a first connection, so the tool gave up before it sent anything.
    EXPECT_TRUE(runner.server().telegramme(1).isEmpty());
    ASSERT_FALSE(outcome.journal.isEmpty());
    EXPECT_EQ(outcome.journal.first(),
              QStringLiteral("<3>Verzeichnis für rotierte Log-Dateien kann nicht erstellt werden."));
}

// The service user may write the log folder; a run by root followed what it planted there: a
// linked log let root append to any file, a linked Logs/ took a root-owned copy of the log into
// any folder. Nothing inside the log folder is followed now, and a log that is not the folder
// owner's own file is refused before anything is done.
TEST_F(CloseTool, LinksPlantedInTheLogFolderAreRefusedAndNothingIsWrittenOutside) {
    addMission(1, QStringLiteral("Erfasst"), 49);
    ASSERT_NO_FATAL_FAILURE(runner.startServer());
    const QString folder = runner.programDir();
    const QString logPath = folder + QStringLiteral("/nuvcloseeinsatz.log");
    // Makes the run archive. Only then does it have to write into Logs/, which the second case has
    // replaced by a link.
    const QByteArray yesterday = QDateTime::currentDateTime()
                                     .addDays(-1)
                                     .toString(QStringLiteral("dd.MM.yy | HH:mm:ss"))
                                     .toLatin1() +
                                 " | Info      | Closetool wird beendet.\r\n";
    const struct {
        const char* name;
        // Gets the path of a folder created anew for each pass, which already holds the file
        // "fremd". The lambdas return nothing, as ASSERT requires, and are called through
        // ASSERT_NO_FATAL_FAILURE, so a case that could not be set up does not go on to a run.
        std::function<void(const QString& outside)> plant;
        QString message;
    } cases[] = {
        {"log a link to a file outside",
         [&](const QString& outside) {
             ASSERT_TRUE(QFile::link(outside + QStringLiteral("/fremd"), logPath));
         },
         QStringLiteral("Log-Datei kann nicht geöffnet werden: %1: Die Log-Datei ist ein "
                        "symbolischer Link.")
             .arg(logPath)},
        {"Logs a link to another folder, with a log of yesterday",
         [&](const QString& outside) {
             QFile log(logPath);
             ASSERT_TRUE(log.open(QIODevice::WriteOnly));
             log.write(yesterday);
             log.close();
             ASSERT_TRUE(QFile::link(outside, folder + QStringLiteral("/Logs")));
         },
         QStringLiteral("Verzeichnis für rotierte Log-Dateien kann nicht erstellt werden: "
                        "%1/Logs/: Das Verzeichnis ist ein symbolischer Link.")
             .arg(folder)},
        {"log a hard link of a file outside",
         [&](const QString& outside) {
             // Two names for one file, so a check for symbolic links alone would miss it; the link
             // count gives it away. Hard links do not cross file systems, so the program folder
             // and the temporary folder have to be on the same one.
             ASSERT_EQ(::link(QFile::encodeName(outside + QStringLiteral("/fremd")).constData(),
                              QFile::encodeName(logPath).constData()),
                       0);
         },
         QStringLiteral("Log-Datei kann nicht geöffnet werden: %1: Die Log-Datei hat mehr als "
                        "einen Namen (harter Link).")
             .arg(logPath)},
        {"log of another user",
         [&](const QString&) {
             QFile log(logPath);
             ASSERT_TRUE(log.open(QIODevice::WriteOnly));
             log.close();
             // Giving a file to another user takes root's rights, so this case needs the tests to
             // run as root. The folder keeps its owner, and the mismatch between the two is what
             // the tool reports.
             ASSERT_EQ(::chown(QFile::encodeName(logPath).constData(), 65534, 65534), 0);
         },
         QStringLiteral("Log-Datei kann nicht geöffnet werden: %1: Die Log-Datei gehört nicht "
                        "dem Eigentümer ihres Verzeichnisses (Benutzer 65534 statt %2).")
             .arg(logPath)
             .arg(QFileInfo(folder).ownerId())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the pass before. A link called Logs is removed as a file, and its target has
        // already gone with that pass's temporary folder. On a real directory that call does
        // nothing, and the recursive removal takes care of it.
        QFile::remove(logPath);
        QFile::remove(folder + QStringLiteral("/Logs"));
        QDir(folder + QStringLiteral("/Logs")).removeRecursively();
        QTemporaryDir outside;
        QFile other(outside.filePath(QStringLiteral("fremd")));
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.write("fremd\n");
        other.close();
        ASSERT_NO_FATAL_FAILURE(c.plant(outside.path()));

        const auto outcome = runner.run();

        EXPECT_EQ(outcome.exitCode, 3);
        // A single entry with the full text: the refusal names the path and the reason, and not
        // even a start entry comes before it.
        EXPECT_EQ(outcome.journal, QStringList{QStringLiteral("<3>") + c.message});
        // Hidden and system entries are listed too, the latter covering links that lead nowhere,
        // so anything the tool put into the folder would show.
        EXPECT_EQ(QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                 QDir::Hidden | QDir::System),
                  QStringList{QStringLiteral("fremd")});
        // Reads the foreign file back. Through either kind of link, an appended log entry would
        // have ended up in here.
        ASSERT_TRUE(other.open(QIODevice::ReadOnly));
        EXPECT_EQ(other.readAll(), QByteArray("fremd\n"));
        other.close();
        EXPECT_TRUE(closedMissions().isEmpty());
    }
}

// A run by root (an administrator trying the tool) left a root-owned log and Logs/ in the
// service user's folder, and from then on every run of the service ended with status 3. Root
// may still run the tool; what it creates there is the folder owner's.
TEST_F(CloseTool, RunAsRootLeavesEveryFileInTheLogFolderToTheFolderOwner) {
    // Handing files to another user and the case of root working in that user's folder both need
    // root, so there is nothing to test without it.
    if (::geteuid() != 0) GTEST_SKIP() << "not run as root";
    ASSERT_NO_FATAL_FAILURE(runner.startServer());
    QTemporaryDir folders;
    const QString folder = folders.path() + QStringLiteral("/log");
    ASSERT_TRUE(QDir().mkpath(folder));
    constexpr uid_t kOwner = 65534;
    ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), kOwner, kOwner), 0);
    // Yesterday's log of the service user, so that the run archives it into a new Logs/.
    QFile planted(folder + QStringLiteral("/nuvcloseeinsatz.log"));
    ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
    planted.write(QDateTime::currentDateTime()
                      .addDays(-1)
                      .toString(QStringLiteral("dd.MM.yy | HH:mm:ss"))
                      .toLatin1() +
                  " | Info      | Closetool wird beendet.\r\n");
    planted.close();
    // The planted log has to belong to the folder's owner like the folder itself; a log of anyone
    // else is refused with status 3 before the run.
    ASSERT_EQ(::chown(QFile::encodeName(planted.fileName()).constData(), kOwner, kOwner), 0);
    runner.writeSettings("LogFolder=" + folder.toUtf8());

    const auto outcome = runner.run({QStringLiteral("-dryrun")});

    EXPECT_EQ(outcome.exitCode, 0);
    QStringList found;
    // Walks through all levels, so the archive inside Logs/ is checked as well. lstat describes
    // the entry itself and would not report the owner of a link's target instead.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
        // Yields lines such as "Logs 65534:65534", the path relative to the folder. The group is
        // compared along with the user, so setting only one of them is not enough.
        found << QStringLiteral("%1 %2:%3").arg(path.mid(folder.size() + 1)).arg(st.st_uid).arg(st.st_gid);
    }
    found.sort();
    const QString yesterday =
        QDate::currentDate().addDays(-1).toString(QStringLiteral("yyyy_MM_dd"));
    // The exact list covers the new directory, the archive and the new log, and rules out any
    // further file left behind, such as a temporary one.
    EXPECT_EQ(found, (QStringList{QStringLiteral("Logs 65534:65534"),
                                  QStringLiteral("Logs/nuvcloseeinsatz_%1.log 65534:65534").arg(yesterday),
                                  QStringLiteral("nuvcloseeinsatz.log 65534:65534")}));
}

// A log that cannot be written (a full file system; here a file size limit that leaves room for
// the first three entries) lost the record of a run that went on and ended with status 0. Now
// standard error names each lost entry, the run stops before the next unit, and the tool ends
// with a status of its own; no torn line is left in the file.
TEST_F(CloseTool, LogThatCannotBeWrittenStopsTheRunBeforeTheNextUnitWithStatus6) {
    addMission(1, QStringLiteral("Erfasst"), 49);
    addMission(2, QStringLiteral("Erfasst"), 49);
    // All three units are equally overdue. The run that stops after the first leaves two with work
    // still to do, and mission 2, which has no units, would close if the run got as far as the
    // missions.
    for (const char* rufname : {"HLF 1", "HLF 2", "HLF 3"})
        addUnit(QString::fromLatin1(rufname), QStringLiteral("2"), QStringLiteral("1"),
                QStringLiteral("1"), 3);
    ASSERT_NO_FATAL_FAILURE(runner.startServer());
    // "Close-Tool wird gestartet, bitte warten...", "Verbunden mit NUV-Server." and
    // "Unwettermodus nicht aktiv." take 201 bytes; the first unit's entry does not fit.
    runner.setChildSetup([] {
        // By default a write beyond the limit raises SIGXFSZ, which kills the process. Ignored,
        // the write fails with an error that the tool can handle, as on a full disk. Both the
        // ignored signal and the limit stay in force when the program is started.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, nullptr);
        // With 201 bytes used, 9 are left. A write that reaches the limit can still put those 9
        // bytes into the file, which is exactly the torn line that must not remain. The limit
        // holds for each file by itself, not for their sum.
        const rlimit limit{210, 210};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });

    const auto outcome = runner.run();

    EXPECT_EQ(outcome.exitCode, 6);
    const QString lost = QStringLiteral(
        "Eintrag konnte nicht in die Log-Datei geschrieben werden: ");
    // The lost entry carries a time stamp between the introduction and its text, so only the
    // beginning and the end of the line are compared.
    const auto lostLine = [&](const QString& entry) {
        return std::any_of(outcome.standardError.cbegin(), outcome.standardError.cend(),
                           [&](const QString& l) { return l.startsWith(lost) && l.endsWith(entry); });
    };
    EXPECT_TRUE(lostLine(QStringLiteral("| Info      | EM <HLF 1> aus Einsatz #1 entfernt.")))
        << outcome.standardError.join(u'\n').toStdString();
    EXPECT_TRUE(outcome.journal.contains(
        QStringLiteral("<3>Close-Lauf angehalten, da die Log-Datei nicht geschrieben werden kann; "
                       "was noch offen ist, folgt im nächsten Lauf.")))
        << outcome.journal.join(u'\n').toStdString();
    // The unit whose entry was lost is the only change; the rest waits for the next run.
    EXPECT_EQ(outcome.telegrams, QStringList{QStringLiteral("UPDATE|EMITTEL|HLF 1")});
    EXPECT_EQ(assignments(), (QStringList{QStringLiteral("HLF 1|1|0"), QStringLiteral("HLF 2|1|1"),
                                          QStringLiteral("HLF 3|1|1")}));
    EXPECT_TRUE(closedMissions().isEmpty());
    EXPECT_EQ(outcome.log,
              (QStringList{QStringLiteral("Hinweis   | Close-Tool wird gestartet, bitte warten..."),
                           QStringLiteral("Hinweis   | Verbunden mit NUV-Server."),
                           QStringLiteral("Hinweis   | Unwettermodus nicht aktiv.")}));
    // Reads the raw bytes, because the list of entries above does not show how the file ends. It
    // must finish with the complete third entry and its line ending.
    QFile log(runner.programDir() + QStringLiteral("/nuvcloseeinsatz.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().endsWith("| Hinweis   | Unwettermodus nicht aktiv.\r\n"));
}

// A LogFolder that is a file ended the tool only after its 9-s close timer, with an entry that
// named neither the folder nor the reason.
TEST_F(CloseTool, LogFolderThatIsAFileEndsTheToolAtOnceNamingFolderAndReason) {
    addMission(1, QStringLiteral("Erfasst"), 49);
    ASSERT_NO_FATAL_FAILURE(runner.startServer());
    QTemporaryDir folders;
    const QString file = folders.filePath(QStringLiteral("keinOrdner"));
    QFile blocker(file);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    runner.writeSettings("LogFolder=" + file.toUtf8());
    // Well below the close timer: a tool that waits for it is killed and fails the test.
    runner.setRunLimitMs(6000);

    const auto outcome = runner.run();

    EXPECT_EQ(outcome.exitCode, 3);
    // qt_error_string builds the reason from the same error number, so the comparison holds in any
    // system language. Path and reason are filled in by one call.
    EXPECT_EQ(outcome.journal,
              QStringList{QStringLiteral("<3>Verzeichnis für die Log-Datei kann nicht erstellt "
                                         "werden. %1: %2")
                              .arg(file, qt_error_string(ENOTDIR))});
    EXPECT_TRUE(closedMissions().isEmpty());
    EXPECT_TRUE(runner.server().telegramme(1).isEmpty());
}

// An out-of-range or octal-looking setting was read as 0 or as octal and showed only later, as a
// failed database login; now it stops the tool at start, saying which setting is wrong. A settings
// file that the tool's user cannot read was skipped in silence, with the scramble key 0.
TEST_F(CloseTool, InvalidOrUnreadableInstallationSettingsStopTheToolBeforeItConnects) {
    addMission(1, QStringLiteral("Erfasst"), 49);
    ASSERT_NO_FATAL_FAILURE(runner.startServer());
    // Each message keeps a %1 for the path of the settings file, which is filled in inside the
    // loop. The values lie just outside what is allowed or well beyond it: -1 is below 0 and 300
    // above 255. The last case has a valid value, so there the only thing wrong is the permission.
    const struct {
        const char* ini;
        QString message;
        // Preset, so that only the case with the unreadable file has to name it.
        bool readable = true;
    } cases[] = {
        {"ScrambleKey=300", QStringLiteral("Fehler: Ungültige Installationseinstellung ScrambleKey "
                                           "(%1): erwartet wird eine ganze Dezimalzahl von 0 bis "
                                           "255.")},
        {"DBLockTimeout=-1", QStringLiteral("Fehler: Ungültige Installationseinstellung "
                                            "DBLockTimeout (%1): erwartet wird eine ganze "
                                            "Dezimalzahl von 0 bis 32767.")},
        {"ScrambleKey=42",
         QStringLiteral("Fehler: Installationseinstellungen können nicht gelesen werden: %1: ") +
             QString::fromLocal8Bit(std::strerror(EACCES)) + u'.',
         false},
    };
    const QString ini = runner.programDir() + QStringLiteral("/nuv.ini");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        QFile file(ini);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("[NUV]\n") + c.ini + "\n");
        file.close();
        // Takes away the right to read and leaves the right to write. The program can then see
        // that the file exists but not what it says, and must not carry on with preset values.
        ASSERT_TRUE(QFile::setPermissions(ini, c.readable ? QFileDevice::ReadOwner |
                                                                QFileDevice::WriteOwner
                                                          : QFileDevice::WriteOwner));
        // Permissions do not hold back root, so for the unreadable file the program is started
        // with that override dropped. The other cases pass nullptr, which keeps an earlier setup
        // from being carried along should the cases be reordered.
        runner.setChildSetup(c.readable ? nullptr : nuv::test::dropFileAccessOverrideForProgram);
        // The log is continued within a day, so without this the entries of the pass before would
        // add to the two expected.
        QFile::remove(runner.programDir() + QStringLiteral("/nuvcloseeinsatz.log"));

        const auto outcome = runner.run();

        const QString message = c.message.arg(ini);
        EXPECT_EQ(outcome.exitCode, 5);
        ASSERT_EQ(outcome.log.size(), 2);
        // The log is open by the time the settings are checked, so the reason stands there as the
        // second entry. Its level is not compared here; the priority 3 in the journal below
        // settles that it is an error.
        EXPECT_TRUE(outcome.log[1].endsWith(QStringLiteral("| ") + message))
            << outcome.log[1].toStdString();
        EXPECT_TRUE(outcome.journal.contains(QStringLiteral("<3>") + message))
            << outcome.journal.join(u'\n').toStdString();
    }
    // Checked once after all passes: mission 1 was due each time and is still open, and no
    // telegram came in on the first connection.
    EXPECT_TRUE(closedMissions().isEmpty());
    EXPECT_TRUE(runner.server().telegramme(1).isEmpty());
}

}  // namespace
