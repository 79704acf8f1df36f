// The "reader" command of qxsim: runs the IC reader simulator as a program on a pseudo-terminal
// linked as COMn until SIGTERM or SIGINT, then writes the frames the host sent.
#pragma once

#include <string>
#include <vector>

namespace qx::sim {

extern const char* const kReaderUsage;

// args: the words after "reader". Returns the exit status (0 after a signal, 1 failure, 2 usage).
int RunReaderCommand(const std::vector<std::string>& args);

} // namespace qx::sim
