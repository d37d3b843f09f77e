#pragma once

#include <nuv/nuvcore_export.h>

#include <QByteArray>
#include <QString>
#include <string>

namespace nuv {

// Overwrites a secret's characters (its whole allocation, the room beyond its end included) with
// zeros and empties it, so that the memory it leaves holds nothing of it. Freed memory keeps its
// contents, and a core dump shows them.
//
// Qt's strings share their data: a text whose data another object still holds is only let go,
// never overwritten, for that other object still needs it; whoever lets go of it last wipes it.
// Text in read-only memory (a literal) is shared in this sense and let go as well.
NUV_CORE_EXPORT void wipe(QString& secret);
NUV_CORE_EXPORT void wipe(QByteArray& secret);
NUV_CORE_EXPORT void wipe(std::string& secret);

}  // namespace nuv
