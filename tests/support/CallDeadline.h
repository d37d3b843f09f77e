#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace nuv::test {

// A deadline for a call that is bounded by the code under test, on the thread that makes it:
// from construction to destruction. When the call has not returned by the deadline, the test
// program ends at once with a failure naming the call, so that a broken bound fails its test
// instead of hanging it until ctest's timeout (the thread blocked inside the call cannot be
// taken back).
class CallDeadline {
public:
    CallDeadline(std::chrono::milliseconds limit, std::string call)
        : m_thread([this, limit, call = std::move(call)] {
              std::unique_lock lock(m_mutex);
              if (m_returned.wait_for(lock, limit, [this] { return m_done; })) return;
              std::fprintf(stderr, "FAILED: %s has not returned after %lld ms\n", call.c_str(),
                           static_cast<long long>(limit.count()));
              std::fflush(nullptr);
              std::_Exit(1);
          }) {}
    ~CallDeadline() {
        {
            const std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_returned.notify_all();
        m_thread.join();
    }
    CallDeadline(const CallDeadline&) = delete;
    CallDeadline& operator=(const CallDeadline&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_returned;
    bool m_done = false;
    std::thread m_thread;  // last: it uses the members above
};

}  // namespace nuv::test
