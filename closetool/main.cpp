#include "CommandLine.h"
#include "ufrmmain.h"

#include <QApplication>
#include <cstdio>
#include <sys/prctl.h>
#include <unistd.h>

#include <nuv/NUVDatabase.h>
#include <nuv/StopSignals.h>

int main(int argc, char** argv) {
    // Before anything holds a secret: the database password must not reach a core dump, and
    // no other process of the service user may read the tool's memory.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // First: a signal that came before the window exists is noted and logged once it does. The
    // tool stops by itself (its run polls); the signal cancels only the database call in hand,
    // which it would otherwise wait for.
    nuv::StopSignals::takeOver({.cancelCalls = true, .quit = false, .end = false});
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLine commandLine = parseCommandLine(arguments);
    if (commandLine.help) {
        std::fputs(usageText().toLocal8Bit().constData(), stdout);
        return 0;
    }

    // Unattended runs from cron or systemd have no screen: the window then lives offscreen.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt takes options of its own from the arguments it is given (-platform, -platformpluginpath,
    // -plugin, -style, -stylesheet, -qwindowgeometry, -session, -reverse, -qmljsdebugger, ...),
    // and some of them load code from a folder: it is given the program's name alone.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    QApplication::setApplicationName(QStringLiteral("NUV Autoclose"));
    QApplication::setApplicationDisplayName(QStringLiteral("NUV Autoclose"));

    int status = 0;
    {
        Tfrmmain frmmain(commandLine);
        frmmain.show();
        app.exec();
        status = static_cast<int>(frmmain.exitStatus());
    }  // the log is closed here
    // An attach given up at its bound may still sit inside the Firebird client, whose clean-up
    // at exit would wait for it.
    if (nuv::abandonedDatabaseCalls() > 0) {
        std::fflush(nullptr);
        _exit(status);
    }
    return status;
}
