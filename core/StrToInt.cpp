/*
 * Reads the text once from left to right: blanks, sign, base prefix, then digits gathered in 64
 * bits and checked against a limit that depends on base and sign.
 */
#include <nuv/StrToInt.h>

#include <limits>

namespace nuv {

namespace {

int digitValue(QChar c, int base) {
    const char16_t u = c.unicode();
    int v = -1;
    if (u >= u'0' && u <= u'9') {
        v = u - u'0';
    } else if (base == 16 && u >= u'a' && u <= u'f') {
        v = u - u'a' + 10;
    } else if (base == 16 && u >= u'A' && u <= u'F') {
        v = u - u'A' + 10;
    }
    return v < base ? v : -1;
}

}  // namespace

std::optional<qint32> strToInt(QStringView text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == u' ') {
        ++i;
    }
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i < n && text[i] == u'$') {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    // Digits are required: an empty text, "-", "$" or "0x" ends here without a value.
    if (i == n) {
        return std::nullopt;
    }
    // Decimal numbers are signed values; hexadecimal ones are bit patterns of 32 bits.
    const quint64 limit = base == 16
                              ? quint64(std::numeric_limits<quint32>::max())
                              : quint64(std::numeric_limits<qint32>::max()) + (negative ? 1 : 0);
    quint64 magnitude = 0;
    for (; i < n; ++i) {
        const int d = digitValue(text[i], base);
        if (d < 0) {
            return std::nullopt;
        }
        // Checking after each digit keeps the magnitude within 32 bits before the next step, so
        // the 64-bit product cannot overflow however long the text is.
        magnitude = magnitude * quint64(base) + quint64(d);
        if (magnitude > limit) {
            return std::nullopt;
        }
    }
    const quint32 pattern = static_cast<quint32>(magnitude);
    // Negating unsigned avoids signed overflow: "-2147483648" has the pattern 0x80000000, which
    // stays the same and converts to the smallest qint32.
    return static_cast<qint32>(negative ? 0u - pattern : pattern);
}

}  // namespace nuv
