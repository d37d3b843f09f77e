// Change notifications: inbound telegrams turned into the client's events.

#include "NUVClient.h"

void TNUVClient::HandleTelegrammError(const nuv::TelegrammFields& /*Fields*/) {}

void TNUVClient::HandleTelegrammFunk(const nuv::TelegrammFields& /*Fields*/) {}

void TNUVClient::HandleTelegrammUpdate(const nuv::TelegrammFields& /*Fields*/) {}

void TNUVClient::HandleTelegrammEinsatz(const nuv::TelegrammFields& /*Fields*/) {}

void TNUVClient::HandleTelegrammMap(const nuv::TelegrammFields& /*Fields*/) {}

void TNUVClient::HandleTelegrammAnst(const nuv::TelegrammFields& /*Fields*/) {}

void TNUVClient::HandleTelegrammSchn(const nuv::TelegrammFields& /*Fields*/) {}

void TNUVClient::HandleTelegrammInfo(const nuv::TelegrammFields& /*Fields*/) {}

void TNUVClient::HandleTelegrammNUVC(const nuv::TelegrammFields& /*Fields*/) {}
