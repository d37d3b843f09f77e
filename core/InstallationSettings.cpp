#include "InstallationSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace nuv {

namespace {

struct Key {
    const char* iniName;
    const char* envName;
};

constexpr Key kDefaultDbPassword{"DefaultDBPassword", "NUV_DEFAULT_DB_PASSWORD"};
constexpr Key kLoginHashPrefix{"LoginHashPrefix", "NUV_LOGIN_HASH_PREFIX"};
constexpr Key kLoginHashSuffix{"LoginHashSuffix", "NUV_LOGIN_HASH_SUFFIX"};
constexpr Key kChecksumText{"ChecksumText", "NUV_CHECKSUM_TEXT"};
constexpr Key kScrambleKey{"ScrambleKey", "NUV_SCRAMBLE_KEY"};
constexpr Key kWireCodepage{"WireCodepage", "NUV_WIRE_CODEPAGE"};
constexpr Key kDbLockTimeout{"DBLockTimeout", "NUV_DB_LOCK_TIMEOUT"};

class Source {
public:
    explicit Source(const QString& programDir) {
        for (const QString& path :
             {QDir(programDir).filePath(QStringLiteral("nuv.ini")), QStringLiteral("/etc/nuv/nuv.ini")}) {
            if (QFileInfo::exists(path))
                m_files.push_back(std::make_unique<QSettings>(path, QSettings::IniFormat));
        }
    }

    std::optional<QString> value(const Key& key) const {
        if (qEnvironmentVariableIsSet(key.envName)) return qEnvironmentVariable(key.envName);
        for (const auto& file : m_files) {
            const QString name = QStringLiteral("NUV/") + QLatin1String(key.iniName);
            if (file->contains(name)) return file->value(name).toString();
        }
        return std::nullopt;
    }

    void read(const Key& key, QString& target) const {
        if (auto v = value(key)) target = *v;
    }

    template <typename Int>
    void readInt(const Key& key, Int& target) const {
        if (auto v = value(key)) {
            bool ok = false;
            const int number = v->trimmed().toInt(&ok, 0);
            if (ok && number >= 0 && number <= std::numeric_limits<Int>::max())
                target = static_cast<Int>(number);
        }
    }

private:
    std::vector<std::unique_ptr<QSettings>> m_files;
};

std::optional<InstallationSettings>& current() {
    static std::optional<InstallationSettings> settings;
    return settings;
}

}  // namespace

InstallationSettings InstallationSettings::load(const QString& programDir) {
    const Source source(programDir);
    InstallationSettings s;
    source.read(kDefaultDbPassword, s.defaultDbPassword);
    source.read(kLoginHashPrefix, s.loginHashPrefix);
    source.read(kLoginHashSuffix, s.loginHashSuffix);
    source.read(kChecksumText, s.checksumText);
    source.readInt(kScrambleKey, s.scrambleKey);
    source.read(kWireCodepage, s.wireCodepage);
    if (s.wireCodepage.isEmpty()) s.wireCodepage = QStringLiteral("windows-1252");
    source.readInt(kDbLockTimeout, s.dbLockTimeoutSeconds);
    return s;
}

const InstallationSettings& installationSettings() {
    auto& settings = current();
    if (!settings) {
        const QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                                         : QDir::currentPath();
        settings = InstallationSettings::load(dir);
    }
    return *settings;
}

void setInstallationSettings(const InstallationSettings& settings) { current() = settings; }

}  // namespace nuv
