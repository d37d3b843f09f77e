/*
 * Brings up an Xvfb server, sets the font DPI on its root window and then starts openbox, all
 * within the constructor. The server's answer becomes sDisplay, which environment() passes on to
 * xprop and openbox, so neither can run before it is known. A step that fails puts its reason into
 * sError and ends the start; the caller has to ask for it through error(). The destructor stops
 * what was started, in the opposite order.
 */
#include "XDesktop.h"

#include <QDeadlineTimer>
#include <QThread>
#include <csignal>
#include <sys/prctl.h>

namespace nuv::test {

namespace {

constexpr int kStartTimeoutMs = 30000;

// The modifier runs in the child before the program is executed, so it must be set before start().
// The kernel sends the signal when the thread that called start() ends, so that thread has to
// outlive the desktop.
std::unique_ptr<QProcess> childProcess(const QProcessEnvironment& environment) {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment);
    // A test program killed by a timeout takes its X server and window manager with it.
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    return process;
}

// Waits up to five seconds after the polite request and five more after the kill. A null pointer
// is normal here: a start that failed early never created the process.
void stop(std::unique_ptr<QProcess>& process) {
    if (!process || process->state() == QProcess::NotRunning) return;
    process->terminate();
    if (!process->waitForFinished(5000)) {
        process->kill();
        process->waitForFinished(5000);
    }
}

}  // namespace

XDesktop::XDesktop(int dpi) {
    if (!oHome.isValid()) {
        sError = QStringLiteral("no temporary folder");
        return;
    }
    if (startServer(dpi)) startWindowManager();
}

// The window manager is a client of the server and goes first, while its connection still stands.
XDesktop::~XDesktop() {
    stop(pWindowManager);
    stop(pServer);
}

QProcessEnvironment XDesktop::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), sDisplay);
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // The window manager reads no configuration of the user running the tests.
    env.insert(QStringLiteral("HOME"), oHome.path());
    // An inherited XDG_CONFIG_HOME would take precedence over HOME, so these folders are
    // redirected too.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), oHome.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), oHome.filePath(QStringLiteral("cache")));
    return env;
}

bool XDesktop::startServer(int dpi) {
    pServer = childProcess(QProcessEnvironment::systemEnvironment());
    // -displayfd: the server takes the first free display number and writes it to stdout.
    pServer->start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                    QStringLiteral("0"), QStringLiteral("1920x1440x24"), QStringLiteral("-dpi"),
                    QString::number(dpi), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                    // The resources set before the first lasting client must stay.
                    QStringLiteral("-noreset")});
    QByteArray number;
    const QDeadlineTimer deadline(kStartTimeoutMs);
    // The number may arrive in pieces and is complete only with its newline: a "9" may be the
    // start of "99". A server that exits ends the loop early, and the waits share one deadline.
    while (!number.contains('\n') && pServer->state() != QProcess::NotRunning &&
           !deadline.hasExpired()) {
        pServer->waitForReadyRead(static_cast<int>(deadline.remainingTime()));
        number += pServer->readAllStandardOutput();
    }
    if (!number.contains('\n')) {
        sError = QStringLiteral("Xvfb did not start: ") +
                 QString::fromLocal8Bit(pServer->readAllStandardError());
        return false;
    }
    sDisplay = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
    // What desktops set for their font DPI; Qt scales its windows by it.
    const QString resources = QStringLiteral("Xft.dpi:\t%1\n").arg(dpi);
    run(QStringLiteral("xprop"),
        {QStringLiteral("-root"), QStringLiteral("-f"), QStringLiteral("RESOURCE_MANAGER"),
         QStringLiteral("8s"), QStringLiteral("-set"), QStringLiteral("RESOURCE_MANAGER"),
         resources});
    // The result of the write above is not checked; reading the resource back decides, and an
    // xprop that fails returns nothing and so ends here too.
    if (!run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("RESOURCE_MANAGER")})
             .contains(QString::number(dpi).toLatin1())) {
        sError = QStringLiteral("Xft.dpi not set on ") + sDisplay;
        return false;
    }
    return true;
}

bool XDesktop::startWindowManager() {
    pWindowManager = childProcess(environment());
    pWindowManager->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    pWindowManager->setStandardOutputFile(QProcess::nullDevice());
    pWindowManager->start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    // The window manager is ready once it announces itself on the root window.
    const QDeadlineTimer deadline(kStartTimeoutMs);
    while (!deadline.hasExpired() && pWindowManager->state() != QProcess::NotRunning) {
        const QByteArray check = run(QStringLiteral("xprop"),
                                     {QStringLiteral("-root"), QStringLiteral("-notype"),
                                      QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
        if (check.contains("window id")) return true;
        QThread::msleep(50);
    }
    sError = QStringLiteral("openbox did not start on ") + sDisplay;
    return false;
}

QByteArray XDesktop::run(const QString& program, const QStringList& arguments) const {
    QProcess tool;
    tool.setProcessEnvironment(environment());
    tool.start(program, arguments);
    // A tool that could not be started also makes waitForFinished() return false, so it yields the
    // same empty result as a timeout.
    if (!tool.waitForFinished(10000) || tool.exitStatus() != QProcess::NormalExit ||
        tool.exitCode() != 0) {
        tool.kill();
        return {};
    }
    return tool.readAllStandardOutput();
}

}  // namespace nuv::test
