// The "kiosk" command of qxsim: runs the kiosk reader simulator as a program on a pseudo-terminal
// linked as COMn until SIGTERM or SIGINT, then writes the frames the host sent.
#pragma once

#include <string>
#include <vector>

namespace qx::sim {

extern const char* const kKioskUsage;

// args: the words after "kiosk". Returns the exit status (0 after a signal, 1 failure, 2 usage).
int RunKioskCommand(const std::vector<std::string>& args);

} // namespace qx::sim
