#pragma once

#include <nuv/nuvcore_export.h>

#include <QString>

namespace nuv {

// The text with only the letters A to Z changed in case, as the dispatch system's other programs
// compare identifiers and store user names; umlauts and every other character stay as they are
// (QString's own case mapping follows Unicode).
NUV_CORE_EXPORT QString asciiUpper(QString text);
NUV_CORE_EXPORT QString asciiLower(QString text);

}  // namespace nuv
