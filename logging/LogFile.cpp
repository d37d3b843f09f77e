#include <nuv/LogFile.h>

#include <nuv/Exceptions.h>
#include "MoveFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QStringEncoder>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <utility>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A descriptor closed with its scope.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd;
};

}  // namespace

// The private side of TLogFile: the file and its settings.
class TLogFilePrivate {
public:
    // The log's folder and, where it is a folder inside it, the one for old files, as opened for
    // the last opening or archive: the log folder itself may be a link (the administrator's
    // choice), nothing inside it is followed.
    Descriptor dirLog;
    Descriptor dirOld;
    bool bOldInside = false;
    uid_t uFolderOwner = 0;
    gid_t gFolderGroup = 0;

    bool bRotateLogFileDaily = false;
    QDateTime dtOpenLogFile;  // the last entry, also one from before the opening; invalid before it
    bool bRotateLogFileAtStart = true;
    int iLogLevel = 5;
    QString sFolderLogFilesOld;
    QString sDateiname;
    bool bStarted = false;
    bool bWriteFailed = false;
    QFile fLog;
    TLogClock fClock;
};

namespace {

// The separator between hours, minutes and seconds in the user's locale; ":" where the locale's
// time format shows none.
QString LocaleTimeSeparator() {
    const QString format = QLocale().timeFormat(QLocale::ShortFormat);
    qsizetype i = 0;
    while (i < format.size() && format.at(i) != QLatin1Char('H') &&
           format.at(i) != QLatin1Char('h'))
        ++i;
    while (i < format.size() &&
           (format.at(i) == QLatin1Char('H') || format.at(i) == QLatin1Char('h')))
        ++i;
    QString separator;
    while (i < format.size() && !format.at(i).isLetter() && format.at(i) != QLatin1Char('\''))
        separator += format.at(i++);
    return separator.isEmpty() ? QStringLiteral(":") : separator;
}

// The folder part of a path, up to and including its last "/"; empty without one.
QString FolderPart(const QString& path) {
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The last part of a path, after its last "/".
QString NamePart(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

QString WithSlash(const QString& folder) {
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// The name of the folder for old files where it lies directly in the log's folder; empty for one
// elsewhere.
QString SubfolderName(const QString& logFolder, const QString& oldFolder) {
    const QString old = WithSlash(QDir::cleanPath(oldFolder));
    const QString log = WithSlash(QDir::cleanPath(logFolder));
    if (!old.startsWith(log)) return {};
    const QString rest = old.mid(log.size()).chopped(1);
    if (rest.isEmpty() || rest.contains(QLatin1Char('/')) || rest == QLatin1String(".."))
        return {};
    return rest;
}

// Root's files in a folder of another user's are given to that user: a file root left there
// could not be written by the folder's user again. False, with errno set, where that fails.
bool GiveToFolderOwner(int fd, uid_t owner, gid_t group) {
    return ::geteuid() != 0 || owner == 0 || ::fchown(fd, owner, group) == 0;
}

// The time stamp at the start of a log line ("DD.MM.YY | HH:MM:SS | "); invalid for any other line.
QDateTime EntryTime(const QByteArray& line) {
    static const QRegularExpression stamp(
        QStringLiteral("^(\\d\\d)\\.(\\d\\d)\\.(\\d\\d) \\| (\\d\\d)\\D+(\\d\\d)\\D+(\\d\\d) \\| "));
    const auto match = stamp.match(QString::fromLatin1(line.left(40)));
    if (!match.hasMatch()) return {};
    const auto number = [&](int group) { return match.captured(group).toInt(); };
    return QDateTime(QDate(2000 + number(3), number(2), number(1)),
                     QTime(number(4), number(5), number(6)));
}

// When the file at path was last written to: the time stamp of its last entry, or its time of
// last change where that line holds none; invalid when there is no file or it is empty.
QDateTime LastWritten(const QString& path) {
    // A link in the log's place is not the log and is not read.
    Descriptor fd(::open(QFile::encodeName(path).constData(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    QFile file;
    if (!file.open(fd.release(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle) ||
        file.size() == 0)
        return {};
    // A line is short; the end of the file holds the whole last entry.
    constexpr qint64 kTail = 4096;
    const qint64 start = std::max<qint64>(0, file.size() - kTail);
    QByteArray tail;
    if (file.seek(start)) tail = file.read(kTail);
    while (tail.endsWith('\n') || tail.endsWith('\r')) tail.chop(1);
    const qsizetype lineStart = tail.lastIndexOf('\n') + 1;
    if (lineStart > 0 || start == 0) {
        const QDateTime entry = EntryTime(tail.mid(lineStart));
        if (entry.isValid()) return entry;
    }
    return QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec);
}

// The log's folder cannot be made or opened: the error names the folder and the system's reason.
nuv::IOError LogFolderError(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder);
    int error = ::mkdir(path.constData(), 0755) == 0 ? 0 : errno;
    // Where something of that name is there, why it is no folder to open says more.
    if (error == 0 || error == EEXIST) {
        const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        error = fd < 0 ? errno : 0;
        if (fd >= 0) ::close(fd);
    }
    return nuv::IOError(
        QStringLiteral("Verzeichnis für die Log-Datei kann nicht erstellt werden. %1: %2")
            .arg(QDir::cleanPath(folder), qt_error_string(error)));
}

// Opens the log's folder and the one for old files, creating the latter; a folder for old files
// inside the log's folder is made and opened relative to it, and refused where it is a link.
void OpenFolders(TLogFilePrivate& d) {
    const QString folder = QDir::cleanPath(FolderPart(d.sDateiname));
    d.dirLog = Descriptor(
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!d.dirLog || ::fstat(d.dirLog.get(), &st) != 0) throw LogFolderError(folder);
    d.uFolderOwner = st.st_uid;
    d.gFolderGroup = st.st_gid;
    d.dirOld = Descriptor();
    d.bOldInside = false;
    if (d.sFolderLogFilesOld.isEmpty()) return;
    const QString sub = SubfolderName(folder, d.sFolderLogFilesOld);
    if (sub.isEmpty()) {
        if (!QDir().mkpath(d.sFolderLogFilesOld))
            throw nuv::IOError(QStringLiteral(
                "Verzeichnis für rotierte Log-Dateien kann nicht erstellt werden."));
        return;
    }
    const QByteArray name = QFile::encodeName(sub);
    const bool created = ::mkdirat(d.dirLog.get(), name.constData(), 0755) == 0;
    d.dirOld = Descriptor(::openat(d.dirLog.get(), name.constData(),
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!d.dirOld) {
        struct stat link {};
        if (::fstatat(d.dirLog.get(), name.constData(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(link.st_mode))
            throw nuv::IOError(
                QStringLiteral("Verzeichnis für rotierte Log-Dateien kann nicht erstellt werden: "
                               "%1: Das Verzeichnis ist ein symbolischer Link.")
                    .arg(d.sFolderLogFilesOld));
        throw nuv::IOError(
            QStringLiteral("Verzeichnis für rotierte Log-Dateien kann nicht erstellt werden."));
    }
    if (created && !GiveToFolderOwner(d.dirOld.get(), d.uFolderOwner, d.gFolderGroup))
        throw nuv::IOError(QStringLiteral("Verzeichnis für rotierte Log-Dateien kann nicht "
                                          "erstellt werden: %1: %2")
                               .arg(d.sFolderLogFilesOld, qt_error_string(errno)));
    d.bOldInside = true;
}

// Whether an archive name is taken; a link of that name counts, whatever it points to.
bool ArchiveTaken(const TLogFilePrivate& d, const QString& archive) {
    if (!d.bOldInside && !d.sFolderLogFilesOld.isEmpty()) return QFileInfo::exists(archive);
    struct stat st {};
    const int folder = d.bOldInside ? d.dirOld.get() : d.dirLog.get();
    return ::fstatat(folder, QFile::encodeName(NamePart(archive)).constData(), &st,
                     AT_SYMLINK_NOFOLLOW) == 0 ||
           errno != ENOENT;
}

// Moves the log to its archive name, never over an existing file. Within the log's folder only
// a renaming that follows no link, never a copy.
bool MoveToArchive(const TLogFilePrivate& d, const QString& archive) {
    if (!d.bOldInside && !d.sFolderLogFilesOld.isEmpty())
        return nuv::MoveFileNoReplace(d.sDateiname, archive);
    const QByteArray from = QFile::encodeName(NamePart(d.sDateiname));
    struct stat st {};
    // Only files are archived: a folder, a device or a link given as a log stays where it is.
    if (::fstatat(d.dirLog.get(), from.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
        return false;
    const int to = d.bOldInside ? d.dirOld.get() : d.dirLog.get();
    return ::renameat2(d.dirLog.get(), from.constData(), to,
                       QFile::encodeName(NamePart(archive)).constData(), RENAME_NOREPLACE) == 0;
}

// Opens the log in its folder for appending, creating it, following no link; a log that is a
// link, has another name as well or is not the folder owner's is refused: through any of them a
// run by another user would write where the folder's user chose.
int OpenLog(const TLogFilePrivate& d) {
    const QByteArray name = QFile::encodeName(NamePart(d.sDateiname));
    const auto refuse = [&](const QString& reason) {
        return nuv::IOError(
            QStringLiteral("Log-Datei kann nicht geöffnet werden: %1: %2").arg(d.sDateiname, reason));
    };
    constexpr int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    bool created = true;
    Descriptor fd(::openat(d.dirLog.get(), name.constData(), flags | O_CREAT | O_EXCL, 0644));
    if (!fd && errno == EEXIST) {
        created = false;
        fd = Descriptor(::openat(d.dirLog.get(), name.constData(), flags));
    }
    if (!fd)
        throw refuse(errno == ELOOP ? QStringLiteral("Die Log-Datei ist ein symbolischer Link.")
                                    : qt_error_string(errno));
    if (created && !GiveToFolderOwner(fd.get(), d.uFolderOwner, d.gFolderGroup))
        throw refuse(qt_error_string(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw refuse(qt_error_string(errno));
    if (S_ISREG(st.st_mode) && st.st_nlink > 1)
        throw refuse(QStringLiteral("Die Log-Datei hat mehr als einen Namen (harter Link)."));
    if (st.st_uid != d.uFolderOwner)
        throw refuse(QStringLiteral("Die Log-Datei gehört nicht dem Eigentümer ihres "
                                    "Verzeichnisses (Benutzer %1 statt %2).")
                         .arg(st.st_uid)
                         .arg(d.uFolderOwner));
    return fd.release();
}

}  // namespace

QString nuv::LogLevelName(int Level) {
    static const std::array<const char*, 10> names = {
        "EMERGENCY", "ALERT", "CRITICAL", "FEHLER", "Warnung",
        "Hinweis",   "Info",  "Debug",    "Debug 1", "Debug 2"};
    if (Level < 0 || Level >= static_cast<int>(names.size())) return QStringLiteral("?");
    return QString::fromLatin1(names[static_cast<size_t>(Level)]);
}

TNUVLogFileBasics::TNUVLogFileBasics(QObject* AOwner) : QObject(AOwner) {}

QString TNUVLogFileBasics::ReplaceNotPrintableChars(const QString& Text) {
    static const std::array<const char*, 32> names = {
        "<NUL>", "<SOH>", "<STX>", "<ETX>", "<EOT>", "<ENQ>", "<ACK>", "<BEL>",
        "<BS>",  "<HT>",  "<LF>",  "<VT>",  "<FF>",  "<CR>",  "<SO>",  "<SI>",
        "<DLE>", "<DC1>", "<DC2>", "<DC3>", "<DC4>", "<NAK>", "<SYN>", "<ETB>",
        "<CAN>", "<EM>",  "<SUB>", "<ESC>", "<FS>",  "<GS>",  "<RS>",  "<US>"};
    QString result;
    result.reserve(Text.size());
    for (const QChar c : Text) {
        if (c.unicode() < names.size())
            result += QLatin1String(names[c.unicode()]);
        else
            result += c;
    }
    return result;
}

TLogFile::TLogFile(QObject* AOwner)
    : TNUVLogFileBasics(AOwner), d(std::make_unique<TLogFilePrivate>()) {}

TLogFile::TLogFile(QObject* AOwner, const QString& Dateiname, int LogLevel,
                   TLogRotation LogRotation)
    : TLogFile(AOwner) {
    d->sDateiname = Dateiname;
    d->iLogLevel = LogLevel;
    d->bRotateLogFileDaily = LogRotation.testFlag(logrotDaily);
    d->bRotateLogFileAtStart = LogRotation.testFlag(logrotStartup);
    Open();
}

TLogFile::~TLogFile() {
    try {
        Close();
    } catch (...) {
        // A destructor cannot report; every entry was flushed when it was written.
    }
}

void TLogFile::SetDateiname(const QString& Value) {
    if (d->bStarted)
        throw nuv::Exception(
            QStringLiteral("Eigenschaft kann nur bei geschlossener Log-Datei geändert werden"));
    d->sDateiname = Value;
}

void TLogFile::SetClock(TLogClock Clock) { d->fClock = std::move(Clock); }

QDateTime TLogFile::Now() const { return d->fClock ? d->fClock() : QDateTime::currentDateTime(); }

bool TLogFile::Open(const QString& Dateiname, int LogLevel) {
    d->sDateiname = Dateiname;
    d->iLogLevel = LogLevel;
    return Open();
}

bool TLogFile::Open() {
    if (d->bStarted) return true;
    if (d->sDateiname.isEmpty())
        throw nuv::Exception(QStringLiteral("Keine Log-Datei vorhanden."));

    const QString folder = FolderPart(d->sDateiname);
    if (folder.isEmpty())
        throw nuv::IOError(QStringLiteral("Verzeichnis kann nicht erstellt werden"));
    if (!QDir().mkpath(folder)) throw LogFolderError(folder);
    OpenFolders(*d);

    if (d->bRotateLogFileAtStart) ArchiveLastLog();

    // The day of a log that earlier processes wrote is the day of its last entry: a program that
    // runs for seconds, once a day or more, must still archive yesterday's log.
    const QDateTime lastWritten = LastWritten(d->sDateiname);
    // Unbuffered: each entry goes to the system in one write, nothing waits in our memory.
    const int fd = OpenLog(*d);
    if (!d->fLog.open(fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered,
                      QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw nuv::IOError(QStringLiteral("Log-Datei kann nicht geöffnet werden: %1: %2")
                               .arg(d->sDateiname, d->fLog.errorString()));
    }
    d->bStarted = true;
    d->dtOpenLogFile = lastWritten.isValid() ? lastWritten : Now();
    return true;
}

bool TLogFile::Close() {
    if (!d->bStarted) return true;
    if (!d->fLog.flush())
        throw nuv::IOError(QStringLiteral("Log-Datei kann nicht geschrieben werden: %1: %2")
                               .arg(d->fLog.fileName(), d->fLog.errorString()));
    d->fLog.close();
    d->bStarted = false;
    return true;
}

void TLogFile::Add(int LogLevel, const QString& Text) {
    if (LogLevel > d->iLogLevel) return;
    if (d->bRotateLogFileDaily && LogDay() != Now().date()) ArchiveDailyLog();
    if (!d->bStarted) Open();

    try {
        const QDateTime now = Now();
        const QString separator = LocaleTimeSeparator();
        const QString line = now.toString(QStringLiteral("dd.MM.yy | ")) +
                             now.toString(QStringLiteral("HH")) + separator +
                             now.toString(QStringLiteral("mm")) + separator +
                             now.toString(QStringLiteral("ss")) + QStringLiteral(" | ") +
                             nuv::LogLevelName(LogLevel).leftJustified(9) + QStringLiteral(" | ") +
                             ReplaceNotPrintableChars(Text) + QStringLiteral("\r\n");
        QStringEncoder encoder(QStringConverter::System);
        const QByteArray bytes = encoder.encode(line);
        // The file is unbuffered: once written, the entry is in the system's hands and readable
        // by anyone. Forcing it onto the disk as well would cost milliseconds per entry.
        const qint64 sizeBefore = d->fLog.size();
        const qint64 written = d->fLog.write(bytes);
        if (written == bytes.size()) {
            d->dtOpenLogFile = now;
            return;
        }
        const QString reason = qt_error_string(errno);
        // A torn line would run into the next entry; the file ends with a whole line again.
        if (written > 0) d->fLog.resize(sizeBefore);
        // Logging never stops the caller, but the loss is said where it can still be read.
        d->bWriteFailed = true;
        QString lost = line;
        lost.chop(2);
        std::fputs(QStringLiteral("Eintrag konnte nicht in die Log-Datei geschrieben werden: %1: "
                                  "%2: %3\n")
                       .arg(d->sDateiname, reason, lost)
                       .toLocal8Bit()
                       .constData(),
                   stderr);
        std::fflush(stderr);
    } catch (...) {
    }
}

bool TLogFile::WriteFailed() const { return d->bWriteFailed; }

QDate TLogFile::LogDay() const {
    if (d->bStarted) return d->dtOpenLogFile.date();
    const QDateTime lastWritten = LastWritten(d->sDateiname);
    return lastWritten.isValid() ? lastWritten.date() : Now().date();
}

QString TLogFile::ArchiveFileName(const QString& Suffix) const {
    QString name = d->sDateiname;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > name.lastIndexOf(QLatin1Char('/'))) name.truncate(dot);
    name += Suffix;
    if (d->sFolderLogFilesOld.isEmpty()) return name;
    QString folder = d->sFolderLogFilesOld;
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return folder + name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
}

QString TLogFile::LastLogFileName(int Counter) const {
    const QString date = Now().toString(QStringLiteral("yyyy_MM_dd"));
    const QString suffix =
        Counter == 0
            ? QStringLiteral("_%1.lastlog").arg(date)
            : QStringLiteral("_%1_#%2.lastlog").arg(date).arg(Counter, 3, 10, QLatin1Char('0'));
    return ArchiveFileName(suffix);
}

void TLogFile::ArchiveLastLog() {
    int counter = 0;
    QString candidate = LastLogFileName(counter);
    while (ArchiveTaken(*d, candidate)) candidate = LastLogFileName(++counter);
    // A failed move leaves the file in place; the new entries are then appended to it.
    MoveToArchive(*d, candidate);
}

void TLogFile::ArchiveDailyLog() {
    try {
        const QString yesterday = Now().addDays(-1).toString(QStringLiteral("yyyy_MM_dd"));
        const QString name = ArchiveFileName(QStringLiteral("_%1.log").arg(yesterday));
        OpenFolders(*d);
        Close();
        // When the name is taken the file stays where it is, and the next Open continues it.
        MoveToArchive(*d, name);
    } catch (...) {
    }
}

bool TLogFile::RotateLogFileDaily() const { return d->bRotateLogFileDaily; }
void TLogFile::SetRotateLogFileDaily(bool Value) { d->bRotateLogFileDaily = Value; }
bool TLogFile::RotateLogFileAtStart() const { return d->bRotateLogFileAtStart; }
void TLogFile::SetRotateLogFileAtStart(bool Value) { d->bRotateLogFileAtStart = Value; }
int TLogFile::LogLevel() const { return d->iLogLevel; }
void TLogFile::SetLogLevel(int Value) { d->iLogLevel = Value; }
QString TLogFile::FolderOldLogFiles() const { return d->sFolderLogFilesOld; }
void TLogFile::SetFolderOldLogFiles(const QString& Value) { d->sFolderLogFilesOld = Value; }
QString TLogFile::Dateiname() const { return d->sDateiname; }
