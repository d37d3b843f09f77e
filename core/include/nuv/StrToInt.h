#pragma once

#include <nuv/nuvcore_export.h>

#include <QStringView>
#include <QtGlobal>
#include <optional>

namespace nuv {

// The dispatch system's standard text-to-integer conversion, shared by the option readers, the
// database version check and the telegram handlers so that all of them accept the same texts:
// optional leading blanks, an optional sign ("+" or "-"), then either decimal digits or a
// hexadecimal number with the prefix "$" or "0x" ("0X"). Nothing may follow the digits, not even
// a blank. A decimal value, sign included, must fit a signed 32-bit integer. A hexadecimal number
// is a 32-bit pattern: up to eight significant digits, "$FFFFFFFF" is -1, and a sign negates the
// pattern's value ("-$1" is -1, "-$FFFFFFFF" is 1). Anything else gives no value.
NUV_CORE_EXPORT std::optional<qint32> strToInt(QStringView text);
// The same for 64 bits (the database's BIGINT): a hexadecimal number is a 64-bit pattern.
NUV_CORE_EXPORT std::optional<qint64> strToInt64(QStringView text);

// The error of a text that ought to be an integer and is none: throws nuv::ConversionError
// "'<text>' ist kein gültiger Integerwert".
[[noreturn]] NUV_CORE_EXPORT void throwNotAnInteger(QStringView text);

// What a reader of integer texts (strToInt, or another with the same optional result) found in
// text, or the error above.
template <typename Integer>
Integer integerOrThrow(const std::optional<Integer>& value, QStringView text) {
    if (!value) throwNotAnInteger(text);
    return *value;
}

}  // namespace nuv
