// Close of a program on the library against a server that stops reading: every telegram sent
// before the Close reaches a server that reads again, however slowly, and the connection ends
// without a reset; a server that never reads again is given up after ServerCloseTimeout, and
// OnCloseDelivery says how many bytes and which telegrams may be missing there. Over many runs
// against a server that never reads again, what it can still read after the end is checked
// against that report: nothing missing there may go unnamed, also when the end was a reset.

#include <gtest/gtest.h>
#include <nuv/InstallationSettings.h>
#include <nuv/NUVClient.h>

#include <QTest>
#include <optional>

#include "ScopedInstallationSettings.h"
#include "SlowReadingPeer.h"

namespace {

using nuv::test::SlowReadingPeer;

// A service application's client on the peer, connected, whose every report of the end of its
// connection is counted and kept.
struct ClientOnPeer {
    TNUVClient* client = nullptr;
    int reports = 0;
    std::optional<TCloseDelivery> reported;
    bool connected = false;
};

void openOnPeer(QObject& owner, SlowReadingPeer& peer, ClientOnPeer& c) {
    c.client = new TNUVClient(&owner);
    c.client->SetServerName(QStringLiteral("127.0.0.1"));
    c.client->SetServerPort(peer.port());
    c.client->SetServiceApplication(true);
    c.client->OnCloseDelivery = [&c](QObject*, const TCloseDelivery& delivery) {
        ++c.reports;
        c.reported = delivery;
    };
    c.client->OnConnectionStateChange = [&c](QObject*, TStateNUVserver state, QTcpSocket*) {
        c.connected = state == csNUVserverConnected;
    };
    c.client->Open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.connected && peer.accepted(); }, 5000));
}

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

    ClientOnPeer on;
    ASSERT_NO_FATAL_FAILURE(openOnPeer(owner, peer, on));
    TNUVClient* client = on.client;
    const int& reports = on.reports;
    const std::optional<TCloseDelivery>& reported = on.reported;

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

struct NeverReadsRun {
    int telegramme;
    int receiveBufferBytes;  // the server's
    int probeMs;             // the server's ENQ, which keeps coming after the Close; 0: none
    int readsAgainAfterMs;   // after the end has been reported, the server reads what it can
};

// Small runs fit in the server's system entirely, large ones leave the client's system holding
// the rest; a probe that reaches the client after its end resets the connection, and a server
// that reads again first gets what the client's system still held.
constexpr NeverReadsRun kNeverReadsRuns[] = {
    {3, 2048, 0, 0},      {3, 2048, 40, 300},    {3, 65536, 40, 0},     {3, 65536, 250, 300},
    {40, 2048, 0, 300},   {40, 2048, 40, 300},   {40, 65536, 40, 300},  {40, 65536, 250, 0},
    {150, 2048, 0, 0},    {150, 2048, 40, 300},  {150, 65536, 0, 300},  {150, 65536, 40, 300},
    {400, 2048, 0, 300},  {400, 2048, 40, 0},    {400, 65536, 40, 300}, {400, 65536, 250, 300},
    {1500, 2048, 0, 300}, {1500, 2048, 40, 300}, {1500, 65536, 40, 0},  {1500, 65536, 250, 300},
};

// Mended fault: the report named only what the server's system had not acknowledged, but a reset
// after the end (the server's next probe reaching a closed connection) costs the server what its
// system held unread as well, and a server that took everything but never closed counted as
// having lost nothing.
TEST(CloseDeliveryOverManyRuns, WhatAServerThatNeverReadsAgainCannotReadAfterTheEndIsNamed) {
    nuv::test::ScopedInstallationSettings installation{
        [](nuv::InstallationSettings& s) { s.serverCloseTimeoutSeconds = 1; }};
    int resets = 0;
    for (const NeverReadsRun& run : kNeverReadsRuns) {
        SCOPED_TRACE(::testing::Message()
                     << run.telegramme << " telegrams, receive buffer " << run.receiveBufferBytes
                     << ", probe " << run.probeMs << " ms, reads again after "
                     << run.readsAgainAfterMs << " ms");
        SlowReadingPeer peer(run.receiveBufferBytes);
        ASSERT_TRUE(peer.listen());
        if (run.probeMs > 0) peer.probeEvery(run.probeMs);
        peer.stopReading("UPDATE|EMITTEL|", -1, 0);
        QObject owner;
        ClientOnPeer on;
        ASSERT_NO_FATAL_FAILURE(openOnPeer(owner, peer, on));
        TNUVClient* client = on.client;
        const std::optional<TCloseDelivery>& reported = on.reported;

        // The server reads the first telegram and nothing after it.
        QStringList sent;
        for (int i = 1; i <= run.telegramme; ++i) {
            sent << QStringLiteral("UPDATE|EMITTEL|EM %1").arg(i);
            client->SendTelegramm(sent.last());
            if (i == 1) {
                ASSERT_TRUE(QTest::qWaitFor([&] { return peer.telegramme().size() == 1; }, 5000));
            }
        }
        client->Close();
        ASSERT_TRUE(QTest::qWaitFor([&] { return reported.has_value(); }, 10000));
        QTest::qWait(run.readsAgainAfterMs);
        peer.readEverything();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return peer.end() != SlowReadingPeer::End::Open; }, 10000));
        if (peer.end() == SlowReadingPeer::End::Reset) ++resets;

        const QStringList arrived = peer.telegramme();
        ASSERT_LE(arrived.size(), sent.size());
        EXPECT_EQ(arrived, sent.mid(0, arrived.size()));
        const QStringList missing = sent.mid(arrived.size());
        // What may be lost is a tail of what was sent, and it holds everything missing.
        EXPECT_EQ(reported->MaybeLost, sent.mid(sent.size() - reported->MaybeLost.size()));
        EXPECT_GE(reported->MaybeLost.size(), missing.size())
            << "missing at the server: " << missing.size()
            << ", named: " << reported->MaybeLost.size();
        if (!missing.isEmpty()) {
            EXPECT_FALSE(reported->Delivered);
            EXPECT_GT(reported->UndeliveredBytes, 0);
        }
    }
    // The runs must meet the end that costs the server what its system held.
    EXPECT_GT(resets, 0);
}

}  // namespace
