/*
 * Hands the close run's announcements to the client; deliver closes the connection first, then
 * waits for the outcome.
 */
#include "ClientAnnouncer.h"

#include <nuv/NUVClient.h>

bool ClientAnnouncer::connected() { return m_client.CheckServerConnection(); }

void ClientAnnouncer::send(const QString& telegram) { m_client.SendTelegramm(telegram); }

TCloseDelivery ClientAnnouncer::deliver() {
    m_client.Close();
    return m_client.WaitForCloseDelivery();
}
