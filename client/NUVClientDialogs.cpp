// The connection dialog as the client shows and hides it.

#include "NUVClient.h"

void TNUVClient::ShowServerConnect(bool /*bConnected*/) {}

void TNUVClient::SetServerConnectStatus(const QString& /*sStatus*/) {}
