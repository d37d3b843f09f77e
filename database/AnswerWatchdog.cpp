/*
 * Cuts a connection once its deadline has passed, from one thread that sleeps on a condition
 * variable. A Request fills the watchdog's single slot (attachment, deadline, expired flag) and
 * its destructor empties it, under the mutex the thread reads it with. Requests on one watchdog
 * must not overlap: a second replaces the first's attachment and deadline.
 */
#include "AnswerWatchdog.h"

#include "FirebirdClient.h"

namespace nuv::fb {

AnswerWatchdog::~AnswerWatchdog() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void AnswerWatchdog::watch() {
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        // After a timeout the clock is compared again, for the slot may have changed: a wake at
        // 500 ms must not cut a newer request due at 900 ms.
        if (!m_attachment) {
            m_changed.wait(lock);
        } else if (m_changed.wait_until(lock, m_deadline) == std::cv_status::timeout &&
                   m_attachment && std::chrono::steady_clock::now() >= m_deadline) {
            // Under the lock: the request cannot end while the cut is under way, and its
            // reference keeps the attachment alive.
            cutConnection(m_attachment);
            m_attachment = nullptr;
            m_expired = true;
        }
    }
}

AnswerWatchdog::Request::Request(AnswerWatchdog& watchdog, Firebird::IAttachment* attachment,
                                 std::chrono::milliseconds limit)
    : m_watchdog(watchdog), m_attachment(attachment) {
    m_attachment->addRef();
    {
        const std::lock_guard lock(m_watchdog.m_mutex);
        m_watchdog.m_attachment = attachment;
        m_watchdog.m_deadline = std::chrono::steady_clock::now() + limit;
        m_watchdog.m_expired = false;
        if (!m_watchdog.m_thread.joinable())
            m_watchdog.m_thread = std::thread([w = &m_watchdog] { w->watch(); });
    }
    m_watchdog.m_changed.notify_all();
}

AnswerWatchdog::Request::~Request() {
    {
        const std::lock_guard lock(m_watchdog.m_mutex);
        m_watchdog.m_attachment = nullptr;
    }
    m_watchdog.m_changed.notify_all();
    // Only after the slot is empty, so that the thread cannot pick up a released attachment.
    m_attachment->release();
}

bool AnswerWatchdog::Request::expired() const {
    const std::lock_guard lock(m_watchdog.m_mutex);
    return m_watchdog.m_expired;
}

}  // namespace nuv::fb
