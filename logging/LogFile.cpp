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

// The private side of TLogFile: the file and its settings.
class TLogFilePrivate {
public:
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
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0) return {};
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
    return QFileInfo(file).lastModified();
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
    if (!QDir().mkpath(folder))
        throw nuv::IOError(
            QStringLiteral("Verzeichnis für die Log-Datei kann nicht erstellt werden."));
    if (!d->sFolderLogFilesOld.isEmpty() && !QDir().mkpath(d->sFolderLogFilesOld))
        throw nuv::IOError(
            QStringLiteral("Verzeichnis für rotierte Log-Dateien kann nicht erstellt werden."));

    if (d->bRotateLogFileAtStart) ArchiveLastLog();

    // The day of a log that earlier processes wrote is the day of its last entry: a program that
    // runs for seconds, once a day or more, must still archive yesterday's log.
    const QDateTime lastWritten = LastWritten(d->sDateiname);
    // Unbuffered: each entry goes to the system in one write, nothing waits in our memory.
    d->fLog.setFileName(d->sDateiname);
    if (!d->fLog.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        throw nuv::IOError(QStringLiteral("Log-Datei kann nicht geöffnet werden: %1: %2")
                               .arg(d->sDateiname, d->fLog.errorString()));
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
    const QString name = ArchiveFileName(suffix);
    if (!QDir().mkpath(FolderPart(name)))
        throw nuv::IOError(
            QStringLiteral("Verzeichnis für alte Log-Dateien kann nicht erstellt werden."));
    return name;
}

void TLogFile::ArchiveLastLog() {
    try {
        if (!QFileInfo(d->sDateiname).isFile()) return;
        int counter = 0;
        QString candidate = LastLogFileName(counter);
        while (QFileInfo::exists(candidate)) candidate = LastLogFileName(++counter);
        // A failed move leaves the file in place; the new entries are then appended to it.
        nuv::MoveFileNoReplace(d->sDateiname, candidate);
    } catch (...) {
    }
}

void TLogFile::ArchiveDailyLog() {
    try {
        const QString yesterday = Now().addDays(-1).toString(QStringLiteral("yyyy_MM_dd"));
        const QString name = ArchiveFileName(QStringLiteral("_%1.log").arg(yesterday));
        if (!QDir().mkpath(FolderPart(name)))
            throw nuv::IOError(
                QStringLiteral("Verzeichnis für alte Log-Dateien kann nicht erstellt werden."));
        Close();
        // When the name is taken the file stays where it is, and the next Open continues it.
        nuv::MoveFileNoReplace(d->sDateiname, name);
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
