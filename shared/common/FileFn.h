// File-version and module-path helpers shared by every program.
#pragma once

#include <string>

// Reads the string `key` ("FileVersion", "ProductVersion") of the version block of the program file
// at `path` without running it. Returns 1 and sets `out` (at most 255 characters); returns 0 and
// leaves `out` as it was when the key is empty, the file has no block, or the string is absent or
// empty.
int GFGetFileVersion(std::string& out, const std::string& path, const char* key);

// True when a regular file (or a link to one) stands at `path`; false for a folder, nothing there or
// a path that cannot be examined.
bool GFIsRegularFile(const std::string& path);

// Splits the running program's path into its folder (with a trailing "/") and its file name.
void GFGetModulePath(std::string& folder, std::string& file);

// 1 when the process runs with administrator rights (here: effective uid 0), else 0.
int GFIsRunAsAdmin();
