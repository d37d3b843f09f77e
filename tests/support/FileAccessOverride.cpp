/*
 * Takes capabilities away in two ways. For a program about to be started, they leave the bounding
 * set, which takes effect at its exec; for the calling thread, a scope object lowers the effective
 * set and puts it back at its end.
 */
#include "FileAccessOverride.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

namespace nuv::test {

QString writeUnreadableSettings(const QString& dir) {
    const QString ini = QDir(dir).filePath(QStringLiteral("nuv.ini"));
    QFile file(ini);
    if (!file.open(QIODevice::WriteOnly) || file.write("[NUV]\nScrambleKey=42\n") < 0) return {};
    file.close();
    // The mode is narrowed to owner-write only after the content is written and the file closed.
    return QFile::setPermissions(ini, QFileDevice::WriteOwner) ? ini : QString();
}

namespace {

constexpr unsigned kOverride = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

// The calling thread's sets, through the system calls themselves: libcap is not needed.
bool capabilities(__user_cap_data_struct (&data)[_LINUX_CAPABILITY_U32S_3]) {
    // Pid 0 means the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, data) == 0;
}

bool setCapabilities(__user_cap_data_struct (&data)[_LINUX_CAPABILITY_U32S_3]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

void dropFileAccessOverrideForProgram() {
    // A program started by root gets every capability of the bounding set.
    ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
    ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
}

void dropProcessAccessOverrideForProgram() { ::prctl(PR_CAPBSET_DROP, CAP_SYS_PTRACE, 0, 0, 0); }

WithoutCapabilities::WithoutCapabilities(unsigned taken) {
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (!capabilities(data)) return;
    m_effective = data[0].effective;
    // capset replaces all the sets at once, so the values just read are passed back with only
    // these bits cleared.
    data[0].effective &= ~taken;
    m_lowered = setCapabilities(data);
}

// Has to run on the thread that constructed the object, since both system calls act on the calling
// thread alone.
WithoutCapabilities::~WithoutCapabilities() {
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (!m_lowered || !capabilities(data)) return;
    // Still permitted: only the effective set was lowered.
    data[0].effective = m_effective;
    setCapabilities(data);
}

WithoutFileAccessOverride::WithoutFileAccessOverride() : WithoutCapabilities(kOverride) {}

}  // namespace nuv::test
