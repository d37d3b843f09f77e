/*
 * Expands a format string against a list of arguments in one pass from left to right. Both public
 * functions end in a Formatter, whose run() copies plain text and leaves each percent specifier to
 * specifier(), which parses it, converts one argument and pads the result. These steps share the
 * parse position and the index of the next argument, so the order of reads matters: a width or
 * precision given as * takes its argument before the value does. A mismatch throws, and no partial
 * text is returned.
 */
#include <nuv/Format.h>

#include <nuv/Exceptions.h>

#include <QLocale>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

namespace nuv {

namespace {

// Keeps a reference to the format and a view of the arguments, so both must outlive run(). The
// positions are not reset, so one object serves one run.
class Formatter {
public:
    Formatter(const QString& format, std::span<const FormatArg> args)
        : m_format(format), m_args(args) {}

    QString run() {
        QString out;
        out.reserve(m_format.size() + 16 * static_cast<qsizetype>(m_args.size()));
        while (m_pos < m_format.size()) {
            const QChar c = m_format.at(m_pos++);
            if (c != QLatin1Char('%')) {
                out += c;
                continue;
            }
            // A lone percent sign at the end passes this test, as peek() then gives a null
            // character, and specifier() throws.
            if (peek() == QLatin1Char('%')) {
                ++m_pos;
                out += QLatin1Char('%');
                continue;
            }
            out += specifier();
        }
        return out;
    }

private:
    [[noreturn]] void invalid() const {
        throw ConversionError(
            QStringLiteral("Format '%1' ungültig oder nicht kompatibel mit Argument")
                .arg(m_format));
    }
    [[noreturn]] void missing() const {
        throw ConversionError(QStringLiteral("Kein Argument für Format '%1'").arg(m_format));
    }

    // The null character at the end matches none of the characters the parser looks for, so
    // callers need no bounds check of their own.
    QChar peek() const { return m_pos < m_format.size() ? m_format.at(m_pos) : QChar(); }

    const FormatArg& nextArg() {
        // An explicit index can put m_next outside the list, so both ends are checked before the
        // cast to size_t.
        if (m_next < 0 || m_next >= static_cast<qsizetype>(m_args.size())) missing();
        return m_args[static_cast<size_t>(m_next++)];
    }

    // Index, width and precision beyond this are refused, whether written or taken from an
    // argument: a width of two thousand million would otherwise end in an allocation failure.
    static constexpr qint64 MaxNumber = 1'000'000;

    // A number in the specifier, or "*" for the next argument.
    std::optional<qint64> number() {
        if (peek() == QLatin1Char('*')) {
            ++m_pos;
            const FormatArg& arg = nextArg();
            // Only the upper bound is checked: a negative width or precision gets through, and the
            // code using it has to cope.
            if (arg.kind() != FormatArg::Kind::Integer || arg.integer() > MaxNumber) invalid();
            return arg.integer();
        }
        // isDigit() also accepts digits of other scripts, for which subtracting '0' would give a
        // wrong value; hence the ASCII limit.
        if (!peek().isDigit() || peek().unicode() > 127) return std::nullopt;
        qint64 value = 0;
        while (peek().isDigit() && peek().unicode() <= 127) {
            value = value * 10 + (peek().unicode() - '0');
            // Checked after each digit, so value cannot overflow however long the digit string is.
            if (value > MaxNumber) invalid();
            ++m_pos;
        }
        return value;
    }

    QString specifier() {
        std::optional<qint64> first = number();
        // The first number is an index only if a colon follows, otherwise it is already the width.
        // An index also moves the running position: after %1:s a plain %s takes argument 2,
        // counted from 0.
        if (first && peek() == QLatin1Char(':')) {
            ++m_pos;
            m_next = *first;
            first.reset();
        }
        bool leftAlign = false;
        if (!first) {
            if (peek() == QLatin1Char('-')) {
                ++m_pos;
                leftAlign = true;
            }
            first = number();
        }
        const qint64 width = first.value_or(0);
        std::optional<qint64> precision;
        if (peek() == QLatin1Char('.')) {
            ++m_pos;
            // A point without a number means precision 0, so %.s gives an empty text.
            precision = number().value_or(0);
        }
        if (m_pos >= m_format.size()) invalid();
        // The type may be in either case. A character outside Latin-1 becomes 0 and ends in the
        // default branch.
        const char type = static_cast<char>(m_format.at(m_pos++).toLower().toLatin1());

        QString text;
        switch (type) {
            case 'd':
                text = decimal(nextArg(), precision);
                break;
            case 'u':
                text = unsignedDecimal(nextArg(), precision);
                break;
            case 'x':
                text = hexadecimal(nextArg(), precision);
                break;
            case 's': {
                const FormatArg& arg = nextArg();
                if (arg.kind() != FormatArg::Kind::String) invalid();
                text = precision && *precision >= 0 ? arg.text().left(*precision) : arg.text();
                break;
            }
            case 'f':
            case 'n': {
                const FormatArg& arg = nextArg();
                if (arg.kind() != FormatArg::Kind::Float) invalid();
                // Two decimals unless the format says otherwise. The clamp turns a negative
                // precision into 0 and keeps the cast to int in range.
                text = fixed(arg.floating(),
                             static_cast<int>(std::clamp<qint64>(precision.value_or(2), 0, 18)),
                             type == 'n');
                break;
            }
            default:
                invalid();
        }
        // Width only pads: longer text is never cut, and a negative width has no effect.
        if (width > text.size()) {
            const QString padding(width - text.size(), QLatin1Char(' '));
            text = leftAlign ? text + padding : padding + text;
        }
        return text;
    }

    static QString withMinimumDigits(QString digits, std::optional<qint64> precision) {
        if (precision && *precision > digits.size())
            digits.prepend(QString(*precision - digits.size(), QLatin1Char('0')));
        return digits;
    }

    QString decimal(const FormatArg& arg, std::optional<qint64> precision) const {
        switch (arg.kind()) {
            case FormatArg::Kind::Integer:
            case FormatArg::Kind::Int64: {
                const qint64 v = arg.integer();
                // Negating in unsigned arithmetic also works for the lowest qint64, whose
                // magnitude does not fit in qint64. The sign is added after the zeros, so -5 with
                // precision 3 gives -005.
                const quint64 magnitude =
                    v < 0 ? 0 - static_cast<quint64>(v) : static_cast<quint64>(v);
                const QString digits = withMinimumDigits(QString::number(magnitude), precision);
                return v < 0 ? QLatin1Char('-') + digits : digits;
            }
            case FormatArg::Kind::UInt64:
                return withMinimumDigits(QString::number(arg.unsignedInteger()), precision);
            default:
                invalid();
        }
    }

    quint64 unsignedValue(const FormatArg& arg) const {
        switch (arg.kind()) {
            case FormatArg::Kind::Integer:
                // The argument's kind decides the size: -1 as Integer is cut to 32 bits and gives
                // FFFFFFFF in hexadecimal, as Int64 it gives sixteen F.
                return static_cast<quint32>(static_cast<qint32>(arg.integer()));
            case FormatArg::Kind::Int64:
                return static_cast<quint64>(arg.integer());
            case FormatArg::Kind::UInt64:
                return arg.unsignedInteger();
            default:
                invalid();
        }
    }

    QString unsignedDecimal(const FormatArg& arg, std::optional<qint64> precision) const {
        return withMinimumDigits(QString::number(unsignedValue(arg)), precision);
    }

    QString hexadecimal(const FormatArg& arg, std::optional<qint64> precision) const {
        return withMinimumDigits(QString::number(unsignedValue(arg), 16).toUpper(), precision);
    }

    // Rounds half away from zero on the value's 17 significant decimal digits, so that 0.125
    // with two decimals gives 0.13, as the dispatch programs' reports have always shown it.
    static QString fixed(double value, int decimals, bool grouped) {
        if (std::isnan(value)) return QStringLiteral("NAN");
        if (std::isinf(value)) return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");

        const bool negative = std::signbit(value);
        char buffer[64];
        // One digit before the point and 16 after it make the 17 digits. to_chars ignores the
        // locale, so the point is always '.'.
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                          std::chars_format::scientific, 16);
        std::string digits;
        const char* p = buffer;
        for (; p < result.ptr && *p != 'e'; ++p)
            if (*p != '.') digits += *p;
        int exponent = 0;
        if (p < result.ptr) {
            ++p;
            // from_chars accepts a minus sign but no plus sign.
            if (*p == '+') ++p;
            std::from_chars(p, result.ptr, exponent);
        }

        // digits = d1 d2 ... d17, value = 0.d1d2...d17 * 10^(exponent + 1)
        int pointPos = exponent + 1;
        // Number of leading digits that survive. For 0.125 with two decimals the exponent is -1,
        // pointPos 0 and keep 2: the third digit, 5, rounds 12 up to 13. A negative keep means the
        // value is too small to round up to the last decimal.
        int keep = pointPos + decimals;
        if (keep < 0) {
            digits.clear();
        } else if (keep < static_cast<int>(digits.size())) {
            const bool roundUp = digits[static_cast<size_t>(keep)] >= '5';
            digits.resize(static_cast<size_t>(keep));
            if (roundUp) {
                int i = keep - 1;
                for (; i >= 0; --i) {
                    if (digits[static_cast<size_t>(i)] == '9') {
                        digits[static_cast<size_t>(i)] = '0';
                    } else {
                        ++digits[static_cast<size_t>(i)];
                        break;
                    }
                }
                // The carry ran through every kept digit, or none was kept. 9.996 with two
                // decimals goes from 999 to 000, then 1000 with pointPos 2, giving 10 and 00.
                if (i < 0) {
                    digits.insert(digits.begin(), '1');
                    ++pointPos;
                }
            }
        }
        // Place the digits around the decimal point, padding with zeros on either side.
        std::string integerPart;
        std::string fraction;
        for (int i = 0; i < pointPos; ++i)
            integerPart +=
                i < static_cast<int>(digits.size()) ? digits[static_cast<size_t>(i)] : '0';
        for (int i = 0; i < decimals; ++i) {
            // Negative for the zeros right after the point: 0.05 has pointPos -1, so the first
            // decimal is 0 and the second 5.
            const int at = pointPos + i;
            fraction += at >= 0 && at < static_cast<int>(digits.size())
                            ? digits[static_cast<size_t>(at)]
                            : '0';
        }
        const size_t firstNonZero = integerPart.find_first_not_of('0');
        integerPart = firstNonZero == std::string::npos ? "0" : integerPart.substr(firstNonZero);

        const QLocale locale;
        QString text;
        if (grouped) {
            const QString separator = locale.groupSeparator();
            for (size_t i = 0; i < integerPart.size(); ++i) {
                // Counts the digits still to come, so groups form from the right: 1234567 is split
                // before the 2 and the 5.
                if (i > 0 && (integerPart.size() - i) % 3 == 0) text += separator;
                text += QLatin1Char(integerPart[i]);
            }
        } else {
            text = QString::fromLatin1(integerPart);
        }
        if (decimals > 0) text += locale.decimalPoint() + QString::fromLatin1(fraction);

        // Tested on the rounded digits, so -0.001 with two decimals shows no minus sign.
        const bool allZero =
            integerPart == "0" && fraction.find_first_not_of('0') == std::string::npos;
        return negative && !allZero ? QLatin1Char('-') + text : text;
    }

    const QString& m_format;
    std::span<const FormatArg> m_args;
    qsizetype m_pos = 0;
    qint64 m_next = 0;
};

}  // namespace

QString formatArgs(const QString& format, std::span<const FormatArg> args) {
    return Formatter(format, args).run();
}

QString format(const QString& fmt, const QList<FormatArg>& args) {
    return formatArgs(fmt, std::span<const FormatArg>(args.constData(), size_t(args.size())));
}

}  // namespace nuv
