// The close run of the real program against Firebird and the server stand-in, set against its
// floor: isql-fb sending the same statements with the same commits, one transaction per COMMIT
// (-n). Each repetition runs both on fresh databases, in alternating order, and checks that both
// did the same work in the same number of transactions. Scenarios: N overdue units on N old
// missions plus N further old missions, each mission with a reminder, a section and a display
// option; optionally behind a history of closed missions with their assignments, reminders and
// sections. Forced writes stay on, as in a dispatch database.
//
// Needs the local Firebird server; takes /tmp/nuv-port2200.lock for each run of the tool only.
#include "CloseRunStatements.h"
#include "CloseToolRunner.h"
#include "FirebirdTestDatabase.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

namespace {

using nuv::test::CloseToolRunner;
using nuv::test::FirebirdTestDatabase;

// The wind-down waits four times 100 ms on purpose; that is not the run's cost.
constexpr double kWindDownPauses = 0.4;
// The history's assignments rotate over a fleet of this many call signs.
constexpr int kHistoryFleet = 1000;

struct Scenario {
    int units;
    int history;
};

// Port 2200 is shared with every other run of the real tool on this machine: held per run only.
class PortLock {
public:
    PortLock() : m_fd(::open("/tmp/nuv-port2200.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
        if (m_fd >= 0) ::flock(m_fd, LOCK_EX);
    }
    ~PortLock() {
        if (m_fd >= 0) ::close(m_fd);
    }
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;

private:
    int m_fd;
};

// Closed missions 1..history, each with two ended assignments, an acknowledged reminder and a
// closed section, written in one server-side block.
QString historySql(int history) {
    return QStringLiteral(
               "SET TERM ^ ;\n"
               "EXECUTE BLOCK AS DECLARE h INTEGER = 1; DECLARE t TIMESTAMP; BEGIN\n"
               "t = DATEADD(-30 DAY TO CURRENT_TIMESTAMP);\n"
               "WHILE (h <= %1) DO BEGIN\n"
               "INSERT INTO EINSAETZE (EINSATZNUMMER, STATUS, EROEFF, ENDE, ENDE_BENUTZER) "
               "VALUES (:h, 'Geschlossen', :t, :t, 'Disponent');\n"
               "INSERT INTO EM_EINSAETZE (RUFNAME, EINSATZNUMMER, AKTIV, DISPONIERT) "
               "VALUES ('HLF ' || (MOD(:h, %2) + 1), :h, 0, :t);\n"
               "INSERT INTO EM_EINSAETZE (RUFNAME, EINSATZNUMMER, AKTIV, DISPONIERT) "
               "VALUES ('HLF ' || (MOD(:h + 1, %2) + 1), :h, 0, :t);\n"
               "INSERT INTO ERINNERUNGEN (EINSATZNUMMER, QUITTUNG_TIMESTAMP, QUITTUNG_USER) "
               "VALUES (:h, :t, 'Disponent');\n"
               "INSERT INTO ABSCHNITTSVERWALTUNG (TYP, BEZEICHNUNG, CLOSE_TIME, CLOSE_USER) "
               "VALUES ('Einsatz', :h, :t, 'Disponent');\n"
               "h = h + 1; END END^\nSET TERM ; ^\nCOMMIT;\n")
        .arg(history)
        .arg(kHistoryFleet);
}

// Missions history+1 .. history+2N opened 50 hours ago, the first N each with unit "HLF i"
// still in status '2' three hours after its dispatch; every one with a reminder, a section and
// a display option.
QString openWorkSql(const Scenario& s) {
    return QStringLiteral(
               "SET TERM ^ ;\n"
               "EXECUTE BLOCK AS DECLARE i INTEGER = 1; DECLARE m INTEGER; BEGIN\n"
               "WHILE (i <= 2 * %1) DO BEGIN\n"
               "m = %2 + i;\n"
               "INSERT INTO EINSAETZE (EINSATZNUMMER, STATUS, EROEFF) VALUES "
               "(:m, 'Alarmiert', DATEADD(-50 HOUR TO CURRENT_TIMESTAMP));\n"
               "IF (i <= %1) THEN BEGIN\n"
               "INSERT INTO EINSATZMITTEL (RUFNAME, STATUS, EINSATZNUMMER) VALUES "
               "('HLF ' || :i, '2', :m);\n"
               "INSERT INTO EM_EINSAETZE (RUFNAME, EINSATZNUMMER, AKTIV, DISPONIERT) "
               "VALUES ('HLF ' || :i, :m, 1, DATEADD(-3 HOUR TO CURRENT_TIMESTAMP));\n"
               "END\n"
               "INSERT INTO ERINNERUNGEN (EINSATZNUMMER) VALUES (:m);\n"
               "INSERT INTO ABSCHNITTSVERWALTUNG (TYP, BEZEICHNUNG) VALUES ('Einsatz', :m);\n"
               "INSERT INTO OPTIONEN (NAME, WERT) VALUES ('EINSATZANZEIGE_' || :m, :m);\n"
               "i = i + 1; END END^\nSET TERM ; ^\nCOMMIT;\n")
        .arg(s.units)
        .arg(s.history);
}

// Firebird chooses between indexes by their statistics, and an index created on an empty table
// has none: a dispatch database whose indexes were built on its rows has them, so the fixture
// renews them once it is filled.
const QString kRenewIndexStatistics = QStringLiteral(
    "SET TERM ^ ;\n"
    "EXECUTE BLOCK AS DECLARE n VARCHAR(63); BEGIN\n"
    "FOR SELECT TRIM(RDB$INDEX_NAME) FROM RDB$INDICES WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 "
    "INTO :n DO EXECUTE STATEMENT 'SET STATISTICS INDEX \"' || n || '\"';\n"
    "END^\nSET TERM ; ^\nCOMMIT;\n");

void fill(const FirebirdTestDatabase& db, const Scenario& s) {
    if (s.history > 0) db.isql(historySql(s.history));
    db.isql(openWorkSql(s));
    db.isql(kRenewIndexStatistics);
}

// A statement of the run as isql-fb takes it: its parameters replaced by the values, quoted.
QString withValues(QString statement, const QString& rufname, const QString& einsatznummer) {
    auto quoted = [](QString value) {
        return QLatin1Char('\'') + value.replace(QLatin1Char('\''), QLatin1String("''")) +
               QLatin1Char('\'');
    };
    return statement.replace(QLatin1String(":rufname"), quoted(rufname))
        .replace(QLatin1String(":einsatznummer"), quoted(einsatznummer));
}

// What the tool sends, one COMMIT where it commits: the database check at connect, the storm
// mode query, per unit its two statements, per mission its six.
QString floorScript(const Scenario& s) {
    const closerun::Limits limits;
    auto commit = [](const QString& statement) { return statement + QStringLiteral(";\nCOMMIT;\n"); };
    QString sql = QStringLiteral("SET HEADING OFF;\n") +
                  commit(QStringLiteral("SELECT RDB$RELATION_NAME FROM RDB$RELATIONS WHERE "
                                        "(RDB$RELATION_NAME = 'OPTIONEN')")) +
                  commit(QStringLiteral("SELECT * FROM OPTIONEN WHERE NAME='DBNAME' AND WERT='NUVNET'")) +
                  commit(QStringLiteral("SELECT * FROM OPTIONEN WHERE NAME='DBVERSION'")) +
                  commit(closerun::stormModeQuery()) +
                  commit(closerun::overdueUnitsQuery(limits.unitHours));
    for (int i = 1; i <= s.units; ++i) {
        const QString rufname = QStringLiteral("HLF %1").arg(i);
        const QString einsatznummer = QString::number(s.history + i);
        sql += withValues(closerun::releaseUnit(), rufname, einsatznummer) + QStringLiteral(";\n") +
               commit(withValues(closerun::endAssignment(), rufname, einsatznummer));
    }
    sql += commit(closerun::oldMissionsQuery(limits.missionHours));
    for (int i = 1; i <= 2 * s.units; ++i) {
        for (const QString& statement : closerun::closeMission())
            sql += withValues(statement, QString(), QString::number(s.history + i)) +
                   QStringLiteral(";\n");
        sql += QStringLiteral("COMMIT;\n");
    }
    return sql;
}

qint64 nextTransaction(const FirebirdTestDatabase& db) {
    return db.rows(QStringLiteral("SELECT MON$NEXT_TRANSACTION FROM MON$DATABASE")).value(0).toLongLong();
}

// Counts the transactions that work() starts on db, less those of the counting itself.
template <typename Work>
qint64 transactionsOf(const FirebirdTestDatabase& db, Work&& work) {
    const qint64 first = nextTransaction(db);
    const qint64 before = nextTransaction(db);
    work();
    return nextTransaction(db) - before - (before - first);
}

// Both sides must leave the same database: every mission closed with all that hangs on it.
bool everythingClosed(const FirebirdTestDatabase& db) {
    return db.rows(QStringLiteral(
                       "SELECT (SELECT COUNT(*) FROM EINSAETZE WHERE STATUS<>'Geschlossen') + "
                       "(SELECT COUNT(*) FROM EM_EINSAETZE WHERE AKTIV<>0) + "
                       "(SELECT COUNT(*) FROM EINSATZMITTEL WHERE EINSATZNUMMER IS NOT NULL) + "
                       "(SELECT COUNT(*) FROM ERINNERUNGEN WHERE QUITTUNG_USER IS NULL) + "
                       "(SELECT COUNT(*) FROM ABSCHNITTSVERWALTUNG WHERE CLOSE_USER IS NULL) + "
                       "(SELECT COUNT(*) FROM OPTIONEN WHERE NAME LIKE 'EINSATZANZEIGE%') "
                       "FROM RDB$DATABASE")) == QStringList{QStringLiteral("0")};
}

struct Side {
    double seconds = 0;
    qint64 transactions = 0;
    QString error;
};

Side runFloor(const Scenario& s) {
    FirebirdTestDatabase db;
    fill(db, s);
    QTemporaryFile script;
    if (!script.open() || script.write(floorScript(s).toLatin1()) < 0 || !script.flush())
        return {0, 0, QStringLiteral("cannot write the floor script")};
    Side side;
    QProcess isql;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ISC_USER"), QStringLiteral("SYSDBA"));
    env.insert(QStringLiteral("ISC_PASSWORD"), nuv::test::sysdbaPassword());
    isql.setProcessEnvironment(env);
    isql.setStandardOutputFile(QProcess::nullDevice());
    side.transactions = transactionsOf(db, [&] {
        QElapsedTimer clock;
        clock.start();
        isql.start(QStringLiteral("isql-fb"),
                   {QStringLiteral("-q"), QStringLiteral("-n"), QStringLiteral("-bail"),
                    QStringLiteral("-ch"), QStringLiteral("ISO8859_1"), QStringLiteral("-i"),
                    script.fileName(),
                    QStringLiteral("inet://127.0.0.1:3050/") + db.path()});
        isql.waitForFinished(-1);
        side.seconds = clock.nsecsElapsed() / 1e9;
    });
    if (isql.exitStatus() != QProcess::NormalExit || isql.exitCode() != 0)
        side.error = QStringLiteral("isql-fb failed: ") + QString::fromLocal8Bit(isql.readAllStandardError());
    else if (!everythingClosed(db))
        side.error = QStringLiteral("the floor left work undone");
    return side;
}

Side runTool(const Scenario& s) {
    CloseToolRunner runner;
    runner.setRunLimitMs(3600 * 1000);
    fill(runner.db(), s);
    Side side;
    CloseToolRunner::Outcome outcome;
    bool listening = false;
    side.transactions = transactionsOf(runner.db(), [&] {
        PortLock lock;
        listening = runner.server().listen(QHostAddress::LocalHost, 2200);
        if (!listening) return;
        outcome = runner.run();
        runner.server().close();
    });
    side.seconds = outcome.seconds - kWindDownPauses;
    if (!listening)
        side.error = QStringLiteral("port 2200 is taken: ") + runner.server().errorString();
    else if (outcome.exitCode != 0 || outcome.telegrams.size() != 3 * s.units)
        side.error = QStringLiteral("the close run did not complete (exit %1, %2 telegrams)")
                         .arg(outcome.exitCode)
                         .arg(outcome.telegrams.size());
    else if (!everythingClosed(runner.db()))
        side.error = QStringLiteral("the tool left work undone");
    return side;
}

double minimum(std::vector<double> v) { return *std::min_element(v.begin(), v.end()); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The cost per unit and mission of 1,000 units on an empty history (minimum, median): the
// yardstick for the same work behind a long history, and for ten times the work.
std::optional<std::pair<double, double>>& reference() {
    static std::optional<std::pair<double, double>> perUnit;
    return perUnit;
}

// Arguments: N, missions of history, repetitions. Each repetition runs both sides on fresh
// databases, in alternating order so that neither always meets a warmer machine.
void CloseRun(benchmark::State& state) {
    const Scenario s{static_cast<int>(state.range(0)), static_cast<int>(state.range(1))};
    const auto repetitions = state.range(2);
    std::vector<double> tool;
    std::vector<double> floor;
    qint64 transactions = 0;
    for (auto _ : state) {
        for (int r = 0; r < repetitions; ++r) {
            Side t;
            Side f;
            if (r % 2 == 0) {
                f = runFloor(s);
                t = runTool(s);
            } else {
                t = runTool(s);
                f = runFloor(s);
            }
            const QString error = !t.error.isEmpty() ? t.error : f.error;
            if (error.isEmpty() && t.transactions != f.transactions) {
                state.SkipWithError(QStringLiteral("transactions differ: tool %1, floor %2")
                                        .arg(t.transactions)
                                        .arg(f.transactions)
                                        .toStdString()
                                        .c_str());
                return;
            }
            if (!error.isEmpty()) {
                state.SkipWithError(error.toStdString().c_str());
                return;
            }
            tool.push_back(t.seconds);
            floor.push_back(f.seconds);
            transactions = t.transactions;
        }
        state.SetIterationTime(minimum(tool));
    }
    const double n = s.units;
    state.counters["tool_min_s"] = minimum(tool);
    state.counters["tool_median_s"] = median(tool);
    state.counters["floor_min_s"] = minimum(floor);
    state.counters["floor_median_s"] = median(floor);
    state.counters["vs_floor_min"] = minimum(tool) / minimum(floor);
    state.counters["vs_floor_median"] = median(tool) / median(floor);
    state.counters["ms_per_unit_min"] = minimum(tool) / n * 1000;
    state.counters["transactions"] = static_cast<double>(transactions);
    const std::pair perUnit{minimum(tool) / n, median(tool) / n};
    if (s.units == 1000 && s.history == 0) {
        reference() = perUnit;
    } else if (reference()) {
        state.counters["vs_1000_empty_min"] = perUnit.first / reference()->first;
        state.counters["vs_1000_empty_median"] = perUnit.second / reference()->second;
    }
}

BENCHMARK(CloseRun)
    ->ArgNames({"units", "history", "repetitions"})
    ->Args({100, 0, 5})
    ->Args({1000, 0, 3})
    ->Args({1000, 200000, 3})
    ->Args({10000, 0, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
