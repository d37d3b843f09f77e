#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QSocketNotifier>
#include <QStringList>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

namespace nuv::test {

// The server end of a TCP connection on 127.0.0.1 that can stop reading, as a busy or hung
// server does: its receive buffer is small, so what it does not read stays with the sender. It
// takes one connection. Read through the socket calls themselves, so that it tells an orderly
// end of the connection from a reset, which Qt does not. A reset costs it what its system holds
// unread, as it costs a server on Windows (and a Qt server that writes before it reads): Linux
// would still hand that out, which would hide the loss.
class SlowReadingPeer : public QObject {
public:
    enum class End {
        Open,     // the connection has not ended (or never began)
        InOrder,  // the other side closed after everything it sent had been read
        Reset,    // the other side reset the connection
    };

    explicit SlowReadingPeer(int receiveBufferBytes = 2048);
    ~SlowReadingPeer() override;

    // Port 0 takes a free port.
    bool listen(quint16 port = 0);
    quint16 port() const { return m_port; }
    // Passes what it reads on to a server on 127.0.0.1 at this port, and what that server sends
    // back to the client; the server's connection ends when the client's has.
    void relayTo(quint16 serverPort) { m_relayPort = serverPort; }
    // Sends ENQ to the client every so many milliseconds while the connection stands.
    void probeEvery(int ms);
    // As soon as `marker` has been read (empty: from the start), reads nothing for pauseMs
    // (-1: never again), then at most bytesPerSecond.
    void stopReading(const QByteArray& marker, int pauseMs, int bytesPerSecond);
    // Reads at most bytesPerSecond from now on.
    void readSlowly(int bytesPerSecond);
    // Reads whatever arrives, at once, from now on.
    void readEverything();

    bool accepted() const { return m_client >= 0 || m_end != End::Open; }
    const QByteArray& received() const { return m_received; }
    // The frames received, in order, without STX and ETX (text in Latin-1).
    QStringList telegramme() const;
    End end() const { return m_end; }

private:
    enum class Mode { Normal, Waiting, Paused, Slow };

    void accept();
    void tick();
    void read(qint64 budget);
    void sendToClient(const QByteArray& bytes);
    void endConnection(End end);
    // Ends the connection as reset when the other side has reset it; nothing more is read then.
    bool endIfReset();

    int m_receiveBuffer;
    int m_listener = -1;
    int m_client = -1;
    quint16 m_port = 0;
    quint16 m_relayPort = 0;
    std::unique_ptr<QSocketNotifier> m_accepting;
    std::unique_ptr<QSocketNotifier> m_readable;
    std::unique_ptr<QTcpSocket> m_server;
    QByteArray m_received;
    QByteArray m_toClient;
    End m_end = End::Open;

    Mode m_mode = Mode::Normal;
    QByteArray m_marker;
    int m_pauseMs = -1;
    int m_bytesPerSecond = 0;
    QDeadlineTimer m_pauseEnds;

    QTimer m_tick;
    QTimer m_probe;
};

}  // namespace nuv::test
