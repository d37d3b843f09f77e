/*
 * Pins down how a telegram's text turns into a list of fields and back, with the bar as separator
 * and double quotes around fields that could not stand bare. One table of texts and expected
 * fields feeds two parameterized tests: the first splits each text, the second joins the expected
 * fields and splits the result again. Separate tests fix the exact text that joining writes and
 * how TelegrammFields answers index access and text().
 */
#include <nuv/Exceptions.h>
#include "TelegrammFields.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct SplitCase {
    const char* name;
    const char* text;
    // UTF-8 literals; an empty list means no fields at all, which differs from a list holding one
    // empty string.
    std::vector<const char*> fields;
};

class Splitting : public ::testing::TestWithParam<SplitCase> {};

TEST_P(Splitting, Fields) {
    QStringList expected;
    for (const char* f : GetParam().fields) expected.append(QString::fromUtf8(f));
    EXPECT_EQ(nuv::splitTelegramm(QString::fromUtf8(GetParam().text)), expected);
}

// The names become part of the test names, so they must be unique and hold no spaces or
// punctuation. A quote opens a quoted field only at the field's start, and its closing quote ends
// the field even without a bar: "ab"cd|e gives ab, cd and e.
INSTANTIATE_TEST_SUITE_P(
    Cases, Splitting,
    ::testing::Values(
        SplitCase{"EmptyTextNoFields", "", {}},
        SplitCase{"OneField", "SYSTEM", {"SYSTEM"}},
        SplitCase{"EmptyFieldsCountAndTrailingBar", "UPDATE||5|", {"UPDATE", "", "5", ""}},
        SplitCase{"NothingTrimmed", " A | B ", {" A ", " B "}},
        SplitCase{"BarAlone", "|", {"", ""}},
        SplitCase{"TwoTrailingBars", "A||", {"A", "", ""}},
        SplitCase{"QuotedFieldHoldsBar", "\"a|b\"|c", {"a|b", "c"}},
        SplitCase{"DoubledQuoteIsOne", "\"a\"\"b\"|c", {"a\"b", "c"}},
        SplitCase{"MissingClosingQuoteTakesRest", "\"open|rest|x", {"open|rest|x"}},
        SplitCase{"TextAfterClosingQuoteIsOwnField", "\"ab\"cd|e", {"ab", "cd", "e"}},
        SplitCase{"EmptyQuotedField", "\"\"|x", {"", "x"}},
        SplitCase{"QuoteInsideFieldIsText", "a\"b|c", {"a\"b", "c"}},
        SplitCase{"QuotedLastField", "x|\"q|r\"", {"x", "q|r"}},
        SplitCase{"QuotedFieldThenTrailingBar", "\"ab\"|", {"ab", ""}},
        SplitCase{"LoneQuote", "\"", {""}},
        SplitCase{"UmlautsKept", "UPDATE|EMITTEL|Florian Würzburg 1/46-1",
                  {"UPDATE", "EMITTEL", "Florian Würzburg 1/46-1"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Compares fields rather than text, because joining need not restore the source: "ab"cd|e comes
// back as ab|cd|e.
TEST_P(Splitting, JoinedAgainSplitsIntoTheSameFields) {
    QStringList fields;
    for (const char* f : GetParam().fields) fields.append(QString::fromUtf8(f));
    EXPECT_EQ(nuv::splitTelegramm(nuv::joinTelegramm(fields)), fields);
}

// A bar inside or a quote at the start forces quoting, and inner quotes are then doubled. A single
// empty field is written as two quotes, since an empty text would split into no fields.
TEST(JoinTelegramm, QuotesOnlyTheFieldsThatNeedIt) {
    const struct {
        const char* name;
        QStringList fields;
        QString text;
    } cases[] = {
        {"Plain", {"KONFIG", "DBACCOUNT", "nuv", "***"}, "KONFIG|DBACCOUNT|nuv|***"},
        {"EmptyFields", {"UPDATE", "", "5", ""}, "UPDATE||5|"},
        {"BarQuoted", {"a|b", "c"}, "\"a|b\"|c"},
        {"LeadingQuoteQuotedAndDoubled", {"\"x\"y", "c"}, "\"\"\"x\"\"y\"|c"},
        {"QuoteInsideLeftAsItIs", {"a\"b", "c"}, "a\"b|c"},
        {"OnlyFieldEmpty", {""}, "\"\""},
        {"NoFields", {}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(nuv::joinTelegramm(c.fields), c.text) << c.name;
}

TEST(TelegrammFields, ReadingBeyondTheEndThrowsListError) {
    const auto fields = nuv::TelegrammFields::fromTelegramm(QStringLiteral("SYSTEM"));
    EXPECT_EQ(fields[0], QStringLiteral("SYSTEM"));
    // Caught by hand because EXPECT_THROW cannot check the message.
    try {
        (void)fields[1];
        FAIL() << "no exception";
    } catch (const nuv::ListError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Listenindex überschreitet das Maximum (1)"));
    }
    EXPECT_THROW((void)fields[-1], nuv::ListError);
}

// The last field gets its CR LF too, and the empty third field leaves a bare one.
TEST(TelegrammFields, TextIsEveryFieldFollowedByCrLf) {
    const auto fields = nuv::TelegrammFields::fromTelegramm(QStringLiteral("FUNK|x||abc"));
    EXPECT_EQ(fields.text(), QStringLiteral("FUNK\r\nx\r\n\r\nabc\r\n"));
    EXPECT_EQ(nuv::TelegrammFields().text(), QString());
}

}  // namespace
