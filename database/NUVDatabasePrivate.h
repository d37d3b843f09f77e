#pragma once

#include <nuv/NUVDatabase.h>
#include <nuv/Wipe.h>

#include <QString>

class TNUVDatabaseConnection;

// The private side of TNUVDatabase: its settings and its connection object.
class TNUVDatabasePrivate {
public:
    ~TNUVDatabasePrivate() { nuv::wipe(sPassword); }

    static TNUVDatabasePrivate* get(TNUVDatabase* database) { return database->d_func(); }
    // Hands an error of one of the database's queries to its error event (OnError and the
    // signal), as the connection does for the errors it sees itself.
    static void reportError(TNUVDatabase* database, QObject* initiator, nuv::DatabaseError& error) {
        database->DBConnectionError(nullptr, initiator, error);
    }

    TNUVDatabaseConnection* DBConnection = nullptr;
    QString sServerName;
    QString sDatabaseName;
    QString sUsername;
    QString sPassword;
    QString sDBVersionMin;
    int iServerPort = 3050;
    int iStatementTimeLimit = 0;
};
