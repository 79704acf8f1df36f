// "qxpos send": plays the POS-side module for one request. Writes the request into the command
// block, announces it to the main window and prints the answer once its notice has come.
#pragma once

#include "tools/qxpos/PosClient.h"

#include <string>
#include <vector>

namespace qx::pos {

// args: the words after "send".
int RunSend(const std::vector<std::string>& args);

// The usage text of the program.
const char* Usage();

} // namespace qx::pos
