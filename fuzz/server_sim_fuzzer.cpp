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
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fuzzer/FuzzedDataProvider.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr size_t Clients = 3;
constexpr int InputsPerStandIn = 256;
// Connections an input may end or open. Each costs a socket on both sides, the stand-in's
// converters and its greeting, many times a read; without a bound the corpus drifts to inputs
// that do little else (five new sockets each within a minute) and the run slows to half its
// speed. Four still lets an input drop every connection and come back, or drop one repeatedly.
constexpr int ChangesPerInput = 4;
// A bound against a hang only: on 127.0.0.1 every step completes at once.
constexpr int WaitMs = 5000;

// A client as the stand-in meets it on the network: a plain socket. Only the stand-in's side
// runs through Qt; a QTcpSocket here doubled the event loop's work, buffers and notifiers for
// every read and connection without reaching any more of the code under test.
class Peer {
public:
    explicit Peer(quint16 port) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The listening stand-in completes the handshake in the kernel, before it accepts.
        if (m_fd < 0 || !connectTo(address))
            qFatal("No connection to the stand-in: %s", std::strerror(errno));
        // Each read goes out at once: held back for the stand-in's delayed acknowledgement, the
        // next would wait 40 ms.
        const int on = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~Peer() { reset(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool connected() const { return m_fd >= 0; }

    void send(const std::string& bytes) {
        if (connected() && ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
            errno != EAGAIN)
            close();
    }

    // What the stand-in sent is read and dropped; if it closed the connection, so does the peer.
    void drain() {
        static char sink[65536];
        while (connected()) {
            const ssize_t got = ::recv(m_fd, sink, sizeof sink, MSG_DONTWAIT);
            if (got > 0) continue;
            if (got < 0 && errno == EAGAIN) return;
            close();
        }
    }

    // In order, with a FIN: what is still unread would make it a reset.
    void disconnect() {
        drain();
        close();
    }

    // As a client that crashes or loses its network: a reset, and no socket left in TIME_WAIT
    // (tens of thousands a minute of those slowed every later connect until the run crawled).
    void reset() {
        if (!connected()) return;
        const linger immediately{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &immediately, sizeof immediately);
        close();
    }

private:
    // libFuzzer's timeout alarm may interrupt the connect, which then goes on without waiting.
    bool connectTo(const sockaddr_in& address) {
        if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
        if (errno != EINTR) return false;
        pollfd done{m_fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        while (::poll(&done, 1, WaitMs) < 0)
            if (errno != EINTR) return false;
        if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
        errno = done.revents & POLLOUT ? error : ETIMEDOUT;
        return errno == 0;
    }

    void close() {
        ::close(m_fd);
        m_fd = -1;
    }

    int m_fd;
};

class Stage {
public:
    Stage() { fuzzApplication(); }

    // The stand-in with the input's settings and three connections to it, each starting its
    // session: those of the last input that stand are restarted, the others replaced.
    void begin(FuzzedDataProvider& input) {
        if (!m_server || ++m_inputs % InputsPerStandIn == 0) renew();
        // What the last input sent is taken before its sessions restart.
        QCoreApplication::processEvents();
        drain();
        qsizetype standing = 0;
        for (auto& client : m_clients) {
            if (client && client->connected())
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
        for (size_t index = 0; index < Clients; ++index)
            if (!m_clients[index]) connect(index);
        // Accepted and greeted before the input speaks, as a server does at once.
        settle(Clients);
        drain();
    }

    Peer& client(size_t index) { return *m_clients[index]; }

    // A new connection in the place of the given one, which ends with a reset if it still stands.
    void connect(size_t index) {
        m_clients[index].reset();
        m_clients[index] = std::make_unique<Peer>(m_server->serverPort());
    }

    void drain() {
        for (auto& client : m_clients)
            if (client) client->drain();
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
        for (auto& client : m_clients) client.reset();
        m_server.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_server = std::make_unique<nuv::NuvServerSim>();
        m_server->setDbPath(QStringLiteral("~NUVSRVLOKAL~"), QStringLiteral("nuv"), 3050);
        m_server->setDbAccount(QStringLiteral("NUV"), QStringLiteral("geheim"));
        if (!m_server->listen()) std::abort();
    }

    std::unique_ptr<nuv::NuvServerSim> m_server;
    std::array<std::unique_ptr<Peer>, Clients> m_clients;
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
    int changes = 0;
    const auto mayChange = [&changes] {
        if (changes == ChangesPerInput) return false;
        ++changes;
        return true;
    };
    while (input.remaining_bytes() > 0) {
        const size_t index = input.ConsumeIntegralInRange<size_t>(0, Clients - 1);
        Peer& client = stage->client(index);
        // Mostly reads, and a bounded number of connection changes (see ChangesPerInput); past
        // the bound an operation that would change a connection does nothing.
        switch (input.ConsumeIntegralInRange(0, 63)) {
            case 0:
                if (client.connected() && mayChange()) client.reset();
                break;
            case 1:
                if (client.connected() && mayChange()) client.disconnect();
                break;
            case 2:
                if (mayChange()) stage->connect(index);
                break;
            default:
                if (!client.connected()) break;
                client.send(input.ConsumeBytesAsString(input.ConsumeIntegralInRange<size_t>(1, 256)));
                // Closed at once, before the stand-in answers.
                if (input.ConsumeIntegralInRange(0, 31) == 0 && client.connected() && mayChange())
                    client.reset();
        }
        QCoreApplication::processEvents();
        stage->drain();
    }
    return 0;
}
