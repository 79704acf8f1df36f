// Starting other programs (stands in for WinExec and ShellExecute) and the start-up choice of Qt's
// platform when there is no display.
#pragma once

#include <string>
#include <vector>

namespace qx {

// Starts `program` (a path; no search, no shell) with `args` as its arguments and does not wait for
// it. The new process is detached from us (nothing is left to reap) and inherits no descriptor
// beyond stdin, stdout and stderr. True when the program was started; false when it could not be
// (missing, not executable, fork failure).
bool Spawn(const std::string& program, const std::vector<std::string>& args);

// WinExec's form: the program path, then the command-line text as one argument (none when empty).
bool SpawnCommandLine(const std::string& program, const std::string& commandText);

// Called by main() before the QApplication exists: with neither DISPLAY nor WAYLAND_DISPLAY set and
// no QT_QPA_PLATFORM chosen, selects the offscreen platform (QApplication aborts without a display).
void SelectOffscreenWhenNoDisplay();

} // namespace qx
