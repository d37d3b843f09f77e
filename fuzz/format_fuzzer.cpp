// The format function on any format text with any arguments: it returns a text or throws its
// conversion error, nothing else (no other exception, no crash, no runaway allocation).

#include <nuv/Exceptions.h>
#include <nuv/Format.h>

#include <algorithm>
#include <fuzzer/FuzzedDataProvider.h>

namespace {

// Widths and precisions of up to a million characters are valid, and the corpus drifted to
// formats full of them: within a minute a run slowed from 43,000 inputs a second to 1,000. An
// input that asks for more padding than this still runs; it is only not kept in the corpus to
// breed more of its kind.
constexpr qint64 MaxKeptPadding = 64 * 1024;

// An upper bound of the padding a format asks for: every number written in it counts as a
// width, and every "*" as the largest integer argument.
qint64 requestedPadding(const QString& format, const QList<nuv::FormatArg>& args) {
    qint64 largest = 0;
    for (const nuv::FormatArg& arg : args)
        if (arg.kind() == nuv::FormatArg::Kind::Integer) largest = std::max(largest, arg.integer());
    qint64 total = 0;
    qint64 number = 0;
    for (const QChar c : format) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            number = std::min(number * 10 + (c.unicode() - '0'), MaxKeptPadding + 1);
            continue;
        }
        total += number + (c == QLatin1Char('*') ? largest : 0);
        number = 0;
    }
    return total + number;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    QList<nuv::FormatArg> args;
    const int count = input.ConsumeIntegralInRange(0, 6);
    for (int i = 0; i < count; ++i) {
        switch (input.ConsumeIntegralInRange(0, 4)) {
            case 0: args.append(input.ConsumeIntegral<qint32>()); break;
            case 1: args.append(input.ConsumeIntegral<qint64>()); break;
            case 2: args.append(input.ConsumeIntegral<quint64>()); break;
            case 3: args.append(input.ConsumeFloatingPoint<double>()); break;
            default: args.append(QString::fromUtf8(input.ConsumeRandomLengthString(64)));
        }
    }
    const QString format = QString::fromUtf8(input.ConsumeRemainingBytesAsString());
    try {
        nuv::format(format, args);
    } catch (const nuv::ConversionError&) {
    }
    return requestedPadding(format, args) <= MaxKeptPadding ? 0 : -1;
}
