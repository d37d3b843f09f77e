#include <fcntl.h>
#include <nuv/Exceptions.h>
#include <nuv/InstallationSettings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStringEncoder>
#include <algorithm>
#include <cerrno>
#include <cstring>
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
constexpr Key kDbConnectTimeout{"DBConnectTimeout", "NUV_DB_CONNECT_TIMEOUT"};
constexpr Key kServerCloseTimeout{"ServerCloseTimeout", "NUV_SERVER_CLOSE_TIMEOUT"};
constexpr Key kLogFolder{"LogFolder", "NUV_LOG_FOLDER"};
constexpr Key kReconnectOnDatabaseFailure{"ReconnectOnDatabaseFailure",
                                          "NUV_RECONNECT_ON_DATABASE_FAILURE"};

// A file that is there but cannot be read stops the load like an invalid value: going on without
// it would use the built-in values in silence (the scramble key 0, empty digest parts), which
// would show only later as a failed login. QSettings reads what it can and says nothing.
IOError unreadable(const QString& path, int error) {
    return IOError(QStringLiteral("Installationseinstellungen können nicht gelesen werden: %1: %2.")
                       .arg(path, QString::fromLocal8Bit(std::strerror(error))));
}

std::unique_ptr<QSettings> openSettingsFile(const QString& path) {
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return nullptr;
        throw unreadable(path, errno);
    }
    struct stat info {};
    const bool folder = ::fstat(descriptor, &info) == 0 && S_ISDIR(info.st_mode);
    ::close(descriptor);
    if (folder) throw unreadable(path, EISDIR);
    return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

class Source {
public:
    explicit Source(const QString& programDir) {
        for (const QString& path : {QDir(programDir).filePath(QStringLiteral("nuv.ini")),
                                    QStringLiteral("/etc/nuv/nuv.ini")}) {
            if (auto file = openSettingsFile(path)) m_files.push_back(std::move(file));
        }
    }

    void read(const Key& key, QString& target) const {
        if (auto v = value(key)) target = v->text;
    }

    // Decimal digits only, blanks around them aside: "0141" is 141, never octal, and "0x2A" is no
    // number. A value that is not a number in range stops the program instead of falling back to
    // a default that would only show later, as a failed login or a statement that never waits.
    template <typename Int>
    void readNumber(const Key& key, Int& target, qint64 min, qint64 max) const {
        const auto v = value(key);
        if (!v || v->text.trimmed().isEmpty()) return;
        const QString digits = v->text.trimmed();
        const bool decimal = std::all_of(digits.begin(), digits.end(),
                                         [](QChar c) { return c >= u'0' && c <= u'9'; });
        bool ok = false;
        const qint64 number = decimal ? digits.toLongLong(&ok, 10) : 0;
        if (!ok || number < min || number > max)
            throw invalid(key, *v,
                          QStringLiteral("erwartet wird eine ganze Dezimalzahl von %1 bis %2")
                              .arg(min)
                              .arg(max));
        target = static_cast<Int>(number);
    }

    void readCodepage(const Key& key, QString& target) const {
        const auto v = value(key);
        if (!v || v->text.isEmpty()) return;
        if (!QStringEncoder(v->text.toLatin1().constData()).isValid())
            throw invalid(key, *v, QStringLiteral("die Codepage ist unbekannt"));
        target = v->text;
    }

private:
    struct Value {
        QString text;
        QString origin;  // the environment variable or the file it came from
    };

    std::optional<Value> value(const Key& key) const {
        if (qEnvironmentVariableIsSet(key.envName))
            return Value{qEnvironmentVariable(key.envName),
                         QStringLiteral("Umgebungsvariable ") + QLatin1String(key.envName)};
        for (const auto& file : m_files) {
            const QString name = QStringLiteral("NUV/") + QLatin1String(key.iniName);
            if (file->contains(name)) return Value{file->value(name).toString(), file->fileName()};
        }
        return std::nullopt;
    }

    // The value itself stays out of the message: some settings are secrets.
    static Exception invalid(const Key& key, const Value& v, const QString& expected) {
        return Exception(QStringLiteral("Ungültige Installationseinstellung %1 (%2): %3.")
                             .arg(QLatin1String(key.iniName), v.origin, expected));
    }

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
    source.readNumber(kScrambleKey, s.scrambleKey, 0, 255);
    source.readCodepage(kWireCodepage, s.wireCodepage);
    // Firebird takes a lock timeout of at most 32767 seconds; 0 means not waiting at all.
    source.readNumber(kDbLockTimeout, s.dbLockTimeoutSeconds, 0, 32767);
    // Firebird takes 0 for its own default of minutes; at most 8 so that a database that never
    // answers is given up inside the close tool's 9 seconds.
    source.readNumber(kDbConnectTimeout, s.dbConnectTimeoutSeconds, 1, 8);
    // At most a minute, so that the close tool stopped by systemd still ends within the 90
    // seconds the service manager gives it.
    source.readNumber(kServerCloseTimeout, s.serverCloseTimeoutSeconds, 1, 60);
    return s;
}

QString InstallationSettings::logFolder(const QString& programDir) {
    QString folder;
    try {
        Source(programDir).read(kLogFolder, folder);
    } catch (const IOError&) {
        // A settings file that cannot be read is load()'s to report; the log that says so goes
        // beside the program.
    }
    return QDir::cleanPath(QDir(programDir).filePath(folder));
}

bool InstallationSettings::reconnectOnDatabaseFailure(const QString& programDir) {
    int on = 0;
    Source(programDir).readNumber(kReconnectOnDatabaseFailure, on, 0, 1);
    return on == 1;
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
