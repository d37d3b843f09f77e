#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace nuv::test {

// A deadline of its own for a call that runs on the test's thread, where the objects it uses
// live. It watches from a thread of its own: a call that has not returned by the deadline fails
// the test there and then, and `release` is called, on the watching thread, to end the call by
// cutting what it waits on (a proxy's connections), never by touching the call's own objects.
// A call that still has not returned after as long again ends the test program with a message:
// it works on the test's objects, so neither the test nor its thread may go on without it.
class Deadline {
public:
    Deadline(std::chrono::milliseconds limit, std::string call,
             std::function<void()> release = {});
    // The call has returned: the watch ends.
    ~Deadline();
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

private:
    void watch(std::chrono::milliseconds limit, const std::string& call,
               const std::function<void()>& release);
    bool waitForReturn(std::chrono::milliseconds limit);

    std::mutex m_mutex;
    std::condition_variable m_returnedChanged;
    bool m_returned = false;
    std::thread m_thread;
};

// What call returns, called on this thread under a deadline of its own (see Deadline).
template <class Call>
auto callWithin(std::chrono::milliseconds limit, std::string what, Call&& call,
                std::function<void()> release = {}) {
    const Deadline deadline(limit, std::move(what), std::move(release));
    return std::forward<Call>(call)();
}

}  // namespace nuv::test
