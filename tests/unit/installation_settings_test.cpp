#include "InstallationSettings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

void writeIni(const QString& dir, const QByteArray& text) {
    QFile file(QDir(dir).filePath(QStringLiteral("nuv.ini")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

struct EnvGuard {
    explicit EnvGuard(const char* name) : name(name) {}
    ~EnvGuard() { qunsetenv(name); }
    const char* name;
};

TEST(InstallationSettings, UnsetValuesAreEmptyWithDocumentedDefaults) {
    QTemporaryDir dir;
    const auto s = nuv::InstallationSettings::load(dir.path());
    EXPECT_TRUE(s.defaultDbPassword.isEmpty());
    EXPECT_TRUE(s.loginHashPrefix.isEmpty());
    EXPECT_EQ(s.scrambleKey, 0);
    EXPECT_EQ(s.wireCodepage, QStringLiteral("windows-1252"));
    EXPECT_EQ(s.dbLockTimeoutSeconds, 10);
}

TEST(InstallationSettings, FileBesideProgramIsReadAndEnvironmentWins) {
    QTemporaryDir dir;
    writeIni(dir.path(),
             "[NUV]\nDefaultDBPassword=ausdatei\nScrambleKey=0x2A\nChecksumText=pruef\n");
    EnvGuard guard("NUV_DEFAULT_DB_PASSWORD");
    qputenv("NUV_DEFAULT_DB_PASSWORD", "ausumgebung");
    const auto s = nuv::InstallationSettings::load(dir.path());
    EXPECT_EQ(s.defaultDbPassword, QStringLiteral("ausumgebung"));
    EXPECT_EQ(s.scrambleKey, 42);
    EXPECT_EQ(s.checksumText, QStringLiteral("pruef"));
}

TEST(InstallationSettings, ScrambleKeyOutOfByteRangeIsIgnored) {
    QTemporaryDir dir;
    writeIni(dir.path(), "[NUV]\nScrambleKey=300\n");
    EXPECT_EQ(nuv::InstallationSettings::load(dir.path()).scrambleKey, 0);
}

}  // namespace
