#include "OrderlyClose.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTcpSocket>
#include <algorithm>
#include <cerrno>
#include <utility>

namespace nuv {

namespace {

// How often the acknowledgements are looked at while the end waits for them.
constexpr int kTickMs = 20;

enum class Received { Open, PeerClosed, Failed };

// Reads and discards what has arrived.
Received drain(int descriptor) {
    char scratch[4096];
    for (;;) {
        const ssize_t n = ::recv(descriptor, scratch, sizeof scratch, MSG_DONTWAIT);
        if (n > 0) continue;
        if (n == 0) return Received::PeerClosed;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? Received::Open : Received::Failed;
    }
}

}  // namespace

bool peerHasClosed(qintptr descriptor) {
    if (descriptor < 0) return true;
    pollfd probe{int(descriptor), POLLRDHUP, 0};
    if (::poll(&probe, 1, 0) <= 0) return false;
    return (probe.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

qint64 unacknowledgedBytes(qintptr descriptor) {
    int queued = 0;
    if (descriptor < 0 || ::ioctl(int(descriptor), SIOCOUTQ, &queued) != 0) return 0;
    return std::max(queued, 0);
}

// --- SendLedger

void SendLedger::add(const QByteArray& bytes, const QString& telegramm) {
    if (bytes.isEmpty()) return;
    m_unacknowledged.push_back({bytes, telegramm});
    m_unacknowledgedSize += bytes.size();
    m_size += bytes.size();
}

void SendLedger::confirmAllBut(qint64 outstanding) {
    while (!m_unacknowledged.empty() &&
           m_unacknowledgedSize - m_unacknowledged.front().bytes.size() >= outstanding) {
        Entry& front = m_unacknowledged.front();
        m_unacknowledgedSize -= front.bytes.size();
        if (!front.telegramm.isEmpty()) m_acknowledged << std::move(front.telegramm);
        m_unacknowledged.pop_front();
        // A program that stays connected for weeks keeps only the last texts, and their count.
        if (m_acknowledged.size() > kNamedTelegramme) {
            m_acknowledged.removeFirst();
            ++m_unnamed;
        }
    }
}

QByteArray SendLedger::lastBytes(qint64 n) const {
    QByteArray tail;
    for (auto it = m_unacknowledged.rbegin(); it != m_unacknowledged.rend() && tail.size() < n;
         ++it)
        tail.prepend(it->bytes);
    return tail.right(qsizetype(std::min<qint64>(n, tail.size())));
}

TCloseDelivery SendLedger::mayBeLost() const {
    if (m_size == 0) return {};
    QStringList telegramme;
    if (m_unnamed > 0)
        telegramme << QStringLiteral("(%1 frühere Telegramme dieser Verbindung)").arg(m_unnamed);
    telegramme << m_acknowledged;
    for (const Entry& entry : m_unacknowledged)
        if (!entry.telegramm.isEmpty()) telegramme << entry.telegramm;
    return {false, m_size, telegramme};
}

// --- ConnectionEnd

ConnectionEnd::ConnectionEnd(int descriptor, QByteArray unwritten, SendLedger ledger, int stallMs,
                             Report report)
    : QObject(QCoreApplication::instance()),
      m_descriptor(descriptor),
      m_unwritten(std::move(unwritten)),
      m_ledger(std::move(ledger)),
      m_stallMs(stallMs),
      m_stall(stallMs),
      m_report(std::move(report)),
      m_readable(descriptor, QSocketNotifier::Read),
      m_writable(descriptor, QSocketNotifier::Write) {
    m_lastOutstanding = outstanding();
    connect(&m_readable, &QSocketNotifier::activated, this, [this] { step(); });
    connect(&m_writable, &QSocketNotifier::activated, this, [this] { step(); });
    connect(&m_tick, &QTimer::timeout, this, [this] { step(); });
    // What the system takes now is on its way before Close returns, the FIN after it.
    advance();
    m_tick.start(kTickMs);
}

ConnectionEnd::~ConnectionEnd() {
    if (m_over) return;
    // The program ends first: nothing more can be waited for, but unread input would still turn
    // the close into a reset.
    readAndDiscard();
    ::close(m_descriptor);
}

void ConnectionEnd::wait() {
    while (!m_over) {
        step();
        if (m_over) break;
        pollfd events{m_descriptor,
                      short((m_peerClosed ? 0 : POLLIN) | (m_unwritten.isEmpty() ? 0 : POLLOUT)),
                      0};
        ::poll(&events, 1, kTickMs);
    }
}

qint64 ConnectionEnd::outstanding() const {
    const qint64 queued = unacknowledgedBytes(m_descriptor);
    return m_unwritten.size() + std::max<qint64>(0, queued - (m_shut ? 1 : 0));
}

void ConnectionEnd::readAndDiscard() {
    if (m_peerClosed || m_failed) return;
    switch (drain(m_descriptor)) {
        case Received::Open:
            break;
        case Received::PeerClosed:
            m_peerClosed = true;
            // End of input stays readable: it would wake the loop for ever.
            m_readable.setEnabled(false);
            break;
        case Received::Failed:
            m_failed = true;
            break;
    }
}

void ConnectionEnd::advance() {
    readAndDiscard();
    if (!m_failed && !m_unwritten.isEmpty()) {
        const ssize_t n = ::send(m_descriptor, m_unwritten.constData(), size_t(m_unwritten.size()),
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0)
            m_unwritten.remove(0, qsizetype(n));
        else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            m_failed = true;
    }
    // The FIN goes after the last byte: the peer reads everything, then the end.
    if (!m_failed && m_unwritten.isEmpty() && !m_shut) {
        m_shut = ::shutdown(m_descriptor, SHUT_WR) == 0;
        m_failed = !m_shut;
    }
    m_writable.setEnabled(!m_unwritten.isEmpty() && !m_failed);
}

void ConnectionEnd::step() {
    if (m_over) return;
    advance();
    const qint64 left = outstanding();
    // The bound is on a peer that takes nothing, not on a slow one.
    if (left < m_lastOutstanding) {
        m_lastOutstanding = left;
        m_stall.setRemainingTime(m_stallMs);
    }
    if (m_failed || (m_shut && left == 0 && m_peerClosed) || m_stall.hasExpired()) finish(left);
}

void ConnectionEnd::finish(qint64 unacknowledged) {
    m_over = true;
    m_tick.stop();
    m_readable.setEnabled(false);
    m_writable.setEnabled(false);
    readAndDiscard();
    ::close(m_descriptor);
    // A peer that has closed sends nothing more that could be answered with a reset.
    const bool certain = m_peerClosed && !m_failed && unacknowledged == 0;
    const TCloseDelivery delivery = certain ? TCloseDelivery() : m_ledger.mayBeLost();
    deleteLater();
    if (m_report) m_report(this, delivery);
}

ConnectionEnd* closeOrderly(QTcpSocket& socket, SendLedger ledger, int stallMs,
                            ConnectionEnd::Report report) {
    // Whatever the system takes now leaves Qt's buffer; the rest is written by the end.
    socket.flush();
    const QByteArray unwritten = ledger.lastBytes(socket.bytesToWrite());
    // A second descriptor keeps the connection alive when the socket lets go of its own.
    const int descriptor = int(socket.socketDescriptor());
    const int end = QCoreApplication::instance() ? ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0) : -1;
    if (end < 0) {
        // Nothing can wait for the peer, so nothing of the end is certain.
        socket.abort();
        if (report) report(nullptr, ledger.mayBeLost());
        return nullptr;
    }
    auto* connectionEnd =
        new ConnectionEnd(end, unwritten, std::move(ledger), stallMs, std::move(report));
    socket.abort();
    return connectionEnd;
}

}  // namespace nuv
