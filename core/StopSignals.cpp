#include <nuv/StopSignals.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace nuv {

namespace {

using Clock = std::chrono::steady_clock;

// Without the pipe, the thread looks for a signal this often.
constexpr int kPollMs = 100;

enum PolicyBits : unsigned { kCancel = 1, kQuit = 2, kEnd = 4 };

std::atomic<unsigned> g_policy{0};
std::atomic<bool> g_chosen{false};     // the program chose its policy, or to keep the signals
std::atomic<int> g_received{0};        // the first signal
std::atomic<int> g_signals{0};         // how many came, counted by the handler
std::atomic<int> g_cancelRequests{0};  // passed on by a program's own handler
std::atomic<bool> g_started{false};    // the thread reads the pipe
static_assert(std::atomic<unsigned>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "used in a signal handler");
// Open for the rest of the process, as the handler is: it never writes to a closed descriptor,
// nor to one reused for something else.
int g_pipe[2] = {-1, -1};

// What the thread shares with the program. Never destroyed: the thread may still use it while
// the process exits.
struct Shared {
    std::mutex cancelMutex;
    std::vector<void (*)()> cancellers;
    bool cancelled = false;
    std::mutex notifierMutex;
    std::vector<StopSignalNotifier*> notifiers;
    int notified = 0;  // the signal the notifiers were told of, 0 before
};

Shared& shared() {
    static Shared* const state = new Shared;
    return *state;
}

unsigned bitsOf(StopPolicy policy) {
    return (policy.cancelCalls ? kCancel : 0u) | (policy.quit ? kQuit : 0u) |
           (policy.end ? kEnd : 0u);
}

// Async-signal-safe: also called from the handler.
void takeDefaultAction(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
}

// Async-signal-safe.
void wakeThread() {
    const char byte = 1;
    // Nothing to be done in a handler when the pipe is full: one byte is enough to wake it.
    if (g_pipe[1] >= 0) {
        [[maybe_unused]] const auto written = ::write(g_pipe[1], &byte, 1);
    }
}

void onStopSignal(int signal) {
    const int savedErrno = errno;
    // A second signal: the user does not want to wait for the orderly end.
    if ((g_policy & kEnd) && g_received) takeDefaultAction(signal);
    int none = 0;
    g_received.compare_exchange_strong(none, signal);
    ++g_signals;
    wakeThread();
    errno = savedErrno;
}

void cancelCalls() {
    Shared& state = shared();
    const std::lock_guard lock(state.cancelMutex);
    state.cancelled = true;
    for (const auto cancel : state.cancellers) cancel();
}

void notifyEventLoops(int signal) {
    Shared& state = shared();
    const std::lock_guard lock(state.notifierMutex);
    state.notified = signal;
    for (StopSignalNotifier* notifier : state.notifiers)
        QMetaObject::invokeMethod(
            notifier, [notifier, signal] { emit notifier->activated(signal); },
            Qt::QueuedConnection);
}

void handleStops() {
    int signalsDone = 0;
    int cancelsDone = 0;
    std::optional<Clock::time_point> endAt;
    for (;;) {
        int timeout = -1;
        if (endAt)
            timeout = int(std::max<Clock::rep>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(*endAt - Clock::now())
                       .count()));
        if (g_pipe[0] < 0) timeout = timeout < 0 ? kPollMs : std::min(timeout, kPollMs);
        pollfd readable{g_pipe[0], POLLIN, 0};  // a negative descriptor only waits
        if (::poll(&readable, 1, timeout) > 0) {
            char buffer[64];
            while (::read(g_pipe[0], buffer, sizeof buffer) > 0) {
            }
        }
        if (endAt && Clock::now() >= *endAt) takeDefaultAction(g_received);
        const int stops = g_signals;
        const int cancels = g_cancelRequests;
        const bool signalled = stops != signalsDone;
        const unsigned policy = g_policy;
        if (cancels != cancelsDone || (signalled && (policy & kCancel))) cancelCalls();
        signalsDone = stops;
        cancelsDone = cancels;
        if (!signalled) continue;
        notifyEventLoops(g_received);
        if (endAt) continue;
        QCoreApplication* app = QCoreApplication::instance();
        if ((policy & kQuit) && app)
            QMetaObject::invokeMethod(
                app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
        if (policy & kEnd) {
            if (!(policy & kQuit) || !app) takeDefaultAction(g_received);
            endAt = Clock::now() + std::chrono::seconds(kStopGraceSeconds);
        }
    }
}

// After main has returned: the program ended in order, and now ends as the signal ends it.
void endByStopSignal() {
    if (const int signal = g_received; signal && (g_policy & kEnd)) takeDefaultAction(signal);
}

void startThread() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            // The handler stays all the same; the thread then polls for a signal.
            qWarning("StopSignals: no pipe for the signal handler: %s", std::strerror(errno));
            g_pipe[0] = g_pipe[1] = -1;
        }
        // A plain thread: std::thread would export its instantiation from the library.
        pthread_t thread;
        const int failed = pthread_create(
            &thread, nullptr,
            [](void*) -> void* {
                handleStops();
                return nullptr;
            },
            nullptr);
        if (failed)
            qFatal("StopSignals: no thread for the signal handler: %s", std::strerror(failed));
        pthread_detach(thread);
        std::atexit(endByStopSignal);
        g_started = true;
    });
}

// takeOver: every signal; otherwise those at their default action only.
void installHandler(bool takeOver) {
    startThread();
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (const int signal : {SIGTERM, SIGINT}) {
        struct sigaction current {};
        sigaction(signal, nullptr, &current);
        if (takeOver || (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL))
            sigaction(signal, &action, nullptr);
        sigaddset(&stopSignals, signal);
    }
    if (takeOver) sigprocmask(SIG_UNBLOCK, &stopSignals, nullptr);
}

}  // namespace

void StopSignals::takeOver(StopPolicy policy) {
    g_chosen = true;
    g_policy = bitsOf(policy);
    installHandler(true);
}

void StopSignals::installDefault(StopPolicy policy) {
    static std::once_flag once;
    std::call_once(once, [policy] {
        if (g_chosen) return;
        g_policy = bitsOf(policy);
        installHandler(false);
    });
}

void StopSignals::leaveToProgram() {
    g_chosen = true;
    g_policy = 0;
    startThread();
}

void StopSignals::cancelCallsFromHandler() {
    if (!g_started) return;
    const int savedErrno = errno;
    ++g_cancelRequests;
    wakeThread();
    errno = savedErrno;
}

void StopSignals::addCanceller(void (*cancel)()) {
    Shared& state = shared();
    const std::lock_guard lock(state.cancelMutex);
    state.cancellers.push_back(cancel);
    if (state.cancelled) cancel();
}

int StopSignals::received() { return g_received; }

int StopSignals::ending() { return (g_policy & kEnd) ? g_received.load() : 0; }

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

StopSignalNotifier::StopSignalNotifier(QObject* parent) : QObject(parent) {
    Shared& state = shared();
    const std::lock_guard lock(state.notifierMutex);
    state.notifiers.push_back(this);
    if (const int signal = state.notified)
        QMetaObject::invokeMethod(
            this, [this, signal] { emit activated(signal); }, Qt::QueuedConnection);
}

StopSignalNotifier::~StopSignalNotifier() {
    Shared& state = shared();
    const std::lock_guard lock(state.notifierMutex);
    state.notifiers.erase(std::find(state.notifiers.begin(), state.notifiers.end(), this));
}

}  // namespace nuv
