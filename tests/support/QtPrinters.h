#pragma once

#include <QString>
#include <QStringList>
#include <ostream>

// Readable GoogleTest output for Qt texts (QStringList is printed element by element with it).
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
