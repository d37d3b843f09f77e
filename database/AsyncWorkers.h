#pragma once

#include <QFuture>
#include <QObject>
#include <QString>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "firebird/NUVDatabaseConnection.h"

class TNUVDatabase;

namespace nuv::db {

// What a worker component is opened with: the settings of the component whose calls it runs.
// The password is that component's own text, shared.
struct WorkerSettings {
    nuv::fb::ConnectionSettings connection;
    QString versionMin;
};

// The workers of a component's calls that do not block its thread (TNUVDatabase::Run): each a
// thread with an event loop (on which its component's kept statements are freed) and a worker
// component of its own, made when a call finds no worker free and there are fewer than the
// limit, kept until endAll. Calls wait in one queue in the order they came. Lives on the
// component's thread, where submit, setLimit and endAll are called.
class AsyncWorkers : public QObject {
public:
    AsyncWorkers();
    ~AsyncWorkers() override;  // endAll

    // At most this many workers take calls; one above it lets its attachment go once its call
    // in hand is done.
    void setLimit(int count);

    // Queues work for the next free worker. end is called once on a worker's thread (or this
    // one, for a call that never ran), with what work threw or the error that ended the call
    // before it ran; a cancel of future takes a waiting call out of the queue and cancels the
    // statement of a running one on the server.
    void submit(const WorkerSettings& settings, int statementTimeLimit, const QFuture<void>& future,
                std::function<void(TNUVDatabase&)> work,
                std::function<void(std::exception_ptr)> end);

    // Ends every call: those waiting fail, the statements in hand are cancelled (their
    // attachments cut after kCutAfterMs) and their calls fail unless they had finished; returns
    // once every worker has ended and let its attachment go.
    void endAll();

    static constexpr int kCutAfterMs = 1000;

private:
    struct Call;
    struct Worker;
    class Thread;

    void serve(Worker& worker);
    void runCall(Worker& worker, Call& call);
    // The worker's component and its attachment go, on the worker's thread.
    void letGo(Worker& worker);
    void cancel(const std::shared_ptr<Call>& call);
    std::size_t indexOf(const Worker& worker) const;

    std::mutex m_mutex;  // everything below
    std::deque<std::shared_ptr<Call>> m_waiting;
    std::vector<std::unique_ptr<Worker>> m_workers;
    WorkerSettings m_settings;
    int m_limit = 1;
    bool m_ending = false;
};

}  // namespace nuv::db
