// A plugin for Qt's platform factory ("planted") that an attacker could leave in a folder: it
// does nothing but leave a mark when a program loads it, the file NUV_PLANTED_PLUGIN_MARK names.
#include <QObject>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace {

const struct Mark {
    Mark() {
        if (const char* path = std::getenv("NUV_PLANTED_PLUGIN_MARK")) {
            const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (fd >= 0) ::close(fd);
        }
    }
} mark;

}  // namespace

class PlantedPlatformPlugin : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3" FILE
                      "planted_qt_plugin.json")
};

#include "planted_qt_plugin.moc"
