#pragma once

#include <nuv/NUVDatabase.h>

#include <QString>

class TNUVDatabaseConnection;

// The private side of TNUVDatabase: its settings and its connection object.
class TNUVDatabasePrivate {
public:
    static TNUVDatabasePrivate* get(TNUVDatabase* database) { return database->d_func(); }

    TNUVDatabaseConnection* DBConnection = nullptr;
    QString sServerName;
    QString sDatabaseName;
    QString sUsername;
    QString sPassword;
    QString sDBVersionMin;
    int iServerPort = 3050;
    int iStatementTimeLimit = 0;
};
