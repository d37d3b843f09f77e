#include <gtest/gtest.h>
#include <nuv/Exceptions.h>
#include <nuv/InstallationSettings.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "FileAccessOverride.h"
#include "ScopedEnvironmentVariable.h"
#include "ThrownMessage.h"

namespace {

void writeIni(const QString& dir, const QByteArray& text) {
    QFile file(QDir(dir).filePath(QStringLiteral("nuv.ini")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

TEST(InstallationSettings, UnsetValuesAreEmptyWithDocumentedDefaults) {
    QTemporaryDir dir;
    const auto s = nuv::InstallationSettings::load(dir.path());
    EXPECT_TRUE(s.defaultDbPassword.isEmpty());
    EXPECT_TRUE(s.loginHashPrefix.isEmpty());
    EXPECT_EQ(s.scrambleKey, 0);
    EXPECT_EQ(s.wireCodepage, QStringLiteral("windows-1252"));
    EXPECT_EQ(s.dbLockTimeoutSeconds, 10);
    EXPECT_EQ(s.dbConnectTimeoutSeconds, 5);
    EXPECT_EQ(s.serverCloseTimeoutSeconds, 30);
}

TEST(InstallationSettings, FileBesideProgramIsReadAndEnvironmentWins) {
    QTemporaryDir dir;
    writeIni(dir.path(), "[NUV]\nDefaultDBPassword=ausdatei\nScrambleKey=42\nChecksumText=pruef\n");
    const nuv::test::ScopedEnvironmentVariable password("NUV_DEFAULT_DB_PASSWORD", "ausumgebung");
    const auto s = nuv::InstallationSettings::load(dir.path());
    EXPECT_EQ(s.defaultDbPassword, QStringLiteral("ausumgebung"));
    EXPECT_EQ(s.scrambleKey, 42);
    EXPECT_EQ(s.checksumText, QStringLiteral("pruef"));
}

// A leading zero made a number octal ("0141" was 97), and a value out of range silently became 0
// (a wrong scramble key shows only as a failed database login). Numbers are decimal, and an
// invalid one is an error naming the setting and where it came from, never its value.
TEST(InstallationSettings, NumbersAreDecimalOnlyAndInvalidOnesStopTheLoadNotZero) {
    const struct {
        const char* name;
        const char* setting;  // ini name
        const char* env;      // its environment variable
        const char* value;
        int expected;  // -1: refused
        const char* range;
    } cases[] = {
        {"ScrambleKeyLeadingZeroIsDecimal", "ScrambleKey", "NUV_SCRAMBLE_KEY", "0141", 141, ""},
        {"ScrambleKeyBlanksAround", "ScrambleKey", "NUV_SCRAMBLE_KEY", " 42 ", 42, ""},
        {"ScrambleKeyHighest", "ScrambleKey", "NUV_SCRAMBLE_KEY", "255", 255, ""},
        {"ScrambleKeyEmptyIsUnset", "ScrambleKey", "NUV_SCRAMBLE_KEY", "", 0, ""},
        {"ScrambleKey300", "ScrambleKey", "NUV_SCRAMBLE_KEY", "300", -1, "0 bis 255"},
        {"ScrambleKeyMinusOne", "ScrambleKey", "NUV_SCRAMBLE_KEY", "-1", -1, "0 bis 255"},
        {"ScrambleKeyHexadecimal", "ScrambleKey", "NUV_SCRAMBLE_KEY", "0x2A", -1, "0 bis 255"},
        {"ScrambleKeyWord", "ScrambleKey", "NUV_SCRAMBLE_KEY", "zwölf", -1, "0 bis 255"},
        // Read as a list (from the file) it was the empty text, so the key 0 in silence.
        {"ScrambleKeyWithComma", "ScrambleKey", "NUV_SCRAMBLE_KEY", "7,7", -1, "0 bis 255"},
        {"ScrambleKeyWithSemicolon", "ScrambleKey", "NUV_SCRAMBLE_KEY", "4;2", -1, "0 bis 255"},
        {"ScrambleKeyBeyond64Bit", "ScrambleKey", "NUV_SCRAMBLE_KEY", "99999999999999999999", -1,
         "0 bis 255"},
        {"LockTimeoutLeadingZero", "DBLockTimeout", "NUV_DB_LOCK_TIMEOUT", "010", 10, ""},
        {"LockTimeoutZero", "DBLockTimeout", "NUV_DB_LOCK_TIMEOUT", "0", 0, ""},
        {"LockTimeoutHighest", "DBLockTimeout", "NUV_DB_LOCK_TIMEOUT", "32767", 32767, ""},
        {"LockTimeoutBeyondFirebird", "DBLockTimeout", "NUV_DB_LOCK_TIMEOUT", "32768", -1,
         "0 bis 32767"},
        {"LockTimeoutNegative", "DBLockTimeout", "NUV_DB_LOCK_TIMEOUT", "-5", -1, "0 bis 32767"},
        {"LockTimeoutFraction", "DBLockTimeout", "NUV_DB_LOCK_TIMEOUT", "2.5", -1, "0 bis 32767"},
        {"ConnectTimeoutLeadingZero", "DBConnectTimeout", "NUV_DB_CONNECT_TIMEOUT", "03", 3, ""},
        {"ConnectTimeoutLowest", "DBConnectTimeout", "NUV_DB_CONNECT_TIMEOUT", "1", 1, ""},
        {"ConnectTimeoutHighest", "DBConnectTimeout", "NUV_DB_CONNECT_TIMEOUT", "8", 8, ""},
        // Firebird would take 0 for its own default of minutes.
        {"ConnectTimeoutZero", "DBConnectTimeout", "NUV_DB_CONNECT_TIMEOUT", "0", -1, "1 bis 8"},
        // Beyond the close tool's 9 seconds, a database that never answers would outlast it.
        {"ConnectTimeoutBeyondCloseTimer", "DBConnectTimeout", "NUV_DB_CONNECT_TIMEOUT", "9", -1,
         "1 bis 8"},
        {"ConnectTimeoutWord", "DBConnectTimeout", "NUV_DB_CONNECT_TIMEOUT", "fünf", -1, "1 bis 8"},
        {"CloseTimeoutLowest", "ServerCloseTimeout", "NUV_SERVER_CLOSE_TIMEOUT", "1", 1, ""},
        {"CloseTimeoutHighest", "ServerCloseTimeout", "NUV_SERVER_CLOSE_TIMEOUT", "60", 60, ""},
        // 0 would give up on every server that is not idle at once ("000": a bare "0" is in the
        // message's "60").
        {"CloseTimeoutZero", "ServerCloseTimeout", "NUV_SERVER_CLOSE_TIMEOUT", "000", -1,
         "1 bis 60"},
        // Beyond a minute, the tool stopped by systemd could be killed before it ends.
        {"CloseTimeoutBeyondStopTimeout", "ServerCloseTimeout", "NUV_SERVER_CLOSE_TIMEOUT", "61",
         -1, "1 bis 60"},
    };
    const auto number = [](const nuv::InstallationSettings& s, const QString& setting) {
        if (setting == u"ScrambleKey") return int(s.scrambleKey);
        if (setting == u"ServerCloseTimeout") return s.serverCloseTimeoutSeconds;
        return setting == u"DBLockTimeout" ? s.dbLockTimeoutSeconds : s.dbConnectTimeoutSeconds;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString setting = QLatin1String(c.setting);
        QTemporaryDir dir;
        writeIni(dir.path(), QByteArray("[NUV]\n") + c.setting + "=" + c.value + "\n");
        nuv::test::ScopedEnvironmentVariable variable(c.env);
        for (const bool fromEnvironment : {false, true}) {
            const QString origin = fromEnvironment
                                       ? QStringLiteral("Umgebungsvariable ") + QLatin1String(c.env)
                                       : QDir(dir.path()).filePath(QStringLiteral("nuv.ini"));
            SCOPED_TRACE(origin.toStdString());
            if (fromEnvironment) variable.set(c.value);
            try {
                const auto s = nuv::InstallationSettings::load(dir.path());
                EXPECT_EQ(number(s, setting), c.expected);
            } catch (const nuv::Exception& e) {
                EXPECT_EQ(c.expected, -1);
                EXPECT_EQ(e.message(),
                          QStringLiteral("Ungültige Installationseinstellung %1 (%2): erwartet "
                                         "wird eine ganze Dezimalzahl von %3.")
                              .arg(setting, origin, QLatin1String(c.range)));
                // The temporary folder's name may hold any digit; the rest may not.
                EXPECT_FALSE(
                    QString(e.message()).remove(origin).contains(QString::fromUtf8(c.value)));
            }
        }
    }
}

TEST(InstallationSettings, UnknownWireCodepageStopsTheLoad) {
    QTemporaryDir dir;
    writeIni(dir.path(), "[NUV]\nWireCodepage=windows-9999\n");
    try {
        nuv::InstallationSettings::load(dir.path());
        FAIL() << "loaded";
    } catch (const nuv::Exception& e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("Ungültige Installationseinstellung WireCodepage (%1): "
                                 "die Codepage ist unbekannt.")
                      .arg(QDir(dir.path()).filePath(QStringLiteral("nuv.ini"))));
    }
    writeIni(dir.path(), "[NUV]\nWireCodepage=ISO-8859-15\n");
    EXPECT_EQ(nuv::InstallationSettings::load(dir.path()).wireCodepage,
              QStringLiteral("ISO-8859-15"));
}

// Taken from the file, a code page that puts ASCII in more than one byte or switches between
// character sets with ASCII bytes let the frame's STX, ETX and "|" change meaning on the wire.
TEST(InstallationSettings, WireCodepageMustCarryAsciiAsItself) {
    const struct {
        const char* codepage;
        bool taken;
    } cases[] = {
        {"windows-1252", true},
        {"ISO-8859-15", true},
        {"UTF-8", true},
        {"US-ASCII", true},
        {"UTF-16", false},
        {"UTF-16BE", false},
        {"UTF-32LE", false},
        {"ISO-2022-JP", false},
        {"GB18030", true},
        {"UTF-7", false},
        // ICU's table for it swaps SUB, FS and DEL (0x1A, 0x1C, 0x7F).
        {"IBM850", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codepage);
        QTemporaryDir dir;
        writeIni(dir.path(), QByteArray("[NUV]\nWireCodepage=") + c.codepage + "\n");
        const QString message = nuv::test::thrownMessage([&] {
            EXPECT_EQ(nuv::InstallationSettings::load(dir.path()).wireCodepage,
                      QLatin1String(c.codepage));
        });
        EXPECT_EQ(message,
                  c.taken ? QStringLiteral("<nothing thrown>")
                          : QStringLiteral("Ungültige Installationseinstellung WireCodepage (%1): "
                                           "erwartet wird eine 8-Bit-Codepage oder eine wie "
                                           "UTF-8, die jedes ASCII-Zeichen als dasselbe einzelne "
                                           "Byte und kein anderes Zeichen mit einem ASCII-Byte "
                                           "überträgt.")
                                .arg(QDir(dir.path()).filePath(QStringLiteral("nuv.ini"))));
    }
}

// Read through an INI library, a "," made a value a list (a password with one was unset), a ";"
// began a comment inside it, a "\" an escape, and a section or key in other letters was skipped
// in silence. A value is what follows the first "=", blanks at its ends aside; only a pair of
// double quotes around all of it goes; whole lines after ";" or "#" are comments; names are
// compared without ASCII case.
TEST(InstallationSettings, ValuesAreReadExactlyAsWrittenAfterTheFirstEquals) {
    using Field = QString nuv::InstallationSettings::*;
    const Field password = &nuv::InstallationSettings::defaultDbPassword;
    const Field prefix = &nuv::InstallationSettings::loginHashPrefix;
    const Field suffix = &nuv::InstallationSettings::loginHashSuffix;
    const Field checksum = &nuv::InstallationSettings::checksumText;
    const struct {
        const char* name;
        const char* ini;
        Field field;
        const char* expected;
    } cases[] = {
        {"Comma", "[NUV]\nDefaultDBPassword=geheim,2024\n", password, "geheim,2024"},
        {"Semicolon", "[NUV]\nLoginHashPrefix=pre;fix\n", prefix, "pre;fix"},
        {"Hash", "[NUV]\nLoginHashPrefix=pre#fix ; kein Kommentar\n", prefix,
         "pre#fix ; kein Kommentar"},
        {"Backslash", "[NUV]\nLoginHashSuffix=\\x41bc\\\n", suffix, "\\x41bc\\"},
        {"Equals", "[NUV]\nChecksumText==a=b==\n", checksum, "=a=b=="},
        {"BlanksAtTheEndsTrimmed", "[NUV]\n \tDefaultDBPassword \t=  ge heim \t\n", password,
         "ge heim"},
        {"QuotesKeepBlanks", "[NUV]\nDefaultDBPassword= \"  ge heim \" \n", password, "  ge heim "},
        {"NothingInsideQuotesUnescaped", "[NUV]\nLoginHashPrefix=\"a\\\"b\\n\"\n", prefix,
         "a\\\"b\\n"},
        {"EmptyQuotes", "[NUV]\nLoginHashPrefix=\"\"\n", prefix, ""},
        {"OneQuoteStays", "[NUV]\nChecksumText=\"abc\n", checksum, "\"abc"},
        {"QuotesNotAroundAllStay", "[NUV]\nChecksumText=\"a\"b\n", checksum, "\"a\"b"},
        {"SingleQuotesStay", "[NUV]\nChecksumText='abc'\n", checksum, "'abc'"},
        {"CommentLines",
         "; Kommentar\n[NUV]\n  ; DefaultDBPassword=falsch\n\t# DefaultDBPassword=falsch\n"
         "DefaultDBPassword=richtig\n#DefaultDBPassword=falsch\n",
         password, "richtig"},
        {"WindowsLineEnds", "[NUV]\r\nDefaultDBPassword=geheim\r\nChecksumText=x\r\n", password,
         "geheim"},
        {"ByteOrderMark", "\xef\xbb\xbf[NUV]\nChecksumText=pruef\n", checksum, "pruef"},
        {"Utf8", "[NUV]\nChecksumText=Prüfsumme €\n; Latin-1 im Kommentar: \xfc\n", checksum,
         "Prüfsumme €"},
        {"LastLineWins", "[NUV]\nChecksumText=erst\nChecksumText=dann\n", checksum, "dann"},
        {"SectionInSmallLetters", "[nuv]\nChecksumText=klein\n", checksum, "klein"},
        {"SectionWithBlanks", "[ Nuv ]\nChecksumText=x\n", checksum, "x"},
        {"KeyInOtherLetters", "[NUV]\ndefaultdbPASSWORD=anders\n", password, "anders"},
        {"OtherSectionNotRead", "[NUV]\nChecksumText=ja\n[Andere]\nChecksumText=nein\n", checksum,
         "ja"},
        {"KeyBeforeTheSectionNotRead", "ChecksumText=nein\n[NUV]\n", checksum, ""},
        {"LongSIsNoS", "[NUV]\nCheckſumText=x\n", checksum, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        writeIni(dir.path(), c.ini);
        EXPECT_EQ(nuv::InstallationSettings::load(dir.path()).*c.field,
                  QString::fromUtf8(c.expected));
    }
}

// Qt's warnings while a test runs, which a program would print on standard error.
class WarningCapture {
public:
    WarningCapture() { previous = qInstallMessageHandler(note); }
    ~WarningCapture() { qInstallMessageHandler(previous); }
    Q_DISABLE_COPY_MOVE(WarningCapture)
    static inline QStringList warnings;

private:
    static void note(QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtWarningMsg) warnings << text;
    }
    QtMessageHandler previous;
};

// A misspelt key, or one outside [NUV], was skipped in silence and its setting went unset. Each
// is named with its file and line, never with its value.
TEST(InstallationSettings, KeysNoProgramReadsAreNamedInAWarning) {
    const struct {
        const char* name;
        const char* ini;
        QStringList expected;  // %1: the file
    } cases[] = {
        {"EveryKnownKey",
         "[NUV]\nDefaultDBPassword=\nLoginHashPrefix=\nLoginHashSuffix=\nChecksumText=\n"
         "ScrambleKey=\nWireCodepage=\nDBLockTimeout=\nDBConnectTimeout=\nServerCloseTimeout=\n"
         "LogFolder=\nreconnectondatabasefailure=\n",
         {}},
        {"Misspelt",
         "[NUV]\n; ein Kommentar\nScrambelKey=geheim\n",
         {QStringLiteral("Unbekannte Installationseinstellung ScrambelKey (%1, Zeile 3) wird "
                         "nicht beachtet.")}},
        {"OutsideTheSection",
         "DefaultDBPassword=geheim\n[Andere]\nSonst=geheim\n[NUV]\n",
         {QStringLiteral("Installationseinstellung DefaultDBPassword (%1, Zeile 1) steht nicht im "
                         "Abschnitt [NUV] und wird nicht beachtet."),
          QStringLiteral("Installationseinstellung Sonst (%1, Zeile 3) steht nicht im Abschnitt "
                         "[NUV] und wird nicht beachtet.")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        writeIni(dir.path(), c.ini);
        const QString file = QDir(dir.path()).filePath(QStringLiteral("nuv.ini"));
        QStringList expected;
        for (const QString& warning : c.expected) expected << warning.arg(file);
        const WarningCapture capture;
        WarningCapture::warnings.clear();
        nuv::InstallationSettings::load(dir.path());
        EXPECT_EQ(WarningCapture::warnings, expected);
    }
}

// A line that is no setting may be one the program would go without; it stops the load as an
// invalid value does (the close tool's status 5), naming the file and line but not the text.
// The log folder is still read, so that the log can say why.
TEST(InstallationSettings, LineThatIsNoSettingStopsTheLoadNamingFileAndLine) {
    const struct {
        const char* ini;
        int line;
    } cases[] = {
        {"[NUV]\nDefaultDBPassword geheim\n", 2},
        {"[NUV]\n=geheim\n", 2},
        {"[NUV\nChecksumText=x\n", 1},
        {"[NUV] ; Abschnitt\n", 1},
        {"[NUV]\nLogFolder=/srv/log\n\n   \ngeheim\nstreng geheim\n", 5},
        // Latin-1, not UTF-8: the password would be another one.
        {"[NUV]\n; Schl\xfcssel in Latin-1\nDefaultDBPassword=gr\xfcn\n", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        QTemporaryDir dir;
        writeIni(dir.path(), QByteArray(c.ini));
        const QString expected =
            QStringLiteral(
                "Ungültige Installationseinstellung (%1, Zeile %2): erwartet wird "
                "Name=Wert, [Abschnitt] oder ein Kommentar nach ; oder #.")
                .arg(QDir(dir.path()).filePath(QStringLiteral("nuv.ini")), QString::number(c.line));
        EXPECT_EQ(nuv::test::thrownMessage([&] { nuv::InstallationSettings::load(dir.path()); }),
                  expected);
        EXPECT_EQ(nuv::test::thrownMessage(
                      [&] { nuv::InstallationSettings::reconnectOnDatabaseFailure(dir.path()); }),
                  expected);
        EXPECT_NO_THROW(nuv::InstallationSettings::logFolder(dir.path()));
    }
    QTemporaryDir dir;
    writeIni(dir.path(), "[NUV]\nLogFolder=/srv/log\ngeheim\n");
    EXPECT_EQ(nuv::InstallationSettings::logFolder(dir.path()), QStringLiteral("/srv/log"));
}

// The log folder is read on its own, so that a program can log why its other settings are not
// valid; empty means beside the program, a relative one is taken from the program's folder.
TEST(InstallationSettings, LogFolderIsBesideTheProgramUnlessSetAndReadDespiteInvalidSettings) {
    QTemporaryDir dir;
    const struct {
        const char* name;
        const char* ini;
        const char* env;  // nullptr: unset
        QString expected;
    } cases[] = {
        {"EmptyIsBesideTheProgram", "LogFolder=\n", nullptr, dir.path()},
        {"Absolute", "LogFolder=/var/log/nuvcloseeinsatz\n", nullptr,
         QStringLiteral("/var/log/nuvcloseeinsatz")},
        {"RelativeToTheProgram", "LogFolder=logs/../protokoll\n", nullptr,
         dir.path() + QStringLiteral("/protokoll")},
        {"EnvironmentWins", "LogFolder=/var/log/nuvcloseeinsatz\n", "/srv/nuv/log",
         QStringLiteral("/srv/nuv/log")},
        {"OtherSettingInvalid", "LogFolder=/var/log/nuvcloseeinsatz\nScrambleKey=300\n", nullptr,
         QStringLiteral("/var/log/nuvcloseeinsatz")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeIni(dir.path(), QByteArray("[NUV]\n") + c.ini);
        nuv::test::ScopedEnvironmentVariable env("NUV_LOG_FOLDER");
        if (c.env) env.set(c.env);
        EXPECT_EQ(nuv::InstallationSettings::logFolder(dir.path()), c.expected);
    }
}

TEST(InstallationSettings, ReconnectOnDatabaseFailureIsOffUnlessOneAndRefusesOtherValues) {
    const struct {
        const char* ini;
        bool expected;
        bool refused;
    } cases[] = {
        {"", false, false},
        {"ReconnectOnDatabaseFailure=0\n", false, false},
        {"ReconnectOnDatabaseFailure=1\n", true, false},
        {"ReconnectOnDatabaseFailure=ja\n", false, true},
        {"ReconnectOnDatabaseFailure=2\n", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        // A folder per case: a file rewritten within the same second with the same size may be
        // read from the settings reader's cache.
        QTemporaryDir dir;
        writeIni(dir.path(), QByteArray("[NUV]\n") + c.ini);
        const nuv::test::ScopedEnvironmentVariable env("NUV_RECONNECT_ON_DATABASE_FAILURE");
        if (c.refused)
            EXPECT_THROW(nuv::InstallationSettings::reconnectOnDatabaseFailure(dir.path()),
                         nuv::Exception);
        else
            EXPECT_EQ(nuv::InstallationSettings::reconnectOnDatabaseFailure(dir.path()),
                      c.expected);
    }
}

TEST(InstallationSettings, AsyncAttachmentsDefaultsToFourAndRefusesValuesOutsideOneToSixteen) {
    const struct {
        const char* ini;
        int expected;
        bool refused;
    } cases[] = {
        {"", 4, false},
        {"AsyncAttachments=1\n", 1, false},
        {"AsyncAttachments=16\n", 16, false},
        {"AsyncAttachments=0\n", 0, true},
        {"AsyncAttachments=17\n", 0, true},
        {"AsyncAttachments=vier\n", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        QTemporaryDir dir;  // a folder per case, as above
        writeIni(dir.path(), QByteArray("[NUV]\n") + c.ini);
        const nuv::test::ScopedEnvironmentVariable env("NUV_ASYNC_ATTACHMENTS");
        if (c.refused)
            EXPECT_THROW(nuv::InstallationSettings::asyncAttachments(dir.path()), nuv::Exception);
        else
            EXPECT_EQ(nuv::InstallationSettings::asyncAttachments(dir.path()), c.expected);
    }
}

// A settings file that the program's user could not read (outside the group nuv) was skipped in
// silence: the program went on with the built-in values, the scramble key 0 and empty digest
// parts, and failed only later at the login. It stops the load, naming the file and the reason.
TEST(InstallationSettings, FileThatCannotBeReadStopsTheLoadNamingFileAndReason) {
    // As the package installs /etc/nuv/nuv.ini (0640 root:nuv), with a user and group this test's
    // user is neither: whoever reads it is told to join the group.
    const auto readableByAnotherGroup = [](const QString& path) {
        writeIni(QFileInfo(path).path(), "[NUV]\nScrambleKey=42\n");
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0)
            << "the test must run as root: " << std::strerror(errno);
        ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ReadGroup));
    };
    const struct group* other = ::getgrgid(65534);
    ASSERT_NE(other, nullptr);
    const QString otherGroup = QString::fromLocal8Bit(other->gr_name);
    const struct {
        const char* name;
        std::function<void(const QString& path)> make;
        int error;
        QString hint;
    } cases[] = {
        {"NoReadPermission",
         [](const QString& path) {
             writeIni(QFileInfo(path).path(), "[NUV]\nScrambleKey=42\n");
             ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::WriteOwner));
         },
         EACCES,
         {}},
        {"ReadableByItsGroupOnly", readableByAnotherGroup, EACCES,
         QStringLiteral(" Lesen dürfen sie nur ihr Besitzer und die Gruppe %1: wer das Programm "
                        "startet, muss Mitglied der Gruppe %1 sein.")
             .arg(otherGroup)},
        {"AFolder", [](const QString& path) { ASSERT_TRUE(QDir().mkdir(path)); }, EISDIR, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = QDir(dir.path()).filePath(QStringLiteral("nuv.ini"));
        c.make(path);
        const nuv::test::WithoutFileAccessOverride asAUser;
        EXPECT_EQ(nuv::test::thrownMessage<nuv::IOError>(
                      [&] { nuv::InstallationSettings::load(dir.path()); }),
                  QStringLiteral("Installationseinstellungen können nicht gelesen werden: %1: %2.")
                          .arg(path, QString::fromLocal8Bit(std::strerror(c.error))) +
                      c.hint);
    }
}

// NUV_SETTINGS_FILE names the file read in place of /etc/nuv/nuv.ini, so that a test or a program
// with settings of its own never sees the machine's installation; one named that is not there is
// an error rather than skipped, set but empty only the file beside the program is read.
TEST(InstallationSettings, SettingsFileVariableReplacesTheMachinesFile) {
    QTemporaryDir programDir;
    QTemporaryDir elsewhere;
    writeIni(programDir.path(), "[NUV]\nChecksumText=beside\n");
    writeIni(elsewhere.path(), "[NUV]\nChecksumText=named\nLoginHashPrefix=named\n");
    const QString named = QDir(elsewhere.path()).filePath(QStringLiteral("nuv.ini"));
    const QString missing = QDir(elsewhere.path()).filePath(QStringLiteral("fehlt.ini"));
    const struct {
        const char* name;
        QString variable;
        QString checksumText;
        QString loginHashPrefix;
        QString error;
    } cases[] = {
        // The file beside the program comes first, as with /etc/nuv/nuv.ini.
        {"Named", named, QStringLiteral("beside"), QStringLiteral("named"), {}},
        {"Empty", QString(), QStringLiteral("beside"), QString(), {}},
        {"NamedButMissing", missing, {}, {},
         QStringLiteral("Installationseinstellungen können nicht gelesen werden: %1: %2.")
             .arg(missing, QString::fromLocal8Bit(std::strerror(ENOENT)))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const nuv::test::ScopedEnvironmentVariable variable("NUV_SETTINGS_FILE",
                                                            QFile::encodeName(c.variable));
        if (!c.error.isEmpty()) {
            EXPECT_EQ(nuv::test::thrownMessage<nuv::IOError>(
                          [&] { nuv::InstallationSettings::load(programDir.path()); }),
                      c.error);
            continue;
        }
        const auto settings = nuv::InstallationSettings::load(programDir.path());
        EXPECT_EQ(settings.checksumText, c.checksumText);
        EXPECT_EQ(settings.loginHashPrefix, c.loginHashPrefix);
    }
}

}  // namespace
