#pragma once

#include <nuv/nuvcore_export.h>

#include <QString>

namespace nuv {

// The name that identifies this workstation to the rest of the dispatch system: the environment
// variable "ComputerName" where it is set, otherwise the host name, so that two machines never
// look alike.
NUV_CORE_EXPORT QString localComputerName();

// The running program's file name without its folder.
NUV_CORE_EXPORT QString localProgramName();

}  // namespace nuv
