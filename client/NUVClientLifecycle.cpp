// Connection lifecycle: Open, Close, the reconnect countdown, the socket's events and the
// database component's close and error events.

#include <nuv/InstallationSettings.h>
#include <nuv/NUVClient.h>

#include <QCoreApplication>
#include <QTcpSocket>
#include <QTimer>
#include <exception>
#include <utility>

#include "NUVClientPrivate.h"
#include "OrderlyClose.h"

namespace {

constexpr int ReconnectTicks = 5;

// How long the end of a connection waits for a server that takes nothing more.
int closeStallMs() {
    try {
        return nuv::installationSettings().serverCloseTimeoutSeconds * 1000;
    } catch (const std::exception&) {
        // Open has reported the invalid settings already; Close must end the connection anyway.
        return nuv::InstallationSettings().serverCloseTimeoutSeconds * 1000;
    }
}

// Runs a handler connected to a Qt signal or timer: no exception may cross the event loop.
template <typename F>
void guarded(const char* what, F&& f) noexcept {
    try {
        f();
    } catch (const std::exception& e) {
        qWarning("TNUVClient: %s failed: %s", what, e.what());
    } catch (...) {
        qWarning("TNUVClient: %s failed", what);
    }
}

}  // namespace

template <typename Event, typename Signal, typename... Args>
void TNUVClient::RaiseConnectionEvent(const char* Name, const Event& Handler, Signal Sig,
                                      const Args&... args) {
    if (Handler) guarded(Name, [&] { Handler(this, args...); });
    guarded(Name, [&] { Q_EMIT(this->*Sig)(this, args...); });
}

void TNUVClient::Open() {
    QObject* owner = parent() ? parent() : this;

    if (!d->TCPClient) {
        if (!d->oWireCodec) d->oWireCodec = std::make_unique<nuv::WireCodec>();
        auto* socket = new QTcpSocket(owner);
        // Every connection has the client as context: the socket outlives the client.
        connect(socket, &QAbstractSocket::stateChanged, this,
                [this](QAbstractSocket::SocketState state) {
                    guarded("TCPClientConnecting", [&] { TCPClientStateChanged(state); });
                });
        connect(socket, &QAbstractSocket::connected, this,
                [this, socket] { guarded("TCPClientConnect", [&] { TCPClientConnect(socket); }); });
        connect(socket, &QAbstractSocket::disconnected, this, [this, socket] {
            guarded("TCPClientDisconnect", [&] { TCPClientDisconnect(socket); });
        });
        connect(socket, &QAbstractSocket::errorOccurred, this,
                [this](QAbstractSocket::SocketError error) {
                    guarded("TCPClientError", [&] { TCPClientError(error); });
                });
        // Qt does not emit readyRead again while a slot of it runs, so a handler's nested event
        // loop (login dialog, message box) would neither answer ENQ nor see further telegrams.
        // channelReadyRead is emitted in that case, and after readyRead otherwise, when the
        // first call has already taken everything.
        connect(socket, &QIODevice::readyRead, this,
                [this] { guarded("TCPClientRead", [&] { TCPClientRead(); }); });
        connect(socket, &QIODevice::channelReadyRead, this,
                [this](int) { guarded("TCPClientRead", [&] { TCPClientRead(); }); });
        d->TCPClient = socket;
        // A program that a stop signal ends leaves its database and its server in order, as after
        // Close: destroying the client ends only its server connection.
        if (QCoreApplication* app = QCoreApplication::instance())
            connect(app, &QCoreApplication::aboutToQuit, this, [this] {
                guarded("Close", [&] {
                    if (nuv::stopSignalReceived() &&
                        (SocketActive() || (d->oNUVDB && d->oNUVDB->Connected())))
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
                [this](QObject* Sender) { NUVDBAfterConnect(Sender); });
        connect(database, &TNUVDatabase::beforeClose, this,
                [this](QObject* Sender) { NUVDBBeforeClose(Sender); });
        connect(database, &TNUVDatabase::error, this,
                [this](QObject* Sender, QObject* Initiator, nuv::DatabaseError& Error) {
                    NUVDBError(Sender, Initiator, Error);
                });
        d->oNUVDB = database;
    }
    d->oNUVDB->SetDBVersionCheckMin(d->sDBVersionMin);

    if (!d->Timer1Sekunde) {
        auto* timer = new QTimer(owner);
        timer->setInterval(d->iReconnectTick);
        connect(timer, &QTimer::timeout, this,
                [this] { guarded("Timer1SekundeTimer", [&] { Timer1SekundeTimer(); }); });
        d->Timer1Sekunde = timer;
        d->iReconnect = ReconnectTicks;
    }

    RaiseConnectionEvent("OnConnecting", OnConnecting, &TNUVClient::connecting);
    d->bReconnect = true;
    d->uConnectionState = csWaiting;

    switch (d->TCPClient->state()) {
        case QAbstractSocket::ConnectedState:
            return;
        case QAbstractSocket::UnconnectedState:
            break;
        default:
            // An earlier attempt is still pending: it gives way to the new one.
            d->TCPClient->abort();
            break;
    }
    d->TCPClient->connectToHost(d->sServerName, quint16(d->iServerPort));
}

void TNUVClient::Close() {
    d->bReconnect = false;
    if (d->Timer1Sekunde) d->Timer1Sekunde->stop();
    if (d->oNUVDB && d->oNUVDB->Connected()) CloseDatabaseOf(d->oNUVDB.data());
    CloseSocket();
    RaiseConnectionEvent("OnDisconnected", OnDisconnected, &TNUVClient::disconnected);
}

bool TNUVClient::CheckServerConnection() {
    if (SocketActive() && nuv::peerHasClosed(d->TCPClient->socketDescriptor()))
        d->TCPClient->abort();
    return Connected();
}

void TNUVClient::CloseSocket() {
    if (!SocketActive()) return;
    d->uCloseDelivery = TCloseDelivery();
    // The end may outlive the client: it reports only to a client that still exists.
    d->oConnectionEnd = nuv::closeOrderly(
        *d->TCPClient, std::exchange(d->oSendLedger, {}), closeStallMs(),
        [client = QPointer<TNUVClient>(this)](QObject* End, const TCloseDelivery& Delivery) {
            if (client) client->CloseDelivered(End, Delivery);
        });
}

void TNUVClientPrivate::endConnectionOfDestroyedClient() {
    if (Timer1Sekunde) Timer1Sekunde->stop();
    if (!TCPClient) return;
    // Ending the connection raises the socket's signals at once, while the client still exists.
    QObject::disconnect(TCPClient.data(), nullptr, q_ptr, nullptr);
    if (TCPClient->state() == QAbstractSocket::ConnectedState) {
        // In order, as Close does, but in the event loop and reporting to no one: the server
        // reads what was sent before it sees the end, and the destructor does not wait.
        nuv::closeOrderly(*TCPClient, std::exchange(oSendLedger, {}), closeStallMs(), {});
    } else {
        // A pending attempt would connect later and leave a session nobody announces or ends.
        TCPClient->abort();
    }
}

TCloseDelivery TNUVClient::WaitForCloseDelivery() {
    if (d->oConnectionEnd) d->oConnectionEnd->wait();
    return d->uCloseDelivery;
}

void TNUVClient::CloseDelivered(QObject* End, const TCloseDelivery& Delivery) {
    // An earlier end that is over only now does not stand for the last one.
    if (!End || End == d->oConnectionEnd) d->uCloseDelivery = Delivery;
    RaiseConnectionEvent("OnCloseDelivery", OnCloseDelivery, &TNUVClient::closeDelivery, Delivery);
}

void TNUVClient::Timer1SekundeTimer() {
    --d->iReconnect;
    if (d->iReconnect <= 0) {
        d->Timer1Sekunde->stop();
        // The drop handling closes the database with the socket; should one still be open here,
        // the new attempt must not fail on it, or the client would never try again.
        if (d->oNUVDB && d->oNUVDB->Connected() && !SocketActive())
            CloseDatabaseOf(d->oNUVDB.data());
        Open();
    }
    if (!d->bServiceApplication) {
        ShowServerConnect(false);
        SetServerConnectStatus(
            d->iReconnect > 0
                ? QStringLiteral("Nächster Verbindungsversuch zum NUV-Server in %1 Sek.")
                      .arg(d->iReconnect)
                : QStringLiteral("Verbindung zum NUV-Server wird hergestellt."));
    }
}

void TNUVClient::TCPClientStateChanged(QAbstractSocket::SocketState State) {
    const QAbstractSocket::SocketState previous = std::exchange(d->uSocketState, State);
    // Host lookup and connecting are one attempt: reported once, when it begins.
    if (previous == QAbstractSocket::UnconnectedState &&
        (State == QAbstractSocket::HostLookupState || State == QAbstractSocket::ConnectingState))
        TCPClientConnecting(d->TCPClient.data());
}

void TNUVClient::TCPClientConnecting(QTcpSocket* Socket) {
    RaiseConnectionEvent("OnConnectionStateChange", OnConnectionStateChange,
                         &TNUVClient::connectionStateChange, csNUVserverConnecting, Socket);
}

void TNUVClient::TCPClientConnect(QTcpSocket* Socket) {
    d->oWireCodec->resetDecoder();
    d->oSendLedger = nuv::SendLedger();
    RaiseConnectionEvent("OnConnectionStateChange", OnConnectionStateChange,
                         &TNUVClient::connectionStateChange, csNUVserverConnected, Socket);
    if (d->Timer1Sekunde) d->Timer1Sekunde->stop();
    ShowServerConnect(true);
}

void TNUVClient::TCPClientDisconnect(QTcpSocket* Socket) {
    // What the dead connection left unframed is discarded, and every read of it still on the
    // call stack stops dispatching (see TNUVClientPrivate::iVerbindung).
    ++d->iVerbindung;
    d->sBuffer = nuv::TelegrammFramer(d->sBuffer.maxPending());
    RaiseConnectionEvent("OnConnectionStateChange", OnConnectionStateChange,
                         &TNUVClient::connectionStateChange, csNUVserverDisconnected, Socket);
    d->uConnectionState = csDisconnected;
    if (d->oNUVDB && d->oNUVDB->Connected()) CloseDatabaseOf(d->oNUVDB.data());
    RaiseConnectionEvent("OnDisconnected", OnDisconnected, &TNUVClient::disconnected);
    if (d->bReconnect) {
        d->iReconnect = ReconnectTicks;
        if (d->Timer1Sekunde && !d->Timer1Sekunde->isActive()) d->Timer1Sekunde->start();
        d->uConnectionState = csWaiting;
        RaiseConnectionEvent("OnReconnect", OnReconnect, &TNUVClient::reconnect);
        if (!d->bServiceApplication) ShowServerConnect(false);
    }
}

void TNUVClient::TCPClientError(QAbstractSocket::SocketError Error) {
    // The peer closed the connection (in order or by reset; Qt does not tell them apart): that
    // is a drop, not an error, and the disconnected signal that follows carries it.
    if (Error == QAbstractSocket::RemoteHostClosedError) return;

    RaiseConnectionEvent("OnError", OnError, &TNUVClient::error, QStringLiteral("TCP"),
                         QString::number(WinsockErrorCode(Error)));
    if (!d->bReconnect) return;
    // A connected socket closes itself after an error, and its disconnected signal runs the
    // drop handling; a failed attempt ends without that signal, so the drop is handled here.
    if (d->TCPClient && (d->TCPClient->state() == QAbstractSocket::ConnectedState ||
                         d->TCPClient->state() == QAbstractSocket::ClosingState))
        return;
    TCPClientDisconnect(nullptr);
}

void TNUVClient::NUVDBBeforeClose(QObject* /*Sender*/) {
    d->uConnectionState = csDisconnected;
    CloseSocket();
    RaiseConnectionEvent("OnDisconnected", OnDisconnected, &TNUVClient::disconnected);
}

void TNUVClient::NUVDBError(QObject* /*Sender*/, QObject* /*Initiator*/,
                            nuv::DatabaseError& Error) {
    // The lost connection is a drop of the whole session; the failing operation still throws to
    // its caller.
    if (Error.connectionLost()) DropSessionLater();
}

void TNUVClient::DropSessionLater() {
    if (d->bDatabaseLostPending) return;
    // Once control is back in the event loop, so that the database component is not closed
    // inside its own error report, nor the session inside the telegram that built it.
    d->bDatabaseLostPending = true;
    QTimer::singleShot(0, this, [this] {
        d->bDatabaseLostPending = false;
        guarded("DropSessionLater", [&] { NUVDBBeforeClose(d->oNUVDB.data()); });
    });
}

void TNUVClient::CloseDatabaseOf(TNUVDatabase* Database) {
    // A database whose connection is already broken may fail to close cleanly; the drop
    // handling around this call must still complete and re-arm the reconnect.
    guarded("CloseDatabase", [&] { Database->CloseDatabase(); });
}

bool TNUVClient::SocketActive() const {
    return d->TCPClient && d->TCPClient->state() == QAbstractSocket::ConnectedState;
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
