/*
 * Pins down how a locking module is turned into its identifier, its display text and the question
 * shown when the module is in use elsewhere. The tests call free functions without shared state.
 * The current day is passed in as an argument, so no result depends on the date of the run. The
 * time text is tested alone first and then as part of the whole question.
 */
#include <nuv/Exceptions.h>
#include <nuv/LockingModule.h>

#include <gtest/gtest.h>

namespace {

TEST(LockingModule, IdentifierAndDisplayText) {
    EXPECT_EQ(nuv::LockingModuleToIdentifier(lmLagekarte), QStringLiteral("LAGEKARTE"));
    EXPECT_EQ(nuv::LockingModuleToText(lmLagekarte), QStringLiteral("der \"Lagekarte\""));
    EXPECT_EQ(nuv::LockingModuleToIdentifier(lmUndefined), QString());
    EXPECT_EQ(nuv::LockingModuleToText(lmUndefined), QString());
}

TEST(LockingModule, IdentifierIsComparedWithAsciiLettersUpperCased) {
    // Three spellings differing only in case give the same module; on a failure the spelling is
    // printed.
    for (const char* text : {"LAGEKARTE", "lagekarte", "LageKarte"})
        EXPECT_EQ(nuv::IdentifierToLockingModule(QString::fromUtf8(text)), lmLagekarte) << text;

    // The whole text must match: a part of the identifier, a blank before or after it, or an
    // umlaut in place of the plain letter is refused.
    for (const char* text : {"KARTE", "", "LAGEKARTE ", " LAGEKARTE", "lagekärte"}) {
        try {
            nuv::IdentifierToLockingModule(QString::fromUtf8(text));
            // Reached only if the call above did not throw. ADD_FAILURE lets the loop go on, so
            // every wrongly accepted text is reported in one run.
            ADD_FAILURE() << "accepted: " << text;
        } catch (const nuv::ListError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Locking-Identifer unbekannt")) << text;
        }
    }
}

// The text seams are deprecated for programs and stay part of the interface: tested as they are.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

struct TimeCase {
    const char* name;
    QDateTime lockdate;
    QString expected;
};

TEST(LockingModule, LockTimeShortTodayLongOtherwise) {
    const QDate today(2024, 3, 15);
    // The calendar day decides, not the distance in hours: on 15.03.2024 a lock from 23:59 the
    // evening before gets its date, and so does one from 00:01 the day after. Seconds are cut off,
    // not rounded, so 08:05:59 reads 08:05.
    const TimeCase cases[] = {
        {"today in the morning", QDateTime(today, QTime(8, 5, 59)), QStringLiteral("08:05")},
        {"today just before midnight", QDateTime(today, QTime(23, 59)), QStringLiteral("23:59")},
        {"yesterday just before midnight", QDateTime(today.addDays(-1), QTime(23, 59)),
         QStringLiteral("14.03.2024 23:59")},
        {"earlier day", QDateTime(QDate(2024, 2, 3), QTime(17, 40)),
         QStringLiteral("03.02.2024 17:40")},
        {"tomorrow (clock of the database ahead)", QDateTime(today.addDays(1), QTime(0, 1)),
         QStringLiteral("16.03.2024 00:01")},
        {"NULL lockdate read as date-time zero", nuv::LockingDateZero(),
         QStringLiteral("30.12.1899 00:00")},
        {"invalid date-time", QDateTime(), QStringLiteral("30.12.1899 00:00")},
    };
    for (const TimeCase& c : cases)
        EXPECT_EQ(nuv::LockingTimeText(c.lockdate, today), c.expected) << c.name;
}

TEST(LockingModule, QuestionTextWithTwoBackslashesBeforeTheComputer) {
    const QDate today(2024, 3, 15);
    // The lock falls on the day passed in, so the sentence contains the short 08:05 and no date.
    EXPECT_EQ(nuv::LockingQuestionText(lmLagekarte, QDateTime(today, QTime(8, 5)), today,
                                       QStringLiteral("Meier"), QStringLiteral("LST-PC2")),
              QStringLiteral("Das Bearbeiten der \"Lagekarte\" ist nicht möglich, da diese "
                             "Funktionalität seit 08:05 von \"Meier\" an \"") +
                  QLatin1Char('\\') + QLatin1Char('\\') +
                  QStringLiteral("LST-PC2\" verwendet wird. In Ausnahmefällen (Programmfehler "
                                 "bzw. -absturz) können Sie die Funktionalität übernehmen. "
                                 "Achtung, Änderungen gehen dabei verloren! Wollen Sie die "
                                 "Funktionalität jetzt übernehmen?"));
    // Values are not read as format specifiers.
    EXPECT_TRUE(nuv::LockingQuestionText(lmLagekarte, QDateTime(), today, QStringLiteral("%s%d"),
                                         QStringLiteral("%1"))
                    .contains(QStringLiteral("von \"%s%d\" an \"\\\\%1\"")));
}

#pragma GCC diagnostic pop

}  // namespace
