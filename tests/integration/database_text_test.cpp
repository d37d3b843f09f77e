/*
 * Drives the component's write and read operations with texts that are too long or hold characters
 * outside ISO8859_1, and checks the outcome in the stored rows. Writes go through db, the
 * component's connection, while fb reads the tables over a separate one, so a check sees what
 * really reached the database and not what the component believes. Each test is a table of named
 * cases run in one loop against the same database. Rows left by one case are therefore still there
 * for the next, and the selects and the order of the cases have to allow for that.
 */
#include <gtest/gtest.h>

#include <functional>

#include "ConnectedDatabaseTest.h"
#include <nuv/NUVDatabase.h>
#include "ThrownMessage.h"

// Texts at the edges of what the database takes: too long for Firebird or for the column, and
// characters outside the connection character set ISO8859_1.

namespace {

using nuv::test::thrownMessage;

// Adds a known starting value and a snapshot of the written tables to the connected database, so
// that a refused write can be shown to have changed nothing.
class DatabaseText : public nuv::test::ConnectedDatabaseTest {
protected:
    void SetUp() override {
        ConnectedDatabaseTest::SetUp();
        // The refused option writes mostly aim at LANG. With a value already there, a write that
        // stored NULL or a shortened text would show as a change.
        db->SetOptionString(QStringLiteral("LANG"), QStringLiteral("alt"));
    }

    // Every row the operations below could write, as a second connection sees them.
    QStringList everything() const {
        // The snapshots are compared as plain lists, so each select needs its ORDER BY: without it
        // the server might return unchanged rows in another order. A new operation under test
        // needs its table added here, or its writes go unnoticed.
        QStringList rows;
        for (const char* select :
             {"SELECT NAME, WERT FROM OPTIONEN ORDER BY NAME",
              "SELECT MELDUNG, ADD_USER FROM SYSTEMMELDUNGEN ORDER BY ID",
              "SELECT MELDUNG, ADD_USER, MELDEWEG, MELDENDER FROM RUECKMELDUNGEN ORDER BY ID",
              "SELECT EINTRAG, ADD_USER FROM MASSNAHMEN ORDER BY ID",
              "SELECT WERT, ADD_USER FROM AUFGABEN ORDER BY ID",
              "SELECT RUFNAME, MELDUNG, KANAL FROM HISTORY ORDER BY ID"})
            rows << fb.rows(QLatin1String(select));
        return rows;
    }
};

QString repeated(QChar c, qsizetype n) { return QString(n, c); }

// The 16-bit length of a text parameter once wrapped at 65,536: such a text stored NULL, a
// shortened text, or a row without its message, and the operation reported success.
TEST_F(DatabaseText, TooLongTextIsRefusedBeforeAnythingIsWrittenNotWrapped) {
    const QString firebirdLimit = QStringLiteral("höchstens 32765 Zeichen auf. Es wurde nichts gesendet.");
    const QString columnLimit = QStringLiteral("höchstens 1000 Zeichen auf. Es wurde nichts gespeichert.");
    const QString long65536 = repeated(u'x', 65536);
    // 65538 characters in all. Cut to 16 bits that is 65538 - 65536 = 2, so a wrapped length would
    // store just "ZA", a plausible value instead of an obvious failure.
    const QString zaNul = QStringLiteral("ZA") + repeated(QChar(0), 65536);
    // Both limits are tried one character over: 32766 against 32765 and 1001 against 1000. A text
    // of 65536 characters breaks both, and the cases expect the Firebird limit to be the one
    // reported. The lambdas hold the long texts by reference, so those must be declared before the
    // table.
    const struct {
        const char* name;
        std::function<void(TNUVDatabase&)> write;
        QString message;  // the end of the DatabaseError's text
    } cases[] = {
        {"OptionOf65536", [&](TNUVDatabase& d) { d.SetOptionString("LANG", long65536); },
         QStringLiteral("Der Text im Parameter OPTWERT ist 65536 Zeichen lang; Firebird nimmt in "
                        "einem Parameter ") + firebirdLimit},
        {"OptionZAAnd65536Nul", [&](TNUVDatabase& d) { d.SetOptionString("LANG", zaNul); },
         firebirdLimit},
        {"OptionOf131072", [&](TNUVDatabase& d) { d.SetOptionString("LANG", long65536 + long65536); },
         firebirdLimit},
        {"OptionJustOverFirebird",
         [&](TNUVDatabase& d) { d.SetOptionString("LANG", repeated(u'x', 32766)); }, firebirdLimit},
        {"OptionJustOverColumn",
         [&](TNUVDatabase& d) { d.SetOptionString("LANG", repeated(u'x', 1001)); },
         QStringLiteral("Der Text im Parameter OPTWERT ist 1001 Zeichen lang; die Datenbank nimmt "
                        "dort ") + columnLimit},
        {"OptionNameOf65536", [&](TNUVDatabase& d) { d.SetOptionString(long65536, "x"); },
         firebirdLimit},
        {"Rueckmeldung",
         [&](TNUVDatabase& d) { d.AddRueckmeldung(1, "u", long65536, "Funk", "Florian"); },
         firebirdLimit},
        {"RueckmeldungOverColumn",
         [&](TNUVDatabase& d) { d.AddRueckmeldung(1, "u", repeated(u'x', 1001), "Funk", "F"); },
         columnLimit},
        {"MassnahmeLog", [&](TNUVDatabase& d) { d.AddMassnahmeLog(1, "u", long65536); },
         firebirdLimit},
        {"AufgabeFunk", [&](TNUVDatabase& d) { d.AddAufgabeFunk(1, 2, "u", long65536); },
         firebirdLimit},
        {"HistorieKanalOverColumnIsCutNotRefused",
         [&](TNUVDatabase& d) { d.AddHistorie("F", "m", "k", long65536, 1, 2, "t"); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList before = everything();
        const QString message =
            thrownMessage<nuv::DatabaseError>([&] { c.write(*db); });
        // An empty message marks the one case that has to succeed. It skips the comparison below
        // because it does add a row to HISTORY.
        if (c.message.isEmpty()) {
            EXPECT_EQ(message, QStringLiteral("<nothing thrown>"));
            continue;
        }
        EXPECT_TRUE(message.endsWith(c.message)) << message.left(300).toStdString();
        EXPECT_EQ(everything(), before);
    }
    // After all the refusals the option still has its value from SetUp, and none of them has cost
    // the connection.
    EXPECT_EQ(db->GetOptionString(QStringLiteral("LANG"), QString()), QStringLiteral("alt"));
    EXPECT_TRUE(db->Connected());
}

TEST_F(DatabaseText, TooLongSystemmeldungGivesMinusTwoAndWritesNothing) {
    const struct {
        const char* name;
        QString meldung;
    } cases[] = {
        {"65536", repeated(u'x', 65536)},
        {"ZAAnd65536Nul", QStringLiteral("ZA") + repeated(QChar(0), 65536)},
        {"JustOverColumn", repeated(u'x', 1001)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This operation reports the refusal by its return value; an exception escaping here would
        // fail the test.
        EXPECT_EQ(db->AddSystemmeldung(1, 2, 3, c.meldung, QStringLiteral("u")), -2);
    }
    EXPECT_EQ(fb.rows(QStringLiteral("SELECT COUNT(*) FROM SYSTEMMELDUNGEN")), QStringList{"0"});
    // What fits is stored whole; blanks beyond the column are dropped, as the server does.
    const QString full = repeated(u'y', 1000);
    // 1003 characters, three over the column, yet accepted because the excess is only blanks. The
    // 1001 letters above were refused.
    EXPECT_GE(db->AddSystemmeldung(1, 2, 3, full + QStringLiteral("   "), QStringLiteral("u")), 0);
    EXPECT_EQ(fb.rows(QStringLiteral("SELECT MELDUNG FROM SYSTEMMELDUNGEN")), QStringList{full});
}

// A character outside ISO8859_1 made the whole statement fail, so the entry was lost. It is
// stored as "?", as the dispatch system's other programs store it.
TEST_F(DatabaseText, CharacterOutsideLatinOneIsStoredAsQuestionMarkNotLost) {
    const QString euro = QString::fromUtf8("Preis 5€");
    const struct {
        const char* name;
        std::function<void(TNUVDatabase&)> write;
        const char* select;
        QString expected;
    } cases[] = {
        {"Systemmeldung",
         [&](TNUVDatabase& d) {
             // The name mixes both kinds: "ä" exists in ISO8859_1 and stays, "€" does not and
             // becomes "?".
             EXPECT_GE(d.AddSystemmeldung(1, 2, 3, euro, QString::fromUtf8("Bä€r")), 0);
         },
         "SELECT MELDUNG, ADD_USER FROM SYSTEMMELDUNGEN", QStringLiteral("Preis 5?|Bä?r")},
        {"Rueckmeldung",
         [](TNUVDatabase& d) {
             d.AddRueckmeldung(7, QStringLiteral("u"), QString::fromUtf8("„Zitat“ – Ende"),
                               QString::fromUtf8("Funk–Kanal"), QString::fromUtf8("Florian €"));
         },
         "SELECT MELDUNG, MELDEWEG, MELDENDER FROM RUECKMELDUNGEN",
         QStringLiteral("?Zitat? ? Ende|Funk?Kanal|Florian ?")},
        {"MassnahmeLog",
         [&](TNUVDatabase& d) { d.AddMassnahmeLog(7, QStringLiteral("u"), euro); },
         "SELECT EINTRAG FROM MASSNAHMEN", QStringLiteral("Preis 5?")},
        {"Historie",
         [&](TNUVDatabase& d) {
             d.AddHistorie(QString::fromUtf8("Florian–1"), euro, QString::fromUtf8("€"),
                           QStringLiteral("K"), 1, 2, QString::fromUtf8("„x“"));
         },
         "SELECT RUFNAME, MELDUNG, MELDUNG_KURZ, TELEGRAMM_DATA FROM HISTORY",
         QStringLiteral("Florian?1|Preis 5?|?|?x?")},
        {"Option",
         [&](TNUVDatabase& d) { d.SetOptionString(QStringLiteral("PREIS"), euro); },
         "SELECT WERT FROM OPTIONEN WHERE NAME = 'PREIS'", QStringLiteral("Preis 5?")},
        {"CharacterBeyond16BitIsOneQuestionMark",
         [](TNUVDatabase& d) {
             d.SetOptionString(QStringLiteral("NOTRUF"), QString::fromUtf8("🚑 kommt"));
         },
         "SELECT WERT FROM OPTIONEN WHERE NAME = 'NOTRUF'", QStringLiteral("? kommt")},
        {"StatementText",
         [](TNUVDatabase& d) {
             // Here the characters stand in the SQL text itself and not in a parameter, so the
             // statement text needs the same replacement.
             d.ExecuteDBCommand(QString::fromUtf8(
                 "INSERT INTO OPTIONEN (NAME, WERT) VALUES ('LITERAL', '5 € – netto')"));
         },
         "SELECT WERT FROM OPTIONEN WHERE NAME = 'LITERAL'", QStringLiteral("5 ? ? netto")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.write(*db);
        // The list must match whole, so a select has to yield exactly one row. That is why the
        // cases write to different tables, and those sharing OPTIONEN select by NAME.
        EXPECT_EQ(fb.rows(QLatin1String(c.select)), QStringList{c.expected});
    }
}

TEST_F(DatabaseText, LookUpByCharacterOutsideLatinOneFindsNothingAndGivesTheDefault) {
    const struct {
        const char* name;
        std::function<QString(TNUVDatabase&)> read;
        QString expected;
    } cases[] = {
        {"OptionString",
         [](TNUVDatabase& d) {
             return d.GetOptionString(QString::fromUtf8("€URO"), QStringLiteral("DEF"));
         },
         QStringLiteral("DEF")},
        {"OptionInteger",
         [](TNUVDatabase& d) {
             // The number is turned into text so that all look-ups fit one table; 80 is the
             // default passed in.
             return QString::number(d.GetOptionInteger(QString::fromUtf8("„PORT“"), 80));
         },
         QStringLiteral("80")},
        {"AlarmKlartext",
         [](TNUVDatabase& d) {
             // With no entry found the code itself comes back, with its dash intact: the "?"
             // replacement must not leak into the result.
             return d.GetAlarmierungAnalogKlartext(1, QString::fromUtf8("12–34"));
         },
         QString::fromUtf8("12–34")},
        {"TetraDeviceUser",
         [](TNUVDatabase& d) {
             // An unknown device gives a user with an empty Rufname, not an exception.
             return d.GetTETRADeviceUser(QString::fromUtf8("€1")).Rufname;
         },
         QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.read(*db), c.expected);
    }
}

}  // namespace
