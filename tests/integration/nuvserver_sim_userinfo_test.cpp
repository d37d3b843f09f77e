/*
 * Bare TCP peers connect to the simulated NUV server and check what it sends back for INFO|USERS
 * requests and subscriptions. A peer encodes and frames what it sends; in the other direction its
 * readyRead handler decodes, unframes and queues the INFO|USERS telegrams, and nextUsers() hands
 * them out in order of arrival. The fixture's peer() opens such a connection and, if given a name,
 * announces it. The peers' sockets make progress only while an event loop runs, here inside the
 * qWaitFor calls, so a check on received data needs a wait before it.
 */
#include <gtest/gtest.h>

#include <QTcpSocket>
#include <QTest>
#include <memory>
#include <ostream>

#include <nuv/NUVUserInfo.h>
#include "NuvServerSim.h"
#include "TelegrammFramer.h"
#include "WireCodec.h"

// The stand-in's answers to user-information requests and subscriptions, seen by bare peers on
// real sockets.

void PrintTo(const TNUVUserInfo& u, std::ostream* os) {
    *os << (u.UserName + '/' + u.Terminal + '/' + u.App).toStdString();
}

namespace {

class Peer {
public:
    explicit Peer(quint16 port) {
        QObject::connect(&socket, &QIODevice::readyRead, [this] {
            // One readyRead can carry half a telegram or several. The framer member keeps the
            // unfinished rest between calls, and the loop below drains whatever is complete.
            framer.append(codec.decode(socket.readAll()));
            QString t;
            while (framer.takeNext(t))
                if (t.startsWith(QLatin1String("INFO|USERS|"))) userInfo.append(t);
        });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    bool waitConnected() {
        return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; },
                               5000);
    }
    void send(const QString& telegramm) {
        socket.write(codec.encode(nuv::framed(telegramm)));
        socket.flush();
    }
    // The users of the next INFO|USERS telegram after the count received so far.
    QList<TNUVUserInfo> nextUsers() {
        // The index advances even when the wait fails: after a timeout on telegram 0 the next call
        // waits for telegram 1.
        const qsizetype index = consumed++;
        if (!QTest::qWaitFor([&] { return userInfo.size() > index; }, 5000)) {
            // ASSERT macros need a function returning void, so the failure is recorded here. The
            // empty list alone would pass where a test expects no users.
            ADD_FAILURE() << "no INFO|USERS telegram";
            return {};
        }
        QList<TNUVUserInfo> users;
        nuv::DecodeUserInfo(userInfo[index].mid(QStringLiteral("INFO|USERS|").size()), users);
        return users;
    }

    QTcpSocket socket;
    nuv::WireCodec codec{QStringLiteral("windows-1252")};
    nuv::TelegrammFramer framer;
    QStringList userInfo;
    qsizetype consumed = 0;
};

TNUVUserInfo user(const QString& name) {
    TNUVUserInfo info;
    info.Init(name, QStringLiteral("127.0.0.1"), QString());
    return info;
}

class NuvServerSimUserInfoTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.listen()) << server.errorString().toStdString(); }
    std::unique_ptr<Peer> peer(const QString& announce = QString()) {
        auto p = std::make_unique<Peer>(server.serverPort());
        EXPECT_TRUE(p->waitConnected());
        const int expected = server.connectionCount();
        EXPECT_TRUE(QTest::qWaitFor([&] { return server.connections().contains(expected); }, 5000));
        // A null name, the default, announces nothing. An empty but non-null name would still be
        // sent.
        if (!announce.isNull()) {
            p->send(QStringLiteral("KONFIG|USER|") + announce);
            EXPECT_TRUE(
                QTest::qWaitFor([&] { return server.telegramme(expected).size() == 1; }, 5000));
        }
        return p;
    }

    nuv::NuvServerSim server;
};

TEST_F(NuvServerSimUserInfoTest, RequestIsAnsweredWithTheAnnouncedUsersInConnectionOrder) {
    auto meier = peer(QStringLiteral("Meier"));
    // This peer holds a connection but never sends KONFIG|USER, so the answer below must leave it
    // out.
    auto silent = peer();
    auto juergen = peer(QString::fromUtf8("Jürgen Süß"));

    juergen->send(QStringLiteral("INFO|USERS?"));
    EXPECT_EQ(juergen->nextUsers(),
              (QList<TNUVUserInfo>{user("Meier"), user(QString::fromUtf8("Jürgen Süß"))}));
    EXPECT_TRUE(meier->userInfo.isEmpty()) << "a request is answered to the requester only";
}

TEST_F(NuvServerSimUserInfoTest, SubscriberIsAnsweredAndToldOfEveryChangeUntilUnsubscribed) {
    auto a = peer(QStringLiteral("A"));
    a->send(QStringLiteral("INFO|USERS|SUBSCRIBE|1"));
    EXPECT_EQ(a->nextUsers(), QList<TNUVUserInfo>{user("A")});

    auto b = peer(QStringLiteral("B"));
    EXPECT_EQ(a->nextUsers(), (QList<TNUVUserInfo>{user("A"), user("B")}));
    EXPECT_TRUE(b->userInfo.isEmpty()) << "B has not subscribed";

    // The same name again is no change: the next telegram A receives answers its request.
    b->send(QStringLiteral("KONFIG|USER|B"));
    b->send(QStringLiteral("KONFIG|USER|C"));
    // Had the repeated B been reported, this call would return A and B, since telegrams are handed
    // out in order.
    EXPECT_EQ(a->nextUsers(), (QList<TNUVUserInfo>{user("A"), user("C")}));

    b->socket.disconnectFromHost();
    EXPECT_EQ(a->nextUsers(), QList<TNUVUserInfo>{user("A")});

    // Unsubscribed, A hears nothing of D; subscribed again, the first telegram it receives is
    // the answer, the next one D's change of name.
    a->send(QStringLiteral("INFO|USERS|SUBSCRIBE|0"));
    // D announces itself on another socket, and nothing orders two sockets. The simulator must
    // have read the unsubscription before D appears.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return server.telegramme(1).endsWith(QStringLiteral("INFO|USERS|SUBSCRIBE|0")); },
        5000));
    auto d = peer(QStringLiteral("D"));
    a->send(QStringLiteral("INFO|USERS|SUBSCRIBE|1"));
    EXPECT_EQ(a->nextUsers(), (QList<TNUVUserInfo>{user("A"), user("D")}));
    d->send(QStringLiteral("KONFIG|USER|E"));
    // A stray report of D while A was unsubscribed would list the same users as the answer before.
    // It would pass there and show up here, in place of E.
    EXPECT_EQ(a->nextUsers(), (QList<TNUVUserInfo>{user("A"), user("E")}));
}

TEST_F(NuvServerSimUserInfoTest, HookReplacesTheAnswer) {
    QStringList requests;
    server.onUserInfoRequest = [&](int connection, const nuv::TelegrammFields& fields) {
        requests << fields.list().join(u'|');
        server.sendTelegramm(
            connection,
            QStringLiteral("INFO|USERS|") +
                QString::fromLatin1(QByteArray("<NUVuserinfo version=\"1\"/>").toBase64()));
    };
    auto a = peer(QStringLiteral("A"));
    a->send(QStringLiteral("INFO|USERS|SUBSCRIBE|1"));
    // The simulator's own answer would list A, so an empty list shows that the hook's telegram
    // came in its place.
    EXPECT_TRUE(a->nextUsers().isEmpty());
    EXPECT_EQ(requests, QStringList{QStringLiteral("INFO|USERS|SUBSCRIBE|1")});
}

}  // namespace
