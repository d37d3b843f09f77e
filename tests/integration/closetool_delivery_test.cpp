// The close tool's announcements against a server that stops reading in the middle of a run:
// every telegram the log names reaches a server that reads again, however slowly, in order and
// without a reset; a server that never reads again ends the tool with status 1 after
// ServerCloseTimeout, with an entry that names every telegram it cannot read afterwards. And a
// commit whose answer is lost after the server connection went: the entry says it was not
// announced.

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "CloseToolRunner.h"
#include "DispatchFixtures.h"
#include <nuv/NUVDatabase.h>
#include "SlowReadingPeer.h"

namespace {

using nuv::test::CloseToolRunner;
using nuv::test::dispatchedUnitSql;
using nuv::test::oneOverdueUnitSql;
using nuv::test::SlowReadingPeer;

constexpr int kToolPort = 2200;
constexpr int kUnits = 150;
constexpr int kMissions = 150;

// The run's telegrams as the log names them, in order.
QStringList namedByTheLog(const QStringList& log) {
    static const QRegularExpression unit(
        QStringLiteral("^Info +\\| EM <(.*)> aus Einsatz #\\d+ entfernt\\.$"));
    static const QRegularExpression mission(
        QStringLiteral("^Info +\\| Einsatz #(\\d+) geschlossen\\.$"));
    QStringList telegramme;
    for (const QString& entry : log) {
        if (const auto m = unit.match(entry); m.hasMatch())
            telegramme << QStringLiteral("UPDATE|EMITTEL|") + m.captured(1);
        else if (const auto m = mission.match(entry); m.hasMatch())
            telegramme << QStringLiteral("EINSATZ|UPDATE|") + m.captured(1);
    }
    return telegramme;
}

QStringList runTelegramme(const nuv::NuvServerSim& server) {
    QStringList telegramme;
    for (const auto& received : server.received()) {
        if (received.telegramm.startsWith(QLatin1String("UPDATE|EMITTEL|")) ||
            received.telegramm.startsWith(QLatin1String("EINSATZ|UPDATE|")))
            telegramme << received.telegramm;
    }
    return telegramme;
}

struct SlowServerCase {
    const char* name;
    // Whether the server reads again, slowly, once the run has sent its last telegram; it stops
    // reading at the first unit's telegram.
    bool readsAgain;
    // How long after the run's last mission it reads again.
    int resumesAfterMs;
    const char* closeTimeout;
    int exitCode;
    friend void PrintTo(const SlowServerCase& c, std::ostream* os) { *os << c.name; }
};

class CloseToolDelivery : public ::testing::TestWithParam<SlowServerCase> {
protected:
    void SetUp() override {
        // Overdue units, each on a young mission of its own that stays open, and old missions
        // without units.
        QString sql;
        for (int i = 1; i <= kUnits; ++i)
            sql += dispatchedUnitSql(i, QStringLiteral("Alarmiert"),
                                     QStringLiteral("DATEADD(-600 MINUTE TO CURRENT_TIMESTAMP)"),
                                     QStringLiteral("Florian Musterstadt 44/%1").arg(i),
                                     QStringLiteral("DATEADD(-180 MINUTE TO CURRENT_TIMESTAMP)"));
        for (int j = 1; j <= kMissions; ++j)
            sql += QStringLiteral(
                       "INSERT INTO EINSAETZE (EINSATZNUMMER, STATUS, EROEFF) VALUES "
                       "(%1, 'Erfasst', DATEADD(-3600 MINUTE TO CURRENT_TIMESTAMP));\n")
                       .arg(10000 + j);
        runner.db().isql(sql);
        // The stand-in behind the slow peer, which takes the tool's port; its probes pile up
        // unread in the tool while the run works.
        ASSERT_TRUE(runner.server().listen(QHostAddress::LocalHost, 0));
        runner.server().setEnqInterval(100);
        peer.relayTo(runner.server().serverPort());
        ASSERT_TRUE(peer.listen(kToolPort));
    }

    CloseToolRunner runner;
    SlowReadingPeer peer;
};

TEST_P(CloseToolDelivery, EveryNamedTelegramReachesTheServerOrTheEntrySaysWhichMayNot) {
    const SlowServerCase& c = GetParam();
    peer.stopReading("UPDATE|EMITTEL|", -1, 0);
    runner.writeSettings(QByteArray("ServerCloseTimeout=") + c.closeTimeout);
    // The server reads again after the run has logged its last mission, while the tool waits for
    // it, at 3 KB/s.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (runner.log()
                .filter(QStringLiteral("Einsatz #%1 geschlossen.").arg(10000 + kMissions))
                .isEmpty())
            return;
        watch.stop();
        QTimer::singleShot(c.resumesAfterMs, &peer, [&] { peer.readSlowly(3000); });
    });
    if (c.readsAgain) watch.start(50);

    const auto outcome = runner.run();
    EXPECT_EQ(outcome.exitCode, c.exitCode);
    const QStringList named = namedByTheLog(outcome.log);
    ASSERT_EQ(named.size(), kUnits + kMissions);

    static const QRegularExpression lossEntry(QStringLiteral(
        "^FEHLER +\\| Fehler: Der NUV-Server hat (\\d+) Bytes nicht bestätigt; möglicherweise "
        "nicht angekommen sind die letzten (\\d+) Telegramme, von (.*) bis (.*)\\.$"));
    const QStringList losses = outcome.log.filter(lossEntry);
    qsizetype maybeLost = 0;
    if (c.exitCode == 0) {
        EXPECT_EQ(losses, QStringList());
        EXPECT_EQ(outcome.log.filter(QStringLiteral("FEHLER")), QStringList());
        EXPECT_EQ(peer.end(), SlowReadingPeer::End::InOrder) << "the connection ended with a reset";
        ASSERT_FALSE(outcome.log.isEmpty());
        EXPECT_TRUE(outcome.log.last().endsWith(QLatin1String("| Closetool wird beendet.")))
            << outcome.log.last().toStdString();
    } else {
        ASSERT_EQ(losses.size(), 1) << outcome.log.join(u'\n').toStdString();
        const auto m = lossEntry.match(losses.first());
        maybeLost = m.captured(2).toInt();
        ASSERT_GT(maybeLost, 0);
        EXPECT_GT(m.captured(1).toLongLong(), 0);
        // What may be lost is a tail of what the session sent, which ends with what the log names.
        if (maybeLost <= named.size()) {
            EXPECT_EQ(m.captured(3), named.value(named.size() - maybeLost));
        }
        EXPECT_EQ(m.captured(4), named.last());
        // The server reads what it still can; a reset has cost it what its system held.
        peer.readEverything();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer.end() != SlowReadingPeer::End::Open; }, 20000));
    // Whatever the entry does not name has arrived.
    const QStringList expected = named.mid(0, std::max<qsizetype>(0, named.size() - maybeLost));
    // The stand-in has everything the peer passed on once it has read it.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return runTelegramme(runner.server()).size() >= expected.size(); }, 5000));
    const QStringList arrived = runTelegramme(runner.server());
    EXPECT_EQ(arrived.mid(0, expected.size()), expected);
    if (c.exitCode == 0) {
        EXPECT_EQ(arrived, named);
    }
}

INSTANTIATE_TEST_SUITE_P(
    , CloseToolDelivery,
    ::testing::Values(
        // Mended fault: the tool ended 0.4 s after its close with probes unread, the system reset
        // the connection, and the server lost what it had not read yet.
        SlowServerCase{"ServerPausesThenReadsSlowly", true, 1000, "6", 0},
        // A run that outlasts the 9 seconds the tool gives its session to come up ends as any
        // other: the timer that ends a tool without a session is over once the session stands.
        SlowServerCase{"ServerReadsAgainOnlyAfterTheSessionTimer", true, 10000, "15", 0},
        SlowServerCase{"ServerNeverReadsAgain", false, 0, "2", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A connection of the test's own on the tool's database: holds a row locked, watches, and deletes
// the tool's attachment from MON$ATTACHMENTS (the administrator's way of throwing a program out).
std::unique_ptr<TNUVDatabase> openAsAdministrator(const nuv::test::FirebirdTestDatabase& fdb) {
    auto db = std::make_unique<TNUVDatabase>(
        nullptr,
        TNUVDatabaseConnectionInfo{fdb.host(), fdb.port(), fdb.path(), fdb.user(), fdb.password()},
        QString());
    db->OpenDatabase();
    return db;
}

// Mended fault: a commit that lost its answer after the server connection had gone was logged as
// announced ("vorsorglich gemeldet"), though without a connection nothing was sent.
TEST(CloseToolUncertainCommit, WithTheServerConnectionGoneTheEntrySaysItWasNotAnnounced) {
    CloseToolRunner runner;
    // One overdue unit. Its commit waits in a commit trigger for a row the test holds; the
    // trigger first notes, in a transaction of its own, that the commit has begun.
    runner.db().isql(oneOverdueUnitSql() + QStringLiteral(
        "CREATE TABLE COMMIT_GATE (N INTEGER);\n"
        "CREATE TABLE COMMIT_BEGUN (N INTEGER);\n"
        "COMMIT;\n"
        "INSERT INTO COMMIT_GATE VALUES (0);\n"
        "COMMIT;\n"
        "SET TERM ^;\n"
        "CREATE TRIGGER UNIT_CHANGED FOR EINSATZMITTEL AFTER UPDATE AS\n"
        "DECLARE R INTEGER;\n"
        "BEGIN R = RDB$SET_CONTEXT('USER_TRANSACTION', 'UNIT', '1'); END^\n"
        "CREATE TRIGGER GATE ON TRANSACTION COMMIT AS\n"
        "BEGIN\n"
        "  IF (RDB$GET_CONTEXT('USER_TRANSACTION', 'UNIT') = '1') THEN\n"
        "  BEGIN\n"
        "    IN AUTONOMOUS TRANSACTION DO INSERT INTO COMMIT_BEGUN VALUES (1);\n"
        "    UPDATE COMMIT_GATE SET N = N + 1;\n"
        "  END\n"
        "END^\n"
        "SET TERM ;^\n"));
    const auto locker = openAsAdministrator(runner.db());
    locker->StartTransaction();
    locker->ExecuteDBCommand(QStringLiteral("UPDATE COMMIT_GATE SET N = N"));
    const auto watcher = openAsAdministrator(runner.db());
    ASSERT_NO_FATAL_FAILURE(runner.startServer());

    // Once the commit waits: the server connection goes first, then the database attachment.
    bool cut = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        TNUVQueryPtr begun(
            watcher->ExecuteNewDBQuery(QStringLiteral("SELECT COUNT(*) AS N FROM COMMIT_BEGUN")));
        if (begun->asInteger(QStringLiteral("N")) == 0) return;
        watch.stop();
        for (const int connection : runner.server().connections())
            runner.server().dropConnection(connection);
        watcher->ExecuteDBCommand(QStringLiteral(
            "DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
            "AND MON$REMOTE_PROCESS CONTAINING 'nuvcloseeinsatz'"));
        locker->Rollback();
        cut = true;
    });
    watch.start(10);

    const auto outcome = runner.run();
    ASSERT_TRUE(cut);
    EXPECT_EQ(outcome.exitCode, 1);
    const QString entry = QStringLiteral(
        "Ungewiss, Verbindung beim Abschluss verloren, nicht gemeldet, da auch die Verbindung zum "
        "NUV-Server verloren ist: EM <HLF 1> aus Einsatz #100 entfernt.");
    EXPECT_EQ(outcome.log.filter(entry).size(), 1) << outcome.log.join(u'\n').toStdString();
    EXPECT_EQ(outcome.log.filter(QStringLiteral("vorsorglich")), QStringList());
    EXPECT_EQ(outcome.telegrams, QStringList());
}

}  // namespace
