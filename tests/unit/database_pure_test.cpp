#include <gtest/gtest.h>

#include <QNetworkProxy>

#include <nuv/NUVDatabase.h>

namespace {

// The seams are deprecated for programs and stay part of the interface: tested as they are.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

TEST(CountEinsatzInStatusStatement, ConditionsFollowTheFixedOrderNotTheEnumeration) {
    const QString prefix = QStringLiteral("SELECT COUNT(*) AS anzahl FROM EINSAETZE WHERE ");
    const struct {
        const char* name;
        TEinsatzstatuus set;
        QString expected;
    } cases[] = {
        {"ErfasstBeendet",
         {esErfasst, esBeendet},
         prefix + QStringLiteral("(LOWER(status) = 'beendet') OR (LOWER(status) = 'erfasst');")},
        {"AllSevenAndUnbekannt",
         {esGeschlossen, esTermin, esUnwetter, esBeendet, esAlarmiert, esDisponiert, esErfasst,
          esUnbekannt},
         prefix + QStringLiteral("(LOWER(status) = 'beendet') OR (LOWER(status) = 'erfasst') OR "
                                 "(LOWER(status) = 'alarmiert') OR (LOWER(status) = "
                                 "'disponiert') OR (LOWER(status) = 'unwetter') OR "
                                 "(LOWER(status) = 'termin') OR (LOWER(status) = 'geschlossen');")},
        {"OneWithUnbekannt",
         {esUnbekannt, esTermin},
         prefix + QStringLiteral("(LOWER(status) = 'termin');")},
        {"Empty", {}, QString()},
        {"OnlyUnbekannt", {esUnbekannt}, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TNUVDatabase::CountEinsatzInStatusStatement(c.set), c.expected);
    }
}

TEST(AddOrFilter, JoinsParenthesisedConditionsWithOr) {
    QString filter;
    nuv::AddOrFilter(filter, QStringLiteral("a = 1"));
    EXPECT_EQ(filter, QStringLiteral("(a = 1)"));
    nuv::AddOrFilter(filter, QStringLiteral("b = 2"));
    EXPECT_EQ(filter, QStringLiteral("(a = 1) OR (b = 2)"));
}

#pragma GCC diagnostic pop

TEST(TNUVProxyConnectionInfo, ConvertsToNetworkProxy) {
    TNUVProxyConnectionInfo info{QStringLiteral("proxy.local"), 8080, QStringLiteral("u"),
                                 QStringLiteral("p"), false};
    QNetworkProxy proxy = info.toNetworkProxy();
    EXPECT_EQ(proxy.type(), QNetworkProxy::HttpProxy);
    EXPECT_EQ(proxy.hostName(), QStringLiteral("proxy.local"));
    EXPECT_EQ(proxy.port(), 8080);
    EXPECT_EQ(proxy.user(), QString()) << "credentials only with basic authentication";

    info.BasicAuthentication = true;
    proxy = info.toNetworkProxy();
    EXPECT_EQ(proxy.user(), QStringLiteral("u"));
    EXPECT_EQ(proxy.password(), QStringLiteral("p"));

    EXPECT_EQ(TNUVProxyConnectionInfo{}.toNetworkProxy().type(), QNetworkProxy::NoProxy);
}

TEST(TNUVProxyConnectionInfo, PortOutsideTcpRangeIsRefusedNotTruncated) {
    for (const int port : {-1, 65536, 70000}) {
        SCOPED_TRACE(port);
        const TNUVProxyConnectionInfo info{QStringLiteral("proxy.local"), port, {}, {}, false};
        try {
            info.toNetworkProxy();
            ADD_FAILURE() << "no error";
        } catch (const nuv::ConversionError& e) {
            EXPECT_EQ(e.message(),
                      QStringLiteral("Ungültiger Proxy-Port ") + QString::number(port));
        }
    }
    const TNUVProxyConnectionInfo highest{QStringLiteral("p"), 65535, {}, {}, false};
    EXPECT_EQ(highest.toNetworkProxy().port(), 65535);
}

TEST(TEinsatzstatuus, HoldsOnlyTheEightStates) {
    TEinsatzstatuus set{esErfasst, esUnbekannt};
    EXPECT_TRUE(set.contains(esErfasst));
    EXPECT_TRUE(set.contains(esUnbekannt));
    EXPECT_FALSE(set.contains(esBeendet));
    set.insert(static_cast<TEinsatzstatus>(9));
    EXPECT_FALSE(set.contains(static_cast<TEinsatzstatus>(9)));
    EXPECT_EQ(set, (TEinsatzstatuus{esUnbekannt, esErfasst}));
    set.remove(esErfasst);
    set.remove(esUnbekannt);
    EXPECT_TRUE(set.isEmpty());
}

}  // namespace
