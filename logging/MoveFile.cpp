#include "MoveFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace nuv {

namespace {

bool CopyToNewFile(const QString& From, const QString& To) {
    QFile source(From);
    if (!source.open(QIODevice::ReadOnly)) return false;
    // NewOnly: the target is created here or the copy does not happen; an existing file, also
    // one that appeared a moment ago, is never truncated.
    QFile target(To);
    if (!target.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return false;
    bool ok = true;
    char block[65536];
    for (;;) {
        const qint64 n = source.read(block, sizeof block);
        if (n == 0) break;
        if (n < 0 || target.write(block, n) != n) {
            ok = false;
            break;
        }
    }
    ok = ok && target.flush() && ::fsync(target.handle()) == 0;
    target.close();
    if (!ok) target.remove();
    return ok;
}

}  // namespace

bool MoveFileNoReplace(const QString& From, const QString& To) {
    // Only files are archived: a folder or a device given as a log name stays where it is.
    if (!QFileInfo(From).isFile()) return false;
    const QByteArray from = QFile::encodeName(From);
    const QByteArray to = QFile::encodeName(To);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EINVAL || errno == ENOSYS) {
        // A file system without the no-replace rename: a hard link fails on an existing name.
        if (::link(from.constData(), to.constData()) != 0) {
            if (errno != EXDEV && errno != EPERM) return false;
        } else {
            if (::unlink(from.constData()) == 0) return true;
            ::unlink(to.constData());
            return false;
        }
    } else if (errno != EXDEV) {
        return false;
    }
    if (!CopyToNewFile(From, To)) return false;
    if (!QFile::remove(From)) {
        // Both copies would otherwise go on living; the source stays the one in use.
        QFile::remove(To);
        return false;
    }
    return true;
}

}  // namespace nuv
