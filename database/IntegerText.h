#pragma once

#include <QString>
#include <optional>

namespace nuv::db {

// The dispatch system's text-to-integer conversion: optional leading blanks, an optional sign,
// then decimal digits, or hexadecimal digits after "$" or "0x". Nothing may follow the digits.
// Empty when the text is not such a number or does not fit.
std::optional<qint32> textToInt32(QStringView text);
std::optional<qint64> textToInt64(QStringView text);

}  // namespace nuv::db
