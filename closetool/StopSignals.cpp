#include "StopSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <nuv/NUVDatabase.h>

namespace {

// Without the pipe, the event loop looks for a signal this often.
constexpr int kPollMs = 100;

volatile std::sig_atomic_t g_received = 0;
// Open for the rest of the process, as the handlers are: a handler never writes to a closed
// descriptor, nor to one reused for something else.
int g_pipe[2] = {-1, -1};

void noteSignal(int signal) {
    const int savedErrno = errno;
    if (!g_received) g_received = signal;
    // The run's thread may be waiting inside the Firebird client (an attach, a row lock): the
    // database library cancels that call on a thread of its own.
    nuv::cancelDatabaseCallsOnSignal();
    const char byte = 1;
    // Nothing to be done in a handler when the pipe is full: one byte is enough to wake the loop.
    if (g_pipe[1] >= 0) {
        [[maybe_unused]] const auto written = ::write(g_pipe[1], &byte, 1);
    }
    errno = savedErrno;
}

}  // namespace

void StopSignals::install() {
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        // The handlers stay all the same; the event loop then polls for a signal.
        qWarning("StopSignals: no pipe for the signal handlers: %s", std::strerror(errno));
        g_pipe[0] = g_pipe[1] = -1;
    }
    // The Firebird client, at its first attach, puts its own handler in front of this one; it
    // still calls this one, but would then shut every connection down. Before the handlers, so
    // that the first signal can already cancel database calls.
    nuv::keepDatabaseConnectionsOnSignals();
    struct sigaction action {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (const int signal : {SIGTERM, SIGINT}) {
        sigaction(signal, &action, nullptr);
        sigaddset(&stopSignals, signal);
    }
    sigprocmask(SIG_UNBLOCK, &stopSignals, nullptr);
}

StopSignals::StopSignals(QObject* parent) : QObject(parent) {
    const auto report = [this] {
        if (g_received) emit stopRequested(int(g_received));
    };
    if (g_pipe[0] < 0) {
        auto* poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [poll, report] {
            if (!g_received) return;
            poll->stop();
            report();
        });
        poll->start(kPollMs);
        return;
    }
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [report] {
        char buffer[64];
        while (::read(g_pipe[0], buffer, sizeof buffer) > 0) {
        }
        report();
    });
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
