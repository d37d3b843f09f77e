#pragma once

#include <firebird/Interface.h>

namespace nuv::fb {

class BoundedCall;

// What a stop signal (nuv::StopSignals) has to do with the Firebird client, which takes SIGINT
// and SIGTERM at its first attach (a failed one too) and would then shut every database
// connection of the process down, and the program would no longer end on them. Its shutdown is
// always refused here; the calls in flight are cancelled on the stop thread as the policy asks:
//  - the statement in hand on every connection is cancelled (fb_cancel_raise), so that the
//    caller gets its error back and returns to the event loop;
//  - an attach under way is given up as at its bound, and so is every later one (a commit or
//    rollback under way is waited for).

// Called before every attach: the first call puts the library's policy (nuv::kEndInOrder) in
// place, unless the program chose its own.
void prepareSignalsForAttach();

// The program handles SIGINT and SIGTERM itself: the Firebird client's shutdown is refused, and
// the signals neither cancel nor end anything here.
void keepConnectionsOnSignals();

// What a stop signal does to a database call under way.
enum class OnStop {
    GiveUp,  // a statement is cancelled, an attach given up as at its bound
    Wait,    // the call runs to its end: a commit, a rollback
};

// Whether a stop signal has given the calls up: every call with OnStop::GiveUp from then on is
// given up at once.
bool givenUpOnStop();

// A statement on an attachment that a stop signal cancels, from construction to destruction
// (none for a null attachment). Holds a reference to the attachment meanwhile.
class CancelOnStop {
public:
    explicit CancelOnStop(Firebird::IAttachment* attachment);
    ~CancelOnStop();
    CancelOnStop(const CancelOnStop&) = delete;
    CancelOnStop& operator=(const CancelOnStop&) = delete;

private:
    Firebird::IAttachment* m_attachment;
};

// A bounded call whose caller a stop signal wakes to give it up, from construction to
// destruction (none for null). Taken before the call's own lock.
class GiveUpOnStop {
public:
    explicit GiveUpOnStop(BoundedCall* call);
    ~GiveUpOnStop();
    GiveUpOnStop(const GiveUpOnStop&) = delete;
    GiveUpOnStop& operator=(const GiveUpOnStop&) = delete;

private:
    BoundedCall* m_call;
};

// The stop thread's cancel (nuv::StopSignals::addCanceller): every call above, those in flight
// now and every later one.
void cancelCallsInFlight();

}  // namespace nuv::fb
