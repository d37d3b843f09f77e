#include "OrderlyClose.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nuv {

namespace {

// Reads and discards what has arrived; true once the peer has closed or the connection failed.
bool drainToEnd(int descriptor) {
    char scratch[4096];
    for (;;) {
        const ssize_t n = ::recv(descriptor, scratch, sizeof scratch, MSG_DONTWAIT);
        if (n > 0) continue;
        if (n == 0) return true;
        if (errno == EINTR) continue;
        return errno != EAGAIN && errno != EWOULDBLOCK;
    }
}

// The last part of an orderly end: the sending side is already shut; what the peer sends is
// discarded until it closes, then the descriptor is released. Owned by the application, so that
// one still waiting when the program ends is released with it.
class ConnectionEnd : public QObject {
public:
    ConnectionEnd(int descriptor, int lingerMs)
        : QObject(QCoreApplication::instance()),
          m_descriptor(descriptor),
          m_notifier(descriptor, QSocketNotifier::Read) {
        connect(&m_notifier, &QSocketNotifier::activated, this, [this] {
            if (drainToEnd(m_descriptor)) finish();
        });
        QTimer::singleShot(lingerMs, this, [this] { finish(); });
    }
    ~ConnectionEnd() override { ::close(m_descriptor); }

private:
    void finish() {
        m_notifier.setEnabled(false);
        deleteLater();
    }

    int m_descriptor;
    QSocketNotifier m_notifier;
};

// Hands what the socket still holds to the system; false when the peer takes nothing in time.
bool flushWithin(QTcpSocket& socket, const QDeadlineTimer& deadline) {
    while (socket.state() == QAbstractSocket::ConnectedState && socket.bytesToWrite() > 0) {
        if (socket.flush()) continue;
        if (deadline.hasExpired()) return false;
        pollfd writable{int(socket.socketDescriptor()), POLLOUT, 0};
        ::poll(&writable, 1, int(qBound(qint64(1), deadline.remainingTime(), qint64(50))));
    }
    return socket.state() == QAbstractSocket::ConnectedState;
}

}  // namespace

bool peerHasClosed(qintptr descriptor) {
    if (descriptor < 0) return true;
    pollfd probe{int(descriptor), POLLRDHUP, 0};
    if (::poll(&probe, 1, 0) <= 0) return false;
    return (probe.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void closeOrderly(QTcpSocket& socket, int lingerMs) {
    const QDeadlineTimer deadline(lingerMs);
    if (flushWithin(socket, deadline)) {
        // A second descriptor keeps the connection alive when the socket lets go of its own.
        const int end = ::fcntl(int(socket.socketDescriptor()), F_DUPFD_CLOEXEC, 0);
        if (end >= 0) {
            ::shutdown(end, SHUT_WR);
            if (drainToEnd(end) || !QCoreApplication::instance() || deadline.hasExpired())
                ::close(end);
            else
                new ConnectionEnd(end, int(deadline.remainingTime()));
        }
    }
    socket.abort();
}

}  // namespace nuv
