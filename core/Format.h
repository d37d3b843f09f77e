#pragma once

#include <QList>
#include <QString>
#include <variant>

namespace nuv {

// One argument of format(): a text or an integer.
class FormatArg {
public:
    FormatArg(const QString& text) : m_value(text) {}
    FormatArg(const char* text) : m_value(QString::fromUtf8(text)) {}
    FormatArg(int number) : m_value(qint64(number)) {}
    FormatArg(unsigned number) : m_value(qint64(number)) {}
    FormatArg(long number) : m_value(qint64(number)) {}
    FormatArg(qint64 number) : m_value(number) {}

    bool isText() const { return std::holds_alternative<QString>(m_value); }
    const QString& text() const { return std::get<QString>(m_value); }
    qint64 number() const { return std::get<qint64>(m_value); }

private:
    std::variant<QString, qint64> m_value;
};

// Fills a format the way the dispatch system's other programs do:
//   %[index:][-][width][.precision]type   with type d (decimal), u (unsigned decimal),
//   x (upper-case hexadecimal), s (text), and %% for a percent sign.
// Width and precision may be "*" (taken from the arguments). For d, u and x the precision is
// the least number of digits (zero-padded); for s the most characters taken. A negative number
// under u or x is shown in two's complement of 32 bits (64 when it does not fit in 32).
// Arguments beyond those the format uses are ignored.
//
// Throws nuv::ConversionError "Format '<spec>' ungültig oder nicht kompatibel mit Argument" for
// an unknown type or an argument of the wrong kind, and "Kein Argument für Format '<spec>'" when
// the arguments run out.
QString format(const QString& fmt, const QList<FormatArg>& args);

}  // namespace nuv
