/*
 * One mutex settles whether finish() or the caller's time limit comes first, and the loser sees
 * the other's flag. The abandoned count rises when the caller gives up and falls once the late
 * call reaches finish().
 */
#include "BoundedCall.h"

#include <atomic>

#include "FirebirdClient.h"

namespace nuv::fb {

namespace {
std::atomic<int> g_abandoned{0};
}

int abandonedCalls() { return g_abandoned.load(); }

bool BoundedCall::hold(Firebird::IAttachment* attachment) {
    const std::lock_guard lock(m_mutex);
    if (m_givenUp) return false;
    m_held = attachment;
    return true;
}

void BoundedCall::letGo() {
    const std::lock_guard lock(m_mutex);
    m_held = nullptr;
}

bool BoundedCall::waitWithin(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    if (m_finishedChanged.wait_for(lock, limit, [this] { return m_finished; })) return true;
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
    // Delivered under the lock and before m_finished is set, so a caller that wakes finds the
    // result complete.
    deliver();
    m_finished = true;
    m_finishedChanged.notify_all();
    return true;
}

}  // namespace nuv::fb
