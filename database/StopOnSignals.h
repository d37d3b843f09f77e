#pragma once

#include <firebird/Interface.h>

namespace nuv::fb {

// SIGINT and SIGTERM for a program on the library. The Firebird client takes both signals at its
// first attach (a failed one too) and then shuts every database connection of the process down,
// and the program no longer ends on them. Here its shutdown is always refused, and unless the
// program keeps its connections (keepConnectionsOnSignals), the signals end it as they end a
// program without handlers, only in order:
//  - the statement in hand on every connection is cancelled (fb_cancel_raise), so that the
//    caller gets its error back and returns to the event loop, and an attach under way is given
//    up as at its bound (a commit or rollback under way is waited for);
//  - the application is asked to quit (QCoreApplication::quit), so that its windows close and
//    its components close their connections;
//  - once the program has ended (main returned), or after kStopGraceSeconds if it has not, or at
//    once on a second signal, the signal's default action ends the process: the program's exit
//    status is that of the signal, as a shell, timeout and systemd expect.
// A program without an application object ends by the default action at once, after the cancel.
// Signals whose action the program has set before the first attach (its own handler, or an
// ignored SIGINT of a background job) are left to it.
constexpr int kStopGraceSeconds = 3;

// Called before every attach; the first call puts the handlers in place.
void prepareSignalsForAttach();

// The program handles SIGINT and SIGTERM itself: the Firebird client's shutdown is refused, and
// the signals neither cancel nor end anything here.
void keepConnectionsOnSignals();

// Async-signal-safe, for the handler of a program that handles the signals itself: the calls in
// flight are cancelled or given up as on a stop signal here, soon after, on the thread that does
// so for the library's own handler (the program's thread may be the one waiting inside the
// Firebird client). Does nothing before keepConnectionsOnSignals or the first attach.
void cancelCallsOnSignal();

// The signal that is ending the program, 0 while none has come and after keepConnectionsOnSignals.
int stopSignalReceived();

// What a stop signal does to a database call under way.
enum class OnStop {
    GiveUp,  // a statement is cancelled, an attach given up as at its bound
    Wait,    // the call runs to its end: a commit, a rollback
};

// A call on an attachment that a stop signal cancels, from construction to destruction (none
// for a null attachment). Holds a reference to the attachment meanwhile.
class CancelOnStop {
public:
    explicit CancelOnStop(Firebird::IAttachment* attachment);
    ~CancelOnStop();
    CancelOnStop(const CancelOnStop&) = delete;
    CancelOnStop& operator=(const CancelOnStop&) = delete;

private:
    Firebird::IAttachment* m_attachment;
};

}  // namespace nuv::fb
