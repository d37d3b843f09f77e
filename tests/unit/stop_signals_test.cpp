// The stop signals' one handler (core), in a program of its own that a test signals
// (tests/support/programs/stop_signals_program): the calls in flight are cancelled on the
// handler's thread while the program's thread waits; the event loop is told, also of a signal
// that came before it listened; the library's policy ends the program by the signal, in order,
// after its bound, or at once on a second signal; the close tool's leaves the end to it.

#include <gtest/gtest.h>

#include <QProcess>
#include <QTest>
#include <csignal>
#include <vector>

#include "QtPrinters.h"

namespace {

// Against a hang only; how fast the program ends is no concern of a test.
constexpr int kPatienceMs = 20000;

const QString kProgram = QStringLiteral(NUV_BINARY_DIR "/tests/stop_signals_program");

struct StopCase {
    const char* name;
    QStringList arguments;
    std::vector<int> signals_;  // sent in turn, each once the program has been cancelled
    QStringList said;           // the program's output in all
    int endedBy;                // the signal that ended the process, 0: it ended with status 0
    friend void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
};

class StopSignalsProgram : public ::testing::TestWithParam<StopCase> {
protected:
    ~StopSignalsProgram() override {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished();
        }
    }

    bool waitForOutput(const QString& line) {
        return QTest::qWaitFor(
            [&] {
                output += QString::fromLocal8Bit(program.readAllStandardOutput());
                return output.split(u'\n').contains(line);
            },
            kPatienceMs);
    }

    QProcess program;
    QString output;
};

// Before, the close tool had a handler of its own beside the library's, which it had to switch
// off; a call was cancelled only through the library's thread, and the event loop was told
// only through the close tool's pipe.
TEST_P(StopSignalsProgram, SignalCancelsTheCallInHandAndEndsAsThePolicySays) {
    const StopCase& c = GetParam();
    program.start(kProgram, c.arguments);
    ASSERT_TRUE(program.waitForStarted());
    ASSERT_TRUE(waitForOutput(QStringLiteral("wartet")));

    for (const int signal : c.signals_) {
        ::kill(pid_t(program.processId()), signal);
        ASSERT_TRUE(waitForOutput(QStringLiteral("abgebrochen auf eigenem Thread")))
            << output.toStdString();
    }

    // It may have ended while the test waited for its output.
    ASSERT_TRUE(program.state() == QProcess::NotRunning || program.waitForFinished(kPatienceMs))
        << "the program does not end";
    output += QString::fromLocal8Bit(program.readAllStandardOutput());
    QStringList said = output.split(u'\n');
    said.removeAll(QString());
    // Each signal cancels once; the lines of the later ones are not part of the order.
    said.removeDuplicates();
    EXPECT_EQ(said, c.said);
    if (c.endedBy) {
        EXPECT_EQ(program.exitStatus(), QProcess::CrashExit);
        EXPECT_EQ(program.exitCode(), c.endedBy);
    } else {
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
    }
}

const QString kWaits = QStringLiteral("wartet");
const QString kCancelled = QStringLiteral("abgebrochen auf eigenem Thread");
const QString kMainLoopEnded = QStringLiteral("Hauptschleife beendet");
const QString kStays = QStringLiteral("bleibt");

INSTANTIATE_TEST_SUITE_P(
    , StopSignalsProgram,
    ::testing::Values(
        StopCase{"library_policy_ends_by_the_signal_once_main_has_returned",
                 {QStringLiteral("--library")},
                 {SIGTERM},
                 {kWaits, kCancelled, QStringLiteral("gemeldet: SIGTERM"), kMainLoopEnded},
                 SIGTERM},
        StopCase{"library_policy_ends_a_program_that_does_not_quit_after_its_bound",
                 {QStringLiteral("--library"), QStringLiteral("--stay")},
                 {SIGINT},
                 {kWaits, kCancelled, kStays},
                 SIGINT},
        StopCase{"library_policy_ends_at_once_on_a_second_signal",
                 {QStringLiteral("--library"), QStringLiteral("--stay")},
                 {SIGTERM, SIGINT},
                 {kWaits, kCancelled, kStays},
                 SIGINT},
        StopCase{"own_policy_cancels_and_leaves_the_end_to_the_program",
                 {QStringLiteral("--own")},
                 {SIGTERM},
                 {kWaits, kCancelled, QStringLiteral("gemeldet: SIGTERM"), kMainLoopEnded},
                 0},
        StopCase{"own_policy_tells_a_notifier_made_after_the_signal",
                 {QStringLiteral("--own"), QStringLiteral("--late")},
                 {SIGINT},
                 {kWaits, kCancelled, QStringLiteral("gemeldet: SIGINT"), kMainLoopEnded},
                 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
