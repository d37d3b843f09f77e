// Work run through TNUVDatabase::Run and RunQuery: the same answers as the blocking calls, on an
// attachment of its own, while the test's thread goes on with its event loop; cancelled,
// ended by the component's close, loss and destruction (a stop signal in
// database_async_stop_test.cpp); more calls than
// worker attachments; a worker attachment the server refuses. Every wait runs under a deadline
// of its own, so that a bound that does not hold fails its test instead of hanging it.
#include <gtest/gtest.h>
#include <nuv/NUVDatabase.h>

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>

#include "AsyncDatabaseCalls.h"
#include "ConnectedDatabaseTest.h"
#include "Deadline.h"
#include "FirebirdTestDatabase.h"
#include "MainLoop.h"
#include "QtPrinters.h"

namespace {

using nuv::test::activeBusyStatements;
using nuv::test::busyStatement;
using nuv::test::callWithin;
using nuv::test::ConnectedDatabaseTest;
using nuv::test::described;
using nuv::test::FirebirdTestDatabase;
using nuv::test::LoopEnd;
using nuv::test::outcome;
using nuv::test::ownConnection;
using nuv::test::runMainLoop;
using nuv::test::waitFor;
using nuv::test::waitUntilBusy;
using namespace std::chrono_literals;

// Compared in full, after "DatabaseError(lost=1): ", by the test of the endings, so a change of
// one character in the component's message fails all three endings.
const QString kClosed =
    QStringLiteral("Die Datenbankverbindung wurde geschlossen; die Abfrage wurde abgebrochen.");

// Adds nothing to its base; it gives these tests a suite name of their own and the two
// parameterised fixtures below a common parent.
class DatabaseAsync : public ConnectedDatabaseTest {};

// One piece of work that can run on either side: it gets the component as an argument and must use
// that one, not the fixture's db, or the worker's run would test nothing. The result is a text, so
// that values of different types can be compared alike.
struct Operation {
    const char* name;
    std::function<QString(TNUVDatabase&)> run;
    // GoogleTest finds this by argument-dependent lookup and prints the name when a test fails,
    // instead of the bytes of the struct.
    friend void PrintTo(const Operation& o, std::ostream* os) { *os << o.name; }
};

// 1000 characters outside ASCII. Each takes two bytes in UTF-8, so a length counted in bytes would
// come out as 2000 and show up against the 1000 expected below.
const QString kLongText = QString(1000, QChar(0xFF));

// Each operation runs twice on the same data, first blocking, then through Run. A new one must
// therefore leave the database so that its second run gives the same text or the same error as the
// first.
const Operation kOperations[] = {
    {"option text at its edges",
     [](TNUVDatabase& db) {
         // The stored value has a blank at each end, so a side that trims it differs from one that
         // does not.
         return db.GetOptionString(QStringLiteral("RAND"), QStringLiteral("-"));
     }},
    {"missing option gives the default",
     [](TNUVDatabase& db) {
         return db.GetOptionString(QStringLiteral("FEHLT"), QStringLiteral("d"));
     }},
    {"option as integer",
     [](TNUVDatabase& db) {
         // The stored text is ' 12', with a leading blank; -1 is the default and cannot be
         // mistaken for the number.
         return QString::number(db.GetOptionInteger(QStringLiteral("ZAHL"), -1));
     }},
    {"mission status",
     [](TNUVDatabase& db) { return QString::number(int(db.EinsatzGetStatus(7))); }},
    {"unknown mission fails",
     [](TNUVDatabase& db) { return QString::number(int(db.EinsatzGetStatus(999))); }},
    {"unknown layer fails as a database error",
     [](TNUVDatabase& db) {
         return QString::number(db.MAP_GetLayerIdByName(QStringLiteral("x")));
     }},
    {"radio circuit", [](TNUVDatabase& db) { return db.GetFunkkreisKanal(3); }},
    {"login check",
     [](TNUVDatabase& db) {
         return QString::number(
             db.CheckNUVBenutzerAnmeldung(QStringLiteral("a"), QStringLiteral("b")));
     }},
    {"count with a filter",
     [](TNUVDatabase& db) {
         return QString::number(
             db.CountRecordsets(QStringLiteral("OPTIONEN"), QStringLiteral("WERT IS NULL")));
     }},
    {"statement the server refuses",
     [](TNUVDatabase& db) {
         db.ExecuteDBCommand(QStringLiteral("SELEC 1 FROM RDB$DATABASE"));
         // Reached if the statement did not throw; the outcome is then an empty text instead of an
         // error.
         return QString();
     }},
    {"text longer than its column",
     [](TNUVDatabase& db) {
         // One character more than kLongText, which another test stores in the same column and
         // reads back whole.
         db.SetOptionString(QStringLiteral("LANG"), QString(1001, u'x'));
         return QString();
     }},
    {"rows with NULLs and texts at their edges",
     [](TNUVDatabase& db) {
         // The order is fixed by ORDER BY, since the two runs are compared as one joined text. The
         // rows are turned into that text here, so nothing of the query leaves the call.
         TNUVQueryPtr query(
             db.ExecuteNewDBQuery(QStringLiteral("SELECT NAME, WERT FROM OPTIONEN ORDER BY NAME")));
         QStringList rows;
         // NULL gets a mark of its own to keep it apart from the empty text: the row LEER gives
         // "LEER=", the row NULL gives "NULL=<null>".
         for (; !query->eof(); query->next())
             rows << query->asString(0) + u'=' +
                         (query->isNull(QStringLiteral("WERT")) ? QStringLiteral("<null>")
                                                                : query->asString(1));
         return rows.join(u'|');
     }},
};

class DatabaseAsyncOperations : public DatabaseAsync,
                                public ::testing::WithParamInterface<Operation> {
protected:
    void SetUp() override {
        // The override hides the base's SetUp from GoogleTest, so it has to be called here.
        DatabaseAsync::SetUp();
        // RAND becomes a blank, 100 times y and a blank, 102 characters in all. The COMMIT is
        // needed because other connections do not see rows of an open transaction.
        fb.isql(QStringLiteral(
                    "INSERT INTO OPTIONEN (NAME, WERT) VALUES ('RAND', ' %1 ');\n"
                    "INSERT INTO OPTIONEN (NAME, WERT) VALUES ('LEER', '');\n"
                    "INSERT INTO OPTIONEN (NAME, WERT) VALUES ('NULL', NULL);\n"
                    "INSERT INTO OPTIONEN (NAME, WERT) VALUES ('ZAHL', ' 12');\n"
                    "INSERT INTO OPTIONEN (NAME, WERT) VALUES ('LATIN', '%2');\n"
                    "INSERT INTO EINSAETZE (EINSATZNUMMER, STATUS) VALUES (7, 'alarmiert');\n"
                    "INSERT INTO FUNK_FUNKKREISE (FUNKKREISID, BEZEICHNUNG) VALUES (3, 'Süd');\n"
                    "COMMIT;\n")
                    .arg(QString(100, u'y'), kLongText));
    }
};

TEST_P(DatabaseAsyncOperations, GiveWhatTheBlockingCallGivesOrThrowsTheSameError) {
    const Operation& operation = GetParam();
    // The blocking run ends before the other is started, so the two cannot disturb each other. A
    // thrown error becomes text as well, which makes failures comparable in the same way as
    // values.
    const QString blocking = described([&] { return operation.run(*db); });
    const QFuture<QString> future = db->Run(operation.run);
    waitFor(future);
    EXPECT_EQ(outcome(future), blocking);
}

// The empty first argument leaves the suite without a prefix in the test names.
INSTANTIATE_TEST_SUITE_P(, DatabaseAsyncOperations, ::testing::ValuesIn(kOperations),
                         [](const auto& info) {
                             std::string name;
                             // GoogleTest takes letters, digits and underscores in a name, so
                             // "option as integer" becomes "optionasinteger". Two names that
                             // differ just in blanks or punctuation would collide. The cast is
                             // needed because std::isalnum is undefined for negative values.
                             for (const char* c = info.param.name; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

TEST_F(DatabaseAsync, RunQueryGivesRowsWithNullsAndTheChangedRows) {
    fb.isql(QStringLiteral("INSERT INTO OPTIONEN (NAME, WERT) VALUES ('A', NULL);\n"
                           "INSERT INTO OPTIONEN (NAME, WERT) VALUES ('B', '');\n"
                           "INSERT INTO OPTIONEN (NAME, WERT) VALUES ('C', '%1');\nCOMMIT;\n")
                .arg(kLongText));
    // The statement says :bis and the value is given as BIS: the names must match whatever their
    // case. The bound D lets A, B and C through.
    const auto rows = db->RunQuery(
        QStringLiteral("SELECT NAME, WERT, CHAR_LENGTH(WERT) AS L FROM OPTIONEN WHERE NAME < :bis "
                       "ORDER BY NAME"),
        {{QStringLiteral("BIS"), QStringLiteral("D")}});
    // An invalid QVariant stands for NULL.
    const auto changed =
        db->RunQuery(QStringLiteral("UPDATE OPTIONEN SET WERT = :w WHERE NAME IN ('A', 'B')"),
                     {{QStringLiteral("w"), QVariant()}});
    // A bool cannot be bound. The error has to reach the future and name both the parameter and
    // the type.
    const auto wrongType = db->RunQuery(QStringLiteral("SELECT 1 FROM RDB$DATABASE WHERE 1 = :x"),
                                        {{QStringLiteral("x"), QVariant(true)}});
    waitFor(rows);
    waitFor(changed);
    waitFor(wrongType);

    const TNUVQueryResult result = rows.result();
    EXPECT_EQ(result.Columns,
              (QStringList{QStringLiteral("NAME"), QStringLiteral("WERT"), QStringLiteral("L")}));
    ASSERT_EQ(result.Rows.size(), 3);
    EXPECT_TRUE(result.Rows[0][1].isNull());
    // CHAR_LENGTH of NULL is NULL, not 0.
    EXPECT_TRUE(result.Rows[0][2].isNull());
    EXPECT_FALSE(result.Rows[1][1].isNull());
    // A null QString equals an empty one, so this line alone would accept NULL too; the check
    // above it tells the two apart.
    EXPECT_EQ(result.Rows[1][1].toString(), QString());
    EXPECT_EQ(result.Rows[2][1].toString(), kLongText);
    EXPECT_EQ(result.Rows[2][2].toLongLong(), 1000);
    EXPECT_EQ(result.ChangedRows, 0);

    // A was NULL before and still counts: the number is that of the rows the WHERE clause matched,
    // not of those whose value differs afterwards.
    EXPECT_EQ(changed.result().ChangedRows, 2);
    EXPECT_TRUE(changed.result().Columns.isEmpty());
    // Asked through fb and not through db, so that the update is seen from outside the component:
    // A and B make 2.
    EXPECT_EQ(fb.rows(QStringLiteral("SELECT COUNT(*) FROM OPTIONEN WHERE WERT IS NULL")),
              QStringList{QStringLiteral("2")});

    EXPECT_TRUE(outcome(wrongType).startsWith(
        QStringLiteral("DatabaseError(lost=0): Der Parameter x hat einen Typ, der nicht gebunden "
                       "werden kann: bool")))
        << outcome(wrongType).toStdString();
}

// The window's timer goes on ticking from the main loop, with no loop of the call's, while the
// statement works 20 s on the server on an attachment of its own.
TEST_F(DatabaseAsync, TimerKeepsTickingWhileALongStatementRunsOnAnotherAttachment) {
    // Taken before the long statement starts, to compare with the connection number that statement
    // returns in its first column.
    const qint64 mainConnection = ownConnection(*db);
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    int ticks = 0;
    QTimer timer;
    timer.setInterval(50);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // restart gives the milliseconds since the last tick and begins the next measurement in
        // one step. The callback runs in the test's own thread while waitFor turns the loop, so
        // the captured variables need no lock.
        longestGap = std::max(longestGap, sinceTick.restart());
        ++ticks;
    });
    const QFuture<TNUVQueryResult> future = db->RunQuery(busyStatement(20s));
    // Must come before the first tick, because restart on a QElapsedTimer that was not started is
    // undefined.
    sinceTick.start();
    timer.start();
    waitFor(future);
    timer.stop();

    const TNUVQueryResult result = future.result();
    ASSERT_EQ(result.Rows.size(), 1);
    EXPECT_NE(result.Rows[0][0].toLongLong(), mainConnection);
    // A loop that never ticked would leave longestGap at 0 and pass the check below, hence the
    // count. At 50 ms, 20 s have room for about 400 ticks; a quarter of them is enough.
    EXPECT_GT(ticks, 100) << "the statement ended too soon to show anything";
    EXPECT_LT(longestGap, 1000) << "the main loop stood still";
}

TEST_F(DatabaseAsync, CancelStopsTheStatementOnTheServer) {
    QFuture<TNUVQueryResult> future = db->RunQuery(busyStatement(40s));
    // Without this the cancel could hit a call that has not reached the server yet, and the test
    // would show nothing about a running statement.
    waitUntilBusy(*db);
    future.cancel();
    // Both conditions are needed, as a future can be finished while its statement still works on
    // the server. The inner limit of 10 s ends before the outer 20 s, so a missed condition gives
    // the message below; both are well short of the statement's 40 s.
    const LoopEnd end = callWithin(20s, "the cancel", [&] {
        return runMainLoop([&] { return activeBusyStatements(*db) == 0 && future.isFinished(); },
                           10000);
    });
    EXPECT_EQ(end, LoopEnd::Reached) << "the statement still runs on the server";
    EXPECT_TRUE(future.isCanceled());

    // The worker goes on with the next call, which the cancel does not reach.
    const auto next = db->RunQuery(QStringLiteral("SELECT 1 AS N FROM RDB$DATABASE"));
    waitFor(next);
    ASSERT_EQ(next.result().Rows, (QList<QVariantList>{{QVariant(1)}}));
}

// Destruction, CloseDatabase and the loss of the component's connection end the call in hand
// and the waiting ones with their error, and return within their bound.
struct Ending {
    const char* name;
    // Gets the pointer itself by reference, so that an ending can destroy the component; db may be
    // null afterwards.
    std::function<void(const FirebirdTestDatabase&, std::unique_ptr<TNUVDatabase>&)> end;
    friend void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }
};

class DatabaseAsyncEnding : public DatabaseAsync, public ::testing::WithParamInterface<Ending> {};

TEST_P(DatabaseAsyncEnding, EndsTheCallsInFlightWithTheirError) {
    // With a single attachment the second call has to wait behind the first, which gives one call
    // in hand and one not begun.
    db->SetAsyncAttachments(1);
    QFuture<TNUVQueryResult> running = db->RunQuery(busyStatement(40s));
    QFuture<TNUVQueryResult> waiting = db->RunQuery(QStringLiteral("SELECT 1 FROM RDB$DATABASE"));
    waitUntilBusy(*db);
    // The statement would take 40 s, so an ending that merely waits for it misses the 10 s.
    callWithin(10s, GetParam().name, [&] { GetParam().end(fb, db); });
    // Checked with no waitFor in between: both futures must be finished by the time the ending
    // returns.
    EXPECT_TRUE(running.isFinished());
    EXPECT_TRUE(waiting.isFinished());
    const QString error = QStringLiteral("DatabaseError(lost=1): ") + kClosed;
    EXPECT_EQ(outcome(running), error);
    EXPECT_EQ(outcome(waiting), error);
    // A fresh component asks, since db is destroyed, closed or disconnected by now.
    const auto other = nuv::test::openDatabase(fb);
    EXPECT_EQ(activeBusyStatements(*other), 0);
}

const Ending kEndings[] = {
    {"destruction",
     [](const FirebirdTestDatabase&, std::unique_ptr<TNUVDatabase>& db) { db.reset(); }},
    {"CloseDatabase",
     [](const FirebirdTestDatabase&, std::unique_ptr<TNUVDatabase>& db) { db->CloseDatabase(); }},
    {"lost connection",
     [](const FirebirdTestDatabase& fb, std::unique_ptr<TNUVDatabase>& db) {
         // Thrown out as an administrator does; the component notices at its next statement.
         const qint64 id = ownConnection(*db);
         fb.isql(
             QStringLiteral("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = %1;\nCOMMIT;\n")
                 .arg(id));
         // This statement is what makes the component notice the loss. The calls in flight must be
         // ended by the time it has thrown, as the test looks at them right afterwards.
         EXPECT_THROW(ownConnection(*db), nuv::DatabaseError);
         EXPECT_FALSE(db->Connected());
     }},
};

INSTANTIATE_TEST_SUITE_P(, DatabaseAsyncEnding, ::testing::ValuesIn(kEndings),
                         [](const auto& info) {
                             // Same rule as for the operations: "lost connection" becomes
                             // "lostconnection".
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

TEST_F(DatabaseAsync, MoreCallsThanAttachmentsWaitTheirTurn) {
    db->SetAsyncAttachments(2);
    const qint64 mainConnection = ownConnection(*db);
    std::mutex mutex;
    int running = 0;
    int mostAtOnce = 0;
    QList<QFuture<qint64>> calls;
    // Six calls of about one second on two attachments make three rounds. The lambdas hold
    // references to the locals above, so the test has to wait for every call before it returns.
    for (int i = 0; i < 6; ++i)
        calls << db->Run([&](TNUVDatabase& worker) {
            {
                // The inner block frees the lock before the statement starts. Held any longer, it
                // would let the calls through one by one and mostAtOnce would stay at 1.
                const std::lock_guard lock(mutex);
                mostAtOnce = std::max(mostAtOnce, ++running);
            }
            TNUVQueryPtr query(worker.ExecuteNewDBQuery(busyStatement(1s)));
            const std::lock_guard lock(mutex);
            // Counted down inside the call, before its attachment can take the next one; otherwise
            // the count could exceed the number of attachments.
            --running;
            return query->asInt64(QStringLiteral("C"));
        });
    std::set<qint64> connections;
    for (const auto& call : calls) {
        waitFor(call);
        connections.insert(call.result());
    }
    // Exactly 2: a 1 would mean that the calls ran one after the other, a 3 that the limit did not
    // hold.
    EXPECT_EQ(mostAtOnce, 2);
    // Six calls with two connection numbers between them show that the attachments are reused, not
    // opened anew for each call.
    EXPECT_EQ(connections.size(), 2u);
    EXPECT_EQ(connections.count(mainConnection), 0u);
}

// One session per user, as an ON CONNECT trigger of an installation may demand: the worker's
// attach is refused with the server's reason, the component's own connection and its events
// are untouched, and the next call is refused too instead of hanging.
TEST_F(DatabaseAsync, RefusedWorkerAttachmentFailsTheCallsWithTheServersReason) {
    // Firebird users belong to the server's security database, not to the test's own, so the name
    // must be unique across runs: the prefix and 12 hex digits, 19 characters. Upper case, because
    // an unquoted name is folded to it and the trigger compares CURRENT_USER with the literal.
    const QString user =
        QStringLiteral("NUVONE_") + QUuid::createUuid().toString(QUuid::Id128).left(12).toUpper();
    // SET TERM changes the terminator to ^, so that the semicolons inside the trigger do not end
    // the statement. The GRANT is for the count at the end of the test, which runs as this user.
    fb.isql(
        QStringLiteral("CREATE USER %1 PASSWORD 'einmal';\n"
                       "GRANT SELECT ON OPTIONEN TO USER %1;\n"
                       "CREATE EXCEPTION NUR_EINE_SITZUNG 'Nur eine Sitzung je Benutzer erlaubt';\n"
                       "SET TERM ^;\n"
                       "CREATE TRIGGER EINE_SITZUNG ON CONNECT AS BEGIN "
                       "IF (CURRENT_USER = '%1' AND EXISTS (SELECT 1 FROM MON$ATTACHMENTS WHERE "
                       "MON$USER = CURRENT_USER AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION)) THEN "
                       "EXCEPTION NUR_EINE_SITZUNG; END^\n"
                       "SET TERM ;^\nCOMMIT;\n")
            .arg(user));
    // Declared outside the block below, so it runs after the component in there is gone and its
    // session with it, and also when an ASSERT leaves the test early.
    const auto dropped = qScopeGuard([&] {
        fb.isql(QStringLiteral("DROP TRIGGER EINE_SITZUNG;\nDROP USER %1;\nCOMMIT;\n").arg(user));
    });
    {
        TNUVDatabase one(nullptr,
                         TNUVDatabaseConnectionInfo{fb.host(), fb.port(), fb.path(), user,
                                                    QStringLiteral("einmal")},
                         QString());
        one.OpenDatabase();
        ASSERT_TRUE(one.Connected());
        // The spies start after the connection is open, so they count just what the refused calls
        // cause.
        QSignalSpy errors(&one, &TNUVDatabase::error);
        QSignalSpy closes(&one, &TNUVDatabase::afterClose);
        const auto first = one.RunQuery(QStringLiteral("SELECT 1 FROM RDB$DATABASE"));
        const auto second = one.RunQuery(QStringLiteral("SELECT 1 FROM RDB$DATABASE"));
        waitFor(first, 20s);
        waitFor(second, 20s);
        EXPECT_TRUE(outcome(first).contains(QStringLiteral("Nur eine Sitzung je Benutzer erlaubt")))
            << outcome(first).toStdString();
        EXPECT_TRUE(
            outcome(second).contains(QStringLiteral("Nur eine Sitzung je Benutzer erlaubt")))
            << outcome(second).toStdString();
        EXPECT_EQ(errors.count(), 0);
        EXPECT_EQ(closes.count(), 0);
        EXPECT_TRUE(one.Connected());
        // A real statement proves more than the flag above. This test inserts no options, so the 2
        // rows are those the test database comes with.
        EXPECT_EQ(one.CountRecordsets(QStringLiteral("OPTIONEN"), QString()), 2);
    }
}

TEST_F(DatabaseAsync, WithoutAConnectionTheCallFailsAtOnce) {
    db->CloseDatabase();
    const auto future = db->RunQuery(QStringLiteral("SELECT 1 FROM RDB$DATABASE"));
    // No event loop has run since the call, so the future must already be finished when RunQuery
    // returns.
    EXPECT_TRUE(future.isFinished());
    // A plain Exception, not a DatabaseError with its lost flag as in the endings above.
    EXPECT_EQ(outcome(future), QStringLiteral("Exception: Datenbank nicht verbunden"));
}

}  // namespace
