// Work that does not block the GUI thread, measured from that thread: while one statement works
// 20 s on the server and 100 reads of one mission (EinsatzGetStatus) run at once through
// TNUVDatabase::Run, a 10-ms timer on the GUI thread (BenchMain's QApplication, offscreen
// platform) notes how late each of its ticks comes. Reports the number of worker attachments,
// the latest tick and the 99th percentile of the ticks' lateness (gui_latency_max_ms,
// gui_latency_p99_ms; one frame is 16 ms), and how much faster the 100 reads end through the
// workers than the same reads one after another on the GUI thread with their statement kept
// (parallel_vs_sequential), each the median of a few rounds, so that one round disturbed by
// the machine's other work does not decide it. Needs the local Firebird server.
#include "FirebirdTestDatabase.h"
#include <nuv/NUVDatabase.h>
#include <nuv/NUVEinsatzTypes.h>

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace {

using nuv::test::FirebirdTestDatabase;

constexpr int kReads = 100;
constexpr int kRounds = 5;
constexpr qint32 kMission = 77;
constexpr int kTickMs = 10;
// Far beyond the 20 s the statement works: a call that never ends stops the run, not the machine.
constexpr int kGiveUpMs = 120000;

const QString kBusyStatement = QStringLiteral(
    "EXECUTE BLOCK RETURNS (N BIGINT) AS DECLARE T0 TIMESTAMP; BEGIN "
    "T0 = CAST('NOW' AS TIMESTAMP); N = 0; "
    "WHILE (DATEDIFF(SECOND FROM T0 TO CAST('NOW' AS TIMESTAMP)) < 20) DO N = N + 1; "
    "SUSPEND; END");

double percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto rank = size_t(std::ceil(share * double(values.size())));
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

void AsyncQuery(benchmark::State& state) {
    const int attachments = int(state.range(0));
    FirebirdTestDatabase fb;
    fb.isql(
        QStringLiteral("INSERT INTO EINSAETZE (EINSATZNUMMER, STATUS) VALUES (77, 'Erfasst');\n"));
    TNUVDatabase db(
        nullptr,
        TNUVDatabaseConnectionInfo{fb.host(), fb.port(), fb.path(), fb.user(), fb.password()},
        QString());
    db.OpenDatabase();
    db.SetAsyncAttachments(attachments);

    // The GUI thread's reads, their statement kept from the first one.
    db.EinsatzGetStatus(kMission);
    QElapsedTimer clock;
    std::vector<double> sequentialMs;
    for (int round = 0; round < kRounds; ++round) {
        clock.start();
        for (int i = 0; i < kReads; ++i) db.EinsatzGetStatus(kMission);
        sequentialMs.push_back(double(clock.nsecsElapsed()) / 1e6);
    }

    const auto read = [](TNUVDatabase& worker) { return worker.EinsatzGetStatus(kMission); };
    // Every worker attached and its statement kept, as the GUI thread's is.
    {
        std::vector<QFuture<TEinsatzstatus>> warm;
        for (int i = 0; i < 4 * attachments; ++i) warm.push_back(db.Run(read));
        for (auto& future : warm) future.waitForFinished();
    }

    for (auto _ : state) {
        QEventLoop loop;
        QObject context;
        std::vector<double> lateness;
        QElapsedTimer sinceTick;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(kTickMs);
        QObject::connect(&ticker, &QTimer::timeout, &context, [&] {
            lateness.push_back(std::max(0.0, double(sinceTick.nsecsElapsed()) / 1e6 - kTickMs));
            sinceTick.restart();
        });

        QFutureWatcher<TNUVQueryResult> busy;
        QObject::connect(&busy, &QFutureWatcher<TNUVQueryResult>::finished, &loop,
                         &QEventLoop::quit);
        busy.setFuture(db.RunQuery(kBusyStatement));
        sinceTick.start();
        ticker.start();

        // A round's 100 reads are handed over at once; the next round begins when the last of
        // them has come back to this thread.
        int done = 0;
        int failed = 0;
        std::vector<double> parallelMs;
        std::function<void()> startRound;
        const auto delivered = [&] {
            if (++done < kReads) return;
            parallelMs.push_back(double(clock.nsecsElapsed()) / 1e6);
            if (int(parallelMs.size()) < kRounds) startRound();
        };
        startRound = [&] {
            done = 0;
            clock.start();
            for (int i = 0; i < kReads; ++i) {
                db.Run(read)
                    .then(&context,
                          [&](TEinsatzstatus status) {
                              if (status != esErfasst) ++failed;
                              delivered();
                          })
                    .onFailed(&context, [&] {
                        ++failed;
                        delivered();
                    });
            }
        };
        startRound();
        QTimer::singleShot(kGiveUpMs, &loop, &QEventLoop::quit);
        loop.exec();
        ticker.stop();

        if (!busy.isFinished() || int(parallelMs.size()) < kRounds) {
            state.SkipWithError("the calls did not end");
            return;
        }
        if (failed > 0 || busy.future().resultCount() != 1) {
            state.SkipWithError("a call failed");
            return;
        }
        state.counters["attachments"] = attachments;
        state.counters["ticks"] = double(lateness.size());
        state.counters["gui_latency_max_ms"] = percentile(lateness, 1.0);
        state.counters["gui_latency_p99_ms"] = percentile(lateness, 0.99);
        const double parallel = percentile(parallelMs, 0.5);
        const double sequential = percentile(sequentialMs, 0.5);
        state.counters["reads_parallel_ms"] = parallel;
        state.counters["reads_sequential_ms"] = sequential;
        state.counters["parallel_vs_sequential"] = sequential / parallel;
    }
}

// The installation's default number of worker attachments: one for the long statement, three
// for the reads.
BENCHMARK(AsyncQuery)->ArgName("attachments")->Arg(4)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
