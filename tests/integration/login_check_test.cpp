/*
 * Runs the login check and the rights lookup of TNUVDatabase against a real database. The fixture
 * writes users with precomputed digests into BENUTZER, then opens db on the same database; the
 * tests call the two lookups and compare the results. A digest is the MD5 of prefix, lower-case
 * name, colon, password and suffix, so the installation settings have to agree with the literals
 * used for seeding.
 */
#include "FirebirdTestDatabase.h"
#include <nuv/InstallationSettings.h>
#include <nuv/NUVDatabase.h>
#include "ScopedInstallationSettings.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>

namespace {

// The digest as the user administration writes it, built here byte by byte so that the check
// is held against an independent computation.
QString digestOf(const QByteArray& bytes) {
    // toHex() yields lower-case digits, the form in which the check finds a stored digest.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

class LoginCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The name is stored as Dispo, but its digest is built from dispo. The upper row holds a
        // correct digest in capitals, which must not match. The COMMIT makes the rows visible to
        // the second connection opened below.
        fixture.isql(QStringLiteral(
                         "INSERT INTO BENUTZER (BENUTZERNAME, PASSWORT, ADMINRECHTE) VALUES "
                         "('Dispo', '%1', 7);\n"
                         "INSERT INTO BENUTZER (BENUTZERNAME, PASSWORT, ADMINRECHTE) VALUES "
                         "('umlaut', '%2', NULL);\n"
                         "INSERT INTO BENUTZER (BENUTZERNAME, PASSWORT, ADMINRECHTE) VALUES "
                         "('upper', '%3', 1);\n"
                         "COMMIT;\n")
                         .arg(digestOf("#p1dispo:Leitstelle 112s2!"),
                              digestOf("#p1umlaut:Gr??e s2!"),
                              digestOf("#p1upper:geheims2!").toUpper()));

        // All connection settings have to be in place before OpenDatabase().
        db.SetServerName(fixture.host());
        db.SetServerPort(fixture.port());
        db.SetDatabaseName(fixture.path());
        db.SetUsername(fixture.user());
        db.SetPassword(fixture.password());
        db.OpenDatabase();
        ASSERT_TRUE(db.Connected());
    }

    void TearDown() override {
        // One test closes the connection itself, hence the condition.
        if (db.Connected()) db.CloseDatabase();
    }

    // These values recur literally in the seeded digests; changing one side alone makes every
    // login fail.
    nuv::test::ScopedInstallationSettings installation{[](nuv::InstallationSettings& s) {
        s.loginHashPrefix = QStringLiteral("#p1");
        s.loginHashSuffix = QStringLiteral("s2!");
    }};
    nuv::test::FirebirdTestDatabase fixture;
    TNUVDatabase db{nullptr};
};

struct LoginCase {
    const char* name;
    QString user;
    QString password;
    bool accepted;
};

TEST_F(LoginCheckTest, ChecksNameAndDigest) {
    const LoginCase cases[] = {
        {"stored letter case", QStringLiteral("Dispo"), QStringLiteral("Leitstelle 112"), true},
        {"name typed in capitals", QStringLiteral("DISPO"), QStringLiteral("Leitstelle 112"), true},
        {"password letter case counts", QStringLiteral("dispo"), QStringLiteral("leitstelle 112"),
         false},
        {"wrong password", QStringLiteral("dispo"), QStringLiteral("Leitstelle 110"), false},
        {"empty password", QStringLiteral("dispo"), QString(), false},
        {"unknown user", QStringLiteral("niemand"), QStringLiteral("Leitstelle 112"), false},
        {"non-ASCII hashed as question mark", QStringLiteral("umlaut"), QStringLiteral("Grüße "),
         true},
        {"other non-ASCII, same digest", QStringLiteral("umlaut"), QStringLiteral("Gr€Ωe "), true},
        {"question marks typed", QStringLiteral("umlaut"), QStringLiteral("Gr??e "), true},
        {"digest stored upper-case is not found", QStringLiteral("upper"),
         QStringLiteral("geheim"), false},
        {"injection in the name stays a value", QStringLiteral("dispo' OR '1'='1"),
         QStringLiteral("x"), false},
    };
    for (const LoginCase& c : cases)
        EXPECT_EQ(db.CheckNUVBenutzerAnmeldung(c.user, c.password), c.accepted) << c.name;
}

TEST_F(LoginCheckTest, PrefixAndSuffixTakePartInTheDigest) {
    // The change comes after the database was opened and still takes effect, so the settings are
    // read at the time of the check. Without s2! at the end the digest no longer equals the stored
    // one.
    installation.set([](nuv::InstallationSettings& s) { s.loginHashSuffix.clear(); });
    EXPECT_FALSE(db.CheckNUVBenutzerAnmeldung(QStringLiteral("dispo"),
                                              QStringLiteral("Leitstelle 112")));
}

TEST_F(LoginCheckTest, RightsOfKnownUnknownAndNullUsers) {
    // The stored name is Dispo, so the rights lookup ignores letter case too. A NULL in
    // ADMINRECHTE and an unknown user both give -1 and cannot be told apart by the caller.
    EXPECT_EQ(db.GetNUVBenutzerRechte(QStringLiteral("DISPO")), 7);
    EXPECT_EQ(db.GetNUVBenutzerRechte(QStringLiteral("umlaut")), -1);
    EXPECT_EQ(db.GetNUVBenutzerRechte(QStringLiteral("niemand")), -1);
}

TEST_F(LoginCheckTest, WithoutConnectionCheckFailsAndRightsAreMinusOne) {
    db.CloseDatabase();
    ASSERT_FALSE(db.Connected());
    // A closed connection is reported through the return values, false and -1, and not by an
    // exception.
    EXPECT_FALSE(db.CheckNUVBenutzerAnmeldung(QStringLiteral("dispo"),
                                              QStringLiteral("Leitstelle 112")));
    EXPECT_EQ(db.GetNUVBenutzerRechte(QStringLiteral("dispo")), -1);
}

}  // namespace
