#pragma once

#include <firebird/Interface.h>

#include <QString>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "ServerLiveness.h"

namespace nuv::fb {

// Gives up an attachment whose server has fallen silent, and never one whose server still
// works on its behalf. The Firebird client itself waits for an answer without end once
// connected. A call watched for longer than the silence interval has the server asked, over a
// short attachment of its own, whether it still works on the call (a long report, a row
// locked by one workstation after another); while it does, the watchdog keeps waiting and asks
// again after the next interval. Once it does not (the answer was lost on the way), or it does
// not answer the question within an interval, the connection is cut on the client side
// (cutConnection) twice the interval after the last sign of life, and the waiting call fails as
// a lost connection. Without a probe the cut comes at twice the interval.
//
// A server that answers the question, but does not count the call as worked on, may have lost
// its answer on the way, or may wait for a lock on the database's structure (a prepare, or a
// statement, behind an administrator's change of the schema): there the call is first
// cancelled on the server, which ends a wait for a lock at once and keeps the connection, and
// the connection is cut only when the cancel has not ended the call within kCancelGrace either.
//
// A server that refuses the question (a connection limit, one session per user, missing rights)
// is alive but says nothing of the call: the call is then given up only at the longer bound
// given for it (the lock timeout on top of twice the interval), and the refusal is kept for the
// caller to report.
//
// A call may also have a limit on its duration of its own: the watchdog then asks the server
// to cancel it (the connection stays).
//
// One thread per watchdog, started with the first call watched.
class AnswerWatchdog {
public:
    static constexpr std::chrono::milliseconds kCancelGrace{1000};

    AnswerWatchdog() = default;
    ~AnswerWatchdog();
    AnswerWatchdog(const AnswerWatchdog&) = delete;
    AnswerWatchdog& operator=(const AnswerWatchdog&) = delete;

    // How to ask the server about the attachment watched; none before the attach and after the
    // close.
    void setProbe(std::shared_ptr<const LivenessProbe> probe);

    // Watches the calls on one attachment from construction to destruction. Once destroyed,
    // the attachment is never cut or cancelled for it. Holds a reference to the attachment
    // meanwhile, so a cut that meets the attachment's release never reaches a freed one.
    class Request {
    public:
        // durationLimit zero: the call may take as long as the server works on it. whenRefused:
        // the bound on the call when the server refuses the question (at least twice silence).
        Request(AnswerWatchdog& watchdog, Firebird::IAttachment* attachment,
                std::chrono::milliseconds silence,
                std::chrono::milliseconds durationLimit = std::chrono::milliseconds::zero(),
                std::chrono::milliseconds whenRefused = std::chrono::milliseconds::zero());
        ~Request();
        Request(const Request&) = delete;
        Request& operator=(const Request&) = delete;

        // Whether the server fell silent and the connection was cut.
        bool expired() const;
        // After how long without a sign of life the connection was cut.
        std::chrono::milliseconds givenUpAfter() const;
        // Whether the call outlived its duration limit and was cancelled.
        bool cancelled() const;
        // Whether the call was cancelled because the server answered but did not work on it:
        // it waited for a lock on the database's structure, if the cancel ended it.
        bool cancelledAsIdle() const;
        // The server's reason for refusing the question; empty when it did not.
        QString refusal() const;

    private:
        AnswerWatchdog& m_watchdog;
        Firebird::IAttachment* m_attachment;
    };

private:
    using Clock = std::chrono::steady_clock;
    void watch();
    // Under the lock, at a deadline of the request numbered request: cancels, asks the server
    // or cuts.
    void act(std::unique_lock<std::mutex>& lock, unsigned request);
    void cut(Clock::duration silentFor);

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::shared_ptr<const LivenessProbe> m_probe;
    Firebird::IAttachment* m_attachment = nullptr;
    unsigned m_request = 0;  // numbers the requests, so an answer meets its own
    std::chrono::milliseconds m_silence{};
    Clock::time_point m_refusedCutAt;  // the bound of the request when the question is refused
    Clock::time_point m_lastSignOfLife;
    Clock::time_point m_askAt;  // when the server is asked next
    Clock::time_point m_cancelAt = Clock::time_point::max();
    Clock::time_point m_wakeAt = Clock::time_point::max();  // when the thread wakes next
    bool m_silent = false;        // the server said it does not work on the request
    bool m_answeredIdle = false;  // and answered so, rather than not at all
    bool m_cancelledAsIdle = false;
    QString m_refusal;
    std::chrono::milliseconds m_givenUpAfter{};
    bool m_expired = false;
    bool m_cancelled = false;
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace nuv::fb
