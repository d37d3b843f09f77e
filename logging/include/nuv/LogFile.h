#pragma once

#include <nuv/nuvlogfile_export.h>

#include <nuv/Format.h>

#include <QDateTime>
#include <QFlags>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace nuv {
// The name of a log level, 0 the most severe: "EMERGENCY", "ALERT", "CRITICAL", "FEHLER",
// "Warnung", "Hinweis", "Info", "Debug", "Debug 1", "Debug 2"; "?" for any other value.
NUV_LOGFILE_EXPORT QString LogLevelName(int Level);
}  // namespace nuv

enum TLogRotationItem {
    logrotDaily = 0x1,
    logrotStartup = 0x2,
};
Q_DECLARE_FLAGS(TLogRotation, TLogRotationItem)
Q_DECLARE_OPERATORS_FOR_FLAGS(TLogRotation)

// The local time as the log file sees it; tests set their own.
using TLogClock = std::function<QDateTime()>;

class TLogFilePrivate;

class NUV_LOGFILE_EXPORT TNUVLogFileBasics : public QObject {
    Q_OBJECT
public:
    explicit TNUVLogFileBasics(QObject* AOwner = nullptr);

    // Every character with a code from 0 to 31 replaced by its ASCII abbreviation in angle
    // brackets ("<NUL>" ... "<US>"; CR LF becomes "<CR><LF>"); everything else unchanged.
    static QString ReplaceNotPrintableChars(const QString& Text);
};

// A text log file: one line per entry, "DD.MM.YY | HH:MM:SS | <level name padded to 9> | text",
// ended by CR LF, in UTF-8 whatever the locale (Qt's system encoding on Linux), always appended
// to. Entries above LogLevel are dropped. Optionally archives an existing file when it is opened
// ("<name>_yyyy_mm_dd.lastlog", then "_#001", "_#002", ... when taken) and at the first entry of
// a new day ("<name>_<yesterday yyyy_mm_dd>.log"), into FolderOldLogFiles when that is set. The
// day of a file written before is the day of its last entry (its time of last change where the
// last line is no entry), so a program that runs for seconds also archives yesterday's log.
// An archive never overwrites an existing file. The log's folder may be a link; inside it
// nothing is followed: the log is opened relative to the folder without following a link, a
// folder for old files directly inside it is made and opened the same way, and an archive
// within the log's folder is made by renaming there, never by copying. A log that is a link,
// has a second name or does not belong to the folder's owner is refused by Open. One thread only.
class NUV_LOGFILE_EXPORT TLogFile : public TNUVLogFileBasics {
    Q_OBJECT
public:
    // Defaults: RotateLogFileDaily false, RotateLogFileAtStart true, LogLevel 5, no folder for
    // old files, no file name, closed.
    explicit TLogFile(QObject* AOwner = nullptr);
    // The defaults, then the name, level and rotation given, then Open; an error of Open leaves
    // the constructor.
    TLogFile(QObject* AOwner, const QString& Dateiname, int LogLevel, TLogRotation LogRotation);
    // Closes the file; an error while closing cannot leave a destructor and is dropped.
    ~TLogFile() override;

    // Stores name and level (the name also while open: it is used from the next opening on),
    // then Open.
    bool Open(const QString& Dateiname, int LogLevel);
    // Opens the file for appending, creating it and its folders. Returns true, also when the
    // file is open already (nothing is changed then). Throws:
    //   nuv::Exception "Keine Log-Datei vorhanden." (no file name),
    //   nuv::IOError "Verzeichnis kann nicht erstellt werden" (a name without a folder part),
    //   nuv::IOError "Verzeichnis für die Log-Datei kann nicht erstellt werden. <folder>:
    //     <system text>",
    //   nuv::IOError "Verzeichnis für rotierte Log-Dateien kann nicht erstellt werden.",
    //   nuv::IOError "Verzeichnis für rotierte Log-Dateien kann nicht erstellt werden: <folder>:
    //     Das Verzeichnis ist ein symbolischer Link." (a link where the folder inside belongs),
    //   nuv::IOError "Log-Datei kann nicht geöffnet werden: <name>: <system text>", or, with the
    //     reason instead of the system's text, "Die Log-Datei ist ein symbolischer Link.", "Die
    //     Log-Datei hat mehr als einen Namen (harter Link).", "Die Log-Datei gehört nicht dem
    //     Eigentümer ihres Verzeichnisses (Benutzer <uid> statt <uid>).".
    bool Open();
    // Flushes and closes an open file. Returns true, also when it was closed. Throws
    // nuv::IOError "Log-Datei kann nicht geschrieben werden: <name>: <system text>" when the
    // flush fails (the file then stays open).
    bool Close();

    // Writes one entry and hands it to the system before returning. Entries above LogLevel are dropped.
    // A failed write loses the entry: what part of it reached the file is cut off again, the
    // entry goes to standard error as "Eintrag konnte nicht in die Log-Datei geschrieben werden:
    // <name>: <system text>: <entry>", and WriteFailed() says so from then on. Only the opening
    // of a closed file can throw (see Open).
    void Add(int LogLevel, const QString& Text);
    // Formats Text with the arguments first (nuv::FormatText; its nuv::ConversionError reaches
    // the caller, whatever the level), then adds the result.
    template <typename... TArgs>
        requires(sizeof...(TArgs) > 0)
    void Add(int LogLevel, const QString& Text, const TArgs&... Args) {
        Add(LogLevel, nuv::FormatText(Text, Args...));
    }

    // Whether an entry was lost since this instance was made, because its write failed (a full
    // file system, a file size limit): a program that must not act unrecorded asks it.
    bool WriteFailed() const;

    bool RotateLogFileDaily() const;
    void SetRotateLogFileDaily(bool Value);
    bool RotateLogFileAtStart() const;
    void SetRotateLogFileAtStart(bool Value);
    int LogLevel() const;
    void SetLogLevel(int Value);
    QString FolderOldLogFiles() const;
    void SetFolderOldLogFiles(const QString& Value);
    QString Dateiname() const;
    // Throws nuv::Exception "Eigenschaft kann nur bei geschlossener Log-Datei geändert werden"
    // while the file is open; the name is then unchanged.
    void SetDateiname(const QString& Value);

    // The clock for time stamps, the day test and archive names; an empty one restores the
    // local time.
    void SetClock(TLogClock Clock);

private:
    NUV_LOGFILE_NO_EXPORT QDateTime Now() const;
    // The day of the log's last entry: the day of the last entry written or, before this instance
    // has the file open, the day the existing file was last written to (today without a file).
    NUV_LOGFILE_NO_EXPORT QDate LogDay() const;
    NUV_LOGFILE_NO_EXPORT void ArchiveLastLog();
    NUV_LOGFILE_NO_EXPORT void ArchiveDailyLog();
    NUV_LOGFILE_NO_EXPORT QString LastLogFileName(int Counter) const;
    NUV_LOGFILE_NO_EXPORT QString ArchiveFileName(const QString& Suffix) const;

    // The file and the settings live on the private side, so that they change without callers
    // being rebuilt.
    const std::unique_ptr<TLogFilePrivate> d;
    Q_DECLARE_PRIVATE_D(d, TLogFile)
};
