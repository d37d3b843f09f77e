#pragma once

#include <nuv/nuvclient_export.h>

// Shared types of the client component: states, modules, actions, the user-information record
// and the event types. Every event is a std::function whose first argument is the sender (the
// client); an empty function is an unassigned event.

#include <nuv/NUVDatabaseEvents.h>
#include <nuv/NUVUserInfo.h>  // TNUVUserInfo

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>

class QTcpSocket;

// The client's session state.
enum TConnectionState {
    csConnected,     // server connection up, database open, user logged in
    csDisconnected,  // no connection and no reconnect pending (initial state)
    csWaiting,       // a connection attempt is under way or the reconnect countdown runs
};

// The socket's state as OnConnectionStateChange reports it (not the session's).
enum TStateNUVserver {
    csNUVserverDisconnected,
    csNUVserverConnected,
    csNUVserverConnecting,
};

// Modules that one workstation at a time may edit.
enum TLockingModule {
    lmUndefined,
    lmLagekarte,
};

// Who holds a module's lock (TNUVClient::LockingHolder, TNUVClient::lockingChanged): the user
// name and computer name of the workstation, and since when.
struct NUV_CLIENT_EXPORT TLockingHolder {
    QString Benutzer;
    QString Computer;
    QDateTime Zeit;
};

// Control actions for interfaces (Schnittstellen) and controls (Ansteuerungen).
enum TAktionSchnittstelle {
    actionStart,
    actionStop,
    actionReload,
};

// State of one interface or control in one byte, numbered by the server; the client passes the
// number on unchanged.
enum TNUVSchnittstelleStatus : quint8 {};

using TOnError =
    std::function<void(QObject* Sender, const QString& sType, const QString& sDescription)>;
using TOnTelegramm = std::function<void(QObject* Sender, const QString& Daten)>;
using TOnTelegramm2 =
    std::function<void(QObject* Sender, const QString& Daten1, const QString& Daten2)>;
using TOnFunkTelegramm =
    std::function<void(QObject* Sender, quint8 Typ, int Kanal, const QString& Daten)>;
using TOnEMUpdate = std::function<void(QObject* Sender, const QString& Rufname)>;
using TOnIDUpdate = std::function<void(QObject* Sender, int ID)>;
using TOnPatientUpdate = std::function<void(QObject* Sender, int Patient, const QString& UHS)>;
using TOnLockingOverride = std::function<void(QObject* Sender, TLockingModule Module,
                                              const QString& UserName, const QString& Computer)>;
// Socket: the client's socket, or none when the report follows a socket error.
using TOnConnectionStateChange =
    std::function<void(QObject* Sender, TStateNUVserver ConnectionState, QTcpSocket* Socket)>;
using TOnSchnittstelleStatusUpdate = std::function<void(
    QObject* Sender, int ID, TNUVSchnittstelleStatus Status, int AnzAufgaben)>;
using TOnUserInfo = std::function<void(QObject* Sender, const QList<TNUVUserInfo>& UserInfo)>;

// Where opening the database that the server handed over failed: the connection itself, or the
// check that it is the dispatch database in the required version.
enum TDatabaseFailure {
    dbfOpen,
    dbfCheck,
};
using TOnDatabaseFailure =
    std::function<void(QObject* Sender, TDatabaseFailure Failure, const QString& Message)>;

// Why the client ends the application (TNUVClient::applicationEnding). Each has its own exit
// value, the value QCoreApplication::exec() then returns (TNUVClient::ExitStatus).
enum TApplicationEnd {
    aeDatabaseFailure,  // the database the server handed over cannot be opened or failed its check (69)
    aeLoginRefused,     // the user check of a service application failed, or could not be made (77)
    aeLoginCancelled,   // the login dialog was cancelled, or nobody could answer it (67)
    aeConnectedFailed,  // an exception escaped the program's OnConnected handler (70)
};

// How the end of a server connection went (Close, or the orderly end after a lost database
// connection): whether the server can still read everything the client had written on it.
struct NUV_CLIENT_EXPORT TCloseDelivery {
    // True when the end is certain: the server's system acknowledged every byte and the server
    // closed its side, the client left nothing unread, and so nothing could reset the connection
    // after the client's close. Also true when nothing was written on the connection.
    bool Delivered = true;
    // Bytes written on the connection whose arrival is not certain: every byte of it, since once
    // the client has closed, whatever a server that is still open sends (its probe) is answered
    // with a reset, which costs the server what its system holds unread, and what the server
    // has read the client never learns. 0 when Delivered.
    qint64 UndeliveredBytes = 0;
    // The telegrams of those bytes, in the order they were sent: every telegram of the
    // connection, the session's own first; at most these are missing at the server. Empty when
    // Delivered.
    QStringList MaybeLost;
};
using TOnCloseDelivery = std::function<void(QObject* Sender, const TCloseDelivery& Delivery)>;
