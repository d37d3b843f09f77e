/*
 * Converts decimal or hexadecimal text to a 32- or 64-bit integer and refuses what does not fit.
 * Both public functions go through parse(), which strips blanks, sign and prefix, checks the
 * digits against a limit and applies the sign last.
 */
#include "IntegerText.h"

#include <limits>

namespace nuv::db {

namespace {

int digitValue(QChar c, int base) {
    int v = -1;
    if (c >= u'0' && c <= u'9')
        v = c.unicode() - u'0';
    else if (c >= u'a' && c <= u'f')
        v = c.unicode() - u'a' + 10;
    else if (c >= u'A' && c <= u'F')
        v = c.unicode() - u'A' + 10;
    // A letter in a decimal number has a value of 10 or more and is refused here.
    return v < base ? v : -1;
}

// Magnitude and sign; hexadecimal numbers may use the full unsigned range of the target width
// (they are bit patterns), decimal ones only the signed range.
std::optional<qint64> parse(QStringView text, int bits) {
    qsizetype i = 0;
    while (i < text.size() && text[i] == u' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i < text.size() && text[i] == u'$') {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == u'0' &&
               (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    if (i >= text.size()) return std::nullopt;
    // A negative decimal may be one larger: -2147483648 fits 32 bits, 2147483648 does not.
    const quint64 limit = base == 16 ? (bits == 64 ? std::numeric_limits<quint64>::max()
                                                   : quint64(std::numeric_limits<quint32>::max()))
                                     : (bits == 64 ? quint64(std::numeric_limits<qint64>::max())
                                                   : quint64(std::numeric_limits<qint32>::max())) +
                                           (negative ? 1 : 0);
    quint64 value = 0;
    for (; i < text.size(); ++i) {
        const int d = digitValue(text[i], base);
        if (d < 0) return std::nullopt;
        // Tested before multiplying, so value never overflows. With limit 2147483647, 214748364
        // may be followed by 7 but not by 8.
        if (value > (limit - quint64(d)) / quint64(base)) return std::nullopt;
        value = value * quint64(base) + quint64(d);
    }
    qint64 result;
    // At 32 bits the pattern is sign-extended: "$FFFFFFFF" gives -1.
    if (base == 16 && bits == 32)
        result = qint32(quint32(value));
    else
        result = qint64(value);
    return negative ? qint64(0 - quint64(result)) : result;
}

}  // namespace

std::optional<qint32> textToInt32(QStringView text) {
    const auto v = parse(text, 32);
    if (!v) return std::nullopt;
    return qint32(*v);
}

std::optional<qint64> textToInt64(QStringView text) { return parse(text, 64); }

}  // namespace nuv::db
