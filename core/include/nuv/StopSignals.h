#pragma once

#include <nuv/nuvcore_export.h>

#include <QObject>
#include <QString>

namespace nuv {

// What a stop signal (SIGTERM, SIGINT) does to the process, done in this order on the handler's
// own thread, so that it is done while the program's thread waits inside a call that does not
// return by itself (the Firebird client's).
struct StopPolicy {
    // The calls in flight are cancelled (StopSignals::addCanceller), on every signal.
    bool cancelCalls = false;
    // The application is asked to quit (QCoreApplication::quit), so that its windows close and
    // its components close their connections.
    bool quit = false;
    // The signal's default action ends the process, so that its exit status is the signal's, as
    // a shell, timeout and systemd expect: once main has returned, after kStopGraceSeconds if it
    // has not (at once without an application to quit), or at once on a second signal.
    bool end = false;
};

// A program on the library, unless it chose otherwise: its calls are cancelled, and the signal
// ends it in order.
inline constexpr StopPolicy kEndInOrder{true, true, true};
inline constexpr int kStopGraceSeconds = 3;

// The process's one handler for SIGTERM and SIGINT. It notes the signal and wakes a thread of its
// own through a pipe; that thread carries the policy out and tells the event loop
// (StopSignalNotifier).
class NUV_CORE_EXPORT StopSignals {
public:
    StopSignals() = delete;

    // The program's choice, first in main: the handler for both signals, whatever their action
    // was (an ignored SIGINT of a background job too), and both unblocked (a starter may have
    // blocked them; one sent meanwhile arrives now). The library's default no longer applies.
    static void takeOver(StopPolicy policy);
    // The library's, before its first call that may not return by itself: the handler with
    // policy for each signal that still has its default action (one the program handles or
    // ignores stays its own), unless the program chose (takeOver, leaveToProgram). Once.
    static void installDefault(StopPolicy policy);
    // The program handles both signals itself: no handler here, and nothing is done on them.
    static void leaveToProgram();

    // Async-signal-safe, for the handler of such a program: the calls in flight are cancelled
    // soon after, on the thread of the handler here. Nothing before leaveToProgram or a handler
    // is in place.
    static void cancelCallsFromHandler();
    // A library's cancel of its calls in flight, called on that thread; at once, on the caller's
    // thread, when a cancel has already been done. Not from a signal handler.
    static void addCanceller(void (*cancel)());

    // The first signal that came (SIGTERM or SIGINT), 0 while none has.
    static int received();
    // The signal that is ending the program by its policy, 0 while none has come and when the
    // policy does not end it.
    static int ending();
    // "SIGTERM", "SIGINT".
    static QString name(int signal);
};

// The stop signals for the event loop, as QSocketNotifier reports a descriptor: activated is
// raised in the notifier's thread after each signal, and once for a signal that came before the
// notifier was made.
class NUV_CORE_EXPORT StopSignalNotifier : public QObject {
    Q_OBJECT

public:
    explicit StopSignalNotifier(QObject* parent = nullptr);
    ~StopSignalNotifier() override;

signals:
    // signal: the first that came (StopSignals::received).
    void activated(int signal);
};

}  // namespace nuv
