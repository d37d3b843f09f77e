// The client's receive path on a real socket, with every event assigned: the input is cut into
// the reads it chooses and sent by a server side that may vanish before any read, so that the
// client's answers (ACK, KONFIG|USER, subscriptions) go to a failing socket and its drop and
// reconnect handling runs in the middle of the received telegrams.
//
// One client and its connection serve input after input: between them the client's receive and
// send state is put back to what a new connection finds. Where an input ended the connection,
// the next gets a new one: the client handles the drop and connects again at once (as the
// connection dialog's "Wiederverbinden" does), without the countdown. Each read is handled by
// the client's own read handler as soon as it has arrived, without waiting for the event loop.

#include "FuzzApplication.h"
#include <nuv/NUVClient.h>
#include "NUVClientProbe.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>

namespace {

// Bounds against a hang only: on 127.0.0.1 every step completes at once.
constexpr int WaitMs = 5000;

// Where no database server listens: an attach there is refused at once.
const QString NoDatabaseServer = QStringLiteral("127.0.0.2");

volatile size_t eventsRaised = 0;

void assignEveryEvent(TNUVClient& client) {
    const auto count = [](auto&&...) { eventsRaised = eventsRaised + 1; };
    for (TNotifyEvent* event : {&client.OnConnected, &client.OnConnecting, &client.OnReconnect,
                                &client.OnDisconnected, &client.OnLagekarteUpdate,
                                &client.OnServerShutdown})
        *event = count;
    for (TOnIDUpdate* event :
         {&client.OnEinsatzUpdate, &client.OnEinsatzHelferUpdate, &client.OnObjektUpdate,
          &client.OnHydrantUpdate, &client.OnWacheUpdate, &client.OnSperrungUpdate,
          &client.OnVerbrennungUpdate, &client.OnLayerLagekarteUpdate,
          &client.OnEinsatzabschnittUpdate, &client.OnFunkkreisDatenUpdate, &client.OnWetterUpdate})
        *event = count;
    client.OnError = count;
    client.OnFunkTelegramm = count;
    client.OnEMStatusUpdate = count;
    client.OnEMGeoposUpdate = count;
    client.OnLockingOverride = count;
    client.OnTelegrammRX = count;
    client.OnConnectionStateChange = count;
    client.OnSchnittstelleStatusUpdate = count;
    client.OnAnsteuerungStatusUpdate = count;
    client.OnUserInfo = count;
    client.OnPatientUHSUpdate = count;
    client.OnKonfigUpdate = count;
    client.OnNUVConnectTelegramm = count;
}

class Session {
public:
    Session() {
        // A multi-byte code page, so that characters are cut between reads too.
        if (qEnvironmentVariableIsEmpty("NUV_WIRE_CODEPAGE")) qputenv("NUV_WIRE_CODEPAGE", "UTF-8");
        fuzzApplication();
        if (!m_server.listen(QHostAddress::LocalHost)) std::abort();
        m_client = new TNUVClient(&m_owner);
        m_client->SetServerName(QStringLiteral("127.0.0.1"));
        m_client->SetServerPort(m_server.serverPort());
        m_client->SetServiceApplication(true);
        // The harness reconnects at once; the countdown never runs out during a run.
        m_client->SetReconnectTickInterval(3'600'000);
        // A database named by a fuzzed telegram is looked for where no server listens, and no
        // Firebird server is touched.
        m_client->SetDBServerOverride(NoDatabaseServer);
        assignEveryEvent(*m_client);
    }

    // The server side of the client's connection for a new input: the connection of the last
    // input when it stands, with the client's state as on a new connection, else a new one.
    QTcpSocket* begin() {
        // Deferred work of the last input (a lost database, the end of a connection the client
        // closed itself) runs now.
        QCoreApplication::processEvents();
        if (!m_peer || m_peer->state() != QAbstractSocket::ConnectedState ||
            clientSocket()->state() != QAbstractSocket::ConnectedState)
            return reconnect();
        if (m_peer->waitForReadyRead(0)) m_peer->skip(m_peer->bytesAvailable());
        TNUVClientProbe::startOver(*m_client);
        m_client->NUVDB()->SetServerName(NoDatabaseServer);
        return m_peer;
    }

    // Sends one read and has the client's read handler take it at once; what the client
    // answers is read and dropped, as a server would.
    void send(QTcpSocket* peer, const QByteArray& bytes) {
        peer->write(bytes);
        peer->flush();
        QTcpSocket* socket = clientSocket();
        if (socket->state() == QAbstractSocket::ConnectedState) socket->waitForReadyRead(WaitMs);
        if (m_peer && m_peer->waitForReadyRead(0)) m_peer->skip(m_peer->bytesAvailable());
    }

    // The server goes away: the client's next answer fails, or its read sees the reset.
    void vanish(QTcpSocket* peer) {
        peer->abort();
        QTcpSocket* socket = clientSocket();
        if (socket->state() == QAbstractSocket::ConnectedState) socket->waitForReadyRead(WaitMs);
    }

private:
    // The server side of a new connection of the client; the previous one is gone.
    QTcpSocket* reconnect() {
        if (m_peer) {
            m_peer->abort();
            // The client sees the drop in its own read, as it would from the event loop.
            if (clientSocket()->state() == QAbstractSocket::ConnectedState)
                clientSocket()->waitForReadyRead(WaitMs);
            delete m_peer;
        }
        m_client->Open();
        // An account without a path would otherwise go to the database component's default
        // server, which may be a real one.
        m_client->NUVDB()->SetServerName(NoDatabaseServer);
        QTcpSocket* socket = clientSocket();
        if (!socket->waitForConnected(WaitMs)) std::abort();
        // An attempt that the client gave up for a newer one may wait here before it.
        while (!m_peer || m_peer->peerPort() != socket->localPort()) {
            delete m_peer;
            if (!m_server.hasPendingConnections() && !m_server.waitForNewConnection(WaitMs))
                std::abort();
            m_peer = m_server.nextPendingConnection();
        }
        // Each read goes out at once: held back for the client's delayed acknowledgement, the
        // next would wait 40 ms.
        m_peer->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        return m_peer;
    }

    QTcpSocket* clientSocket() const {
        QTcpSocket* socket = TNUVClientProbe::socket(*m_client);
        if (!socket) std::abort();
        return socket;
    }

    QObject m_owner;
    QTcpServer m_server;
    TNUVClient* m_client = nullptr;
    QPointer<QTcpSocket> m_peer;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    leakCheckAtExitOnly(argc, argv);
    // Before the Firebird client reads its configuration (fuzz/firebird/firebird.conf).
    qputenv("FIREBIRD", NUV_FUZZ_FIREBIRD_ROOT);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Session* session = new Session;
    FuzzedDataProvider input(data, size);
    QTcpSocket* peer = session->begin();
    while (input.remaining_bytes() > 0) {
        if (input.ConsumeIntegralInRange(0, 15) == 0) {
            session->vanish(peer);
            return 0;
        }
        const size_t length = input.ConsumeIntegralInRange<size_t>(1, 512);
        const std::string read = input.ConsumeBytesAsString(length);
        // The length took the last byte: nothing left to send, and nothing would arrive.
        if (read.empty()) return 0;
        session->send(peer, QByteArray::fromStdString(read));
        if (peer->state() != QAbstractSocket::ConnectedState) return 0;
    }
    return 0;
}
