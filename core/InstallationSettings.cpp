#include <fcntl.h>
#include <grp.h>
#include <nuv/AsciiCase.h>
#include <nuv/Exceptions.h>
#include <nuv/InstallationSettings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QList>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QStringList>
#include <QStringView>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <utility>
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
constexpr Key kAsyncAttachments{"AsyncAttachments", "NUV_ASYNC_ATTACHMENTS"};

// Names the file read instead of /etc/nuv/nuv.ini; set but empty, no such file is read. For a
// program that must not see the machine's installation (the tests) or that keeps its own.
constexpr char kSettingsFileVariable[] = "NUV_SETTINGS_FILE";

// Every key a program of the library reads from the files; any other is named in a warning, so
// that a misspelt one does not pass for set. The server stand-in's own settings are environment
// variables only.
constexpr const Key* kKnownKeys[] = {&kDefaultDbPassword,
                                     &kLoginHashPrefix,
                                     &kLoginHashSuffix,
                                     &kChecksumText,
                                     &kScrambleKey,
                                     &kWireCodepage,
                                     &kDbLockTimeout,
                                     &kDbConnectTimeout,
                                     &kServerCloseTimeout,
                                     &kLogFolder,
                                     &kReconnectOnDatabaseFailure,
                                     &kAsyncAttachments};

// Whom to ask when a file its group may read is refused: the package's /etc/nuv/nuv.ini is
// root:nuv 0640 because it holds the database password, so whoever runs a program on the library
// (a service, a workstation's user, a developer) must be in that group.
QString groupHint(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !(st.st_mode & S_IRGRP))
        return {};
    char buffer[4096];
    struct group entry {};
    struct group* found = nullptr;
    if (::getgrgid_r(st.st_gid, &entry, buffer, sizeof buffer, &found) != 0 || !found) return {};
    return QStringLiteral(" Lesen dürfen sie nur ihr Besitzer und die Gruppe %1: wer das Programm "
                          "startet, muss Mitglied der Gruppe %1 sein.")
        .arg(QString::fromLocal8Bit(found->gr_name));
}

// A file that is there but cannot be read stops the load like an invalid value: going on without
// it would use the built-in values in silence (the scramble key 0, empty digest parts), which
// would show only later as a failed login.
IOError unreadable(const QString& path, int error) {
    return IOError(QStringLiteral("Installationseinstellungen können nicht gelesen werden: %1: %2.%3")
                       .arg(path, QString::fromLocal8Bit(std::strerror(error)),
                            error == EACCES ? groupHint(path) : QString()));
}

// The file's bytes, or nothing when there is no such file.
std::optional<QByteArray> readWhole(const QString& path) {
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        throw unreadable(path, errno);
    }
    const auto closed = qScopeGuard([descriptor] { ::close(descriptor); });
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(descriptor, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw unreadable(path, errno);  // a folder: EISDIR
        if (n == 0) return bytes;
        bytes.append(buffer, n);
    }
}

bool isBlank(QChar c) { return c == u' ' || c == u'\t'; }

QStringView trimmedBlanks(QStringView text) {
    while (!text.isEmpty() && isBlank(text.front())) text = text.sliced(1);
    while (!text.isEmpty() && isBlank(text.back())) text.chop(1);
    return text;
}

// One nuv.ini as written, in UTF-8. A value is the text after the first "=" with the blanks at its
// ends removed; one wholly in double quotes loses them and nothing else, so that blanks at its ends
// can be kept. Nothing in a value is special: a ",", ";", "#", "\" or "=" in a password is part of
// it. Whole lines beginning with ";" or "#" are comments. Section and key names are compared in
// ASCII without case; only [NUV] is read.
class SettingsFile {
public:
    SettingsFile(QString path, QByteArray bytes) : m_path(std::move(path)) {
        if (bytes.startsWith("\xef\xbb\xbf")) bytes.remove(0, 3);
        bool inNuv = false;
        const QList<QByteArray> lines = bytes.split('\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const qsizetype number = i + 1;
            QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString text = utf8.decode(lines[i]);
            QStringView line = text;
            if (line.endsWith(u'\r')) line.chop(1);
            line = trimmedBlanks(line);
            if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#')) continue;
            // Not UTF-8 (a password written in Latin-1), the value would be another one.
            if (utf8.hasError()) {
                if (!m_invalidLine) m_invalidLine = number;
                continue;
            }
            if (line.startsWith(u'[') && line.endsWith(u']')) {
                inNuv =
                    asciiUpper(trimmedBlanks(line.sliced(1, line.size() - 2)).toString()) == u"NUV";
                continue;
            }
            const qsizetype equals = line.indexOf(u'=');
            const QString name =
                trimmedBlanks(line.first(std::max<qsizetype>(equals, 0))).toString();
            if (name.isEmpty()) {
                if (!m_invalidLine) m_invalidLine = number;
                continue;
            }
            const auto known = std::find_if(
                std::begin(kKnownKeys), std::end(kKnownKeys),
                [&](const Key* k) { return asciiUpper(name) == asciiUpper(k->iniName); });
            if (!inNuv)
                m_unread << QStringLiteral(
                                "Installationseinstellung %1 (%2, Zeile %3) steht nicht "
                                "im Abschnitt [NUV] und wird nicht beachtet.")
                                .arg(name, m_path, QString::number(number));
            else if (known == std::end(kKnownKeys))
                m_unread << QStringLiteral(
                                "Unbekannte Installationseinstellung %1 (%2, Zeile %3) "
                                "wird nicht beachtet.")
                                .arg(name, m_path, QString::number(number));
            else
                m_values[*known] = unquoted(trimmedBlanks(line.sliced(equals + 1))).toString();
        }
    }

    const QString& path() const { return m_path; }

    // The value of the key's last line, if the file has one.
    std::optional<QString> value(const Key& key) const {
        const auto found = m_values.find(&key);
        if (found == m_values.end()) return std::nullopt;
        return found->second;
    }

    // A line that is neither a setting, a section, a comment nor blank may be a setting the
    // program would then go without; the line is named, never its text, which may be a secret.
    void refuseInvalidLine() const {
        if (m_invalidLine)
            throw Exception(QStringLiteral("Ungültige Installationseinstellung (%1, Zeile %2): "
                                           "erwartet wird Name=Wert, [Abschnitt] oder ein "
                                           "Kommentar nach ; oder #.")
                                .arg(m_path, QString::number(*m_invalidLine)));
    }

    void warnOfUnreadKeys() const {
        for (const QString& warning : m_unread) qWarning("%s", qUtf8Printable(warning));
    }

private:
    static QStringView unquoted(QStringView value) {
        if (value.size() >= 2 && value.front() == u'"' && value.back() == u'"')
            return value.sliced(1, value.size() - 2);
        return value;
    }

    QString m_path;
    std::map<const Key*, QString> m_values;
    QStringList m_unread;
    std::optional<qsizetype> m_invalidLine;
};

// Whether a code page keeps the telegram frame's bytes (STX, ETX, ENQ, "|") what they are
// whatever text comes before them: every ASCII character is its own single byte, and no other
// character begins with a byte below 0x80. The 8-bit code pages and UTF-8 are such; UTF-16 and
// UTF-32 put ASCII in several bytes, ISO-2022-JP and UTF-7 switch with ASCII bytes between sets.
bool carriesAsciiAsItself(const QByteArray& codepage) {
    QString ascii;
    QByteArray bytes;
    for (char16_t c = 0; c < 0x80; ++c) {
        ascii += QChar(c);
        bytes += char(c);
    }
    QStringEncoder encoder(codepage.constData());
    const QByteArray encoded = encoder.encode(ascii);
    if (encoder.hasError() || encoded != bytes) return false;
    // Latin-1's letters and a few characters of other scripts, each with a new encoder in its
    // first state.
    std::vector<char16_t> others{u'€', u'Ж', u'あ', u'中', u'가'};
    for (char16_t c = 0x80; c <= 0xff; ++c) others.push_back(c);
    return std::none_of(others.begin(), others.end(), [&](char16_t c) {
        QStringEncoder one(codepage.constData());
        const QByteArray b = one.encode(QStringView(&c, 1));
        return !one.hasError() && !b.isEmpty() && uchar(b.front()) < 0x80;
    });
}

class Source {
public:
    explicit Source(const QString& programDir) {
        const QString beside = QDir(programDir).filePath(QStringLiteral("nuv.ini"));
        if (const auto bytes = readWhole(beside)) m_files.emplace_back(beside, *bytes);
        if (!qEnvironmentVariableIsSet(kSettingsFileVariable)) {
            const QString machine = QStringLiteral("/etc/nuv/nuv.ini");
            if (const auto bytes = readWhole(machine)) m_files.emplace_back(machine, *bytes);
            return;
        }
        // Named on purpose, so a file that is missing is an error rather than skipped.
        const QString named = qEnvironmentVariable(kSettingsFileVariable);
        if (named.isEmpty()) return;
        const auto bytes = readWhole(named);
        if (!bytes) throw unreadable(named, ENOENT);
        m_files.emplace_back(named, *bytes);
    }

    void refuseInvalidLines() const {
        for (const auto& file : m_files) file.refuseInvalidLine();
    }

    void warnOfUnreadKeys() const {
        for (const auto& file : m_files) file.warnOfUnreadKeys();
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
        const QByteArray name = v->text.toLatin1();
        if (!QStringEncoder(name.constData()).isValid())
            throw invalid(key, *v, QStringLiteral("die Codepage ist unbekannt"));
        if (!carriesAsciiAsItself(name))
            throw invalid(key, *v,
                          QStringLiteral("erwartet wird eine 8-Bit-Codepage oder eine wie UTF-8, "
                                         "die jedes ASCII-Zeichen als dasselbe einzelne Byte und "
                                         "kein anderes Zeichen mit einem ASCII-Byte überträgt"));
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
            if (auto text = file.value(key)) return Value{*text, file.path()};
        }
        return std::nullopt;
    }

    // The value itself stays out of the message: some settings are secrets.
    static Exception invalid(const Key& key, const Value& v, const QString& expected) {
        return Exception(QStringLiteral("Ungültige Installationseinstellung %1 (%2): %3.")
                             .arg(QLatin1String(key.iniName), v.origin, expected));
    }

    std::vector<SettingsFile> m_files;
};

std::optional<InstallationSettings>& current() {
    static std::optional<InstallationSettings> settings;
    return settings;
}

}  // namespace

InstallationSettings InstallationSettings::load(const QString& programDir) {
    const Source source(programDir);
    source.warnOfUnreadKeys();
    source.refuseInvalidLines();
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
        // A settings file that cannot be read is load()'s to report, as are its invalid lines;
        // the log that says so goes beside the program.
    }
    return QDir::cleanPath(QDir(programDir).filePath(folder));
}

bool InstallationSettings::reconnectOnDatabaseFailure(const QString& programDir) {
    const Source source(programDir);
    source.refuseInvalidLines();
    int on = 0;
    source.readNumber(kReconnectOnDatabaseFailure, on, 0, 1);
    return on == 1;
}

int InstallationSettings::asyncAttachments(const QString& programDir) {
    const Source source(programDir);
    source.refuseInvalidLines();
    // Each is an attachment of the server's for every workstation: a few, so that a centre's
    // workstations stay well inside the server's limit.
    int count = 4;
    source.readNumber(kAsyncAttachments, count, 1, 16);
    return count;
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
