#include "CommandLine.h"

#include <gtest/gtest.h>

namespace {

struct OptionCase {
    const char* name;
    QStringList arguments;
    const char* unitHours;
    const char* missionHours;
    friend void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }
};

class CloseRunOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(CloseRunOptions, SetTheLimits) {
    const auto& c = GetParam();
    const auto limits = parseCommandLine(c.arguments).limits;
    EXPECT_EQ(limits.unitHours, QString::fromLatin1(c.unitHours));
    EXPECT_EQ(limits.missionHours, QString::fromLatin1(c.missionHours));
}

INSTANTIATE_TEST_SUITE_P(
    , CloseRunOptions,
    ::testing::Values(
        OptionCase{"none", {}, "2", "48"},
        OptionCase{"closeall", {"-closeall"}, "2", "0"},
        OptionCase{"capitals", {"-CLOSEALL", "-AllEm"}, "0", "0"},
        OptionCase{"em1h_then_allem", {"-em1h", "-allem"}, "0", "48"},
        OptionCase{"allem_then_em1h", {"-allem", "-em1h"}, "1", "48"},
        OptionCase{"look_alikes", {"-closeall=1", "/closeall", "closeall", "--allem", "-em1h "},
                   "2", "48"},
        // Only ASCII letters are folded: a dotless capital I does not become "i".
        OptionCase{"non_ascii_capital", {QStringLiteral("-EM1H").replace('H', QChar(0x0130))},
                   "2", "48"}),
    [](const auto& info) { return std::string(info.param.name); });

// A preview and the usage are asked for as the other options are: whole words, ASCII letters in
// any case, anywhere among the arguments.
TEST(CloseToolSwitches, PreviewAndHelpAreWholeOptionsInAnyCase) {
    const struct {
        const char* name;
        QStringList arguments;
        bool preview;
        bool help;
    } cases[] = {
        {"none", {}, false, false},
        {"dryrun", {"-dryrun"}, true, false},
        {"capitals_after_limits", {"-em1h", "-CLOSEALL", "-DryRun"}, true, false},
        {"look_alikes", {"--dryrun", "dryrun", "-dryrun=1", "/dryrun", "-help", "help"}, false, false},
        {"help_short", {"-h"}, false, true},
        {"help_long_in_capitals", {"-dryrun", "--HELP"}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandLine line = parseCommandLine(c.arguments);
        EXPECT_EQ(line.preview, c.preview);
        EXPECT_EQ(line.help, c.help);
    }
}

}  // namespace
