#include "CloseToolRunner.h"
#include "StandInWithDatabase.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>

namespace nuv::test {

namespace {

constexpr int kToolPort = 2200;
// The tool ends itself 9 s after its start; this bounds a run that never ends.
constexpr int kRunLimitMs = 60000;

QString programPath(const QString& dir) { return dir + QStringLiteral("/nuvcloseeinsatz"); }

// The peak resident set of a running process so far (VmHWM), 0 once it is gone.
qint64 peakResidentKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // A line such as "VmHWM:   5120 kB" loses its 6-character key, is trimmed to "5120 kB" and
        // gives 5120.
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

QStringList logEntries(const QString& dir) {
    QFile file(dir + QStringLiteral("/nuvcloseeinsatz.log"));
    QStringList entries;
    if (!file.open(QIODevice::ReadOnly)) return entries;
    const QStringList lines =
        QString::fromLocal8Bit(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // Only the length of the sample stamp counts: 22 characters are cut, so the level and the text
    // remain.
    for (const QString& line : lines) entries << line.mid(QStringLiteral("15.12.26 | 13:45:07 | ").size());
    return entries;
}

}  // namespace

CloseToolRunner::CloseToolRunner() : m_runLimitMs(kRunLimitMs) {
    const QString built = QStringLiteral(NUV_BINARY_DIR "/closetool/nuvcloseeinsatz");
    if (!QFile::copy(built, programPath(m_dir.path())))
        ADD_FAILURE() << "cannot copy the close tool from " << built.toStdString();
    serveDatabase(m_server, m_db);
    m_server.setEnqInterval(0);
}

void CloseToolRunner::writeSettings(const QByteArray& lines) {
    QFile file(m_dir.path() + QStringLiteral("/nuv.ini"));
    // WriteOnly truncates the file, so each call replaces the earlier settings.
    if (!file.open(QIODevice::WriteOnly) || file.write("[NUV]\n" + lines + '\n') < 0)
        ADD_FAILURE() << "cannot write the settings beside the program";
}

QStringList CloseToolRunner::log() const { return logEntries(m_dir.path()); }

void CloseToolRunner::startServer() {
    // A failed ASSERT leaves only this function; the calling test goes on unless it checks for
    // fatal failures.
    ASSERT_TRUE(m_server.listen(QHostAddress::LocalHost, kToolPort))
        << m_server.errorString().toStdString();
}

bool CloseToolRunner::isAnnouncement(const QString& telegram) {
    return telegram.startsWith(QLatin1String("UPDATE|EMITTEL|")) ||
           telegram.startsWith(QLatin1String("EINSATZ|UPDATE|"));
}

CloseToolRunner::Outcome CloseToolRunner::run(const QStringList& arguments) {
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The database account must come from the server, as in a dispatch centre.
    env.remove(QStringLiteral("NUV_DEFAULT_DB_PASSWORD"));
    // Inserted last, so a test's own variables win over the lines above, even over the removed
    // password.
    env.insert(m_environment);
    tool.setProcessEnvironment(env);
    if (m_childSetup) tool.setChildProcessModifier(m_childSetup);
    QElapsedTimer clock;
    clock.start();
    tool.start(programPath(m_dir.path()), arguments);
    Outcome outcome;
    if (!tool.waitForStarted()) {
        ADD_FAILURE() << "the close tool does not start";
        return outcome;
    }
    // The server stand-in lives on this thread's event loop: wait on it, not blocking it.
    const qint64 pid = tool.processId();
    m_pid = pid;
    const bool ended = QTest::qWaitFor(
        [&] {
            // The peak can only grow while the program lives and reads 0 once it is gone, so the
            // maximum keeps the last good sample; a rise just before the exit can go unseen.
            outcome.peakKiB = std::max(outcome.peakKiB, peakResidentKiB(pid));
            return tool.state() == QProcess::NotRunning;
        },
        m_runLimitMs);
    m_pid = 0;
    outcome.seconds = clock.nsecsElapsed() / 1e9;
    if (!ended) {
        tool.kill();
        tool.waitForFinished();
        ADD_FAILURE() << "the close tool did not end by itself";
    }
    // A crash or the kill above gives -1, the same as a program that never started.
    outcome.exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    outcome.log = logEntries(m_dir.path());
    outcome.output = QString::fromLocal8Bit(tool.readAllStandardOutput());
    outcome.standardError = QString::fromLocal8Bit(tool.readAllStandardError())
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Keeps the lines that open with a single digit in angle brackets.
    outcome.journal =
        outcome.standardError.filter(QRegularExpression(QStringLiteral("^<\\d>")));
    for (const auto& received : m_server.received())
        if (isAnnouncement(received.telegramm)) outcome.telegrams << received.telegramm;
    return outcome;
}

}  // namespace nuv::test
