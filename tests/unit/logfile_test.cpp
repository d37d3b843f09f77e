/*
 * Checks TLogFile against real files: line format, level filter, opening errors, both kinds of
 * archive and failed writes. LogFileTest gives each test its own folder and the variable now,
 * which the log reads as its clock, so a test crosses midnight by assigning now between two calls
 * of Add. Results are read back from disk through a separate handle and mostly compared byte by
 * byte. Archiving at opening yields .lastlog names with a counter, the daily archive a .log name
 * without one, and several tests check how the two interact. Small scope guards restore locale,
 * standard error and file size limit, which belong to the whole process.
 */
#include <nuv/Exceptions.h>
#include <nuv/LogFile.h>
#include "MoveFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QTemporaryDir>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The default is noon, well away from a day change, for tests in which only the date matters.
QDateTime At(int year, int month, int day, int hour = 12, int minute = 0, int second = 0) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second));
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    // The marker keeps a missing file apart from an empty one: a comparison with QByteArray()
    // passes only if the file exists and has no content.
    if (!file.open(QIODevice::ReadOnly)) return QByteArray("<missing>");
    return file.readAll();
}

// The content is on disk when this returns, because the QFile is closed by its destructor; a log
// opened next sees all of it. A failed ASSERT leaves only this function: the calling test is
// marked as failed but runs on.
void WriteFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(content);
}

// A temporary folder and a clock the test moves by hand.
class LogFileTest : public ::testing::Test {
protected:
    QString Path(const QString& name) const { return dir.filePath(name); }
    QString LogPath() const { return Path(QStringLiteral("nuvcloseeinsatz.log")); }

    // A closed log file on the test clock, not yet given a name.
    std::unique_ptr<TLogFile> NewLog() {
        auto log = std::make_unique<TLogFile>();
        // The lambda reads now at each call, so a later assignment takes effect without setting
        // the clock again. It holds a pointer to the fixture, so the log must not outlive the
        // test.
        log->SetClock([this] { return now; });
        return log;
    }

    // Deleted with all its content when the fixture goes, so archives of one test cannot take
    // names in another.
    QTemporaryDir dir;
    // The expected lines (14.12.26 | 13:45:07) and archive names (2026_12_14) repeat this start
    // value as literals; whoever changes it must change them too.
    QDateTime now = At(2026, 12, 14, 13, 45, 7);
};

// A guard object rather than a last statement, because a failed ASSERT returns from the test early
// and the changed default locale would leak into later tests. It sets the system locale, not the
// default found before.
struct RestoreLocale {
    ~RestoreLocale() { QLocale::setDefault(QLocale::system()); }
};

TEST(LogLevelName, NamesOfTheTenLevelsAndQuestionMarkForOthers) {
    // The rows step just outside both ends of the range, -1 and 10, and to the extremes of int, so
    // a lookup by index without a range check would be noticed.
    const struct {
        int level;
        const char* name;
    } cases[] = {{0, "EMERGENCY"}, {1, "ALERT"},   {2, "CRITICAL"}, {3, "FEHLER"},
                 {4, "Warnung"},   {5, "Hinweis"}, {6, "Info"},     {7, "Debug"},
                 {8, "Debug 1"},   {9, "Debug 2"}, {10, "?"},       {-1, "?"},
                 {INT_MIN, "?"},   {INT_MAX, "?"}};
    for (const auto& c : cases) EXPECT_EQ(nuv::LogLevelName(c.level), QLatin1String(c.name)) << c.level;
}

TEST(ReplaceNotPrintableChars, EveryControlCodeGetsItsAbbreviation) {
    QString all;
    // Starts at code 0: QString stores its length, so the NUL is an ordinary character here and
    // must come out as <NUL>.
    for (char16_t code = 0; code < 32; ++code) all += QChar(code);
    EXPECT_EQ(TNUVLogFileBasics::ReplaceNotPrintableChars(all),
              QStringLiteral("<NUL><SOH><STX><ETX><EOT><ENQ><ACK><BEL>"
                             "<BS><HT><LF><VT><FF><CR><SO><SI>"
                             "<DLE><DC1><DC2><DC3><DC4><NAK><SYN><ETB>"
                             "<CAN><EM><SUB><ESC><FS><GS><RS><US>"));
}

TEST(ReplaceNotPrintableChars, PrintableAndNonAsciiTextStaysUnchanged) {
    QString printable;
    // Includes 127, and the next line adds U+00A0 and U+0085: only codes below 32 are replaced,
    // other control codes pass unchanged.
    for (char16_t code = 32; code <= 127; ++code) printable += QChar(code);
    printable += QStringLiteral("Einsätze ß € \u00a0\u0085");
    EXPECT_EQ(TNUVLogFileBasics::ReplaceNotPrintableChars(printable), printable);
    EXPECT_EQ(TNUVLogFileBasics::ReplaceNotPrintableChars(QStringLiteral("a\r\nb")),
              QStringLiteral("a<CR><LF>b"));
}

TEST_F(LogFileTest, LineFormatLevelNamesPaddingAndControlCharacters) {
    // The level name is padded to nine characters, the length of EMERGENCY, so Hinweis gets two
    // blanks before the separator. The UTF-8 literals are split after \xbc because f and e are hex
    // digits and would be read as part of the escape.
    const struct {
        QDateTime at;
        int level;
        QString text;
        QByteArray line;
    } cases[] = {
        {At(2026, 12, 14, 13, 45, 7), 5, QStringLiteral("Verbunden mit NUV-Server."),
         "14.12.26 | 13:45:07 | Hinweis   | Verbunden mit NUV-Server.\r\n"},
        {At(2027, 1, 5, 8, 4, 3), 0, QStringLiteral("x"),
         "05.01.27 | 08:04:03 | EMERGENCY | x\r\n"},
        {At(2027, 1, 5, 23, 59, 59), 3, QString(), "05.01.27 | 23:59:59 | FEHLER    | \r\n"},
        {At(2027, 1, 5, 0, 0, 0), -1, QStringLiteral("negativ"),
         "05.01.27 | 00:00:00 | ?         | negativ\r\n"},
        {At(2027, 1, 5, 0, 0, 0), 10, QStringLiteral("zehn"),
         "05.01.27 | 00:00:00 | ?         | zehn\r\n"},
        {At(2027, 1, 5, 0, 0, 0), 8, QStringLiteral("a\r\nb\tc\x1b"),
         "05.01.27 | 00:00:00 | Debug 1   | a<CR><LF>b<HT>c<ESC>\r\n"},
        {At(2027, 1, 5, 0, 0, 0), 5, QStringLiteral("Prüfe Einsätze: 0"),
         "05.01.27 | 00:00:00 | Hinweis   | Pr\xc3\xbc"
         "fe Eins\xc3\xa4tze: 0\r\n"},
    };
    auto log = NewLog();
    log->SetRotateLogFileAtStart(false);
    // Level 12 lets every row through, including the level 10 that has no name.
    log->Open(LogPath(), 12);
    QByteArray expected;
    for (const auto& c : cases) {
        // The clock jumps from December to January and then back from 23:59:59 to 00:00:00 of the
        // same day. All lines stay in one file because the daily archive is off by default.
        now = c.at;
        log->Add(c.level, c.text);
        // Grows with each row, so every comparison also proves that the earlier lines were left as
        // they were.
        expected += c.line;
        // Every entry is in the file when Add returns, read through a handle of our own.
        ASSERT_EQ(ReadAll(LogPath()), expected) << c.text.toStdString();
    }
}

TEST_F(LogFileTest, TimeSeparatorComesFromTheLocale) {
    // Declared before the default locale is changed, so that each way out of the test resets it.
    RestoreLocale restore;
    QLocale::setDefault(QLocale(QLocale::Finnish, QLocale::Finland));
    // A precondition, not the subject of the test: if the locale data for Finnish were absent, the
    // short time format would have no dot and the comparison below would fail for a misleading
    // reason.
    ASSERT_TRUE(QLocale().timeFormat(QLocale::ShortFormat).contains(QLatin1Char('.')))
        << QLocale().timeFormat(QLocale::ShortFormat).toStdString();
    auto log = NewLog();
    log->Open(LogPath(), 5);
    log->Add(4, QStringLiteral("Test"));
    EXPECT_EQ(ReadAll(LogPath()), QByteArray("14.12.26 | 13.45.07 | Warnung   | Test\r\n"));
}

TEST_F(LogFileTest, EntriesAboveTheLevelAreDropped) {
    auto log = NewLog();
    log->Open(LogPath(), 5);
    // The limit is inclusive: with level 5 the entries -1 to 5 are written and 6 to 9 dropped. A
    // negative level lies below every limit used here and passes.
    for (int level = -1; level <= 9; ++level) log->Add(level, QString::number(level));
    // Applies to the file already open, from the next entry on: 7 is now written, 8 still not.
    log->SetLogLevel(7);
    log->Add(7, QStringLiteral("jetzt sieben"));
    log->Add(8, QStringLiteral("nicht acht"));
    // Splitting at the line feed leaves a carriage return on each piece and an empty piece after
    // the last line. The loop skips the empty one, takes what follows the last separator and trims
    // the rest.
    const QList<QByteArray> lines = ReadAll(LogPath()).split('\n');
    QStringList texts;
    for (const QByteArray& line : lines)
        if (!line.isEmpty())
            texts << QString::fromUtf8(line.mid(line.lastIndexOf("| ") + 2)).trimmed();
    EXPECT_EQ(texts, QStringList({"-1", "0", "1", "2", "3", "4", "5", "jetzt sieben"}));
}

TEST_F(LogFileTest, FormattedAddFormatsBeforeTheLevelIsLookedAt) {
    auto log = NewLog();
    log->Open(LogPath(), 5);
    log->Add(5, QStringLiteral("Prüfe Einsätze: %d, Fahrzeug %s"), 3, QStringLiteral("RTW 1"));
    EXPECT_TRUE(
        ReadAll(LogPath()).endsWith("Hinweis   | Pr\xc3\xbc"
                                    "fe Eins\xc3\xa4tze: 3, Fahrzeug RTW 1\r\n"));
    try {
        // Level 9 is above the limit of 5, so this entry would be dropped, yet the text given for
        // %d still throws. A caller cannot count on the filter to hide a wrong format, nor to save
        // the cost of formatting.
        log->Add(9, QStringLiteral("%d"), QStringLiteral("kein Zahl"));
        FAIL() << "no error";
    } catch (const nuv::ConversionError& e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("Format '%d' ungültig oder nicht kompatibel mit Argument"));
    }
}

TEST_F(LogFileTest, DefaultsAndTheSecondConstructor) {
    TLogFile plain;
    EXPECT_FALSE(plain.RotateLogFileDaily());
    EXPECT_TRUE(plain.RotateLogFileAtStart());
    EXPECT_EQ(plain.LogLevel(), 5);
    EXPECT_TRUE(plain.FolderOldLogFiles().isEmpty());
    EXPECT_TRUE(plain.Dateiname().isEmpty());

    QObject owner;
    // The rotation argument replaces the defaults instead of adding to them: with logrotDaily
    // alone, archiving at opening is off, although it is on in a default instance. Both need both
    // flags, as with the instance further down.
    QPointer<TLogFile> log = new TLogFile(&owner, LogPath(), 7, TLogRotation(logrotDaily));
    EXPECT_EQ(log->parent(), &owner);
    EXPECT_TRUE(log->RotateLogFileDaily());
    EXPECT_FALSE(log->RotateLogFileAtStart());
    EXPECT_EQ(log->LogLevel(), 7);
    EXPECT_EQ(log->Dateiname(), LogPath());
    // Opened by the constructor: the name is guarded.
    EXPECT_THROW(log->SetDateiname(Path("anders.log")), nuv::Exception);
    // Opening alone creates the file, before any entry.
    EXPECT_TRUE(QFileInfo::exists(LogPath()));

    TLogFile both(nullptr, Path("beide.log"), 5, logrotDaily | logrotStartup);
    EXPECT_TRUE(both.RotateLogFileDaily());
    EXPECT_TRUE(both.RotateLogFileAtStart());
}

TEST_F(LogFileTest, OwnerReleasesTheLogFileWhichClosesIt) {
    auto owner = std::make_unique<QObject>();
    // Not made with NewLog, so it runs on the real clock; that is why only the end of the line is
    // compared below.
    QPointer<TLogFile> log = new TLogFile(owner.get());
    log->Open(LogPath(), 5);
    log->Add(5, QStringLiteral("vor dem Ende"));
    // QObject deletes its children with it. The QPointer turns null by itself, so the test can see
    // the deletion without touching freed memory.
    owner.reset();
    EXPECT_TRUE(log.isNull());
    EXPECT_TRUE(ReadAll(LogPath()).endsWith("vor dem Ende\r\n"));
}

TEST_F(LogFileTest, OpenAndCloseAreIdempotentAndOpenWithNameKeepsTheOpenFile) {
    auto log = NewLog();
    EXPECT_TRUE(log->Close());
    EXPECT_TRUE(log->Open(LogPath(), 5));
    EXPECT_TRUE(log->Open());
    // Level 6 is above the 5 given to Open and is dropped; the check further down relies on this
    // entry not being in the file.
    log->Add(6, QStringLiteral("gefiltert"));

    // Open with a new name on an open file: the level applies at once, the name from the next
    // opening on.
    EXPECT_TRUE(log->Open(Path("neu.log"), 6));
    EXPECT_EQ(log->Dateiname(), Path("neu.log"));
    log->Add(6, QStringLiteral("alte Datei"));
    EXPECT_FALSE(QFileInfo::exists(Path("neu.log")));
    EXPECT_TRUE(ReadAll(LogPath()).endsWith("Info      | alte Datei\r\n"));
    EXPECT_FALSE(ReadAll(LogPath()).contains("gefiltert"));

    EXPECT_TRUE(log->Close());
    EXPECT_TRUE(log->Close());
    // Add on a closed file opens it first, now under the name set earlier, with level 6 still in
    // force.
    log->Add(6, QStringLiteral("neue Datei"));
    EXPECT_TRUE(ReadAll(Path("neu.log")).endsWith("Info      | neue Datei\r\n"));
}

TEST_F(LogFileTest, DateinameCanOnlyBeSetWhileClosed) {
    auto log = NewLog();
    log->SetDateiname(LogPath());
    log->Open();
    try {
        log->SetDateiname(Path("anders.log"));
        FAIL() << "no error";
    } catch (const nuv::Exception& e) {
        EXPECT_EQ(
            e.message(),
            QStringLiteral("Eigenschaft kann nur bei geschlossener Log-Datei geändert werden"));
    }
    // The refused change leaves the old name in place, and after Close the same call is accepted.
    EXPECT_EQ(log->Dateiname(), LogPath());
    log->Close();
    log->SetDateiname(Path("anders.log"));
    EXPECT_EQ(log->Dateiname(), Path("anders.log"));
}

TEST_F(LogFileTest, OpenErrorsCarryTheDocumentedTexts) {
    // A plain file standing where a folder is needed makes creating the folder fail with ENOTDIR,
    // whatever rights the user running the test has.
    WriteFile(Path("datei"), "kein Ordner");
    // The reverse obstacle: a folder with the name of the log file lets the folder step succeed
    // and the opening fail.
    QDir().mkpath(Path("ordner.log"));
    // The rows follow the steps of opening: name, log folder, folder for old files, the file
    // itself. Only the missing name gives a plain nuv::Exception, the rest an IOError. A bare file
    // name fails at the folder step and is not resolved against the current directory.
    const struct {
        const char* name;
        QString dateiname;
        QString folderOld;
        QString message;  // the whole text, or its beginning where the system's text follows
        bool ioError;
    } cases[] = {
        {"no name", QString(), QString(), QStringLiteral("Keine Log-Datei vorhanden."), false},
        {"no folder part", QStringLiteral("nuvcloseeinsatz.log"), QString(),
         QStringLiteral("Verzeichnis kann nicht erstellt werden"), true},
        {"log folder blocked", Path("datei/logs/x.log"), QString(),
         QStringLiteral("Verzeichnis für die Log-Datei kann nicht erstellt werden. ") +
             Path("datei/logs") + QStringLiteral(": ") + qt_error_string(ENOTDIR),
         true},
        {"log folder a file", Path("datei/x.log"), QString(),
         QStringLiteral("Verzeichnis für die Log-Datei kann nicht erstellt werden. ") +
             Path("datei") + QStringLiteral(": ") + qt_error_string(ENOTDIR),
         true},
        {"old folder blocked", LogPath(), Path("datei/alt"),
         QStringLiteral("Verzeichnis für rotierte Log-Dateien kann nicht erstellt werden."), true},
        {"file cannot be opened", Path("ordner.log"), QString(),
         QStringLiteral("Log-Datei kann nicht geöffnet werden: ") + Path("ordner.log") +
             QStringLiteral(": "),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh instance for each row, so that no name or folder from the row before is left in
        // it.
        auto log = NewLog();
        log->SetFolderOldLogFiles(c.folderOld);
        try {
            log->Open(c.dateiname, 5);
            ADD_FAILURE() << "no error";
        } catch (const nuv::Exception& e) {
            EXPECT_TRUE(e.message().startsWith(c.message)) << e.message().toStdString();
            // Callers can catch IOError separately, so the kind of the exception is checked in
            // both directions, not just its text.
            EXPECT_EQ(dynamic_cast<const nuv::IOError*>(&e) != nullptr, c.ioError);
        }
        // Add on the closed file tries to open it and lets the same error through.
        EXPECT_THROW(log->Add(0, QStringLiteral("x")), nuv::Exception);
    }
}

TEST_F(LogFileTest, ConstructorLetsTheOpenErrorThroughAndTheOwnerSurvives) {
    QObject owner;
    // When a constructor throws, the QObject base already built is destroyed and signs off from
    // its parent. Otherwise the owner would keep a pointer to a dead child and delete it again
    // later.
    EXPECT_THROW(TLogFile(&owner, QString(), 5, TLogRotation()), nuv::Exception);
    EXPECT_TRUE(owner.children().isEmpty());
}

TEST_F(LogFileTest, FolderOldLogFilesIsCreatedWhenOpening) {
    auto log = NewLog();
    // None of the three folder levels exists yet, nor do a and b of the log path below; opening
    // creates both chains, even though there is nothing to archive.
    log->SetFolderOldLogFiles(Path("Logs/alt/tief"));
    log->Open(Path("a/b/nuvcloseeinsatz.log"), 5);
    EXPECT_TRUE(QFileInfo(Path("Logs/alt/tief")).isDir());
    EXPECT_TRUE(QFileInfo::exists(Path("a/b/nuvcloseeinsatz.log")));
}

TEST_F(LogFileTest, ArchiveAtOpeningTakesTheNextFreeCounter) {
    // The name carries the day of the opening. The plain name comes first, then _#001 and so on:
    // with the plain one and _#001 taken, the log goes to _#002.
    const struct {
        const char* name;
        QStringList existing;  // beside the log
        QString folderOld;     // relative to the test folder, empty: beside the log
        QString archive;
    } cases[] = {
        {"first of the day", {}, QString(), QStringLiteral("nuvcloseeinsatz_2026_12_14.lastlog")},
        {"counter after taken names",
         {"nuvcloseeinsatz_2026_12_14.lastlog", "nuvcloseeinsatz_2026_12_14_#001.lastlog"},
         QString(),
         QStringLiteral("nuvcloseeinsatz_2026_12_14_#002.lastlog")},
        {"into the old files folder", {}, QStringLiteral("Logs"),
         QStringLiteral("Logs/nuvcloseeinsatz_2026_12_14.lastlog")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each row, since an archive left by one row would shift the counter of the
        // next.
        QTemporaryDir caseDir;
        const QString log = caseDir.filePath(QStringLiteral("nuvcloseeinsatz.log"));
        WriteFile(log, "alte Eintraege\r\n");
        for (const QString& name : c.existing) WriteFile(caseDir.filePath(name), "vorhanden");

        auto file = NewLog();
        if (!c.folderOld.isEmpty()) file->SetFolderOldLogFiles(caseDir.filePath(c.folderOld));
        file->Open(log, 5);
        EXPECT_EQ(ReadAll(caseDir.filePath(c.archive)), QByteArray("alte Eintraege\r\n"));
        // Empty, not missing: after the move, opening has created a new log under the old name.
        EXPECT_EQ(ReadAll(log), QByteArray());
        for (const QString& name : c.existing)
            EXPECT_EQ(ReadAll(caseDir.filePath(name)), QByteArray("vorhanden"));
    }
}

TEST_F(LogFileTest, ArchiveCounterGrowsBeyondThreeDigits) {
    WriteFile(LogPath(), "alt");
    WriteFile(Path("nuvcloseeinsatz_2026_12_14.lastlog"), "");
    // The plain name and all counters from 001 to 999 are taken, so the search must go on to 1000.
    // Three digits are a minimum width, not a limit.
    for (int i = 1; i <= 999; ++i)
        WriteFile(Path(QStringLiteral("nuvcloseeinsatz_2026_12_14_#%1.lastlog")
                           .arg(i, 3, 10, QLatin1Char('0'))),
                  "");
    auto log = NewLog();
    log->Open(LogPath(), 5);
    EXPECT_EQ(ReadAll(Path("nuvcloseeinsatz_2026_12_14_#1000.lastlog")), QByteArray("alt"));
}

TEST_F(LogFileTest, ArchiveNameOfALogWithoutExtension) {
    WriteFile(Path("protokoll"), "alt");
    // The dot belongs to the folder, not to the file name. Looking for the extension in the whole
    // path would cut at mit and put the archive in the wrong place.
    QDir().mkpath(Path("mit.punkt"));
    WriteFile(Path("mit.punkt/protokoll"), "alt");
    auto a = NewLog();
    a->Open(Path("protokoll"), 5);
    auto b = NewLog();
    b->Open(Path("mit.punkt/protokoll"), 5);
    EXPECT_EQ(ReadAll(Path("protokoll_2026_12_14.lastlog")), QByteArray("alt"));
    EXPECT_EQ(ReadAll(Path("mit.punkt/protokoll_2026_12_14.lastlog")), QByteArray("alt"));
}

TEST_F(LogFileTest, WithoutArchiveAtOpeningEntriesAreAppended) {
    WriteFile(LogPath(), "alt\r\n");
    auto log = NewLog();
    log->SetRotateLogFileAtStart(false);
    log->Open(LogPath(), 5);
    log->Add(5, QStringLiteral("neu"));
    EXPECT_EQ(ReadAll(LogPath()), QByteArray("alt\r\n14.12.26 | 13:45:07 | Hinweis   | neu\r\n"));
    // No file but the log may be there, so nothing was archived under any name.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"nuvcloseeinsatz.log"}));
}

TEST_F(LogFileTest, DailyArchiveAtTheFirstEntryOfANewDay) {
    for (const bool intoFolder : {false, true}) {
        SCOPED_TRACE(intoFolder ? "into Logs" : "beside the log");
        QTemporaryDir caseDir;
        const QString logPath = caseDir.filePath(QStringLiteral("nuvcloseeinsatz.log"));
        const QString archive = caseDir.filePath(intoFolder ? "Logs/nuvcloseeinsatz_2026_12_14.log"
                                                            : "nuvcloseeinsatz_2026_12_14.log");
        auto log = NewLog();
        log->SetRotateLogFileDaily(true);
        log->SetRotateLogFileAtStart(false);
        if (intoFolder) log->SetFolderOldLogFiles(caseDir.filePath(QStringLiteral("Logs")));
        // The three times lie within three seconds around midnight, which shows that the change of
        // date counts and not the time passed since opening.
        now = At(2026, 12, 14, 23, 59, 58);
        log->Open(logPath, 5);
        log->Add(5, QStringLiteral("vor Mitternacht"));
        now = At(2026, 12, 14, 23, 59, 59);
        log->Add(5, QStringLiteral("noch heute"));
        EXPECT_FALSE(QFileInfo::exists(archive));

        // The first entry of the new day triggers the archive before it is written: the two lines
        // of the 14th move away under the date of the 14th, and this one starts the new file.
        now = At(2026, 12, 15, 0, 0, 1);
        log->Add(5, QStringLiteral("nach Mitternacht"));
        EXPECT_EQ(ReadAll(archive),
                  QByteArray("14.12.26 | 23:59:58 | Hinweis   | vor Mitternacht\r\n"
                             "14.12.26 | 23:59:59 | Hinweis   | noch heute\r\n"));
        EXPECT_EQ(ReadAll(logPath),
                  QByteArray("15.12.26 | 00:00:01 | Hinweis   | nach Mitternacht\r\n"));
    }
}

TEST_F(LogFileTest, NoDailyArchiveForADroppedEntryOrWithoutTheFlag) {
    auto log = NewLog();
    log->SetRotateLogFileAtStart(false);
    log->SetRotateLogFileDaily(true);
    now = At(2026, 12, 14, 23, 0, 0);
    log->Open(LogPath(), 5);
    log->Add(5, QStringLiteral("gestern"));
    now = At(2026, 12, 15, 1, 0, 0);
    // The day has changed, but level 6 is filtered out, and a dropped entry must not move the
    // file.
    log->Add(6, QStringLiteral("gefiltert"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"nuvcloseeinsatz.log"}));
    // With the flag off, the next entry is written although the day has changed, and lands behind
    // yesterday's line.
    log->SetRotateLogFileDaily(false);
    log->Add(5, QStringLiteral("ohne Tagesarchiv"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"nuvcloseeinsatz.log"}));
    EXPECT_TRUE(ReadAll(LogPath()).endsWith(
        "gestern\r\n15.12.26 | 01:00:00 | Hinweis   | ohne Tagesarchiv\r\n"));
}

TEST_F(LogFileTest, DailyArchiveNameTakenKeepsWritingIntoTheSameFile) {
    // As after the clock was set back: yesterday's archive exists already.
    WriteFile(Path("nuvcloseeinsatz_2026_12_14.log"), "fremd");
    auto log = NewLog();
    log->SetRotateLogFileDaily(true);
    log->SetRotateLogFileAtStart(false);
    now = At(2026, 12, 14, 22, 0, 0);
    log->Open(LogPath(), 5);
    log->Add(5, QStringLiteral("eins"));
    now = At(2026, 12, 15, 8, 0, 0);
    // The daily archive has no counter to fall back on. The existing file is not replaced, the
    // entry is not lost, and both days end up in the same log.
    log->Add(5, QStringLiteral("zwei"));
    EXPECT_EQ(ReadAll(Path("nuvcloseeinsatz_2026_12_14.log")), QByteArray("fremd"));
    EXPECT_EQ(ReadAll(LogPath()), QByteArray("14.12.26 | 22:00:00 | Hinweis   | eins\r\n"
                                             "15.12.26 | 08:00:00 | Hinweis   | zwei\r\n"));
    // Exactly the foreign archive and the log: no further file was made for the refused move.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);
}

TEST_F(LogFileTest, DailyArchiveNameTakenWithArchiveAtOpeningStartsAnEmptyFile) {
    WriteFile(Path("nuvcloseeinsatz_2026_12_14.log"), "fremd");
    auto log = NewLog();
    // Archiving at opening stays at its default, on. The first Open finds no file and archives
    // nothing.
    log->SetRotateLogFileDaily(true);
    now = At(2026, 12, 14, 22, 0, 0);
    log->Open(LogPath(), 5);
    log->Add(5, QStringLiteral("gestern"));
    now = At(2026, 12, 15, 8, 0, 0);
    // The daily move is refused because the name is taken, but archiving at opening still clears
    // the log. That archive bears the 15th, the day it is made, although its entry is from the
    // 14th.
    log->Add(5, QStringLiteral("heute"));
    EXPECT_EQ(ReadAll(Path("nuvcloseeinsatz_2026_12_14.log")), QByteArray("fremd"));
    EXPECT_TRUE(ReadAll(Path("nuvcloseeinsatz_2026_12_15.lastlog")).endsWith("gestern\r\n"));
    EXPECT_EQ(ReadAll(LogPath()), QByteArray("15.12.26 | 08:00:00 | Hinweis   | heute\r\n"));
}

// The day of a file that holds no entry is the day of its last change.
void SetLastChange(const QString& path, const QDateTime& when) {
    // ReadWrite without Truncate keeps the content. Call this after WriteFile, since writing would
    // set the time of change to the present again.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite)) << path.toStdString();
    ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
}

TEST_F(LogFileTest, NeverOpenedInstanceArchivesAnEarlierFileUnderYesterday) {
    WriteFile(LogPath(), "frueherer Lauf\r\n");
    SetLastChange(LogPath(), At(2026, 12, 13, 20, 0, 0));
    auto log = NewLog();
    log->SetRotateLogFileDaily(true);
    log->SetRotateLogFileAtStart(false);
    log->SetDateiname(LogPath());
    // Open was not called: Add opens the file itself and must still judge the day of what it
    // finds. The content has no date, so the time of change, the 13th, names the archive.
    log->Add(5, QStringLiteral("erster Eintrag"));
    EXPECT_EQ(ReadAll(Path("nuvcloseeinsatz_2026_12_13.log")), QByteArray("frueherer Lauf\r\n"));
    EXPECT_EQ(ReadAll(LogPath()),
              QByteArray("14.12.26 | 13:45:07 | Hinweis   | erster Eintrag\r\n"));
}

// A program that runs for seconds (the close tool under its timer) opens the log each run: the
// day change is judged by the day the existing log was last written, not by when this process
// opened it, or yesterday's log is never archived.
TEST_F(LogFileTest, ShortRunsArchiveTheLogLastWrittenOnAnEarlierDay) {
    // The date in the last entry outranks the time of change: in the first row the file was
    // changed on the 14th, but its entry is from the 13th, so it is archived. With several entries
    // the last one counts. In the row with 9000 characters entry and time of change agree on the
    // 13th.
    const struct {
        const char* name;
        QByteArray content;         // what earlier runs left
        QDateTime lastChange;       // the file's time of last change
        bool openFirst;             // Open before the first Add, or Add on a closed instance
        bool archived;
    } cases[] = {
        {"last entry yesterday", "13.12.26 | 23:50:00 | Hinweis   | gestern\r\n",
         At(2026, 12, 14, 0, 5), true, true},
        {"last entry yesterday, not opened before", "13.12.26 | 23:50:00 | Hinweis   | gestern\r\n",
         At(2026, 12, 14, 0, 5), false, true},
        {"last of several entries today",
         "13.12.26 | 23:50:00 | Hinweis   | gestern\r\n14.12.26 | 00:10:00 | Hinweis   | heute\r\n",
         At(2026, 12, 13, 12, 0), true, false},
        {"last entry today, not opened before", "14.12.26 | 09:00:00 | Info      | heute\r\n",
         At(2026, 12, 13, 12, 0), false, false},
        {"no entry, changed yesterday", "kein Eintrag\r\n", At(2026, 12, 13, 18, 0), true, true},
        {"no entry, changed today", "kein Eintrag\r\n", At(2026, 12, 14, 8, 0), true, false},
        {"entry longer than the tail read", "13.12.26 | 23:50:00 | Info      | " +
                                                 QByteArray(9000, 'x') + "\r\n",
         At(2026, 12, 13, 23, 50), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir caseDir;
        const QString logPath = caseDir.filePath(QStringLiteral("nuvcloseeinsatz.log"));
        const QString archive = caseDir.filePath(QStringLiteral("Logs/nuvcloseeinsatz_2026_12_13.log"));
        WriteFile(logPath, c.content);
        SetLastChange(logPath, c.lastChange);
        auto log = NewLog();
        log->SetRotateLogFileDaily(true);
        log->SetRotateLogFileAtStart(false);
        log->SetFolderOldLogFiles(caseDir.filePath(QStringLiteral("Logs")));
        log->SetDateiname(logPath);
        if (c.openFirst) log->Open();
        // Two entries, because the first must settle the day change for good: a second archive
        // attempt would tear the two lines apart.
        log->Add(5, QStringLiteral("erster Eintrag heute"));
        log->Add(5, QStringLiteral("zweiter Eintrag heute"));

        const QByteArray today = "14.12.26 | 13:45:07 | Hinweis   | erster Eintrag heute\r\n"
                                 "14.12.26 | 13:45:07 | Hinweis   | zweiter Eintrag heute\r\n";
        if (c.archived) {
            EXPECT_EQ(ReadAll(archive), c.content);
            EXPECT_EQ(ReadAll(logPath), today);
        } else {
            EXPECT_FALSE(QFileInfo::exists(archive));
            EXPECT_EQ(ReadAll(logPath), c.content + today);
        }
    }
}

TEST_F(LogFileTest, DailyArchiveFolderThatCannotBeCreatedLeavesTheFileOpenInPlace) {
    WriteFile(Path("datei"), "kein Ordner");
    auto log = NewLog();
    log->SetRotateLogFileDaily(true);
    log->SetRotateLogFileAtStart(false);
    now = At(2026, 12, 14, 22, 0, 0);
    log->Open(LogPath(), 5);
    log->Add(5, QStringLiteral("eins"));
    // Set only once the file is open: at opening this folder would raise an IOError, while here it
    // is first needed at the day change, inside Add.
    log->SetFolderOldLogFiles(Path("datei/Logs"));
    now = At(2026, 12, 15, 8, 0, 0);
    // A failed archive must not reach the program that only wanted to log; the entry goes into the
    // old file.
    EXPECT_NO_THROW(log->Add(5, QStringLiteral("zwei")));
    EXPECT_THROW(log->SetDateiname(Path("x.log")), nuv::Exception);  // still open
    const QByteArray content = ReadAll(LogPath());
    EXPECT_TRUE(content.contains("eins") && content.contains("zwei")) << content.constData();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
              QStringList({"datei", "nuvcloseeinsatz.log"}));
}

// Standard error of this process, caught in a pipe while in scope (a pipe, which no file size
// limit reaches; what a test writes there stays far below its buffer).
class CapturedStderr {
public:
    CapturedStderr() {
        // Pushes out what was buffered before, so that it reaches the real standard error and not
        // the pipe.
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        if (::pipe(m_pipe) == 0) ::dup2(m_pipe[1], STDERR_FILENO);
    }
    ~CapturedStderr() { Text(); }
    // Ends the capture and returns what was written. Standard error is restored and the write end
    // closed before reading, because read reports the end only when no write end is open;
    // otherwise the loop would wait for ever. The second call, from the destructor at the latest,
    // finds m_saved at -1 and only returns the text.
    QByteArray Text() {
        if (m_saved < 0) return m_text;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
        ::close(m_pipe[1]);
        char block[4096];
        for (ssize_t n; (n = ::read(m_pipe[0], block, sizeof block)) > 0;) m_text.append(block, n);
        ::close(m_pipe[0]);
        return m_text;
    }

private:
    int m_pipe[2] = {-1, -1};
    int m_saved = -1;
    QByteArray m_text;
};

// A file size limit for this process while in scope, with SIGXFSZ ignored so that a write past
// it fails with EFBIG instead of ending the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        // The handler must be replaced before the limit is lowered, and the destructor undoes both
        // in reverse order, so the low limit is not in force while SIGXFSZ has its default action.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered. The hard limit stays, because a process without
        // privileges could not raise it again afterwards.
        const rlimit limit{bytes, m_saved.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }

private:
    rlimit m_saved{};
    void (*m_handler)(int) = nullptr;
};

// A write that fails loses the entry, but never in silence: standard error names it, and the log
// says so when asked. A line cut off by the limit is taken back out of the file.
TEST_F(LogFileTest, FailedWriteIsReportedOnStandardErrorAndRemembered) {
    const QByteArray first = "14.12.26 | 13:45:07 | Hinweis   | eins\r\n";
    const struct {
        const char* name;
        QString file;
        bool limitTheSize;
    } cases[] = {
        {"full device", QStringLiteral("/dev/full"), false},
        {"file size limit", LogPath(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // /dev/full does not exist on every system; the row is then left out. The other row
        // creates its file itself.
        if (!QFileInfo::exists(c.file) && !c.limitTheSize) continue;
        auto log = NewLog();
        // An existing file would be moved away at opening, and /dev/full must stay where it is.
        log->SetRotateLogFileAtStart(false);
        log->Open(c.file, 5);
        if (c.limitTheSize) {
            // Written before the limit applies, to have a known good line of 40 bytes that must
            // survive the failures.
            log->Add(5, QStringLiteral("eins"));
            ASSERT_EQ(ReadAll(LogPath()), first);
        }
        EXPECT_FALSE(log->WriteFailed());
        CapturedStderr captured;
        {
            // The optional ends with the inner block, so the limit is lifted before the results
            // are checked and the log is written again.
            std::optional<FileSizeLimit> limit;
            // The limit is 60 bytes, so 20 are left after the first line. The next one needs 49:
            // part of it fits, which brings about the cut-off line that the log must take back.
            if (c.limitTheSize) limit.emplace(rlim_t(first.size()) + 20);
            EXPECT_NO_THROW(log->Add(5, QStringLiteral("geht verloren")));
            // The formatted Add must handle a failed write in the same way.
            EXPECT_NO_THROW(log->Add(5, QStringLiteral("%s"), QStringLiteral("auch")));
        }
        const QString text = QString::fromLocal8Bit(captured.Text());
        const QString start =
            QStringLiteral("Eintrag konnte nicht in die Log-Datei geschrieben werden: ") + c.file +
            QStringLiteral(": ");
        // The message opens the captured text, so nothing else was written to standard error
        // before it.
        EXPECT_TRUE(text.startsWith(start)) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral(
            ": 14.12.26 | 13:45:07 | Hinweis   | geht verloren\n")))
            << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("| Hinweis   | auch\n"))) << text.toStdString();
        EXPECT_TRUE(log->WriteFailed());
        if (c.limitTheSize) {
            // Equal to the first line to the byte: the 20 bytes that still fitted are gone again.
            // Without that, the next entry would be glued to a fragment.
            EXPECT_EQ(ReadAll(LogPath()), first);
            // Written again once there is room; the loss stays on record.
            log->Add(5, QStringLiteral("drei"));
            EXPECT_TRUE(ReadAll(LogPath()).endsWith("| Hinweis   | drei\r\n"));
            EXPECT_TRUE(log->WriteFailed());
        }
        EXPECT_TRUE(log->Close());
    }
}

TEST_F(LogFileTest, RemovedFileDoesNotStopLogging) {
    auto log = NewLog();
    log->Open(LogPath(), 5);
    log->Add(5, QStringLiteral("eins"));
    ASSERT_TRUE(QFile::remove(LogPath()));
    // The open handle still refers to the deleted file, so the write succeeds, but its text
    // disappears with the handle.
    EXPECT_NO_THROW(log->Add(5, QStringLiteral("ins Leere")));
    log->Close();
    // The next opening creates the file anew.
    log->Add(5, QStringLiteral("zwei"));
    // Only the entry made after Close is there; the first two went with the removed file.
    EXPECT_EQ(ReadAll(LogPath()), QByteArray("14.12.26 | 13:45:07 | Hinweis   | zwei\r\n"));
}

// Archives on another file system are copied, never over an existing file.
class LogFileAcrossFileSystems : public LogFileTest {
protected:
    // Compares the device numbers of both folders. On one and the same file system a plain rename
    // would do, and the tests would pass without reaching the copy; they are skipped instead.
    void SetUp() override {
        struct stat a {}, b {};
        if (!other.isValid() || ::stat(QFile::encodeName(dir.path()), &a) != 0 ||
            ::stat(QFile::encodeName(other.path()), &b) != 0 || a.st_dev == b.st_dev)
            GTEST_SKIP() << "no second file system at /dev/shm";
    }
    QTemporaryDir other{QStringLiteral("/dev/shm/nuv-logfile-XXXXXX")};
};

TEST_F(LogFileAcrossFileSystems, ArchiveAtOpeningMovesTheFile) {
    WriteFile(LogPath(), "alt\r\n");
    // The taken name lies in the target folder, so the counter must be looked up there and not
    // beside the log.
    WriteFile(other.filePath(QStringLiteral("nuvcloseeinsatz_2026_12_14.lastlog")), "vorhanden");
    auto log = NewLog();
    log->SetFolderOldLogFiles(other.path());
    log->Open(LogPath(), 5);
    EXPECT_EQ(ReadAll(other.filePath(QStringLiteral("nuvcloseeinsatz_2026_12_14.lastlog"))),
              QByteArray("vorhanden"));
    EXPECT_EQ(ReadAll(other.filePath(QStringLiteral("nuvcloseeinsatz_2026_12_14_#001.lastlog"))),
              QByteArray("alt\r\n"));
    EXPECT_EQ(ReadAll(LogPath()), QByteArray());
}

TEST_F(LogFileAcrossFileSystems, MoveNeverReplacesAnExistingFile) {
    for (const bool sameFileSystem : {true, false}) {
        SCOPED_TRACE(sameFileSystem ? "same file system" : "other file system");
        const QString from = Path(QStringLiteral("quelle"));
        // The same checks run for a rename and for a copy, so callers can rely on one behaviour
        // wherever the target lies.
        const QString to = (sameFileSystem ? dir : other).filePath(QStringLiteral("ziel"));
        WriteFile(from, "quelle");
        WriteFile(to, "ziel");
        // An occupied target is reported by the return value, and both files keep their content.
        EXPECT_FALSE(nuv::MoveFileNoReplace(from, to));
        EXPECT_EQ(ReadAll(from), QByteArray("quelle"));
        EXPECT_EQ(ReadAll(to), QByteArray("ziel"));

        ASSERT_TRUE(QFile::remove(to));
        EXPECT_TRUE(nuv::MoveFileNoReplace(from, to));
        // A move, not just a copy: the source must be gone on the other file system too.
        EXPECT_FALSE(QFileInfo::exists(from));
        EXPECT_EQ(ReadAll(to), QByteArray("quelle"));
        QFile::remove(to);
    }
}

}  // namespace
