// "qxpos send": plays the POS-side module for one request. Writes the request into the command
// block, announces it to the main window and prints the answer once its notice has come.
#pragma once

#include <string>
#include <vector>

namespace qx::pos {

// Exit codes of the send command.
inline constexpr int kExitAnswered = 0;   // an answer came and was printed
inline constexpr int kExitNoAnswer = 1;   // no answer notice within the wait
inline constexpr int kExitNoBlock = 2;    // no command block: the main program is not running
inline constexpr int kExitNotReached = 3; // SHANDLE is 0 or the main window did not take the notice
inline constexpr int kExitUsage = 4;      // bad arguments, or a local failure (file, settings store, endpoint)
inline constexpr int kExitBadAnswer = 5;  // the notice came but the block holds no readable answer

// args: the words after "send".
int RunSend(const std::vector<std::string>& args);

// The usage text of the program.
const char* Usage();

} // namespace qx::pos
