/*
 * Plays the server end of one TCP connection on non-blocking sockets and reads it at a chosen
 * pace, driven by the event loop. In the modes Normal and Waiting the read notifier calls read();
 * in Slow the tick does, with a byte budget. Bytes read are kept in m_received and, with a relay,
 * passed to the server, whose replies return through sendToClient(). An end found by reading or by
 * asking the socket's state goes through endConnection(). relayTo() has to come before the client
 * is accepted, because only accept() looks at the port.
 */
#include "SlowReadingPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QHostAddress>
#include <algorithm>
#include <cerrno>

namespace nuv::test {

namespace {

constexpr int kTickMs = 20;

}  // namespace

SlowReadingPeer::SlowReadingPeer(int receiveBufferBytes) : m_receiveBuffer(receiveBufferBytes) {
    connect(&m_tick, &QTimer::timeout, this, [this] { tick(); });
    connect(&m_probe, &QTimer::timeout, this, [this] { sendToClient(QByteArray(1, '\x05')); });
    m_tick.start(kTickMs);
}

SlowReadingPeer::~SlowReadingPeer() {
    // The notifiers go before their descriptors are closed, as they must not watch a closed or
    // reused number.
    m_accepting.reset();
    m_readable.reset();
    if (m_client >= 0) ::close(m_client);
    if (m_listener >= 0) ::close(m_listener);
}

bool SlowReadingPeer::listen(quint16 port) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_listener < 0) return false;
    const int on = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Set before listening, so that the accepted connection offers a small window from its start.
    ::setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &m_receiveBuffer, sizeof m_receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 1) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    // Read back through getsockname, so that port 0 yields the port the system chose.
    m_port = ntohs(address.sin_port);
    m_accepting = std::make_unique<QSocketNotifier>(m_listener, QSocketNotifier::Read);
    connect(m_accepting.get(), &QSocketNotifier::activated, this, [this] { accept(); });
    return true;
}

void SlowReadingPeer::probeEvery(int ms) { m_probe.start(ms); }

void SlowReadingPeer::stopReading(const QByteArray& marker, int pauseMs, int bytesPerSecond) {
    m_marker = marker;
    m_pauseMs = pauseMs;
    m_bytesPerSecond = bytesPerSecond;
    m_mode = Mode::Waiting;
}

void SlowReadingPeer::readSlowly(int bytesPerSecond) {
    m_bytesPerSecond = bytesPerSecond;
    m_mode = Mode::Slow;
}

void SlowReadingPeer::readEverything() {
    m_mode = Mode::Normal;
    // The notifier may have been switched off while reading was paused or slow; without this,
    // nothing would be read again.
    if (m_readable) m_readable->setEnabled(true);
}

// Scans from STX to the next ETX: 02 'A' 'B' 03 02 'C' gives just "AB", as the second frame has no
// end yet.
QStringList SlowReadingPeer::telegramme() const {
    QStringList frames;
    qsizetype start = m_received.indexOf('\x02');
    while (start >= 0) {
        const qsizetype end = m_received.indexOf('\x03', start);
        if (end < 0) break;
        frames << QString::fromLatin1(m_received.mid(start + 1, end - start - 1));
        start = m_received.indexOf('\x02', end);
    }
    return frames;
}

void SlowReadingPeer::accept() {
    // Once the first connection has ended, m_end is no longer Open, so no second one is taken.
    if (m_client >= 0 || m_end != End::Open) return;
    m_client = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (m_client < 0) return;
    m_accepting->setEnabled(false);
    if (m_relayPort) {
        m_server = std::make_unique<QTcpSocket>();
        connect(m_server.get(), &QIODevice::readyRead, this,
                [this] { sendToClient(m_server->readAll()); });
        m_server->connectToHost(QHostAddress::LocalHost, m_relayPort);
    }
    m_readable = std::make_unique<QSocketNotifier>(m_client, QSocketNotifier::Read);
    connect(m_readable.get(), &QSocketNotifier::activated, this, [this] {
        // The notifier keeps firing as long as unread data waits, so in the other modes it is
        // switched off rather than left to spin.
        if (m_mode == Mode::Normal || m_mode == Mode::Waiting)
            read(-1);
        else
            m_readable->setEnabled(false);  // the tick reads, when it is time
    });
}

void SlowReadingPeer::tick() {
    // Asked on every tick, so that a reset is noticed even in a pause, when nothing is read.
    if (m_client < 0 || endIfReset()) return;
    // Adds nothing, but tries again to send what an earlier call could not.
    sendToClient({});
    if (m_mode == Mode::Paused && m_pauseMs >= 0 && m_pauseEnds.hasExpired()) m_mode = Mode::Slow;
    // 2000 bytes per second give 40 for a tick of 20 ms. Rates below 50 would round to 0, hence
    // the lower bound of 1.
    if (m_mode == Mode::Slow) read(std::max<qint64>(1, qint64(m_bytesPerSecond) * kTickMs / 1000));
}

// A negative budget means no limit and is never counted down; a positive one ends the loop at 0.
// The reset check comes first, so bytes still held by the system after a reset are not taken.
void SlowReadingPeer::read(qint64 budget) {
    if (m_client < 0 || endIfReset()) return;
    char chunk[4096];
    while (m_client >= 0 && budget != 0) {
        const size_t want =
            budget < 0 ? sizeof chunk : size_t(std::min<qint64>(budget, sizeof chunk));
        const ssize_t n = ::recv(m_client, chunk, want, MSG_DONTWAIT);
        // recv gives 0 only when the other side has closed and all its data has been read.
        if (n == 0) return endConnection(End::InOrder);
        if (n < 0) {
            if (errno == EINTR) continue;
            // EAGAIN means that nothing more is there for now and the connection stands; other
            // errors count as a reset.
            if (errno != EAGAIN && errno != EWOULDBLOCK) endConnection(End::Reset);
            return;
        }
        if (budget > 0) budget -= n;
        m_received.append(chunk, n);
        if (m_server) m_server->write(chunk, n);
        // Searches everything received so far, so a marker split over two chunks is found too.
        // Bytes behind it in the same chunk have already been taken.
        if (m_mode == Mode::Waiting && m_received.contains(m_marker)) {
            m_mode = Mode::Paused;
            m_pauseEnds = QDeadlineTimer(m_pauseMs);
            return;
        }
    }
}

void SlowReadingPeer::sendToClient(const QByteArray& bytes) {
    // New bytes queue behind unsent ones, which keeps their order; before a client is accepted
    // they simply wait here.
    m_toClient += bytes;
    if (m_client < 0 || m_toClient.isEmpty()) return;
    // MSG_NOSIGNAL keeps a send on a broken connection from killing the test program with SIGPIPE.
    const ssize_t n = ::send(m_client, m_toClient.constData(), size_t(m_toClient.size()),
                             MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) m_toClient.remove(0, n);
}

bool SlowReadingPeer::endIfReset() {
    tcp_info info{};
    socklen_t length = sizeof info;
    // This side never closes first: a connection closed under it was reset.
    if (::getsockopt(m_client, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        info.tcpi_state != TCP_CLOSE)
        return false;
    endConnection(End::Reset);
    return true;
}

void SlowReadingPeer::endConnection(End end) {
    m_end = end;
    m_probe.stop();
    m_readable.reset();
    ::close(m_client);
    // From here on tick(), read() and sendToClient() return early.
    m_client = -1;
    // Lets bytes already written to the server go out before the connection closes.
    if (m_server) m_server->disconnectFromHost();
}

}  // namespace nuv::test
