// The client's receive path on a real socket, with every event assigned: the input is cut into
// the reads it chooses and sent by a server side that may vanish before any read, so that the
// client's answers (ACK, KONFIG|USER, subscriptions) go to a failing socket and its drop and
// reconnect handling runs in the middle of the received telegrams.

#include "FuzzApplication.h"
#include <nuv/NUVClient.h>
#include "NUVClientProbe.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>

namespace {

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
        m_client->SetReconnectTickInterval(1);
        // A database named by a fuzzed telegram is looked for where no server listens: the
        // attach is tried and refused at once, and no Firebird server is touched.
        m_client->SetDBServerOverride(QStringLiteral("127.0.0.2"));
        assignEveryEvent(*m_client);
        m_client->Open();
    }

    // The server side of the client's current connection; after a drop, the client's next one.
    QTcpSocket* peer() {
        const QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            QTcpSocket* socket = TNUVClientProbe::socket(*m_client);
            if (m_peer && m_peer->state() == QAbstractSocket::ConnectedState && socket &&
                socket->state() == QAbstractSocket::ConnectedState)
                return m_peer;
            if (QTcpSocket* next = m_server.nextPendingConnection()) {
                if (m_peer) m_peer->deleteLater();
                m_peer = next;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        std::abort();  // the client stopped reconnecting
    }

    // Sends one read and lets the client handle it; what the client answers is read and
    // dropped, as a server would.
    void send(QTcpSocket* peer, const QByteArray& bytes) {
        peer->write(bytes);
        peer->flush();
        if (QTcpSocket* socket = TNUVClientProbe::socket(*m_client)) socket->waitForReadyRead(100);
        QCoreApplication::processEvents();
        if (m_peer) m_peer->readAll();
    }

private:
    QObject m_owner;
    QTcpServer m_server;
    TNUVClient* m_client = nullptr;
    QPointer<QTcpSocket> m_peer;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Session* session = new Session;
    FuzzedDataProvider input(data, size);
    QTcpSocket* peer = session->peer();
    while (input.remaining_bytes() > 0) {
        if (input.ConsumeIntegralInRange(0, 15) == 0) {
            // The server goes away: the client's next answer fails, or it sees the reset.
            peer->abort();
            QCoreApplication::processEvents();
            return 0;
        }
        const size_t length = input.ConsumeIntegralInRange<size_t>(1, 512);
        const std::string read = input.ConsumeBytesAsString(length);
        session->send(peer, QByteArray::fromStdString(read));
        if (peer->state() != QAbstractSocket::ConnectedState) return 0;
    }
    return 0;
}
