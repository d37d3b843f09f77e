// Close of a program on the library against a server that stops reading: every telegram sent
// before the Close reaches a server that reads again, however slowly, and the connection ends
// without a reset; a server that never reads again is given up after ServerCloseTimeout, and
// OnCloseDelivery says how many bytes and which telegrams may be missing there.

#include <gtest/gtest.h>

#include <QTest>
#include <optional>

#include <nuv/InstallationSettings.h>
#include <nuv/NUVClient.h>
#include "ScopedInstallationSettings.h"
#include "SlowReadingPeer.h"

namespace {

using nuv::test::SlowReadingPeer;

struct DeliveryCase {
    const char* name;
    int pauseMs;  // how long the server reads nothing after the first telegram; -1: never again
    int closeTimeoutS;  // ServerCloseTimeout
    bool delivered;
    friend void PrintTo(const DeliveryCase& c, std::ostream* os) { *os << c.name; }
};

class CloseDelivery : public ::testing::TestWithParam<DeliveryCase> {
protected:
    nuv::test::ScopedInstallationSettings installation{[](nuv::InstallationSettings& s) {
        s.serverCloseTimeoutSeconds = GetParam().closeTimeoutS;
    }};
    QObject owner;
    SlowReadingPeer peer;
};

TEST_P(CloseDelivery, EveryTelegramReachesAServerThatReadsAgainOrTheLossIsReported) {
    const DeliveryCase& c = GetParam();
    ASSERT_TRUE(peer.listen());
    // Probes the client leaves unread while it sends, and that keep coming after its Close.
    peer.probeEvery(50);
    peer.stopReading("UPDATE|EMITTEL|", c.pauseMs, 6000);

    auto* client = new TNUVClient(&owner);
    client->SetServerName(QStringLiteral("127.0.0.1"));
    client->SetServerPort(peer.port());
    client->SetServiceApplication(true);
    int reports = 0;
    std::optional<TCloseDelivery> reported;
    client->OnCloseDelivery = [&](QObject*, const TCloseDelivery& delivery) {
        ++reports;
        reported = delivery;
    };
    bool connected = false;
    client->OnConnectionStateChange = [&](QObject*, TStateNUVserver state, QTcpSocket*) {
        connected = state == csNUVserverConnected;
    };
    client->Open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return connected && peer.accepted(); }, 5000));

    QStringList sent;
    for (int i = 1; i <= 400; ++i) {
        sent << QStringLiteral("UPDATE|EMITTEL|EM %1").arg(i);
        client->SendTelegramm(sent.last());
    }
    client->Close();
    EXPECT_EQ(client->ConnectionState(), csDisconnected);
    // A generous deadline against a hang: the pause, the slow reading, the bound.
    ASSERT_TRUE(QTest::qWaitFor([&] { return reported.has_value(); }, 30000));
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(reported->Delivered, c.delivered);

    if (c.delivered) {
        EXPECT_EQ(reported->UndeliveredBytes, 0);
        EXPECT_EQ(reported->MaybeLost, QStringList());
        EXPECT_EQ(peer.end(), SlowReadingPeer::End::InOrder);
        EXPECT_EQ(peer.telegramme(), sent);
    } else {
        // What may be lost is the tail of what was sent, and the server's system holds the rest.
        ASSERT_GT(reported->UndeliveredBytes, 0);
        ASSERT_FALSE(reported->MaybeLost.isEmpty());
        const QStringList tail = sent.mid(sent.size() - reported->MaybeLost.size());
        EXPECT_EQ(reported->MaybeLost, tail);
        peer.readEverything();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return peer.end() != SlowReadingPeer::End::Open; }, 10000));
        const QStringList arrived = peer.telegramme();
        ASSERT_GE(arrived.size(), sent.size() - reported->MaybeLost.size());
        EXPECT_EQ(arrived.mid(0, sent.size() - reported->MaybeLost.size()),
                  sent.mid(0, sent.size() - reported->MaybeLost.size()));
    }
    // Once over, the report stays the client's answer.
    const TCloseDelivery again = client->WaitForCloseDelivery();
    EXPECT_EQ(again.Delivered, reported->Delivered);
    EXPECT_EQ(again.MaybeLost, reported->MaybeLost);
}

INSTANTIATE_TEST_SUITE_P(
    , CloseDelivery,
    ::testing::Values(
        // Mended fault: the end gave up after one second and reset the connection, and a
        // server that read again later had lost what it had not read.
        DeliveryCase{"ServerPausesThenReadsSlowly", 2500, 5, true},
        DeliveryCase{"ServerNeverReadsAgain", -1, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
