// The "pad" command of qxsim: runs the sign-pad simulator as a program on a pseudo-terminal
// linked as COMn until SIGTERM or SIGINT, then writes the frames the host sent.
#pragma once

#include <string>
#include <vector>

namespace qx::sim {

extern const char* const kPadUsage;

// args: the words after "pad". Returns the exit status (0 after a signal, 1 failure, 2 usage).
int RunPadCommand(const std::vector<std::string>& args);

} // namespace qx::sim
