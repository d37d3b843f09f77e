#include <nuv/LogFile.h>

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

// One entry written and synced to disk, as every entry of the log file is.
static void BM_LogFileAdd(benchmark::State& state) {
    QTemporaryDir dir;
    TLogFile log;
    log.Open(dir.filePath(QStringLiteral("nuvcloseeinsatz.log")), 9);
    const QString text = QStringLiteral("Einsatz 2026-004711 geschlossen.");
    for (auto _ : state) log.Add(6, text);
}
BENCHMARK(BM_LogFileAdd);

// An entry above the level: dropped before anything is built.
static void BM_LogFileAddDropped(benchmark::State& state) {
    QTemporaryDir dir;
    TLogFile log;
    log.Open(dir.filePath(QStringLiteral("nuvcloseeinsatz.log")), 5);
    const QString text = QStringLiteral("Einsatz 2026-004711 geschlossen.");
    for (auto _ : state) log.Add(9, text);
}
BENCHMARK(BM_LogFileAddDropped);

// Building an entry's text with the formatted form.
static void BM_FormatText(benchmark::State& state) {
    const QString format = QStringLiteral("Einsatz %s: %d Einsatzmittel, %.2f h");
    for (auto _ : state)
        benchmark::DoNotOptimize(nuv::FormatText(format, QStringLiteral("2026-004711"), 3, 2.5));
}
BENCHMARK(BM_FormatText);
