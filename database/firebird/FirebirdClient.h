#pragma once

// Thin helpers on Firebird's OO API, private to the database layer.

#include <firebird/Interface.h>
#include <nuv/Exceptions.h>

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QStringList>
#include <QTime>
#include <QVariant>
#include <vector>

#include "CLocaleScope.h"

namespace nuv::fb {

Firebird::IMaster* master();
Firebird::IUtil* util();

// A status of the client library that throws Firebird::FbException on every error. Given an
// attachment, an error that says its connection is gone cuts that connection on the client side
// before the exception leaves the call: the handles released while it unwinds then end at once,
// instead of each waiting for an answer from a server that no longer reads the connection.
// The layer's calls into the client are made with one (discard and toDatabaseError have scopes
// of their own), so the thread that makes them is under the C locale while the status lives:
// the scope is the first base, in place before the client is reached and until it is left.
class Status : private CLocaleScope, public Firebird::BaseStatusWrapper<Status> {
public:
    explicit Status(Firebird::IAttachment* cutWhenLost = nullptr);
    ~Status();
    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;

    static void checkException(Status* status);

private:
    Firebird::IAttachment* m_cutWhenLost;
};

// Closes the attachment's connection on the client side without a word to the server (which
// rolls back what the attachment left open once it notices). Safe from any thread, also while
// another thread waits inside a call on that attachment: that call then fails as a lost
// connection. Every later call on the attachment and its handles returns at once.
void cutConnection(Firebird::IAttachment* attachment);

// Asks the server to stop the request running on the attachment, from any thread: that call
// fails as cancelled and the connection stays.
void cancelRunningRequest(Firebird::IAttachment* attachment);

// Takes back a cancel that reached the attachment between two requests, which the server would
// otherwise raise in the next one. Only from the thread that uses the attachment.
void clearPendingCancel(Firebird::IAttachment* attachment);

// The server's formatted status text, marked as a lost connection when the status says the
// attachment is gone and there was one to lose.
nuv::DatabaseError toDatabaseError(const Firebird::IStatus* status, bool attached);
bool statusMeansConnectionLost(const Firebird::IStatus* status);
// A server that could not be reached at all (nothing answered, or the address is wrong).
bool statusMeansUnreachable(const Firebird::IStatus* status);

// Ends an interface on a failure path without throwing: statements are freed, cursors closed,
// transactions rolled back, attachments detached, each falling back to a plain release when the
// server cannot be reached. On a connection that was cut these return at once.
void discard(Firebird::IAttachment* p);
void discard(Firebird::ITransaction* p);
void discard(Firebird::IStatement* p);
void discard(Firebird::IResultSet* p);
void discard(Firebird::IBlob* p);
void discard(Firebird::IMessageMetadata* p);
void discard(Firebird::IMetadataBuilder* p);
void discard(Firebird::IXpbBuilder* p);
void discard(Firebird::IProvider* p);
void discard(Firebird::IEvents* p);

// Owns one interface until it is taken over or the scope ends.
template <class T>
class Handle {
public:
    Handle() = default;
    explicit Handle(T* p) : m_p(p) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& o) noexcept : m_p(o.take()) {}

    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    void reset(T* p = nullptr) {
        if (m_p) discard(m_p);
        m_p = p;
    }
    // For calls that end the interface themselves on success (free, close, commit, detach).
    T* take() {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }

private:
    T* m_p = nullptr;
};

// The connection character set, which every text to and from the server is converted to and from.
constexpr char kConnectionCharacterSet[] = "ISO8859_1";

// The connection character set, converted as the dispatch system's other programs convert to
// it: a character that ISO8859_1 cannot hold becomes one "?" (a character beyond the 16-bit range
// too), so an entry is kept and a look-up by such a text finds nothing.
QByteArray toLatin1(const QString& text);

// For the login: a character that cannot be written throws nuv::DatabaseError naming it and
// where it stood (for a secret, a password, only where it stood), because a credential with a "?"
// in its place could never be right.
enum class Secret { No, Yes };
QByteArray toLatin1Checked(const QString& text, const QString& where, Secret secret = Secret::No);

// Firebird's limit for one text parameter, in bytes (one byte per ISO8859_1 character).
constexpr qsizetype kMaxTextParameterBytes = 32765;

struct ParamValue {
    enum class Kind { Unset, Null, Text, Int32, Int64, Double, Date, Timestamp };
    Kind kind = Kind::Unset;
    QString name;     // as in the statement, for error texts
    QByteArray text;  // ISO8859_1, at most kMaxTextParameterBytes
    qint64 number = 0;
    double real = 0;  // finite
    QDate date;       // Date and Timestamp: a valid day Firebird takes
    QTime time;       // Timestamp: the local wall-clock time
};

// Refuses a text parameter longer than Firebird takes, before anything is sent.
void checkTextParameterLength(const ParamValue& param);

// Rows of a result, every value converted: text as QString, integers as qint64, scaled numbers
// as their exact decimal text, floats as double, TIMESTAMP as QDateTime, DATE as QDate, TIME as
// QTime, BOOLEAN as bool, text BLOBs as QString and other BLOBs as QByteArray; NULL as an invalid
// QVariant.
struct ResultData {
    QStringList columns;
    QList<QVariantList> rows;
    qint64 changedRows = 0;  // inserted, updated and deleted, as the server counts them
};

// Short transactions and the caller's ones: read committed, record version, waiting at most
// lockTimeoutSeconds for a locked row (0: not waiting at all).
Firebird::ITransaction* startTransaction(Status& status, Firebird::IAttachment* attachment,
                                         bool readOnly, int lockTimeoutSeconds);

Firebird::IStatement* prepare(Status& status, Firebird::IAttachment* attachment,
                              Firebird::ITransaction* transaction, const QByteArray& sql);

// A statement that only reads (a plain SELECT), which may run in a read-only transaction.
bool isPlainSelect(Status& status, Firebird::IStatement* statement);

// Prepares, runs and frees one SELECT in a short read-only transaction of its own (waiting for no
// lock), for the layer's own look-ups outside the statement cache.
ResultData selectOnce(Status& status, Firebird::IAttachment* attachment, const QByteArray& sql,
                      const std::vector<ParamValue>& params);

// Runs a prepared statement with its positional parameters and reads every row it returns
// (statements without a cursor return their one output row, if they have outputs). A text longer
// than its parameter's column holds is refused with nuv::DatabaseError before the statement runs.
// With countChanges, the server is asked for the rows it changed, one request more.
ResultData run(Status& status, Firebird::IAttachment* attachment,
               Firebird::ITransaction* transaction, Firebird::IStatement* statement,
               const std::vector<ParamValue>& params, bool countChanges = false);

}  // namespace nuv::fb
