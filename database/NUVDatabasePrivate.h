#pragma once

#include <nuv/NUVDatabase.h>
#include <nuv/Wipe.h>

#include <QString>
#include <memory>

#include "AsyncWorkers.h"

class TNUVDatabaseConnection;

// The private side of TNUVDatabase: its settings and its connection object.
class TNUVDatabasePrivate {
public:
    ~TNUVDatabasePrivate() {
        workers.reset();  // lets go of its share of the password first
        nuv::wipe(sPassword);
    }

    static TNUVDatabasePrivate* get(TNUVDatabase* database) { return database->d_func(); }
    // Hands an error of one of the database's queries to its error event (OnError and the
    // signal), as the connection does for the errors it sees itself.
    static void reportError(TNUVDatabase* database, QObject* initiator, nuv::DatabaseError& error) {
        database->DBConnectionError(nullptr, initiator, error);
    }
    // Opens the query (its statement of any kind) and hands its rows over whole, with the number
    // of rows the statement changed.
    static TNUVQueryResult openCounted(TNUVQuery& query);

    // The settings a connection of this component is opened with; the password shared.
    nuv::fb::ConnectionSettings connectionSettings() const {
        return {sServerName, iServerPort, sDatabaseName, sUsername, sPassword};
    }

    TNUVDatabaseConnection* DBConnection = nullptr;
    QString sServerName;
    QString sDatabaseName;
    QString sUsername;
    QString sPassword;
    QString sDBVersionMin;
    int iServerPort = 3050;
    int iStatementTimeLimit = 0;
    int iAsyncAttachments = 0;  // 0: the installation's, read at the first call that needs it
    // The workers of Run, made at its first call.
    std::unique_ptr<nuv::db::AsyncWorkers> workers;
};
