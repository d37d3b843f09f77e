// The server stand-in's telegram handling on real sockets: three clients send what the input
// says, in the reads it chooses, and close or reset their connection at any point (right after
// their user telegram, while the stand-in answers, while it probes with ENQ or sends late).
//
// One stand-in and its connections serve input after input: every input begins with three
// connections whose sessions start over (those the last input closed are replaced) and with the
// stand-in's records cleared. The stand-in is renewed now and then, since it keeps a record per
// connection it ever accepted.

#include "FuzzApplication.h"
#include "NuvServerSim.h"

#include <QDeadlineTimer>
#include <QTcpSocket>
#include <array>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <memory>
#include <sys/socket.h>

namespace {

constexpr size_t Clients = 3;
constexpr int InputsPerStandIn = 256;
// A bound against a hang only: on 127.0.0.1 every step completes at once.
constexpr int WaitMs = 5000;

// Ends a connection with a reset, as a client that crashes or loses its network does. An abort
// alone sends a FIN where nothing is unread, and each such close left a socket in TIME_WAIT:
// tens of thousands a minute, which slowed every later connect and packet until the run crawled.
void endWithReset(QTcpSocket& socket) {
    if (socket.state() == QAbstractSocket::ConnectedState) {
        const linger immediately{1, 0};
        ::setsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &immediately,
                     sizeof immediately);
    }
    socket.abort();
}

class Stage {
public:
    Stage() { fuzzApplication(); }

    // The stand-in with the input's settings and three connections to it, each starting its
    // session: those of the last input that stand are restarted, the others replaced.
    void begin(FuzzedDataProvider& input) {
        if (!m_server || ++m_inputs % InputsPerStandIn == 0) renew();
        // What the last input sent is taken before its sessions restart.
        QCoreApplication::processEvents();
        qsizetype standing = 0;
        for (auto& client : m_clients) {
            if (client && client->state() == QAbstractSocket::ConnectedState)
                ++standing;
            else
                client.reset();
        }
        settle(standing);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (const int id : m_server->connections()) m_server->restartSession(id);
        m_server->clearRecords();
        m_server->setEnqInterval(input.ConsumeIntegralInRange(0, 2));
        m_server->setSendDelay(input.ConsumeIntegralInRange(0, 2));
        m_server->setRecording(input.ConsumeBool());
        for (auto& client : m_clients)
            if (!client) connect(client);
        // Accepted and greeted before the input speaks, as a server does at once.
        settle(Clients);
        drain();
    }

    std::unique_ptr<QTcpSocket>& client(size_t index) { return m_clients[index]; }

    // A new connection in the place of the given one, which ends with a reset if it still stands.
    void connect(std::unique_ptr<QTcpSocket>& socket) {
        if (socket) endWithReset(*socket);
        socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, m_server->serverPort());
        if (!socket->waitForConnected(WaitMs)) std::abort();
        // Each read goes out at once: held back for the stand-in's delayed acknowledgement, the
        // next would wait 40 ms.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    }

    // What the stand-in answered is read and dropped.
    void drain() {
        for (auto& client : m_clients)
            if (client->state() == QAbstractSocket::ConnectedState) client->skip(client->bytesAvailable());
    }

private:
    // The event loop runs until the stand-in has as many open connections as given.
    void settle(qsizetype open) {
        const QDeadlineTimer deadline(WaitMs);
        while (m_server->connections().size() != open) {
            if (deadline.hasExpired()) std::abort();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
    }

    void renew() {
        for (auto& client : m_clients) {
            if (client) endWithReset(*client);
            client.reset();
        }
        m_server.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_server = std::make_unique<nuv::NuvServerSim>();
        m_server->setDbPath(QStringLiteral("~NUVSRVLOKAL~"), QStringLiteral("nuv"), 3050);
        m_server->setDbAccount(QStringLiteral("NUV"), QStringLiteral("geheim"));
        if (!m_server->listen()) std::abort();
    }

    std::unique_ptr<nuv::NuvServerSim> m_server;
    std::array<std::unique_ptr<QTcpSocket>, Clients> m_clients;
    int m_inputs = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    leakCheckAtExitOnly(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Stage* stage = new Stage;
    FuzzedDataProvider input(data, size);
    stage->begin(input);
    while (input.remaining_bytes() > 0) {
        std::unique_ptr<QTcpSocket>& client = stage->client(input.ConsumeIntegralInRange<size_t>(0, Clients - 1));
        // Mostly reads: a connection closed or opened costs far more than a read (a socket on
        // each side, the stand-in's converters and greeting). About one operation in thirteen
        // changes a connection (with the aborts after a write below), one or two per input.
        switch (input.ConsumeIntegralInRange(0, 63)) {
            case 0:
                endWithReset(*client);
                break;
            case 1:
                client->disconnectFromHost();
                break;
            case 2:
                stage->connect(client);
                break;
            default:
                if (client->state() != QAbstractSocket::ConnectedState) break;
                client->write(QByteArray::fromStdString(
                    input.ConsumeBytesAsString(input.ConsumeIntegralInRange<size_t>(1, 256))));
                client->flush();
                // Closed at once, before the stand-in answers.
                if (input.ConsumeIntegralInRange(0, 31) == 0) endWithReset(*client);
        }
        QCoreApplication::processEvents();
        stage->drain();
    }
    return 0;
}
