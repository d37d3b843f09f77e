#include <nuv/AsciiCase.h>

#include <gtest/gtest.h>

namespace {

// Only A to Z change: a Unicode case mapping would turn "ä" into "Ä", "ß" into "SS" or the
// Kelvin sign into "k", and identifiers or user names would then match where the dispatch
// system's other programs see different ones.
TEST(AsciiCase, OnlyTheLettersAToZChange) {
    const struct {
        const char* text;
        const char* upper;
        const char* lower;
    } cases[] = {
        {"", "", ""},
        {"Lagekarte", "LAGEKARTE", "lagekarte"},
        {"~nuvsrvlokal~ 09@[`{", "~NUVSRVLOKAL~ 09@[`{", "~nuvsrvlokal~ 09@[`{"},
        {"Mäßig Öl", "MäßIG ÖL", "mäßig Öl"},
        {"\u212A\u0131\u017F", "\u212A\u0131\u017F", "\u212A\u0131\u017F"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nuv::asciiUpper(QString::fromUtf8(c.text)), QString::fromUtf8(c.upper)) << c.text;
        EXPECT_EQ(nuv::asciiLower(QString::fromUtf8(c.text)), QString::fromUtf8(c.lower)) << c.text;
    }
}

}  // namespace
