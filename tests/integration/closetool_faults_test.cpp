// The close tool under faults of its database and of its process: the database attachment
// killed by the administrator at many points of a run, a database that never answers or stops
// answering, SIGTERM and SIGINT. After each: nothing half-written, nothing
// announced that is not committed, nothing committed that is not announced, the tool ends by
// itself with the documented status and says why, and the next run completes the rest.

#include <gtest/gtest.h>
#include <nuv/NUVDatabase.h>
#include <sys/types.h>

#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <csignal>
#include <memory>

#include "CloseToolRunner.h"
#include "StallingProxy.h"

namespace {

using nuv::test::CloseToolRunner;
using nuv::test::StallingProxy;

// Units and missions of one batch. Each unit is dispatched to a young mission of its own and
// overdue; each mission is old, has no unit, and has an active assignment, an open reminder,
// an open section and a display option, so that half of its closing shows.
struct Batch {
    int number = 0;
    int units = 0;
    int missions = 0;

    QString rufname(int i) const { return QStringLiteral("B%1 EM %2").arg(number).arg(i); }
    int unitMission(int i) const { return number * 1000 + i; }
    int mission(int j) const { return number * 1000 + 500 + j; }
};

class CloseToolFaults : public ::testing::Test {
protected:
    // Only while the tool runs: a process id of 0 would reach the whole process group.
    void signalTool(int signal) {
        if (runner.pid() > 0) ::kill(pid_t(runner.pid()), signal);
    }

    Batch addBatch(int units, int missions) {
        Batch b{++m_batches, units, missions};
        QString sql;
        for (int i = 1; i <= units; ++i) {
            sql +=
                QStringLiteral(
                    "INSERT INTO EINSAETZE (EINSATZNUMMER, STATUS, EROEFF) VALUES (%1, "
                    "'Alarmiert', DATEADD(-600 MINUTE TO CURRENT_TIMESTAMP));\n"
                    "INSERT INTO EINSATZMITTEL (RUFNAME, STATUS, EINSATZ, EINSATZNUMMER, "
                    "ABSCHNITT, AUFTRAG) VALUES ('%2', '2', 'Stichwort', %1, 'EA 1', 'Auftrag');\n"
                    "INSERT INTO EM_EINSAETZE (RUFNAME, EINSATZNUMMER, AKTIV, DISPONIERT) "
                    "VALUES ('%2', %1, 1, DATEADD(-180 MINUTE TO CURRENT_TIMESTAMP));\n")
                    .arg(b.unitMission(i))
                    .arg(b.rufname(i));
        }
        for (int j = 1; j <= missions; ++j) {
            sql += QStringLiteral(
                       "INSERT INTO EINSAETZE (EINSATZNUMMER, STATUS, EROEFF) VALUES (%1, "
                       "'Erfasst', DATEADD(-3600 MINUTE TO CURRENT_TIMESTAMP));\n"
                       "INSERT INTO EM_EINSAETZE (RUFNAME, EINSATZNUMMER, AKTIV, DISPONIERT) "
                       "VALUES ('KdoW %1', %1, 1, CURRENT_TIMESTAMP);\n"
                       "INSERT INTO ERINNERUNGEN (EINSATZNUMMER, TEXT) VALUES (%1, 'Rückruf');\n"
                       "INSERT INTO ABSCHNITTSVERWALTUNG (TYP, BEZEICHNUNG) VALUES ('Einsatz', "
                       "'%1');\n"
                       "INSERT INTO OPTIONEN (NAME, WERT) VALUES ('EINSATZANZEIGE_%1', '%1');\n")
                       .arg(b.mission(j));
        }
        runner.db().isql(sql);
        return b;
    }

    // Every way in which the database is half-written, one line each; empty when it is whole.
    QStringList halfWritten() {
        return runner.db().rows(QStringLiteral(
            "SELECT 'Einsatz ' || E.EINSATZNUMMER || ' geschlossen, Zuordnung aktiv' FROM "
            "EINSAETZE E "
            "WHERE E.STATUS = 'Geschlossen' AND EXISTS (SELECT 1 FROM EM_EINSAETZE Z "
            "WHERE Z.EINSATZNUMMER = E.EINSATZNUMMER AND Z.AKTIV = 1) "
            "UNION ALL SELECT 'Einsatz ' || E.EINSATZNUMMER || ' geschlossen, Erinnerung offen' "
            "FROM EINSAETZE E WHERE E.STATUS = 'Geschlossen' AND EXISTS (SELECT 1 FROM "
            "ERINNERUNGEN R "
            "WHERE R.EINSATZNUMMER = E.EINSATZNUMMER AND R.QUITTUNG_TIMESTAMP IS NULL) "
            "UNION ALL SELECT 'Einsatz ' || E.EINSATZNUMMER || ' geschlossen, Abschnitt offen' "
            "FROM EINSAETZE E WHERE E.STATUS = 'Geschlossen' AND EXISTS (SELECT 1 FROM "
            "ABSCHNITTSVERWALTUNG A WHERE A.TYP = 'Einsatz' AND A.BEZEICHNUNG = "
            "CAST(E.EINSATZNUMMER AS VARCHAR(20)) "
            "AND A.CLOSE_TIME IS NULL) "
            "UNION ALL SELECT 'Einsatz ' || E.EINSATZNUMMER || ' geschlossen, Anzeige bleibt' "
            "FROM EINSAETZE E WHERE E.STATUS = 'Geschlossen' AND EXISTS (SELECT 1 FROM OPTIONEN O "
            "WHERE O.NAME LIKE 'EINSATZANZEIGE%' AND O.WERT = CAST(E.EINSATZNUMMER AS "
            "VARCHAR(20))) "
            "UNION ALL SELECT 'Einsatz ' || E.EINSATZNUMMER || ' offen, aber schon abgeräumt' "
            "FROM EINSAETZE E WHERE E.STATUS <> 'Geschlossen' AND MOD(E.EINSATZNUMMER, 1000) > 500 "
            "AND (NOT EXISTS (SELECT 1 FROM EM_EINSAETZE Z WHERE Z.EINSATZNUMMER = E.EINSATZNUMMER "
            "AND Z.AKTIV = 1) OR NOT EXISTS (SELECT 1 FROM ERINNERUNGEN R WHERE R.EINSATZNUMMER = "
            "E.EINSATZNUMMER AND R.QUITTUNG_TIMESTAMP IS NULL) OR NOT EXISTS (SELECT 1 FROM "
            "ABSCHNITTSVERWALTUNG A WHERE A.BEZEICHNUNG = CAST(E.EINSATZNUMMER AS VARCHAR(20)) AND "
            "A.CLOSE_TIME IS NULL) "
            "OR NOT EXISTS (SELECT 1 FROM OPTIONEN O WHERE O.WERT = CAST(E.EINSATZNUMMER AS "
            "VARCHAR(20)))) "
            "UNION ALL SELECT 'EM ' || M.RUFNAME || ' frei, Zuordnung aktiv' FROM EINSATZMITTEL M "
            "JOIN EM_EINSAETZE Z ON Z.RUFNAME = M.RUFNAME WHERE M.EINSATZNUMMER IS NULL AND "
            "Z.AKTIV = 1 "
            "UNION ALL SELECT 'EM ' || M.RUFNAME || ' im Einsatz, Zuordnung beendet' FROM "
            "EINSATZMITTEL M JOIN EM_EINSAETZE Z ON Z.RUFNAME = M.RUFNAME "
            "WHERE M.EINSATZNUMMER IS NOT NULL AND Z.AKTIV = 0"));
    }

    // The changes committed so far, as the telegrams that announce them.
    QSet<QString> committed() {
        QSet<QString> changes;
        for (const QString& unit : runner.db().rows(
                 QStringLiteral("SELECT RUFNAME FROM EINSATZMITTEL WHERE EINSATZNUMMER IS NULL")))
            changes << QStringLiteral("UPDATE|EMITTEL|") + unit;
        for (const QString& mission : runner.db().rows(QStringLiteral(
                 "SELECT EINSATZNUMMER FROM EINSAETZE WHERE STATUS = 'Geschlossen'")))
            changes << QStringLiteral("EINSATZ|UPDATE|") + mission;
        return changes;
    }

    // What is wrong after a run: half-written rows, announcements without their change, and
    // changes never announced.
    QStringList violations(const CloseToolRunner::Outcome& outcome) {
        QStringList found = halfWritten();
        const QSet<QString> changes = committed();
        const QSet<QString> announced(outcome.telegrams.begin(), outcome.telegrams.end());
        // A change whose commit lost its answer is announced all the same and logged as
        // uncertain; only such a one may be announced without being in the database.
        QSet<QString> uncertain;
        for (const QString& entry : outcome.log.filter(QStringLiteral("Ungewiss")))
            uncertain << uncertainTelegram(entry);
        for (const QString& t : announced - changes - uncertain)
            found << QStringLiteral("angekündigt, nicht geschrieben: ") + t;
        for (const QString& t : changes - announced)
            found << QStringLiteral("geschrieben, nicht angekündigt: ") + t;
        found.sort();
        return found;
    }

    // The telegram of the unit or mission an "Ungewiss" entry names.
    static QString uncertainTelegram(const QString& entry) {
        static const QRegularExpression unit(QStringLiteral("EM <(.*)> aus Einsatz #"));
        static const QRegularExpression mission(QStringLiteral("Einsatz #(\\d+) geschlossen"));
        if (const auto m = unit.match(entry); m.hasMatch())
            return QStringLiteral("UPDATE|EMITTEL|") + m.captured(1);
        if (const auto m = mission.match(entry); m.hasMatch())
            return QStringLiteral("EINSATZ|UPDATE|") + m.captured(1);
        return {};
    }

    int remaining(const Batch& b) {
        return runner.db()
            .rows(QStringLiteral("SELECT (SELECT COUNT(*) FROM EINSATZMITTEL WHERE EINSATZNUMMER "
                                 "BETWEEN %1 AND %2) + (SELECT COUNT(*) FROM EINSAETZE WHERE "
                                 "STATUS <> 'Geschlossen' AND EINSATZNUMMER BETWEEN %3 AND %4) "
                                 "FROM RDB$DATABASE")
                      .arg(b.unitMission(1))
                      .arg(b.unitMission(b.units))
                      .arg(b.mission(1))
                      .arg(b.mission(b.missions)))
            .value(0)
            .toInt();
    }

    // The run after a cut completes the rest.
    void expectNextRunCompletes(const Batch& b) {
        const auto next = runner.run();
        EXPECT_EQ(next.exitCode, 0);
        EXPECT_EQ(violations(next), QStringList{});
        EXPECT_EQ(remaining(b), 0);
        EXPECT_EQ(next.log.value(next.log.size() - 1),
                  QStringLiteral("Info      | Closetool wird beendet."));
    }

    // Calls act once, as soon as the server has received `count` announcements of the run.
    void atAnnouncement(int count, std::function<void()> act) {
        m_seen = 0;
        QObject::disconnect(m_trigger);
        m_trigger = QObject::connect(
            &runner.server(), &nuv::NuvServerSim::telegrammReceived, &runner.server(),
            [this, count, act = std::move(act)](int, const QString& telegramm) {
                if (!CloseToolRunner::isAnnouncement(telegramm)) return;
                if (++m_seen == count) act();
            });
    }

    void TearDown() override { QObject::disconnect(m_trigger); }

    CloseToolRunner runner;
    int m_batches = 0;
    int m_seen = 0;
    QMetaObject::Connection m_trigger;
};

// --- the attachment killed by the administrator ---------------------------------------------

// A connection of the test's own on the tool's database, as SYSDBA: deletes the tool's
// attachment from MON$ATTACHMENTS (the administrator's way of throwing a program out), holds
// rows locked, and watches the tool's statements. Only the test database's own attachments and
// statements are visible there. The monitoring tables hold still within one transaction: one
// that holds a lock does not watch.
class Administrator {
public:
    explicit Administrator(const nuv::test::FirebirdTestDatabase& fdb)
        : m_db(nullptr,
               TNUVDatabaseConnectionInfo{fdb.host(), fdb.port(), fdb.path(), fdb.user(),
                                          fdb.password()},
               QString()) {
        m_db.OpenDatabase();
    }
    void killTool() {
        m_db.ExecuteDBCommand(QStringLiteral(
            "DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
            "AND MON$REMOTE_PROCESS CONTAINING 'nuvcloseeinsatz'"));
        ++m_kills;
    }
    int kills() const { return m_kills; }
    bool toolAttached() { return count(QString()) > 0; }
    // Whether the tool runs a statement with this text in it (waiting for a lock counts).
    bool toolRuns(const QString& text) { return count(text) > 0; }
    void lock(const QString& update) {
        m_db.StartTransaction();
        m_db.ExecuteDBCommand(update);
    }
    void unlock() {
        if (m_db.InTransaction()) m_db.Rollback();
    }
    bool finds(const QString& select) {
        TNUVQueryPtr q(m_db.PrepareNewDBQuery(select));
        q->open();
        return !q->eof();
    }

private:
    int count(const QString& statementText) {
        TNUVQueryPtr q(m_db.PrepareNewDBQuery(
            statementText.isEmpty()
                ? QStringLiteral("SELECT COUNT(*) AS N FROM MON$ATTACHMENTS WHERE "
                                 "MON$REMOTE_PROCESS CONTAINING 'nuvcloseeinsatz'")
                : QStringLiteral(
                      "SELECT COUNT(*) AS N FROM MON$STATEMENTS S JOIN MON$ATTACHMENTS A "
                      "ON A.MON$ATTACHMENT_ID = S.MON$ATTACHMENT_ID WHERE "
                      "A.MON$REMOTE_PROCESS CONTAINING 'nuvcloseeinsatz' AND "
                      "S.MON$STATE = 1 AND S.MON$SQL_TEXT CONTAINING :text")));
        if (!statementText.isEmpty()) q->setParam(QStringLiteral("text"), statementText);
        q->open();
        return q->asInteger(QStringLiteral("N"));
    }

    TNUVDatabase m_db;
    int m_kills = 0;
};

// Calls act once, as soon as condition holds, checking every few milliseconds while it lives.
class WhenTrue {
public:
    WhenTrue(std::function<bool()> condition, std::function<void()> act) {
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this, condition = std::move(condition), act = std::move(act)] {
                             if (!condition()) return;
                             m_timer.stop();
                             act();
                         });
        m_timer.start(2);
    }

private:
    QTimer m_timer;
};

TEST_F(CloseToolFaults, AttachmentKilledAtManyPointsOfARunLeavesNothingHalfWrittenOrHung) {
    Administrator admin(runner.db());
    ASSERT_NO_FATAL_FAILURE(runner.startServer());
    runner.setRunLimitMs(40000);
    // Kill points over a run of 30 units and 30 missions: as soon as the tool has attached
    // (while it checks the database), as soon as the session is up (the user confirmed again,
    // storm-mode check and unit query), and after 1 to 40 announcements, so that kills land in
    // the units, between them and the missions, and in the missions. The run goes on for 20
    // more after the last point: a kill, which takes its time to reach the tool, still finds it
    // at work.
    constexpr int kAtAttach = -1;
    constexpr int kAtSessionUp = 0;
    QList<int> points{kAtAttach, kAtSessionUp};
    for (int k = 1; k <= 40; k += 3) points << k;
    int cut = 0;
    int missed = 0;
    for (const int point : points) {
        SCOPED_TRACE(QStringLiteral("kill point %1").arg(point).toStdString());
        const Batch batch = addBatch(30, 30);
        std::unique_ptr<WhenTrue> atAttach;
        int userTelegrams = 0;
        QObject::disconnect(m_trigger);
        if (point == kAtAttach) {
            atAttach = std::make_unique<WhenTrue>([&] { return admin.toolAttached(); },
                                                  [&] { admin.killTool(); });
        } else if (point == kAtSessionUp) {
            m_trigger = QObject::connect(
                &runner.server(), &nuv::NuvServerSim::telegrammReceived, &runner.server(),
                [&](int, const QString& telegramm) {
                    if (telegramm.startsWith(QLatin1String("KONFIG|USER|")) && ++userTelegrams == 2)
                        admin.killTool();
                });
        } else {
            atAnnouncement(point, [&] { admin.killTool(); });
        }

        const auto outcome = runner.run();

        EXPECT_EQ(violations(outcome), QStringList{});
        if (outcome.exitCode == 0) {
            ++missed;  // the run was over before the kill reached it
        } else {
            ++cut;
            ASSERT_FALSE(outcome.log.isEmpty());
            if (outcome.exitCode == 1)
                EXPECT_TRUE(outcome.log.last().startsWith(QLatin1String("FEHLER    | Fehler: ")))
                    << outcome.log.last().toStdString();
            else
                EXPECT_EQ(outcome.exitCode, 2) << "killed while the database was opened";
        }
        atAttach.reset();
        QObject::disconnect(m_trigger);
        expectNextRunCompletes(batch);
    }
    RecordProperty("kills", admin.kills());
    RecordProperty("runs_cut", cut);
    std::printf("kills tried: %d, runs cut: %d, runs over before the kill: %d\n", admin.kills(),
                cut, missed);
    EXPECT_GT(cut, int(points.size()) / 2) << "the kill points miss the run";
}

// --- a commit held back or refused ----------------------------------------------------------

// Each change of a run notes in its transaction the telegram that announces it; the commit
// trigger `commitTrigger` then acts on the one commit whose telegram stands in COMMIT_ZIEL.
void singleOutCommit(const nuv::test::FirebirdTestDatabase& db, const QString& telegram,
                     const QString& commitTrigger) {
    db.isql(QStringLiteral("CREATE TABLE COMMIT_ZIEL (TELEGRAMM VARCHAR(80) NOT NULL);\n"
                           "CREATE TABLE COMMIT_BEGONNEN (TELEGRAMM VARCHAR(80));\n"
                           "INSERT INTO COMMIT_ZIEL VALUES ('%1');\n"
                           "COMMIT;\n"
                           "SET TERM ^ ;\n"
                           "CREATE TRIGGER EM_GEMELDET FOR EINSATZMITTEL AFTER UPDATE AS\n"
                           "DECLARE I INTEGER;\n"
                           "BEGIN I = RDB$SET_CONTEXT('USER_TRANSACTION', 'TELEGRAMM',\n"
                           "  'UPDATE|EMITTEL|' || OLD.RUFNAME); END^\n"
                           "CREATE TRIGGER EINSATZ_GEMELDET FOR EINSAETZE AFTER UPDATE AS\n"
                           "DECLARE I INTEGER;\n"
                           "BEGIN I = RDB$SET_CONTEXT('USER_TRANSACTION', 'TELEGRAMM',\n"
                           "  'EINSATZ|UPDATE|' || OLD.EINSATZNUMMER); END^\n"
                           "%2^\n"
                           "SET TERM ; ^\n")
                .arg(telegram, commitTrigger));
}

// The condition of a commit trigger that acts on the singled-out commit.
constexpr auto kSingledOut =
    "EXISTS (SELECT 1 FROM COMMIT_ZIEL WHERE TELEGRAMM = "
    "RDB$GET_CONTEXT('USER_TRANSACTION', 'TELEGRAMM'))";

struct CommitCase {
    const char* name;
    bool unit;  // the commit of the batch's first unit, else of its second mission
    friend void PrintTo(const CommitCase& c, std::ostream* os) { *os << c.name; }
};

class CloseToolCommit : public CloseToolFaults, public ::testing::WithParamInterface<CommitCase> {
protected:
    // One unit and three missions; the singled-out commit is the unit's or the second mission's.
    void SetUp() override { batch = addBatch(1, 3); }
    QString singledOut() const {
        return GetParam().unit ? QStringLiteral("UPDATE|EMITTEL|") + batch.rufname(1)
                               : QStringLiteral("EINSATZ|UPDATE|%1").arg(batch.mission(2));
    }
    // The singled-out commit notes in COMMIT_BEGONNEN that it has begun (in a transaction of its
    // own, so that the test sees it) and then waits for COMMIT_ZIEL, which the test may hold.
    void holdTheSingledOutCommit() {
        singleOutCommit(
            runner.db(), singledOut(),
            QStringLiteral("CREATE TRIGGER COMMIT_ANHALTEN ON TRANSACTION COMMIT AS\n"
                           "BEGIN IF (%1) THEN BEGIN\n"
                           "  IN AUTONOMOUS TRANSACTION DO INSERT INTO COMMIT_BEGONNEN\n"
                           "    SELECT TELEGRAMM FROM COMMIT_ZIEL;\n"
                           "  UPDATE COMMIT_ZIEL SET TELEGRAMM = TELEGRAMM;\n"
                           "END END")
                .arg(QLatin1String(kSingledOut)));
    }

    Batch batch;
};

// The commit is held inside the database (its trigger waits for a row the test holds locked),
// so the tool waits for the commit's answer for as long as the test likes. The server must not
// have heard of the change by then: a workstation would re-read the old state and keep it.
TEST_P(CloseToolCommit, NothingIsAnnouncedWhileItsCommitIsHeldBack) {
    holdTheSingledOutCommit();
    Administrator holder(runner.db());
    Administrator watcher(runner.db());
    holder.lock(QStringLiteral("UPDATE COMMIT_ZIEL SET TELEGRAMM = TELEGRAMM"));
    bool held = false;
    QStringList announcedWhileHeld;
    // Once the tool is inside the commit, a telegram sent before it has long reached the
    // stand-in; the pause only lets the stand-in's event loop read it.
    QTimer release;
    release.setSingleShot(true);
    QObject::connect(&release, &QTimer::timeout, [&] {
        for (const auto& received : runner.server().received())
            if (received.telegramm == singledOut()) announcedWhileHeld << received.telegramm;
        holder.unlock();
    });
    WhenTrue inCommit(
        [&] { return watcher.finds(QStringLiteral("SELECT 1 FROM COMMIT_BEGONNEN")); },
        [&] {
            held = true;
            release.start(300);
        });
    ASSERT_NO_FATAL_FAILURE(runner.startServer());

    const auto outcome = runner.run();
    holder.unlock();

    ASSERT_TRUE(held) << "the commit was never held";
    EXPECT_EQ(announcedWhileHeld, QStringList{});
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.telegrams.filter(singledOut()), QStringList{singledOut()});
    EXPECT_EQ(violations(outcome), QStringList{});
    EXPECT_EQ(remaining(batch), 0);
}

// A stop signal cancels the database call in hand, but never a commit: the commit held inside
// the database (its trigger waits for a row the test holds locked) when SIGTERM comes is waited
// for, and its change announced, before the run stops.
TEST_P(CloseToolCommit, SignalWaitsForTheCommitInHand) {
    holdTheSingledOutCommit();
    Administrator holder(runner.db());
    Administrator watcher(runner.db());
    holder.lock(QStringLiteral("UPDATE COMMIT_ZIEL SET TELEGRAMM = TELEGRAMM"));
    runner.setRunLimitMs(30000);
    bool held = false;
    // Time for a cancel to reach the commit, were it sent.
    QTimer release;
    release.setSingleShot(true);
    QObject::connect(&release, &QTimer::timeout, [&] { holder.unlock(); });
    WhenTrue inCommit(
        [&] { return watcher.finds(QStringLiteral("SELECT 1 FROM COMMIT_BEGONNEN")); },
        [&] {
            held = true;
            signalTool(SIGTERM);
            release.start(1000);
        });
    ASSERT_NO_FATAL_FAILURE(runner.startServer());

    const auto outcome = runner.run();
    holder.unlock();

    ASSERT_TRUE(held) << "the commit was never held";
    EXPECT_EQ(outcome.exitCode, 4);
    ASSERT_FALSE(outcome.log.isEmpty());
    EXPECT_EQ(outcome.log.last(),
              QStringLiteral("Warnung   | Close-Lauf durch SIGTERM angehalten; was noch offen "
                             "ist, folgt im nächsten Lauf."));
    EXPECT_TRUE(committed().contains(singledOut()));
    EXPECT_EQ(outcome.telegrams.value(outcome.telegrams.size() - 1), singledOut());
    EXPECT_EQ(violations(outcome), QStringList{});

    runner.db().isql(QStringLiteral("DROP TRIGGER COMMIT_ANHALTEN;\n"));
    expectNextRunCompletes(batch);
}

// A commit refused by the database with an ordinary error (here its commit trigger) undoes the
// unit or mission and announces nothing of it; the run ends there as after any error, what was
// done before stays complete and announced, and the next run does the rest.
TEST_P(CloseToolCommit, RefusedCommitAnnouncesNothingAndEndsTheRun) {
    runner.db().isql(
        QStringLiteral("CREATE EXCEPTION ABSCHLUSS_VERWEIGERT "
                       "'Abschluss verweigert';\n"));
    singleOutCommit(runner.db(), singledOut(),
                    QStringLiteral("CREATE TRIGGER COMMIT_VERWEIGERN ON TRANSACTION COMMIT AS\n"
                                   "BEGIN IF (%1) THEN EXCEPTION ABSCHLUSS_VERWEIGERT; END")
                        .arg(QLatin1String(kSingledOut)));
    ASSERT_NO_FATAL_FAILURE(runner.startServer());

    const auto outcome = runner.run();

    EXPECT_EQ(outcome.exitCode, 1);
    // In the units the run stops before the missions; in the missions after the first one.
    const QStringList before =
        GetParam().unit ? QStringList{}
                        : QStringList{QStringLiteral("UPDATE|EMITTEL|") + batch.rufname(1),
                                      QStringLiteral("EINSATZ|UPDATE|%1").arg(batch.mission(1))};
    EXPECT_EQ(outcome.telegrams, before);
    EXPECT_EQ(violations(outcome), QStringList{});
    EXPECT_EQ(remaining(batch), batch.units + batch.missions - before.size());
    ASSERT_FALSE(outcome.log.isEmpty());
    EXPECT_TRUE(outcome.log.last().startsWith(QLatin1String("FEHLER    | Fehler: ")))
        << outcome.log.last().toStdString();
    EXPECT_TRUE(outcome.log.last().contains(QLatin1String("Abschluss verweigert")))
        << outcome.log.last().toStdString();
    EXPECT_EQ(outcome.log.filter(QStringLiteral("Ungewiss")), QStringList{});

    runner.db().isql(QStringLiteral("DROP TRIGGER COMMIT_VERWEIGERN;\n"));
    expectNextRunCompletes(batch);
}

// The attachment is thrown out while its commit is held inside the database, and the server
// connection stands: the tool cannot know whether the change was committed, so it announces it
// all the same, says so once, and ends the run as failed. A workstation that re-reads an
// unchanged unit or mission loses nothing; one never told of a change shows a stale one.
TEST_P(CloseToolCommit, CommitWhoseAnswerIsLostIsAnnouncedWhileTheServerConnectionStands) {
    holdTheSingledOutCommit();
    Administrator holder(runner.db());
    Administrator admin(runner.db());
    holder.lock(QStringLiteral("UPDATE COMMIT_ZIEL SET TELEGRAMM = TELEGRAMM"));
    bool killed = false;
    WhenTrue inCommit([&] { return admin.finds(QStringLiteral("SELECT 1 FROM COMMIT_BEGONNEN")); },
                      [&] {
                          admin.killTool();
                          killed = true;
                      });
    ASSERT_NO_FATAL_FAILURE(runner.startServer());

    const auto outcome = runner.run();
    holder.unlock();

    ASSERT_TRUE(killed) << "the commit was never held";
    EXPECT_EQ(outcome.exitCode, 1);
    // The unit comes first; a mission's commit follows the unit's and the first mission's.
    const QStringList before =
        GetParam().unit ? QStringList{}
                        : QStringList{QStringLiteral("UPDATE|EMITTEL|") + batch.rufname(1),
                                      QStringLiteral("EINSATZ|UPDATE|%1").arg(batch.mission(1))};
    EXPECT_EQ(outcome.telegrams, before + QStringList{singledOut()});
    const QString logLine = GetParam().unit
                                ? QStringLiteral("EM <%1> aus Einsatz #%2 entfernt.")
                                      .arg(batch.rufname(1))
                                      .arg(batch.unitMission(1))
                                : QStringLiteral("Einsatz #%1 geschlossen.").arg(batch.mission(2));
    EXPECT_EQ(outcome.log.filter(QStringLiteral("Ungewiss")),
              QStringList{QStringLiteral("FEHLER    | Ungewiss, Verbindung beim Abschluss "
                                         "verloren, vorsorglich gemeldet: ") +
                          logLine})
        << outcome.log.join(u'\n').toStdString();
    ASSERT_FALSE(outcome.log.isEmpty());
    EXPECT_TRUE(outcome.log.last().startsWith(QLatin1String("FEHLER    | Fehler: ")))
        << outcome.log.last().toStdString();
    // Thrown out before its commit was done, the change is not in the database.
    EXPECT_FALSE(committed().contains(singledOut()));
    EXPECT_EQ(violations(outcome), QStringList{});

    runner.db().isql(QStringLiteral("DROP TRIGGER COMMIT_ANHALTEN;\n"));
    expectNextRunCompletes(batch);
}

INSTANTIATE_TEST_SUITE_P(, CloseToolCommit,
                         ::testing::Values(CommitCase{"of_a_unit", true},
                                           CommitCase{"of_a_mission", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a database that stops answering --------------------------------------------------------

struct SilentDatabaseCase {
    const char* name;
    bool firstAnswerPassed;  // the server's first reply reaches the tool, nothing after it
    friend void PrintTo(const SilentDatabaseCase& c, std::ostream* os) { *os << c.name; }
};

class CloseToolSilentDatabase : public CloseToolFaults,
                                public ::testing::WithParamInterface<SilentDatabaseCase> {};

TEST_P(CloseToolSilentDatabase, EndsTheToolWithoutARun) {
    StallingProxy silent(runner.db().host(), quint16(runner.db().port()));
    if (GetParam().firstAnswerPassed)
        silent.stallAfterFirstAnswer();
    else
        silent.stall();
    ASSERT_TRUE(silent.listen());
    runner.server().setDbPath(runner.db().host(), runner.db().path(), silent.port());
    addBatch(1, 1);
    ASSERT_NO_FATAL_FAILURE(runner.startServer());
    // Ends by itself: the connect timeout (5 s by default) lies inside the close timer.
    runner.setRunLimitMs(30000);

    const auto outcome = runner.run();

    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_TRUE(outcome.telegrams.isEmpty());
    EXPECT_EQ(committed(), QSet<QString>{});
    ASSERT_FALSE(outcome.log.isEmpty());
    EXPECT_EQ(outcome.log.last(),
              QStringLiteral("FEHLER    | Datenbank kann nicht geöffnet werden, kein Schließlauf: "
                             "Die Datenbank hat nicht innerhalb von 5 Sekunden geantwortet."));
}

INSTANTIATE_TEST_SUITE_P(, CloseToolSilentDatabase,
                         ::testing::Values(SilentDatabaseCase{"never_answers", false},
                                           SilentDatabaseCase{"falls_silent_after_its_first_reply",
                                                              true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct StallCase {
    const char* name;
    int announcements;  // the database stops answering after these many announcements
    friend void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }
};

class CloseToolDatabaseStall : public CloseToolFaults,
                               public ::testing::WithParamInterface<StallCase> {};

// The Firebird client waits without end for a server that stops answering; the tool gives the
// database up twice the connect timeout after its last sign of life and ends the run as failed.
TEST_P(CloseToolDatabaseStall, DatabaseThatStopsAnsweringMidRunIsGivenUp) {
    StallingProxy proxy(runner.db().host(), quint16(runner.db().port()));
    ASSERT_TRUE(proxy.listen());
    runner.server().setDbPath(runner.db().host(), runner.db().path(), proxy.port());
    runner.writeSettings("DBConnectTimeout=1\nDBLockTimeout=1");
    runner.setRunLimitMs(30000);
    const Batch batch = addBatch(4, 4);
    ASSERT_NO_FATAL_FAILURE(runner.startServer());
    atAnnouncement(GetParam().announcements, [&] { proxy.stall(); });

    const auto outcome = runner.run();

    EXPECT_EQ(outcome.exitCode, 1);
    ASSERT_FALSE(outcome.log.isEmpty());
    EXPECT_EQ(outcome.log.last(),
              QStringLiteral("FEHLER    | Fehler: Die Datenbank hat nicht innerhalb von 2 Sekunden "
                             "geantwortet; die Verbindung wurde getrennt."));
    EXPECT_EQ(violations(outcome), QStringList{});

    QObject::disconnect(m_trigger);
    runner.server().setDbPath(runner.db().host(), runner.db().path(), runner.db().port());
    expectNextRunCompletes(batch);
}

INSTANTIATE_TEST_SUITE_P(, CloseToolDatabaseStall,
                         ::testing::Values(StallCase{"in_the_units", 2},
                                           StallCase{"in_the_missions", 6}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- SIGTERM and SIGINT ---------------------------------------------------------------------

enum class Moment {
    WaitingForServer,    // no server: the tool waits for one
    AttachUnanswered,    // the database takes the connection and never answers: the tool waits
                         // inside the attach
    AttachFallenSilent,  // the database's first reply passes, nothing after it
    UnitInHand,          // while the tool waits for a unit's row that a workstation holds locked
    MissionInHand,       // the same for a mission's row
};

struct SignalCase {
    const char* name;
    int signal;
    Moment moment;
    bool preview;  // -dryrun
    friend void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }
};

class CloseToolSignals : public CloseToolFaults, public ::testing::WithParamInterface<SignalCase> {
protected:
    static bool beforeTheRun(const SignalCase& c) {
        return c.moment == Moment::WaitingForServer || c.moment == Moment::AttachUnanswered ||
               c.moment == Moment::AttachFallenSilent;
    }
    // The entry that says which signal stopped the tool.
    static QString stopEntry(const SignalCase& c) {
        const QString name =
            c.signal == SIGTERM ? QStringLiteral("SIGTERM") : QStringLiteral("SIGINT");
        if (beforeTheRun(c))
            return QStringLiteral("Warnung   | Close-Tool durch %1 beendet.").arg(name);
        if (c.preview) return QStringLiteral("Warnung   | Vorschau durch %1 angehalten.").arg(name);
        return QStringLiteral(
                   "Warnung   | Close-Lauf durch %1 angehalten; was noch offen ist, "
                   "folgt im nächsten Lauf.")
            .arg(name);
    }
};

// Before, the Firebird client took SIGTERM and SIGINT at the first attach and shut every
// connection down ("Fehler: connection shutdown"); before the attach, the signal killed the tool
// outright; and a preview ignored it. Then the signal waited for the call in hand: an attach to
// a silent database until its bound (status 2, no word of the signal), a row lock until the lock
// timeout ("Fehler: deadlock", status 1).
TEST_P(CloseToolSignals, SignalEndsTheToolCleanlyWithoutWaitingForTheDatabase) {
    const SignalCase& c = GetParam();
    const Batch batch = addBatch(6, 6);
    runner.setRunLimitMs(30000);
    Administrator workstation(runner.db());
    Administrator admin(runner.db());
    StallingProxy database(runner.db().host(), quint16(runner.db().port()));
    QTimer inTheAttach;
    inTheAttach.setSingleShot(true);
    QObject::connect(&inTheAttach, &QTimer::timeout, [&] { signalTool(c.signal); });
    std::unique_ptr<WhenTrue> trigger;
    QString inHand;  // the announcement of the unit or mission in hand
    QString before;  // that of the one before it
    switch (c.moment) {
        case Moment::WaitingForServer:
            trigger = std::make_unique<WhenTrue>([&] { return !runner.log().isEmpty(); },
                                                 [&] { signalTool(c.signal); });
            break;
        case Moment::AttachUnanswered:
        case Moment::AttachFallenSilent:
            if (c.moment == Moment::AttachUnanswered)
                database.stall();
            else
                database.stallAfterFirstAnswer();
            ASSERT_TRUE(database.listen());
            runner.server().setDbPath(runner.db().host(), runner.db().path(), database.port());
            // The attach's bound is 8.5 s; the tool must end long before it.
            runner.writeSettings("DBConnectTimeout=8");
            runner.setRunLimitMs(7000);
            trigger = std::make_unique<WhenTrue>([&] { return database.connections() > 0; },
                                                 [&] { inTheAttach.start(1500); });
            ASSERT_NO_FATAL_FAILURE(runner.startServer());
            break;
        case Moment::UnitInHand:
        case Moment::MissionInHand: {
            const bool unit = c.moment == Moment::UnitInHand;
            inHand = unit ? QStringLiteral("UPDATE|EMITTEL|") + batch.rufname(3)
                          : QStringLiteral("EINSATZ|UPDATE|%1").arg(batch.mission(3));
            before = unit ? QStringLiteral("UPDATE|EMITTEL|") + batch.rufname(2)
                          : QStringLiteral("EINSATZ|UPDATE|%1").arg(batch.mission(2));
            // The workstation holds the row until the tool has ended, far longer than the run
            // may take.
            runner.writeSettings("DBLockTimeout=120");
            workstation.lock(
                unit ? QStringLiteral("UPDATE EINSATZMITTEL SET STATUS = '2' WHERE RUFNAME = '%1'")
                           .arg(batch.rufname(3))
                     : QStringLiteral("UPDATE EINSAETZE SET STATUS = 'Erfasst' WHERE "
                                      "EINSATZNUMMER = %1")
                           .arg(batch.mission(3)));
            const QString waitingStatement =
                unit ? QStringLiteral("UPDATE EINSATZMITTEL SET EINSATZ=NULL")
                     : QStringLiteral("UPDATE EINSAETZE SET STATUS='Geschlossen'");
            trigger = std::make_unique<WhenTrue>(
                [&, waitingStatement] { return admin.toolRuns(waitingStatement); },
                [&] { signalTool(c.signal); });
            ASSERT_NO_FATAL_FAILURE(runner.startServer());
            break;
        }
    }
    const QStringList arguments =
        c.preview ? QStringList{QStringLiteral("-dryrun")} : QStringList{};

    const auto outcome = runner.run(arguments);
    trigger.reset();
    workstation.unlock();

    EXPECT_EQ(outcome.exitCode, 4);
    EXPECT_EQ(violations(outcome), QStringList{});
    ASSERT_FALSE(outcome.log.isEmpty());
    EXPECT_EQ(outcome.log.last(), stopEntry(c));
    EXPECT_TRUE(outcome.log.filter(QStringLiteral("Fehler")).isEmpty()) << "no error on the way";
    switch (c.moment) {
        case Moment::WaitingForServer:
            ASSERT_NO_FATAL_FAILURE(runner.startServer());
            [[fallthrough]];
        case Moment::AttachUnanswered:
        case Moment::AttachFallenSilent:
            // Stopped before the first unit: nothing changed, nothing announced.
            EXPECT_EQ(outcome.telegrams, QStringList{});
            EXPECT_EQ(remaining(batch), batch.units + batch.missions);
            runner.server().setDbPath(runner.db().host(), runner.db().path(), runner.db().port());
            break;
        case Moment::UnitInHand:
        case Moment::MissionInHand:
            // The wait for the row was cancelled: what the unit or mission in hand had changed
            // is rolled back and not announced; what came before it stays, nothing after it
            // was begun.
            EXPECT_FALSE(committed().contains(inHand));
            EXPECT_FALSE(outcome.telegrams.contains(inHand));
            ASSERT_FALSE(outcome.telegrams.isEmpty());
            EXPECT_EQ(outcome.telegrams.last(), before);
            break;
    }
    expectNextRunCompletes(batch);
}

// A SIGTERM that came before the window existed ended the tool by the default action, without a
// log entry. Here it arrives at the first moment it can: pending from the start of the program
// (sent while it was blocked), it reaches the program when the handlers are in place and unblock
// it, before the application object, the window and the log exist.
TEST_F(CloseToolFaults, SignalBeforeTheWindowExistsIsLogged) {
    runner.setChildSetup([] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        sigprocmask(SIG_BLOCK, &set, nullptr);
        raise(SIGTERM);
    });
    ASSERT_NO_FATAL_FAILURE(runner.startServer());

    const auto outcome = runner.run();

    EXPECT_EQ(outcome.exitCode, 4);
    EXPECT_EQ(outcome.log, (QStringList{QStringLiteral("Hinweis   | Close-Tool wird gestartet, "
                                                       "bitte warten..."),
                                        QStringLiteral("Warnung   | Close-Tool durch SIGTERM "
                                                       "beendet.")}));
    EXPECT_EQ(runner.server().connectionCount(), 0) << "no session is begun for a stopped tool";
}

INSTANTIATE_TEST_SUITE_P(
    , CloseToolSignals,
    ::testing::Values(SignalCase{"sigterm_while_waiting_for_the_server", SIGTERM,
                                 Moment::WaitingForServer, false},
                      SignalCase{"sigint_while_waiting_for_the_server_in_a_preview", SIGINT,
                                 Moment::WaitingForServer, true},
                      SignalCase{"sigterm_inside_an_attach_that_is_never_answered", SIGTERM,
                                 Moment::AttachUnanswered, false},
                      SignalCase{"sigterm_inside_an_attach_to_a_database_fallen_silent", SIGTERM,
                                 Moment::AttachFallenSilent, false},
                      SignalCase{"sigint_inside_an_attach_to_a_database_fallen_silent_in_a_preview",
                                 SIGINT, Moment::AttachFallenSilent, true},
                      SignalCase{"sigterm_while_a_unit_waits_for_its_row", SIGTERM,
                                 Moment::UnitInHand, false},
                      SignalCase{"sigint_while_a_mission_waits_for_its_row", SIGINT,
                                 Moment::MissionInHand, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
