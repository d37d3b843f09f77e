// Connection lifecycle: Open, Close, the reconnect countdown, the connection's events and the
// database component's close and error events.

#include <nuv/NUVClient.h>
#include <nuv/StopSignals.h>

#include <QCoreApplication>
#include <QTcpSocket>
#include <QTimer>
#include <functional>

#include "NUVClientPrivate.h"

void TNUVClient::Open() {
    QObject* owner = parent() ? parent() : this;

    if (d->connection->createSocket(owner)) {
        // A program that a stop signal ends leaves its database and its server in order, as after
        // Close: destroying the client ends only its server connection.
        if (QCoreApplication* app = QCoreApplication::instance())
            connect(app, &QCoreApplication::aboutToQuit, this, [this] {
                nuv::guarded("Close", [&] {
                    if (nuv::StopSignals::ending() &&
                        (d->connection->isConnected() || (d->oNUVDB && d->oNUVDB->Connected())))
                        Close();
                });
            });
    }

    if (d->oNUVDB) {
        d->oNUVDB->Reset();
    } else {
        auto* database = new TNUVDatabase(owner);
        // Through the signals: the database's On... members are the caller's (NUVDB()), and one
        // assigned there must not cut the session off its database. The client as context, so
        // that nothing reaches it once destroyed.
        connect(database, &TNUVDatabase::afterConnect, this,
                [this](QObject*) { d->NUVDBAfterConnect(); });
        connect(database, &TNUVDatabase::beforeClose, this,
                [this](QObject*) { d->NUVDBBeforeClose(); });
        connect(database, &TNUVDatabase::error, this,
                [this](QObject*, QObject*, nuv::DatabaseError& Error) { d->NUVDBError(Error); });
        d->oNUVDB = database;
    }
    d->oNUVDB->SetDBVersionCheckMin(d->sDBVersionMin);

    d->connection->createCountdown(owner);

    d->raiseGuarded("OnConnecting", OnConnecting, &TNUVClient::connecting);
    d->SetConnectionState(csWaiting);
    d->connection->open(d->sServerName, quint16(d->iServerPort));
}

void TNUVClient::Close() {
    d->connection->disarm();
    if (d->oNUVDB && d->oNUVDB->Connected()) d->CloseDatabaseOf(d->oNUVDB.data());
    d->connection->closeInOrder();
    d->raiseGuarded("OnDisconnected", OnDisconnected, &TNUVClient::disconnected);
}

bool TNUVClient::CheckServerConnection() {
    d->connection->checkPeer();
    return Connected();
}

TCloseDelivery TNUVClient::WaitForCloseDelivery() { return d->connection->waitForCloseDelivery(); }

void TNUVClientPrivate::Timer1SekundeTimer() {
    if (connection->remaining() <= 0) {
        // The drop handling closes the database with the socket; should one still be open here,
        // the new attempt must not fail on it, or the client would never try again.
        if (oNUVDB && oNUVDB->Connected() && !connection->isConnected())
            CloseDatabaseOf(oNUVDB.data());
        q_ptr->Open();
    }
    if (!bServiceApplication) {
        ShowServerConnect(false);
        SetServerConnectStatus(
            connection->remaining() > 0
                ? QStringLiteral("Nächster Verbindungsversuch zum NUV-Server in %1 Sek.")
                      .arg(connection->remaining())
                : QStringLiteral("Verbindung zum NUV-Server wird hergestellt."));
    }
}

void TNUVClientPrivate::TCPClientConnecting(QTcpSocket* Socket) {
    raiseGuarded("OnConnectionStateChange", q_ptr->OnConnectionStateChange,
                 &TNUVClient::connectionStateChange, csNUVserverConnecting, Socket);
}

void TNUVClientPrivate::TCPClientConnect(QTcpSocket* Socket) {
    raiseGuarded("OnConnectionStateChange", q_ptr->OnConnectionStateChange,
                 &TNUVClient::connectionStateChange, csNUVserverConnected, Socket);
    connection->stopCountdown();
    ShowServerConnect(true);
}

void TNUVClientPrivate::TCPClientDisconnect(QTcpSocket* Socket) {
    Q_Q(TNUVClient);
    raiseGuarded("OnConnectionStateChange", q->OnConnectionStateChange,
                 &TNUVClient::connectionStateChange, csNUVserverDisconnected, Socket);
    SetConnectionState(csDisconnected);
    if (oNUVDB && oNUVDB->Connected()) CloseDatabaseOf(oNUVDB.data());
    raiseGuarded("OnDisconnected", q->OnDisconnected, &TNUVClient::disconnected);
    if (connection->restartCountdown()) {
        SetConnectionState(csWaiting);
        raiseGuarded("OnReconnect", q->OnReconnect, &TNUVClient::reconnect);
        if (!bServiceApplication) ShowServerConnect(false);
    }
}

void TNUVClientPrivate::TCPClientError(QAbstractSocket::SocketError Error) {
    raiseGuarded("OnError", q_ptr->OnError, &TNUVClient::error, QStringLiteral("TCP"),
                 QString::number(TNUVClient::WinsockErrorCode(Error)));
}

void TNUVClientPrivate::NUVDBBeforeClose() {
    SetConnectionState(csDisconnected);
    connection->closeInOrder();
    raiseGuarded("OnDisconnected", q_ptr->OnDisconnected, &TNUVClient::disconnected);
}

void TNUVClientPrivate::NUVDBError(nuv::DatabaseError& Error) {
    // The lost connection is a drop of the whole session; the failing operation still throws to
    // its caller.
    if (Error.connectionLost()) DropSessionLater();
}

void TNUVClientPrivate::DropSessionLater() {
    if (bDatabaseLostPending) return;
    // Once control is back in the event loop, so that the database component is not closed
    // inside its own error report, nor the session inside the telegram that built it.
    bDatabaseLostPending = true;
    QTimer::singleShot(0, q_ptr, [this] {
        bDatabaseLostPending = false;
        // From the event loop, perhaps inside a handler's nested loop.
        events.apart([&] { nuv::guarded("DropSessionLater", [&] { NUVDBBeforeClose(); }); });
    });
}

void TNUVClientPrivate::CloseDatabaseOf(TNUVDatabase* Database) {
    // A database whose connection is already broken may fail to close cleanly; the drop
    // handling around this call must still complete and re-arm the reconnect.
    nuv::guarded("CloseDatabase", [&] { Database->CloseDatabase(); });
}

void TNUVClientPrivate::SetConnectionState(TConnectionState State) {
    if (uConnectionState == State) return;
    uConnectionState = State;
    // A signal only: there is no member to call before it.
    raiseGuarded("connectionStateChanged", std::function<void(QObject*, TConnectionState)>(),
                 &TNUVClient::connectionStateChanged, State);
}

int TNUVClient::WinsockErrorCode(QAbstractSocket::SocketError Error) {
    switch (Error) {
        case QAbstractSocket::ConnectionRefusedError:
        case QAbstractSocket::ProxyConnectionRefusedError:
            return 10061;  // WSAECONNREFUSED
        case QAbstractSocket::RemoteHostClosedError:
        case QAbstractSocket::ProxyConnectionClosedError:
            return 10054;  // WSAECONNRESET
        case QAbstractSocket::HostNotFoundError:
        case QAbstractSocket::ProxyNotFoundError:
            return 11001;  // WSAHOST_NOT_FOUND
        case QAbstractSocket::SocketTimeoutError:
        case QAbstractSocket::ProxyConnectionTimeoutError:
            return 10060;  // WSAETIMEDOUT
        case QAbstractSocket::NetworkError:
            return 10051;  // WSAENETUNREACH
        case QAbstractSocket::SocketAccessError:
            return 10013;  // WSAEACCES
        case QAbstractSocket::SocketResourceError:
            return 10055;  // WSAENOBUFS
        case QAbstractSocket::DatagramTooLargeError:
            return 10040;  // WSAEMSGSIZE
        case QAbstractSocket::AddressInUseError:
            return 10048;  // WSAEADDRINUSE
        case QAbstractSocket::SocketAddressNotAvailableError:
            return 10049;  // WSAEADDRNOTAVAIL
        case QAbstractSocket::UnsupportedSocketOperationError:
            return 10045;  // WSAEOPNOTSUPP
        case QAbstractSocket::UnfinishedSocketOperationError:
            return 10036;  // WSAEINPROGRESS
        case QAbstractSocket::OperationError:
            return 10022;  // WSAEINVAL
        default:
            return 10000;  // WSABASEERR: no Windows Sockets counterpart
    }
}
