#pragma once

#include <QString>

// Scrambles or unscrambles the database password of the account telegram: every UTF-16 code
// unit of Text is combined with Key by exclusive or, so the result has Text's length and
// XorString(XorString(t, k), k) == t. A key below 256 changes only the low eight bits. The
// server and every client use the same key (installation setting ScrambleKey).
QString XorString(const QString& Text, quint16 Key);
