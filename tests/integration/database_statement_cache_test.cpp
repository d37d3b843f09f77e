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

// A query opened again with a statement that may write starts the one transaction it runs in:
// what the statement is, learnt on its first open, is kept with it. Each statement reports the
// transaction it ran in; nothing else starts one in between, so that one open after the other
// differ by one. (A read-only one started first and given up once the statement was known made
// it two.)
TEST_F(StatementCacheTest, AQueryOpenedAgainStartsOneTransactionWhatItMayDo) {
    const struct {
        const char* what;
        QString sql;
    } cases[] = {
        {"a plain SELECT", QStringLiteral("SELECT CURRENT_TRANSACTION AS T FROM RDB$DATABASE")},
        {"FOR UPDATE",
         QStringLiteral("SELECT CURRENT_TRANSACTION AS T FROM RDB$DATABASE FOR UPDATE")},
        {"INSERT ... RETURNING",
         QStringLiteral("INSERT INTO FAHRTENBUCH (ID) VALUES (:id) RETURNING CURRENT_TRANSACTION")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TNUVQueryPtr query(db->PrepareNewDBQuery(c.sql));
        QList<qint64> transactions;
        for (int i = 0; i < 4; ++i) {
            if (c.sql.contains(QLatin1String(":id"))) query->setParam(QStringLiteral("id"), i);
            query->open();
            ASSERT_FALSE(query->eof());
            transactions << query->asString(0).toLongLong();
        }
        for (qsizetype i = 1; i < transactions.size(); ++i)
            EXPECT_EQ(transactions[i] - transactions[i - 1], 1) << "open " << i + 1;
    }
    EXPECT_EQ(fb.rows(QStringLiteral("SELECT COUNT(*) FROM FAHRTENBUCH")), QStringList{"4"});
}

// A query kept across everything that frees the statements (a change of the schema on its own
// connection, emptying the cache, the cache's capacity, the end of the attachment's statements)
// runs the statement as the table now is, with the values it was given, never a freed one.
TEST_F(StatementCacheTest, AQueryKeptOutlivesEveryFreeOfItsStatement) {
    fb.isql(QStringLiteral("INSERT INTO FAHRTENBUCH (ID) VALUES (7);\n"));
    TNUVQueryPtr query(
        db->PrepareNewDBQuery(QStringLiteral("SELECT * FROM FAHRTENBUCH WHERE ID = :id")));
    query->setParam(QStringLiteral("id"), 7);
    const auto columns = [&] {
        query->open();
        EXPECT_EQ(query->recordCount(), 1);
        QStringList names;
        for (const char* column : {"ID", "FAHRER", "ZIEL"})
            try {
                query->isNull(QLatin1String(column));
                names << QLatin1String(column);
            } catch (const nuv::DatabaseError&) {
            }
        return names;
    };
    EXPECT_EQ(columns(), QStringList{"ID"});

    db->ExecuteDBCommand(QStringLiteral("ALTER TABLE FAHRTENBUCH ADD FAHRER VARCHAR(20)"));
    EXPECT_EQ(columns(), (QStringList{"ID", "FAHRER"}));

    // Another query's change of the schema, on the same connection, between two runs.
    TNUVQueryPtr change(
        db->PrepareNewDBQuery(QStringLiteral("ALTER TABLE FAHRTENBUCH ADD ZIEL VARCHAR(20)")));
    change->execute();
    EXPECT_EQ(columns(), (QStringList{"ID", "FAHRER", "ZIEL"}));

    db->ClearStatementCache();
    EXPECT_EQ(columns(), (QStringList{"ID", "FAHRER", "ZIEL"}));

    for (int i = 1; i <= 150; ++i)
        TNUVQueryPtr(db->ExecuteNewDBQuery(
            QStringLiteral("SELECT %1 AS NR FROM RDB$DATABASE WHERE 'CACHETEST' > ''").arg(i)));
    EXPECT_EQ(columns(), (QStringList{"ID", "FAHRER", "ZIEL"}));
    EXPECT_EQ(statementsWith(QStringLiteral("FAHRTENBUCH WHERE")).size(), 1);

    query->setParam(QStringLiteral("id"), 8);
    query->open();
    EXPECT_TRUE(query->eof());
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
