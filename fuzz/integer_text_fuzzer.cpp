// The dispatch system's integer reader on any text, in its 32- and 64-bit forms: a decimal
// 32-bit value must be read alike by the 64-bit form (a hexadecimal text is a bit pattern of the
// form's width, so "$FFFFFFFF" is -1 in 32 bits only), and a value written back in decimal must
// read as itself.

#include <nuv/StrToInt.h>

#include <QString>
#include <cstdlib>
#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<qint32> int32 = nuv::strToInt(text);
    const std::optional<qint64> int64 = nuv::strToInt64(text);
    const bool hexadecimal =
        text.contains(QLatin1Char('$')) || text.contains(QLatin1Char('x'), Qt::CaseInsensitive);
    if (int32 && !hexadecimal && int64 != qint64(*int32)) std::abort();
    if (!hexadecimal && int64 && *int64 >= std::numeric_limits<qint32>::min() &&
        *int64 <= std::numeric_limits<qint32>::max() && int32 != qint32(*int64))
        std::abort();
    if (int32 && nuv::strToInt(QString::number(*int32)) != int32) std::abort();
    if (int64 && nuv::strToInt64(QString::number(*int64)) != int64) std::abort();
    return 0;
}
