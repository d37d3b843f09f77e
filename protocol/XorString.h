#pragma once

#include <QString>

// Scrambles or unscrambles the database password of the account telegram: every UTF-16 code
// unit of Text is combined with Key by exclusive or, so the result has Text's length and
// XorString(XorString(t, k), k) == t. A key below 256 changes only the low eight bits. The
// server and every client use the same key (installation setting ScrambleKey).
//
// The scrambled password travels in a telegram, which has no escaping: the key must not turn a
// password character into a control character, "|" or a character outside the wire code page.
// For passwords of printable ASCII a key from 128 to 159 is safe (they become Latin-1 letters
// and signs); 0 sends the password as it is.
namespace nuv {

QString XorString(const QString& Text, quint16 Key);

}  // namespace nuv
