// A close run over 1,000 overdue units on 1,000 old missions: the real program against Firebird
// and the server stand-in, set against the floor of the same statements with the same commits
// sent by isql-fb in one session. Needs the local Firebird server and the free port 2200.
#include "CloseRunStatements.h"
#include "CloseToolRunner.h"
#include "FirebirdTestDatabase.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

namespace {

constexpr int kUnits = 1000;
// The wind-down waits four times 100 ms on purpose; that is not the run's cost.
constexpr double kWindDownPauses = 0.4;

QString fixture() {
    QString sql = QStringLiteral("SET TERM ^ ;\nEXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN\n"
                                 "WHILE (i <= %1) DO BEGIN\n"
                                 "INSERT INTO EINSAETZE (EINSATZNUMMER, STATUS, EROEFF) VALUES "
                                 "(:i, 'Alarmiert', DATEADD(-50 HOUR TO CURRENT_TIMESTAMP));\n"
                                 "INSERT INTO EINSATZMITTEL (RUFNAME, STATUS, EINSATZNUMMER) VALUES "
                                 "('HLF ' || :i, '2', :i);\n"
                                 "INSERT INTO EM_EINSAETZE (RUFNAME, EINSATZNUMMER, AKTIV, DISPONIERT) "
                                 "VALUES ('HLF ' || :i, :i, 1, DATEADD(-3 HOUR TO CURRENT_TIMESTAMP));\n"
                                 "INSERT INTO ERINNERUNGEN (EINSATZNUMMER) VALUES (:i);\n"
                                 "INSERT INTO ABSCHNITTSVERWALTUNG (TYP, BEZEICHNUNG) VALUES "
                                 "('Einsatz', :i);\n"
                                 "i = i + 1; END END^\nSET TERM ; ^\nCOMMIT;\n")
                      .arg(kUnits);
    return sql;
}

// What the close run sends, as one isql session: the three queries, then per unit its two
// statements and a commit, per mission its six statements and a commit.
QString floorScript() {
    const closerun::Limits limits;
    QString sql = closerun::stormModeQuery() + QStringLiteral(";\n") +
                  closerun::overdueUnitsQuery(limits.unitHours) + QStringLiteral(";\n");
    for (int i = 1; i <= kUnits; ++i) {
        const QString rufname = QStringLiteral("HLF %1").arg(i);
        sql += closerun::releaseUnit(rufname) + QStringLiteral(";\n") +
               closerun::endAssignment(rufname, QString::number(i)) + QStringLiteral(";\nCOMMIT;\n");
    }
    sql += closerun::oldMissionsQuery(limits.missionHours) + QStringLiteral(";\n");
    for (int i = 1; i <= kUnits; ++i) {
        for (const QString& statement : closerun::closeMission(QString::number(i)))
            sql += statement + QStringLiteral(";\n");
        sql += QStringLiteral("COMMIT;\n");
    }
    return QStringLiteral("SET HEADING OFF;\n") + sql;
}

void CloseRunAgainstFloor(benchmark::State& state) {
    const QString script = floorScript();
    double toolSeconds = 0;
    double floorSeconds = 0;
    qint64 peakKiB = 0;
    for (auto _ : state) {
        double floorRun = 0;
        {
            nuv::test::FirebirdTestDatabase db;
            db.isql(fixture());
            QElapsedTimer clock;
            clock.start();
            db.isql(script);
            floorRun = clock.nsecsElapsed() / 1e9;
        }
        nuv::test::CloseToolRunner runner;
        runner.db().isql(fixture());
        runner.startServer();
        const auto outcome = runner.run();
        if (outcome.exitCode != 0 || outcome.telegrams.size() != 2 * kUnits) {
            state.SkipWithError("the close run did not complete");
            break;
        }
        const double toolRun = outcome.seconds - kWindDownPauses;
        state.SetIterationTime(toolRun);
        toolSeconds += toolRun;
        floorSeconds += floorRun;
        peakKiB = std::max(peakKiB, outcome.peakKiB);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["floor_s"] = floorSeconds / n;
    state.counters["ratio"] = toolSeconds / floorSeconds;
    state.counters["peak_MiB"] = peakKiB / 1024.0;
}

BENCHMARK(CloseRunAgainstFloor)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace
