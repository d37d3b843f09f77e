#pragma once

#include <nuv/NUVClient.h>

#include <QMetaMethod>
#include <QPointer>
#include <QTcpSocket>
#include <QtGlobal>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "ClientConnection.h"
#include "Guarded.h"
#include "RaiseEvent.h"

namespace nuv {
class TelegrammFields;
}

// The private side of TNUVClient: the session's data and logic, kept out of its public header
// so that they change without callers being rebuilt. The connection itself is the engine's
// (nuv::ClientConnection); this side decides what its events mean for the session.
class TNUVClientPrivate {
    Q_DECLARE_PUBLIC(TNUVClient)

public:
    explicit TNUVClientPrivate(TNUVClient* q);
    virtual ~TNUVClientPrivate();
    static TNUVClientPrivate* get(TNUVClient& client) { return client.d_func(); }

    // One telegram dispatched to the handler of its class, as the connection raises it; an
    // exception of a handler ends the telegram and nothing else. Virtual, so that a test program
    // reaches it through the object, while the library exports nothing of this class.
    virtual void dispatch(const QString& Telegramm);

    // Whether an event has a handler: its member assigned or a listener on its signal.
    template <typename Event, typename Signal>
    bool assigned(const Event& Member, Signal Sig) const {
        return bool(Member) || q_ptr->isSignalConnected(QMetaMethod::fromSignal(Sig));
    }
    // Raises an event: its member when assigned, then its signal, with the same arguments, in
    // the order of the client's events (nuv::EventQueue). Both hear it when one throws; the
    // first exception then reaches the caller once the event, and every event it caused, has
    // reached every handler. Raised while another event is being delivered, the event waits for
    // it, and an exception of its handlers is written as a warning.
    template <typename Event, typename Signal, typename... Args>
    void raise(const Event& Member, Signal Sig, const Args&... args) {
        events.deliver(
            [this, Member, Sig, args...] { nuv::raiseToAll(q_ptr, Member, Sig, q_ptr, args...); },
            [Sig](std::exception_ptr failure) {
                nuv::guarded(QMetaMethod::fromSignal(Sig).name().constData(),
                             [&] { std::rethrow_exception(failure); });
            });
    }
    // Raises an event as raise does, but lets no exception out: one of the member or of a
    // listener is written as a warning, and the rest of the event is raised all the same. For
    // the connection's events, so that the transition that raised one always completes.
    template <typename Event, typename Signal, typename... Args>
    void raiseGuarded(const char* Name, const Event& Member, Signal Sig, const Args&... args) {
        events.deliver(
            [this, Name, Member, Sig, args...] {
                nuv::raiseEvent([Name](auto&& step) { nuv::guarded(Name, step); }, q_ptr, Member,
                                Sig, q_ptr, args...);
            },
            nullptr);
    }
    // Runs what the connection raises, guarded under Name: what the event loop brought as
    // deliveries of their own (it may arrive inside a handler's nested loop), what a call of the
    // client's caused in the order of the client's events.
    template <typename Work>
    void fromConnection(const char* Name, Work&& work) {
        nuv::guarded(Name, [&] {
            if (connection->fromEventLoop())
                events.apart(work);
            else
                work();
        });
    }

    // --- lifecycle (NUVClientLifecycle.cpp): the connection's events and the database's
    void SetString(int Index, const QString& Value);
    void SetInteger(int Index, int Value);
    TNUVDatabase* RequireDatabase() const;
    void TCPClientConnecting(QTcpSocket* Socket);
    void TCPClientConnect(QTcpSocket* Socket);
    void TCPClientDisconnect(QTcpSocket* Socket);
    void TCPClientError(QAbstractSocket::SocketError Error);
    void Timer1SekundeTimer();
    void NUVDBBeforeClose();
    void NUVDBError(nuv::DatabaseError& Error);
    // Drops the session as for a lost database connection, once control is back in the event
    // loop; once however often it is asked for meanwhile.
    void DropSessionLater();
    void CloseDatabaseOf(TNUVDatabase* Database);
    // The one place where ConnectionState changes: raises connectionStateChanged when it does.
    void SetConnectionState(TConnectionState State);

    // --- session set-up (NUVClientSession.cpp)
    void HandleTelegrammSystem(const nuv::TelegrammFields& Fields);
    void HandleTelegrammKonfig(const nuv::TelegrammFields& Fields);
    // Connected to the database component's afterConnect signal by Open.
    void NUVDBAfterConnect();
    // The database that the server handed over could not be opened, for the exception being
    // handled: OnDatabaseFailure, the message box (or, unattended, standard error), the end.
    void DatabaseOpenFailed(TNUVDatabase* Database);
    // With ReconnectOnDatabaseFailure, for the exception being handled: the failed open is
    // reported once per outage and the session dropped as for a lost database connection.
    // False when the application is to end instead.
    bool RideOutDatabaseFailure(TNUVDatabase* Database);
    // Raises OnDatabaseFailure for the exception being handled and returns its message.
    QString ReportDatabaseFailure(TNUVDatabase* Database);
    void SendSubscriptionsAtSetUp();
    // The login of the client's mode. Throws "Benutzeranmeldung fehlgeschlagen" or
    // "Benutzeranmeldung abgbrochen"; false when the session of the connection Verbindung ended
    // while the dialog was open.
    bool BenutzerAnmelden(quint64 Verbindung);
    // Whether the session of the connection Verbindung is over: the connection dropped (perhaps
    // replaced by a new one), or the database or the socket is gone.
    bool SessionGone(quint64 Verbindung) const;
    // Raises OnConnected; an exception of one of its handlers ends the session and the
    // application once the event has reached every handler.
    void RaiseConnected();
    // Closes the session and ends the application with End (see EndApplication).
    void EndSession(TApplicationEnd End, const QString& Message);
    // The one place where the client ends the application: raises applicationEnding and asks
    // the application to end with End's exit value; its main loop ends once the current event
    // returns.
    void EndApplication(TApplicationEnd End, const QString& Message);

    // --- change notifications (NUVClientNotifications.cpp)
    void HandleTelegrammError(const nuv::TelegrammFields& Fields);
    void HandleTelegrammFunk(const nuv::TelegrammFields& Fields);
    void HandleTelegrammUpdate(const nuv::TelegrammFields& Fields);
    void HandleTelegrammEinsatz(const nuv::TelegrammFields& Fields);
    void HandleTelegrammMap(const nuv::TelegrammFields& Fields);
    void HandleTelegrammAnst(const nuv::TelegrammFields& Fields);
    void HandleTelegrammSchn(const nuv::TelegrammFields& Fields);
    void HandleTelegrammInfo(const nuv::TelegrammFields& Fields);
    void HandleTelegrammNUVC(const nuv::TelegrammFields& Fields);

    // --- module locking (NUVClientLocking.cpp)
    // A FORCEDEL naming this client as the previous holder raises OnLockingOverride with the
    // taker's user and computer; everything else, and every failure, is ignored.
    void HandleTelegrammLocking(const nuv::TelegrammFields& Fields);
    // Raises lockingChanged for one LOCKING telegram, received or sent: the module and the
    // holder after the change as its fields name them. A telegram of another kind or of an
    // unknown module, or one too short, raises nothing.
    void RaiseLockingChanged(const nuv::TelegrammFields& Fields);
    // Sends a LOCKING telegram of this client's own change and raises lockingChanged for it,
    // since the server relays it only to the others.
    void SendLocking(const QString& sFormat, const QList<nuv::FormatArg>& Data);
    // The module's holder by its first row in LOCKINGS; none when the module is free.
    static std::optional<TLockingHolder> ReadLockingHolder(TNUVDatabase* Database,
                                                           const QString& Identifier);
    // Whether a holder is this client: its user name and the computer name, exactly.
    bool IsOwnLocking(const TLockingHolder& Holder) const;
    // Takes the free module: "LOCKING|ADD|..." first, then the row.
    void TakeLocking(TNUVDatabase* Database, const QString& Identifier);
    // Deletes the module's rows; the telegram goes before, by the caller.
    static void RemoveLocking(TNUVDatabase* Database, const QString& Identifier);

    // --- subscriptions (NUVClientTasks.cpp)
    // Index 0: SubscriptionUserInfo; 1: SubscriptionInterfaces.
    void SetSubscription(int Index, bool Value);
    void SendSubscriptionUserInfo(bool Value);
    void SendSubscriptionSchnittstellen(bool Value);
    void SendSubscriptionAnsteuerungen(bool Value);

    // --- dialogs (NUVClientDialogs.cpp)
    // Not connected: shows the connection dialog (TfrmServerConnect) without blocking; the first
    // call creates it, owned by this client, and it stays the one dialog of the process until
    // that client is destroyed. Connected: ends it with result OK, which hides it. Does nothing
    // in a service application, which therefore never creates it, nor while Unattended.
    void ShowServerConnect(bool bConnected);
    // Writes what a window would have shown to standard error, one line per line of it.
    static void TellStandardError(const QString& Text);
    // The status line of the connection dialog, if it exists.
    void SetServerConnectStatus(const QString& sStatus);

    TNUVClient* const q_ptr;
    // The events raised and not yet delivered (see raise).
    nuv::EventQueue events;
    // The server connection; its socket and countdown are created by the first Open. On the
    // heap, so that a test program reaches its virtual functions through the object; destroyed
    // by the client's destructor, which ends the server connection.
    std::unique_ptr<nuv::ClientConnection> connection;

    // The published properties and the session's state.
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
    bool bServiceApplication = false;
    bool bServiceApplicationOhneAnmeldung = false;
    bool bSubscriptionUserInfo = false;
    bool bSubscriptionInterfaces = false;
    std::optional<bool> bUnattended;  // unset: the default of the application it runs in
    bool bReconnectOnDatabaseFailure = false;
    bool bDatabaseOutage = false;  // a failed open was reported, none has succeeded since
    TConnectionState uConnectionState = csDisconnected;
    bool bDatabaseLostPending = false;
    // The last KONFIG|DBACCOUNT had more fields than user and password.
    bool bDBAccountExtraFields = false;
};
