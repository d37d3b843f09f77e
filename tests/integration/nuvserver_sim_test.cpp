/*
 * Drives a NuvServerSim inside the test process over real loopback sockets and compares what
 * passes in both directions. The fixture starts the server, and each RawPeer connects to it and
 * gathers bytes and telegrams while a wait turns the event loop. A test therefore sends, waits for
 * an expected count and then compares. Connections are addressed by number, starting at 1 in the
 * order they were made. Unless the greeting is switched off, a peer's first two telegrams are the
 * greeting, which is why many comparisons start at mid(2).
 */
#include "NuvServerSim.h"
#include "TelegrammFramer.h"
#include "WireCodec.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <memory>

namespace {

// A bare peer on a real socket: what it receives, as bytes and as telegrams.
class RawPeer {
public:
    // The handler is connected before the connection is opened, so no byte of the greeting is
    // missed. The raw bytes are kept beside the decoded telegrams because control bytes such as
    // ENQ can be checked there. A read may end inside a telegram or hold several, hence the framer
    // and the loop.
    explicit RawPeer(quint16 port) {
        QObject::connect(&socket, &QIODevice::readyRead, [this] {
            const QByteArray bytes = socket.readAll();
            raw += bytes;
            framer.append(codec.decode(bytes));
            QString t;
            while (framer.takeNext(t)) telegramme.append(t);
        });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    bool waitConnected() {
        return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000);
    }
    // Here count is the total since connecting, greeting included. More telegrams than that also
    // satisfy the wait, so a test that forbids extra ones checks the size itself.
    bool waitFor(int count) {
        return QTest::qWaitFor([&] { return telegramme.size() >= count; }, 5000);
    }
    void send(const QString& telegramm) {
        socket.write(codec.encode(nuv::framed(telegramm)));
        // Hands the bytes to the system now; a following abort() would discard what is still in
        // the socket's write buffer.
        socket.flush();
    }

    QTcpSocket socket;
    nuv::WireCodec codec{QStringLiteral("windows-1252")};
    nuv::TelegrammFramer framer;
    QByteArray raw;
    QStringList telegramme;
};

class NuvServerSimTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.listen()) << server.errorString().toStdString(); }
    // Returns once the client side is connected, which can be before the server has accepted the
    // connection; tests that address it by number straight away wait for the server's side first.
    // EXPECT_TRUE is used because a fatal assertion cannot stand in a function that returns a
    // value.
    std::unique_ptr<RawPeer> peer() {
        auto p = std::make_unique<RawPeer>(server.serverPort());
        EXPECT_TRUE(p->waitConnected());
        return p;
    }

    nuv::NuvServerSim server;
};

TEST_F(NuvServerSimTest, GreetsWithWelcomeAndVersionBytes) {
    // Set before the peer connects, because the greeting goes out on connecting.
    server.setVersion(QStringLiteral("4.9.1"));
    auto p = peer();
    ASSERT_TRUE(p->waitFor(2));
    EXPECT_EQ(p->raw, QByteArray("\x02SYSTEM|WELCOME|NUVServer\x03\x02SYSTEM|WELCOME|VERSION|4.9.1\x03"));
}

TEST_F(NuvServerSimTest, SendsKonfigOnceAfterTheFirstUserTelegramm) {
    server.setDbPath(QStringLiteral("~NUVSRVLOKAL~"), QStringLiteral("/data/nuv.fdb"), 3051);
    server.setDbAccount(QStringLiteral("NUVUSER"), QStringLiteral("geheim"));
    // Upper-casing makes the hook visible: "geheim" must arrive as "GEHEIM", while the path and
    // user stay as set.
    server.passwordScrambler = [](const QString& p) { return p.toUpper(); };
    auto p = peer();
    ASSERT_TRUE(p->waitFor(2));
    EXPECT_EQ(p->telegramme.size(), 2) << "no configuration before the client announced itself";

    p->send(QStringLiteral("KONFIG|USER|___"));
    ASSERT_TRUE(p->waitFor(4));
    EXPECT_EQ(p->telegramme.mid(2),
              (QStringList{QStringLiteral("KONFIG|DBPATH|~NUVSRVLOKAL~|/data/nuv.fdb|3051"),
                           QStringLiteral("KONFIG|DBACCOUNT|NUVUSER|GEHEIM")}));

    p->send(QStringLiteral("KONFIG|USER|Meier"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.telegramme(1).size() == 2; }, 5000));
    // The second user telegram must bring no answer, which cannot be waited for. This further
    // telegram gives an unwanted set-up time to arrive before the count is checked.
    p->send(QStringLiteral("SYSTEM|MARK"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.telegramme(1).size() == 3; }, 5000));
    EXPECT_EQ(p->telegramme.size(), 4);
}

TEST_F(NuvServerSimTest, RecordsTelegrammeBytesAndAcks) {
    QSignalSpy received(&server, &nuv::NuvServerSim::telegrammReceived);
    auto p = peer();
    // One ACK (0x06) stands before the telegram and one after it; 0xDF is "ß" in windows-1252. The
    // literal is split because "\xdfe" would be read as a single escape.
    p->socket.write(QByteArray("\x06\x02UPDATE|EMITTEL|Stra\xdf" "e\x03\x06"));
    p->socket.flush();
    // The second ACK is the last byte sent, so once it is counted the telegram before it has been
    // handled too.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.ackCount(1) == 2; }, 5000));
    ASSERT_EQ(server.telegramme(1), QStringList{QString::fromUtf8("UPDATE|EMITTEL|Straße")});
    EXPECT_EQ(server.rawReceived(1), QByteArray("\x06\x02UPDATE|EMITTEL|Stra\xdf" "e\x03\x06"));
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0][0].toInt(), 1);
}

TEST_F(NuvServerSimTest, RelaysAnnouncementsAndLockingToTheOthersOnly) {
    auto a = peer();
    auto b = peer();
    auto c = peer();
    ASSERT_TRUE(a->waitFor(2) && b->waitFor(2) && c->waitFor(2));
    const QStringList relayed{QStringLiteral("LOCKING|FORCEDEL|LAGEKARTE|B|PC2|A|PC1"),
                              QStringLiteral("UPDATE|EMITTEL|Florian 1"),
                              QStringLiteral("EINSATZ|UPDATE|4711"),
                              QStringLiteral("MAP|UPDATE|LAYER|3")};
    for (const QString& t : relayed) a->send(t);
    // Not among the relayed kinds: b and c are compared with the four telegrams above, without
    // this one.
    a->send(QStringLiteral("ALARM|AUSLOESEN"));
    ASSERT_TRUE(b->waitFor(6) && c->waitFor(6));
    EXPECT_EQ(b->telegramme.mid(2), relayed);
    EXPECT_EQ(c->telegramme.mid(2), relayed);
    // Five are the four relayed telegrams and the ALARM one. Waiting for them all makes sure that
    // the server has handled everything before a is checked for echoes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.telegramme(1).size() == 5; }, 5000));
    EXPECT_EQ(a->telegramme.size(), 2);
}

TEST_F(NuvServerSimTest, HooksAnswerUserInfoAndInterfaceRequests) {
    QStringList asked;
    server.onUserInfoRequest = [&](int connection, const nuv::TelegrammFields& f) {
        asked << f.list().join(QLatin1Char('|'));
        server.sendTelegramm(connection, QStringLiteral("INFO|USERS|PERIQ=="));
    };
    // Records the request but sends nothing, so the peer ends up with four telegrams: two of
    // greeting and two answers from the user hook.
    server.onInterfacesRequest = [&](int, const nuv::TelegrammFields& f) {
        asked << f.list().join(QLatin1Char('|'));
    };
    auto p = peer();
    p->send(QStringLiteral("INFO|USERS?"));
    // Ending a subscription must not call the hook, so this one is missing from the expected list.
    p->send(QStringLiteral("INFO|USERS|SUBSCRIBE|0"));
    p->send(QStringLiteral("INFO|USERS|SUBSCRIBE|1"));
    p->send(QStringLiteral("SCHN|SUBSCRIBE|1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.telegramme(1).size() == 4; }, 5000));
    EXPECT_EQ(asked, (QStringList{QStringLiteral("INFO|USERS?"), QStringLiteral("INFO|USERS|SUBSCRIBE|1"),
                                  QStringLiteral("SCHN|SUBSCRIBE|1")}));
    ASSERT_TRUE(p->waitFor(4));
    EXPECT_EQ(p->telegramme.mid(2),
              (QStringList{QStringLiteral("INFO|USERS|PERIQ=="), QStringLiteral("INFO|USERS|PERIQ==")}));
}

TEST_F(NuvServerSimTest, ProbesWithEnq) {
    // Without the greeting the peer receives nothing but probes, so the number of ENQ bytes (0x05)
    // must equal the number of all bytes.
    server.setGreeting(false);
    server.setEnqInterval(10);
    auto p = peer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return p->raw.count('\x05') >= 2; }, 5000));
    EXPECT_EQ(p->raw.count('\x05'), p->raw.size());
}

TEST_F(NuvServerSimTest, DelayedSendingKeepsTheOrderAndRawBytesGoOutAsGiven) {
    server.setGreeting(false);
    QSignalSpy connected(&server, &nuv::NuvServerSim::clientConnected);
    auto p = peer();
    // Connection 1 must exist on the server before anything is sent to it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return connected.size() == 1; }, 5000));
    server.setSendDelay(30);
    server.sendTelegramm(1, QStringLiteral("A"));
    server.sendRaw(1, QByteArray("\x05"));
    server.setSendDelay(0);
    // Sent without a delay while "A" and the ENQ byte are still waiting: it has to queue behind
    // them, not overtake them.
    server.sendTelegramm(1, QStringLiteral("B"));
    EXPECT_TRUE(p->raw.isEmpty());
    ASSERT_TRUE(p->waitFor(2));
    // The ENQ byte goes out without a frame. The literals are split because "\x02A" would be read
    // as the single byte 0x2A.
    EXPECT_EQ(p->raw, QByteArray("\x02" "A\x03\x05\x02" "B\x03"));
}

TEST_F(NuvServerSimTest, DropAndResetEndTheConnection) {
    QSignalSpy gone(&server, &nuv::NuvServerSim::clientDisconnected);
    auto a = peer();
    auto b = peer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.connections().size() == 2; }, 5000));
    server.dropConnection(1);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return a->socket.state() == QAbstractSocket::UnconnectedState; }, 5000));
    server.resetConnection(2);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return b->socket.state() == QAbstractSocket::UnconnectedState; }, 5000));
    EXPECT_TRUE(server.connections().isEmpty());
    EXPECT_EQ(gone.size(), 2);
    // Counts connections made, including ended ones, whereas connections() lists the open ones.
    EXPECT_EQ(server.connectionCount(), 2);
}

// A restarted session is as a new connection's: a telegram begun before is not finished by
// what follows, the user is no longer listed, and the next user telegram gets the set-up again.
TEST_F(NuvServerSimTest, RestartedSessionForgetsWhatTheConnectionSaid) {
    server.setDbPath(QStringLiteral("db"), QStringLiteral("nuv.fdb"), 3050);
    auto p = peer();
    p->send(QStringLiteral("KONFIG|USER|Meier"));
    ASSERT_TRUE(p->waitFor(3));
    p->socket.write("\x02" "SYSTEM|HAL");
    p->socket.flush();
    // The server must have read the unfinished telegram before the restart; otherwise both halves
    // could arrive after it and form a whole one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.rawReceived(1).endsWith("HAL"); }, 5000));

    server.restartSession(1);
    EXPECT_TRUE(server.users().isEmpty());
    // If the earlier half were kept, this would complete "SYSTEM|HALF", which the record compared
    // below must not contain.
    p->socket.write("F\x03");
    p->send(QStringLiteral("KONFIG|USER|Schulz"));
    ASSERT_TRUE(p->waitFor(4));
    // No account is set in this test, so each set-up is a single DBPATH telegram; the second one
    // proves that the restart took effect.
    EXPECT_EQ(p->telegramme.mid(2), (QStringList{QStringLiteral("KONFIG|DBPATH|db|nuv.fdb|3050"),
                                                 QStringLiteral("KONFIG|DBPATH|db|nuv.fdb|3050")}));
    // The restart keeps the connection's number and its record, so Meier's telegram is still
    // listed.
    EXPECT_EQ(server.telegramme(1), (QStringList{QStringLiteral("KONFIG|USER|Meier"),
                                                 QStringLiteral("KONFIG|USER|Schulz")}));
    ASSERT_EQ(server.users().size(), 1);
    EXPECT_EQ(server.users().first().UserName, QStringLiteral("Schulz"));
}

// A client that closes right after its user telegram: the stand-in's answer fails inside its
// write, `disconnected` is emitted there, and the stand-in freed the connection that the
// telegram handler, the delayed-send queue and the ENQ probe were still using (the sanitizer
// run reports the use after free). Each closing client is announced gone once, none is listed
// as a user, and a client after them gets its whole set-up.
TEST_F(NuvServerSimTest, ClientClosingRightAfterItsUserTelegrammLeavesTheStandInSound) {
    const struct {
        const char* name;
        int sendDelay;
        int enqInterval;
    } cases[] = {
        {"answer written at once", 0, 0},
        {"answer waiting for its delay", 2, 0},
        {"probing with ENQ", 0, 1},
        {"all at once", 1, 1},
    };
    server.setDbPath(QStringLiteral("dbhost"), QStringLiteral("nuv.fdb"), 3050);
    server.setDbAccount(QStringLiteral("NUV"), QStringLiteral("secret"));
    // With no scrambler the password goes out as it was set, as the last client's "secret" shows.
    server.passwordScrambler = nullptr;
    QSignalSpy gone(&server, &nuv::NuvServerSim::clientDisconnected);
    // Runs on across the cases, as the spy does: 10 after the first, 40 after the fourth.
    int closed = 0;
    for (const auto& c : cases) {
        server.setSendDelay(c.sendDelay);
        server.setEnqInterval(c.enqInterval);
        for (int i = 0; i < 10; ++i) {
            auto p = peer();
            ASSERT_TRUE(p->waitFor(2)) << c.name;
            p->send(QStringLiteral("KONFIG|USER|Meier%1").arg(i));
            p->send(QStringLiteral("INFO|USERS|SUBSCRIBE|1"));
            p->socket.abort();
            ++closed;
            // The exact count matters: if a client were announced gone twice, the spy would be
            // ahead of closed in the next round and this wait would fail.
            ASSERT_TRUE(QTest::qWaitFor([&] { return gone.size() == closed; }, 5000)) << c.name;
        }
        EXPECT_TRUE(server.connections().isEmpty()) << c.name;
        EXPECT_TRUE(server.users().isEmpty()) << c.name;
        EXPECT_TRUE(server.userInfoSubscribers().isEmpty()) << c.name;
    }
    // The last client is served without delay or probing.
    server.setEnqInterval(0);
    server.setSendDelay(0);
    auto last = peer();
    last->send(QStringLiteral("KONFIG|USER|Schulz"));
    ASSERT_TRUE(last->waitFor(4));
    EXPECT_EQ(last->telegramme.mid(2), (QStringList{QStringLiteral("KONFIG|DBPATH|dbhost|nuv.fdb|3050"),
                                                    QStringLiteral("KONFIG|DBACCOUNT|NUV|secret")}));
    ASSERT_EQ(server.users().size(), 1);
    EXPECT_EQ(server.users().first().UserName, QStringLiteral("Schulz"));
}

// The program runs for months: it keeps no record of what it received, yet still tells of
// every telegram.
TEST_F(NuvServerSimTest, WithoutRecordingNothingReceivedIsKept) {
    server.setRecording(false);
    // With recording off, telegramme() cannot be used to wait for arrivals, so the signal stands
    // in for it. Its second argument is the telegram's text.
    QSignalSpy told(&server, &nuv::NuvServerSim::telegrammReceived);
    auto p = peer();
    ASSERT_TRUE(p->waitFor(2));
    for (int i = 0; i < 100; ++i) p->send(QStringLiteral("UPDATE|EINSATZ|%1").arg(i));
    ASSERT_TRUE(QTest::qWaitFor([&] { return told.size() == 100; }, 5000));
    EXPECT_TRUE(server.received().isEmpty());
    EXPECT_TRUE(server.rawReceived(1).isEmpty());
    EXPECT_EQ(told.last().at(1).toString(), QStringLiteral("UPDATE|EINSATZ|99"));
}

}  // namespace
