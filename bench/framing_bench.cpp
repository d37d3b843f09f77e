// Receive path throughput: wire bytes decoded, framed and (for the client) dispatched, for a
// stream of small telegrams fed in reads of 4 KiB and in one large read. Cost must grow
// linearly with the bytes received, however many frames a read holds.

#include <nuv/NUVClient.h>
#include "NUVClientProbe.h"
#include "TelegrammFramer.h"
#include "WireCodec.h"

#include <benchmark/benchmark.h>


namespace {

constexpr qsizetype ReadSize = 4096;

// Builds count framed telegrams back to back, with a single 0x05 byte after the first and then
// after every 50th one, outside the frame text. A count of 1000 therefore holds 20 of these bytes.
QByteArray telegrammStream(int count) {
    QByteArray bytes;
    for (int i = 0; i < count; ++i) {
        bytes += nuv::framed(QStringLiteral("UPDATE|EMITTEL|Florian Stadt 1/46-") +
                             QString::number(i))
                     .toLatin1();
        if (i % 50 == 0) bytes += '\x05';
    }
    return bytes;
}

// Feeds the same prebuilt stream to feed once per iteration, so building it is not timed. What
// feed captures lives on from one iteration to the next.
template <typename Feed>
void run(benchmark::State& state, qsizetype readSize, Feed&& feed) {
    const QByteArray bytes = telegrammStream(int(state.range(0)));
    // A readSize of 0 means one read holding the whole stream.
    const qsizetype chunk = readSize > 0 ? readSize : bytes.size();
    for (auto _ : state) {
        // The last read is cut to what is left, because sliced must not reach past the end of the
        // bytes.
        for (qsizetype pos = 0; pos < bytes.size(); pos += chunk)
            feed(QByteArrayView(bytes).sliced(pos, qMin(chunk, bytes.size() - pos)));
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
    // N is the number of telegrams, not of bytes.
    state.SetComplexityN(state.range(0));
}

void framing(benchmark::State& state, qsizetype readSize) {
    nuv::WireCodec codec(QStringLiteral("windows-1252"));
    nuv::TelegrammFramer framer;
    qint64 frames = 0;
    // Each read is drained of its complete frames before the next is appended. A 4 KiB read can
    // end inside a telegram, whose rest arrives with the next one.
    run(state, readSize, [&](QByteArrayView read) {
        framer.append(codec.decode(read));
        QString telegramm;
        while (framer.takeNext(telegramm)) ++frames;
    });
    benchmark::DoNotOptimize(frames);
}

void dispatch(benchmark::State& state, qsizetype readSize) {
    nuv::WireCodec codec(QStringLiteral("windows-1252"));
    TNUVClient client(nullptr);
    qint64 received = 0;
    // Counting in the callback gives the dispatched telegrams a visible effect, which
    // DoNotOptimize then keeps.
    client.OnTelegrammRX = [&](QObject*, const QString&) { ++received; };
    run(state, readSize, [&](QByteArrayView read) {
        TNUVClientProbe::receive(client, codec.decode(read));
    });
    benchmark::DoNotOptimize(received);
}

void BM_Framing_Reads4KiB(benchmark::State& state) { framing(state, ReadSize); }
void BM_Framing_OneRead(benchmark::State& state) { framing(state, 0); }
void BM_Dispatch_Reads4KiB(benchmark::State& state) { dispatch(state, ReadSize); }
void BM_Dispatch_OneRead(benchmark::State& state) { dispatch(state, 0); }

// One frame of N KiB arriving in reads of 4 KiB: the open frame is not searched again per read.
void BM_Framing_LargeFrameIn4KiBReads(benchmark::State& state) {
    // The two delimiters make the frame N * 1024 + 2 bytes long. For N = 64 that is 65538 bytes:
    // 16 full reads that complete nothing, then one of 2 bytes that brings the closing 0x03.
    const QByteArray bytes = '\x02' + QByteArray(state.range(0) * 1024, 'x') + '\x03';
    nuv::WireCodec codec(QStringLiteral("windows-1252"));
    nuv::TelegrammFramer framer;
    for (auto _ : state) {
        for (qsizetype pos = 0; pos < bytes.size(); pos += ReadSize) {
            framer.append(codec.decode(QByteArrayView(bytes).sliced(pos, qMin(ReadSize, bytes.size() - pos))));
            QString telegramm;
            while (framer.takeNext(telegramm)) benchmark::DoNotOptimize(telegramm);
        }
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
    // N is the frame's size in KiB here.
    state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_Framing_Reads4KiB)->RangeMultiplier(10)->Range(1000, 100000)->Complexity(benchmark::oN);
BENCHMARK(BM_Framing_OneRead)->RangeMultiplier(10)->Range(1000, 100000)->Complexity(benchmark::oN);
BENCHMARK(BM_Dispatch_Reads4KiB)->RangeMultiplier(10)->Range(1000, 100000)->Complexity(benchmark::oN);
BENCHMARK(BM_Dispatch_OneRead)->RangeMultiplier(10)->Range(1000, 100000)->Complexity(benchmark::oN);
// Runs with 64, 256 and 1024 KiB and fits the times to a linear cost.
BENCHMARK(BM_Framing_LargeFrameIn4KiBReads)->RangeMultiplier(4)->Range(64, 1024)->Complexity(benchmark::oN);

}  // namespace
