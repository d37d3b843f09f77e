// nuvmonitor: who is connected to the NUV-Server, what changes, and the map module lock.

#include "MonitorWindow.h"

#include <nuv/Exceptions.h>
#include <nuv/NUVTranslations.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <cstdio>

namespace {

struct Options {
    QCommandLineOption server{QStringLiteral("server"),
                              QStringLiteral("Rechner des NUV-Servers (127.0.0.1)."),
                              QStringLiteral("rechner"), QStringLiteral("127.0.0.1")};
    QCommandLineOption port{QStringLiteral("port"), QStringLiteral("Port des NUV-Servers (2200)."),
                            QStringLiteral("port"), QStringLiteral("2200")};
    QCommandLineOption user{QStringLiteral("user"),
                            QStringLiteral("Benutzername, den die Anmeldung vorschlägt."),
                            QStringLiteral("name")};
};

// Qt's own texts of the parser (--help, --version) take the translator installed at this call.
void describe(QCommandLineParser& parser, const Options& options) {
    parser.setApplicationDescription(QStringLiteral(
        "Zeigt die am NUV-Server angemeldeten Benutzer und seine Änderungsmeldungen und sperrt "
        "und gibt die Lagekarte frei."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({options.server, options.port, options.user});
}

// The server's port from the command line; 0 where it is none (1 to 65535).
int serverPort(const QCommandLineParser& parser, const Options& options) {
    bool ok = false;
    const int port = parser.value(options.port).toInt(&ok);
    return ok && port >= 1 && port <= 65535 ? port : 0;
}

// --help, --help-all, --version and a port that is none end the program before its window
// opens: they need no screen.
bool endsBeforeWindow(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    const Options options;
    describe(parser, options);
    parser.parse(arguments);
    return parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all")) ||
           parser.isSet(QStringLiteral("version")) || serverPort(parser, options) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Without a display the window system's platform would abort the program before it could
    // print its help or its error.
    if (endsBeforeWindow(argc, argv)) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("nuvmonitor"));
    QApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION_TEXT));
    // Before the client would: the parser's own texts (--help, --version) are Qt's.
    nuv::installGermanQtTranslations();

    QCommandLineParser parser;
    const Options options;
    describe(parser, options);
    parser.process(app);

    MonitorWindow::Settings settings;
    settings.ServerName = parser.value(options.server);
    settings.ServerPort = serverPort(parser, options);
    if (settings.ServerPort == 0) {
        std::fprintf(stderr, "nuvmonitor: Ungültiger Port: %s (erwartet wird 1 bis 65535)\n",
                     qUtf8Printable(parser.value(options.port)));
        return 2;
    }
    settings.UserName = parser.value(options.user);

    MonitorWindow window(settings);
    window.show();
    try {
        window.Start();
    } catch (const nuv::Exception& e) {
        QMessageBox::critical(&window, window.windowTitle(), e.message());
        return 1;
    }
    return window.Exec();
}
