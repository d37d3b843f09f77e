#include "Exceptions.h"
#include "Format.h"

#include <gtest/gtest.h>

namespace {

struct FormatCase {
    const char* name;
    const char* format;
    QList<nuv::FormatArg> args;
    const char* result;
};

class Formatting : public ::testing::TestWithParam<FormatCase> {};

TEST_P(Formatting, Result) {
    EXPECT_EQ(nuv::format(QString::fromUtf8(GetParam().format), GetParam().args),
              QString::fromUtf8(GetParam().result));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Formatting,
    ::testing::Values(
        FormatCase{"Texts", "LOCKING|ADD|%s|%s|%s", {"LAGEKARTE", "A", "PC1"}, "LOCKING|ADD|LAGEKARTE|A|PC1"},
        FormatCase{"Decimal", "SCHN|RUN|%d|STOP", {7}, "SCHN|RUN|7|STOP"},
        FormatCase{"NegativeDecimal", "%d", {-5}, "-5"},
        FormatCase{"Int64", "%d", {qint64(4294967296LL)}, "4294967296"},
        FormatCase{"HexTwoDigits", "$%02.2x|%d|%s", {10, 4, "X"}, "$0A|4|X"},
        FormatCase{"HexUpperCase", "$%02.2x", {255}, "$FF"},
        FormatCase{"NegativeHexIs32Bit", "%x", {-1}, "FFFFFFFF"},
        FormatCase{"Width", "%5d|", {42}, "   42|"},
        FormatCase{"LeftJustified", "%-5d|", {42}, "42   |"},
        FormatCase{"PrecisionPadsDigits", "%.3d", {-7}, "-007"},
        FormatCase{"Percent", "100%%", {}, "100%"},
        FormatCase{"TextPrecisionCuts", "%.2s", {"abc"}, "ab"},
        FormatCase{"Index", "%1:s-%0:s-%s", {"a", "b"}, "b-a-b"},
        FormatCase{"StarWidth", "%*d", {4, 7}, "   7"},
        FormatCase{"ExtraArgumentsIgnored", "%s", {"a", "b"}, "a"},
        FormatCase{"ArgumentTextKeptVerbatim", "%s|%d", {"%d", 3}, "%d|3"}),
    [](const auto& info) { return std::string(info.param.name); });

struct FormatErrorCase {
    const char* name;
    const char* format;
    QList<nuv::FormatArg> args;
    const char* message;
};

class FormattingErrors : public ::testing::TestWithParam<FormatErrorCase> {};

TEST_P(FormattingErrors, ThrowConversionError) {
    try {
        nuv::format(QString::fromUtf8(GetParam().format), GetParam().args);
        FAIL() << "no exception";
    } catch (const nuv::ConversionError& e) {
        EXPECT_EQ(e.message(), QString::fromUtf8(GetParam().message));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormattingErrors,
    ::testing::Values(
        FormatErrorCase{"TextForDecimal", "%d", {"x"}, "Format '%d' ungültig oder nicht kompatibel mit Argument"},
        FormatErrorCase{"NumberForText", "%s", {1}, "Format '%s' ungültig oder nicht kompatibel mit Argument"},
        FormatErrorCase{"MissingArgument", "%s|%s", {"a"}, "Kein Argument für Format '%s'"},
        FormatErrorCase{"UnknownType", "%f", {1}, "Format '%f' ungültig oder nicht kompatibel mit Argument"},
        FormatErrorCase{"PercentAtEnd", "abc%", {}, "Format '%' ungültig oder nicht kompatibel mit Argument"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
