// The close run of the real program against Firebird and the server stand-in, set side by side
// with what the same work costs without it: the floor (isql-fb sending the same statements as
// text with the same commits, one transaction per COMMIT, -n), the one-block limit (each unit's
// and each mission's statements as one EXECUTE BLOCK: one round trip and one commit each), the
// prepared-once limit (Firebird's own API, each statement prepared once and executed with bound
// values, the same commits) and the commit-only limit (one updated row per unit and mission,
// each committed: what flushing the commits costs alone). Each repetition runs every contender
// on fresh databases, in rotating order, and checks that each did the same work in the same
// number of transactions. Scenarios: N overdue units on N old missions plus N further old
// missions, each mission with a reminder, a section and a display option; optionally behind a
// history of closed missions with their assignments, reminders and sections. Forced writes stay
// on, as in a dispatch database.
//
// Needs the local Firebird server; takes /tmp/nuv-port2200.lock for each run of the tool only.
#include "CloseRunStatements.h"
#include "CloseToolRunner.h"
#include "FirebirdLimits.h"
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
#include <functional>
#include <map>
#include <stdexcept>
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

// The close run's work as the tool does it, transaction by transaction: the look-up of the
// schema trigger at the attach, the database check at connect, the storm mode query, the overdue units, per unit its two statements, the old
// missions, per mission its six; every select in a transaction of its own.
std::vector<bench::Transaction> closeRunWork(const Scenario& s) {
    const closerun::Limits limits;
    auto select = [](const QString& sql) {
        return bench::Transaction{bench::Statement{sql, {}, true}};
    };
    std::vector<bench::Transaction> work{
        select(QStringLiteral("SELECT 1 FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = "
                              "'NUV_SCHEMA_GEAENDERT' AND COALESCE(RDB$TRIGGER_INACTIVE, 0) = 0")),
        select(QStringLiteral("SELECT RDB$RELATION_NAME FROM RDB$RELATIONS WHERE "
                              "(RDB$RELATION_NAME = 'OPTIONEN')")),
        select(QStringLiteral("SELECT * FROM OPTIONEN WHERE NAME='DBNAME' AND WERT='NUVNET'")),
        select(QStringLiteral("SELECT * FROM OPTIONEN WHERE NAME='DBVERSION'")),
        select(closerun::stormModeQuery()),
        select(closerun::overdueUnitsQuery(limits.unitHours)),
    };
    for (int i = 1; i <= s.units; ++i) {
        const QMap<QString, QString> values{{QStringLiteral("rufname"), QStringLiteral("HLF %1").arg(i)},
                                            {QStringLiteral("einsatznummer"), QString::number(s.history + i)}};
        work.push_back({{closerun::releaseUnit(), values}, {closerun::endAssignment(), values}});
    }
    work.push_back(select(closerun::oldMissionsQuery(limits.missionHours)));
    for (int i = 1; i <= 2 * s.units; ++i) {
        bench::Transaction mission;
        for (const QString& statement : closerun::closeMission())
            mission.push_back({statement, {{QStringLiteral("einsatznummer"), QString::number(s.history + i)}}});
        work.push_back(mission);
    }
    return work;
}

// Transactions that each update one row and commit, as many as the run commits units and
// missions: what flushing the commits costs alone.
std::vector<bench::Transaction> commitOnlyWork(const Scenario& s) {
    std::vector<bench::Transaction> work;
    for (int i = 1; i <= 3 * s.units; ++i)
        work.push_back({{QStringLiteral("UPDATE EINSAETZE SET LASTCHANGE=CURRENT_TIMESTAMP WHERE "
                                        "EINSATZNUMMER = :einsatznummer"),
                         {{QStringLiteral("einsatznummer"), QString::number(s.history + i)}}}});
    return work;
}

// A statement as isql-fb takes it: its parameters replaced by their values, quoted.
QString withValues(const bench::Statement& statement) {
    QString sql = statement.sql;
    for (auto it = statement.values.cbegin(); it != statement.values.cend(); ++it) {
        QString value = it.value();
        sql.replace(QLatin1Char(':') + it.key(),
                    QLatin1Char('\'') + value.replace(QLatin1Char('\''), QLatin1String("''")) +
                        QLatin1Char('\''));
    }
    return sql;
}

// The floor: every statement sent as text, one COMMIT where the tool commits.
QString floorScript(const std::vector<bench::Transaction>& work) {
    QString sql = QStringLiteral("SET HEADING OFF;\n");
    for (const bench::Transaction& transaction : work) {
        for (const bench::Statement& statement : transaction)
            sql += withValues(statement) + QStringLiteral(";\n");
        sql += QStringLiteral("COMMIT;\n");
    }
    return sql;
}

// The one-block limit: the statements of each unit and each mission sent as one block, one round
// trip and one commit each.
QString blockScript(const std::vector<bench::Transaction>& work) {
    QString sql = QStringLiteral("SET HEADING OFF;\nSET TERM ^ ;\n");
    for (const bench::Transaction& transaction : work) {
        if (transaction.front().returnsRows) {
            sql += withValues(transaction.front()) + QStringLiteral("^\nCOMMIT^\n");
            continue;
        }
        sql += QStringLiteral("EXECUTE BLOCK AS BEGIN\n");
        for (const bench::Statement& statement : transaction)
            sql += withValues(statement) + QStringLiteral(";\n");
        sql += QStringLiteral("END^\nCOMMIT^\n");
    }
    return sql + QStringLiteral("SET TERM ; ^\n");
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
    // Where the time went, for a contender that shows it: phase name and seconds.
    std::vector<std::pair<std::string, double>> phases = {};
};

// isql-fb running a script on a fresh database filled for the scenario.
Side runIsql(const Scenario& s, const QString& script) {
    FirebirdTestDatabase db;
    fill(db, s);
    QTemporaryFile file;
    if (!file.open() || file.write(script.toLatin1()) < 0 || !file.flush())
        return {0, 0, QStringLiteral("cannot write the script")};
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
                    file.fileName(),
                    QStringLiteral("inet://127.0.0.1:3050/") + db.path()});
        isql.waitForFinished(-1);
        side.seconds = clock.nsecsElapsed() / 1e9;
    });
    if (isql.exitStatus() != QProcess::NormalExit || isql.exitCode() != 0)
        side.error = QStringLiteral("isql-fb failed: ") + QString::fromLocal8Bit(isql.readAllStandardError());
    else if (!everythingClosed(db))
        side.error = QStringLiteral("isql-fb left work undone");
    return side;
}

// Firebird's own API on a fresh database filled for the scenario. Whether the work leaves
// everything closed is for the caller to ask: the commit-only limit does not.
Side runPrepared(const Scenario& s, const std::vector<bench::Transaction>& work, bool closesAll) {
    FirebirdTestDatabase db;
    fill(db, s);
    Side side;
    try {
        side.transactions = transactionsOf(db, [&] {
            side.seconds = bench::runPreparedOnce({db.path(), db.user(), db.password()}, work);
        });
    } catch (const std::exception& e) {
        side.error = QString::fromLocal8Bit(e.what());
    }
    if (side.error.isEmpty() && closesAll && !everythingClosed(db))
        side.error = QStringLiteral("the prepared statements left work undone");
    return side;
}

Side runTool(const Scenario& s) {
    CloseToolRunner runner;
    runner.setRunLimitMs(3600 * 1000);
    fill(runner.db(), s);
    Side side;
    CloseToolRunner::Outcome outcome;
    bool listening = false;
    // When the stand-in heard the first and the last announcement, from about the program's start.
    QElapsedTimer clock;
    double firstHeard = 0;
    double lastHeard = 0;
    const QMetaObject::Connection hearing = QObject::connect(
        &runner.server(), &nuv::NuvServerSim::telegrammReceived, &runner.server(),
        [&](int, const QString& telegram) {
            if (!CloseToolRunner::isAnnouncement(telegram)) return;
            lastHeard = clock.nsecsElapsed() / 1e9;
            if (firstHeard == 0) firstHeard = lastHeard;
        });
    side.transactions = transactionsOf(runner.db(), [&] {
        PortLock lock;
        listening = runner.server().listen(QHostAddress::LocalHost, 2200);
        if (!listening) return;
        clock.start();
        outcome = runner.run();
        runner.server().close();
    });
    QObject::disconnect(hearing);
    side.seconds = outcome.seconds - kWindDownPauses;
    // Start-up and session up to the first commit; the commits; the wind-down after the last.
    side.phases = {{"start", firstHeard},
                   {"work", lastHeard - firstHeard},
                   {"end", outcome.seconds - lastHeard - kWindDownPauses}};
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

// The tool and what it is measured against, each run on a fresh database per repetition.
struct Contender {
    const char* name;
    std::function<Side(const Scenario&)> run;
    // The transactions it must start: the tool's, or (the commit-only limit) one per unit and
    // mission and the attachment's own.
    bool sameTransactionsAsTool;
    std::vector<double> seconds;
};

std::vector<Contender> contenders() {
    return {
        {"tool", runTool, true, {}},
        {"floor", [](const Scenario& s) { return runIsql(s, floorScript(closeRunWork(s))); }, true, {}},
        {"block", [](const Scenario& s) { return runIsql(s, blockScript(closeRunWork(s))); }, true, {}},
        {"prepared", [](const Scenario& s) { return runPrepared(s, closeRunWork(s), true); }, true, {}},
        {"commit_only", [](const Scenario& s) { return runPrepared(s, commitOnlyWork(s), false); }, false, {}},
    };
}

// The cost per unit and mission of 1,000 units on an empty history (minimum, median): the
// yardstick for the same work behind a long history, and for ten times the work.
std::optional<std::pair<double, double>>& reference() {
    static std::optional<std::pair<double, double>> perUnit;
    return perUnit;
}

// Arguments: N, missions of history, repetitions. Each repetition runs every contender on fresh
// databases, starting with a different one each time, so that none always meets a warmer machine.
void CloseRun(benchmark::State& state) {
    const Scenario s{static_cast<int>(state.range(0)), static_cast<int>(state.range(1))};
    const auto repetitions = state.range(2);
    std::vector<Contender> all = contenders();
    std::map<std::string, std::vector<double>> toolPhases;
    qint64 transactions = 0;
    for (auto _ : state) {
        for (int r = 0; r < repetitions; ++r) {
            std::vector<Side> sides(all.size());
            for (size_t k = 0; k < all.size(); ++k) {
                const size_t c = (k + size_t(r)) % all.size();
                sides[c] = all[c].run(s);
            }
            transactions = sides[0].transactions;
            // Beyond its work's transactions, an attachment starts its own at connect.
            const qint64 ofTheAttach = transactions - qint64(closeRunWork(s).size());
            for (size_t c = 0; c < all.size(); ++c) {
                const qint64 expected = all[c].sameTransactionsAsTool
                                            ? transactions
                                            : qint64(commitOnlyWork(s).size()) + ofTheAttach;
                QString error = sides[c].error;
                if (error.isEmpty() && sides[c].transactions != expected)
                    error = QStringLiteral("%1 started %2 transactions, not %3")
                                .arg(QLatin1String(all[c].name))
                                .arg(sides[c].transactions)
                                .arg(expected);
                if (!error.isEmpty()) {
                    state.SkipWithError(error.toStdString().c_str());
                    return;
                }
                all[c].seconds.push_back(sides[c].seconds);
            }
            for (const auto& [phase, seconds] : sides[0].phases) toolPhases[phase].push_back(seconds);
        }
        state.SetIterationTime(minimum(all[0].seconds));
    }
    const std::vector<double>& tool = all[0].seconds;
    for (const Contender& c : all) {
        const std::string name = c.name;
        state.counters[name + "_min_s"] = minimum(c.seconds);
        state.counters[name + "_median_s"] = median(c.seconds);
        if (&c == &all[0]) continue;
        state.counters["vs_" + name + "_min"] = minimum(tool) / minimum(c.seconds);
        state.counters["vs_" + name + "_median"] = median(tool) / median(c.seconds);
    }
    for (const auto& [phase, seconds] : toolPhases) {
        state.counters["tool_" + phase + "_min_s"] = minimum(seconds);
        state.counters["tool_" + phase + "_median_s"] = median(seconds);
    }
    const double n = s.units;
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
