#pragma once

#include <nuv/NUVClientGlobal.h>  // TCloseDelivery

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QtGlobal>
#include <deque>
#include <functional>

class QTcpSocket;

namespace nuv {

// True when the peer has closed or reset the connection of the descriptor, as far as the system
// knows now. Nothing is read: received data stays where it is, and no socket signal is raised.
bool peerHasClosed(qintptr descriptor);

// Bytes written on the connection of the descriptor that the peer's system has not acknowledged
// yet (SIOCOUTQ; a FIN queued by a shut sending side counts as one). 0 when it cannot be told.
qint64 unacknowledgedBytes(qintptr descriptor);

// What was written on one connection, telegram by telegram, so that an end that is not certain
// can name what may be lost. Whether the server has read a telegram is never known (its system's
// acknowledgement is not its reading), so every telegram of the connection stays named; only the
// bytes that the peer's system has not acknowledged yet are kept, to be written by the end.
class SendLedger {
public:
    // Bytes handed to the socket, with the telegram they carry (empty for a bare ACK).
    void add(const QByteArray& bytes, const QString& telegramm);
    // The peer's system has acknowledged all but the last `outstanding` bytes: the bytes before
    // are let go, their telegrams stay.
    void confirmAllBut(qint64 outstanding);
    // The last n bytes written (all that are kept when n is larger).
    QByteArray lastBytes(qint64 n) const;
    // The report of an end that is not certain: every byte and telegram written. Of a connection
    // that lives for weeks only the last kNamedTelegramme are named by their text, after one
    // entry that counts those before them.
    TCloseDelivery mayBeLost() const;

    static constexpr qsizetype kNamedTelegramme = 100000;

private:
    struct Entry {
        QByteArray bytes;
        QString telegramm;
    };
    QStringList m_acknowledged;  // telegrams the peer's system has acknowledged, the last ones
    qint64 m_unnamed = 0;        // acknowledged telegrams before those
    std::deque<Entry> m_unacknowledged;
    qint64 m_unacknowledgedSize = 0;
    qint64 m_size = 0;  // every byte written
};

// The end of a connection whose sending side is being shut: what the socket still held is
// written, the sending side shut, and whatever the peer sends is read and discarded, until the
// peer's system has acknowledged every byte and the peer has closed too. Before the descriptor is
// closed everything received is read, so that the system sends no reset then. Only that end is
// certain: a peer that is still open may send after the close (its probe), the system answers
// with a reset, and the reset costs the peer what its system holds unread; what the peer has
// read the client cannot know. So an end that gives up (the peer has taken nothing for stallMs,
// or took everything but never closes) or fails names every telegram of the connection.
// The report is made once, when it is over.
//
// It runs in the event loop, or blocking in wait(). Owned by the application: one still running
// when the program ends is closed with it, without waiting and without a report.
class ConnectionEnd : public QObject {
public:
    using Report = std::function<void(ConnectionEnd* End, const TCloseDelivery& Delivery)>;

    ConnectionEnd(int descriptor, QByteArray unwritten, SendLedger ledger, int stallMs,
                  Report report);
    ~ConnectionEnd() override;

    // Returns once the end is over and reported; the event loop does not run meanwhile.
    void wait();

private:
    // Reads what has arrived, writes what the system takes, shuts the sending side after it.
    void advance();
    // advance(), then finishes once the end is over.
    void step();
    // Bytes written by this side that the peer has not acknowledged, the FIN aside.
    qint64 outstanding() const;
    void finish(qint64 unacknowledged);
    void readAndDiscard();

    int m_descriptor;
    QByteArray m_unwritten;
    SendLedger m_ledger;
    int m_stallMs;
    QDeadlineTimer m_stall;
    qint64 m_lastOutstanding = 0;
    bool m_shut = false;
    bool m_peerClosed = false;
    bool m_failed = false;
    bool m_over = false;
    Report m_report;
    QSocketNotifier m_readable;
    QSocketNotifier m_writable;
    QTimer m_tick;  // acknowledgements raise no event of their own
};

// Ends the connection of a connected socket so that the peer receives everything written before
// the end (see ConnectionEnd). The socket is aborted before this returns, so its disconnected
// signal has been raised by then; the end itself runs on. `ledger` must hold at least what the
// socket still buffers.
ConnectionEnd* closeOrderly(QTcpSocket& socket, SendLedger ledger, int stallMs,
                            ConnectionEnd::Report report);

}  // namespace nuv
