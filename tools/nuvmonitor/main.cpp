// nuvmonitor: who is connected to the NUV-Server, what changes, and the map module lock.

#include "MonitorWindow.h"

#include <nuv/Exceptions.h>
#include <nuv/NUVTranslations.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <cstdio>

// Reads the options, opens the window and runs it until the program ends. The exit code is 2 for
// an invalid port, 1 when opening the connection throws, and otherwise the event loop's status.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The parser's --version output uses this name and version, so both must be set before process
    // runs.
    QApplication::setApplicationName(QStringLiteral("nuvmonitor"));
    QApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION_TEXT));
    // Before the client would: the parser's own texts (--help, --version) are Qt's.
    nuv::installGermanQtTranslations();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Zeigt die am NUV-Server angemeldeten Benutzer und seine Änderungsmeldungen und sperrt "
        "und gibt die Lagekarte frei."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption serverOption(QStringLiteral("server"),
                                          QStringLiteral("Rechner des NUV-Servers (127.0.0.1)."),
                                          QStringLiteral("rechner"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port des NUV-Servers (2200)."),
                                        QStringLiteral("port"), QStringLiteral("2200"));
    const QCommandLineOption userOption(QStringLiteral("user"),
                                        QStringLiteral("Benutzername, den die Anmeldung vorschlägt."),
                                        QStringLiteral("name"));
    parser.addOptions({serverOption, portOption, userOption});
    // For --help, --version or an unknown option this call ends the program itself, so the code
    // below sees only accepted options.
    parser.process(app);

    MonitorWindow::Settings settings;
    settings.ServerName = parser.value(serverOption);
    bool ok = false;
    settings.ServerPort = parser.value(portOption).toInt(&ok);
    // "abc" fails through ok, while "70000" parses as a number and is caught by the range check.
    if (!ok || settings.ServerPort < 1 || settings.ServerPort > 65535) {
        std::fprintf(stderr, "nuvmonitor: Ungültiger Port: %s (erwartet wird 1 bis 65535)\n",
                     qUtf8Printable(parser.value(portOption)));
        return 2;
    }
    // This option has no default, so the name is empty when --user is not given.
    settings.UserName = parser.value(userOption);

    MonitorWindow window(settings);
    window.show();
    try {
        // Only what Start throws directly is caught here; Exec and its event loop run outside this
        // try.
        window.Start();
    } catch (const nuv::Exception& e) {
        QMessageBox::critical(&window, window.windowTitle(), e.message());
        return 1;
    }
    return window.Exec();
}
