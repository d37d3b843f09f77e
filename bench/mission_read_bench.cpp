// Reading one mission by number through the database component, 10,000 times, as a workstation
// reads the mission named by each change notification: with the statement kept from the first
// read, and with it freed after each read (prepared, executed and freed every time, as every call
// was before statements were kept). Reports the time per read and, for the kept statement, how
// many statements of that text the server holds for the attachment at the end (1: none was
// prepared again). Needs the local Firebird server.
#include "FirebirdTestDatabase.h"
#include <nuv/NUVDatabase.h>
#include <nuv/NUVEinsatzTypes.h>

#include <benchmark/benchmark.h>

#include <QElapsedTimer>

namespace {

using nuv::test::FirebirdTestDatabase;

constexpr int kReads = 10000;

void MissionRead(benchmark::State& state) {
    const bool kept = state.range(0) != 0;
    FirebirdTestDatabase fb;
    fb.isql(QStringLiteral("INSERT INTO EINSAETZE (EINSATZNUMMER, STATUS) VALUES (77, 'Erfasst');\n"));
    TNUVDatabase db(nullptr,
                    TNUVDatabaseConnectionInfo{fb.host(), fb.port(), fb.path(), fb.user(), fb.password()},
                    QString());
    db.OpenDatabase();
    QElapsedTimer clock;
    for (auto _ : state) {
        clock.start();
        for (int i = 0; i < kReads; ++i) {
            if (db.EinsatzGetStatus(77) != esErfasst) {
                state.SkipWithError("the mission was not read");
                return;
            }
            if (!kept) db.ClearStatementCache();
        }
    }
    state.counters["us_per_read"] = double(clock.nsecsElapsed()) / 1e3 / kReads;
    TNUVQueryPtr id(
        db.ExecuteNewDBQuery(QStringLiteral("SELECT CURRENT_CONNECTION AS ID FROM RDB$DATABASE")));
    state.counters["statements_on_server"] = double(
        fb.rows(QStringLiteral("SELECT MON$STATEMENT_ID FROM MON$STATEMENTS WHERE MON$ATTACHMENT_ID "
                               "= %1 AND MON$SQL_TEXT CONTAINING 'SELECT status FROM EINSAETZE'")
                    .arg(id->asInt64(QStringLiteral("ID"))))
            .size());
}

BENCHMARK(MissionRead)
    ->ArgName("kept")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
