// Fault injection on the server connection: a scripted peer plays the session (greeting, version,
// ENQ, DBPATH, DBACCOUNT, the user confirmation, notifications) to a client on a real Firebird
// database and drops, resets or stalls the connection at every telegram boundary and inside
// telegrams, with everything up to the cut in one write or each piece in a write of its own.

#include "FirebirdTestDatabase.h"
#include <nuv/InstallationSettings.h>
#include "MainLoop.h"
#include <nuv/NUVClient.h>
#include "XorString.h"
#include "ScopedInstallationSettings.h"
#include "TelegrammFramer.h"
#include "WireCodec.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using nuv::test::LoopEnd;
using nuv::test::runMainLoop;

constexpr quint8 kScrambleKey = 0x8D;
constexpr int kStallMs = 30;        // how long a stalled peer sends nothing
constexpr int kParallel = 12;       // clients under test at a time
constexpr int kCutPatienceMs = 20000;
constexpr int kWatchdogSeconds = 300;  // the whole test: a blocked main thread ends the process

const QString kLastNotification = QStringLiteral("EINSATZ|UPDATE|4711");

// Ends the process when the test's main thread stops coming back: a client that blocks in a
// loop of its own would otherwise never let the test's own deadlines run.
class Watchdog {
public:
    explicit Watchdog(int seconds)
        : m_thread([this, seconds] {
              std::unique_lock lock(m_mutex);
              if (!m_done.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_stop; })) {
                  std::fputs("session fault test: no progress, the client hangs\n", stderr);
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_done.notify_one();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_stop = false;
    std::thread m_thread;
};

// One piece of the session as the server plays it: bytes to send, or the wait for the client's
// user confirmation (its second "KONFIG|USER|").
struct Step {
    QString name;
    QByteArray bytes;  // empty: the wait for the confirmation
    bool awaitsConfirmation() const { return bytes.isEmpty(); }
};

QList<Step> sessionScript(const nuv::test::FirebirdTestDatabase& db) {
    const nuv::WireCodec codec;
    const auto frame = [&](const QString& telegramm) {
        return codec.encode(nuv::framed(telegramm));
    };
    const QByteArray enq(1, char(nuv::ENQ));
    return {
        {QStringLiteral("Greeting"), frame(QStringLiteral("SYSTEM|WELCOME|NUVServer"))},
        {QStringLiteral("Version"), frame(QStringLiteral("SYSTEM|WELCOME|VERSION|5.2.1"))},
        {QStringLiteral("Enq"), enq},
        {QStringLiteral("DbPath"), frame(QStringLiteral("KONFIG|DBPATH|%1|%2|%3")
                                             .arg(db.host(), db.path())
                                             .arg(db.port()))},
        {QStringLiteral("DbAccount"),
         frame(QStringLiteral("KONFIG|DBACCOUNT|%1|%2")
                   .arg(db.user(), nuv::XorString(db.password(), kScrambleKey)))},
        {QStringLiteral("Confirmation"), QByteArray()},
        {QStringLiteral("EmStatus"), frame(QStringLiteral("UPDATE|EMSTATUS|HLF 20/1"))},
        {QStringLiteral("SecondEnq"), enq},
        {QStringLiteral("Einsatz"), frame(kLastNotification)},
    };
}

enum class Fault { Drop, Reset, Stall };
enum class Writes { OneWrite, Split };

// Where and how the first connection is cut: before byte `offset` of step `step` (offset 0 is
// the boundary before the step; step == script size is the end of the script).
struct Cut {
    int step;
    int offset;
    Fault fault;
    Writes writes;
    QString name;
};

QList<Cut> allCuts(const QList<Step>& script) {
    QList<std::pair<int, int>> points;
    for (int step = 0; step <= script.size(); ++step) {
        points.append({step, 0});
        if (step == script.size() || script[step].bytes.size() < 3) continue;
        const int size = int(script[step].bytes.size());
        for (const int offset : {1, size / 2, size - 1}) points.append({step, offset});
    }
    QList<Cut> cuts;
    const std::pair<Fault, const char*> faults[] = {
        {Fault::Drop, "Drop"}, {Fault::Reset, "Reset"}, {Fault::Stall, "Stall"}};
    const std::pair<Writes, const char*> writes[] = {{Writes::OneWrite, "OneWrite"},
                                                     {Writes::Split, "Split"}};
    for (const auto& [fault, faultName] : faults) {
        for (const auto& [mode, modeName] : writes) {
            for (const auto& [step, offset] : points) {
                const QString where = step == script.size()
                                          ? QStringLiteral("AfterTheScript")
                                          : QStringLiteral("%1At%2").arg(script[step].name).arg(offset);
                cuts.append({step, offset, fault, mode,
                             QStringLiteral("%1 %2 %3").arg(QLatin1String(faultName), where,
                                                             QLatin1String(modeName))});
            }
        }
    }
    return cuts;
}

// The server side of one client: plays the script on every connection it accepts, and cuts the
// first one as told. Driven by poll() from the main loop.
class ScriptedPeer {
public:
    ScriptedPeer(const QList<Step>& script, const Cut& cut) : m_script(script), m_cut(cut) {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { accept(); });
    }

    quint16 port() const { return m_server.serverPort(); }
    int connections() const { return int(m_connections.size()); }
    // The connection whose peer end has this port (the client socket's local port), 0 if none.
    int connectionOf(quint16 clientPort) const {
        for (const auto& [id, c] : m_connections)
            if (c->clientPort == clientPort) return id;
        return 0;
    }

    // Sends what is due on the newest connection. clientIdle: the client has read all it got.
    void poll(bool clientIdle) {
        if (m_connections.empty()) return;
        Connection& c = *m_connections.rbegin()->second;
        if (c.ended || !c.socket || c.socket->state() != QAbstractSocket::ConnectedState) return;
        if (c.waitForClient && !clientIdle) return;
        c.waitForClient = false;
        if (c.stalledUntil && !c.stalledUntil->hasExpired()) return;
        const bool cutHere = c.id == 1 && !c.cutDone && c.step == m_cut.step &&
                             c.offset == m_cut.offset;
        if (cutHere) {
            cut(c);
            return;
        }
        if (c.step == m_script.size()) return;
        if (m_script[c.step].awaitsConfirmation()) {
            if (c.confirmations < 2) return;
            ++c.step;
            return;
        }
        write(c);
    }

private:
    struct Connection {
        int id = 0;
        QPointer<QTcpSocket> socket;
        quint16 clientPort = 0;
        int step = 0;
        int offset = 0;
        bool cutDone = false;
        bool ended = false;
        bool waitForClient = false;
        std::optional<QDeadlineTimer> stalledUntil;
        int confirmations = 0;
        nuv::TelegrammFramer framer;
        nuv::WireCodec codec;
    };

    void accept() {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            auto c = std::make_unique<Connection>();
            c->id = int(m_connections.size()) + 1;
            c->socket = socket;
            c->clientPort = socket->peerPort();
            Connection* raw = c.get();
            QObject::connect(socket, &QIODevice::readyRead, socket, [raw] {
                if (!raw->socket) return;
                raw->framer.append(raw->codec.decode(raw->socket->readAll()));
                QString telegramm;
                while (raw->framer.takeNext(telegramm))
                    if (telegramm.startsWith(QLatin1String("KONFIG|USER|"))) ++raw->confirmations;
            });
            m_connections.emplace(c->id, std::move(c));
        }
    }

    // The next write: up to the cut, or with OneWrite up to the next wait, else one step.
    void write(Connection& c) {
        QByteArray bytes;
        const bool cutPending = c.id == 1 && !c.cutDone;
        while (c.step < m_script.size() && !m_script[c.step].awaitsConfirmation()) {
            const QByteArray& stepBytes = m_script[c.step].bytes;
            int end = int(stepBytes.size());
            if (cutPending && c.step == m_cut.step && m_cut.offset > c.offset) end = m_cut.offset;
            bytes += stepBytes.mid(c.offset, end - c.offset);
            c.offset = end;
            if (c.offset == stepBytes.size()) {
                ++c.step;
                c.offset = 0;
            }
            const bool atCut = cutPending && c.step == m_cut.step && c.offset == m_cut.offset;
            if (atCut || m_cut.writes == Writes::Split) break;
        }
        c.socket->write(bytes);
        c.socket->flush();
        c.waitForClient = true;
    }

    void cut(Connection& c) {
        c.cutDone = true;
        switch (m_cut.fault) {
            case Fault::Drop:
                c.ended = true;
                c.socket->disconnectFromHost();
                break;
            case Fault::Reset: {
                c.ended = true;
                // Without lingering the system answers the close with a reset.
                const linger hard{1, 0};
                ::setsockopt(int(c.socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard,
                             sizeof hard);
                c.socket->abort();
                break;
            }
            case Fault::Stall:
                c.stalledUntil = QDeadlineTimer(kStallMs);
                break;
        }
    }

    const QList<Step>& m_script;
    Cut m_cut;
    QTcpServer m_server;
    std::map<int, std::unique_ptr<Connection>> m_connections;
};

// Whether a socket has nothing left unread, in its own buffer or in the system's.
bool readEverything(QTcpSocket* socket) {
    if (!socket || socket->state() != QAbstractSocket::ConnectedState) return true;
    int pending = 0;
    ::ioctl(int(socket->socketDescriptor()), FIONREAD, &pending);
    return pending == 0 && socket->bytesAvailable() == 0;
}

// One client under one cut, with the checks that must hold at every moment.
class CutRun {
public:
    CutRun(const QList<Step>& script, const Cut& cut)
        : m_cut(cut), m_peer(script, cut), m_deadline(kCutPatienceMs) {
        m_owner = std::make_unique<QObject>();
        m_client = new TNUVClient(m_owner.get());
        m_client->SetServerName(QStringLiteral("127.0.0.1"));
        m_client->SetServerPort(m_peer.port());
        m_client->SetServiceApplication(true);
        m_client->SetServiceApplicationOhneAnmeldung(true);
        // A short tick keeps the countdown of five ticks short; the reconnect itself is unchanged.
        m_client->SetReconnectTickInterval(1);
        m_client->OnConnected = [this](QObject*) { connectedEvent(); };
        m_client->OnReconnect = [this](QObject*) { checkDatabaseFollowsSocket("OnReconnect"); };
        m_client->OnTelegrammRX = [this](QObject*, const QString& text) {
            if (text == kLastNotification) m_lastNotificationOn.append(currentConnection());
        };
        m_client->Open();
    }

    // One round of the main loop: the checks, then the peer. True once the run is over.
    bool poll() {
        checkDatabaseFollowsSocket("main loop");
        m_peer.poll(readEverything(socket()));
        if (complete()) return true;
        if (m_deadline.hasExpired()) {
            violation(QStringLiteral("no complete session before the deadline (hang)"));
            return true;
        }
        return false;
    }

    // Ends the client and returns every violation seen.
    QStringList finish() {
        const int expected = m_cut.fault == Fault::Stall ? 1 : 2;
        if (m_peer.connections() != expected)
            violation(QStringLiteral("%1 connections, expected %2").arg(m_peer.connections()).arg(expected));
        if (m_cut.fault != Fault::Stall && m_cut.step > confirmationStep() &&
            m_connectedOn.count(1) != 1)
            violation(QStringLiteral("the first session, set up before the cut, raised OnConnected "
                                     "%1 times")
                          .arg(m_connectedOn.count(1)));
        m_client->Close();
        if (m_client->NUVDB() && m_client->NUVDB()->Connected())
            violation(QStringLiteral("database still open after Close"));
        m_owner.reset();
        return m_violations;
    }

    const Cut& cut() const { return m_cut; }

private:
    QTcpSocket* socket() const { return m_owner->findChild<QTcpSocket*>(); }
    int currentConnection() const {
        QTcpSocket* s = socket();
        return s ? m_peer.connectionOf(s->localPort()) : 0;
    }
    int confirmationStep() const { return 5; }

    // The session on the last connection is complete: OnConnected and the last notification.
    bool complete() const {
        const int last = m_cut.fault == Fault::Stall ? 1 : 2;
        return m_peer.connections() == last && m_connectedOn.count(last) == 1 &&
               m_lastNotificationOn.contains(last);
    }

    void connectedEvent() {
        const int connection = currentConnection();
        QTcpSocket* s = socket();
        if (!m_client->NUVDB()->Connected() || !s || s->state() != QAbstractSocket::ConnectedState ||
            m_client->ConnectionState() != csConnected)
            violation(QStringLiteral("OnConnected without an open database and server connection"));
        if (m_connectedOn.contains(connection))
            violation(QStringLiteral("OnConnected twice on connection %1").arg(connection));
        m_connectedOn.append(connection);
    }

    void checkDatabaseFollowsSocket(const char* where) {
        QTcpSocket* s = socket();
        const bool socketGone = !s || s->state() != QAbstractSocket::ConnectedState;
        if (socketGone && m_client->NUVDB() && m_client->NUVDB()->Connected())
            violation(QStringLiteral("database open without a server connection (%1)")
                          .arg(QLatin1String(where)));
    }

    void violation(const QString& what) {
        if (!m_violations.contains(what)) m_violations.append(what);
    }

    Cut m_cut;
    ScriptedPeer m_peer;
    QDeadlineTimer m_deadline;
    std::unique_ptr<QObject> m_owner;
    TNUVClient* m_client = nullptr;
    QList<int> m_connectedOn;
    QList<int> m_lastNotificationOn;
    QStringList m_violations;
};

class SessionFaults : public ::testing::Test {
protected:
    nuv::test::ScopedInstallationSettings installation{[](nuv::InstallationSettings& s) {
        s.scrambleKey = kScrambleKey;
        // The database opens only with the account telegram, as in a dispatch centre.
        s.defaultDbPassword.clear();
    }};
    nuv::test::FirebirdTestDatabase db;
};

TEST_F(SessionFaults, EveryCutEndsInOneCompleteSessionWithoutStaleDispatchOrOpenDatabase) {
    const Watchdog watchdog(kWatchdogSeconds);
    const QList<Step> script = sessionScript(db);
    const QList<Cut> cuts = allCuts(script);
    ASSERT_EQ(script[5].name, QStringLiteral("Confirmation"));

    qsizetype next = 0;
    std::list<std::unique_ptr<CutRun>> running;
    int violating = 0;
    QTimer driver;
    driver.setInterval(1);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        for (auto it = running.begin(); it != running.end();) {
            if (!(*it)->poll()) {
                ++it;
                continue;
            }
            const QStringList violations = (*it)->finish();
            if (!violations.isEmpty()) {
                ++violating;
                ADD_FAILURE() << (*it)->cut().name.toStdString() << ": "
                              << violations.join(QStringLiteral("; ")).toStdString();
            }
            it = running.erase(it);
        }
        while (running.size() < kParallel && next < cuts.size())
            running.push_back(std::make_unique<CutRun>(script, cuts[next++]));
    });
    driver.start();
    for (;;) {
        const LoopEnd end = runMainLoop([&] { return next == cuts.size() && running.empty(); },
                                        kWatchdogSeconds * 1000);
        if (end == LoopEnd::Reached) break;
        ASSERT_EQ(end, LoopEnd::ApplicationEnded);
        ++violating;
        ADD_FAILURE() << "a client ended the application while one of these cuts ran: "
                      << [&] {
                             QStringList names;
                             for (const auto& run : running) names << run->cut().name;
                             return names.join(QStringLiteral(", ")).toStdString();
                         }();
    }
    driver.stop();
    std::printf("session fault injection: %lld cuts tried, %d with violations\n",
                static_cast<long long>(cuts.size()), violating);
}

}  // namespace
