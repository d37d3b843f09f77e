#pragma once

#include <QString>

namespace nuv {

// The name that identifies this workstation to the rest of the dispatch system: the environment
// variable "ComputerName" where it is set, otherwise the host name, so that two machines never
// look alike.
QString localComputerName();

// The running program's file name without its folder.
QString localProgramName();

}  // namespace nuv
