#pragma once

#include "Exceptions.h"
#include "NUVQuery.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

// Connection settings of the dispatch database, as the server hands them over.
struct TNUVDatabaseConnectionInfo {
    QString ServerHostname;
    int ServerPort = 0;
    QString Database;
    QString Benutzername;
    QString Passwort;
};

using TNotifyEvent = std::function<void(QObject* Sender)>;
// Sender is the connection object, Initiator the object whose operation failed; the handler may
// replace the error, which is what the caller then receives.
using TFDErrorEvent =
    std::function<void(QObject* Sender, QObject* Initiator, nuv::DatabaseError& Error)>;

class TNUVDatabaseConnection;

// The dispatch database: its connection settings, opening and checking the database, and the
// query objects handed out on it. Typed operations of the dispatch system are declared below
// and implemented in one source file per family.
class TNUVDatabase : public QObject {
    Q_OBJECT

public:
    explicit TNUVDatabase(QObject* AOwner);
    TNUVDatabase(QObject* AOwner, const TNUVDatabaseConnectionInfo& Konfig,
                 const QString& DBVersionMin);
    ~TNUVDatabase() override;

    // Settings: changeable only while not Connected (nuv::Exception with the documented text);
    // indices other than the documented ones throw nuv::IndexError.
    void Reset();
    void AssignKonfig(const TNUVDatabaseConnectionInfo& Konfig);
    void SetString(int Index, const QString& Value);
    void SetInteger(int Index, int Value);

    QString ServerName() const { return sServerName; }
    void SetServerName(const QString& v) { SetString(0, v); }
    QString DatabaseName() const { return sDatabaseName; }
    void SetDatabaseName(const QString& v) { SetString(1, v); }
    QString Username() const { return sUsername; }
    void SetUsername(const QString& v) { SetString(2, v); }
    QString Password() const { return sPassword; }
    void SetPassword(const QString& v) { SetString(3, v); }
    QString DBVersionCheckMin() const { return sDBVersionMin; }
    void SetDBVersionCheckMin(const QString& v) { SetString(5, v); }
    int ServerPort() const { return iServerPort; }
    void SetServerPort(int v) { SetInteger(0, v); }

    TNotifyEvent OnBeforeConnect;
    TNotifyEvent OnAfterConnect;
    TNotifyEvent OnBeforeClose;
    TNotifyEvent OnAfterClose;
    TFDErrorEvent OnError;

    // The current connection object (none before the first OpenDatabase) and its open state.
    TNUVDatabaseConnection* Connection() const { return DBConnection; }
    bool Connected() const;

    // The connection parameter list of the last OpenDatabase, "name=value" each.
    QStringList ConnectionParams() const;

    void OpenDatabase();
    void CloseDatabase();
    QString GetDBVersion();

    // Query objects are owned by this component; callers normally release them (TNUVQueryPtr).
    TNUVQuery* CreateNewDBQuery();
    TNUVQuery* PrepareNewDBQuery(const QString& SQLCommand);
    TNUVQuery* ExecuteNewDBQuery(const QString& SQLCommand);
    void ExecuteDBCommand(const QString& SQLCommand);
    bool CheckTabelleExistiert(const QString& NameTabelle);
    int CountRecordsets(const QString& NameTabelle, const QString& Filter);
    bool CheckSQLExecute(const QString& SQLQuery, QString& ErrorMsg);

    // Groups statements of the caller into one transaction; without it every statement commits
    // on its own. Nesting is not supported (nuv::Exception).
    // CloseDatabase, destruction and a lost connection roll an open transaction back; a failed
    // Commit rolls it back too. Without a connection: "Datenbank nicht verbunden".
    void StartTransaction();
    void Commit();
    void Rollback();
    bool InTransaction() const;

    // Version texts compared component by component as integers; see the header comment of the
    // source for the rules.
    static bool CheckVersionMin(const QString& Ist, const QString& Soll);

    // --- options and proxy settings (NUVDatabaseOptions.cpp)
    // --- log and radio queries (NUVDatabaseLog.cpp)
    // --- mission, map and patient queries (NUVDatabaseEinsatz.cpp)
    // --- user login check (NUVDatabaseLogin.cpp)
    // True when the table benutzer holds the name (compared lower-cased) with the password's
    // digest: lower-case hex MD5 over LoginHashPrefix, the name lower-cased (A-Z only), ":",
    // the password and LoginHashSuffix, each code unit above 127 hashed as "?". Never throws:
    // any failure, also "Datenbank nicht verbunden", gives false.
    bool CheckNUVBenutzerAnmeldung(const QString& Benutzername, const QString& Passwort);
    // The user's adminrechte; -1 for an unknown user, a NULL value or any failure. Never throws.
    int GetNUVBenutzerRechte(const QString& Benutzername);

private:
    friend class TNUVQuery;
    friend class TNUVDatabaseConnection;

    void CheckDatabase();
    void DBConnectionAfterConnect();
    void DBConnectionAfterDisconnect();
    void DBConnectionError(QObject* Sender, QObject* Initiator, nuv::DatabaseError& Error);

    TNUVDatabaseConnection* DBConnection = nullptr;
    QString sServerName;
    QString sDatabaseName;
    QString sUsername;
    QString sPassword;
    QString sDBVersionMin;
    int iServerPort = 3050;
};

// Rolls the database's transaction back unless commit() was called.
class TNUVTransaction {
public:
    explicit TNUVTransaction(TNUVDatabase* db);
    ~TNUVTransaction();
    TNUVTransaction(const TNUVTransaction&) = delete;
    TNUVTransaction& operator=(const TNUVTransaction&) = delete;
    void commit();

private:
    TNUVDatabase* m_db;
    bool m_done = false;
};

QString ConnectionInfoToText(const TNUVDatabaseConnectionInfo& Info);
bool ConnectionInfoIsLocal(const TNUVDatabaseConnectionInfo& Info);
