/*
 * Passes the close run's calls on to one borrowed TNUVClient, which must outlive this object.
 */
#include "ClientAnnouncer.h"

#include <nuv/NUVClient.h>

bool ClientAnnouncer::connected() { return m_client.CheckServerConnection(); }

QString ClientAnnouncer::announceUnit(const QString& rufname) {
    return m_client.AnnounceEmittelStatus(rufname);
}

QString ClientAnnouncer::announceMission(int einsatznummer) {
    return m_client.AnnounceEinsatz(einsatznummer);
}

TCloseDelivery ClientAnnouncer::deliver() {
    // Close comes first, because the wait reports how that close went.
    m_client.Close();
    return m_client.WaitForCloseDelivery();
}
