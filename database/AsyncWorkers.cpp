/*
 * Runs database calls on worker threads and reports each result through the call's end function.
 * submit queues a call and wakes an idle worker or starts a new one; serve takes calls from the
 * queue until it is empty, and runCall opens the worker's component where needed and does the
 * work. cancel and endAll reach a running statement from the component's thread through the
 * attachment the worker has published. The mutex guards the queue, the flags and what the workers
 * publish; end functions are called outside it.
 */
#include "AsyncWorkers.h"

#include <nuv/Exceptions.h>
#include <nuv/NUVDatabase.h>
#include <nuv/Wipe.h>

#include <QDeadlineTimer>
#include <QFutureWatcher>
#include <QThread>
#include <algorithm>

#include "NUVDatabasePrivate.h"
#include "firebird/FirebirdClient.h"
#include "firebird/NUVDatabaseConnection.h"
#include "firebird/StopOnSignals.h"

namespace nuv::db {

namespace {

nuv::DatabaseError closedError() {
    return nuv::DatabaseError(
        QStringLiteral("Die Datenbankverbindung wurde geschlossen; die Abfrage wurde abgebrochen."),
        true);
}

}  // namespace

struct AsyncWorkers::Call {
    std::function<void(TNUVDatabase&)> work;
    std::function<void(std::exception_ptr)> end;
    int statementTimeLimit = 0;
    QFutureWatcher<void>* watcher = nullptr;  // on the component's thread, for the cancel
    bool cancelled = false;
};

struct AsyncWorkers::Worker {
    std::unique_ptr<Thread> thread;
    QObject* receiver = nullptr;  // on the worker's thread, while its event loop may run
    // Starts as true because a new thread serves the queue unasked; submit must not wake it before
    // its receiver exists.
    bool busy = true;             // false: waits to be woken for the next call
    std::shared_ptr<Call> current;
    // The component's attachment as of the last call, with a reference of its own, so that a
    // cancel or cut from another thread never meets a freed one.
    Firebird::IAttachment* attachment = nullptr;
    std::unique_ptr<TNUVDatabase> component;  // made, used and destroyed on the worker's thread
};

class AsyncWorkers::Thread : public QThread {
public:
    Thread(AsyncWorkers& workers, Worker& worker) : m_workers(workers), m_worker(worker) {}

protected:
    void run() override {
        QObject receiver;
        {
            const std::lock_guard lock(m_workers.m_mutex);
            m_worker.receiver = &receiver;
        }
        // The call that caused this thread to be made is already queued, so it is served before
        // the event loop starts.
        m_workers.serve(m_worker);
        // The loop frees the component's kept statements while it waits for calls.
        exec();
        // Here and not in the destructor, since the component must be destroyed on the thread that
        // made it.
        m_workers.letGo(m_worker);
        const std::lock_guard lock(m_workers.m_mutex);
        m_worker.receiver = nullptr;
    }

private:
    AsyncWorkers& m_workers;
    Worker& m_worker;
};

AsyncWorkers::AsyncWorkers() = default;

AsyncWorkers::~AsyncWorkers() { endAll(); }

void AsyncWorkers::setLimit(int count) {
    const std::lock_guard lock(m_mutex);
    m_limit = count;
}

// The caller holds m_mutex. The position decides who is above the limit: with a limit of 2, the
// workers at 0 and 1 take calls.
std::size_t AsyncWorkers::indexOf(const Worker& worker) const {
    return std::size_t(std::find_if(m_workers.begin(), m_workers.end(),
                                    [&](const auto& w) { return w.get() == &worker; }) -
                       m_workers.begin());
}

void AsyncWorkers::submit(const WorkerSettings& settings, int statementTimeLimit,
                          const QFuture<void>& future, std::function<void(TNUVDatabase&)> work,
                          std::function<void(std::exception_ptr)> end) {
    auto call = std::make_shared<Call>();
    call->work = std::move(work);
    call->end = std::move(end);
    call->statementTimeLimit = statementTimeLimit;
    call->watcher = new QFutureWatcher<void>(this);
    // Connected before setFuture, so that a future cancelled already is noticed too. The weak
    // pointer lets a cancel that arrives after the call is gone do nothing.
    connect(call->watcher, &QFutureWatcherBase::canceled, this,
            [this, weak = std::weak_ptr<Call>(call)] {
                if (const auto cancelled = weak.lock()) cancel(cancelled);
            });
    call->watcher->setFuture(future);

    const std::lock_guard lock(m_mutex);
    m_settings = settings;
    m_waiting.push_back(std::move(call));
    const std::size_t usable = std::min(m_workers.size(), std::size_t(m_limit));
    for (std::size_t i = 0; i < usable; ++i) {
        Worker& worker = *m_workers[i];
        if (worker.busy) continue;
        // Marked under the lock, so that the next submit does not count on the same worker. If no
        // worker is idle and the limit is reached, the call just stays queued: a worker turns idle
        // only under this lock, after finding the queue empty.
        worker.busy = true;
        QMetaObject::invokeMethod(
            worker.receiver, [this, &worker] { serve(worker); }, Qt::QueuedConnection);
        return;
    }
    if (m_workers.size() < std::size_t(m_limit)) {
        auto worker = std::make_unique<Worker>();
        worker->thread = std::make_unique<Thread>(*this, *worker);
        // The thread may start before it is in the list, for its first step waits for the mutex
        // held here; indexOf therefore finds it.
        worker->thread->start();
        m_workers.push_back(std::move(worker));
    }
}

void AsyncWorkers::serve(Worker& worker) {
    for (;;) {
        std::shared_ptr<Call> call;
        {
            const std::lock_guard lock(m_mutex);
            if (m_ending) return;
            if (indexOf(worker) >= std::size_t(m_limit)) {
                worker.busy = false;
            } else if (m_waiting.empty()) {
                worker.busy = false;
                return;
            } else {
                call = std::move(m_waiting.front());
                m_waiting.pop_front();
                // Set under the same lock that takes the call out of the queue, so that a cancel
                // finds it in one place or the other.
                worker.current = call;
            }
        }
        if (!call) {
            // Above the limit: the attachment goes until the worker is needed again.
            letGo(worker);
            return;
        }
        runCall(worker, *call);
    }
}

void AsyncWorkers::letGo(Worker& worker) {
    // The component goes first, while the worker's own reference still keeps the attachment valid
    // for a cancel from another thread.
    worker.component.reset();
    Firebird::IAttachment* attachment = nullptr;
    {
        const std::lock_guard lock(m_mutex);
        attachment = std::exchange(worker.attachment, nullptr);
    }
    if (attachment) attachment->release();
}

void AsyncWorkers::runCall(Worker& worker, Call& call) {
    std::exception_ptr error;
    bool cancelled = false;
    try {
        if (nuv::fb::givenUpOnStop())
            throw nuv::DatabaseError(QStringLiteral(
                "Das Programm wird beendet; die Abfrage wurde nicht mehr ausgeführt."));
        if (!worker.component) worker.component = std::make_unique<TNUVDatabase>(nullptr);
        TNUVDatabase& component = *worker.component;
        if (!component.Connected()) {
            WorkerSettings settings;
            {
                // Copied, so that the lock is not held while the connection opens. A worker that
                // is still connected keeps the settings it was opened with; newer ones count from
                // its next opening.
                const std::lock_guard lock(m_mutex);
                settings = m_settings;
            }
            const nuv::fb::ConnectionSettings& connection = settings.connection;
            component.SetServerName(connection.server);
            component.SetServerPort(connection.port);
            component.SetDatabaseName(connection.database);
            component.SetUsername(connection.user);
            component.SetPassword(connection.password);
            component.SetDBVersionCheckMin(settings.versionMin);
            nuv::wipe(settings.connection.password);  // shared: only let go
            component.OpenDatabase();
        }
        component.SetStatementTimeLimit(call.statementTimeLimit);
        {
            Firebird::IAttachment* const attachment =
                TNUVDatabasePrivate::get(&component)->DBConnection->Attachment();
            // Flags and attachment are handled in one locked step: a cancel that came earlier,
            // perhaps while the connection was opening, is seen here and the work is skipped; a
            // later one finds the attachment to cancel on.
            const std::lock_guard lock(m_mutex);
            if (m_ending) throw closedError();
            cancelled = call.cancelled;
            if (worker.attachment != attachment) {
                if (worker.attachment) worker.attachment->release();
                attachment->addRef();
                worker.attachment = attachment;
            }
        }
        if (!cancelled) call.work(component);
    } catch (...) {
        error = std::current_exception();
    }
    bool ending = false;
    Firebird::IAttachment* attachment = nullptr;
    {
        const std::lock_guard lock(m_mutex);
        cancelled = call.cancelled;
        ending = m_ending;
        attachment = worker.attachment;
        // No cancel reaches the attachment from here on: the call is no longer in hand.
        worker.current.reset();
    }
    // A cancel may have come after the statement had finished; left pending, it could strike the
    // worker's next call. The pointer stays valid without the lock, since only this thread
    // releases it.
    if (cancelled && attachment) nuv::fb::clearPendingCancel(attachment);
    // Whatever failed during endAll is reported as the closed connection; a call that finished
    // without an error keeps its success.
    if (error && ending) error = std::make_exception_ptr(closedError());
    call.end(error);
    // The watcher lives on the component's thread and is deleted there. If this object goes first,
    // the watcher goes with it as its child.
    QMetaObject::invokeMethod(
        this, [watcher = call.watcher] { delete watcher; }, Qt::QueuedConnection);
}

void AsyncWorkers::cancel(const std::shared_ptr<Call>& call) {
    {
        const std::lock_guard lock(m_mutex);
        call->cancelled = true;
        const auto waiting = std::find(m_waiting.begin(), m_waiting.end(), call);
        if (waiting == m_waiting.end()) {
            // The lock is held throughout, so the worker cannot move on to another call whose
            // statement would then be cancelled instead. A call that has already ended matches no
            // worker, and nothing happens.
            for (const auto& worker : m_workers)
                if (worker->current == call && worker->attachment)
                    nuv::fb::cancelRunningRequest(worker->attachment);
            return;
        }
        m_waiting.erase(waiting);
    }
    call->end(nullptr);
    call->watcher->deleteLater();  // its signal is being delivered
}

void AsyncWorkers::endAll() {
    std::deque<std::shared_ptr<Call>> waiting;
    {
        const std::lock_guard lock(m_mutex);
        m_ending = true;
        // Taken out under the lock but ended outside it, so that an end function never runs with
        // the mutex held.
        waiting.swap(m_waiting);
        for (const auto& worker : m_workers)
            if (worker->current && worker->attachment)
                nuv::fb::cancelRunningRequest(worker->attachment);
    }
    for (const auto& call : waiting) {
        call->end(std::make_exception_ptr(closedError()));
        call->watcher->deleteLater();
    }
    // A quit that comes before a worker has reached exec still counts: exec then returns at once.
    // All are told before the first wait, so that they wind up side by side.
    for (const auto& worker : m_workers) worker->thread->quit();
    for (const auto& worker : m_workers) {
        // The limit applies to each worker in turn: three that do not react take at least 3 s
        // together.
        if (worker->thread->wait(QDeadlineTimer(kCutAfterMs))) continue;
        {
            // A statement the cancel did not end (a server that fell silent, a commit): its
            // attachment goes as a lost one would, and the call ends at once.
            const std::lock_guard lock(m_mutex);
            if (worker->attachment) nuv::fb::cutConnection(worker->attachment);
        }
        worker->thread->wait();
    }
    const std::lock_guard lock(m_mutex);
    // Every thread has finished and let its attachment go by now. With m_ending reset, a later
    // submit starts with new workers and brings its settings along.
    m_workers.clear();
    m_ending = false;
    nuv::wipe(m_settings.connection.password);
}

}  // namespace nuv::db
