#pragma once

#include "OrderlyClose.h"
#include "TelegrammFramer.h"
#include "WireCodec.h"

#include <nuv/NUVClient.h>

#include <QMetaMethod>
#include <QPointer>
#include <QtGlobal>
#include <memory>

// The engine of TNUVClient, kept out of its public header so that framing, the wire code page
// and the connection bookkeeping can change without changing what callers compile against.
class TNUVClientPrivate {
public:
    nuv::TelegrammFramer sBuffer;                // the receive buffer; bounded, see TelegrammFramer
    std::unique_ptr<nuv::WireCodec> oWireCodec;  // created with the socket
    // Counts the server connections that ended. A read, a dispatch or a login that began on an
    // earlier connection stops once it sees a newer count: nothing of a dead connection may act
    // on the session after its drop handling ran (which may happen inside that very read, when
    // a write to the dead peer fails).
    quint64 iVerbindung = 0;
    // What the current connection has written that may not have reached the server yet.
    nuv::SendLedger oSendLedger;
    // The end of the connection last closed in order, while it runs, and its report.
    QPointer<nuv::ConnectionEnd> oConnectionEnd;
    TCloseDelivery uCloseDelivery;

    // Whether an event has a handler: its member assigned or a listener on its signal.
    template <typename Event, typename Signal>
    static bool Assigned(const TNUVClient* q, const Event& Member, Signal Sig) {
        return bool(Member) || q->isSignalConnected(QMetaMethod::fromSignal(Sig));
    }
    // Raises an event: its member when assigned, then its signal, with the same arguments.
    template <typename Event, typename Signal, typename... Args>
    static void Raise(TNUVClient* q, const Event& Member, Signal Sig, const Args&... args) {
        if (Member) Member(q, args...);
        Q_EMIT (q->*Sig)(q, args...);
    }
};
