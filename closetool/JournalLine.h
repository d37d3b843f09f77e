#pragma once

#include <QString>

// A log entry as the system journal reads it from standard error: the syslog priority of its
// level ("<0>" to "<7>"; the two extra debug levels as "<7>") and the entry on one line.
QString journalLine(int level, const QString& text);
