#pragma once

#include <firebird/Interface.h>

#include <QByteArray>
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

// Whether the server still works on a request of the probe's attachment (a statement running,
// waiting for a lock, a commit under way), as its monitoring tables show it. False when the
// attachment is idle or gone (its answer was lost on the way, or will never come), when the
// server does not answer the look-up within limit, and on any error of the look-up.
bool serverWorksOn(std::shared_ptr<const LivenessProbe> probe, std::chrono::milliseconds limit);

// The attachment's id on the server (CURRENT_CONNECTION).
qint64 attachmentId(Status& status, Firebird::IAttachment* attachment);

}  // namespace nuv::fb
