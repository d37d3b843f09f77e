// nuvmonitor: who is connected to the NUV-Server, what changes, and the map module lock.

#include "MonitorWindow.h"

#include <Exceptions.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("nuvmonitor"));
    QApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION_TEXT));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Shows the users connected to the NUV-Server and its change notifications, and takes "
        "and releases the map module lock."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption serverOption(QStringLiteral("server"),
                                          QStringLiteral("NUV-Server host (127.0.0.1)."),
                                          QStringLiteral("host"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("NUV-Server port (2200)."),
                                        QStringLiteral("port"), QStringLiteral("2200"));
    const QCommandLineOption userOption(QStringLiteral("user"),
                                        QStringLiteral("User name offered at the login."),
                                        QStringLiteral("name"));
    parser.addOptions({serverOption, portOption, userOption});
    parser.process(app);

    MonitorWindow::Settings settings;
    settings.ServerName = parser.value(serverOption);
    bool ok = false;
    settings.ServerPort = parser.value(portOption).toInt(&ok);
    if (!ok || settings.ServerPort < 1 || settings.ServerPort > 65535) {
        std::fprintf(stderr, "nuvmonitor: invalid port: %s\n", qPrintable(parser.value(portOption)));
        return 2;
    }
    settings.UserName = parser.value(userOption);

    MonitorWindow window(settings);
    window.show();
    try {
        window.Start();
    } catch (const nuv::Exception& e) {
        QMessageBox::critical(&window, window.windowTitle(), e.message());
        return 1;
    }
    return app.exec();
}
