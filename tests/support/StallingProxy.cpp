/*
 * Relays bytes between clients and a server, giving each accepted client an upstream socket of its
 * own. Both directions pass through forward(), which does nothing while m_stalled is set, so the
 * bytes stay in the sockets until resume(). Pairs remain in the list after their connections end,
 * so connections() still counts them.
 */
#include "StallingProxy.h"

namespace nuv::test {

StallingProxy::StallingProxy(const QString& upstreamHost, quint16 upstreamPort)
    : m_upstreamHost(upstreamHost), m_upstreamPort(upstreamPort) {
    connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
}

bool StallingProxy::listen() { return m_server.listen(QHostAddress::LocalHost, 0); }

void StallingProxy::resume() {
    m_stalled = false;
    // readyRead is not emitted again for bytes that already arrived, so both directions are pushed
    // here once.
    for (const Pair& pair : m_pairs) {
        forward(pair.client, pair.upstream.get());
        forward(pair.upstream.get(), pair.client);
    }
}

void StallingProxy::accept() {
    while (QTcpSocket* client = m_server.nextPendingConnection()) {
        Pair& pair = m_pairs.emplace_back();
        pair.client = client;
        client->setParent(this);
        pair.upstream = std::make_unique<QTcpSocket>();
        QTcpSocket* upstream = pair.upstream.get();
        connect(client, &QIODevice::readyRead, this,
                [this, client, upstream] { forward(client, upstream); });
        connect(upstream, &QIODevice::readyRead, this, [this, client, upstream] {
            forward(upstream, client);
            // Set after forwarding, so this answer still gets through. The flag is shared: the
            // other pairs stall as well.
            if (m_stallAfterAnswer) m_stalled = true;
        });
        // What the client sent before the upstream connection stood was left unread by forward();
        // it is passed on now.
        connect(upstream, &QAbstractSocket::connected, this,
                [this, client, upstream] { forward(client, upstream); });
        // The end of either connection ends the other, so neither side is left with half a path.
        connect(client, &QAbstractSocket::disconnected, upstream,
                &QAbstractSocket::disconnectFromHost);
        connect(upstream, &QAbstractSocket::disconnected, client,
                &QAbstractSocket::disconnectFromHost);
        upstream->connectToHost(m_upstreamHost, m_upstreamPort);
    }
}

void StallingProxy::forward(QTcpSocket* from, QTcpSocket* to) {
    // Stalled, what arrives is left unread; the peer's writes still succeed until the buffers
    // fill, and no answer ever comes.
    if (m_stalled || !from || !to || to->state() != QAbstractSocket::ConnectedState) return;
    to->write(from->readAll());
}

}  // namespace nuv::test
