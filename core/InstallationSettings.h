#pragma once

#include <QString>

namespace nuv {

// Settings of an installation that have no built-in value. Read once from nuv.ini beside the
// program, then /etc/nuv/nuv.ini, each value overridden by its environment variable. An unset
// value is empty (the scramble key 0). Secrets among them are never logged.
struct InstallationSettings {
    QString defaultDbPassword;  // NUV_DEFAULT_DB_PASSWORD
    QString loginHashPrefix;    // NUV_LOGIN_HASH_PREFIX
    QString loginHashSuffix;    // NUV_LOGIN_HASH_SUFFIX
    QString checksumText;       // NUV_CHECKSUM_TEXT
    quint8 scrambleKey = 0;     // NUV_SCRAMBLE_KEY
    QString wireCodepage = QStringLiteral("windows-1252");  // NUV_WIRE_CODEPAGE
    int dbLockTimeoutSeconds = 10;                          // NUV_DB_LOCK_TIMEOUT

    // Reads the files and the environment. Files that are missing are skipped.
    static InstallationSettings load(const QString& programDir);
};

// The settings of this process, loaded on first use from the program's folder.
const InstallationSettings& installationSettings();

// Replaces the settings of this process (tests, and programs that load them elsewhere).
void setInstallationSettings(const InstallationSettings& settings);

}  // namespace nuv
