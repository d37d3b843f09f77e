// Session set-up: greeting, configuration telegrams, database opening and user login.

#include "NUVClient.h"

void TNUVClient::HandleTelegrammSystem(const nuv::TelegrammFields& /*Fields*/) {}

void TNUVClient::HandleTelegrammKonfig(const nuv::TelegrammFields& /*Fields*/) {}

void TNUVClient::NUVDBAfterConnect(QObject* /*Sender*/) {}
