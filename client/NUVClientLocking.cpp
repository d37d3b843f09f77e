// Module locking.

#include "NUVClient.h"

void TNUVClient::HandleTelegrammLocking(const nuv::TelegrammFields& /*Fields*/) {}
