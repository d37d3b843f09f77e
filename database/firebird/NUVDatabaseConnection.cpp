/*
 * Runs one Firebird attachment from login to detach and carries statements and transactions over
 * it. Requests to the server go through Guarded, which watches for a silent server, turns client
 * exceptions into nuv::DatabaseError, drops a lost attachment and hands the error on. A statement
 * goes from Run to RunStatement, which takes it from the statement cache and runs it in the
 * caller's transaction or a short one of its own. A non-null m_attachment is what counts as
 * connected, and the cache, the schema events and the caller's transaction must be gone before it
 * is. A single-shot timer frees kept statements while the program is idle.
 */
#include "NUVDatabaseConnection.h"

#include <ibase.h>
#include <nuv/InstallationSettings.h>
#include <nuv/Wipe.h>

#include <QElapsedTimer>
#include <QScopeGuard>
#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "BoundedCall.h"
#include "StopOnSignals.h"

using namespace Firebird;
using nuv::fb::Handle;

TNUVDatabaseConnection::TNUVDatabaseConnection(QObject* owner,
                                               nuv::fb::ConnectionSettings settings)
    : QObject(owner), m_settings(std::move(settings)) {
    // Single-shot, because the wait differs from one expiry to the next; ScheduleSweep arms it
    // anew after a statement and after a sweep.
    m_sweep.setSingleShot(true);
    connect(&m_sweep, &QTimer::timeout, this, &TNUVDatabaseConnection::SweepStatements);
}

TNUVDatabaseConnection::~TNUVDatabaseConnection() {
    DropAttachment(false);
    nuv::wipe(m_settings.password);
}

QString TNUVDatabaseConnection::AttachmentString() const {
    return QStringLiteral("inet://%1:%2/%3")
        .arg(m_settings.server, QString::number(m_settings.port), m_settings.database);
}

// The error is this function's own copy, so what OnError leaves in it is what gets thrown. If
// OnError throws something itself, that exception leaves instead.
void TNUVDatabaseConnection::RaiseError(QObject* initiator, nuv::DatabaseError error) {
    if (OnError) OnError(this, initiator, error);
    throw error;
}

namespace {

QString NoAnswerText(int seconds) {
    return QStringLiteral("Die Datenbank hat nicht innerhalb von %1 Sekunden geantwortet")
        .arg(seconds);
}

// The pointer is bare: whoever receives the struct has to take the attachment over or end it.
struct Attached {
    IAttachment* attachment;
    qint64 id;
};

// The first status has no attachment to cut, as none exists yet. The second one knows it, so a
// connection lost while the id is read is cut before the handle discards it, and that discard does
// not wait.
Attached attachWithId(const nuv::fb::LivenessProbe& probe) {
    nuv::fb::Status status;
    Handle<IAttachment> attachment(nuv::fb::attach(status, probe));
    nuv::fb::Status attached(attachment.get());
    const qint64 id = nuv::fb::attachmentId(attached, attachment.get());
    return {attachment.take(), id};
}

}  // namespace

std::chrono::milliseconds TNUVDatabaseConnection::Silence() {
    return std::chrono::seconds(nuv::installationSettings().dbConnectTimeoutSeconds);
}

// With a lock timeout of 10 seconds and a connect timeout of 5, this gives 10 + 2 * 5 = 20
// seconds.
std::chrono::milliseconds TNUVDatabaseConnection::WhenRefused() {
    // A server that refuses the look-up is alive: a call may wait for a lock as long as it lets
    // it, and then as long as a silent server is waited for.
    return std::chrono::seconds(nuv::installationSettings().dbLockTimeoutSeconds) + 2 * Silence();
}

// Returns what fn returns, or throws through RaiseError. A failure is first stored, so that the
// inner block ends, and with it the watch on this call, before the attachment is dropped under a
// watch of its own and the handlers run. Exceptions of other types than the two caught here pass
// through without OnError.
template <class Fn>
auto TNUVDatabaseConnection::Guarded(QObject* initiator, Fn&& fn,
                                     std::chrono::milliseconds durationLimit,
                                     nuv::fb::OnStop onStop) {
    std::optional<nuv::DatabaseError> failure;
    {
        std::optional<nuv::fb::AnswerWatchdog::Request> watched;
        // Stays empty when Open comes in, as there is no attachment yet; Attach sets its own time
        // limit.
        if (m_attachment)
            watched.emplace(m_watchdog, m_attachment, Silence(), durationLimit, WhenRefused());
        // Runs on success and on failure alike, and is declared after the watch so that the watch
        // still exists when it is read. It may run during unwinding, where an exception leaving it
        // would end the program; Report therefore swallows what OnError throws.
        const auto reported = qScopeGuard([&] {
            if (watched) ReportRefusal(initiator, watched->refusal());
        });
        // A commit or rollback passes OnStop::Wait, so no attachment is handed over for cancelling
        // and the call runs to its end.
        const nuv::fb::CancelOnStop cancellable(onStop == nuv::fb::OnStop::GiveUp ? m_attachment
                                                                                  : nullptr);
        try {
            return fn();
        } catch (const FbException& e) {
            failure = nuv::fb::toDatabaseError(e.getStatus(), Connected());
        } catch (const nuv::DatabaseError& e) {
            failure = e;
        }
        // Reached only after fn threw; a result that still arrived is returned as it is. When the
        // watchdog gave the call up, its text replaces the client's error and is marked as a lost
        // connection, which triggers the drop below. The two cancel texts say that the statement
        // was stopped and the connection stays, so they are not used when the error itself reports
        // a loss.
        if (watched && watched->expired())
            failure = nuv::DatabaseError(
                NoAnswerText(
                    int(std::chrono::duration_cast<std::chrono::seconds>(watched->givenUpAfter())
                            .count())) +
                    QStringLiteral("; die Verbindung wurde getrennt."),
                true);
        else if (watched && watched->cancelledAsIdle() && !failure->connectionLost())
            failure = nuv::DatabaseError(
                QStringLiteral("Die Anweisung hat %1 Sekunden auf eine Sperre der "
                               "Datenbankstruktur gewartet (eine Änderung des Schemas ist im "
                               "Gange) und wurde abgebrochen; die Verbindung besteht weiter.")
                    .arg(2 * Silence().count() / 1000));
        else if (watched && watched->cancelled() && !failure->connectionLost())
            failure = nuv::DatabaseError(
                QStringLiteral("Die Anweisung wurde nach %1 Sekunden abgebrochen "
                               "(Höchstdauer einer Anweisung).")
                    .arg(durationLimit.count() / 1000));
    }
    // A failed login has no attachment, so it reaches OnError without a disconnect notification.
    if (failure->connectionLost() && Connected()) {
        DropAttachment(true);
        if (AfterDisconnect) AfterDisconnect(this);
    }
    RaiseError(initiator, *failure);
}

void TNUVDatabaseConnection::Report(QObject* initiator, nuv::DatabaseError report) {
    try {
        if (OnError) OnError(this, initiator, report);
    } catch (...) {
        // A report only: the call it came with goes on as it ends.
    }
}

// An empty reason means there was no refusal. The flag is set before reporting, so an OnError
// handler that runs a statement on this connection does not cause a second report; Attach resets
// it.
void TNUVDatabaseConnection::ReportRefusal(QObject* initiator, const QString& reason) {
    if (reason.isEmpty() || m_refusalReported) return;
    m_refusalReported = true;
    Report(
        initiator,
        nuv::DatabaseError(
            QStringLiteral("Die Datenbank lehnt die Nachfrage ab, ob sie noch an einer Anweisung "
                           "arbeitet; eine Anweisung ohne Antwort wird daher erst nach %1 "
                           "Sekunden aufgegeben. Grund: %2")
                .arg(std::chrono::duration_cast<std::chrono::seconds>(WhenRefused()).count())
                .arg(reason)));
}

// Without the trigger m_schemaEvents stays null and RunStatement skips its check. It is also set
// only once listening has worked, so a registration that failed is destroyed on return.
void TNUVDatabaseConnection::ListenForSchemaChanges() {
    nuv::fb::Status status(m_attachment);
    if (!nuv::fb::hasSchemaTrigger(status, m_attachment)) return;
    auto events = std::make_unique<nuv::fb::SchemaEvents>(m_attachment, this);
    try {
        events->listen(status);
    } catch (const FbException& e) {
        // A loss has to reach Guarded, which drops the new attachment and lets Open fail. Other
        // errors are reported and Open goes on.
        if (nuv::fb::statusMeansConnectionLost(e.getStatus())) throw;
        // The statements then live as long as without the trigger.
        Report(this, nuv::DatabaseError(
                         QStringLiteral("Änderungen des Schemas werden diesem Programm nicht "
                                        "gemeldet (Ereignis %1): %2")
                             .arg(QLatin1String(nuv::fb::kSchemaChangedEvent),
                                  nuv::fb::toDatabaseError(e.getStatus(), false).message())));
        return;
    }
    m_schemaEvents = std::move(events);
}

void TNUVDatabaseConnection::Open() {
    if (Connected()) return;
    // Counts nested Opens. If AfterConnect leads to a Release, the count is 1, so Release only
    // sets m_released; the guard below then brings the count to 0 and schedules the deletion, also
    // when Open ends by an exception. deleteLater is used because this function is still running.
    ++m_opening;
    const auto opened = qScopeGuard([this] {
        if (--m_opening == 0 && m_released) deleteLater();
    });
    Guarded(this, [this] {
        Attach();
        ListenForSchemaChanges();
    });
    if (AfterConnect) AfterConnect(this);
}

// Shared, because the attach may still be using the probe after Attach has given up waiting, and
// the watchdog keeps it for its later questions.
std::shared_ptr<nuv::fb::LivenessProbe> TNUVDatabaseConnection::Probe() const {
    nuv::fb::LivenessProbe::Account account;
    account.user =
        nuv::fb::toLatin1Checked(m_settings.user, QStringLiteral("im Benutzernamen"));
    // Checked here, on the caller's thread; converted only into each attach's parameter block.
    QByteArray checked = nuv::fb::toLatin1Checked(
        m_settings.password, QStringLiteral("im Passwort"), nuv::fb::Secret::Yes);
    // The converted copy holds the password too and was needed only for the check.
    nuv::wipe(checked);
    account.password = m_settings.password;
    account.charset = nuv::fb::kConnectionCharacterSet;
    account.connectTimeoutSeconds = nuv::installationSettings().dbConnectTimeoutSeconds;
    return std::make_shared<nuv::fb::LivenessProbe>(AttachmentString().toLocal8Bit(),
                                                    std::move(account));
}

void TNUVDatabaseConnection::Attach() {
    const std::shared_ptr<nuv::fb::LivenessProbe> probe = Probe();
    nuv::wipe(m_settings.password);  // the probe holds it from here on
    nuv::fb::prepareSignalsForAttach();
    const int timeout = nuv::installationSettings().dbConnectTimeoutSeconds;
    QElapsedTimer clock;
    clock.start();
    std::optional<Attached> attached;
    try {
        // The extra half second lets the client's own connect timeout fire first: with 5 seconds
        // the wait ends at 5500 ms. An attach that succeeds later has no owner, so the second
        // function ends it, cutting first so that the discard does not wait for the server.
        attached = nuv::fb::runWithin<Attached>(
            std::chrono::milliseconds(timeout * 1000 + 500),
            [probe](nuv::fb::BoundedCall&) { return attachWithId(*probe); },
            [](Attached& late) {
                nuv::fb::cutConnection(late.attachment);
                nuv::fb::discard(late.attachment);
            },
            nuv::fb::OnStop::GiveUp);
    } catch (const FbException&) {
        // Firebird reports a server that never answered as "connection rejected".
        if (clock.elapsed() < timeout * 1000 - 500) throw;
    }
    if (!attached && nuv::fb::givenUpOnStop())
        throw nuv::DatabaseError(QStringLiteral(
            "Die Anmeldung an der Datenbank wurde abgebrochen, da das Programm beendet wird."));
    if (!attached) throw nuv::DatabaseError(NoAnswerText(timeout) + u'.');
    m_attachment = attached->attachment;
    m_refusalReported = false;
    // The id is known only after the login, and the probe must have it before the watchdog gets
    // the probe and asks about this attachment.
    probe->setAttachmentId(attached->id);
    // With 5 seconds, a kept statement goes after 5 seconds unused or at an age of 30.
    m_statements.setLifetimes(
        {std::chrono::seconds(timeout), std::chrono::seconds(timeout * kStatementLifeFactor)});
    m_watchdog.setProbe(probe);
}

// Closes at once even when the deletion has to wait for a running Open.
void TNUVDatabaseConnection::Release() {
    Close();
    if (m_opening > 0)
        m_released = true;
    else
        delete this;
}

void TNUVDatabaseConnection::DropAttachment(bool lost) {
    if (!m_attachment) return;
    // A lost connection is cut first: its rollback and detach then end at once on the client
    // side, where talking to a server that no longer reads the connection would wait for ever.
    // The server rolls back what the attachment left open.
    if (lost) nuv::fb::cutConnection(m_attachment);
    {
        // An orderly close talks to the server and could meet a silent one, so it is watched as
        // well. The watch ends before the probe is taken away.
        const nuv::fb::AnswerWatchdog::Request watched(m_watchdog, m_attachment, Silence());
        m_schemaEvents.reset();
        m_statements.clear();
        // Uncommitted work of the caller is never committed by a close: it stands or falls
        // together.
        if (m_transaction) nuv::fb::discard(std::exchange(m_transaction, nullptr));
        // The member is null before the detach starts, so Connected() is already false during it.
        nuv::fb::discard(std::exchange(m_attachment, nullptr));
    }
    m_watchdog.setProbe(nullptr);
    m_sweep.stop();
}

void TNUVDatabaseConnection::Close() {
    if (!Connected()) return;
    DropAttachment(false);
    if (AfterDisconnect) AfterDisconnect(this);
}

void TNUVDatabaseConnection::StartTransaction() {
    if (!Connected())
        RaiseError(this, nuv::DatabaseError(QStringLiteral("Datenbank nicht verbunden")));
    Guarded(this, [this] {
        nuv::fb::Status status(m_attachment);
        // If the start throws, m_transaction keeps its null and the caller is not in a
        // transaction.
        m_transaction = nuv::fb::startTransaction(status, m_attachment, false,
                                                  nuv::installationSettings().dbLockTimeoutSeconds);
    });
}

void TNUVDatabaseConnection::Commit() {
    if (!m_transaction) return;
    // A stop signal waits for it: the change is then in the database or not, and announced or
    // not, never left in between.
    const auto commit = [this] {
        nuv::fb::Status status(m_attachment);
        // The member gives the transaction up before the commit. If the commit throws, the handle
        // rolls it back; if it succeeds, the interface has ended itself, and take() keeps the
        // handle from ending it again.
        Handle<ITransaction> transaction(std::exchange(m_transaction, nullptr));
        transaction->commit(&status);
        transaction.take();
    };
    // Zero means no limit on the duration, so the statement time limit does not apply to a commit.
    Guarded(this, commit, std::chrono::milliseconds::zero(), nuv::fb::OnStop::Wait);
}

void TNUVDatabaseConnection::Rollback() {
    if (!m_transaction) return;
    const auto rollback = [this] {
        nuv::fb::Status status(m_attachment);
        Handle<ITransaction> transaction(std::exchange(m_transaction, nullptr));
        transaction->rollback(&status);
        transaction.take();
    };
    Guarded(this, rollback, std::chrono::milliseconds::zero(), nuv::fb::OnStop::Wait);
}

nuv::fb::ResultData TNUVDatabaseConnection::Run(QObject* initiator, const QByteArray& sql,
                                                nuv::fb::StatementCache::Ticket& ticket,
                                                const std::vector<nuv::fb::ParamValue>& params,
                                                Mode mode, bool countChanges) {
    if (!Connected())
        RaiseError(initiator, nuv::DatabaseError(QStringLiteral("Datenbank nicht verbunden")));
    // Runs after failures too, since the statement may have been kept; after a lost connection
    // ScheduleSweep finds nothing to do.
    const auto scheduled = qScopeGuard([this] { ScheduleSweep(); });
    return Guarded(
        initiator, [&] { return RunStatement(sql, ticket, params, mode, countChanges); },
        std::chrono::seconds(m_statementTimeLimit));
}

void TNUVDatabaseConnection::ScheduleSweep() {
    // A running timer is left alone. If it fires before anything has expired, the sweep frees
    // nothing and sets the next wait.
    if (m_sweep.isActive() || !Connected()) return;
    const auto next = m_statements.nextExpiry();
    if (next == nuv::fb::StatementCache::Clock::time_point::max()) return;
    // Rounded up, so that 1.2 ms becomes 2 ms and the timer is not set short of the expiry. An
    // expiry already past gives a negative wait, which becomes 0.
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(next - nuv::fb::StatementCache::Clock::now());
    m_sweep.start(std::max(wait, std::chrono::milliseconds::zero()));
}

// Called from the event loop, where no caller could catch a database error, so it ends here.
void TNUVDatabaseConnection::SweepStatements() {
    if (!Connected()) return;
    try {
        Guarded(this, [this] {
            if (!m_statements.freeExpired()) return;
            // The client library sends the frees with the next request; an idle program sends
            // none, and the server would go on holding the statements' locks.
            nuv::fb::Status status(m_attachment);
            m_attachment->ping(&status);
        });
    } catch (const nuv::DatabaseError&) {
        // OnError has it; a lost connection has been dropped.
    }
    ScheduleSweep();
}

nuv::fb::ResultData TNUVDatabaseConnection::RunStatement(
    const QByteArray& sql, nuv::fb::StatementCache::Ticket& ticket,
    const std::vector<nuv::fb::ParamValue>& params, Mode mode, bool countChanges) {
    nuv::fb::Status status(m_attachment);
    // Comes before any look-up, so that no statement prepared against the old schema is used.
    // Taking the change resets it, so one change clears the cache once.
    if (m_schemaEvents && m_schemaEvents->takeChange()) m_statements.clear();
    // Nothing here ends the caller's transaction, not even a failing statement; that is left to
    // Commit or Rollback.
    if (m_transaction) {
        IStatement* statement =
            m_statements.statement(status, m_attachment, m_transaction, sql, ticket);
        return nuv::fb::run(status, m_attachment, m_transaction, statement, params,
                            countChanges);
    }

    const int lockTimeout = nuv::installationSettings().dbLockTimeoutSeconds;
    // A statement that may write (RETURNING, a procedure, FOR UPDATE) cannot run read-only; a
    // kept one says so before its transaction starts, a new one once it is prepared.
    IStatement* statement = m_statements.find(sql, ticket);
    // An Execute gets a writing transaction. An Open of a kept statement goes by what the
    // statement is, and an Open of a new one starts read-only as a guess.
    const bool readOnly =
        mode == Mode::Open && (!statement || nuv::fb::isPlainSelect(status, statement));
    Handle<ITransaction> transaction(
        nuv::fb::startTransaction(status, m_attachment, readOnly, lockTimeout));
    if (!statement)
        statement = m_statements.prepareNew(status, m_attachment, transaction.get(), sql, ticket);
    // The guess was wrong, for instance for a new UPDATE with RETURNING run through Open: the
    // read-only transaction ends and a writing one takes its place before the statement runs. The
    // prepared statement outlives the change and is not prepared again.
    if (readOnly && !nuv::fb::isPlainSelect(status, statement)) {
        transaction->commit(&status);
        transaction.take();
        transaction.reset(nuv::fb::startTransaction(status, m_attachment, false, lockTimeout));
    }
    nuv::fb::ResultData result =
        nuv::fb::run(status, m_attachment, transaction.get(), statement, params, countChanges);
    // The rows have been read by now, so the transaction can end. If running or committing throws,
    // no result is returned and the handle rolls back.
    transaction->commit(&status);
    transaction.take();
    return result;
}

void TNUVDatabaseConnection::ClearStatements() {
    // Nothing to free without an attachment, as DropAttachment has emptied the cache.
    if (!Connected()) return;
    Guarded(this, [this] { m_statements.clear(); });
}
