/*
 * Turns text into 32- or 64-bit integers through one template that reads leading blanks, a sign, a
 * base prefix and digits, in that order. Text that does not fit yields nullopt; the exception is a
 * separate function for callers to raise.
 */
#include <nuv/StrToInt.h>

#include <nuv/Exceptions.h>

#include <limits>
#include <type_traits>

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

template <typename Int>
std::optional<Int> parseInteger(QStringView text) {
    using Pattern = std::make_unsigned_t<Int>;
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
    // Empty text, or blanks, a sign or a prefix with no digit after them.
    if (i == n) {
        return std::nullopt;
    }
    // Decimal numbers are signed values; hexadecimal ones are bit patterns of the width.
    const Pattern limit = base == 16 ? std::numeric_limits<Pattern>::max()
                                     : Pattern(std::numeric_limits<Int>::max()) + (negative ? 1 : 0);
    Pattern magnitude = 0;
    for (; i < n; ++i) {
        const int d = digitValue(text[i], base);
        // Tested before multiplying, so magnitude never wraps. For qint32, 214748364 followed by 8
        // exceeds (2147483647 - 8) / 10 = 214748363 and is refused; after "-" the limit is one
        // higher and it passes. A trailing blank is no digit and fails too.
        if (d < 0 || magnitude > (limit - Pattern(d)) / Pattern(base)) {
            return std::nullopt;
        }
        magnitude = magnitude * Pattern(base) + Pattern(d);
    }
    // Negating in the unsigned type keeps the lowest value free of signed overflow; "$FFFFFFFF"
    // becomes -1 as qint32.
    return static_cast<Int>(negative ? Pattern(0) - magnitude : magnitude);
}

}  // namespace

std::optional<qint32> strToInt(QStringView text) { return parseInteger<qint32>(text); }

std::optional<qint64> strToInt64(QStringView text) { return parseInteger<qint64>(text); }

void throwNotAnInteger(QStringView text) {
    throw ConversionError(QStringLiteral("'%1' ist kein gültiger Integerwert").arg(text));
}

}  // namespace nuv
