#include "StopOnSignals.h"

#include <ibase.h>
#include <semaphore.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "BoundedCall.h"
#include "CLocaleScope.h"
#include "FirebirdClient.h"

using namespace Firebird;

namespace nuv::fb {

namespace {

std::atomic<bool> g_keep{false};
volatile std::sig_atomic_t g_signal = 0;  // the first stop signal, 0 while none has come
sem_t g_wake;                             // posted by the handler for the stop thread
std::atomic<bool> g_stopThread{false};    // g_wake is set up and waited on
static_assert(std::atomic<bool>::is_always_lock_free, "read in a signal handler");

// The calls in flight. Never destroyed: the stop thread may still use it while the process
// exits.
struct InFlight {
    std::mutex mutex;
    std::vector<IAttachment*> attachments;
};

InFlight& inFlight() {
    static InFlight* const calls = new InFlight;
    return *calls;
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

void onStopSignal(int signal) {
    if (g_keep) return;
    if (g_signal) {
        // A second signal: the user does not want to wait for the orderly end.
        takeDefaultAction(signal);
        return;
    }
    const int savedErrno = errno;
    g_signal = signal;
    sem_post(&g_wake);
    errno = savedErrno;
}

void cancelCallsInFlight() {
    InFlight& calls = inFlight();
    const std::lock_guard lock(calls.mutex);
    for (IAttachment* attachment : calls.attachments) {
        Status status;
        try {
            attachment->cancelOperation(&status, fb_cancel_raise);
        } catch (const FbException&) {
            // Nothing to cancel: the call has just ended, or is between two requests.
        }
    }
    giveUpOnStop();
}

void stopWhenSignalled() {
    int signal = 0;
    // A program that keeps its connections ends by itself; every signal it passes on cancels
    // what is in flight then.
    while (!signal) {
        while (sem_wait(&g_wake) != 0) {
        }
        cancelCallsInFlight();
        if (!g_keep) signal = g_signal;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        takeDefaultAction(signal);
        return;
    }
    QMetaObject::invokeMethod(
        app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    std::this_thread::sleep_for(std::chrono::seconds(kStopGraceSeconds));
    takeDefaultAction(signal);
}

// After main has returned: the program ended in order, and now ends as the signal ends it.
void endByStopSignal() {
    if (const int signal = g_signal; signal && !g_keep) takeDefaultAction(signal);
}

void refuseShutdownOnSignals() {
    static std::once_flag once;
    std::call_once(once, [] {
        const CLocaleScope cLocale;
        ISC_STATUS_ARRAY status{};
        fb_shutdown_callback(
            status,
            [](const int reason, const int, void*) { return reason == fb_shutrsn_signal ? 1 : 0; },
            fb_shut_confirmation, nullptr);
    });
}

void startStopThread() {
    static std::once_flag once;
    std::call_once(once, [] {
        sem_init(&g_wake, 0, 0);
        std::thread(stopWhenSignalled).detach();
        g_stopThread = true;
    });
}

void takeStopSignals() {
    startStopThread();
    std::atexit(endByStopSignal);
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT}) {
        struct sigaction current {};
        sigaction(signal, nullptr, &current);
        if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL)
            sigaction(signal, &action, nullptr);
    }
}

}  // namespace

void prepareSignalsForAttach() {
    refuseShutdownOnSignals();
    static std::once_flag once;
    std::call_once(once, [] {
        // The Firebird client puts its handler in front of this one at the attach and still
        // calls this one.
        if (!g_keep) takeStopSignals();
    });
}

void keepConnectionsOnSignals() {
    g_keep = true;
    refuseShutdownOnSignals();
    startStopThread();
}

void cancelCallsOnSignal() {
    if (!g_stopThread) return;
    const int savedErrno = errno;
    sem_post(&g_wake);
    errno = savedErrno;
}

int stopSignalReceived() { return g_keep ? 0 : int(g_signal); }

CancelOnStop::CancelOnStop(IAttachment* attachment) : m_attachment(attachment) {
    if (!m_attachment) return;
    m_attachment->addRef();
    InFlight& calls = inFlight();
    const std::lock_guard lock(calls.mutex);
    calls.attachments.push_back(m_attachment);
}

CancelOnStop::~CancelOnStop() {
    if (!m_attachment) return;
    {
        InFlight& calls = inFlight();
        const std::lock_guard lock(calls.mutex);
        calls.attachments.erase(
            std::find(calls.attachments.begin(), calls.attachments.end(), m_attachment));
    }
    m_attachment->release();
}

}  // namespace nuv::fb
