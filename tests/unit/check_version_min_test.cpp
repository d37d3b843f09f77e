#include <gtest/gtest.h>

#include <nuv/NUVDatabase.h>

namespace {

struct Case {
    const char* name;
    const char* ist;
    const char* soll;
    bool result;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CheckVersionMin : public ::testing::TestWithParam<Case> {};

TEST_P(CheckVersionMin, ComparesComponentsAsIntegers) {
    const Case& c = GetParam();
    EXPECT_EQ(TNUVDatabase::CheckVersionMin(QString::fromUtf8(c.ist), QString::fromUtf8(c.soll)),
              c.result)
        << c.ist << " against " << c.soll;
}

const Case kCases[] = {
    {"Equal", "4.9.2", "4.9.2", true},
    {"ShorterEqualsPaddedWithZero", "4.8", "4.8.0", true},
    {"LongerEqualsPaddedWithZero", "4.8.0", "4.8", true},
    {"NumbersNotText", "4.10.1", "4.8.0", true},
    {"NumbersNotTextTwoComponents", "4.10", "4.9", true},
    {"LowerMinor", "4.7.99", "4.8.0", false},
    {"LowerThanTenAsNumber", "4.9.2", "4.10.0", false},
    {"HigherMajorAlone", "5", "4.8.0", true},
    {"EarlierComponentDecidesFirst", "5.x", "4.8", true},
    {"LettersInComponent", "4.8.x", "4.8.0", false},
    {"TrailingLetter", "4.8.0a", "4.8.0", false},
    {"TrailingDotGivesEmptyComponent", "4.8.", "4.8.0", false},
    {"TwoDotsGiveEmptyComponent", "4..8", "4.0.8", false},
    {"LeadingBlanksTaken", " 4. 8", "4.8", true},
    {"TrailingBlankFails", "4.8 ", "4.8", false},
    {"SignTaken", "+4.8", "4.8", true},
    {"NegativeIsLower", "-1", "0", false},
    {"HexWithDollar", "$A.0", "9.0", true},
    {"HexWithZeroX", "4.0x10", "4.15", true},
    {"OverflowFails", "99999999999", "1", false},
    {"EmptyAgainstEmpty", "", "", true},
    {"EmptyIsZero", "", "1", false},
    {"AgainstEmptyMinimum", "4", "", true},
    {"MinimumUnreadable", "4.9", "4.a", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, CheckVersionMin, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
