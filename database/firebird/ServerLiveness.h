#pragma once

#include <firebird/Interface.h>

#include <QByteArray>
#include <QString>
#include <chrono>
#include <memory>

#include "FirebirdClient.h"

namespace nuv::fb {

// What it takes to attach to the database: where it is, the account and, once attached, the
// attachment's id on the server, so that a short attachment of its own can ask about it. The
// password is the database component's own text, shared and not copied; the parameter block
// that carries it to the client library exists only while an attach is in hand.
class LivenessProbe {
public:
    struct Account {
        QByteArray user;      // Latin-1
        QString password;     // checked to be Latin-1
        QByteArray charset;
        int connectTimeoutSeconds = 0;
    };
    LivenessProbe(QByteArray attachmentString, Account account);
    ~LivenessProbe();  // wipes the password where the probe held it last
    LivenessProbe(const LivenessProbe&) = delete;
    LivenessProbe& operator=(const LivenessProbe&) = delete;

    const QByteArray& attachmentString() const { return m_attachmentString; }
    const Account& account() const { return m_account; }
    qint64 attachmentId() const { return m_attachmentId; }
    // Once attached, before the probe is used.
    void setAttachmentId(qint64 id) { m_attachmentId = id; }

private:
    QByteArray m_attachmentString;
    Account m_account;
    qint64 m_attachmentId = 0;
};

// A new attachment to the probe's database with its account. The parameter block is built for
// this attach and overwritten once the client library has it, whatever the outcome.
Firebird::IAttachment* attach(Status& status, const LivenessProbe& probe);

// What the server says of a request of the probe's attachment, as its monitoring tables show it.
struct LookUpAnswer {
    enum class State {
        Working,  // a statement running, waiting for a row lock, a commit under way
        Idle,     // the server answered: the attachment is idle (its answer was lost on the way,
                  // or it waits for a lock on the database's structure) or gone
        Silent,   // no answer within the limit, or the server cannot be reached
        Refused,  // the server refused the look-up (its attach or its statement): it is alive,
                  // but says nothing of the attachment
    };
    State state = State::Silent;
    QString reason;  // Refused: the server's text
};

// Asks over a short attachment of its own, within limit.
LookUpAnswer askServer(std::shared_ptr<const LivenessProbe> probe, std::chrono::milliseconds limit);

// The attachment's id on the server (CURRENT_CONNECTION).
qint64 attachmentId(Status& status, Firebird::IAttachment* attachment);

}  // namespace nuv::fb
