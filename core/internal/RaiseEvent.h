#pragma once

#include <QObject>

namespace nuv {

// An event of the library's components has two kinds of handler: a member a program assigns
// (a std::function, as the components have always offered) and a Qt signal with the same
// arguments. Both hear it, the member first, with the same arguments (passed on as lvalues).
// Step runs each of the two calls, so that a caller decides what an exception does: passed on
// (raiseDirect) or kept inside one handler (nuv::guarded in the client).
template <typename Step, typename Sender, typename Event, typename Signal, typename... Args>
void raiseEvent(Step&& step, Sender* sender, const Event& member, Signal signal,
                Args&&... args) {
    if (member) step([&] { member(args...); });
    step([&] { Q_EMIT (sender->*signal)(args...); });
}

// Raises an event whose handlers' exceptions reach the caller.
template <typename Sender, typename Event, typename Signal, typename... Args>
void raiseDirect(Sender* sender, const Event& member, Signal signal, Args&&... args) {
    raiseEvent([](auto&& call) { call(); }, sender, member, signal, args...);
}

}  // namespace nuv
