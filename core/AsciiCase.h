#pragma once

#include <QString>

namespace nuv {

// The text with only the letters A to Z changed in case, as the dispatch system's other programs
// compare identifiers and store user names; umlauts and every other character stay as they are
// (QString's own case mapping follows Unicode).
QString asciiUpper(QString text);
QString asciiLower(QString text);

}  // namespace nuv
