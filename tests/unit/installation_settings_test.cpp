#include <gtest/gtest.h>
#include <nuv/Exceptions.h>
#include <nuv/InstallationSettings.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>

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

// A settings file that the program's user could not read (outside the group nuv) was skipped in
// silence: the program went on with the built-in values, the scramble key 0 and empty digest
// parts, and failed only later at the login. It stops the load, naming the file and the reason.
TEST(InstallationSettings, FileThatCannotBeReadStopsTheLoadNamingFileAndReason) {
    const struct {
        const char* name;
        void (*make)(const QString& path);
        int error;
    } cases[] = {
        {"NoReadPermission",
         [](const QString& path) {
             writeIni(QFileInfo(path).path(), "[NUV]\nScrambleKey=42\n");
             ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::WriteOwner));
         },
         EACCES},
        {"AFolder", [](const QString& path) { ASSERT_TRUE(QDir().mkdir(path)); }, EISDIR},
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
                      .arg(path, QString::fromLocal8Bit(std::strerror(c.error))));
    }
}

}  // namespace
