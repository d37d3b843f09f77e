#pragma once

#include <nuv/NUVClient.h>

#include <functional>

#include "FirebirdTestDatabase.h"
#include "NuvServerSim.h"
#include "ScopedInstallationSettings.h"

namespace nuv::test {

// Hands a stand-in server the test database and its account, as the NUV-Server hands out the
// dispatch database.
void serveDatabase(NuvServerSim& server, const FirebirdTestDatabase& db);

// The server stand-in on a free local port, handing out a fresh dispatch database, and clients
// aimed at it: the world of a program on the library. The installation's default database
// password is cleared (then `settings` applied), so that a client's session opens the database
// only once the server's account arrived; the settings are back when the fixture is gone.
class StandInWithDatabase {
public:
    explicit StandInWithDatabase(const ScopedInstallationSettings::Change& settings = {});

    // A client owned by owner, with the stand-in as its server; not yet opened.
    TNUVClient* newClient(QObject* owner) const;
    // A service application without login as user, owned by owner, opened and connected (a
    // failure of the test when it does not connect); prepare runs before it opens.
    TNUVClient* connectedServiceClient(QObject* owner, const QString& user,
                                       const std::function<void(TNUVClient&)>& prepare = {}) const;
    // Aims a client at the stand-in: its server name and port.
    void aim(TNUVClient& client) const;

    ScopedInstallationSettings installation;
    FirebirdTestDatabase db;
    NuvServerSim server;
};

}  // namespace nuv::test
