#pragma once

#include <nuv/nuvcore_export.h>

#include <QString>

namespace nuv {

// Settings of an installation that have no built-in value. Read once from nuv.ini beside the
// program, then /etc/nuv/nuv.ini, each value overridden by its environment variable. The
// environment variable NUV_SETTINGS_FILE names a file read instead of /etc/nuv/nuv.ini, which then
// must be there; set but empty, only the file beside the program is read (the tests run so). An unset or
// empty value is empty (the scramble key 0) or the default shown. Numbers are decimal digits
// only. Secrets among them are never logged, nor shown in an error.
struct NUV_CORE_EXPORT InstallationSettings {
    QString defaultDbPassword;  // NUV_DEFAULT_DB_PASSWORD
    QString loginHashPrefix;    // NUV_LOGIN_HASH_PREFIX
    QString loginHashSuffix;    // NUV_LOGIN_HASH_SUFFIX
    QString checksumText;       // NUV_CHECKSUM_TEXT
    quint8 scrambleKey = 0;     // NUV_SCRAMBLE_KEY, 0 to 255
    QString wireCodepage = QStringLiteral("windows-1252");  // NUV_WIRE_CODEPAGE
    int dbLockTimeoutSeconds = 10;                          // NUV_DB_LOCK_TIMEOUT, 0 to 32767
    // Seconds the database server may take to answer: bounds the attach, and on top of the lock
    // timeout every later request, so that a server that stops answering cannot hold a program.
    int dbConnectTimeoutSeconds = 5;  // NUV_DB_CONNECT_TIMEOUT, 1 to 8
    // Seconds the NUV-Server may take nothing of what is still on its way at a Close before the
    // client gives the rest up as undelivered; while the server reads, it is waited for.
    int serverCloseTimeoutSeconds = 30;  // NUV_SERVER_CLOSE_TIMEOUT, 1 to 60

    // Reads the files and the environment. Files that are missing are skipped; one that is there
    // but cannot be read (no read permission, a folder) throws nuv::IOError
    // "Installationseinstellungen können nicht gelesen werden: <file>: <system text>.", and when
    // its group may read it, " Lesen dürfen sie nur ihr Besitzer und die Gruppe <group>: wer das
    // Programm startet, muss Mitglied der Gruppe <group> sein." after it. A value
    // that is not valid (a number that is not decimal or out of its range, a code page the
    // platform does not know or that does not carry ASCII as single bytes of its own) throws
    // nuv::Exception "Ungültige Installationseinstellung <name> (<environment variable or
    // file>): <what is expected>." without the value, and a line of a file that is no setting
    // "Ungültige Installationseinstellung (<file>, Zeile <n>): ..."; a key no program reads is
    // named in a warning (qWarning).
    static InstallationSettings load(const QString& programDir);

    // The folder of a program's log and of its Logs/ archive (LogFolder, NUV_LOG_FOLDER): the
    // program's own folder unless set; a relative path is taken from the program's folder. Read
    // apart from the other settings, which it never fails on, so that a program can log why the
    // others are not valid.
    static QString logFolder(const QString& programDir);

    // Whether a program on the library rides out a database that cannot be opened
    // (ReconnectOnDatabaseFailure, NUV_RECONNECT_ON_DATABASE_FAILURE: 0, the default, or 1), for
    // programs that want the installation's choice (TNUVClient::SetReconnectOnDatabaseFailure);
    // the close tool never does. Throws as load() does.
    static bool reconnectOnDatabaseFailure(const QString& programDir);

    // How many worker attachments a database component uses at most for the calls that do not
    // block their thread (AsyncAttachments, NUV_ASYNC_ATTACHMENTS: 1 to 16, default 4), the
    // default of TNUVDatabase::AsyncAttachments. Throws as load() does.
    static int asyncAttachments(const QString& programDir);
};

// The settings of this process, loaded on first use from the program's folder; throws as load()
// does, on every call until the settings are valid. Programs call it at start, so that an
// invalid value stops them there with its message rather than in the middle of their work.
NUV_CORE_EXPORT const InstallationSettings& installationSettings();

// Replaces the settings of this process (tests, and programs that load them elsewhere).
NUV_CORE_EXPORT void setInstallationSettings(const InstallationSettings& settings);

}  // namespace nuv
