// The runtime directory (stands in for the session namespace of named kernel objects): holds the
// window endpoints, lock files and shared-memory files of this user's programs. $QX_RUNTIME_DIR, else
// $XDG_RUNTIME_DIR/pexon, else /tmp/pexon-<uid>; mode 0700, owned by the user.
#pragma once

#include <string>

namespace qx {

// The folder, created (0700) on first use; without a trailing slash. Empty when it cannot be made
// or is not ours (see RuntimeDirProblem).
std::string RuntimeDir();
// RuntimeDir() + "/" + name.
std::string RuntimePath(const std::string& name);

// Empty when the runtime directory is usable (it is created when missing); else why not, naming the
// folder. A folder that exists already must be a real folder (not a link) of this user that nobody
// else may enter: another user who made it first could read or replace every endpoint in it.
std::string RuntimeDirProblem();

} // namespace qx
