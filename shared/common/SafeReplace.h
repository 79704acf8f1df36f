// Crash-safe file replacement, shared by the updater's engine and the main program's updater swap.
// An installed file is never written in place (a running program's file cannot be opened for
// writing) and never deleted before its successor exists: the new content goes to a temporary
// name in the target's folder, is flushed, and is renamed over the target, so a kill at any point
// leaves the old or the new file complete.
#pragma once

#include <string>

// The name of a backup: the stem before the first "." and ".bak" ("QXVelaBroker.exe" ->
// "QXVelaBroker.bak"); a name without "." gets ".bak" appended ("QXVelaBroker" -> "QXVelaBroker.bak").
std::string GFBackupName(const std::string& name);

// The permission bits a newly installed file gets: those of its installed namesake `installed`
// when that exists, else 0755 when `source` is an ELF file, else 0644.
unsigned GFInstallMode(const std::string& source, const std::string& installed);

// The permission bits of an existing file (0 when it cannot be read).
unsigned GFFileMode(const std::string& path);

// The temporary name that GFStageCopy uses for `target`: "." + its name + ".qxnew", in its folder.
// Fixed, so a copy left by a killed run is simply overwritten by the next one.
std::string GFStagedName(const std::string& target);

// Copies the regular file `source` to GFStagedName(target), flushes it to disk and gives it `mode`.
// Returns the temporary path, or empty on failure (then nothing is left behind).
std::string GFStageCopy(const std::string& source, const std::string& target, unsigned mode);

// Renames `staged` over `target` and flushes the folder. On failure `staged` is removed and the
// target is untouched.
bool GFCommitStaged(const std::string& staged, const std::string& target);

// GFStageCopy and GFCommitStaged in one: `target` holds the old or the new content at every moment.
bool GFSafeReplaceFile(const std::string& source, const std::string& target, unsigned mode);

// Removes a file (not a folder) and flushes its folder; true when it is gone.
bool GFRemoveFile(const std::string& path);
