// Folders of the installation and of the user, and Windows-style paths turned native. The
// installation folder stands in for the folder of the module (GetModuleFileName); "C:\" stands in
// for the user's home folder.
#pragma once

#include <string>

namespace qx {

// Full path of the running program (/proc/self/exe); empty when it cannot be read.
std::string ProgramPath();
// File name of the running program ("QXVelaBroker").
std::string ProgramFileName();
// The installation folder with a trailing "/": the folder of the running program, or
// $QX_INSTALL_DIR when set (tests run programs from a temporary installation).
std::string InstallDir();
// The user's home folder with a trailing "/" ($HOME, else the password database; "/" as last resort).
std::string HomeDir();

// The programs' folder of the user's configuration, without a trailing "/": $XDG_CONFIG_HOME/pexon,
// else $HOME/.config/pexon; empty when neither variable is set.
std::string PexonConfigDir();

// Turns a Windows-style path into a native one: a leading "C:\" (any case) becomes HomeDir(), so
// "C:\Pexon\" is $HOME/Pexon/; every "\" becomes "/". Relative paths stay relative ("LOG\" ->
// "LOG/", "backup\x" -> "backup/x"); native paths pass unchanged.
std::string NativePath(const std::string& windowsPath);

// Creates `dir` and every missing folder above it with `mode`; true when it exists as a folder.
bool MakeDirs(const std::string& dir, unsigned mode = 0700);

} // namespace qx
