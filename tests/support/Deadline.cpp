/*
 * Watches a call from a second thread that sleeps on a condition variable until the destructor
 * sets m_returned or the limit passes. With a limit of 60 s, the failure and the release come at
 * 60 s and the end of the program about 60 s later.
 */
#include "Deadline.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace nuv::test {

Deadline::Deadline(std::chrono::milliseconds limit, std::string call,
                   std::function<void()> release)
    : m_thread([this, limit, call = std::move(call), release = std::move(release)] {
          watch(limit, call, release);
      }) {}

Deadline::~Deadline() {
    {
        // Set under the lock, so the watcher cannot miss the change between testing the flag and
        // going to sleep.
        std::lock_guard lock(m_mutex);
        m_returned = true;
    }
    m_returnedChanged.notify_one();
    m_thread.join();
}

bool Deadline::waitForReturn(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_returnedChanged.wait_for(lock, limit, [this] { return m_returned; });
}

void Deadline::watch(std::chrono::milliseconds limit, const std::string& call,
                     const std::function<void()>& release) {
    if (waitForReturn(limit)) return;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    ADD_FAILURE() << call << " has not returned within " << seconds
                  << " s: the bound it stands under does not hold";
    // Called without the mutex held, so the destructor can set the flag meanwhile.
    if (release) release();
    if (waitForReturn(limit)) return;
    std::fprintf(stderr, "%s has not returned %lld s after its deadline either; the test program "
                         "ends here\n",
                 call.c_str(), static_cast<long long>(seconds));
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}

}  // namespace nuv::test
