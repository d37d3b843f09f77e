#pragma once

#include <QString>
#include <QStringList>

namespace nuv::db {

// A statement whose ":name" parameters were replaced by the positional markers Firebird takes.
struct ParsedStatement {
    QString text;       // the statement with "?" in place of each parameter
    QStringList names;  // the parameter of each "?" in order, in upper case (names match
                        // case-insensitively); a name used twice appears twice
};

// Replaces every ":name" (a letter or "_", then letters, digits, "_" and "$") by "?". Colons inside
// string literals ('...', also q'{...}'), quoted identifiers ("...") and comments (-- and /* */)
// are left alone, as is a colon not followed by a name (array slices such as [1:2]).
ParsedStatement parseNamedParameters(const QString& sql);

}  // namespace nuv::db
