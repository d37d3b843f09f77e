// The stand-in program itself, run as a child process: settings it cannot use stop it at start.

#include "FileAccessOverride.h"
#include "XorString.h"
#include "TelegrammFramer.h"
#include "WireCodec.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <optional>

namespace {

constexpr int kPatienceMs = 10000;
const QString kProgram = QStringLiteral(NUV_BINARY_DIR "/tools/nuvserver-sim/nuvserver-sim");

// The program copied into a folder of its own, so that the settings beside it are the test's,
// with an environment without the installation's settings.
class SimProgram : public ::testing::Test {
protected:
    // A failed assertion here skips the test body, but TearDown() still runs.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QFile::copy(kProgram, program));
        environment = QProcessEnvironment::systemEnvironment();
        // keys() returns a list of its own, so removing from environment inside the loop does not
        // disturb the iteration. The prefix covers both the NUV_ and the NUVSIM_ variables.
        for (const QString& name : environment.keys())
            if (name.startsWith(QLatin1String("NUV"))) environment.remove(name);
    }
    // Ends the program where it is meant to keep running, as in UsableSettingsServeTheFirstClient.
    // Waiting after the kill lets the child end before the folder holding its binary is removed.
    void TearDown() override {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(kPatienceMs);
        }
    }

    // Port 0 lets the system pick a free port, so runs side by side do not collide; a test that
    // needs the port reads it from the program's output. A failed assertion here leaves start()
    // and not the calling test, which goes on to its own waits.
    void start(const QStringList& arguments) {
        process.setProcessEnvironment(environment);
        process.start(program, QStringList{QStringLiteral("--port"), QStringLiteral("0")} + arguments);
        ASSERT_TRUE(process.waitForStarted(kPatienceMs));
    }
    // Takes what has arrived since the last call, so a caller that reads while the program runs
    // must gather the pieces itself.
    QString standardError() { return QString::fromLocal8Bit(process.readAllStandardError()); }

    QTemporaryDir dir;
    // Initialised from dir, which therefore has to be declared before it.
    const QString program = dir.filePath(QStringLiteral("nuvserver-sim"));
    QProcessEnvironment environment;
    QProcess process;
};

struct RefusedCase {
    const char* name;
    QStringList arguments;
    QList<std::pair<QString, QString>> environment;
    QString message;  // what it says on standard error, without the program's name
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

// Starts with a space because it follows the name of the refused value: kPassword or "the database
// user".
const QString kUnsendable = QStringLiteral(
    " cannot be sent in KONFIG|DBACCOUNT: it holds \"|\", a control character or a character that "
    "the wire code page (windows-1252) cannot hold");
const QString kPassword = QStringLiteral(
    "the database password (NUVSIM_DB_PASSWORD) scrambled with the installation's key "
    "(NUV_SCRAMBLE_KEY)");
const QStringList kAccount{QStringLiteral("--db-user"), QStringLiteral("SYSDBA")};

class RefusedSetting : public SimProgram, public ::testing::WithParamInterface<RefusedCase> {};

// Before, it said it was listening and ended with status 134 at the first client (an uncaught
// exception), accepted any database port, and sent an account telegram that the "|" split.
TEST_P(RefusedSetting, EndsAtStartWithItsMessage) {
    const RefusedCase& c = GetParam();
    for (const auto& [name, value] : c.environment) environment.insert(name, value);
    start(c.arguments);
    // No client connects here: the program has to end by itself. The text after << is evaluated
    // when the wait fails, so otherwise standardError() is still unread for the comparison below.
    ASSERT_TRUE(process.waitForFinished(kPatienceMs)) << "still running: " << standardError().toStdString();
    // An uncaught exception would end the program by a signal, which QProcess reports as
    // CrashExit; the exit code has meaning after a normal exit.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 2);
    // Compared whole, so any other output beside the refusal fails the test too.
    EXPECT_EQ(standardError(), QStringLiteral("nuvserver-sim: ") + c.message + u'\n');
}

// 70000 cut to 16 bits would be 4464, a valid port, so this case needs the range to be checked on
// the full number. In "geheim1" the last character alone makes the password unsendable: "geheim"
// with the same key is served in UsableSettingsServeTheFirstClient. The function at the end turns
// each case's name into a test name, so the names must be unique and valid in one.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedSetting,
    ::testing::Values(
        RefusedCase{"ScrambleKeyNotANumber",
                    {},
                    {{QStringLiteral("NUV_SCRAMBLE_KEY"), QStringLiteral("abc")}},
                    QStringLiteral("Ungültige Installationseinstellung ScrambleKey (Umgebungsvariable "
                                   "NUV_SCRAMBLE_KEY): erwartet wird eine ganze Dezimalzahl von 0 "
                                   "bis 255.")},
        RefusedCase{"UnknownCodepage",
                    {},
                    {{QStringLiteral("NUV_WIRE_CODEPAGE"), QStringLiteral("klingon")}},
                    QStringLiteral("Ungültige Installationseinstellung WireCodepage "
                                   "(Umgebungsvariable NUV_WIRE_CODEPAGE): die Codepage ist "
                                   "unbekannt.")},
        RefusedCase{"DatabasePortAbove65535",
                    {QStringLiteral("--db-port"), QStringLiteral("70000")},
                    {},
                    QStringLiteral("invalid database port (1 to 65535): 70000")},
        RefusedCase{"DatabasePort0",
                    {QStringLiteral("--db-port"), QStringLiteral("0")},
                    {},
                    QStringLiteral("invalid database port (1 to 65535): 0")},
        // "1" XOR 77 is "|".
        RefusedCase{"PasswordScrambledToBar",
                    kAccount,
                    {{QStringLiteral("NUV_SCRAMBLE_KEY"), QStringLiteral("77")},
                     {QStringLiteral("NUVSIM_DB_PASSWORD"), QStringLiteral("geheim1")}},
                    kPassword + kUnsendable + QStringLiteral("; choose another password or key")},
        // "L" XOR 77 is 0x01.
        RefusedCase{"PasswordScrambledToAControlCharacter",
                    kAccount,
                    {{QStringLiteral("NUV_SCRAMBLE_KEY"), QStringLiteral("77")},
                     {QStringLiteral("NUVSIM_DB_PASSWORD"), QStringLiteral("Lager")}},
                    kPassword + kUnsendable + QStringLiteral("; choose another password or key")},
        // "€" XOR 1 is U+20AD, which windows-1252 does not hold.
        RefusedCase{"PasswordScrambledOutOfTheCodepage",
                    kAccount,
                    {{QStringLiteral("NUV_SCRAMBLE_KEY"), QStringLiteral("1")},
                     {QStringLiteral("NUVSIM_DB_PASSWORD"), QStringLiteral("100€")}},
                    kPassword + kUnsendable + QStringLiteral("; choose another password or key")},
        RefusedCase{"UserWithBar",
                    {QStringLiteral("--db-user"), QStringLiteral("NUV|USER")},
                    {},
                    QStringLiteral("the database user") + kUnsendable}),
    [](const auto& info) { return std::string(info.param.name); });

// Before, a settings file its user could not read ended it at the first client.
TEST_F(SimProgram, SettingsFileItCannotReadEndsItAtStart) {
    const QString ini = nuv::test::writeUnreadableSettings(dir.path());
    ASSERT_FALSE(ini.isEmpty());
    // Must be set before start(): QProcess calls it in the child just before the program is
    // executed, so it does not act on the test process.
    process.setChildProcessModifier(nuv::test::dropFileAccessOverrideForProgram);
    start({});
    ASSERT_TRUE(process.waitForFinished(kPatienceMs)) << "still running: " << standardError().toStdString();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 2);
    // strerror supplies the reason because its wording depends on the platform and locale.
    EXPECT_EQ(standardError(),
              QStringLiteral("nuvserver-sim: Installationseinstellungen können nicht gelesen werden: "
                             "%1: %2.\n")
                  .arg(ini, QString::fromLocal8Bit(std::strerror(EACCES))));
}

// The checks refuse only what cannot be sent: with a key and a password that can, it serves its
// first client the account as the client unscrambles it.
TEST_F(SimProgram, UsableSettingsServeTheFirstClient) {
    environment.insert(QStringLiteral("NUV_SCRAMBLE_KEY"), QStringLiteral("77"));
    environment.insert(QStringLiteral("NUVSIM_DB_PASSWORD"), QStringLiteral("geheim"));
    start(kAccount);
    QString said;
    std::optional<quint16> port;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            said += standardError();
            const auto match = QRegularExpression(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)\n"))
                                   .match(said);
            if (match.hasMatch()) port = quint16(match.captured(1).toUInt());
            // Also stops when the program has ended, so a refusal shows at once with its text
            // instead of after the full wait.
            return port.has_value() || process.state() == QProcess::NotRunning;
        },
        kPatienceMs));
    ASSERT_TRUE(port) << said.toStdString();

    QTcpSocket socket;
    nuv::WireCodec codec{QStringLiteral("windows-1252")};
    nuv::TelegrammFramer framer;
    QStringList telegramme;
    QObject::connect(&socket, &QIODevice::readyRead, [&] {
        framer.append(codec.decode(socket.readAll()));
        QString t;
        while (framer.takeNext(t)) telegramme.append(t);
    });
    socket.connectToHost(QHostAddress::LocalHost, *port);
    ASSERT_TRUE(socket.waitForConnected(kPatienceMs));
    socket.write(codec.encode(nuv::framed(u"KONFIG|USER|___")));
    // The account is expected as the third telegram; with a smaller count last() could look at one
    // sent before it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return telegramme.size() >= 3; }, kPatienceMs))
        << telegramme.join(u';').toStdString();
    // XOR 77 turns "geheim" into "*(%($ ", with a space at the end, so the comparison also fails
    // if the password is trimmed on its way.
    EXPECT_EQ(telegramme.last(),
              QStringLiteral("KONFIG|DBACCOUNT|SYSDBA|") + nuv::XorString(QStringLiteral("geheim"), 77));
    // Serving the client must not have ended the program.
    EXPECT_EQ(process.state(), QProcess::Running);
}

}  // namespace
