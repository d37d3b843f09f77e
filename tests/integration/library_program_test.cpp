// A program on the library, run as its users run it (tests/support/programs/library_program):
// SIGTERM and SIGINT end it with its database attachment and its server connection closed in
// order, also with a statement running or an attach in hand; a program that handles the signals
// itself keeps its connections; a settings file it cannot read fails its first use of the
// library; each way the library ends it gives its own exit value and says why, and where nobody
// can answer a window it ends rather than waits.

#include "TelegrammFramer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>

#include "FileAccessOverride.h"
#include "FirebirdTestDatabase.h"
#include "QtPrinters.h"
#include "StallingProxy.h"

namespace {

using nuv::test::FirebirdTestDatabase;
using nuv::test::StallingProxy;

// Against a hang only; how fast the program ends is no concern of a test.
constexpr int kPatienceMs = 20000;

const QString kProgram = QStringLiteral(NUV_BINARY_DIR "/tests/library_program");

QProcessEnvironment programEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The server below hands the account over unscrambled.
    env.insert(QStringLiteral("NUV_SCRAMBLE_KEY"), QStringLiteral("0"));
    env.remove(QStringLiteral("NUV_DEFAULT_DB_PASSWORD"));
    return env;
}

// The server's side of the program's connection, scripted on the bare descriptor: Qt would read
// the end of the connection itself and report a reset as an orderly close.
class ScriptedServer {
public:
    ~ScriptedServer() {
        if (m_peer >= 0) ::close(m_peer);
    }

    bool listen() { return m_listener.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return m_listener.serverPort(); }

    // Greets the program and, once it has announced its user, hands over the database, reached
    // on port (the database's own unless given).
    bool handOverDatabase(const FirebirdTestDatabase& db, int port = 0,
                          const std::optional<QString>& password = std::nullopt) {
        if (!m_listener.waitForNewConnection(kPatienceMs)) return false;
        const std::unique_ptr<QTcpSocket> socket(m_listener.nextPendingConnection());
        m_peer = ::fcntl(int(socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
        socket->abort();  // the duplicate keeps the connection
        send("SYSTEM|WELCOME|NUVServer");
        QByteArray received;
        for (QDeadlineTimer deadline(kPatienceMs); !received.contains("KONFIG|USER|");) {
            if (!readSome(received, deadline)) return false;
        }
        send(QStringLiteral("KONFIG|DBPATH|%1|%2|%3")
                 .arg(db.host(), db.path())
                 .arg(port ? port : db.port()));
        send(QStringLiteral("KONFIG|DBACCOUNT|%1|%2").arg(db.user(), password.value_or(db.password())));
        return true;
    }

    // Probes that a program held in a statement has not read yet: one that ends without closing
    // its connection in order leaves them unread, and the system then resets the connection.
    void probe() { sendBytes(QByteArray(8, '\x05')); }

    // Once the program has ended: whether its connection ended in order, everything it sent and
    // then its end, rather than with a reset.
    bool endedInOrder() {
        QByteArray received;
        for (QDeadlineTimer deadline(kPatienceMs);;) {
            const qsizetype before = received.size();
            if (!readSome(received, deadline)) return false;
            if (received.size() == before) return true;
        }
    }

private:
    void send(const QString& telegramm) { sendBytes(nuv::framed(telegramm).toLatin1()); }

    void sendBytes(const QByteArray& bytes) {
        ASSERT_EQ(::send(m_peer, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL),
                  bytes.size());
    }

    // Appends what arrives next; false on a reset or when the deadline passes. Nothing appended
    // means the orderly end.
    bool readSome(QByteArray& received, const QDeadlineTimer& deadline) {
        pollfd readable{m_peer, POLLIN, 0};
        if (::poll(&readable, 1, int(deadline.remainingTime())) <= 0) return false;
        char chunk[4096];
        const ssize_t n = ::recv(m_peer, chunk, sizeof chunk, 0);
        if (n < 0) return false;
        received.append(chunk, n);
        return true;
    }

    QTcpServer m_listener;
    int m_peer = -1;
};

class LibraryProgram : public ::testing::Test {
protected:
    ~LibraryProgram() override {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished();
        }
    }

    // Starts the program and waits until its session is up.
    void start(QStringList arguments) {
        ASSERT_NO_FATAL_FAILURE(launch(std::move(arguments)));
        ASSERT_TRUE(waitForOutput(QStringLiteral("verbunden")));
    }

    // Starts the program and hands it the database, reached on databasePort unless 0.
    void launch(QStringList arguments, int databasePort = 0,
                QProcessEnvironment env = programEnvironment(),
                const std::optional<QString>& password = std::nullopt) {
        ASSERT_TRUE(server.listen());
        program.setProcessEnvironment(env);
        program.start(kProgram,
                      arguments << QStringLiteral("--port") << QString::number(server.port()));
        ASSERT_TRUE(program.waitForStarted());
        pid = program.processId();
        ASSERT_TRUE(server.handOverDatabase(db, databasePort, password));
    }

    // Once the program has ended: its exit as the signal's, after its main loop ended in order.
    void expectEndedInOrderBy(int signal) {
        output += QString::fromLocal8Bit(program.readAllStandardOutput());
        EXPECT_EQ(program.exitStatus(), QProcess::CrashExit);
        EXPECT_EQ(program.exitCode(), signal);
        EXPECT_TRUE(output.endsWith(QStringLiteral("Hauptschleife beendet\n")))
            << output.toStdString();
    }

    // Until the program has said `line` `times` times in all.
    bool waitForOutput(const QString& line, qsizetype times = 1) {
        return QTest::qWaitFor(
            [&] {
                output += QString::fromLocal8Bit(program.readAllStandardOutput());
                return output.split(u'\n').count(line) >= times;
            },
            kPatienceMs);
    }

    // The program's database attachments, as the database server lists them.
    int attachments() const {
        return db
            .rows(QStringLiteral("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE "
                                 "MON$REMOTE_PID = %1")
                      .arg(pid))
            .value(0)
            .toInt();
    }

    bool statementRunning() const {
        return db.rows(QStringLiteral("SELECT COUNT(*) FROM MON$STATEMENTS S JOIN MON$ATTACHMENTS "
                                      "A ON A.MON$ATTACHMENT_ID = S.MON$ATTACHMENT_ID WHERE "
                                      "A.MON$REMOTE_PID = %1 AND S.MON$STATE = 1")
                           .arg(pid))
                   .value(0)
                   .toInt() > 0;
    }

    FirebirdTestDatabase db;
    ScriptedServer server;
    QProcess program;
    qint64 pid = 0;
    QString output;
};

struct StopCase {
    const char* name;
    int signal;
    bool statement;  // a statement of the program runs when the signal comes
    friend void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
};

class LibraryProgramStop : public LibraryProgram, public ::testing::WithParamInterface<StopCase> {};

// Before, the Firebird client took both signals at the program's first attach, shut its database
// connection down and left the program running: only SIGKILL ended it.
TEST_P(LibraryProgramStop, SignalEndsTheProgramWithItsConnectionsClosedInOrder) {
    const StopCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(
        start(c.statement ? QStringList{QStringLiteral("--statement")} : QStringList{}));
    if (c.statement) {
        ASSERT_TRUE(waitForOutput(QStringLiteral("Anweisung läuft")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return statementRunning(); }, kPatienceMs));
    }
    ASSERT_EQ(attachments(), 1);
    server.probe();

    ::kill(pid_t(pid), c.signal);

    ASSERT_TRUE(program.waitForFinished(kPatienceMs)) << "the program does not end";
    expectEndedInOrderBy(c.signal);
    EXPECT_EQ(attachments(), 0) << "the database attachment outlived the program";
    EXPECT_TRUE(server.endedInOrder()) << "the server connection ended with a reset";
    if (c.statement) {
        EXPECT_TRUE(
            output.contains(QStringLiteral("Anweisung abgebrochen: operation was cancelled")))
            << output.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    , LibraryProgramStop,
    ::testing::Values(StopCase{"sigterm", SIGTERM, false}, StopCase{"sigint", SIGINT, false},
                      StopCase{"sigterm_with_a_statement_running", SIGTERM, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The attach to a database that has fallen silent held the stop: the program's main loop waited
// inside it until the grace of 3 seconds ran out and the signal's default action ended it.
TEST_F(LibraryProgram, SignalInsideAnAttachEndsTheProgramInOrder) {
    StallingProxy silent(db.host(), quint16(db.port()));
    silent.stallAfterFirstAnswer();
    ASSERT_TRUE(silent.listen());
    QProcessEnvironment env = programEnvironment();
    // The attach's bound (8.5 s) lies far beyond the grace.
    env.insert(QStringLiteral("NUV_DB_CONNECT_TIMEOUT"), QStringLiteral("8"));
    ASSERT_NO_FATAL_FAILURE(launch({}, silent.port(), env));
    ASSERT_TRUE(QTest::qWaitFor([&] { return silent.connections() > 0; }, kPatienceMs));
    QTest::qWait(1500);

    ::kill(pid_t(pid), SIGTERM);

    ASSERT_TRUE(program.waitForFinished(kPatienceMs)) << "the program does not end";
    expectEndedInOrderBy(SIGTERM);
    EXPECT_FALSE(output.contains(QStringLiteral("verbunden")));
}

// The Firebird client's own handling would shut the connection down at the signal.
TEST_F(LibraryProgram, ProgramThatHandlesTheSignalsItselfKeepsItsConnections) {
    ASSERT_NO_FATAL_FAILURE(start({QStringLiteral("--keep")}));
    int received = 0;
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        ::kill(pid_t(pid), signal);
        ASSERT_TRUE(waitForOutput(QStringLiteral("Signal erhalten"), ++received));
        // Half a second later, long after the Firebird client would have shut it down.
        ASSERT_TRUE(waitForOutput(QStringLiteral("weiter verbunden"), received))
            << output.toStdString();
        EXPECT_EQ(program.state(), QProcess::Running);
        EXPECT_EQ(attachments(), 1);
    }
}

struct EndCase {
    const char* name;
    QStringList arguments;
    int databasePort;                 // 0: the database's own; 1: nothing listens there
    std::optional<QString> password;  // the account's password as the server hands it out
    int status;                       // the program's exit value
    QString said;                     // the start of what applicationEnding said
    QString toStandardError;          // what goes to standard error instead of a window
    friend void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }
};

class LibraryProgramEnd : public LibraryProgram, public ::testing::WithParamInterface<EndCase> {};

// Before, each ended the program with status 0, as a success; the refused login without a word.
// Where nobody could answer (the offscreen platform), the login dialog and the database's message
// box waited for ever; with a QCoreApplication, building them aborted the program.
TEST_P(LibraryProgramEnd, EndsWithTheCausesExitValueAfterSayingWhy) {
    const EndCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(launch(c.arguments, c.databasePort, programEnvironment(), c.password));

    ASSERT_TRUE(program.waitForFinished(kPatienceMs)) << "the program does not end";
    output += QString::fromLocal8Bit(program.readAllStandardOutput());
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << errors.toStdString();
    EXPECT_EQ(program.exitCode(), c.status) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("\nProgrammende: ") + c.said) ||
                output.startsWith(QStringLiteral("Programmende: ") + c.said))
        << output.toStdString();
    EXPECT_EQ(output.count(QStringLiteral("Programmende: ")), 1) << output.toStdString();
    EXPECT_TRUE(output.endsWith(QStringLiteral("Hauptschleife beendet\n"))) << output.toStdString();
    EXPECT_TRUE(errors.contains(c.toStandardError)) << errors.toStdString();
    EXPECT_EQ(attachments(), 0);
}

const QString kDatabaseHead = QStringLiteral("Fehler bei der Verbindung zur Datenbank");
const QString kNoPassword = QStringLiteral(
    "Fehler bei der Verbindung zur Datenbank\r\nDas Datenbankkonto vom NUV-Server hat kein "
    "Passwort; vermutlich ist auf dem NUV-Server kein Datenbankpasswort eingestellt. Es wurde "
    "nichts an die Datenbank gesendet.\r\nDas Programm wird beendet.");
const QString kUnattendedLogin = QStringLiteral(
    "Benutzeranmeldung abgbrochen: Benutzername oder Passwort falsch; im unbeaufsichtigten "
    "Betrieb wird kein Anmeldedialog gezeigt (Host: 127.0.0.1  Port: ");

INSTANTIATE_TEST_SUITE_P(
    , LibraryProgramEnd,
    ::testing::Values(
        EndCase{"refused_login", {QStringLiteral("--login"), QStringLiteral("niemand")}, 0, {}, 77,
                QStringLiteral("Benutzeranmeldung fehlgeschlagen\n"), {}},
        EndCase{"exception_out_of_OnConnected", {QStringLiteral("--throw")}, 0, {}, 70,
                QStringLiteral("Fehler im Programm\n"), {}},
        EndCase{"database_that_cannot_be_opened", {}, 1, {}, 69, kDatabaseHead, {}},
        EndCase{"server_account_without_password", {}, 0, QString(), 69, kNoPassword, {}},
        EndCase{"login_nobody_can_answer", {QStringLiteral("--interactive")}, 0, {}, 67,
                kUnattendedLogin, kUnattendedLogin},
        EndCase{"login_nobody_can_answer_without_QApplication",
                {QStringLiteral("--interactive"), QStringLiteral("--core")}, 0, {}, 67,
                kUnattendedLogin, kUnattendedLogin},
        EndCase{"database_message_box_nobody_can_answer", {QStringLiteral("--interactive")}, 1, {},
                69, kDatabaseHead, kDatabaseHead + u'\n'},
        EndCase{"database_message_box_without_QApplication",
                {QStringLiteral("--interactive"), QStringLiteral("--core")}, 1, {}, 69,
                kDatabaseHead, kDatabaseHead + u'\n'}),
    [](const auto& info) { return std::string(info.param.name); });

// Before, the lock question waited for ever on the offscreen platform, and aborted a program
// with a QCoreApplication. Nobody can say Yes: the lock of the other workstation stays.
TEST_F(LibraryProgram, LockQuestionNobodyCanAnswerIsDeclined) {
    for (const bool core : {false, true}) {
        SCOPED_TRACE(core ? "QCoreApplication" : "offscreen");
        db.isql(QStringLiteral("DELETE FROM LOCKINGS;\nINSERT INTO LOCKINGS (MODUL, BENUTZER, "
                               "COMPUTER, LOCKDATE) VALUES ('LAGEKARTE', 'B', 'PC2', "
                               "CURRENT_TIMESTAMP);\nCOMMIT;\n"));
        ScriptedServer lockServer;
        ASSERT_TRUE(lockServer.listen());
        QProcess lockProgram;
        lockProgram.setProcessEnvironment(programEnvironment());
        QStringList arguments{QStringLiteral("--lock"), QStringLiteral("--port"),
                              QString::number(lockServer.port())};
        if (core) arguments << QStringLiteral("--core");
        lockProgram.start(kProgram, arguments);
        ASSERT_TRUE(lockProgram.waitForStarted());
        ASSERT_TRUE(lockServer.handOverDatabase(db));

        ASSERT_TRUE(lockProgram.waitForFinished(kPatienceMs)) << "the program does not end";
        const QString said = QString::fromLocal8Bit(lockProgram.readAllStandardOutput());
        const QString errors = QString::fromLocal8Bit(lockProgram.readAllStandardError());
        EXPECT_EQ(lockProgram.exitStatus(), QProcess::NormalExit) << errors.toStdString();
        EXPECT_EQ(lockProgram.exitCode(), 0);
        EXPECT_TRUE(said.contains(QStringLiteral("\nSperre: nein\n"))) << said.toStdString();
        EXPECT_TRUE(errors.contains(QStringLiteral(
            "Locking: Das Bearbeiten der \"Lagekarte\" ist nicht möglich, da diese "
            "Funktionalität seit ")))
            << errors.toStdString();
        EXPECT_TRUE(errors.contains(QStringLiteral(
            "Wollen Sie die Funktionalität jetzt übernehmen? Nein (unbeaufsichtigter Betrieb).\n")))
            << errors.toStdString();
        EXPECT_EQ(db.rows(QStringLiteral("SELECT BENUTZER, COMPUTER FROM LOCKINGS")),
                  QStringList{QStringLiteral("B|PC2")});
    }
}

// A settings file that the program's user could not read was skipped in silence, with the
// scramble key 0 and empty digest parts.
TEST(LibraryProgramSettings, SettingsFileThatCannotBeReadFailsTheFirstUseOfTheLibrary) {
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("library_program"));
    ASSERT_TRUE(QFile::copy(kProgram, program));
    const QString ini = nuv::test::writeUnreadableSettings(dir.path());
    ASSERT_FALSE(ini.isEmpty());

    QProcess process;
    process.setProcessEnvironment(programEnvironment());
    process.setChildProcessModifier(nuv::test::dropFileAccessOverrideForProgram);
    process.start(program, {QStringLiteral("--port"), QStringLiteral("1")});
    ASSERT_TRUE(process.waitForFinished(kPatienceMs));

    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_EQ(QString::fromLocal8Bit(process.readAllStandardOutput()),
              QStringLiteral("Fehler: Installationseinstellungen können nicht gelesen werden: "
                             "%1: %2.\n")
                  .arg(ini, QString::fromLocal8Bit(std::strerror(EACCES))));
}

}  // namespace
