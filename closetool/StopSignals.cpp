#include "StopSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include "NUVDatabase.h"

namespace {

volatile std::sig_atomic_t g_received = 0;
int g_pipe[2] = {-1, -1};

void noteSignal(int signal) {
    const int savedErrno = errno;
    if (!g_received) g_received = signal;
    const char byte = 1;
    // Nothing to be done in a handler when the pipe is full: one byte is enough to wake the loop.
    [[maybe_unused]] const auto written = ::write(g_pipe[1], &byte, 1);
    errno = savedErrno;
}

}  // namespace

StopSignals::StopSignals(QObject* parent) : QObject(parent) {
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning("StopSignals: no pipe for the signal handlers: %s", strerror(errno));
        return;
    }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char buffer[64];
        while (::read(g_pipe[0], buffer, sizeof buffer) > 0) {
        }
        emit stopRequested(int(g_received));
    });
    struct sigaction action {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT}) sigaction(signal, &action, nullptr);
    // The Firebird client, at its first attach, puts its own handler in front of this one; it
    // still calls this one, but would then shut every connection down.
    nuv::keepDatabaseConnectionsOnSignals();
}

StopSignals::~StopSignals() {
    // The handlers stay to the end of the process; without the pipe they only note the signal.
    delete m_notifier;
    for (int& fd : g_pipe) {
        if (fd >= 0) ::close(std::exchange(fd, -1));
    }
}

int StopSignals::received() { return int(g_received); }

QString StopSignals::name(int signal) {
    switch (signal) {
        case SIGTERM:
            return QStringLiteral("SIGTERM");
        case SIGINT:
            return QStringLiteral("SIGINT");
        default:
            return QStringLiteral("Signal %1").arg(signal);
    }
}
