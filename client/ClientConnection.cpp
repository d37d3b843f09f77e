#include "ClientConnection.h"

#include <nuv/InstallationSettings.h>

#include <exception>
#include <utility>

#include "Guarded.h"

namespace nuv {

namespace {

// How long the end of a connection waits for a server that takes nothing more.
int closeStallMs() {
    try {
        return installationSettings().serverCloseTimeoutSeconds * 1000;
    } catch (const std::exception&) {
        // Open has reported the invalid settings already; Close must end the connection anyway.
        return InstallationSettings().serverCloseTimeoutSeconds * 1000;
    }
}

}  // namespace

ClientConnection::ClientConnection() = default;

ClientConnection::~ClientConnection() {
    if (m_countdown) m_countdown->stop();
    if (!m_socket) return;
    // Ending the connection raises the socket's signals at once.
    QObject::disconnect(m_socket.data(), nullptr, this, nullptr);
    if (m_socket->state() == QAbstractSocket::ConnectedState)
        closeOrderly(*m_socket, std::exchange(m_ledger, {}), closeStallMs(), {});
    else
        m_socket->abort();
}

bool ClientConnection::createSocket(QObject* owner) {
    if (m_socket) return false;
    if (!m_codec) m_codec = std::make_unique<WireCodec>();
    auto* socket = new QTcpSocket(owner);
    connect(socket, &QAbstractSocket::stateChanged, this,
            [this](QAbstractSocket::SocketState state) { stateChanged(state); });
    connect(socket, &QAbstractSocket::connected, this, [this] { socketConnected(); });
    connect(socket, &QAbstractSocket::disconnected, this, [this] { socketDisconnected(); });
    connect(socket, &QAbstractSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError error) { socketError(error); });
    // Qt does not emit readyRead again while a slot of it runs, so a handler's nested event loop
    // (login dialog, message box) would neither answer ENQ nor see further telegrams.
    // channelReadyRead is emitted in that case, and after readyRead otherwise, when the first
    // call has already taken everything.
    connect(socket, &QIODevice::readyRead, this,
            [this] { guarded("TCPClientRead", [&] { read(); }); });
    connect(socket, &QIODevice::channelReadyRead, this,
            [this](int) { guarded("TCPClientRead", [&] { read(); }); });
    m_socket = socket;
    return true;
}

void ClientConnection::createCountdown(QObject* owner) {
    if (m_countdown) return;
    auto* timer = new QTimer(owner);
    timer->setInterval(m_tick);
    connect(timer, &QTimer::timeout, this, [this] { tick(); });
    m_countdown = timer;
    m_remaining = ReconnectTicks;
}

void ClientConnection::open(const QString& host, quint16 port) {
    const auto inCall = call();
    m_reconnect = true;
    switch (m_socket->state()) {
        case QAbstractSocket::ConnectedState:
            return;
        case QAbstractSocket::UnconnectedState:
            break;
        default:
            // An earlier attempt is still pending: it gives way to the new one.
            m_socket->abort();
            break;
    }
    m_socket->connectToHost(host, port);
}

bool ClientConnection::isConnected() const {
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void ClientConnection::send(const QString& Text, const QString& Telegramm) {
    if (!isConnected() || !m_codec) return;
    const auto inCall = call();
    try {
        const QByteArray bytes = m_codec->encode(Text);
        if (m_socket->write(bytes) != bytes.size()) return;
        m_ledger.add(bytes, Telegramm);
        // Handed to the system at once, as one write, as far as the server keeps up.
        m_socket->flush();
        m_ledger.confirmAllBut(m_socket->bytesToWrite() +
                               unacknowledgedBytes(m_socket->socketDescriptor()));
    } catch (...) {
        // Best effort: a lost telegram is not reported.
    }
}

void ClientConnection::closeInOrder() {
    if (!isConnected()) return;
    const auto inCall = call();
    m_delivery = TCloseDelivery();
    // The end may outlive this object: it reports only to one that still exists.
    m_end = closeOrderly(
        *m_socket, std::exchange(m_ledger, {}), closeStallMs(),
        [self = QPointer<ClientConnection>(this)](QObject* End, const TCloseDelivery& Delivery) {
            if (self) self->delivered(End, Delivery);
        });
}

TCloseDelivery ClientConnection::waitForCloseDelivery() {
    const auto inCall = call();
    if (m_end) m_end->wait();
    return m_delivery;
}

void ClientConnection::delivered(QObject* End, const TCloseDelivery& Delivery) {
    // An earlier end that is over only now does not stand for the last one.
    if (!End || End == m_end) m_delivery = Delivery;
    Q_EMIT closeDelivered(Delivery);
}

void ClientConnection::checkPeer() {
    const auto inCall = call();
    if (isConnected() && peerHasClosed(m_socket->socketDescriptor())) m_socket->abort();
}

void ClientConnection::disarm() {
    m_reconnect = false;
    stopCountdown();
}

void ClientConnection::stopCountdown() {
    if (m_countdown) m_countdown->stop();
}

bool ClientConnection::restartCountdown() {
    if (!m_reconnect) return false;
    m_remaining = ReconnectTicks;
    if (m_countdown && !m_countdown->isActive()) m_countdown->start();
    return true;
}

void ClientConnection::setTickInterval(int Milliseconds) {
    m_tick = qMax(1, Milliseconds);
    if (m_countdown) m_countdown->setInterval(m_tick);
}

void ClientConnection::tick() {
    --m_remaining;
    if (m_remaining <= 0) m_countdown->stop();
    Q_EMIT countdown();
}

void ClientConnection::stateChanged(QAbstractSocket::SocketState State) {
    const QAbstractSocket::SocketState previous = std::exchange(m_state, State);
    // Host lookup and connecting are one attempt: reported once, when it begins.
    if (previous == QAbstractSocket::UnconnectedState &&
        (State == QAbstractSocket::HostLookupState || State == QAbstractSocket::ConnectingState))
        Q_EMIT connecting(m_socket.data());
}

void ClientConnection::socketConnected() {
    startOver();
    Q_EMIT connected(m_socket.data());
}

void ClientConnection::socketDisconnected() { drop(m_socket.data()); }

void ClientConnection::socketError(QAbstractSocket::SocketError Error) {
    // The peer closed the connection (in order or by reset; Qt does not tell them apart): that
    // is a drop, not an error, and the disconnected signal that follows carries it.
    if (Error == QAbstractSocket::RemoteHostClosedError) return;
    Q_EMIT failed(Error);
    if (!m_reconnect) return;
    // A connected socket closes itself after an error, and its disconnected signal carries the
    // drop; a failed attempt ends without that signal, so the drop is raised here.
    if (m_socket && (m_socket->state() == QAbstractSocket::ConnectedState ||
                     m_socket->state() == QAbstractSocket::ClosingState))
        return;
    drop(nullptr);
}

void ClientConnection::drop(QTcpSocket* Socket) {
    // What the dead connection left unframed is discarded, and every read of it still on the
    // call stack stops (see count).
    ++m_count;
    startOver();
    Q_EMIT dropped(Socket);
}

void ClientConnection::startOver() {
    m_framer = TelegrammFramer(m_framer.maxPending());
    if (m_codec) m_codec->resetDecoder();
    m_ledger = SendLedger();
}

void ClientConnection::read() {
    // A handler of the read that came first may have closed the socket (Close from OnConnected);
    // the channelReadyRead that follows it then finds nothing to read.
    if (!m_socket || !m_socket->isOpen() || !m_codec) return;
    // Exactly what has arrived: readAll would make a 16 KiB buffer for every read and shrink it.
    const QByteArray bytes = m_socket->read(m_socket->bytesAvailable());
    if (bytes.isEmpty()) return;
    receive(m_codec->decode(bytes));
}

void ClientConnection::receive(QStringView Text) {
    const quint64 verbindung = m_count;
    if (m_framer.append(Text)) send(QString(QChar(ACK)));
    // Each frame leaves the buffer before its handler runs: a nested read inside a handler takes
    // the following frames, and they are all handled in the order they arrived. Once the
    // connection has dropped (in the ACK's write, in a handler, or in a nested loop), nothing
    // more of this read is raised.
    QString telegramm;
    while (verbindung == m_count && m_framer.takeNext(telegramm)) {
        if (telegram) telegram(telegramm);
    }
}

}  // namespace nuv
