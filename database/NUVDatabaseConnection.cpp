/*
 * Holds one Firebird attachment and at most one transaction started by the caller, and runs
 * statements on them. Work on the server passes through Guarded, which turns a Firebird failure
 * into a nuv::DatabaseError, closes a lost connection, shows the error to OnError and throws it.
 * Run uses the caller's transaction if there is one and otherwise starts and commits its own.
 * Close discards what was not committed.
 */
#include "NUVDatabaseConnection.h"

#include <ibase.h>

#include <QScopeGuard>

#include <optional>
#include <utility>

#include "InstallationSettings.h"

using namespace Firebird;
using nuv::fb::Handle;

TNUVDatabaseConnection::TNUVDatabaseConnection(QObject* owner) : QObject(owner) {}

TNUVDatabaseConnection::~TNUVDatabaseConnection() { DropAttachment(); }

// The "=" belongs to the prefix, so asking for "User" does not find "User_Name=...". The first
// match wins, and a missing entry looks the same as an empty one.
QString TNUVDatabaseConnection::Param(const QString& name) const {
    const QString prefix = name + u'=';
    for (const QString& p : m_params) {
        if (p.startsWith(prefix, Qt::CaseInsensitive)) return p.mid(prefix.size());
    }
    return {};
}

QString TNUVDatabaseConnection::AttachmentString() const {
    QString port = Param(QStringLiteral("Port"));
    if (port.isEmpty()) port = QStringLiteral("3050");
    return QStringLiteral("inet://%1:%2/%3")
        .arg(Param(QStringLiteral("Server")), port, Param(QStringLiteral("Database")));
}

// error is a copy the handler may change; what is left in it is thrown, so this never returns.
void TNUVDatabaseConnection::RaiseError(QObject* initiator, nuv::DatabaseError error) {
    if (OnError) OnError(this, initiator, error);
    throw error;
}

// Runs fn and returns its result. Failures are only stored in the catch blocks and dealt with
// after them, so Close and OnError do not run inside a handler. Other exception types pass through
// untouched.
template <class Fn>
auto TNUVDatabaseConnection::Guarded(QObject* initiator, Fn&& fn) {
    std::optional<nuv::DatabaseError> failure;
    try {
        return fn();
    } catch (const FbException& e) {
        failure = nuv::fb::toDatabaseError(e.getStatus(), Connected());
    } catch (const nuv::DatabaseError& e) {
        failure = e;
    }
    // Closed before the error is raised, so OnError already finds the connection closed.
    if (failure->connectionLost()) Close();
    RaiseError(initiator, *failure);
}

void TNUVDatabaseConnection::Open() {
    if (Connected()) return;
    // Counts the Open calls on the stack. AfterConnect may lead to a Release of this object; the
    // guard then deletes it once the outermost Open has ended.
    ++m_opening;
    const auto opened = qScopeGuard([this] {
        if (--m_opening == 0 && m_released) deleteLater();
    });
    Guarded(this, [this] {
        nuv::fb::Status status;
        Handle<IXpbBuilder> dpb(
            nuv::fb::util()->getXpbBuilder(&status, IXpbBuilder::DPB, nullptr, 0));
        QString charset = Param(QStringLiteral("CharacterSet"));
        if (charset.isEmpty()) charset = QStringLiteral("ISO8859_1");
        dpb->insertString(&status, isc_dpb_user_name,
                          nuv::fb::toLatin1Checked(Param(QStringLiteral("User_Name")),
                                                   QStringLiteral("im Benutzernamen"))
                              .constData());
        QByteArray password = nuv::fb::toLatin1Checked(
            Param(QStringLiteral("Password")), QStringLiteral("im Passwort"), nuv::fb::Secret::Yes);
        dpb->insertString(&status, isc_dpb_password, password.constData());
        password.fill('\0');
        dpb->insertString(&status, isc_dpb_lc_ctype, charset.toLatin1().constData());
        Handle<IProvider> provider(nuv::fb::master()->getDispatcher());
        m_attachment =
            provider->attachDatabase(&status, AttachmentString().toLocal8Bit().constData(),
                                     dpb->getBufferLength(&status), dpb->getBuffer(&status));
    });
    if (AfterConnect) AfterConnect(this);
}

// The caller must not use the object afterwards. While an Open is still running it is only marked,
// as that Open goes on using its members.
void TNUVDatabaseConnection::Release() {
    Close();
    if (m_opening > 0)
        m_released = true;
    else
        delete this;
}

void TNUVDatabaseConnection::DropAttachment() {
    // Uncommitted work of the caller is never committed by a close: it stands or falls together.
    if (m_transaction) nuv::fb::discard(std::exchange(m_transaction, nullptr));
    // The attachment goes last, because the transaction lives on it.
    if (m_attachment) nuv::fb::discard(std::exchange(m_attachment, nullptr));
}

// The attachment is gone before AfterDisconnect is called, so the handler sees a closed
// connection. A second Close does nothing, so one connection is reported closed once.
void TNUVDatabaseConnection::Close() {
    if (!Connected()) return;
    DropAttachment();
    if (AfterDisconnect) AfterDisconnect(this);
}

void TNUVDatabaseConnection::StartTransaction() {
    if (!Connected())
        RaiseError(this, nuv::DatabaseError(QStringLiteral("Datenbank nicht verbunden")));
    Guarded(this, [this] {
        nuv::fb::Status status;
        m_transaction = nuv::fb::startTransaction(status, m_attachment, false,
                                                  nuv::installationSettings().dbLockTimeoutSeconds);
    });
}

void TNUVDatabaseConnection::Commit() {
    if (!m_transaction) return;
    Guarded(this, [this] {
        nuv::fb::Status status;
        // The member is emptied first, so no transaction counts as open whatever the outcome. A
        // successful commit has freed the interface, hence take(); if it throws, the handle still
        // disposes of it.
        Handle<ITransaction> transaction(std::exchange(m_transaction, nullptr));
        transaction->commit(&status);
        transaction.take();
    });
}

void TNUVDatabaseConnection::Rollback() {
    if (!m_transaction) return;
    Guarded(this, [this] {
        nuv::fb::Status status;
        Handle<ITransaction> transaction(std::exchange(m_transaction, nullptr));
        transaction->rollback(&status);
        transaction.take();
    });
}

nuv::fb::ResultData TNUVDatabaseConnection::Run(QObject* initiator, const QByteArray& sql,
                                                const std::vector<nuv::fb::ParamValue>& params,
                                                Mode mode) {
    if (!Connected())
        RaiseError(initiator, nuv::DatabaseError(QStringLiteral("Datenbank nicht verbunden")));
    return Guarded(initiator, [&] { return RunStatement(sql, params, mode); });
}

nuv::fb::ResultData TNUVDatabaseConnection::RunStatement(
    const QByteArray& sql, const std::vector<nuv::fb::ParamValue>& params, Mode mode) {
    nuv::fb::Status status;
    // In the caller's transaction nothing is committed here; that is left to Commit or Rollback.
    if (m_transaction) {
        Handle<IStatement> statement(nuv::fb::prepare(status, m_attachment, m_transaction, sql));
        nuv::fb::ResultData result =
            nuv::fb::run(status, m_attachment, m_transaction, statement.get(), params);
        statement->free(&status);
        statement.take();
        return result;
    }

    const int lockTimeout = nuv::installationSettings().dbLockTimeoutSeconds;
    Handle<ITransaction> transaction(
        nuv::fb::startTransaction(status, m_attachment, mode == Mode::Open, lockTimeout));
    Handle<IStatement> statement(nuv::fb::prepare(status, m_attachment, transaction.get(), sql));
    // The statement belongs to the attachment, so it stays usable when the transaction it was
    // prepared in is committed and replaced by one that may write.
    if (mode == Mode::Open && !nuv::fb::isPlainSelect(status, statement.get())) {
        // A statement that may write (RETURNING, a procedure, FOR UPDATE) cannot run read-only.
        transaction->commit(&status);
        transaction.take();
        transaction.reset(nuv::fb::startTransaction(status, m_attachment, false, lockTimeout));
    }
    nuv::fb::ResultData result =
        nuv::fb::run(status, m_attachment, transaction.get(), statement.get(), params);
    statement->free(&status);
    statement.take();
    // The rows are already in result, so they outlast both the statement and the transaction. If
    // run throws, this commit is not reached.
    transaction->commit(&status);
    transaction.take();
    return result;
}
