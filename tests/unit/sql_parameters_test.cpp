/*
 * Checks how SQL text with named parameters such as :a is rewritten to the positional marker "?".
 * A table of cases feeds a single test, which compares both the rewritten text and the list of
 * names. That list has one entry per marker, in the order of the text, so values can be bound by
 * position.
 */
#include <gtest/gtest.h>

#include "firebird/SqlParameters.h"

namespace {

struct Case {
    const char* name;
    const char* sql;
    const char* expected;
    // In upper case and with repeats: ":x" and ":X" in one statement give X twice.
    QStringList names;
};

// GoogleTest finds this overload by the argument's type and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ParseNamedParameters : public ::testing::TestWithParam<Case> {};

TEST_P(ParseNamedParameters, RewritesNamesOutsideLiteralsIdentifiersAndComments) {
    const Case& c = GetParam();
    const auto parsed = nuv::db::parseNamedParameters(QString::fromUtf8(c.sql));
    EXPECT_EQ(parsed.text, QString::fromUtf8(c.expected));
    EXPECT_EQ(parsed.names, c.names);
}

// A literal or comment without an end reaches to the end of the text, so a name in it stays as it
// is.
const Case kCases[] = {
    {"NamesBecomeMarkersInOrderUpperCase",
     "SELECT * FROM T WHERE A = :a AND B=:Name_2",
     "SELECT * FROM T WHERE A = ? AND B=?",
     {"A", "NAME_2"}},
    {"SameNameTwiceIsTwoMarkers",
     "UPDATE T SET A = :x WHERE B = :X",
     "UPDATE T SET A = ? WHERE B = ?",
     {"X", "X"}},
    {"DollarAndDigitsInName", "VALUES (:a$b1)", "VALUES (?)", {"A$B1"}},
    {"StringLiteralUntouched", "WHERE A = ':x' AND B = :y", "WHERE A = ':x' AND B = ?", {"Y"}},
    {"DoubledQuoteStaysInsideLiteral",
     "SELECT 'it''s :x' || :y FROM T",
     "SELECT 'it''s :x' || ? FROM T",
     {"Y"}},
    {"QuotedIdentifierUntouched",
     "SELECT \"a:b\" FROM T WHERE \"c\"\":d\" = :c",
     "SELECT \"a:b\" FROM T WHERE \"c\"\":d\" = ?",
     {"C"}},
    {"LineCommentUntouched",
     "SELECT 1 -- :x\nFROM T WHERE a = :a",
     "SELECT 1 -- :x\nFROM T WHERE a = ?",
     {"A"}},
    {"BlockCommentUntouched",
     "SELECT /* :x\n :y */ :a FROM T",
     "SELECT /* :x\n :y */ ? FROM T",
     {"A"}},
    {"AlternativeLiteralWithBraces",
     "SELECT q'{it's :x}' , :a FROM T",
     "SELECT q'{it's :x}' , ? FROM T",
     {"A"}},
    {"AlternativeLiteralWithOwnDelimiter",
     "WHERE A = Q'!:x'!' AND B = :b",
     "WHERE A = Q'!:x'!' AND B = ?",
     {"B"}},
    {"QInsideANameIsNoLiteral",
     "SELECT seq, freq FROM T WHERE a = :a",
     "SELECT seq, freq FROM T WHERE a = ?",
     {"A"}},
    {"ColonWithoutNameStays",
     "SELECT arr[1:2], ': ' FROM T WHERE a = : b",
     "SELECT arr[1:2], ': ' FROM T WHERE a = : b",
     {}},
    {"UnterminatedLiteralRunsToEnd", "SELECT 'abc :x", "SELECT 'abc :x", {}},
    {"UnterminatedCommentRunsToEnd", "SELECT 1 /* :x", "SELECT 1 /* :x", {}},
    {"LatinOneTextKept",
     "INSERT INTO T VALUES ('Straße & Co!', :wert)",
     "INSERT INTO T VALUES ('Straße & Co!', ?)",
     {"WERT"}},
};

// The names become parts of test names, so they must be unique and free of blanks.
INSTANTIATE_TEST_SUITE_P(Cases, ParseNamedParameters, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
