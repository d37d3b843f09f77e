/*
 * Checks the methods of TNUVDatabase that write log rows and those that turn radio numbers into
 * readable names. Values go in through the component and are read back through
 * FirebirdTestDatabase, or the other way round for the lookups, so the component does not confirm
 * its own work. Many texts carry quotes and umlauts, which exposes broken quoting or a wrong
 * character set. The fixture opens the component with a known checksum text; two tests use an
 * unconnected one to tell methods that return a default from methods that throw.
 */
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "FirebirdTestDatabase.h"
#include <nuv/InstallationSettings.h>
#include <nuv/NUVDatabase.h>
#include "ScopedInstallationSettings.h"

// Readable failures: texts as text, not as code units.
static void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

using nuv::test::FirebirdTestDatabase;

// Quotes, umlauts and characters that mean something to a statement's text, in every text value.
const QString kTricky = QStringLiteral("O'Brien Ärger ß -- :enr /* ü");
// Ö is one byte in Latin-1 and two in UTF-8, so a checksum taken over the wrong bytes does not
// match.
const QString kChecksumText = QStringLiteral("Ö'k");

// A fresh dispatch database, opened by the component under test, with a checksum text that
// needs quoting itself.
class DatabaseLog : public ::testing::Test {
protected:
    // Done in SetUp and not in the constructor because ASSERT_TRUE returns from its function in a
    // way that a constructor does not permit.
    void SetUp() override {
        TNUVDatabaseConnectionInfo info;
        info.ServerHostname = fb.host();
        info.ServerPort = fb.port();
        info.Database = fb.path();
        info.Benutzername = fb.user();
        info.Passwort = fb.password();
        db.AssignKonfig(info);
        db.OpenDatabase();
        ASSERT_TRUE(db.Connected());
    }

    // An SQL literal for scripts run through isql.
    static QString lit(const QString& text) {
        // Doubles each inner quote: Ö'k becomes 'Ö''k'. The extra QString is a copy, since replace
        // changes the text in place.
        return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QLatin1String("''")) +
               QLatin1Char('\'');
    }

    // Member order matters: the checksum text is in place before db is built and opened, and db is
    // destroyed first, while the database in fb still exists.
    nuv::test::ScopedInstallationSettings installation{
        [](nuv::InstallationSettings& s) { s.checksumText = kChecksumText; }};
    FirebirdTestDatabase fb;
    TNUVDatabase db{nullptr};
};

TEST_F(DatabaseLog, SystemmeldungStoresMessageCutsUserAndReturnsNewId) {
    const QString user25 = QStringLiteral("Ä'bcdefghijklmnopqrstuvwx");
    // Guards the literal: with 20 characters or fewer the cut checked below would never happen.
    ASSERT_EQ(user25.size(), 25);

    const int first = db.AddSystemmeldung(3, 4, 5, kTricky, user25);
    const int second = db.AddSystemmeldung(-1, 0, 2147483647, QStringLiteral("zweite"), QString());

    const QStringList rows = fb.rows(QStringLiteral(
        "SELECT ID, \"LEVEL\", TYP, SUBID, MELDUNG, ADD_USER FROM SYSTEMMELDUNGEN ORDER BY ID"));
    ASSERT_EQ(rows.size(), 2);
    // The user is cut to 20 characters as typed, ending in s; Ä counts once, and the quote is not
    // counted twice for its escaping.
    EXPECT_EQ(rows[0], QStringLiteral("%1|3|4|5|%2|%3").arg(first).arg(kTricky, user25.left(20)));
    EXPECT_EQ(rows[1], QStringLiteral("%1|-1|0|2147483647|zweite|").arg(second));
    EXPECT_GE(first, 0);
    EXPECT_GT(second, first);
}

// These two report a missing connection through their return value and must not throw, so a caller
// can use them while the database is down.
TEST(DatabaseLogWithoutConnection, SystemmeldungGivesMinusTwoAndCircuitNameItsDefault) {
    TNUVDatabase db(nullptr);
    EXPECT_EQ(db.AddSystemmeldung(1, 1, 1, QStringLiteral("x"), QStringLiteral("u")), -2);
    EXPECT_EQ(db.GetFunkkreisKanal(7), QStringLiteral("FKr 7"));
}

TEST(DatabaseLogWithoutConnection, OtherOperationsFailWithNotConnected) {
    TNUVDatabase db(nullptr);
    const QString s = QStringLiteral("x");
    // The calls are wrapped in lambdas so that they run inside the loop's try block. The format
    // overload gets a matching %d and 1, so that the connection and not the format is what fails.
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"AddRueckmeldung", [&] { db.AddRueckmeldung(1, s, s, s, s); }},
        {"AddMassnahmeLog", [&] { db.AddMassnahmeLog(1, s, s); }},
        {"AddMassnahmeLog format", [&] { db.AddMassnahmeLog(1, s, QStringLiteral("%d"), {1}); }},
        {"AddAufgabeFunk", [&] { db.AddAufgabeFunk(1, 2, 3, s, s); }},
        {"AddAufgabeFunk short", [&] { db.AddAufgabeFunk(2, 3, s, s); }},
        {"AddHistorie", [&] { db.AddHistorie(s, s, s, s, 1, 2, s); }},
        {"GetAlarmierungAnalogKlartext", [&] { db.GetAlarmierungAnalogKlartext(1, s); }},
        {"GetTETRAGruppeKlartext", [&] { db.GetTETRAGruppeKlartext(1); }},
        {"GetTETRADeviceUser", [&] { db.GetTETRADeviceUser(s); }},
        {"GetTetraIdentity", [&] { db.GetTetraIdentity(s, true, true); }},
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        try {
            operation();
            ADD_FAILURE() << "no error";
        } catch (const nuv::Exception& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Datenbank nicht verbunden"));
        }
    }
}

TEST_F(DatabaseLog, SystemmeldungAfterCloseGivesMinusTwo) {
    db.CloseDatabase();
    EXPECT_EQ(db.AddSystemmeldung(1, 1, 1, QStringLiteral("x"), QStringLiteral("u")), -2);
    EXPECT_EQ(fb.rows(QStringLiteral("SELECT COUNT(*) FROM SYSTEMMELDUNGEN")), QStringList{"0"});
}

// The checksum must be the database's own HASH over its timestamp of the insert and the user,
// the installation's checksum text and the message, so that other programs can check it. The
// hash covers the Latin-1 bytes; isql speaks UTF-8, hence the cast of the checksum text.
TEST_F(DatabaseLog, RueckmeldungStoresValuesAndDatabaseChecksum) {
    db.AddRueckmeldung(4711, kTricky + QStringLiteral("U"), kTricky + QStringLiteral("M"),
                       kTricky + QStringLiteral("W"), kTricky + QStringLiteral("D"));
    // Differs in the message and leaves the last two texts empty, which must be stored as empty
    // texts and not as NULL.
    db.AddRueckmeldung(-1, kTricky + QStringLiteral("U"), kTricky + QStringLiteral("M2"), QString(),
                       QString());

    // The server recomputes the hash from the stored row in the order time, user, checksum text,
    // message. On a mismatch the query returns the stored checksum, so the failure shows the
    // number instead of a mere no.
    const QStringList rows =
        fb.rows(QStringLiteral(
                    "SELECT EINSATZNUMMER, ADD_USER, MELDUNG, MELDEWEG, MELDENDER, "
                    "IIF(CHECKSUM = HASH(ADD_TIME || ADD_USER || CAST(%1 AS VARCHAR(10) CHARACTER "
                    "SET ISO8859_1) || MELDUNG), 'checksum ok', CAST(CHECKSUM AS VARCHAR(30))) "
                    "FROM RUECKMELDUNGEN ORDER BY ID")
                    .arg(lit(kChecksumText)));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0], QStringLiteral("4711|%1U|%1M|%1W|%1D|checksum ok").arg(kTricky));
    EXPECT_EQ(rows[1], QStringLiteral("-1|%1U|%1M2|||checksum ok").arg(kTricky));
    EXPECT_EQ(fb.rows(QStringLiteral("SELECT COUNT(DISTINCT CHECKSUM) FROM RUECKMELDUNGEN")),
              QStringList{"2"});
}

// Same scheme as for RUECKMELDUNGEN, with EINTRAG as the last part of the hash.
TEST_F(DatabaseLog, MassnahmeLogStoresEntryAndDatabaseChecksum) {
    db.AddMassnahmeLog(12, kTricky + QStringLiteral("U"), kTricky);
    db.AddMassnahmeLog(12, kTricky + QStringLiteral("U"), kTricky + QStringLiteral("2"));

    const QStringList rows =
        fb.rows(QStringLiteral(
                    "SELECT EINSATZNUMMER, ADD_USER, EINTRAG, "
                    "IIF(CHECKSUM = HASH(ADD_TIME || ADD_USER || CAST(%1 AS VARCHAR(10) CHARACTER "
                    "SET ISO8859_1) || EINTRAG), 'checksum ok', CAST(CHECKSUM AS VARCHAR(30))) "
                    "FROM MASSNAHMEN ORDER BY ID")
                    .arg(lit(kChecksumText)));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0], QStringLiteral("12|%1U|%1|checksum ok").arg(kTricky));
    EXPECT_EQ(rows[1], QStringLiteral("12|%1U|%2|checksum ok").arg(kTricky, kTricky + "2"));
    EXPECT_EQ(fb.rows(QStringLiteral("SELECT COUNT(DISTINCT CHECKSUM) FROM MASSNAHMEN")),
              QStringList{"2"});
}

TEST_F(DatabaseLog, MassnahmeLogFormatsItsArguments) {
    // The %% gives one percent sign and uses up no argument. The last argument is itself the text
    // %d and must arrive unchanged, so inserted texts are not scanned again. -9000000000 does not
    // fit into 32 bits.
    db.AddMassnahmeLog(3, QStringLiteral("u"), QStringLiteral("%s für %d: 100%% %s"),
                       {kTricky, qint64(-9000000000), QStringLiteral("%d")});
    EXPECT_EQ(fb.rows(QStringLiteral("SELECT EINTRAG FROM MASSNAHMEN")),
              QStringList{kTricky + QStringLiteral(" für -9000000000: 100% %d")});
}

// Number and type of the arguments must fit the format: 5 is not turned into text for %s, nor the
// text 5 into a number for %d. The exception has to come before the insert, hence the count of 0
// afterwards.
TEST_F(DatabaseLog, MassnahmeLogWithMismatchedFormatWritesNothing) {
    const struct {
        const char* name;
        QString format;
        QList<nuv::FormatArg> args;
    } cases[] = {
        {"missing argument", QStringLiteral("%s und %s"), {QStringLiteral("a")}},
        {"text for %d", QStringLiteral("%d"), {QStringLiteral("5")}},
        {"integer for %s", QStringLiteral("%s"), {5}},
        {"unknown conversion", QStringLiteral("%z"), {5}},
        {"percent at the end", QStringLiteral("abc %"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(db.AddMassnahmeLog(1, QStringLiteral("u"), c.format, c.args),
                     nuv::ConversionError);
    }
    EXPECT_EQ(fb.rows(QStringLiteral("SELECT COUNT(*) FROM MASSNAHMEN")), QStringList{"0"});
}

TEST_F(DatabaseLog, AufgabeFunkStoresRadioTaskRows) {
    // The short overload stores -1 as mission number; the long one takes it as its first argument,
    // here 4711.
    db.AddAufgabeFunk(5, 12, kTricky, QStringLiteral("ABC"));
    db.AddAufgabeFunk(4711, 255, -3, QStringLiteral("u"), kTricky);

    // The server checks the time against its own clock with one minute of leeway; a time outside
    // that span would be returned itself and show up in the failure.
    const QStringList rows = fb.rows(QStringLiteral(
        "SELECT ADD_USER, EINSATZNUMMER, ALARM, ANST_ID, FREE, WERT, ADD_PROG, ADD_DNS, TEXT, "
        "IIF(ADD_TIME BETWEEN DATEADD(-1 MINUTE TO CURRENT_TIMESTAMP) AND CURRENT_TIMESTAMP, "
        "'now', CAST(ADD_TIME AS VARCHAR(30))) FROM AUFGABEN ORDER BY ID"));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0], kTricky + QStringLiteral("|-1|1|-1|1|5|12|ABC|<null>|<null>|<null>|now"));
    EXPECT_EQ(rows[1],
              QStringLiteral("u|4711|1|-1|1|255|-3|%1|<null>|<null>|<null>|now").arg(kTricky));
}

// There are two ways to shorten. RUFNAME and KANAL are cut hard at 45 and 20. MELDUNG,
// MELDUNG_KURZ and TELEGRAMM_DATA keep 36, 6 and 96 characters plus three dots once they exceed
// 40, 10 and 100, so 11 digits become 012345... with a length of 9, one below the limit. A text of
// exactly the limit stays whole.
TEST_F(DatabaseLog, HistorieShortensAndCutsItsTexts) {
    // Counts 0 to 9 over and over, so the result shows where a text was cut.
    const auto digits = [](int n) {
        QString s;
        for (int i = 0; i < n; ++i) s += QChar(u'0' + i % 10);
        return s;
    };
    const struct {
        const char* name;
        QString rufname, meldung, kurz, kanal, daten;
        QString expected;  // rufname|meldung|meldung_kurz|kanal|telegramm_data
    } cases[] = {
        {"at the limits", digits(45), digits(40), digits(10), digits(20), digits(100),
         QStringList{digits(45), digits(40), digits(10), digits(20), digits(100)}.join('|')},
        {"one over the limits", digits(46), digits(41), digits(11), digits(21), digits(101),
         QStringList{digits(45), digits(36) + "...", digits(6) + "...", digits(20),
                     digits(96) + "..."}
             .join('|')},
        {"far over the limits", digits(200), digits(500), digits(50), digits(90), digits(900),
         QStringList{digits(45), digits(36) + "...", digits(6) + "...", digits(20),
                     digits(96) + "..."}
             .join('|')},
        {"quotes and umlauts", "Ä'1", kTricky, "ö'ß", "Kanal 'Ü'", kTricky,
         QStringList{"Ä'1", kTricky, "ö'ß", "Kanal 'Ü'", kTricky}.join('|')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the table for each case, so that the comparison below meets exactly one row.
        fb.isql(QStringLiteral("DELETE FROM HISTORY;\nCOMMIT;\n"));
        db.AddHistorie(c.rufname, c.meldung, c.kurz, c.kanal, 255, 0, c.daten);
        EXPECT_EQ(fb.rows(QStringLiteral("SELECT RUFNAME, MELDUNG, MELDUNG_KURZ, KANAL, "
                                         "TELEGRAMM_DATA, RICHTUNG, TELEGRAMM_TYP FROM HISTORY")),
                  QStringList{c.expected + QStringLiteral("|255|0")});
    }
}

TEST_F(DatabaseLog, FunkkreisKanalWithAndWithoutName) {
    fb.isql(QStringLiteral("INSERT INTO FUNK_FUNKKREISE VALUES (1, %1);\n"
                           "INSERT INTO FUNK_FUNKKREISE VALUES (7, NULL);\nCOMMIT;\n")
                .arg(lit(kTricky)));
    EXPECT_EQ(db.GetFunkkreisKanal(1), kTricky);
    // A row with a NULL name and a number without a row both lead to the default, so a caller
    // cannot tell them apart.
    EXPECT_EQ(db.GetFunkkreisKanal(7), QStringLiteral("FKr 7"));
    EXPECT_EQ(db.GetFunkkreisKanal(-8), QStringLiteral("FKr -8"));
}

TEST_F(DatabaseLog, AlarmierungAnalogKlartext) {
    fb.isql(QStringLiteral("INSERT INTO FUNK_ALARMKODIERUNG (KANAL, KODIERUNG, KLARTEXT) VALUES "
                           "(3, %1, 'Feuerwehr Nord');\n"
                           "INSERT INTO FUNK_ALARMKODIERUNG (KANAL, KODIERUNG, KLARTEXT) VALUES "
                           "(3, '12345', NULL);\nCOMMIT;\n")
                .arg(lit(kTricky)));
    // Channel and coding form the key together: the same coding on channel 4 is unknown and comes
    // back unchanged. A row that exists with a NULL text gives an empty text and not the coding.
    EXPECT_EQ(db.GetAlarmierungAnalogKlartext(3, kTricky), QStringLiteral("Feuerwehr Nord"));
    EXPECT_EQ(db.GetAlarmierungAnalogKlartext(3, QStringLiteral("12345")), QString());
    EXPECT_EQ(db.GetAlarmierungAnalogKlartext(4, kTricky), kTricky);
    EXPECT_EQ(db.GetAlarmierungAnalogKlartext(3, QStringLiteral("99")), QStringLiteral("99"));
}

TEST_F(DatabaseLog, TETRAGruppeKlartext) {
    fb.isql(QStringLiteral("INSERT INTO TETRA_GRUPPEN VALUES (1000001, %1);\n"
                           "INSERT INTO TETRA_GRUPPEN VALUES (1000002, NULL);\nCOMMIT;\n")
                .arg(lit(kTricky)));
    EXPECT_EQ(db.GetTETRAGruppeKlartext(1000001), kTricky);
    // Known but unnamed gives an empty text; only a number without a row gets the GSSI form. That
    // differs from GetFunkkreisKanal, which treats both alike.
    EXPECT_EQ(db.GetTETRAGruppeKlartext(1000002), QString());
    EXPECT_EQ(db.GetTETRAGruppeKlartext(1000003), QStringLiteral("GSSI 1000003"));
    EXPECT_EQ(db.GetTETRAGruppeKlartext(9000000000LL), QStringLiteral("GSSI 9000000000"));
}

TEST_F(DatabaseLog, TETRADeviceUser) {
    fb.isql(
        QStringLiteral(
            "INSERT INTO TETRA_ENDGERAETE (ISSI, RUFNAME, HELFERID) VALUES ('1234567', %1, 42);\n"
            "INSERT INTO TETRA_ENDGERAETE (ISSI, RUFNAME, HELFERID) VALUES ('262100198765432', "
            "'Florian 5', 7);\n"
            "INSERT INTO TETRA_ENDGERAETE (ISSI, RUFNAME, HELFERID) VALUES ('7777777', NULL, "
            "NULL);\n"
            "COMMIT;\n")
            .arg(lit(kTricky)));
    // An unknown device and NULL fields give an empty call sign and -1. The number is matched as
    // stored text: 01234567 does not find 1234567, unlike in GetTetraIdentity.
    const struct {
        QString issi;
        QString rufname;
        int helferId;
    } cases[] = {
        {"1234567", kTricky, 42}, {"262100198765432", "Florian 5", 7},  // beyond 32 bits
        {"7777777", "", -1},      {"01234567", "", -1},
        {"1'Ä", "", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.issi.toStdString());
        const TTetraDeviceUser user = db.GetTETRADeviceUser(c.issi);
        EXPECT_EQ(user.ISSI, c.issi);
        EXPECT_EQ(user.Rufname, c.rufname);
        EXPECT_EQ(user.HelferID, c.helferId);
    }
}

TEST_F(DatabaseLog, TetraIdentityLookUpForms) {
    // Stores the devices in different written forms: seven digits, eight with a leading 0, and
    // long ones with and without a prefix. The single argument fills %1 in two places, the add-on
    // of Florian 5 and the name of group 1000001. 1234567 exists both as device and as group, to
    // test which comes first.
    fb.isql(
        QStringLiteral("INSERT INTO TETRA_ENDGERAETE (ISSI, RUFNAME, RUFNAME_ADDON) VALUES "
                       "('1234567', 'Florian 1', 'A1');\n"
                       "INSERT INTO TETRA_ENDGERAETE (ISSI, RUFNAME, RUFNAME_ADDON) VALUES "
                       "('02345678', 'Florian 2', '');\n"
                       "INSERT INTO TETRA_ENDGERAETE (ISSI, RUFNAME, RUFNAME_ADDON) VALUES "
                       "('262100103456789', 'Florian 3', NULL);\n"
                       "INSERT INTO TETRA_ENDGERAETE (ISSI, RUFNAME, RUFNAME_ADDON) VALUES "
                       "('87654321', 'Florian 4', NULL);\n"
                       "INSERT INTO TETRA_ENDGERAETE (ISSI, RUFNAME, RUFNAME_ADDON) VALUES "
                       "('9876543210123', 'Florian 5', %1);\n"
                       "INSERT INTO TETRA_ENDGERAETE (ISSI, RUFNAME, RUFNAME_ADDON) VALUES "
                       "('5555555', 'Florian 6', NULL);\n"
                       "INSERT INTO TETRA_ENDGERAETE (ISSI, RUFNAME, RUFNAME_ADDON) VALUES "
                       "('6666666', NULL, 'B');\n"
                       "INSERT INTO TETRA_GRUPPEN VALUES (1000001, %1);\n"
                       "INSERT INTO TETRA_GRUPPEN VALUES (1000002, NULL);\n"
                       "INSERT INTO TETRA_GRUPPEN VALUES (1234567, 'Gruppe hinter Florian 1');\n"
                       "COMMIT;\n")
            .arg(lit(kTricky)));

    // Seven digits, or eight with a leading 0, also find the forms stored with the 0 or with the
    // long prefix. A long number with the prefix is also tried by its last seven digits:
    // 262100195555555 finds 5555555. Other forms are matched exactly, so 993456789 finds nothing
    // although it ends in 3456789. Devices come before groups, and groups are tried only on
    // request. A miss gives TETRA and the number.
    const struct {
        const char* name;
        QString identity;
        bool groups;
        // Asks for the add-on in brackets. NULL or an empty add-on appends nothing, and a device
        // without a call sign still gives a blank and [B].
        bool addOn;
        QString expected;
        TTetraType typ;
    } cases[] = {
        {"7 digits with add-on", "1234567", false, true, "Florian 1 [A1]", tetraISSI},
        {"7 digits without add-on", "1234567", false, false, "Florian 1", tetraISSI},
        {"7 digits stored with leading 0", "2345678", false, true, "Florian 2", tetraISSI},
        {"7 digits stored with prefix", "3456789", false, true, "Florian 3", tetraISSI},
        {"8 digits with leading 0, stored so", "02345678", false, true, "Florian 2", tetraISSI},
        {"8 digits with leading 0, stored short", "01234567", false, false, "Florian 1", tetraISSI},
        {"8 digits with leading 0, stored with prefix", "03456789", false, true, "Florian 3",
         tetraISSI},
        {"8 digits without leading 0, exact", "87654321", false, true, "Florian 4", tetraISSI},
        {"8 digits without leading 0 looked up exactly", "12345678", true, true, "TETRA 12345678",
         tetraUnbekannt},
        {"long with prefix, stored so", "262100103456789", false, true, "Florian 3", tetraISSI},
        {"long with prefix, stored short", "262100195555555", false, true, "Florian 6", tetraISSI},
        {"long without prefix beyond 32 bits", "9876543210123", false, true,
         "Florian 5 [" + kTricky + "]", tetraISSI},
        {"long without prefix looked up exactly", "993456789", false, true, "TETRA 993456789",
         tetraUnbekannt},
        {"device without call sign", "6666666", false, true, " [B]", tetraISSI},
        {"group", "1000001", true, true, kTricky, tetraGSSI},
        {"group not asked for", "1000001", false, true, "TETRA 1000001", tetraUnbekannt},
        {"group without name", "1000002", true, true, "", tetraGSSI},
        {"device before group", "1234567", true, false, "Florian 1", tetraISSI},
        {"unknown", "7654321", true, true, "TETRA 7654321", tetraUnbekannt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TTetraIdentityA identity = db.GetTetraIdentity(c.identity, c.groups, c.addOn);
        EXPECT_EQ(identity.Identitiy, c.expected);
        EXPECT_EQ(identity.Typ, c.typ);
    }
}

}  // namespace
