// The two readers of the dispatch system's integer texts (core's strToInt for options and
// telegrams, the database layer's textToInt32/64) on any text: the two 32-bit readers must
// agree, a decimal 32-bit value must be read alike by the 64-bit reader (a hexadecimal text is a
// bit pattern of the reader's width, so "$FFFFFFFF" is -1 in 32 bits only), and a value written
// back in decimal must read as itself.

#include "IntegerText.h"
#include <nuv/StrToInt.h>

#include <QString>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<qint32> core = nuv::strToInt(text);
    const std::optional<qint32> int32 = nuv::db::textToInt32(text);
    const std::optional<qint64> int64 = nuv::db::textToInt64(text);
    if (core != int32) std::abort();
    const bool hexadecimal =
        text.contains(QLatin1Char('$')) || text.contains(QLatin1Char('x'), Qt::CaseInsensitive);
    if (int32 && !hexadecimal && int64 != qint64(*int32)) std::abort();
    if (int32 && nuv::strToInt(QString::number(*int32)) != int32) std::abort();
    if (int64 && nuv::db::textToInt64(QString::number(*int64)) != int64) std::abort();
    return 0;
}
