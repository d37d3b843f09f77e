#pragma once

#include "OrderlyClose.h"
#include "TelegrammFramer.h"
#include "WireCodec.h"

#include <nuv/NUVClient.h>

#include <QMetaMethod>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QtGlobal>
#include <memory>
#include <optional>

// The engine of TNUVClient, kept out of its public header so that framing, the wire code page
// and the connection bookkeeping can change without changing what callers compile against.
class TNUVClientPrivate {
public:
    explicit TNUVClientPrivate(TNUVClient* q) : q_ptr(q) {}
    virtual ~TNUVClientPrivate();
    static TNUVClientPrivate* get(TNUVClient& client) { return client.d_func(); }

    // The receive path without a socket, for the tests' probe and the fuzz target: received text
    // framed, answered and dispatched as a read of the socket does, or one telegram dispatched.
    // Virtual, so that a test program reaches them through the object, while the library
    // exports nothing of this class.
    virtual void receive(QStringView Text);
    virtual void dispatch(const QString& Telegramm);

    TNUVClient* const q_ptr;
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
    // Ends the server connection of a client being destroyed, so that the server does not keep
    // the session of a user who is gone. Nothing reaches the client any more, and the socket,
    // the timer and the database stay its owner's; the database is left as it is.
    void endConnectionOfDestroyedClient();

    // The published properties and the session's state.
    QPointer<QTimer> Timer1Sekunde;
    QPointer<QTcpSocket> TCPClient;
    QPointer<TNUVDatabase> oNUVDB;
    QString sProgrammName;
    QString sServerName;
    int iServerPort = 2200;
    QString sUsername;
    QString sPasswort;
    QString sNUVversion;
    QString sKonfigProgram;
    QString sKonfigProgramFile;
    QString sDatabaseServerOverride;
    QString sDBVersionMin = QStringLiteral("4.8.0");
    int iReconnect = 0;
    bool bReconnect = false;
    bool bServiceApplication = false;
    bool bServiceApplicationOhneAnmeldung = false;
    bool bSubscriptionUserInfo = false;
    bool bSubscriptionInterfaces = false;
    std::optional<bool> bUnattended;  // unset: the default of the application it runs in
    bool bReconnectOnDatabaseFailure = false;
    bool bDatabaseOutage = false;  // a failed open was reported, none has succeeded since
    TConnectionState uConnectionState = csDisconnected;

    int iReconnectTick = 1000;
    QAbstractSocket::SocketState uSocketState = QAbstractSocket::UnconnectedState;
    bool bDatabaseLostPending = false;
    // The last KONFIG|DBACCOUNT had more fields than user and password.
    bool bDBAccountExtraFields = false;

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
