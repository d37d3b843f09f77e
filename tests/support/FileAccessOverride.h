#pragma once

#include <QString>

namespace nuv::test {

// Root reads every file whatever its mode (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH), and the tests
// run as root. These take that away, so that a test sees what a user outside a file's group
// sees; for a user without these capabilities they change nothing.

// For a program the test starts: called in the child between fork and exec (async-signal-safe).
void dropFileAccessOverrideForProgram();

// A nuv.ini with a valid setting in dir that only its owner may write and nobody may read, as a
// user outside the group nuv meets /etc/nuv/nuv.ini; its path, empty when it cannot be made.
QString writeUnreadableSettings(const QString& dir);

// Capabilities (of the low word, 1 << CAP_...) taken from the calling thread's effective set
// until the scope ends.
class WithoutCapabilities {
public:
    explicit WithoutCapabilities(unsigned taken);
    ~WithoutCapabilities();
    WithoutCapabilities(const WithoutCapabilities&) = delete;
    WithoutCapabilities& operator=(const WithoutCapabilities&) = delete;

private:
    unsigned m_effective = 0;  // the thread's effective set before, low word
    bool m_lowered = false;
};

// For the calling thread, until the scope ends.
class WithoutFileAccessOverride : public WithoutCapabilities {
public:
    WithoutFileAccessOverride();
};

// Root also reads any process's memory and environment (CAP_SYS_PTRACE), whether the process
// lets others see it (is dumpable) or not. A program the test starts without it, and the
// calling thread without it (WithoutCapabilities(1u << CAP_SYS_PTRACE)), then see a process
// started by the test as its owner sees it; for a user without it they change nothing.
void dropProcessAccessOverrideForProgram();

}  // namespace nuv::test
