/*
 * Checks that nuv::XorString combines each UTF-16 unit of a text with the key by XOR, so that a
 * second pass with the same key restores it. The table drives the general properties, and a last
 * test fixes concrete results.
 */
#include "XorString.h"

#include <gtest/gtest.h>

namespace {

struct XorCase {
    const char* name;
    QString text;
    // Keep table keys below 256: the test expects every unit's high byte unchanged.
    quint16 key;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in XorCase's namespace.
void PrintTo(const XorCase& c, std::ostream* os) { *os << c.name; }

class XorStringTest : public ::testing::TestWithParam<XorCase> {};

TEST_P(XorStringTest, IsItsOwnInverseAndKeepsTheLength) {
    const XorCase& c = GetParam();
    const QString scrambled = nuv::XorString(c.text, c.key);
    EXPECT_EQ(scrambled.size(), c.text.size());
    EXPECT_EQ(nuv::XorString(scrambled, c.key), c.text);
    for (qsizetype i = 0; i < c.text.size(); ++i) {
        // Only the low eight bits may change with a key below 256.
        EXPECT_EQ(scrambled.at(i).unicode() & 0xFF00, c.text.at(i).unicode() & 0xFF00);
        // For the euro sign, 0x20AC with key 255 gives 0x2053, and XOR of the two is 255 again.
        EXPECT_EQ(scrambled.at(i).unicode() ^ c.text.at(i).unicode(), c.key);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XorStringTest,
    ::testing::Values(
        XorCase{"Empty", QString(), 255}, XorCase{"KeyZeroLeavesText", QStringLiteral("geheim"), 0},
        XorCase{"Key255Ascii", QStringLiteral("masterkey"), 255},
        XorCase{"Key255Umlauts", QStringLiteral("Pässwörd€"), 255},
        XorCase{"Key255ControlAndSeparators", QStringLiteral("a|b\x02\x03\x05"), 255},
        XorCase{"Key42ZeroUnit", QString(QChar(0)) + QStringLiteral("x"), 42}),
    [](const ::testing::TestParamInfo<XorCase>& info) { return std::string(info.param.name); });

// "A" is 0x41, and 0x41 XOR 0xFF is 0xBE.
TEST(XorString, Key255TurnsLowByteOver) {
    EXPECT_EQ(nuv::XorString(QStringLiteral("A"), 255), QString(QChar(char16_t(0xBE))));
    EXPECT_EQ(nuv::XorString(QStringLiteral("masterkey"), 0), QStringLiteral("masterkey"));
}

}  // namespace
