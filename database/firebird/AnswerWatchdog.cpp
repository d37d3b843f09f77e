/*
 * Runs a background thread that steps in when a database call outlasts its deadlines. A Request
 * puts its attachment and deadlines into the watchdog's fields; watch sleeps until the nearest
 * deadline, and act then cancels, asks the server or cuts, and sets the next one. These fields are
 * guarded by m_mutex, which act lets go while it asks. There is one set of them, so a watchdog
 * serves one Request at a time.
 */
#include "AnswerWatchdog.h"

#include <algorithm>

#include "FirebirdClient.h"

namespace nuv::fb {

AnswerWatchdog::~AnswerWatchdog() {
    {
        // Set under the lock, so the thread cannot miss it between testing m_stopping and going to
        // sleep. A question under way is finished first, so the join can last as long as that
        // takes.
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void AnswerWatchdog::setProbe(std::shared_ptr<const LivenessProbe> probe) {
    const std::lock_guard lock(m_mutex);
    m_probe = std::move(probe);
}

void AnswerWatchdog::watch() {
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (!m_attachment) {
            m_wakeAt = Clock::time_point::max();
            m_changed.wait(lock);
            continue;
        }
        const unsigned request = m_request;
        m_wakeAt = std::min(m_askAt, m_cancelAt);
        // A notification or a newer request only has the deadline worked out again; act runs on a
        // timeout of the very request slept for.
        if (m_changed.wait_until(lock, m_wakeAt) == std::cv_status::timeout && m_attachment &&
            m_request == request)
            act(lock, request);
    }
}

void AnswerWatchdog::act(std::unique_lock<std::mutex>& lock, unsigned request) {
    const Clock::time_point now = Clock::now();
    if (now >= m_cancelAt) {
        cancelRunningRequest(m_attachment);
        m_cancelled = true;
        // Sends the cancel once; from here on only the silence deadline wakes the thread for this
        // request.
        m_cancelAt = Clock::time_point::max();
        return;
    }
    if (now < m_askAt) return;
    if (m_cancelledAsIdle || !m_refusal.isEmpty()) {
        // The cancel did not end the call, or the longer bound of a refused question is over.
        cut(now - m_lastSignOfLife);
        return;
    }
    // With a silence of 30 s and no sign of life since the start, the question goes out at 30 s
    // with 30 s left for it, and the cut is due at 60 s. After an idle answer the call is
    // cancelled at 60 s instead, and cut at 61 s if it is still there.
    const Clock::time_point cutAt = m_lastSignOfLife + 2 * m_silence;
    if (m_silent || now >= cutAt) {
        if (!m_answeredIdle) {
            cut(2 * m_silence);
            return;
        }
        cancelRunningRequest(m_attachment);
        m_cancelledAsIdle = true;
        m_askAt = now + kCancelGrace;
        return;
    }
    if (!m_probe) {
        m_silent = true;
        m_askAt = cutAt;
        return;
    }
    // Unlocked while asking: the request may end meanwhile, and its answer is then not needed.
    const auto probe = m_probe;
    lock.unlock();
    const LookUpAnswer answer =
        askServer(probe, std::chrono::duration_cast<std::chrono::milliseconds>(cutAt - now));
    lock.lock();
    // The number tells a later call on the same attachment from this one, which the pointer
    // cannot.
    if (!m_attachment || m_request != request) return;
    switch (answer.state) {
        case LookUpAnswer::State::Working:
            // Counted from the asking, not the answer: asked at 30 s and answered at 35 s, the
            // next question is due at 60 s.
            m_lastSignOfLife = now;
            m_askAt = now + m_silence;
            return;
        case LookUpAnswer::State::Refused:
            m_refusal = answer.reason;
            // The refusal bound runs from the start of the call, while cutAt moves with each sign
            // of life, so the later of the two holds.
            m_askAt = std::max(m_refusedCutAt, cutAt);
            return;
        case LookUpAnswer::State::Idle:
            m_answeredIdle = true;
            break;
        case LookUpAnswer::State::Silent:
            break;
    }
    m_silent = true;
    m_askAt = cutAt;
}

void AnswerWatchdog::cut(Clock::duration silentFor) {
    // Under the lock: the request cannot end while the cut is under way, and its reference
    // keeps the attachment alive.
    cutConnection(m_attachment);
    m_attachment = nullptr;
    m_expired = true;
    // Rounded to whole seconds: 61.002 s is kept as 61000 ms.
    m_givenUpAfter = std::chrono::round<std::chrono::seconds>(silentFor);
}

AnswerWatchdog::Request::Request(AnswerWatchdog& watchdog, Firebird::IAttachment* attachment,
                                 std::chrono::milliseconds silence,
                                 std::chrono::milliseconds durationLimit,
                                 std::chrono::milliseconds whenRefused)
    : m_watchdog(watchdog), m_attachment(attachment) {
    m_attachment->addRef();
    bool wake = false;
    {
        const std::lock_guard lock(m_watchdog.m_mutex);
        const Clock::time_point now = Clock::now();
        m_watchdog.m_attachment = attachment;
        ++m_watchdog.m_request;
        m_watchdog.m_silence = silence;
        m_watchdog.m_refusedCutAt = now + whenRefused;
        m_watchdog.m_lastSignOfLife = now;
        m_watchdog.m_askAt = now + silence;
        m_watchdog.m_cancelAt =
            durationLimit > durationLimit.zero() ? now + durationLimit : Clock::time_point::max();
        m_watchdog.m_silent = false;
        m_watchdog.m_answeredIdle = false;
        m_watchdog.m_cancelledAsIdle = false;
        m_watchdog.m_refusal.clear();
        m_watchdog.m_expired = false;
        m_watchdog.m_cancelled = false;
        // The new thread blocks on the mutex held here, so it first sees the fields complete.
        if (!m_watchdog.m_thread.joinable())
            m_watchdog.m_thread = std::thread([w = &m_watchdog] { w->watch(); });
        // A thread that wakes before this request's deadline finds it there and sleeps on;
        // waking it for every call would cost each statement a switch of threads.
        wake = std::min(m_watchdog.m_askAt, m_watchdog.m_cancelAt) < m_watchdog.m_wakeAt;
    }
    if (wake) m_watchdog.m_changed.notify_all();
}

AnswerWatchdog::Request::~Request() {
    {
        // The thread, at its next deadline, finds no request and waits for the next one.
        const std::lock_guard lock(m_watchdog.m_mutex);
        m_watchdog.m_attachment = nullptr;
    }
    // Balances the constructor's addRef after a cut too, since cut clears only the watchdog's
    // pointer.
    m_attachment->release();
}

bool AnswerWatchdog::Request::expired() const {
    const std::lock_guard lock(m_watchdog.m_mutex);
    return m_watchdog.m_expired;
}

// Meaningful only once expired() is true: a new Request does not reset the value.
std::chrono::milliseconds AnswerWatchdog::Request::givenUpAfter() const {
    const std::lock_guard lock(m_watchdog.m_mutex);
    return m_watchdog.m_givenUpAfter;
}

// Set as the cancel is sent, so a call that ends by itself at that moment can also find it true.
bool AnswerWatchdog::Request::cancelled() const {
    const std::lock_guard lock(m_watchdog.m_mutex);
    return m_watchdog.m_cancelled;
}

bool AnswerWatchdog::Request::cancelledAsIdle() const {
    const std::lock_guard lock(m_watchdog.m_mutex);
    return m_watchdog.m_cancelledAsIdle;
}

QString AnswerWatchdog::Request::refusal() const {
    const std::lock_guard lock(m_watchdog.m_mutex);
    return m_watchdog.m_refusal;
}

}  // namespace nuv::fb
