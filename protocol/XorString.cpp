/*
 * Applies Key to each unit of a copy, leaving Text unchanged.
 */
#include "XorString.h"

namespace nuv {

QString XorString(const QString& Text, quint16 Key) {
    QString result = Text;
    for (QChar& c : result) c = QChar(char16_t(c.unicode() ^ Key));
    return result;
}

}  // namespace nuv
