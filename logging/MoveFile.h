#pragma once

#include <QString>

namespace nuv {

// Moves a file to a new name without ever replacing an existing file, also across file systems
// (then as a copy to a newly created file, synced, followed by removing the source). Returns
// false and leaves both names as they were when the source is no file (a folder, a device),
// the target exists or anything fails.
bool MoveFileNoReplace(const QString& From, const QString& To);

}  // namespace nuv
