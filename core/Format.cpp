#include "Format.h"

#include "Exceptions.h"

#include <cstdint>

namespace nuv {

namespace {

[[noreturn]] void invalid(QStringView spec) {
    throw ConversionError(QStringLiteral("Format '%1' ungültig oder nicht kompatibel mit Argument")
                              .arg(spec));
}

[[noreturn]] void missing(QStringView spec) {
    throw ConversionError(QStringLiteral("Kein Argument für Format '%1'").arg(spec));
}

class Reader {
public:
    Reader(const QString& fmt, const QList<FormatArg>& args) : m_fmt(fmt), m_args(args) {}

    QString run() {
        QString out;
        out.reserve(m_fmt.size() + 16);
        qsizetype i = 0;
        while (i < m_fmt.size()) {
            const qsizetype pct = m_fmt.indexOf(QLatin1Char('%'), i);
            if (pct < 0) {
                out.append(QStringView(m_fmt).mid(i));
                break;
            }
            out.append(QStringView(m_fmt).mid(i, pct - i));
            i = spec(pct, out);
        }
        return out;
    }

private:
    // Reads one specifier starting at the "%" at pos, appends its text, returns the next position.
    qsizetype spec(qsizetype pos, QString& out) {
        qsizetype i = pos + 1;
        auto specText = [&] { return QStringView(m_fmt).mid(pos, qMin(i + 1, m_fmt.size()) - pos); };
        if (i < m_fmt.size() && m_fmt[i] == QLatin1Char('%')) {
            out.append(QLatin1Char('%'));
            return i + 1;
        }

        // Optional "index:", then "-", width, ".precision".
        qsizetype save = i;
        int number = -1;
        if (readDigits(i, number) && i < m_fmt.size() && m_fmt[i] == QLatin1Char(':')) {
            m_next = number;
            ++i;
        } else {
            i = save;
        }
        bool left = false;
        if (i < m_fmt.size() && m_fmt[i] == QLatin1Char('-')) {
            left = true;
            ++i;
        }
        int width = -1;
        readNumber(i, width, specText);
        int precision = -1;
        if (i < m_fmt.size() && m_fmt[i] == QLatin1Char('.')) {
            ++i;
            if (!readNumber(i, precision, specText)) invalid(specText());
        }
        if (i >= m_fmt.size()) invalid(specText());

        const QChar type = m_fmt[i].toLower();
        const FormatArg& arg = take(specText);
        QString text;
        if (type == QLatin1Char('s')) {
            if (!arg.isText()) invalid(specText());
            text = precision >= 0 ? arg.text().left(precision) : arg.text();
        } else if (type == QLatin1Char('d') || type == QLatin1Char('u') ||
                   type == QLatin1Char('x')) {
            if (arg.isText()) invalid(specText());
            text = integer(arg.number(), type.toLatin1(), precision);
        } else {
            invalid(specText());
        }
        if (width > text.size()) {
            const QString pad(width - text.size(), QLatin1Char(' '));
            text = left ? text + pad : pad + text;
        }
        out.append(text);
        return i + 1;
    }

    template <typename SpecText>
    bool readNumber(qsizetype& i, int& number, SpecText specText) {
        if (i < m_fmt.size() && m_fmt[i] == QLatin1Char('*')) {
            ++i;
            const FormatArg& arg = take(specText);
            if (arg.isText()) invalid(specText());
            number = int(arg.number());
            return true;
        }
        return readDigits(i, number);
    }

    bool readDigits(qsizetype& i, int& number) const {
        const qsizetype start = i;
        qint64 value = 0;
        while (i < m_fmt.size() && m_fmt[i] >= QLatin1Char('0') && m_fmt[i] <= QLatin1Char('9')) {
            value = qMin<qint64>(value * 10 + (m_fmt[i].unicode() - '0'), 1'000'000);
            ++i;
        }
        if (i == start) return false;
        number = int(value);
        return true;
    }

    template <typename SpecText>
    const FormatArg& take(SpecText specText) {
        if (m_next < 0 || m_next >= m_args.size()) missing(specText());
        return m_args[m_next++];
    }

    static QString integer(qint64 value, char type, int precision) {
        QString digits;
        bool negative = false;
        if (type == 'd') {
            negative = value < 0;
            digits = QString::number(negative ? -(quint64(value)) : quint64(value));
        } else {
            const bool fits32 = value >= INT32_MIN && value <= UINT32_MAX;
            const quint64 bits = fits32 ? quint64(quint32(value)) : quint64(value);
            digits = type == 'x' ? QString::number(bits, 16).toUpper() : QString::number(bits);
        }
        if (precision > digits.size())
            digits.prepend(QString(precision - digits.size(), QLatin1Char('0')));
        return negative ? QLatin1Char('-') + digits : digits;
    }

    const QString& m_fmt;
    const QList<FormatArg>& m_args;
    int m_next = 0;
};

}  // namespace

QString format(const QString& fmt, const QList<FormatArg>& args) { return Reader(fmt, args).run(); }

}  // namespace nuv
