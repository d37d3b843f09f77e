#pragma once

#include <firebird/Interface.h>

#include <QByteArray>
#include <QString>
#include <chrono>
#include <memory>

#include "FirebirdClient.h"

namespace nuv::fb {

// What it takes to ask the server about one attachment over a short attachment of its own:
// where the database is, the account (kept in memory only and overwritten at the end: the
// parameter block holds the password) and the attachment's id on the server.
class LivenessProbe {
public:
    LivenessProbe(QByteArray attachmentString, QByteArray dpb);
    ~LivenessProbe();
    LivenessProbe(const LivenessProbe&) = delete;
    LivenessProbe& operator=(const LivenessProbe&) = delete;

    const QByteArray& attachmentString() const { return m_attachmentString; }
    const QByteArray& dpb() const { return m_dpb; }
    qint64 attachmentId() const { return m_attachmentId; }
    // Once attached, before the probe is used.
    void setAttachmentId(qint64 id) { m_attachmentId = id; }

private:
    QByteArray m_attachmentString;
    QByteArray m_dpb;
    qint64 m_attachmentId = 0;
};

// A new attachment to the probe's database with its account.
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
