#pragma once

#include <QList>
#include <QObject>
#include <QScopeGuard>
#include <exception>
#include <functional>
#include <utility>

namespace nuv {

// An event of the library's components has two kinds of handler: a member a program assigns
// (a std::function, as the components have always offered) and a Qt signal with the same
// arguments. Both hear it, the member first, with the same arguments (passed on as lvalues).
// Step runs each of the two calls, so that a caller decides what an exception does: passed on
// (raiseDirect, raiseToAll) or kept inside one handler (nuv::guarded in the client).
template <typename Step, typename Sender, typename Event, typename Signal, typename... Args>
void raiseEvent(Step&& step, Sender* sender, const Event& member, Signal signal, Args&&... args) {
    if (member) step([&] { member(args...); });
    step([&] { Q_EMIT(sender->*signal)(args...); });
}

// Raises an event whose handlers' exceptions reach the caller: the first one ends the event.
// The database component's events are raised so, inside the call that caused them: a
// before-event that throws stops the operation, and the error event's handler may replace the
// error its caller then receives.
template <typename Sender, typename Event, typename Signal, typename... Args>
void raiseDirect(Sender* sender, const Event& member, Signal signal, Args&&... args) {
    raiseEvent([](auto&& call) { call(); }, sender, member, signal, args...);
}

// Raises an event that every handler hears, a throwing one too: the first exception reaches
// the caller once the signal's listeners have heard the event.
template <typename Sender, typename Event, typename Signal, typename... Args>
void raiseToAll(Sender* sender, const Event& member, Signal signal, Args&&... args) {
    std::exception_ptr failure;
    raiseEvent(
        [&failure](auto&& call) {
            try {
                call();
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
        },
        sender, member, signal, args...);
    if (failure) std::rethrow_exception(failure);
}

// The order in which one component's events reach their handlers: every handler hears every
// event in the order the events happened. An event raised while another is being delivered
// (a handler that closes the client, a listener whose call raises an event) waits until the
// current one has reached every handler; the events raised meanwhile are then delivered in the
// order they were raised, by the delivery that was running. A handler may therefore find the
// state moved on past its event (Connected() false in a late connected).
//
// What the event loop brings in while a handler runs a nested loop (a modal dialog) is not that
// handler's work: apart() delivers it there and then, in an order of its own, as before.
class EventQueue {
public:
    // Delivers event now, and then what it caused, when nothing is being delivered: an
    // exception out of event reaches the caller once the queue is empty. Otherwise event is
    // queued and this returns at once; an exception out of it then goes to failed (called with
    // it), since whoever raised it has moved on.
    template <typename Event, typename Failed>
    void deliver(Event&& event, Failed&& failed) {
        if (m_delivering) {
            m_pending.push_back(
                {std::function<void()>(std::forward<Event>(event)),
                 std::function<void(std::exception_ptr)>(std::forward<Failed>(failed))});
            return;
        }
        m_delivering = true;
        std::exception_ptr failure;
        try {
            event();
        } catch (...) {
            failure = std::current_exception();
        }
        drain();
        if (failure) std::rethrow_exception(failure);
    }

    // Runs work once the events being delivered, and those they caused, have reached every
    // handler; at once when nothing is being delivered. Work lets no exception out.
    void afterwards(std::function<void()> work) {
        if (!m_delivering) {
            work();
            return;
        }
        m_afterwards.push_back(std::move(work));
    }

    // Runs work as deliveries of their own, beside the one in progress: for what the event loop
    // delivers inside a handler's nested loop.
    template <typename Work>
    void apart(Work&& work) {
        if (!m_delivering) {
            std::forward<Work>(work)();
            return;
        }
        const auto outer = qScopeGuard([this, pending = std::exchange(m_pending, {}),
                                        afterwards = std::exchange(m_afterwards, {}),
                                        delivering = std::exchange(m_delivering, false)]() mutable {
            m_pending = std::move(pending);
            m_afterwards = std::move(afterwards);
            m_delivering = delivering;
        });
        std::forward<Work>(work)();
    }

private:
    struct Pending {
        std::function<void()> event;
        std::function<void(std::exception_ptr)> failed;
    };

    void drain() {
        while (!m_pending.empty()) {
            Pending next = m_pending.takeFirst();
            try {
                next.event();
            } catch (...) {
                if (next.failed) next.failed(std::current_exception());
            }
        }
        m_delivering = false;
        // Outside the delivery, so that what they raise is delivered where they raise it.
        while (!m_afterwards.empty()) {
            const std::function<void()> work = m_afterwards.takeFirst();
            work();
        }
    }

    // Qt's lists, not the standard library's: their code stays inside the library that uses
    // them instead of joining its exported symbols.
    QList<Pending> m_pending;
    QList<std::function<void()>> m_afterwards;
    bool m_delivering = false;
};

}  // namespace nuv
