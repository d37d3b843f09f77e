#pragma once

#include <nuv/nuvcore_export.h>

#include <QChar>
#include <QList>
#include <QString>
#include <QStringView>

#include <array>
#include <concepts>
#include <span>
#include <string>

namespace nuv {

// One argument of format() and FormatText(). Only the kinds the format letters accept can be
// built; a bool or a pointer other than a text does not compile, so a wrong argument type is
// caught at build time wherever it can be.
class NUV_CORE_EXPORT FormatArg {
public:
    enum class Kind { Integer, Int64, UInt64, Float, String };

    template <typename T>
        requires std::integral<T> && (!std::same_as<T, bool>) && (!std::same_as<T, char>) &&
                 (!std::same_as<T, wchar_t>) && (!std::same_as<T, char8_t>) &&
                 (!std::same_as<T, char16_t>) && (!std::same_as<T, char32_t>)
    FormatArg(T value) {  // NOLINT(google-explicit-constructor): built from argument lists
        if constexpr (std::is_signed_v<T>) {
            m_kind = sizeof(T) <= 4 ? Kind::Integer : Kind::Int64;
            m_int = static_cast<qint64>(value);
        } else if constexpr (sizeof(T) < 4) {
            m_kind = Kind::Integer;
            m_int = static_cast<qint64>(value);
        } else if constexpr (sizeof(T) == 4) {
            m_kind = Kind::Int64;
            m_int = static_cast<qint64>(value);
        } else {
            m_kind = Kind::UInt64;
            m_uint = static_cast<quint64>(value);
        }
    }
    template <std::floating_point T>
    FormatArg(T value) : m_kind(Kind::Float), m_float(static_cast<double>(value)) {}
    FormatArg(const QString& value) : m_kind(Kind::String), m_text(value) {}
    FormatArg(QStringView value) : m_kind(Kind::String), m_text(value.toString()) {}
    FormatArg(const char* utf8) : m_kind(Kind::String), m_text(QString::fromUtf8(utf8)) {}
    FormatArg(const std::string& utf8)
        : m_kind(Kind::String), m_text(QString::fromStdString(utf8)) {}
    FormatArg(char value) : m_kind(Kind::String), m_text(QChar::fromLatin1(value)) {}
    FormatArg(QChar value) : m_kind(Kind::String), m_text(value) {}
    FormatArg(bool) = delete;
    FormatArg(std::nullptr_t) = delete;
    template <typename T>
        requires(!std::same_as<std::remove_cv_t<T>, char>)
    FormatArg(T*) = delete;

    Kind kind() const { return m_kind; }
    qint64 integer() const { return m_int; }
    quint64 unsignedInteger() const { return m_uint; }
    double floating() const { return m_float; }
    const QString& text() const { return m_text; }

private:
    Kind m_kind = Kind::Integer;
    qint64 m_int = 0;
    quint64 m_uint = 0;
    double m_float = 0.0;
    QString m_text;
};

// Fills a format text with arguments, in the manner the dispatch system's programs have always
// formatted their telegrams and messages: "%" [index ":"] ["-"] [width] ["." precision] type,
// where index, width and precision may be "*" (taken from the next argument, which must be a
// 32-bit integer) and "%%" is a percent sign. Types, in upper or lower case:
//   d  decimal integer; precision = minimum number of digits
//   u  unsigned decimal integer (a negative 32-bit value as its 32-bit two's complement,
//      a negative 64-bit one as its 64-bit two's complement)
//   x  hexadecimal integer in capitals; precision = minimum number of digits, as u for negatives
//   s  text (also a single character); precision = maximum number of characters
//   f  fixed-point floating value, precision decimals (default 2)
//   n  as f, with the locale's group separator in the integer part
// f and n use the decimal point of the default locale (QLocale()). Width pads with blanks on the
// left, or on the right with "-". Arguments are used in order; an index sets the position from
// which the next ones are taken. Arguments beyond those the format uses are ignored.
// Throws nuv::ConversionError "Format '<format>' ungültig oder nicht kompatibel mit Argument" for
// an unknown type letter, an unfinished specifier or an argument of the wrong kind, and
// "Kein Argument für Format '<format>'" when the arguments run out; <format> is the whole
// format text.
NUV_CORE_EXPORT QString formatArgs(const QString& format, std::span<const FormatArg> args);

// The same, with the arguments as a list: format(sFormat, {sUsername, 7}).
NUV_CORE_EXPORT QString format(const QString& fmt, const QList<FormatArg>& args);

// The same, with the arguments as parameters: FormatText(Text, sUsername, 7).
template <typename... TArgs>
QString FormatText(const QString& format, const TArgs&... args) {
    const std::array<FormatArg, sizeof...(TArgs)> list{FormatArg(args)...};
    return formatArgs(format, list);
}

}  // namespace nuv
