/*
 * Formats a log entry for the journal.
 */
#include "JournalLine.h"

#include <nuv/LogFile.h>

#include <algorithm>

QString journalLine(int level, const QString& text) {
    const int priority = std::clamp(level, 0, 7);
    // The text is inserted last, so a "%1" inside it stays as written.
    return QStringLiteral("<%1>%2\n").arg(priority).arg(TNUVLogFileBasics::ReplaceNotPrintableChars(text));
}
