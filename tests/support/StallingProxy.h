#pragma once

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <list>
#include <memory>

namespace nuv::test {

// A TCP peer on 127.0.0.1 that stands between a client and a server and can stop answering:
// it forwards both ways until stall(), then takes everything in and passes nothing on, keeping
// both connections open, as a database server that hangs or a network that silently drops does;
// resume() passes on what was held and forwards again. Stalled from the start, it is a listener
// that accepts and never answers.
class StallingProxy : public QObject {
public:
    StallingProxy(const QString& upstreamHost, quint16 upstreamPort);

    bool listen();
    quint16 port() const { return m_server.serverPort(); }
    void stall() { m_stalled = true; }
    // Passes on the server's first answer and then stalls: a half-open path on which the
    // client's next request is never answered.
    void stallAfterFirstAnswer() { m_stallAfterAnswer = true; }
    void resume();
    // Connections accepted so far.
    int connections() const { return int(m_pairs.size()); }

private:
    struct Pair {
        QPointer<QTcpSocket> client;
        std::unique_ptr<QTcpSocket> upstream;
    };
    void accept();
    void forward(QTcpSocket* from, QTcpSocket* to);

    QString m_upstreamHost;
    quint16 m_upstreamPort;
    QTcpServer m_server;
    std::list<Pair> m_pairs;
    bool m_stalled = false;
    bool m_stallAfterAnswer = false;
};

}  // namespace nuv::test
