// The server stand-in's telegram handling on real sockets: three clients send what the input
// says, in the reads it chooses, and close or reset their connection at any point (right after
// their user telegram, while the stand-in answers, while it probes with ENQ or sends late).

#include "FuzzApplication.h"
#include "NuvServerSim.h"

#include <QTcpSocket>
#include <array>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <memory>

namespace {

constexpr size_t Clients = 3;

void connectTo(std::unique_ptr<QTcpSocket>& socket, quint16 port) {
    socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, port);
    if (!socket->waitForConnected(5000)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzApplication();
    FuzzedDataProvider input(data, size);
    auto server = std::make_unique<nuv::NuvServerSim>();
    server->setDbPath(QStringLiteral("~NUVSRVLOKAL~"), QStringLiteral("nuv"), 3050);
    server->setDbAccount(QStringLiteral("NUV"), QStringLiteral("geheim"));
    server->setEnqInterval(input.ConsumeIntegralInRange(0, 2));
    server->setSendDelay(input.ConsumeIntegralInRange(0, 2));
    server->setRecording(input.ConsumeBool());
    if (!server->listen()) std::abort();

    std::array<std::unique_ptr<QTcpSocket>, Clients> clients;
    for (auto& client : clients) connectTo(client, server->serverPort());
    while (input.remaining_bytes() > 0) {
        std::unique_ptr<QTcpSocket>& client = clients[input.ConsumeIntegralInRange<size_t>(0, Clients - 1)];
        switch (input.ConsumeIntegralInRange(0, 7)) {
            case 0:
                client->abort();
                break;
            case 1:
                client->disconnectFromHost();
                break;
            case 2:
                connectTo(client, server->serverPort());
                break;
            default:
                if (client->state() != QAbstractSocket::ConnectedState) break;
                client->write(QByteArray::fromStdString(
                    input.ConsumeBytesAsString(input.ConsumeIntegralInRange<size_t>(1, 256))));
                client->flush();
                // Closed at once, before the stand-in answers.
                if (input.ConsumeIntegralInRange(0, 3) == 0) client->abort();
        }
        QCoreApplication::processEvents();
        for (auto& other : clients)
            if (other->state() == QAbstractSocket::ConnectedState) other->readAll();
    }
    for (auto& client : clients) client->abort();
    QCoreApplication::processEvents();
    server.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
