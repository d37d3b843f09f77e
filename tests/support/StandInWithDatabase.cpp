#include "StandInWithDatabase.h"

#include <gtest/gtest.h>

#include "MainLoop.h"

namespace nuv::test {

void serveDatabase(NuvServerSim& server, const FirebirdTestDatabase& db) {
    server.setDbPath(db.host(), db.path(), db.port());
    server.setDbAccount(db.user(), db.password());
}

StandInWithDatabase::StandInWithDatabase(const ScopedInstallationSettings::Change& settings)
    : installation([&](InstallationSettings& s) {
          s.defaultDbPassword.clear();
          if (settings) settings(s);
      }) {
    if (!server.listen()) ADD_FAILURE() << "stand-in: " << server.errorString().toStdString();
    serveDatabase(server, db);
}

TNUVClient* StandInWithDatabase::newClient(QObject* owner) const {
    auto* client = new TNUVClient(owner);
    aim(*client);
    return client;
}

TNUVClient* StandInWithDatabase::connectedServiceClient(
    QObject* owner, const QString& user, const std::function<void(TNUVClient&)>& prepare) const {
    auto* client = newClient(owner);
    client->SetServiceApplication(true);
    client->SetServiceApplicationOhneAnmeldung(true);
    client->SetUserName(user);
    if (prepare) prepare(*client);
    client->Open();
    EXPECT_EQ(runMainLoop([&] { return client->Connected(); }), LoopEnd::Reached)
        << "client " << user.toStdString() << " did not connect";
    return client;
}

void StandInWithDatabase::aim(TNUVClient& client) const {
    client.SetServerName(QStringLiteral("127.0.0.1"));
    client.SetServerPort(server.serverPort());
}

}  // namespace nuv::test
