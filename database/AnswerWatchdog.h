#pragma once

#include <firebird/Interface.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace nuv::fb {

// Gives up an attachment whose server has not answered a request by its deadline: the
// connection is cut on the client side (cutConnection), so the waiting call fails as a lost
// connection. The Firebird client itself waits for an answer without end once connected; a
// server that stops answering would otherwise hold the program for ever. One thread per
// watchdog, started with the first request watched.
class AnswerWatchdog {
public:
    AnswerWatchdog() = default;
    ~AnswerWatchdog();
    AnswerWatchdog(const AnswerWatchdog&) = delete;
    AnswerWatchdog& operator=(const AnswerWatchdog&) = delete;

    // Watches the calls on one attachment from construction to destruction. Once destroyed,
    // the attachment is never cut for it. Holds a reference to the attachment meanwhile, so a
    // cut that meets the attachment's release never reaches a freed one.
    class Request {
    public:
        Request(AnswerWatchdog& watchdog, Firebird::IAttachment* attachment,
                std::chrono::milliseconds limit);
        ~Request();
        Request(const Request&) = delete;
        Request& operator=(const Request&) = delete;

        // Whether the deadline passed and the connection was cut.
        bool expired() const;

    private:
        AnswerWatchdog& m_watchdog;
        Firebird::IAttachment* m_attachment;
    };

private:
    void watch();

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    Firebird::IAttachment* m_attachment = nullptr;
    std::chrono::steady_clock::time_point m_deadline;
    bool m_expired = false;
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace nuv::fb
