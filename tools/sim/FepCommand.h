// The "fep" command of qxsim: runs the approval-server simulator as a program until SIGTERM or
// SIGINT, scripted from the command line, and appends what it received to a record file.
#pragma once

#include <string>
#include <vector>

namespace qx::sim {

extern const char* const kFepUsage;

// args: the words after "fep". Returns the exit status (0 after a signal, 1 failure, 2 usage).
int RunFepCommand(const std::vector<std::string>& args);

} // namespace qx::sim
