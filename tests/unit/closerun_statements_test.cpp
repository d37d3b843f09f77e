#include "CloseRunStatements.h"
#include "Usage.h"

#include <gtest/gtest.h>

namespace {

struct OptionCase {
    const char* name;
    QStringList arguments;
    const char* unitHours;
    const char* missionHours;
    friend void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }
};

class CloseRunOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(CloseRunOptions, SetTheLimits) {
    const auto& c = GetParam();
    const auto limits = closerun::limitsFromArguments(c.arguments);
    EXPECT_EQ(limits.unitHours, QString::fromLatin1(c.unitHours));
    EXPECT_EQ(limits.missionHours, QString::fromLatin1(c.missionHours));
}

INSTANTIATE_TEST_SUITE_P(
    , CloseRunOptions,
    ::testing::Values(
        OptionCase{"none", {}, "2", "48"},
        OptionCase{"closeall", {"-closeall"}, "2", "0"},
        OptionCase{"capitals", {"-CLOSEALL", "-AllEm"}, "0", "0"},
        OptionCase{"em1h_then_allem", {"-em1h", "-allem"}, "0", "48"},
        OptionCase{"allem_then_em1h", {"-allem", "-em1h"}, "1", "48"},
        OptionCase{"look_alikes", {"-closeall=1", "/closeall", "closeall", "--allem", "-em1h "},
                   "2", "48"},
        // Only ASCII letters are folded: a dotless capital I does not become "i".
        OptionCase{"non_ascii_capital", {QStringLiteral("-EM1H").replace('H', QChar(0x0130))},
                   "2", "48"}),
    [](const auto& info) { return std::string(info.param.name); });

// A preview and the usage are asked for as the other options are: whole words, ASCII letters in
// any case, anywhere among the arguments.
TEST(CloseToolSwitches, PreviewAndHelpAreWholeOptionsInAnyCase) {
    const struct {
        const char* name;
        QStringList arguments;
        bool preview;
        bool help;
    } cases[] = {
        {"none", {}, false, false},
        {"dryrun", {"-dryrun"}, true, false},
        {"capitals_after_limits", {"-em1h", "-CLOSEALL", "-DryRun"}, true, false},
        {"look_alikes", {"--dryrun", "dryrun", "-dryrun=1", "/dryrun", "-help", "help"}, false, false},
        {"help_short", {"-h"}, false, true},
        {"help_long_in_capitals", {"-dryrun", "--HELP"}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(closerun::previewFromArguments(c.arguments), c.preview);
        EXPECT_EQ(helpRequested(c.arguments), c.help);
    }
}

TEST(CloseRunStatements, QuoteSingleQuotesByDoubling) {
    EXPECT_EQ(closerun::literal(QStringLiteral("RTW 'Süd' 1")), QStringLiteral("'RTW ''Süd'' 1'"));
    EXPECT_EQ(closerun::literal(QString()), QStringLiteral("''"));
}

TEST(CloseRunStatements, UnitStatementsAsTheDatabaseExpectsThem) {
    EXPECT_EQ(closerun::stormModeQuery(),
              QStringLiteral("SELECT WERT FROM OPTIONEN WHERE NAME= 'UNWETTERMODUS' AND WERT='1'"));
    EXPECT_EQ(closerun::overdueUnitsQuery(QStringLiteral("2")),
              QStringLiteral("SELECT EM.RUFNAME,EM.EINSATZNUMMER FROM EM_EINSAETZE EME INNER JOIN "
                             "EINSATZMITTEL EM ON EME.AKTIV=1 AND EM.RUFNAME=EME.RUFNAME AND "
                             "EME.EINSATZNUMMER=EM.EINSATZNUMMER WHERE EM.STATUS='2' AND "
                             "EME.DISPONIERT<DATEADD(-2 hour to current_timestamp)"));
    EXPECT_EQ(closerun::releaseUnit(QStringLiteral("RTW 'Süd'")),
              QStringLiteral("UPDATE EINSATZMITTEL SET EINSATZ=NULL,EINSATZNUMMER=NULL,"
                             "ABSCHNITT=NULL,AUFTRAG=NULL WHERE RUFNAME='RTW ''Süd'''"));
    EXPECT_EQ(closerun::endAssignment(QStringLiteral("HLF 20/1"), QStringLiteral("1002")),
              QStringLiteral("UPDATE EM_EINSAETZE SET AKTIV=0 WHERE RUFNAME='HLF 20/1' AND "
                             "EINSATZNUMMER=1002"));
    EXPECT_EQ(closerun::unitTelegram(QStringLiteral("HLF 20/1")),
              QStringLiteral("UPDATE|EMITTEL|HLF 20/1"));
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
                       "LASTCHANGE_USER='Close-Tool' WHERE EINSATZNUMMER = 77"),
        QStringLiteral("UPDATE EINSATZMITTEL SET EINSATZNUMMER=NULL WHERE EINSATZNUMMER =  '77'"),
        QStringLiteral("UPDATE EM_EINSAETZE SET AKTIV=0 WHERE EINSATZNUMMER =  '77'"),
        QStringLiteral("UPDATE ERINNERUNGEN SET QUITTUNG_TIMESTAMP=CURRENT_TIMESTAMP,"
                       "QUITTUNG_USER='CLOSE-Tool',AKTIVIERUNG_SERVER=CURRENT_TIMESTAMP WHERE "
                       "EINSATZNUMMER =  '77'"),
        QStringLiteral("DELETE FROM OPTIONEN WHERE NAME LIKE 'EINSATZANZEIGE%' AND WERT =  '77'"),
        QStringLiteral("UPDATE ABSCHNITTSVERWALTUNG SET CLOSE_TIME=CURRENT_TIMESTAMP,"
                       "CLOSE_USER='Close-Tool' WHERE TYP='Einsatz' AND BEZEICHNUNG = '77'"),
    };
    EXPECT_EQ(closerun::closeMission(QStringLiteral("77")), expected);
    EXPECT_EQ(closerun::missionTelegram(QStringLiteral("77")), QStringLiteral("EINSATZ|UPDATE|77"));
    EXPECT_EQ(closerun::missionLogLine(QStringLiteral("77")), QStringLiteral("Einsatz #77 geschlossen."));
}

}  // namespace
