/*
 * Checks the conversion of text to signed integers of 32 and 64 bits, where a text that is no
 * valid number gives an empty optional. One table feeds two tests: the first compares the optional
 * itself, the second passes it through integerOrThrow, which has to return the value or throw. The
 * 64-bit form has a shorter list of its own, mainly for its different limits.
 */
#include <gtest/gtest.h>

#include <QString>
#include <limits>
#include <optional>
#include <string>

#include <nuv/Exceptions.h>
#include <nuv/StrToInt.h>

namespace {

// An empty expected value means that the text must be rejected.
struct Case {
    const char* name;
    const char16_t* text;
    std::optional<qint32> expected;
};

class StrToInt : public ::testing::TestWithParam<Case> {};

TEST_P(StrToInt, ConvertsExactlyTheStandardForms) {
    EXPECT_EQ(nuv::strToInt(QStringView(GetParam().text)), GetParam().expected);
}

// The readers' callers that need a number: the value, or the conversion error naming the text.
TEST_P(StrToInt, OrThrowGivesTheValueOrTheConversionErrorNamingTheText) {
    const QString text = QString::fromUtf16(GetParam().text);
    try {
        const qint32 value = nuv::integerOrThrow(nuv::strToInt(text), text);
        // If a value comes back for a text that should be rejected, this comparison fails too,
        // since a filled optional never equals an empty one.
        EXPECT_EQ(std::optional<qint32>(value), GetParam().expected);
    } catch (const nuv::ConversionError& e) {
        // Getting here with a number expected is a failure of its own, apart from the wording of
        // the message.
        EXPECT_EQ(GetParam().expected, std::nullopt) << "thrown for a number";
        EXPECT_EQ(e.message(), QStringLiteral("'%1' ist kein gültiger Integerwert").arg(text));
    }
}

// Hexadecimal digits are read as a bit pattern, decimal ones as a value: $80000000 is the smallest
// number, while 2147483648 is rejected. A minus negates the pattern's value, so -$FFFFFFFF is
// -(-1) = 1. The smallest number is written as a subtraction because 2147483648 does not fit an
// int.
INSTANTIATE_TEST_SUITE_P(
    Table, StrToInt,
    ::testing::Values(
        Case{"Decimal", u"8080", 8080}, Case{"Zero", u"0", 0}, Case{"LeadingZeros", u"007", 7},
        Case{"LeadingBlanks", u"  12", 12}, Case{"Plus", u"+5", 5}, Case{"Minus", u"-5", -5},
        Case{"BlanksThenSign", u" -12", -12}, Case{"DollarHex", u"$1F", 31},
        Case{"DollarHexLower", u"$ff", 255}, Case{"ZeroXHex", u"0x1F", 31},
        Case{"ZeroCapitalXHex", u"0X1f", 31}, Case{"NegativeHex", u"-$10", -16},
        Case{"Max", u"2147483647", 2147483647}, Case{"Min", u"-2147483648", -2147483647 - 1},
        Case{"HexMax", u"$7FFFFFFF", 2147483647},
        Case{"NegatedHighBit", u"-0x80000000", -2147483647 - 1},
        Case{"ManyLeadingZerosStillInRange", u"0000000000000000000042", 42},
        Case{"Empty", u"", std::nullopt}, Case{"OnlyBlanks", u"   ", std::nullopt},
        Case{"OnlySign", u"-", std::nullopt}, Case{"TrailingLetter", u"80a", std::nullopt},
        Case{"TrailingBlank", u"12 ", std::nullopt}, Case{"Letters", u"abc", std::nullopt},
        Case{"BlankAfterSign", u"- 5", std::nullopt}, Case{"DoubleSign", u"--5", std::nullopt},
        Case{"LeadingTab", u"\t5", std::nullopt}, Case{"DollarOnly", u"$", std::nullopt},
        Case{"ZeroXOnly", u"0x", std::nullopt}, Case{"HexDigitInDecimal", u"1F", std::nullopt},
        Case{"BadHexDigit", u"$1G", std::nullopt}, Case{"XWithoutZero", u"x1F", std::nullopt},
        Case{"Decimal Point", u"1.5", std::nullopt}, Case{"Overflow", u"2147483648", std::nullopt},
        Case{"Underflow", u"-2147483649", std::nullopt},
        Case{"HugeOverflow", u"99999999999999999999999", std::nullopt},
        Case{"HexHighBitIsNegative", u"$80000000", -2147483647 - 1},
        Case{"HexAllBitsIsMinusOne", u"0xFFFFFFFF", -1},
        Case{"NegatedHexPattern", u"-$FFFFFFFF", 1}, Case{"HexLeadingZeros", u"$000000000001", 1},
        Case{"HexOverflow", u"$100000000", std::nullopt},
        Case{"HexWayOverflow", u"$FFFFFFFFFF", std::nullopt},
        Case{"FullWidthDigit", u"\uFF11", std::nullopt}),
    [](const ::testing::TestParamInfo<Case>& info) {
        std::string name = info.param.name;
        // Test names may not contain blanks, so "Decimal Point" becomes "DecimalPoint".
        std::erase(name, ' ');
        return name;
    });

// The 64-bit form reads the same texts, with the limits and the bit patterns of 64 bits.
TEST(StrToInt64, ReadsTheSameFormsWithin64Bits) {
    // The width decides the sign of a pattern: $FFFFFFFF is -1 in 32 bits but 4294967295 here,
    // where -1 takes sixteen F digits.
    const struct {
        const char16_t* text;
        std::optional<qint64> expected;
    } cases[] = {
        {u" -12", -12},
        {u"$1F", 31},
        {u"9223372036854775807", std::numeric_limits<qint64>::max()},
        {u"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {u"9223372036854775808", std::nullopt},
        {u"-9223372036854775809", std::nullopt},
        {u"2147483648", 2147483648LL},
        {u"$FFFFFFFF", 4294967295LL},
        {u"$FFFFFFFFFFFFFFFF", -1},
        {u"-$FFFFFFFFFFFFFFFF", 1},
        {u"$10000000000000000", std::nullopt},
        {u"12 ", std::nullopt},
        {u"", std::nullopt},
    };
    for (const auto& c : cases) {
        // All texts run in one test, so the trace names the one that failed.
        SCOPED_TRACE(QString::fromUtf16(c.text).toStdString());
        EXPECT_EQ(nuv::strToInt64(QStringView(c.text)), c.expected);
    }
}

}  // namespace
