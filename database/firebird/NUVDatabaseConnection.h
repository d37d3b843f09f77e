#pragma once

#include <nuv/NUVDatabaseEvents.h>

#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <vector>

#include "AnswerWatchdog.h"
#include "FirebirdClient.h"
#include "SchemaEvents.h"
#include "StatementCache.h"
#include "StopOnSignals.h"

namespace nuv::fb {

// Where a connection attaches ("inet://server:port/database") and as whom; the character set is
// always kConnectionCharacterSet.
struct ConnectionSettings {
    QString server;
    int port = 3050;
    QString database;
    QString user;
    // The component's own text, shared and not copied; the connection lets go of it once the
    // attach has begun, and the parameter block of each attach is the only other place it is in.
    QString password;
};

}  // namespace nuv::fb

// The connection object of a TNUVDatabase: one Firebird attachment, opened with the typed
// settings it was made with, with the notifications after connect, after disconnect and on
// error.
//
// Without a transaction of the caller every statement runs in a short transaction of its own
// (read committed, record version, waiting for a locked row at most the installation's lock
// timeout) that ends before the call returns; a SELECT reads in a read-only one (so a SELECT
// that writes, WITH LOCK or through a procedure, needs the caller's transaction).
//
// Every error is handed to OnError (sender: this connection) and then thrown as
// nuv::DatabaseError. An error that says the attachment is gone (network or shutdown) is marked
// connectionLost(); the attachment is then dropped first, without a word to the server, so that
// Connected() is false and the after-disconnect notification has run when OnError sees it.
//
// A silent server is given up, a working one never (installation setting DBConnectTimeout, N
// seconds): the attach fails after N seconds plus at most half a second with "Die Datenbank hat
// nicht innerhalb von N Sekunden geantwortet.". Every later call (a statement, a commit, the
// close) may take as long as the server works on it: after N seconds without an answer the
// server is asked, over a short attachment of its own, and again every N seconds while it
// works on the call. Once it does not answer that question, the connection is cut 2N seconds
// after the last sign of life and the call fails as a lost connection with "Die Datenbank hat
// nicht innerhalb von 2N Sekunden geantwortet; die Verbindung wurde getrennt.". Once it answers
// that it does not work on the call, the call is first cancelled on the server at 2N seconds:
// a call that waited for a lock on the database's structure (behind a change of the schema)
// then fails with "Die Anweisung hat 2N Sekunden auf eine Sperre der Datenbankstruktur
// gewartet ..." and the connection stays; one whose answer was lost is cut a second later. A
// server that refuses the question is alive: the call is then given up only after
// DBLockTimeout + 2N seconds, and the refusal is reported once per attachment through OnError
// (not thrown). A caller who wants a bound on the duration of a statement sets
// SetStatementTimeLimit: a statement still running then is cancelled on the server and fails
// with "Die Anweisung wurde nach S Sekunden abgebrochen (Höchstdauer einer Anweisung)."; the
// connection stays.
class TNUVDatabaseConnection : public QObject {
public:
    TNUVDatabaseConnection(QObject* owner, nuv::fb::ConnectionSettings settings);
    ~TNUVDatabaseConnection() override;  // drops an open attachment without notifications

    // The settings it attaches with; the password has been let go once the attach has begun.
    const nuv::fb::ConnectionSettings& Settings() const { return m_settings; }

    TNotifyEvent AfterConnect;     // inside Open, once the attachment is up; an error propagates
    TNotifyEvent AfterDisconnect;  // inside Close, once the attachment is gone
    TFDErrorEvent OnError;

    void Open();  // nothing when already open
    // Closes the object and destroys it: at once, or, while an Open of it is still on the call
    // stack (a nested event loop inside AfterConnect opened the database anew), once that Open
    // has returned. Nothing may use the object after this call.
    void Release();
    void Close();  // rolls back a transaction of the caller; nothing when already closed
    bool Connected() const { return m_attachment != nullptr; }
    // The attachment, for another thread's cancel (nuv::fb::cancelRunningRequest), which takes
    // a reference of its own while this thread uses it; null when not connected.
    Firebird::IAttachment* Attachment() const { return m_attachment; }

    // A transaction of the caller, taking in every statement until Commit or Rollback. A failed
    // commit rolls it back, so no transaction stays open on any path.
    void StartTransaction();
    void Commit();
    void Rollback();
    bool InTransaction() const { return m_transaction != nullptr; }

    // Seconds a statement may run before it is cancelled; 0: as long as the server works on it.
    void SetStatementTimeLimit(int seconds) { m_statementTimeLimit = seconds; }

    enum class Mode { Open, Execute };
    // Runs one statement (Latin-1 text with "?" markers) and returns every row it gave. Each
    // text is prepared once and kept for the next call with the same text, for as long as the
    // statement cache lets it live (kStatementLifeFactor), until ClearStatements or the end of
    // the attachment. The caller's ticket finds the kept statement again without a look-up of
    // its text, and with it what the statement is: an Open of one that may write then starts in
    // a transaction that can, instead of a read-only one given up once the statement is known.
    // With countChanges the result holds the rows the statement changed.
    nuv::fb::ResultData Run(QObject* initiator, const QByteArray& sql,
                            nuv::fb::StatementCache::Ticket& ticket,
                            const std::vector<nuv::fb::ParamValue>& params, Mode mode,
                            bool countChanges = false);

    // Frees the statements kept, and with them their locks on the tables they name.
    void ClearStatements();

    // A kept statement is freed once unused for DBConnectTimeout seconds (on the event loop,
    // so that an idle program holds no lock on a table an administrator changes), and prepared
    // anew once it is kStatementLifeFactor times as old, however often it is used: the longest
    // a program goes on seeing a table, trigger or procedure as it was before a change.
    static constexpr int kStatementLifeFactor = 6;

    // Hands the error to OnError, which may replace it, and throws it.
    [[noreturn]] void RaiseError(QObject* initiator, nuv::DatabaseError error);

private:
    template <class Fn>
    auto Guarded(QObject* initiator, Fn&& fn,
                 std::chrono::milliseconds durationLimit = std::chrono::milliseconds::zero(),
                 nuv::fb::OnStop onStop = nuv::fb::OnStop::GiveUp);
    // Through OnError without throwing: something the caller should know of, whose call goes on.
    void Report(QObject* initiator, nuv::DatabaseError report);
    // Once per attachment: the server refuses the look-up.
    void ReportRefusal(QObject* initiator, const QString& reason);
    // With the database's DDL trigger in place, a change of the schema frees the kept
    // statements at the next call.
    void ListenForSchemaChanges();
    std::shared_ptr<nuv::fb::LivenessProbe> Probe() const;
    QString AttachmentString() const;
    void Attach();
    nuv::fb::ResultData RunStatement(const QByteArray& sql,
                                     nuv::fb::StatementCache::Ticket& ticket,
                                     const std::vector<nuv::fb::ParamValue>& params, Mode mode,
                                     bool countChanges);
    void DropAttachment(bool lost);
    void ScheduleSweep();
    void SweepStatements();
    static std::chrono::milliseconds Silence();
    // The bound on a call while the server refuses the look-up: DBLockTimeout + 2N.
    static std::chrono::milliseconds WhenRefused();

    int m_opening = 0;        // Opens of this object on the call stack
    bool m_released = false;  // Release was called while one was
    int m_statementTimeLimit = 0;
    bool m_refusalReported = false;
    nuv::fb::ConnectionSettings m_settings;
    nuv::fb::AnswerWatchdog m_watchdog;
    Firebird::IAttachment* m_attachment = nullptr;
    Firebird::ITransaction* m_transaction = nullptr;
    nuv::fb::StatementCache m_statements;  // freed before the attachment goes
    QTimer m_sweep;                        // frees the kept statements whose life is over
    std::unique_ptr<nuv::fb::SchemaEvents> m_schemaEvents;  // gone before the attachment
};
