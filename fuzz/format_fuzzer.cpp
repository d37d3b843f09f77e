// The format function on any format text with any arguments: it returns a text or throws its
// conversion error, nothing else (no other exception, no crash, no runaway allocation).

#include <nuv/Exceptions.h>
#include <nuv/Format.h>

#include <fuzzer/FuzzedDataProvider.h>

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
    return 0;
}
