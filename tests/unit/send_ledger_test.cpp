// What the send ledger names when the end of a connection is not certain.

#include <gtest/gtest.h>

#include "OrderlyClose.h"

namespace {

TEST(SendLedger, NamesEveryTelegramOfTheConnectionAcknowledgedOrNot) {
    nuv::SendLedger ledger;
    ledger.add(
        "\x02"
        "A\x03",
        QStringLiteral("A"));
    ledger.add("\x06", QString());  // a bare ACK carries no telegram
    ledger.add(
        "\x02"
        "BB\x03",
        QStringLiteral("BB"));
    ledger.confirmAllBut(4);  // the peer's system has taken A and the ACK
    const TCloseDelivery delivery = ledger.mayBeLost();
    EXPECT_FALSE(delivery.Delivered);
    EXPECT_EQ(delivery.UndeliveredBytes, 8);
    EXPECT_EQ(delivery.MaybeLost, (QStringList{QStringLiteral("A"), QStringLiteral("BB")}));
    EXPECT_EQ(ledger.lastBytes(100), QByteArray("\x02"
                                                "BB\x03"));
}

// A program connected for weeks keeps bounded memory: beyond the last texts it keeps a count.
TEST(SendLedger, ALongConnectionNamesTheLastTelegrammeAndCountsTheOnesBefore) {
    nuv::SendLedger ledger;
    const qsizetype sent = nuv::SendLedger::kNamedTelegramme + 5;
    for (qsizetype i = 0; i < sent; ++i) {
        ledger.add(
            "\x02"
            "T\x03",
            QString::number(i));
        ledger.confirmAllBut(0);
    }
    const TCloseDelivery delivery = ledger.mayBeLost();
    ASSERT_EQ(delivery.MaybeLost.size(), nuv::SendLedger::kNamedTelegramme + 1);
    EXPECT_EQ(delivery.MaybeLost.first(),
              QStringLiteral("(5 frühere Telegramme dieser Verbindung)"));
    EXPECT_EQ(delivery.MaybeLost[1], QStringLiteral("5"));
    EXPECT_EQ(delivery.MaybeLost.last(), QString::number(sent - 1));
    EXPECT_EQ(delivery.UndeliveredBytes, 3 * sent);
}

}  // namespace
