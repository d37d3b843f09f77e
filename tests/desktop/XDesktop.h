#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace nuv::test {

// A private X11 desktop for the look tests: an Xvfb server on a display number the server picks
// itself (so parallel tests never meet), the window manager openbox on it, and the logical DPI
// set the way desktops set it (the Xft.dpi resource). Both processes end with the object, and
// with the test program should it die first.
class XDesktop {
public:
    explicit XDesktop(int dpi);
    ~XDesktop();
    XDesktop(const XDesktop&) = delete;
    XDesktop& operator=(const XDesktop&) = delete;

    // Empty when the desktop runs; what failed otherwise.
    QString error() const { return sError; }
    // ":<number>", for DISPLAY.
    QString display() const { return sDisplay; }

    // Runs an X client tool against this desktop and returns its output; a tool that fails or
    // hangs yields an empty result.
    QByteArray run(const QString& program, const QStringList& arguments) const;

private:
    bool startServer(int dpi);
    bool startWindowManager();
    QProcessEnvironment environment() const;

    QString sError;
    QString sDisplay;
    QTemporaryDir oHome;
    std::unique_ptr<QProcess> pServer;
    std::unique_ptr<QProcess> pWindowManager;
};

// The desktop the test program runs on, with the DPI it was started for.
XDesktop& currentDesktop();
int currentDpi();

}  // namespace nuv::test
