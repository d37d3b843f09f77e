#pragma once

#include <QString>
#include <QStringList>

// "-h" or "--help" among the arguments (letters in any case): print the usage and do nothing else.
bool helpRequested(const QStringList& arguments);

// The usage text that --help prints.
QString usageText();
