#pragma once

#include "CloseRunStatements.h"

#include <QString>
#include <QStringList>

// What the command line asks for. Options are compared whole and without regard to the case of
// ASCII letters; a later option overrides an earlier one for the same limit, others are ignored.
// The command line is the tool's alone: Qt never sees it, so none of Qt's own options
// (-platform, -style, ...) takes effect.
struct CommandLine {
    // "-closeall", "-allem" and "-em1h".
    closerun::Limits limits;
    // "-dryrun": a preview that changes nothing.
    bool preview = false;
    // "-h" or "--help": print the usage and do nothing else.
    bool help = false;
};

CommandLine parseCommandLine(const QStringList& arguments);

// The usage text that --help prints.
QString usageText();
