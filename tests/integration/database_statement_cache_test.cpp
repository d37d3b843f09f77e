// Statements prepared once per connection and text: what the server sees of them (its monitoring
// tables, looked at over a connection of the test's own), their bound, the way to let an
// administrator change the schema, and a connection that goes with statements kept.

#include <gtest/gtest.h>
#include <nuv/Exceptions.h>
#include <nuv/NUVEinsatzTypes.h>

#include "ConnectedDatabaseTest.h"
#include "ScopedInstallationSettings.h"

namespace {

using nuv::test::ConnectedDatabaseTest;

const QString kReadMission = QStringLiteral("SELECT status FROM EINSAETZE WHERE");

class StatementCacheTest : public ConnectedDatabaseTest {
protected:
    void SetUp() override {
        ConnectedDatabaseTest::SetUp();
        fb.isql(
            QStringLiteral("INSERT INTO EINSAETZE (EINSATZNUMMER, STATUS) VALUES (77, 'Erfasst');\n"
                           "CREATE TABLE FAHRTENBUCH (ID INTEGER);\n"));
    }

    qint64 attachmentId() const {
        TNUVQueryPtr query(db->ExecuteNewDBQuery(
            QStringLiteral("SELECT CURRENT_CONNECTION AS ID FROM RDB$DATABASE")));
        return query->asInt64(QStringLiteral("ID"));
    }

    // The statements the server holds for the component's attachment whose text contains text.
    QStringList statementsWith(const QString& text) const {
        return fb.rows(QStringLiteral("SELECT MON$STATEMENT_ID FROM MON$STATEMENTS WHERE "
                                      "MON$ATTACHMENT_ID = %1 AND MON$SQL_TEXT CONTAINING '%2'")
                           .arg(attachmentId())
                           .arg(text));
    }

    // A connection of an administrator's, on the same database.
    std::unique_ptr<TNUVDatabase> administrator() const { return nuv::test::openDatabase(fb); }
};

TEST_F(StatementCacheTest, ARepeatedReadIsPreparedOnce) {
    EXPECT_EQ(db->EinsatzGetStatus(77), esErfasst);
    const QStringList first = statementsWith(kReadMission);
    ASSERT_EQ(first.size(), 1);

    for (int i = 0; i < 200; ++i) ASSERT_EQ(db->EinsatzGetStatus(77), esErfasst);

    // The same statement, never freed and prepared anew, though the values came each time.
    EXPECT_EQ(statementsWith(kReadMission), first);
}

TEST_F(StatementCacheTest, KeepsAtMostAHundredTextsTheMostRecentFirst) {
    for (int i = 1; i <= 150; ++i) {
        TNUVQueryPtr query(db->ExecuteNewDBQuery(
            QStringLiteral("SELECT %1 AS NR FROM RDB$DATABASE WHERE 'CACHETEST' > ''").arg(i)));
        ASSERT_EQ(query->asInteger(QStringLiteral("NR")), i);
    }
    // A few places go to the component's own statements (its check at connect, this look-up).
    const auto kept = statementsWith(QStringLiteral("CACHETEST")).size();
    EXPECT_LE(kept, 100);
    EXPECT_GE(kept, 90);
    EXPECT_EQ(statementsWith(QStringLiteral("SELECT 50 AS NR")).size(), 0);
    EXPECT_EQ(statementsWith(QStringLiteral("SELECT 150 AS NR")).size(), 1);
}

// A kept statement holds the server's lock on its table: the administrator's change of the
// schema fails until the program empties its cache.
TEST_F(StatementCacheTest, EmptyingTheCacheLetsTheSchemaChange) {
    // The administrator's change waits for the lock at most this long before it fails.
    nuv::test::ScopedInstallationSettings installation{
        [](nuv::InstallationSettings& s) { s.dbLockTimeoutSeconds = 1; }};
    TNUVQueryPtr(db->ExecuteNewDBQuery(QStringLiteral("SELECT COUNT(*) AS N FROM FAHRTENBUCH")));
    const auto admin = administrator();
    try {
        admin->ExecuteDBCommand(QStringLiteral("DROP TABLE FAHRTENBUCH"));
        FAIL() << "the table was dropped under a kept statement";
    } catch (const nuv::DatabaseError& e) {
        EXPECT_TRUE(e.message().contains(QLatin1String("in use"))) << e.message().toStdString();
    }

    db->ClearStatementCache();

    EXPECT_NO_THROW(admin->ExecuteDBCommand(QStringLiteral("DROP TABLE FAHRTENBUCH")));
    EXPECT_EQ(statementsWith(QStringLiteral("FAHRTENBUCH")), QStringList());
    EXPECT_EQ(db->EinsatzGetStatus(77), esErfasst);
}

// The statements of an attachment go with it, whichever way it ends; the next attachment
// prepares its own.
TEST_F(StatementCacheTest, AnAttachmentThatEndsTakesItsStatementsAlong) {
    for (const bool thrownOut : {false, true}) {
        SCOPED_TRACE(thrownOut ? "thrown out by the administrator" : "closed");
        EXPECT_EQ(db->EinsatzGetStatus(77), esErfasst);
        if (thrownOut) {
            fb.isql(QStringLiteral("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = %1;\n")
                        .arg(attachmentId()));
            EXPECT_THROW(
                db->ExecuteDBCommand(QStringLiteral("UPDATE EINSAETZE SET STATUS = STATUS")),
                nuv::DatabaseError);
        } else {
            db->CloseDatabase();
        }
        EXPECT_FALSE(db->Connected());

        db->OpenDatabase();
        EXPECT_EQ(db->EinsatzGetStatus(77), esErfasst);
        EXPECT_EQ(statementsWith(kReadMission).size(), 1);
    }
}

}  // namespace
