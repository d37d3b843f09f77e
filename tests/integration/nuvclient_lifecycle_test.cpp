#include "Deadline.h"
#include "FreePort.h"
#include <nuv/InstallationSettings.h>
#include <nuv/NUVClient.h>
#include "NUVClientProbe.h"
#include "NUVClientRecorder.h"
#include "NuvServerSim.h"
#include "ScopedInstallationSettings.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include <poll.h>
#include <sys/socket.h>

namespace {

constexpr int Tick = 10;  // ms: the countdown of five ticks takes 50 ms
constexpr int Patience = 5000;

using nuv::test::freePort;

const QString connecting = QStringLiteral("OnConnectionStateChange(connecting, socket)");
const QString connected = QStringLiteral("OnConnectionStateChange(connected, socket)");
const QString dropped = QStringLiteral("OnConnectionStateChange(disconnected, socket)");
const QString failed = QStringLiteral("OnConnectionStateChange(disconnected, none)");
const QString refused = QStringLiteral("OnError(TCP, 10061)");

class Lifecycle : public ::testing::Test {
public:
    void SetUp() override {
        client = new TNUVClient(&owner);
        recorder = std::make_unique<NUVClientRecorder>(*client);
        client->SetServerName(QStringLiteral("127.0.0.1"));
        client->SetServiceApplication(true);
        client->SetReconnectTickInterval(Tick);
    }
    void TearDown() override {
        if (client) client->Close();
    }

    // A stand-in on a free port, with the client pointed at it.
    void startServer() {
        ASSERT_TRUE(server.listen()) << server.errorString().toStdString();
        client->SetServerPort(server.serverPort());
    }
    bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, Patience); }
    bool waitForEvent(const QString& event, int times = 1) {
        return waitFor([&] { return recorder->count(event) >= times; });
    }
    // Connected socket, greeting received and answered; the session stays csWaiting without a
    // database. The stand-in's records start afresh after the greeting answer.
    void openAndGreet() {
        startServer();
        client->Open();
        ASSERT_TRUE(waitForEvent(QStringLiteral("OnTelegrammRX(SYSTEM|WELCOME|NUVServer)")));
        const int id = server.connectionCount();
        ASSERT_TRUE(waitFor([&] {
            return server.telegramme(id).contains(QStringLiteral("KONFIG|USER|___"));
        }));
        server.clearRecords();
    }

    QObject owner;
    TNUVClient* client = nullptr;
    std::unique_ptr<NUVClientRecorder> recorder;
    nuv::NuvServerSim server;
};

TEST_F(Lifecycle, RefusedConnectionIsRetriedAfterTheCountdownAgainAndAgain) {
    client->SetServerPort(freePort());
    client->Open();
    EXPECT_EQ(client->ConnectionState(), csWaiting);
    ASSERT_TRUE(waitForEvent(QStringLiteral("OnReconnect"), 3));
    const QStringList attempt{QStringLiteral("OnConnecting"), connecting, refused, failed,
                              QStringLiteral("OnDisconnected"), QStringLiteral("OnReconnect")};
    EXPECT_EQ(recorder->events.mid(0, 18), attempt + attempt + attempt);
    EXPECT_EQ(client->ConnectionState(), csWaiting);
    EXPECT_FALSE(client->Connected());
}

TEST_F(Lifecycle, CountdownTickIsFiveTicks) {
    // With a long tick the next attempt does not come before five ticks have passed.
    client->SetReconnectTickInterval(60);
    client->SetServerPort(freePort());
    client->Open();
    ASSERT_TRUE(waitForEvent(QStringLiteral("OnReconnect")));
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(waitForEvent(QStringLiteral("OnConnecting"), 2));
    EXPECT_GE(clock.elapsed(), 4 * 60);
}

TEST_F(Lifecycle, ConnectingAndGreetingLeaveTheSessionWaiting) {
    openAndGreet();
    EXPECT_EQ(recorder->events.mid(0, 3),
              (QStringList{QStringLiteral("OnConnecting"), connecting, connected}));
    EXPECT_EQ(client->ConnectionState(), csWaiting);
    EXPECT_EQ(recorder->count(refused), 0);
}

TEST_F(Lifecycle, DropWhileConnectedReconnectsWithANewSession) {
    openAndGreet();
    const qsizetype mark = recorder->events.size();
    server.dropConnection(1);
    ASSERT_TRUE(waitForEvent(QStringLiteral("OnReconnect")));
    EXPECT_EQ(recorder->since(mark),
              (QStringList{dropped, QStringLiteral("OnDisconnected"), QStringLiteral("OnReconnect")}));
    EXPECT_EQ(client->ConnectionState(), csWaiting);

    ASSERT_TRUE(waitFor([&] { return server.connections() == QList<int>{2}; }));
    ASSERT_TRUE(waitForEvent(QStringLiteral("OnTelegrammRX(SYSTEM|WELCOME|NUVServer)"), 2));
    EXPECT_EQ(recorder->since(mark + 3).mid(0, 3),
              (QStringList{QStringLiteral("OnConnecting"), connecting, connected}));
    EXPECT_EQ(recorder->count(QStringLiteral("OnError(TCP, 10054)")), 0);
}

TEST_F(Lifecycle, ServerResetIsADropToo) {
    openAndGreet();
    server.resetConnection(1);
    ASSERT_TRUE(waitForEvent(QStringLiteral("OnReconnect")));
    ASSERT_TRUE(waitFor([&] { return server.connectionCount() == 2; }));
    EXPECT_EQ(recorder->count(QStringLiteral("OnDisconnected")), 1);
}

struct CloseCase {
    const char* name;
    std::function<void(Lifecycle&)> reach;
    TConnectionState after;
    int onDisconnected;  // raised by Close and what it triggers
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class CloseFrom : public Lifecycle, public ::testing::WithParamInterface<CloseCase> {};

struct CloseSetups {
    static void fresh(Lifecycle&) {}
    static void connectedSocket(Lifecycle& t) { t.openAndGreet(); }
    static void countdown(Lifecycle& t) {
        t.client->SetReconnectTickInterval(60'000);
        t.client->SetServerPort(freePort());
        t.client->Open();
        ASSERT_TRUE(t.waitForEvent(QStringLiteral("OnReconnect")));
    }
};

TEST_P(CloseFrom, LeavesTheDocumentedStateAndStopsReconnecting) {
    GetParam().reach(*this);
    const qsizetype mark = recorder->events.size();
    client->Close();
    EXPECT_EQ(client->ConnectionState(), GetParam().after);
    EXPECT_FALSE(client->Connected());
    QStringList events = recorder->since(mark);
    EXPECT_EQ(events.count(QStringLiteral("OnDisconnected")), GetParam().onDisconnected) << events.join(u';').toStdString();
    EXPECT_EQ(events.last(), QStringLiteral("OnDisconnected"));

    // No further attempt: give the countdown several times its length.
    EXPECT_FALSE(QTest::qWaitFor([&] { return recorder->count(QStringLiteral("OnConnecting")) >
                                              recorder->events.mid(0, mark).count(QStringLiteral("OnConnecting")); },
                                 20 * Tick));
    EXPECT_EQ(recorder->count(QStringLiteral("OnReconnect")),
              recorder->events.mid(0, mark).count(QStringLiteral("OnReconnect")));
}

INSTANTIATE_TEST_SUITE_P(
    States, CloseFrom,
    ::testing::Values(CloseCase{"NeverOpened", &CloseSetups::fresh, csDisconnected, 1},
                      CloseCase{"ConnectedSocket", &CloseSetups::connectedSocket, csDisconnected, 2},
                      CloseCase{"Countdown", &CloseSetups::countdown, csWaiting, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The socket is the owner's and outlived the client: the server kept the session of a user who
// was gone, and a pending attempt connected after the client had gone.
struct DestroyCase {
    const char* name;
    std::function<void(Lifecycle&)> reach;
    int telegramme;  // sent right before the client is destroyed
};

void PrintTo(const DestroyCase& c, std::ostream* os) { *os << c.name; }

class DestroyedWhile : public Lifecycle, public ::testing::WithParamInterface<DestroyCase> {};

TEST_P(DestroyedWhile, EndsTheConnectionWithoutAnEventAndLeavesTheSocketToItsOwner) {
    const DestroyCase& c = GetParam();
    c.reach(*this);
    const QPointer<QTcpSocket> socket = owner.findChild<QTcpSocket*>();
    ASSERT_TRUE(socket);
    // More than the system takes at once: the rest is still in the socket at the end.
    const QString filler(1000, u'x');
    for (int i = 0; i < c.telegramme; ++i)
        client->SendTelegramm(QStringLiteral("UPDATE|EMSTATUS|%1|") + QString::number(i) + filler);
    const qsizetype mark = recorder->events.size();

    nuv::test::callWithin(std::chrono::seconds(5), "destroying the client",
                          [&] { delete std::exchange(client, nullptr); });

    EXPECT_EQ(recorder->events.size(), mark) << recorder->since(mark).join(u';').toStdString();
    ASSERT_TRUE(socket) << "the socket is the owner's";
    EXPECT_EQ(socket->state(), QAbstractSocket::UnconnectedState);
    EXPECT_TRUE(owner.findChild<QTimer*>()) << "the timer is the owner's";
    EXPECT_TRUE(owner.findChild<TNUVDatabase*>()) << "the database is the owner's";
    if (c.telegramme > 0) {
        ASSERT_TRUE(waitFor([&] { return server.connections().isEmpty(); }));
        // In order: the server read everything before the end.
        EXPECT_EQ(server.telegramme(1).size(), c.telegramme);
    }
    // Nothing connects later: give the countdown several times its length.
    EXPECT_FALSE(QTest::qWaitFor([&] { return !server.connections().isEmpty(); }, 20 * Tick));
}

INSTANTIATE_TEST_SUITE_P(
    States, DestroyedWhile,
    ::testing::Values(DestroyCase{"Connected", [](Lifecycle& t) { t.openAndGreet(); }, 16000},
                      DestroyCase{"Connecting",
                                  [](Lifecycle& t) {
                                      t.startServer();
                                      t.client->Open();
                                  },
                                  0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Lifecycle, CloseDuringAPendingAttemptDoesNotCancelIt) {
    startServer();
    client->Open();
    client->Close();
    EXPECT_EQ(client->ConnectionState(), csWaiting);
    ASSERT_TRUE(waitForEvent(connected));
    // Without the reconnect armed, the next drop ends it for good.
    server.dropConnection(1);
    ASSERT_TRUE(waitForEvent(dropped));
    EXPECT_EQ(client->ConnectionState(), csDisconnected);
    EXPECT_EQ(recorder->count(QStringLiteral("OnReconnect")), 0);
}

TEST_F(Lifecycle, OpenDuringTheCountdownTriesAtOnce) {
    client->SetReconnectTickInterval(60'000);
    startServer();
    const quint16 port = server.serverPort();
    server.close();
    client->Open();
    ASSERT_TRUE(waitForEvent(QStringLiteral("OnReconnect")));
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, port));
    client->Open();
    ASSERT_TRUE(waitForEvent(connected));
    EXPECT_EQ(client->ConnectionState(), csWaiting);
}

TEST_F(Lifecycle, SendTelegrammPutsExactBytesOnTheWire) {
    openAndGreet();
    client->SendTelegramm(QStringLiteral("X"));
    client->SendTelegramm(QString::fromUtf8("A\x02" "B\x03" "C\x05" "D\x06" "E"));
    client->SendTelegramm(QStringLiteral("LOCKING|ADD|%s|%s|%s"),
                          {QStringLiteral("LAGEKARTE"), QStringLiteral("Meier"), QStringLiteral("PC1")});
    ASSERT_TRUE(waitFor([&] { return server.telegramme(1).size() == 3; }));
    EXPECT_EQ(server.rawReceived(1),
              QByteArray("\x02X\x03\x02" "ABCDE\x03\x02LOCKING|ADD|LAGEKARTE|Meier|PC1\x03"));
}

TEST_F(Lifecycle, CharacterOutsideTheCodePageArrivesAsQuestionMark) {
    openAndGreet();
    client->SendTelegramm(QString::fromUtf8("UPDATE|EMITTEL|Straße 中 €"));
    ASSERT_TRUE(waitFor([&] { return server.telegramme(1).size() == 1; }));
    EXPECT_EQ(server.telegramme(1).first(), QString::fromUtf8("UPDATE|EMITTEL|Straße ? €"));
    EXPECT_EQ(server.rawReceived(1), QByteArray("\x02UPDATE|EMITTEL|Stra\xdf" "e ? \x80\x03"));

    server.sendTelegramm(1, QString::fromUtf8("UPDATE|EMITTEL|Würzburg €"));
    EXPECT_TRUE(waitForEvent(QString::fromUtf8("OnTelegrammRX(UPDATE|EMITTEL|Würzburg €)")));
}

// Only the first character outside the wire code page went out as "?", every later one as SUB
// (0x1A), also in later telegrams and after a reconnect: the converter put in place after the
// first failure had lost its error handling.
TEST_F(Lifecycle, EveryCharacterOutsideTheCodePageGoesOutAsQuestionMarkInEveryTelegramAndSession) {
    openAndGreet();
    const QString telegramm = QString::fromUtf8("UPDATE|EMITTEL|中 Straße 😀 €|中中|ß");
    const QString expected = QString::fromUtf8("UPDATE|EMITTEL|? Straße ? €|??|ß");
    for (int session = 1; session <= 3; ++session) {
        if (session > 1) {
            server.dropConnection(session - 1);
            ASSERT_TRUE(waitFor([&] { return server.connections() == QList<int>{session}; }));
            ASSERT_TRUE(waitFor([&] {
                return server.telegramme(session).contains(QStringLiteral("KONFIG|USER|___"));
            }));
        }
        const int before = int(server.telegramme(session).size());
        for (int i = 0; i < 3; ++i) client->SendTelegramm(telegramm);
        ASSERT_TRUE(waitFor([&] { return server.telegramme(session).size() == before + 3; }));
        EXPECT_EQ(server.telegramme(session).mid(before), QStringList(3, expected)) << session;
        EXPECT_FALSE(server.rawReceived(session).contains('\x1a')) << session;
    }
    // The stand-in, sending with the same code, puts "?" too, in every telegram.
    server.sendTelegramm(3, QString::fromUtf8("UPDATE|EMITTEL|中1中"));
    server.sendTelegramm(3, QString::fromUtf8("UPDATE|EMITTEL|中2中"));
    EXPECT_TRUE(waitForEvent(QStringLiteral("OnTelegrammRX(UPDATE|EMITTEL|?2?)")));
    EXPECT_EQ(recorder->count(QStringLiteral("OnTelegrammRX(UPDATE|EMITTEL|?1?)")), 1);
}

TEST_F(Lifecycle, EnqIsAnsweredWithOneAckPerRead) {
    openAndGreet();
    server.sendRaw(1, QByteArray("\x05\x05\x05"));
    ASSERT_TRUE(waitFor([&] { return server.ackCount(1) >= 1; }));
    server.sendRaw(1, QByteArray("\x02SYS\x05TEM|X\x03"));
    ASSERT_TRUE(waitForEvent(QStringLiteral("OnTelegrammRX(SYSTEM|X)")));
    // Whatever the client sent in answer came before this telegram.
    client->SendTelegramm(QStringLiteral("X"));
    ASSERT_TRUE(waitFor([&] { return server.telegramme(1).size() == 1; }));
    EXPECT_EQ(server.rawReceived(1), QByteArray("\x06\x06\x02X\x03"));
}

TEST_F(Lifecycle, NestedEventLoopInAHandlerReceivesAndAnswers) {
    openAndGreet();
    QStringList seen;
    bool nestedSawB = false;
    client->OnTelegrammRX = [&](QObject*, const QString& daten) {
        seen << daten;
        if (daten != QStringLiteral("A")) return;
        // As a modal dialog would: a nested loop while the server probes and sends on.
        server.sendRaw(1, QByteArray("\x05"));
        server.sendTelegramm(1, QStringLiteral("B"));
        nestedSawB = QTest::qWaitFor([&] { return seen.contains(QStringLiteral("B")); }, Patience);
    };
    server.sendTelegramm(1, QStringLiteral("A"));
    ASSERT_TRUE(waitFor([&] { return seen.size() == 2; }));
    EXPECT_TRUE(nestedSawB);
    EXPECT_EQ(seen, (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_TRUE(waitFor([&] { return server.ackCount(1) == 1; }));
}

TEST_F(Lifecycle, LostDatabaseConnectionDropsTheSession) {
    openAndGreet();
    TNUVDatabase* database = client->NUVDB();
    ASSERT_NE(database, nullptr);
    // The database component reports its errors through OnError and its error signal before it
    // throws them; the client listens to the signal.
    nuv::DatabaseError other(QStringLiteral("[FireDAC][Phys][FB]Error reading data from the connection."));
    Q_EMIT database->error(database, database, other);
    EXPECT_FALSE(QTest::qWaitFor([&] { return recorder->count(dropped) > 0; }, 20 * Tick))
        << "the text alone is not the mark of a lost connection";

    const qsizetype mark = recorder->events.size();
    nuv::DatabaseError lost(QStringLiteral("Error writing data to the connection."), true);
    Q_EMIT database->error(database, database, lost);
    Q_EMIT database->error(database, database, lost);
    ASSERT_TRUE(waitForEvent(QStringLiteral("OnConnecting"), 2));
    EXPECT_EQ(recorder->since(mark).mid(0, 5),
              (QStringList{dropped, QStringLiteral("OnDisconnected"), QStringLiteral("OnReconnect"),
                           QStringLiteral("OnDisconnected"), QStringLiteral("OnConnecting")}));
    ASSERT_TRUE(waitFor([&] { return server.connectionCount() == 2; }));
}

// Reads a socket's descriptor directly until the connection ends (bounded); returns the bytes
// and whether the end was the peer's orderly close rather than a reset or the time running out.
std::pair<QByteArray, bool> readToTheEnd(qintptr descriptor) {
    QByteArray bytes;
    QDeadlineTimer deadline(Patience);
    while (!deadline.hasExpired()) {
        pollfd readable{int(descriptor), POLLIN, 0};
        if (::poll(&readable, 1, int(deadline.remainingTime())) <= 0) break;
        char chunk[4096];
        const ssize_t n = ::recv(int(descriptor), chunk, sizeof chunk, 0);
        if (n == 0) return {bytes, true};
        if (n < 0) break;
        bytes.append(chunk, n);
    }
    return {bytes, false};
}

// Mended fault: Close released the socket while probes the client had not read were still in its
// receive buffer; the system then reset the connection, and the server could lose the telegrams
// it had not read yet.
TEST_F(Lifecycle, CloseWithUnreadProbesEndsInOrderAfterEveryTelegram) {
    QTcpServer peer;
    ASSERT_TRUE(peer.listen(QHostAddress::LocalHost, 0));
    client->SetServerPort(peer.serverPort());
    client->Open();
    ASSERT_TRUE(waitForEvent(connected));
    ASSERT_TRUE(waitFor([&] { return peer.hasPendingConnections(); }));
    std::unique_ptr<QTcpSocket> peerEnd(peer.nextPendingConnection());
    // Probes that reach the client while it does not get back to its event loop.
    peerEnd->write(QByteArray(64, '\x05'));
    ASSERT_TRUE(peerEnd->waitForBytesWritten(Patience));
    QByteArray expected;
    for (int i = 0; i < 200; ++i) {
        const QString telegramm = QStringLiteral("UPDATE|EMITTEL|HLF %1").arg(i);
        client->SendTelegramm(telegramm);
        expected += '\x02' + telegramm.toLatin1() + '\x03';
    }
    client->Close();
    EXPECT_EQ(client->ConnectionState(), csDisconnected);

    const auto [received, orderly] = readToTheEnd(peerEnd->socketDescriptor());
    EXPECT_EQ(received, expected);
    EXPECT_TRUE(orderly) << "the connection ended with a reset";
}

// The client on a UTF-8 wire: a read that ended inside a character lost the first byte of the
// next read when that byte did not continue the character (an ETX, so two telegrams merged).
class LifecycleUtf8 : public Lifecycle {
public:
    nuv::test::ScopedInstallationSettings installation{
        [](nuv::InstallationSettings& s) { s.wireCodepage = QStringLiteral("UTF-8"); }};
};

TEST_F(LifecycleUtf8, ReadEndingInsideACharacterLosesNothingOfTheNextRead) {
    const struct {
        const char* name;
        QByteArray first;
        QByteArray second;
        QStringList telegramme;
    } cases[] = {
        {"character completed", "\x02" "A|\xc3", "\xa4\x03", {QString::fromUtf8("A|ä")}},
        {"ETX after a cut lead byte", "\x02" "B|\xc3", "\x03\x02" "C\x03",
         {QString::fromUtf8("B|\ufffd"), QStringLiteral("C")}},
        {"ETX after two bytes of three", "\x02" "D|\xe2\x82", "\x03\x02" "E\x03",
         {QString::fromUtf8("D|\ufffd\ufffd"), QStringLiteral("E")}},
        {"ASCII after three bytes of four", "\x02" "F|\xf0\x9f\x98", "x\x03",
         {QString::fromUtf8("F|\ufffd\ufffd\ufffdx")}},
    };
    openAndGreet();
    for (const auto& c : cases) {
        const qsizetype mark = recorder->events.size();
        server.sendRaw(1, c.first);
        // The first part is read on its own before the second is sent.
        ASSERT_TRUE(waitFor([&] { return !TNUVClientProbe::pending(*client).isEmpty(); })) << c.name;
        server.sendRaw(1, c.second);
        ASSERT_TRUE(waitFor([&] {
            return recorder->since(mark).filter(QStringLiteral("OnTelegrammRX")).size() >=
                   c.telegramme.size();
        })) << c.name;
        QStringList expected;
        for (const QString& t : c.telegramme) expected << QStringLiteral("OnTelegrammRX(%1)").arg(t);
        EXPECT_EQ(recorder->since(mark).filter(QStringLiteral("OnTelegrammRX")), expected) << c.name;
        EXPECT_TRUE(TNUVClientProbe::pending(*client).isEmpty()) << c.name;
    }
}

// Qt's warnings while a test runs, which a program would print on its console.
class WarningCapture {
public:
    WarningCapture() { previous = qInstallMessageHandler(note); }
    ~WarningCapture() { qInstallMessageHandler(previous); }
    static inline QStringList warnings;

private:
    static void note(QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type != QtDebugMsg && type != QtInfoMsg) warnings << text;
    }
    QtMessageHandler previous;
};

// Close from a handler of a received telegram ran inside the socket's readyRead; the
// channelReadyRead that Qt emits after it read the closed socket ("QIODevice::read
// (QTcpSocket): device not open" on the console).
TEST_F(Lifecycle, CloseFromATelegramHandlerReadsNothingMore) {
    WarningCapture capture;
    startServer();
    bool closed = false;
    client->OnTelegrammRX = [&](QObject*, const QString&) {
        if (closed) return;
        closed = true;
        client->Close();
    };
    bool ended = false;
    client->OnCloseDelivery = [&](QObject*, const TCloseDelivery&) { ended = true; };
    client->Open();
    ASSERT_TRUE(waitFor([&] { return closed; }));
    // Until the end of the connection is over: everything the closed socket got is handled.
    ASSERT_TRUE(waitFor([&] { return ended; }));
    EXPECT_EQ(WarningCapture::warnings, QStringList());
}

}  // namespace
