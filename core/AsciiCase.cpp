/*
 * Maps letter case by adding a fixed offset to each UTF-16 unit within one letter range, so the
 * text keeps its length.
 */
#include <nuv/AsciiCase.h>

#include <utility>

namespace nuv {

namespace {

QString shifted(QString text, char16_t first, char16_t last, int offset) {
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        if (u >= first && u <= last) c = QChar(char16_t(u + offset));
    }
    return text;
}

}  // namespace

// The offset is 65 - 97 = -32.
QString asciiUpper(QString text) { return shifted(std::move(text), u'a', u'z', u'A' - u'a'); }

QString asciiLower(QString text) { return shifted(std::move(text), u'A', u'Z', u'a' - u'A'); }

}  // namespace nuv
