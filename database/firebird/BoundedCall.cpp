#include "BoundedCall.h"

#include <string.h>

#include <atomic>
#include <utility>

#include "FirebirdClient.h"

namespace nuv::fb {

namespace {

std::atomic<int> g_abandoned{0};

}  // namespace

// Deeper than the client's attach goes on the stack (a few KiB below the thread's entry); not
// inlined, so that the area lies below the caller's frame.
[[gnu::noinline]] void scrubStack() {
    unsigned char area[64 * 1024];
    explicit_bzero(area, sizeof area);
    asm volatile("" : : "r"(area) : "memory");
}

int abandonedCalls() { return g_abandoned.load(); }

bool BoundedCall::hold(Firebird::IAttachment* attachment) {
    const std::lock_guard lock(m_mutex);
    if (m_givenUp) return false;
    // A detach that succeeds releases the call's reference at once, before the call can let go:
    // a cut in that moment must still meet a live attachment (it then cuts nothing).
    attachment->addRef();
    m_held = attachment;
    return true;
}

void BoundedCall::letGo() {
    const std::lock_guard lock(m_mutex);
    if (m_held) std::exchange(m_held, nullptr)->release();
}

bool BoundedCall::waitWithin(std::chrono::milliseconds limit, OnStop onStop) {
    const GiveUpOnStop registered(onStop == OnStop::GiveUp ? this : nullptr);
    std::unique_lock lock(m_mutex);
    m_finishedChanged.wait_for(lock, limit, [&] {
        return m_finished || (onStop == OnStop::GiveUp && givenUpOnStop());
    });
    if (m_finished) return true;
    m_givenUp = true;
    ++g_abandoned;
    // Under the lock: the call cannot release the attachment while it is cut.
    if (m_held) cutConnection(m_held);
    return false;
}

bool BoundedCall::finish(const std::function<void()>& deliver) {
    const std::lock_guard lock(m_mutex);
    if (m_givenUp) {
        --g_abandoned;
        return false;
    }
    deliver();
    m_finished = true;
    m_finishedChanged.notify_all();
    return true;
}

}  // namespace nuv::fb
