#pragma once

#include "CloseRun.h"

class TNUVClient;

// The close run's announcements on the client's connection to the dispatch server.
class ClientAnnouncer : public closerun::Announcer {
public:
    explicit ClientAnnouncer(TNUVClient& client) : m_client(client) {}

    bool connected() override;
    QString announceUnit(const QString& rufname) override;
    QString announceMission(int einsatznummer) override;
    TCloseDelivery deliver() override;

private:
    TNUVClient& m_client;
};
