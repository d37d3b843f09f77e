#pragma once

#include <firebird/Interface.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "StopOnSignals.h"

namespace nuv::fb {

// A call into the Firebird client that may never return: an attach to a server (or a proxy, a
// half-dead path) that sends its first reply and then falls silent waits in poll without end,
// whatever isc_dpb_connect_timeout says. Such a call runs on a thread of its own; its caller
// waits at most its limit and then gives it up. A call given up ends by itself if the client
// ever returns: the attachment it holds is cut at once, and what it still gets is released.
class BoundedCall {
public:
    BoundedCall() = default;
    BoundedCall(const BoundedCall&) = delete;
    BoundedCall& operator=(const BoundedCall&) = delete;

    // The attachment the call works on, cut when the caller gives up, with a reference of its
    // own until letGo. False when the caller has given up already: the call then releases the
    // attachment itself.
    bool hold(Firebird::IAttachment* attachment);
    // Once the call is done with the attachment it holds (its detach may come before).
    void letGo();

protected:
    // The caller's side: true when the call finished within the limit, and, with
    // OnStop::GiveUp, before a stop signal.
    bool waitWithin(std::chrono::milliseconds limit, OnStop onStop);
    // The call's side, once it has its result: hands it over with deliver unless the caller has
    // given up (then false).
    bool finish(const std::function<void()>& deliver);

private:
    friend void cancelCallsInFlight();

    std::mutex m_mutex;
    std::condition_variable m_finishedChanged;
    bool m_finished = false;
    bool m_givenUp = false;
    Firebird::IAttachment* m_held = nullptr;
};

// Overwrites the stack below the caller's frame that a call into Firebird's client used: the
// client copies an attach's parameter block, the password with it, into buffers on the stack of
// the thread that attaches, and a thread's stack outlives the thread (the C library keeps it for
// the next one). Run on a bounded call's thread before it hands its result over.
void scrubStack();

// Runs work on a thread of its own and returns its result, rethrows its exception, or gives
// std::nullopt when limit passed first (or, with OnStop::GiveUp, a stop signal came first). A
// result that comes after that goes to discardLate.
template <class T>
std::optional<T> runWithin(std::chrono::milliseconds limit,
                           std::function<T(BoundedCall&)> work,
                           std::function<void(T&)> discardLate = {},
                           OnStop onStop = OnStop::Wait) {
    struct State : BoundedCall {
        using BoundedCall::finish;
        using BoundedCall::waitWithin;
        std::optional<T> result;
        std::exception_ptr error;
    };
    auto state = std::make_shared<State>();
    std::thread([state, work = std::move(work), discardLate = std::move(discardLate)] {
        std::optional<T> result;
        std::exception_ptr error;
        try {
            result.emplace(work(*state));
        } catch (...) {
            error = std::current_exception();
        }
        scrubStack();
        const bool delivered = state->finish([&] {
            state->result = std::move(result);
            state->error = error;
        });
        if (!delivered && result && discardLate) discardLate(*result);
    }).detach();
    if (!state->waitWithin(limit, onStop)) return std::nullopt;
    if (state->error) std::rethrow_exception(state->error);
    return std::move(state->result);
}

// Calls given up whose thread is still inside the Firebird client. A program that ends while
// there are any leaves with _exit once its log is written: the client's own clean-up at exit
// would wait for them.
int abandonedCalls();

}  // namespace nuv::fb
