/*
 * Works on a copy, so the caller's text stays unchanged.
 */
#include "NUVClientXor.h"

QString XorString(const QString& Text, quint16 Key) {
    QString result = Text;
    for (QChar& c : result) c = QChar(char16_t(c.unicode() ^ Key));
    return result;
}
