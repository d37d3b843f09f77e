/*
 * Drives TNUVDatabase, its queries and its transactions against a Firebird database that is
 * created anew for each test. Statements run on db, and their effect is mostly checked through
 * fdb, whose separate connection sees only what has been committed. The fixture's callbacks log
 * errors and closings in shared lists, so tests can check which of them fired and in what order.
 * On this basis the tests cover text encoding, parameters, reading results from memory, the
 * lifetime of transactions, lost connections and locked rows.
 */
#include <gtest/gtest.h>

#include "FirebirdTestDatabase.h"
#include <nuv/InstallationSettings.h>
#include <nuv/NUVDatabase.h>
#include "ScopedInstallationSettings.h"

namespace {

using nuv::test::FirebirdTestDatabase;

// Sets only the address and login; the caller still has to open the component. The lock test uses
// it again to point a second component at the same database.
void configure(TNUVDatabase& db, const FirebirdTestDatabase& fdb) {
    db.SetServerName(fdb.host());
    db.SetServerPort(fdb.port());
    db.SetDatabaseName(fdb.path());
    db.SetUsername(fdb.user());
    db.SetPassword(fdb.password());
}

// An open component on a fresh database; OnError and OnAfterClose are recorded in order.
class DatabaseQuery : public ::testing::Test {
protected:
    // The handlers are attached before OpenDatabase, so an error raised while opening would
    // already be recorded.
    DatabaseQuery() {
        configure(db, fdb);
        db.OnError = [this](QObject*, QObject*, nuv::DatabaseError& e) {
            events << QStringLiteral("Error");
            errors << e;
        };
        db.OnAfterClose = [this](QObject*) { events << QStringLiteral("AfterClose"); };
        db.OpenDatabase();
    }

    // The query has to run on db itself, since CURRENT_CONNECTION names the connection that
    // executes it. RDB$DATABASE holds exactly one row, so one id comes back, which tests then look
    // up in the MON$ tables.
    qint64 attachmentId() {
        TNUVQueryPtr q(db.ExecuteNewDBQuery(
            QStringLiteral("SELECT CURRENT_CONNECTION AS ID FROM RDB$DATABASE")));
        return q->asInt64(QStringLiteral("id"));
    }

    // Rows of the table as a second connection sees them.
    QStringList seen(const QString& select) const { return fdb.rows(select); }

    FirebirdTestDatabase fdb;
    QStringList events;
    QList<nuv::DatabaseError> errors;
    // Members are destroyed in reverse order, so db goes first. The lists its handlers write to,
    // and the database it is connected to, are then still there.
    TNUVDatabase db{nullptr};
};

TEST_F(DatabaseQuery, LatinOneTextRoundTripsOneBytePerCharacter) {
    const QString umlauts = QString::fromUtf8("äöüß ÄÖÜ é");
    // One umlaut text travels as a parameter and the other inside the statement itself, so both
    // routes through the encoding are covered.
    TNUVQueryPtr insert(db.PrepareNewDBQuery(QString::fromUtf8(
        "INSERT INTO SYSTEMMELDUNGEN (MELDUNG, ADD_USER) VALUES (:meldung, 'Müller & Söhne!')")));
    insert->setParam(QStringLiteral("meldung"), umlauts);
    insert->execute();

    TNUVQueryPtr read(
        db.ExecuteNewDBQuery(QStringLiteral("SELECT MELDUNG, ADD_USER FROM SYSTEMMELDUNGEN")));
    EXPECT_EQ(read->asString(QStringLiteral("meldung")), umlauts);
    EXPECT_EQ(read->asString(QStringLiteral("add_user")), QString::fromUtf8("Müller & Söhne!"));

    // Ten characters in ten bytes show one byte each; in UTF-8 the eight letters outside ASCII
    // would take two, making 18. 228 is the Latin-1 code of ä, and the 15 characters of the second
    // text take 15 bytes.
    EXPECT_EQ(seen(QStringLiteral(
                  "SELECT OCTET_LENGTH(MELDUNG), CHAR_LENGTH(MELDUNG), ASCII_VAL(MELDUNG), "
                  "OCTET_LENGTH(ADD_USER), MELDUNG FROM SYSTEMMELDUNGEN")),
              QStringList{QStringLiteral("10|10|228|15|") + umlauts});
}

// A character outside ISO8859_1 failed the whole statement; it goes as "?" instead, one for
// each character, in parameters and in the statement text alike.
TEST_F(DatabaseQuery, CharacterOutsideLatinOneGoesAsQuestionMarkNotAsError) {
    TNUVQueryPtr insert(db.PrepareNewDBQuery(
        QStringLiteral("INSERT INTO SYSTEMMELDUNGEN (MELDUNG, ADD_USER) VALUES (:meldung, '€')")));
    // The ambulance is a surrogate pair, two QChar units, yet must give one question mark: "Notruf
    // ?!" has 9 bytes. In the last text only the quotation marks are replaced, as Ä exists in
    // Latin-1.
    for (const char* text : {"Kosten 5 €", "Notruf 🚑!", "„Ä“"}) {
        insert->setParam(QStringLiteral("meldung"), QString::fromUtf8(text));
        insert->execute();
    }
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(seen(QStringLiteral("SELECT MELDUNG, ADD_USER, OCTET_LENGTH(MELDUNG) FROM "
                                  "SYSTEMMELDUNGEN ORDER BY ID")),
              (QStringList{QStringLiteral("Kosten 5 ?|?|10"), QStringLiteral("Notruf ?!|?|9"),
                           QString::fromUtf8("?Ä?|?|3")}));
}

TEST_F(DatabaseQuery, ParametersByNameWithTypesAndNull) {
    // Parameter names ignore case, so :Issi is set as "issi" below, and setParam also accepts a
    // name with its leading colon.
    TNUVQueryPtr insert(db.PrepareNewDBQuery(QStringLiteral(
        "INSERT INTO TETRA_ENDGERAETE (ISSI, RUFNAME, RUFNAME_ADDON, PRIMAER, HELFERID) "
        "VALUES (:Issi, :rufname, :ADDON, :primaer, :helfer)")));
    // This is 2^53 + 1, the first whole number a double cannot hold. A detour through floating
    // point would store or return a number ending in 992.
    insert->setParam(QStringLiteral("issi"), qint64(9007199254740993));
    insert->setParam(QStringLiteral("RUFNAME"), QStringLiteral("Florian 1/44-1"));
    insert->setParamNull(QStringLiteral("addon"));
    insert->setParam(QStringLiteral(":primaer"), qint32(-1));
    insert->setParam(QStringLiteral("helfer"), QStringLiteral("42"));  // converted by the server
    insert->execute();

    // A colon inside a string literal or comment does not start a parameter. Were :kommentar taken
    // for one, opening would fail because it never gets a value. The name :name occurs twice and
    // is filled by one call; as it is NULL, the second half of the OR lets the row through.
    TNUVQueryPtr q(db.PrepareNewDBQuery(QStringLiteral(
        "SELECT ISSI, RUFNAME, RUFNAME_ADDON, PRIMAER, HELFERID, ':issi' AS LITERAL FROM "
        "TETRA_ENDGERAETE "
        "WHERE ISSI = :issi AND (RUFNAME = :name OR :name IS NULL) /* :kommentar */")));
    q->setParam(QStringLiteral("issi"), qint64(9007199254740993));
    q->setParamNull(QStringLiteral("name"));
    q->open();
    ASSERT_EQ(q->recordCount(), 1);
    EXPECT_EQ(q->asInt64(QStringLiteral("issi")), qint64(9007199254740993));
    EXPECT_EQ(nuv::FieldAsInt64Def(q.get(), QStringLiteral("issi"), 0), qint64(9007199254740993));
    EXPECT_EQ(q->asString(QStringLiteral("rufname")), QStringLiteral("Florian 1/44-1"));
    EXPECT_TRUE(nuv::FieldIsNull(q.get(), QStringLiteral("rufname_addon")));
    EXPECT_EQ(nuv::FieldAsStringDef(q.get(), QStringLiteral("rufname_addon"), QStringLiteral("leer")),
              QStringLiteral("leer"));
    // The default of 7 stands in for NULL only, so the stored -1 must come through.
    EXPECT_EQ(nuv::FieldAsIntegerDef(q.get(), QStringLiteral("primaer"), 7), -1);
    EXPECT_EQ(q->asInteger(QStringLiteral("helferid")), 42);
    EXPECT_EQ(q->asString(QStringLiteral("literal")), QStringLiteral(":issi"));
}

TEST_F(DatabaseQuery, ParameterErrorsAreDatabaseErrorsThroughOnError) {
    // Both mistakes, an unknown name and a parameter left without a value, are thrown to the
    // caller and also reported through OnError, hence two recorded errors.
    TNUVQueryPtr q(db.PrepareNewDBQuery(
        QStringLiteral("UPDATE OPTIONEN SET WERT = :wert WHERE NAME = :name")));
    EXPECT_THROW(q->setParam(QStringLiteral("gibtesnicht"), QStringLiteral("x")),
                 nuv::DatabaseError);
    q->setParam(QStringLiteral("wert"), QStringLiteral("ANDERS"));
    try {
        q->execute();  // :name has no value
        FAIL() << "executed";
    } catch (const nuv::DatabaseError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("NAME"))) << e.message().toStdString();
    }
    ASSERT_EQ(errors.size(), 2);
    EXPECT_TRUE(errors[0].message().contains(QStringLiteral("gibtesnicht")));
    // The seeded value is unchanged, so the statement with the missing parameter altered nothing.
    EXPECT_EQ(seen(QStringLiteral("SELECT WERT FROM OPTIONEN WHERE NAME='DBNAME'")),
              QStringList{QStringLiteral("NUVNET")});

    // New statement text discards the old parameters, so a name that was valid a moment ago is now
    // unknown.
    q->setSql(QStringLiteral("SELECT * FROM OPTIONEN"));  // the new statement has no parameters
    EXPECT_THROW(q->setParam(QStringLiteral("wert"), QStringLiteral("x")), nuv::DatabaseError);
}

TEST_F(DatabaseQuery, ResultIsWalkedInMemoryWithColumnReaders) {
    // The first row has a timestamp with milliseconds and the second a NULL one. Neither keyword
    // is a number, although "4711x" begins like one.
    fdb.isql(
        QStringLiteral("INSERT INTO EINSAETZE (EINSATZNUMMER, STATUS, STICHWORT, EROEFF) VALUES "
                       "(1, 'Erfasst', 'B 2', "
                       "'2024-03-01 10:15:30.250');\n"
                       "INSERT INTO EINSAETZE (EINSATZNUMMER, STATUS, STICHWORT, EROEFF) VALUES "
                       "(2, 'Beendet', '4711x', NULL);\n"
                       "COMMIT;\n"));
    TNUVQueryPtr q(
        db.ExecuteNewDBQuery(QStringLiteral("SELECT * FROM EINSAETZE ORDER BY EINSATZNUMMER")));
    EXPECT_EQ(q->recordCount(), 2);
    EXPECT_FALSE(q->eof());
    EXPECT_EQ(q->asInteger(QStringLiteral("Einsatznummer")), 1);
    EXPECT_EQ(nuv::FieldAsDateTimeDef(q.get(), QStringLiteral("eroeff"), {}),
              QDateTime(QDate(2024, 3, 1), QTime(10, 15, 30, 250)));
    // Text that is not a number raises an error of its own type instead of becoming 0; an unknown
    // column is a DatabaseError.
    EXPECT_THROW(q->asInteger(QStringLiteral("stichwort")), nuv::ConversionError);
    EXPECT_THROW(q->asString(QStringLiteral("gibtesnicht")), nuv::DatabaseError);
    q->next();
    EXPECT_EQ(q->asString(0), QStringLiteral("2"));
    const QDateTime fallback(QDate(2000, 1, 1), QTime(0, 0));
    EXPECT_EQ(nuv::FieldAsDateTimeDef(q.get(), QStringLiteral("eroeff"), fallback), fallback);
    // The default covers NULL but not unreadable contents: "4711x" throws although a default is
    // given.
    EXPECT_THROW(nuv::FieldAsInt64Def(q.get(), QStringLiteral("stichwort"), 0), nuv::ConversionError);
    // This step goes past the second and last row. Reading a field there throws, but the rows are
    // kept, so first() can return to the start.
    q->next();
    EXPECT_TRUE(q->eof());
    EXPECT_THROW(q->asString(QStringLiteral("status")), nuv::DatabaseError);
    q->first();
    EXPECT_EQ(q->asString(QStringLiteral("status")), QStringLiteral("Erfasst"));
    q->close();
    EXPECT_FALSE(q->isOpen());
    EXPECT_EQ(q->recordCount(), 0);
}

TEST_F(DatabaseQuery, NoTransactionStaysOpenAfterOpenAndRead) {
    // The id is fetched first because the counts below must be limited to this connection; the one
    // that does the counting has a transaction of its own.
    const qint64 id = attachmentId();
    TNUVQueryPtr q(db.ExecuteNewDBQuery(QStringLiteral("SELECT * FROM OPTIONEN")));
    EXPECT_EQ(q->recordCount(), 2);
    q->next();
    // The query object still lives; its transaction must not.
    EXPECT_EQ(
        seen(QStringLiteral("SELECT COUNT(*) FROM MON$TRANSACTIONS WHERE MON$ATTACHMENT_ID = %1")
                 .arg(id)),
        QStringList{QStringLiteral("0")});

    // A statement that writes through open runs in a transaction of its own that ends too.
    TNUVQueryPtr returning(db.ExecuteNewDBQuery(
        QStringLiteral("INSERT INTO SYSTEMMELDUNGEN (MELDUNG) VALUES ('Test') RETURNING ID")));
    EXPECT_EQ(returning->recordCount(), 1);
    EXPECT_EQ(
        seen(QStringLiteral("SELECT COUNT(*) FROM MON$TRANSACTIONS WHERE MON$ATTACHMENT_ID = %1")
                 .arg(id)),
        QStringList{QStringLiteral("0")});
    // A count of zero would also follow a rollback. Only the row seen from the other connection
    // shows that the transaction was committed.
    EXPECT_EQ(seen(QStringLiteral("SELECT MELDUNG FROM SYSTEMMELDUNGEN")),
              QStringList{QStringLiteral("Test")});
}

TEST_F(DatabaseQuery, LostConnectionIsRecognisedAndClosesTheComponent) {
    const qint64 id = attachmentId();
    // Deleting its row from MON$ATTACHMENTS makes Firebird end that connection on the server side.
    // The component learns of it only with its next statement.
    fdb.isql(QStringLiteral("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = %1;\nCOMMIT;\n")
                 .arg(id));
    try {
        db.ExecuteDBCommand(QStringLiteral("UPDATE OPTIONEN SET WERT = WERT"));
        FAIL() << "the connection was not lost";
    } catch (const nuv::DatabaseError& e) {
        EXPECT_TRUE(e.connectionLost()) << e.message().toStdString();
    }
    EXPECT_FALSE(db.Connected());
    // Closed first, so that OnError already sees the component as not connected.
    EXPECT_EQ(events, (QStringList{QStringLiteral("AfterClose"), QStringLiteral("Error")}));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].connectionLost());

    // The list is emptied so that it shows only what this second close adds.
    events.clear();
    db.CloseDatabase();
    EXPECT_EQ(events, QStringList{}) << "already closed: no second OnAfterClose";
    // A closed component does not reconnect by itself when a statement comes; it throws until
    // OpenDatabase is called.
    EXPECT_THROW(db.ExecuteDBCommand(QStringLiteral("UPDATE OPTIONEN SET WERT = WERT")),
                 nuv::Exception);

    db.OpenDatabase();  // a fresh connection works again
    EXPECT_EQ(db.GetDBVersion(), QStringLiteral("4.9.2"));
}

TEST_F(DatabaseQuery, LockedRowFailsAfterTheLockTimeout) {
    // The wait is cut to one second before either transaction starts, so the blocked update gives
    // up quickly.
    const nuv::test::ScopedInstallationSettings shortWait{
        [](nuv::InstallationSettings& s) { s.dbLockTimeoutSeconds = 1; }};

    TNUVDatabase holder(nullptr);
    configure(holder, fdb);
    holder.OpenDatabase();
    // Without this transaction the update would be committed at once and its row lock released. It
    // stays open until the rollback further down.
    holder.StartTransaction();
    holder.ExecuteDBCommand(
        QStringLiteral("UPDATE OPTIONEN SET WERT = 'GESPERRT' WHERE NAME = 'DBVERSION'"));

    try {
        db.ExecuteDBCommand(
            QStringLiteral("UPDATE OPTIONEN SET WERT = '5.0' WHERE NAME = 'DBVERSION'"));
        // ADD_FAILURE, unlike FAIL, does not leave the test, so the holder's rollback below is
        // still reached.
        ADD_FAILURE() << "updated a locked row";
    } catch (const nuv::DatabaseError& e) {
        // Firebird reports a wait that timed out as an update conflict.
        EXPECT_TRUE(e.message().contains(QStringLiteral("update conflicts with concurrent update")))
            << e.message().toStdString();
        EXPECT_FALSE(e.connectionLost());
    }
    // No AfterClose is logged: a lock conflict is an ordinary error and must not close the
    // component. Its own transaction has ended as well, so the same command can simply be
    // repeated.
    EXPECT_EQ(events, QStringList{QStringLiteral("Error")});
    EXPECT_TRUE(db.Connected());
    EXPECT_FALSE(db.InTransaction());

    // The rollback frees the row and drops the holder's value, after which the update that failed
    // before goes through.
    holder.Rollback();
    db.ExecuteDBCommand(
        QStringLiteral("UPDATE OPTIONEN SET WERT = '5.0' WHERE NAME = 'DBVERSION'"));
    EXPECT_EQ(seen(QStringLiteral("SELECT WERT FROM OPTIONEN WHERE NAME='DBVERSION'")),
              QStringList{QStringLiteral("5.0")});
}

TEST_F(DatabaseQuery, StatementsOfATransactionStandOrFallTogether) {
    const QString insert =
        QStringLiteral("INSERT INTO LOCKINGS (MODUL, BENUTZER) VALUES ('%1', 'test')");
    db.StartTransaction();
    // The refused second start leaves the first transaction running: the two inserts that follow
    // still belong to it and vanish together with its rollback.
    EXPECT_THROW(db.StartTransaction(), nuv::Exception) << "no nesting";
    db.ExecuteDBCommand(insert.arg(QStringLiteral("A")));
    db.ExecuteDBCommand(insert.arg(QStringLiteral("B")));
    // The same table gives 2 here and 0 through the second connection, because the inserts are not
    // yet committed.
    EXPECT_EQ(db.CountRecordsets(QStringLiteral("LOCKINGS"), {}), 2)
        << "the own transaction sees its rows";
    EXPECT_EQ(seen(QStringLiteral("SELECT COUNT(*) FROM LOCKINGS")),
              QStringList{QStringLiteral("0")});
    db.Rollback();
    EXPECT_FALSE(db.InTransaction());
    EXPECT_EQ(seen(QStringLiteral("SELECT COUNT(*) FROM LOCKINGS")),
              QStringList{QStringLiteral("0")});

    {
        // The guard starts the transaction when it is created, and the work is kept only if
        // commit() is called before the guard goes out of scope.
        TNUVTransaction transaction(&db);
        db.ExecuteDBCommand(insert.arg(QStringLiteral("C")));
        transaction.commit();
    }
    try {
        TNUVTransaction transaction(&db);
        db.ExecuteDBCommand(insert.arg(QStringLiteral("D")));
        // The unknown table makes this throw, so commit() is skipped and the guard's destruction
        // undoes D, although that insert had succeeded. The empty handler only lets the test go on
        // to the checks.
        db.ExecuteDBCommand(QStringLiteral("INSERT INTO GIBTESNICHT VALUES (1)"));
        transaction.commit();
    } catch (const nuv::DatabaseError&) {
    }
    EXPECT_FALSE(db.InTransaction());
    EXPECT_EQ(seen(QStringLiteral("SELECT MODUL FROM LOCKINGS")), QStringList{QStringLiteral("C")});
    // With no transaction running there is nothing to commit, and that is an error rather than a
    // silent success.
    EXPECT_THROW(db.Commit(), nuv::Exception);

    // Closing with work still open rolls it back rather than committing half of it.
    db.StartTransaction();
    db.ExecuteDBCommand(insert.arg(QStringLiteral("E")));
    // The close comes while E is uncommitted, so the table must still hold C alone.
    db.CloseDatabase();
    EXPECT_EQ(seen(QStringLiteral("SELECT MODUL FROM LOCKINGS")), QStringList{QStringLiteral("C")});
}

}  // namespace
