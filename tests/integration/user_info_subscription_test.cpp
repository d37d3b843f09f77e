#include <gtest/gtest.h>

#include <QTest>
#include <memory>
#include <ostream>

#include <nuv/NUVClient.h>
#include "NuvServerSim.h"

// End to end: real clients on the server stand-in, over 127.0.0.1. The stand-in hands out no
// database here, so the clients stay waiting after the greeting; user information and change
// notifications do not need the database.

void PrintTo(const TNUVUserInfo& u, std::ostream* os) {
    *os << (u.UserName + '/' + u.Terminal + '/' + u.App).toStdString();
}

namespace {

TNUVUserInfo user(const QString& name) {
    TNUVUserInfo info;
    info.Init(name, QStringLiteral("127.0.0.1"), QString());
    return info;
}

class UserInfoSubscriptionTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.listen()) << server.errorString().toStdString(); }

    // A client announced to the stand-in under the name.
    TNUVClient* connectClient(const QString& name) {
        auto* client = new TNUVClient(&owner);
        client->SetServerName(QStringLiteral("127.0.0.1"));
        client->SetServerPort(server.serverPort());
        client->SetServiceApplication(true);
        client->SetUserName(name);
        const qsizetype listed = server.users().size();
        client->Open();
        EXPECT_TRUE(QTest::qWaitFor([&] { return server.users().size() == listed + 1; }, 5000))
            << "the client did not announce itself";
        return client;
    }

    nuv::NuvServerSim server;
    QObject owner;
};

TEST_F(UserInfoSubscriptionTest, SubscribedClientReceivesTheUsersTheServerReports) {
    TNUVClient* meier = connectClient(QStringLiteral("Meier"));
    QList<QList<TNUVUserInfo>> received;
    meier->OnUserInfo = [&](QObject* sender, const QList<TNUVUserInfo>& users) {
        EXPECT_EQ(sender, meier);
        received.append(users);
    };
    TNUVClient* schulz = connectClient(QString::fromUtf8("Schulz-Müller"));

    // The subscription telegram as the subscription property sends it while connected.
    meier->SendTelegramm(QStringLiteral("INFO|USERS|SUBSCRIBE|1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == 1; }, 5000));
    EXPECT_EQ(received[0], server.users());
    EXPECT_EQ(received[0], (QList<TNUVUserInfo>{user(QStringLiteral("Meier")),
                                                user(QString::fromUtf8("Schulz-Müller"))}));

    // The stand-in tells its subscribers when a user leaves.
    schulz->Close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == 2; }, 5000));
    EXPECT_EQ(received[1], QList<TNUVUserInfo>{user(QStringLiteral("Meier"))});

    // A one-off request is answered too.
    meier->SendTelegramm(QStringLiteral("INFO|USERS?"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == 3; }, 5000));
    EXPECT_EQ(received[2], received[1]);
}

TEST_F(UserInfoSubscriptionTest, BroadcastNotificationReachesEveryClient) {
    TNUVClient* a = connectClient(QStringLiteral("A"));
    TNUVClient* b = connectClient(QStringLiteral("B"));
    QStringList calls;
    for (TNUVClient* client : {a, b}) {
        client->OnObjektUpdate = [&calls, client, a](QObject* sender, int id) {
            EXPECT_EQ(sender, client);
            calls << QStringLiteral("%1:%2").arg(client == a ? "A" : "B").arg(id);
        };
    }
    server.broadcast(QStringLiteral("UPDATE|OBJEKT|12"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls.size() == 2; }, 5000));
    calls.sort();
    EXPECT_EQ(calls, (QStringList{QStringLiteral("A:12"), QStringLiteral("B:12")}));
}

}  // namespace
