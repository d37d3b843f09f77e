#include "ServerLiveness.h"

#include <ibase.h>

#include <QScopeGuard>
#include <cstring>
#include <nuv/Wipe.h>
#include <utility>

#include "BoundedCall.h"

using namespace Firebird;

namespace nuv::fb {

namespace {

// The attachment counts as worked on while it or one of its statements is active (state 1);
// a statement with an open cursor that waits for the client's next fetch is "stalled" (2).
constexpr char kLookUp[] =
    "SELECT A.MON$STATE, (SELECT COUNT(*) FROM MON$STATEMENTS S"
    " WHERE S.MON$ATTACHMENT_ID = A.MON$ATTACHMENT_ID AND S.MON$STATE = 1)"
    " FROM MON$ATTACHMENTS A WHERE A.MON$ATTACHMENT_ID = ?";

LookUpAnswer::State lookUp(BoundedCall& call, const LivenessProbe& probe) {
    Status status;
    Handle<IAttachment> attachment(attach(status, probe));
    if (!call.hold(attachment.get())) {
        // Given up while attaching: nobody waits for this answer any more.
        cutConnection(attachment.get());
        return LookUpAnswer::State::Silent;
    }
    const auto letGo = qScopeGuard([&call] { call.letGo(); });
    Status attached(attachment.get());
    ParamValue id;
    id.kind = ParamValue::Kind::Int64;
    id.name = QStringLiteral("id");
    id.number = probe.attachmentId();
    const ResultData result = selectOnce(attached, attachment.get(), kLookUp, {id});
    attachment->detach(&attached);
    attachment.take();
    if (result.rows.isEmpty()) return LookUpAnswer::State::Idle;
    const QVariantList& row = result.rows.first();
    return row.value(0).toLongLong() == 1 || row.value(1).toLongLong() > 0
               ? LookUpAnswer::State::Working
               : LookUpAnswer::State::Idle;
}

}  // namespace

LivenessProbe::LivenessProbe(QByteArray attachmentString, Account account)
    : m_attachmentString(std::move(attachmentString)), m_account(std::move(account)) {}

LivenessProbe::~LivenessProbe() { nuv::wipe(m_account.password); }

IAttachment* attach(Status& status, const LivenessProbe& probe) {
    const LivenessProbe::Account& account = probe.account();
    Handle<IXpbBuilder> dpb(util()->getXpbBuilder(&status, IXpbBuilder::DPB, nullptr, 0));
    const auto wiped = qScopeGuard([&dpb] {
        Status own;
        const unsigned length = dpb->getBufferLength(&own);
        explicit_bzero(const_cast<unsigned char*>(dpb->getBuffer(&own)), length);
    });
    dpb->insertString(&status, isc_dpb_user_name, account.user.constData());
    QByteArray password = account.password.toLatin1();
    const auto passwordWiped = qScopeGuard([&password] { nuv::wipe(password); });
    dpb->insertString(&status, isc_dpb_password, password.constData());
    dpb->insertString(&status, isc_dpb_lc_ctype, account.charset.constData());
    // Bounds a server that takes the connection but never answers; one that answers once and
    // then falls silent is bounded by the attach's own thread.
    dpb->insertInt(&status, isc_dpb_connect_timeout, account.connectTimeoutSeconds);
    Handle<IProvider> provider(master()->getDispatcher());
    return provider->attachDatabase(&status, probe.attachmentString().constData(),
                                    dpb->getBufferLength(&status), dpb->getBuffer(&status));
}

LookUpAnswer askServer(std::shared_ptr<const LivenessProbe> probe,
                       std::chrono::milliseconds limit) {
    try {
        return {runWithin<LookUpAnswer::State>(
                    limit, [probe](BoundedCall& call) { return lookUp(call, *probe); })
                    .value_or(LookUpAnswer::State::Silent),
                {}};
    } catch (const FbException& e) {
        // A server that cannot be reached says nothing; one that answers with a refusal (a
        // connection limit, one session per user, missing rights) is alive.
        if (statusMeansConnectionLost(e.getStatus()) || statusMeansUnreachable(e.getStatus()))
            return {LookUpAnswer::State::Silent, {}};
        return {LookUpAnswer::State::Refused, toDatabaseError(e.getStatus(), false).message()};
    } catch (const nuv::Exception& e) {
        return {LookUpAnswer::State::Refused, e.message()};
    }
}

qint64 attachmentId(Status& status, IAttachment* attachment) {
    const unsigned char items[] = {isc_info_attachment_id, isc_info_end};
    unsigned char buffer[32] = {};
    attachment->getInfo(&status, sizeof items, items, sizeof buffer, buffer);
    if (buffer[0] != isc_info_attachment_id)
        throw nuv::DatabaseError(
            QStringLiteral("Die Datenbank hat die Nummer der Verbindung nicht genannt."));
    const auto length = short(isc_portable_integer(buffer + 1, 2));
    return isc_portable_integer(buffer + 3, length);
}

}  // namespace nuv::fb
