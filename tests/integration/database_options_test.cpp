/*
 * Checks how TNUVDatabase reads, writes and deletes rows of the OPTIONEN table in a live Firebird
 * database. Rows are seeded and inspected through fb, while the calls being checked go through db,
 * so a result is compared across two separate routes. Most read checks walk a table of option
 * names and expected results, with a default chosen to show when a reader fell back to it. The
 * proxy checks then build a connection record from such options and turn it into a QNetworkProxy.
 * The last test uses a component that was never opened and expects an error in place of a default.
 */
#include <gtest/gtest.h>

#include <QLocale>
#include <QNetworkProxy>
#include <memory>
#include <optional>

#include "ConnectedDatabaseTest.h"
#include <nuv/NUVDatabase.h>
#include "ThrownMessage.h"

namespace {

using nuv::test::thrownMessage;

// Options seeded through isql beside the connected component.
class DatabaseOptions : public nuv::test::ConnectedDatabaseTest {
protected:
    // Stores each option; std::nullopt stores NULL.
    void seed(std::initializer_list<std::pair<const char*, std::optional<QString>>> options) {
        QString script;
        for (const auto& [name, value] : options) {
            // Apostrophes are doubled so that a value stays one SQL literal: a'b becomes 'a''b'. A
            // null QString is still a value inside the optional, so it is stored as '' and not as
            // NULL; only std::nullopt gives NULL.
            const QString literal =
                value ? u'\'' + QString(*value).replace(u'\'', QStringLiteral("''")) + u'\''
                      : QStringLiteral("NULL");
            // Both texts go in with a single arg call, so a marker such as %1 inside a value is
            // not replaced in a second pass.
            script += QStringLiteral("INSERT INTO OPTIONEN (NAME, WERT) VALUES ('%1', %2);\n")
                          .arg(QLatin1String(name), literal);
        }
        fb.isql(script);
    }

    // The stored rows other than the identifying ones, values bracketed so that blanks show.
    QStringList storedOptions() const {
        // In SQL, joining text with NULL gives NULL, so COALESCE can show a missing value as NULL
        // without brackets, while an empty one shows as []. The fixed order lets the tests compare
        // whole lists.
        return fb.rows(QStringLiteral(
            "SELECT NAME, COALESCE('[' || WERT || ']', 'NULL') FROM OPTIONEN WHERE NAME NOT IN "
            "('DBNAME', 'DBVERSION') ORDER BY NAME"));
    }
};

// LEERWERT and NULLWERT mark the border: an empty text is a stored value and comes back empty,
// whereas NULL counts as if the row were missing and gives the default.
TEST_F(DatabaseOptions, StringReadMatchesNameInAnyCaseAndFallsBackOnlyForMissingOrNull) {
    seed({{"PROXY_SERVER", QStringLiteral("proxy.leitstelle.local")},
          {"NULLWERT", std::nullopt},
          {"LEERWERT", QString()},
          {"UMLAUT", QStringLiteral("Brücke über die Straße")}});
    const struct {
        const char* option;
        QString expected;
    } cases[] = {
        {"PROXY_SERVER", QStringLiteral("proxy.leitstelle.local")},
        {"proxy_server", QStringLiteral("proxy.leitstelle.local")},
        {"Proxy_Server", QStringLiteral("proxy.leitstelle.local")},
        {"NULLWERT", QStringLiteral("vorgabe")},
        {"leerwert", QString()},
        {"FEHLT", QStringLiteral("vorgabe")},
        {"umlaut", QStringLiteral("Brücke über die Straße")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        // QString compares null and empty as equal, so the LEERWERT case accepts either form.
        EXPECT_EQ(db->GetOptionString(QLatin1String(c.option), QStringLiteral("vorgabe")),
                  c.expected);
    }
}

TEST_F(DatabaseOptions, TypedReadersConvertOrFallBackToDefault) {
    seed({{"I_8080", QStringLiteral("8080")},
          {"I_80A", QStringLiteral("80a")},
          {"I_LEER", QString()},
          {"I_BLANK12", QStringLiteral(" 12")},
          {"I_HEX", QStringLiteral("$1F")},
          {"I_0XHEX", QStringLiteral("0x1F")},
          {"I_NEG", QStringLiteral("-5")},
          {"I_OVERFLOW", QStringLiteral("2147483648")},
          {"I_TRAILING", QStringLiteral("12 ")},
          {"I_NULL", std::nullopt},
          {"B_1", QStringLiteral("1")},
          {"B_0", QStringLiteral("0")},
          {"B_TRUE", QStringLiteral("true")},
          {"B_JA", QStringLiteral("ja")},
          {"B_BLANK1", QStringLiteral(" 1")},
          {"B_LEER", QString()},
          {"B_NULL", std::nullopt},
          {"C_JA", QStringLiteral("Ja")},
          {"C_UMLAUT", QStringLiteral("Ölwehr")},
          {"C_LEER", QString()},
          {"C_NULL", std::nullopt}});

    // A leading blank is tolerated (" 12" gives 12) but a trailing one is not ("12 " gives 80).
    // Both hex spellings convert, 1F being 1 * 16 + 15 = 31. The text 2147483648 is one above the
    // largest qint32 and gives the default rather than a wrapped negative number.
    const struct {
        const char* option;
        qint32 expected;
    } integers[] = {
        {"I_8080", 8080},   {"i_8080", 8080},   {"I_80A", 80},   {"I_LEER", 80},
        {"I_BLANK12", 12},  {"I_HEX", 31},      {"I_0XHEX", 31}, {"I_NEG", -5},
        {"I_OVERFLOW", 80}, {"I_TRAILING", 80}, {"I_NULL", 80},  {"I_FEHLT", 80},
    };
    for (const auto& c : integers) {
        SCOPED_TRACE(c.option);
        EXPECT_EQ(db->GetOptionInteger(QLatin1String(c.option), 80), c.expected);
    }

    // Only the exact text 1 is true. Any other non-empty text here, even "true" or " 1", is false
    // although the default is true, so these cases do not fall back. The default counts only for
    // empty, NULL or missing values, which is why B_LEER and B_FEHLT are read with both defaults.
    const struct {
        const char* option;
        bool def;
        bool expected;
    } booleans[] = {
        {"B_1", false, true},    {"b_1", false, true},      {"B_0", true, false},
        {"B_TRUE", true, false}, {"B_JA", true, false},     {"B_BLANK1", true, false},
        {"B_LEER", true, true},  {"B_LEER", false, false},  {"B_NULL", true, true},
        {"B_FEHLT", true, true}, {"B_FEHLT", false, false},
    };
    for (const auto& c : booleans) {
        SCOPED_TRACE(c.option);
        EXPECT_EQ(db->GetOptionBoolean(QLatin1String(c.option), c.def), c.expected);
    }

    // The reader takes the first character, so "Ja" gives J. An empty value has none and yields
    // the default, unlike in the string reader, where empty is a result of its own.
    const struct {
        const char* option;
        QChar expected;
    } chars[] = {
        {"C_JA", u'J'},   {"c_ja", u'J'},   {"C_UMLAUT", u'Ö'},
        {"C_LEER", u'N'}, {"C_NULL", u'N'}, {"C_FEHLT", u'N'},
    };
    for (const auto& c : chars) {
        SCOPED_TRACE(c.option);
        EXPECT_EQ(db->GetOptionChar(QLatin1String(c.option), u'N'), c.expected);
    }
}

TEST_F(DatabaseOptions, TimeReadsTheLocaleTimeOfDayOrFallsBack) {
    // A locale whose time separator is the colon, restored for the tests after this one.
    const QLocale previous;
    // The previous locale has to be copied before this call, because a default-constructed QLocale
    // takes whatever default is set at that moment.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // The destructor puts the locale back however the test ends, also when an exception leaves it
    // early.
    struct Restore {
        QLocale locale;
        ~Restore() { QLocale::setDefault(locale); }
    } restore{previous};

    seed({{"T_FRUEH", QStringLiteral("07:30:00")},
          {"T_ABC", QStringLiteral("abc")},
          {"T_NULL", std::nullopt}});
    // The 345 milliseconds tell two fallbacks apart. Text that does not convert returns this
    // default unchanged, while a NULL or missing option returns it cut to whole seconds, 18:45:12.
    const QTime def(18, 45, 12, 345);
    const QTime defToTheSecond(18, 45, 12);
    const struct {
        const char* option;
        QTime expected;
    } cases[] = {
        {"T_FRUEH", QTime(7, 30, 0)}, {"t_frueh", QTime(7, 30, 0)}, {"T_ABC", def},
        {"T_NULL", defToTheSecond},   {"T_FEHLT", defToTheSecond},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        EXPECT_EQ(db->GetOptionTime(QLatin1String(c.option), def), c.expected);
    }
    // 07:30:00 is 0.3125 of a day.
    EXPECT_EQ(db->GetOptionTime(QStringLiteral("T_FRUEH"), def).msecsSinceStartOfDay(),
              qRound(0.3125 * 24 * 60 * 60 * 1000));
}

TEST_F(DatabaseOptions, WritesStoreTheDocumentedTextsAndUpdateTheExactName) {
    // This row exists before the write to the same name below, so a single VORHANDEN row holding
    // the new text proves an update and not a second insert.
    seed({{"VORHANDEN", QStringLiteral("alt")}});
    db->SetOptionString(QStringLiteral("S_TEXT"), QStringLiteral("Wache Süd"));
    // A null QString is written as empty text, which the list below shows as [] and not as NULL.
    db->SetOptionString(QStringLiteral("S_LEER"), QString());
    db->SetOptionChar(QStringLiteral("C_WERT"), u'Ä');
    db->SetOptionInteger(QStringLiteral("I_NEG"), -5);
    // The lowest qint32 has no positive counterpart in its type, so a conversion that negates the
    // number first would fail here.
    db->SetOptionInteger(QStringLiteral("I_MIN"), std::numeric_limits<qint32>::min());
    db->SetOptionBoolean(QStringLiteral("B_FALSE"), false);
    db->SetOptionBoolean(QStringLiteral("B_TRUE"), true);
    db->SetOptionString(QStringLiteral("VORHANDEN"), QStringLiteral("neu"));

    EXPECT_EQ(storedOptions(), (QStringList{
                                   QStringLiteral("B_FALSE|[0]"),
                                   QStringLiteral("B_TRUE|[1]"),
                                   QStringLiteral("C_WERT|[Ä]"),
                                   QStringLiteral("I_MIN|[-2147483648]"),
                                   QStringLiteral("I_NEG|[-5]"),
                                   QStringLiteral("S_LEER|[]"),
                                   QStringLiteral("S_TEXT|[Wache Süd]"),
                                   QStringLiteral("VORHANDEN|[neu]"),
                               }));

    // Written values come back through the matching readers.
    EXPECT_EQ(db->GetOptionInteger(QStringLiteral("I_MIN"), 0), std::numeric_limits<qint32>::min());
    // The defaults in these reads differ from the stored values, so a reader that wrongly fell
    // back would be noticed. For S_LEER this means that the written empty text must win over the
    // default.
    EXPECT_EQ(db->GetOptionChar(QStringLiteral("C_WERT"), u'N'), u'Ä');
    EXPECT_FALSE(db->GetOptionBoolean(QStringLiteral("B_FALSE"), true));
    EXPECT_EQ(db->GetOptionString(QStringLiteral("S_LEER"), QStringLiteral("vorgabe")), QString());
}

// Writing and deleting match names differently: a write looks for the exact spelling, a delete
// ignores case. An option can therefore exist in several spellings at once, and one delete clears
// them all.
TEST_F(DatabaseOptions, LowerCaseWriteAddsSecondRowAndDeleteRemovesEveryCase) {
    // ANDERE is the control row that neither the write nor the deletes may touch.
    seed({{"PROXY_SERVER", QStringLiteral("alt.example")}, {"ANDERE", QStringLiteral("bleibt")}});
    db->SetOptionString(QStringLiteral("proxy_server"), QStringLiteral("neu.example"));
    EXPECT_EQ(storedOptions(), (QStringList{QStringLiteral("ANDERE|[bleibt]"),
                                            QStringLiteral("PROXY_SERVER|[alt.example]"),
                                            QStringLiteral("proxy_server|[neu.example]")}));
    // Which of the two rows a read finds is the server's choice.
    EXPECT_TRUE(QStringList({QStringLiteral("alt.example"), QStringLiteral("neu.example")})
                    .contains(db->GetOptionString(QStringLiteral("PROXY_SERVER"), QString())));

    // This third spelling equals neither stored name, so both rows can only go through a
    // comparison that ignores case.
    db->DeleteOptionValue(QStringLiteral("Proxy_Server"));
    EXPECT_EQ(storedOptions(), QStringList{QStringLiteral("ANDERE|[bleibt]")});
    // Deleting a name that does not exist is not an error and leaves the table as it was.
    EXPECT_NO_THROW(db->DeleteOptionValue(QStringLiteral("FEHLT")));
    EXPECT_EQ(storedOptions(), QStringList{QStringLiteral("ANDERE|[bleibt]")});
}

TEST_F(DatabaseOptions, ProxySettingsWithoutOptionsAreEmptyOnPort80) {
    // The record starts with values that differ from the expected ones, so the checks show that
    // applying overwrites old contents even when no option is stored.
    TNUVProxyConnectionInfo proxy{QStringLiteral("vorher"), 1, QStringLiteral("vorher"),
                                  QStringLiteral("vorher"), true};
    db->ProxyKonfigApplyTo(proxy);
    EXPECT_EQ(proxy.ProxyServer, QString());
    EXPECT_EQ(proxy.ProxyPort, 80);
    EXPECT_EQ(proxy.Username, QString());
    EXPECT_EQ(proxy.Password, QString());
    EXPECT_FALSE(proxy.BasicAuthentication);
    EXPECT_FALSE(db->ProxyKonfigAvailable());
    EXPECT_EQ(proxy.toNetworkProxy().type(), QNetworkProxy::NoProxy);
}

TEST_F(DatabaseOptions, ProxySettingsFromOptions) {
    // The port is seeded in lower case because the proxy settings, too, must find their options in
    // any spelling.
    seed({{"PROXY_SERVER", QStringLiteral("proxy.leitstelle.local")},
          {"proxy_port", QStringLiteral("3128")},
          {"PROXY_USERNAME", QStringLiteral("disponent")},
          {"PROXY_PASSWORD", QStringLiteral("s3cr3t")}});
    TNUVProxyConnectionInfo proxy;
    db->ProxyKonfigApplyTo(proxy);
    EXPECT_EQ(proxy.ProxyServer, QStringLiteral("proxy.leitstelle.local"));
    EXPECT_EQ(proxy.ProxyPort, 3128);
    EXPECT_EQ(proxy.Username, QStringLiteral("disponent"));
    EXPECT_EQ(proxy.Password, QStringLiteral("s3cr3t"));
    EXPECT_TRUE(proxy.BasicAuthentication);
    EXPECT_TRUE(db->ProxyKonfigAvailable());

    const QNetworkProxy network = proxy.toNetworkProxy();
    EXPECT_EQ(network.type(), QNetworkProxy::HttpProxy);
    EXPECT_EQ(network.hostName(), QStringLiteral("proxy.leitstelle.local"));
    EXPECT_EQ(network.port(), 3128);
    EXPECT_EQ(network.user(), QStringLiteral("disponent"));
    EXPECT_EQ(network.password(), QStringLiteral("s3cr3t"));

    // Without a user there is no authentication; a port that does not convert gives 80.
    db->DeleteOptionValue(QStringLiteral("PROXY_USERNAME"));
    // The spelling must equal the seeded one. PROXY_PORT in capitals would add a second row, and
    // the read could then still find 3128.
    db->SetOptionString(QStringLiteral("proxy_port"), QStringLiteral("3128x"));
    db->ProxyKonfigApplyTo(proxy);
    EXPECT_EQ(proxy.ProxyPort, 80);
    EXPECT_EQ(proxy.Username, QString());
    EXPECT_FALSE(proxy.BasicAuthentication);
    EXPECT_EQ(proxy.toNetworkProxy().user(), QString());
}

// A missing connection is not treated like a missing option: the readers throw instead of
// returning the default they were given.
TEST(DatabaseOptionsWithoutConnection, FailWithNotConnected) {
    TNUVDatabase db(nullptr);
    const QString notConnected = QStringLiteral("Datenbank nicht verbunden");
    EXPECT_EQ(thrownMessage([&] { db.GetOptionString(QStringLiteral("X"), QString()); }),
              notConnected);
    EXPECT_EQ(thrownMessage([&] { db.GetOptionInteger(QStringLiteral("X"), 1); }), notConnected);
    EXPECT_EQ(thrownMessage([&] { db.SetOptionBoolean(QStringLiteral("X"), true); }), notConnected);
    EXPECT_EQ(thrownMessage([&] { db.DeleteOptionValue(QStringLiteral("X")); }), notConnected);
    // The error has to come before the record is changed, so server and port keep their earlier
    // values.
    TNUVProxyConnectionInfo proxy{QStringLiteral("bleibt"), 8080, {}, {}, false};
    EXPECT_EQ(thrownMessage([&] { db.ProxyKonfigApplyTo(proxy); }), notConnected);
    EXPECT_EQ(proxy.ProxyServer, QStringLiteral("bleibt"));
    EXPECT_EQ(proxy.ProxyPort, 8080);
}

}  // namespace
