#pragma once

#include <nuv/NUVClientGlobal.h>  // TCloseDelivery

#include <QAbstractSocket>
#include <QObject>
#include <QPointer>
#include <QScopeGuard>
#include <QString>
#include <QStringView>
#include <QTcpSocket>
#include <QTimer>
#include <QtGlobal>
#include <functional>
#include <memory>

#include "OrderlyClose.h"
#include "TelegrammFramer.h"
#include "WireCodec.h"

namespace nuv {

// The client's connection to the NUV-Server, as the session sees it: the socket and its wire
// code, the framing of what arrives (ENQ answered here), the ledger of what was sent and the
// orderly end, the count of connections that ended and the reconnect countdown. It knows
// nothing of the session: it raises what happened on the wire, and the client decides.
//
// The socket and the countdown's timer are children of the owner given to createSocket and
// createCountdown, and outlive this object; every connection to them has it as context.
// Destroying it ends the connection as a destroyed client leaves it (see the destructor).
class ClientConnection : public QObject {
    Q_OBJECT

public:
    // The ticks of the reconnect countdown.
    static constexpr int ReconnectTicks = 5;

    ClientConnection();
    // Stops the countdown. A connected socket is ended in order, as closeInOrder does, but in
    // the event loop and reporting to no one, so that the server reads what was sent before it
    // sees the end; a pending attempt is abandoned, since it would connect later and leave a
    // session nobody announces or ends. Nothing of the socket reaches anyone any more.
    ~ClientConnection() override;

    // The wire code and the socket, a child of owner, on the first call; true then. Throws
    // nuv::Exception when the installation's wire code page is unknown (nothing is created).
    bool createSocket(QObject* owner);
    // The countdown's timer, a child of owner, on the first call, with the countdown full.
    void createCountdown(QObject* owner);

    // Connects to the server: a connected socket is left as it is, a pending attempt gives way
    // to the new one. The outcome comes through the signals.
    void open(const QString& host, quint16 port);
    // Whether the socket is connected.
    bool isConnected() const;
    QTcpSocket* socket() const { return m_socket.data(); }

    // Writes the text in the wire code as one write and hands it to the system at once, as far
    // as the server keeps up; Telegramm (the telegram the text carries) names it in the report
    // of an end that is not certain. Without a connection, or when the write fails, the text is
    // lost without a report.
    void send(const QString& Text, const QString& Telegramm = QString());

    // Ends a connected socket in order (see nuv::closeOrderly), bounded by the installation
    // setting ServerCloseTimeout; closeDelivered reports it when it is over. Without a
    // connection nothing happens.
    void closeInOrder();
    // Waits, without the event loop, until the end last begun is over, and returns its report.
    TCloseDelivery waitForCloseDelivery();

    // Looks at the socket itself, without the event loop: a connection the server has closed or
    // reset is aborted here and now, which raises dropped before this returns.
    void checkPeer();

    // Counts the connections that ended. A read, a dispatch or a login that began on an earlier
    // connection stops once it sees a newer count: nothing of a dead connection may act on the
    // session after its drop handling ran (which may happen inside that very read, when a write
    // to the dead peer fails).
    quint64 count() const { return m_count; }

    // Whether a drop arms the countdown: from open until disarm.
    bool reconnecting() const { return m_reconnect; }
    // Until the next open a drop arms no countdown; a countdown running is stopped.
    void disarm();
    void stopCountdown();
    // When reconnecting: the countdown from the start, its timer running; false otherwise.
    bool restartCountdown();
    // The ticks left until the countdown has run out.
    int remaining() const { return m_remaining; }
    int tickInterval() const { return m_tick; }
    void setTickInterval(int Milliseconds);

    // Whether what the connection raises now comes from the event loop, not from inside one of
    // its calls (a drop inside closeInOrder, checkPeer or a failing send, the attempt that open
    // begins, the report that waitForCloseDelivery waits for).
    bool fromEventLoop() const { return m_calls == 0; }

    // Frames received text, answers ENQ and raises telegram for every complete frame in order;
    // what a read of the socket does after decoding. Virtual, as is startOver, so that a test
    // program reaches it through the object while the library exports nothing of this class.
    virtual void receive(QStringView Text);
    // The receive and send state as a new connection finds it: nothing framed or half-decoded,
    // nothing on its way. Both the connect and the drop go through it.
    virtual void startOver();
    // What the framer holds of a frame not complete yet.
    QString pending() const { return m_framer.pending().toString(); }

    // Raised for every complete telegram, in order. A function, not a signal like the other
    // events: it runs for every telegram, and a signal's emission costs a tenth of a dispatch.
    std::function<void(const QString& Telegramm)> telegram;

Q_SIGNALS:
    // An attempt begins (host lookup and connecting are one attempt).
    void connecting(QTcpSocket* Socket);
    void connected(QTcpSocket* Socket);
    // The connection ended, or (Socket none) an attempt failed while reconnecting; the count has
    // grown and the framer is empty.
    void dropped(QTcpSocket* Socket);
    // A socket failure; the peer's close is a drop, not a failure. While reconnecting, a failed
    // attempt raises dropped after it.
    void failed(QAbstractSocket::SocketError Error);
    // A tick of the countdown; once none is left (remaining), the countdown has stopped.
    void countdown();
    // The report of an ended connection, once it is over.
    void closeDelivered(const TCloseDelivery& Delivery);

private:
    void stateChanged(QAbstractSocket::SocketState State);
    void socketConnected();
    void socketDisconnected();
    void socketError(QAbstractSocket::SocketError Error);
    void read();
    void drop(QTcpSocket* Socket);
    void tick();
    void delivered(QObject* End, const TCloseDelivery& Delivery);
    // Counts a call as running until the guard returned goes (see fromEventLoop).
    auto call() {
        ++m_calls;
        return qScopeGuard([this] { --m_calls; });
    }

    QPointer<QTcpSocket> m_socket;
    std::unique_ptr<WireCodec> m_codec;  // created with the socket
    TelegrammFramer m_framer;            // bounded, see TelegrammFramer
    QAbstractSocket::SocketState m_state = QAbstractSocket::UnconnectedState;
    quint64 m_count = 0;
    // What the current connection has written that may not have reached the server yet.
    SendLedger m_ledger;
    // The end of the connection last closed in order, while it runs, and its report.
    QPointer<ConnectionEnd> m_end;
    TCloseDelivery m_delivery;

    QPointer<QTimer> m_countdown;
    int m_remaining = 0;
    int m_tick = 1000;
    bool m_reconnect = false;
    int m_calls = 0;
};

}  // namespace nuv
