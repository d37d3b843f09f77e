// The database's waits are bounded by the server's silence, never by the length of healthy
// work: a long statement and a statement that waits for rows locked by one workstation after
// another are waited for; a server that falls silent, during the attach or during a statement,
// is given up. Each call runs under a deadline of its own, so that a bound that does not hold
// fails its test instead of hanging it.
#include <gtest/gtest.h>

#include <QThread>
#include <QTimer>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "Deadline.h"
#include "FirebirdTestDatabase.h"
#include <nuv/NUVDatabase.h>
#include "QtPrinters.h"
#include "ScopedInstallationSettings.h"
#include "StallingProxy.h"

namespace {

using nuv::test::callWithin;
using nuv::test::FirebirdTestDatabase;
using nuv::test::StallingProxy;
using namespace std::chrono_literals;

// Deadlines of the calls: far beyond the bounds of a silent server (1 s for the attach, 2 s in a
// statement) and beyond the healthy work of the longest case here (the lock waits, 6 s).
constexpr auto kSilentServerDeadline = 10s;
constexpr auto kHealthyWorkDeadline = 30s;

// A statement that works on the server for the given time and then returns one row.
QString busyStatement(std::chrono::milliseconds duration) {
    return QStringLiteral(
               "EXECUTE BLOCK RETURNS (N INTEGER) AS DECLARE T0 TIMESTAMP; BEGIN "
               "T0 = CAST('NOW' AS TIMESTAMP); N = 0; "
               "WHILE (DATEDIFF(MILLISECOND FROM T0 TO CAST('NOW' AS TIMESTAMP)) < %1) DO "
               "N = N + 1; SUSPEND; END")
        .arg(duration.count());
}

std::unique_ptr<TNUVDatabase> openDatabase(const FirebirdTestDatabase& fb, int port) {
    auto db = std::make_unique<TNUVDatabase>(
        nullptr, TNUVDatabaseConnectionInfo{fb.host(), port, fb.path(), fb.user(), fb.password()},
        QString());
    db->OpenDatabase();
    return db;
}

// The database error fn throws; one with an empty message when it throws none.
template <class Fn>
nuv::DatabaseError thrownBy(Fn&& fn) {
    try {
        fn();
    } catch (const nuv::DatabaseError& e) {
        return e;
    }
    return nuv::DatabaseError(QString());
}

// A stalling proxy in front of the database, on a thread of its own: the database calls under
// test block this one.
class ProxyOnThread {
public:
    explicit ProxyOnThread(const FirebirdTestDatabase& fb) {
        m_context.moveToThread(&m_thread);
        m_thread.start();
        onThread([&] {
            m_proxy = std::make_unique<StallingProxy>(fb.host(), quint16(fb.port()));
            m_listening = m_proxy->listen();
        });
    }
    ~ProxyOnThread() {
        cut();
        m_thread.quit();
        m_thread.wait();
    }

    bool listening() const { return m_listening; }
    int port() const { return m_proxy->port(); }
    void stallAfterFirstAnswer() {
        onThread([this] { m_proxy->stallAfterFirstAnswer(); });
    }
    // Stops passing anything on after the delay, while this thread waits in a call.
    void stallAfter(std::chrono::milliseconds delay) {
        onThread([this, delay] {
            QTimer::singleShot(delay, m_proxy.get(), [this] { m_proxy->stall(); });
        });
    }
    // Closes every connection through the proxy: a call that waits on one returns. May be
    // called from any thread but the proxy's.
    void cut() {
        onThread([this] { m_proxy.reset(); });
    }

private:
    template <class Fn>
    void onThread(Fn&& fn) {
        QMetaObject::invokeMethod(&m_context, std::forward<Fn>(fn), Qt::BlockingQueuedConnection);
    }

    QThread m_thread;
    QObject m_context;
    std::unique_ptr<StallingProxy> m_proxy;
    bool m_listening = false;
};

// Connect timeout 1 s and lock timeout 2 s: the bound of the whole call used to be 3 s, so
// every case below outlasts it.
class DatabaseBounds : public ::testing::Test {
protected:
    nuv::test::ScopedInstallationSettings settings{[](nuv::InstallationSettings& s) {
        s.dbConnectTimeoutSeconds = 1;
        s.dbLockTimeoutSeconds = 2;
    }};
    FirebirdTestDatabase fb;
};

TEST_F(DatabaseBounds, LongStatementCompletesAndKeepsTheConnection) {
    const auto db = openDatabase(fb, fb.port());
    TNUVQueryPtr query(db->PrepareNewDBQuery(busyStatement(4s)));
    callWithin(kHealthyWorkDeadline, "the long statement", [&] { query->open(); });
    EXPECT_FALSE(query->eof());
    EXPECT_GT(query->asInt64(QStringLiteral("N")), 0);
    EXPECT_TRUE(db->Connected());
    EXPECT_EQ(db->CountRecordsets(QStringLiteral("RDB$DATABASE"), QString()), 1);
}

// Four other attachments hold one row each and end their transactions one after the other,
// 1.5 s apart: with a lock timeout of 4 s every single wait lies well inside it, all of them
// together (6 s) beyond connect plus lock timeout.
constexpr int kLockedRows = 4;
constexpr int kLockTimeoutSeconds = 4;

class RowLockers {
public:
    RowLockers(const FirebirdTestDatabase& fb, bool lastCommits) {
        std::promise<void> held;
        m_held = held.get_future();
        m_thread = std::thread([&fb, lastCommits, held = std::move(held)]() mutable {
            std::vector<std::unique_ptr<TNUVDatabase>> lockers;
            for (int row = 1; row <= kLockedRows; ++row) {
                lockers.push_back(openDatabase(fb, fb.port()));
                lockers.back()->StartTransaction();
                lockers.back()->ExecuteDBCommand(
                    QStringLiteral("UPDATE LOCKED_ROWS SET V = 10 WHERE ID = %1").arg(row));
            }
            held.set_value();
            for (int row = 1; row <= kLockedRows; ++row) {
                std::this_thread::sleep_for(1500ms);
                if (row == kLockedRows && lastCommits)
                    lockers[row - 1]->Commit();
                else
                    lockers[row - 1]->Rollback();
            }
        });
    }
    ~RowLockers() { m_thread.join(); }
    void waitUntilHeld() { m_held.get(); }

private:
    std::future<void> m_held;
    std::thread m_thread;
};

struct LockCase {
    const char* name;
    bool lastCommits;
    const char* error;  // "" when the update completes
    friend void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }
};

class DatabaseBoundsLocks : public DatabaseBounds,
                            public ::testing::WithParamInterface<LockCase> {};

TEST_P(DatabaseBoundsLocks, UpdateWaitsForRowsLockedOneAfterTheOther) {
    settings.set([](nuv::InstallationSettings& s) { s.dbLockTimeoutSeconds = kLockTimeoutSeconds; });
    const auto db = openDatabase(fb, fb.port());
    // No key: the update meets the rows in the order they were written.
    db->ExecuteDBCommand(QStringLiteral("CREATE TABLE LOCKED_ROWS (ID INTEGER, V INTEGER)"));
    for (int row = 1; row <= kLockedRows; ++row)
        db->ExecuteDBCommand(QStringLiteral("INSERT INTO LOCKED_ROWS VALUES (%1, 0)").arg(row));
    RowLockers lockers(fb, GetParam().lastCommits);
    lockers.waitUntilHeld();

    const nuv::DatabaseError error =
        callWithin(kHealthyWorkDeadline, "the update of the locked rows", [&] {
            return thrownBy([&] {
                db->ExecuteDBCommand(QStringLiteral("UPDATE LOCKED_ROWS SET V = V + 1"));
            });
        });

    EXPECT_TRUE(error.message().contains(QLatin1String(GetParam().error)))
        << error.message().toStdString();
    EXPECT_EQ(error.message().isEmpty(), *GetParam().error == '\0')
        << error.message().toStdString();
    EXPECT_FALSE(error.connectionLost());
    EXPECT_TRUE(db->Connected());
    if (error.message().isEmpty()) {
        EXPECT_EQ(db->CountRecordsets(QStringLiteral("LOCKED_ROWS"), QStringLiteral("V = 1")),
                  kLockedRows);
    }
}

INSTANTIATE_TEST_SUITE_P(, DatabaseBoundsLocks,
                         ::testing::Values(LockCase{"all_roll_back", false, ""},
                                           LockCase{"the_last_commits", true, "update conflicts"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DatabaseBounds, StatementTimeLimitCancelsTheStatementAndKeepsTheConnection) {
    const auto db = openDatabase(fb, fb.port());
    db->SetStatementTimeLimit(1);

    const nuv::DatabaseError error =
        callWithin(kHealthyWorkDeadline, "the statement with a time limit", [&] {
            return thrownBy([&] {
                TNUVQueryPtr query(db->PrepareNewDBQuery(busyStatement(10s)));
                query->open();
            });
        });

    EXPECT_EQ(error.message(), QStringLiteral("Die Anweisung wurde nach 1 Sekunden abgebrochen "
                                              "(Höchstdauer einer Anweisung)."));
    EXPECT_FALSE(error.connectionLost());
    EXPECT_TRUE(db->Connected());
    EXPECT_EQ(db->CountRecordsets(QStringLiteral("RDB$DATABASE"), QString()), 1);
}

// The Firebird client's own connect timeout bounds only the wait for the server's first reply.
TEST_F(DatabaseBounds, AttachOverAPathThatFallsSilentAfterTheFirstReplyFails) {
    ProxyOnThread proxy(fb);
    ASSERT_TRUE(proxy.listening());
    proxy.stallAfterFirstAnswer();
    const int port = proxy.port();

    const nuv::DatabaseError error = callWithin(
        kSilentServerDeadline, "the attach",
        [&] { return thrownBy([&] { openDatabase(fb, port); }); }, [&] { proxy.cut(); });

    EXPECT_EQ(error.message(),
              QStringLiteral("Die Datenbank hat nicht innerhalb von 1 Sekunden geantwortet."));
    EXPECT_FALSE(error.connectionLost());
}

TEST_F(DatabaseBounds, ServerThatFallsSilentMidStatementIsGivenUp) {
    ProxyOnThread proxy(fb);
    ASSERT_TRUE(proxy.listening());
    const auto db = openDatabase(fb, proxy.port());
    proxy.stallAfter(500ms);

    const nuv::DatabaseError error = callWithin(
        kSilentServerDeadline, "the statement",
        [&] {
            return thrownBy([&] {
                TNUVQueryPtr query(db->PrepareNewDBQuery(busyStatement(5s)));
                query->open();
            });
        },
        [&] { proxy.cut(); });

    EXPECT_EQ(error.message(),
              QStringLiteral("Die Datenbank hat nicht innerhalb von 2 Sekunden geantwortet; die "
                             "Verbindung wurde getrennt."));
    EXPECT_TRUE(error.connectionLost());
    EXPECT_FALSE(db->Connected());
}

}  // namespace
