// Files of the programs that hold customer data (the signature bitmap, the log archive): the user's
// alone, whatever the umask says, as the logs and the settings store are.
#pragma once

#include <cstddef>
#include <string>

namespace qx {

// Opens the file for writing, emptied, created mode 0600; a file of that name left readable by
// others (by an older version) is narrowed to 0600 before anything is written. The descriptor
// (close-on-exec), or -1 with errno set.
int OpenPrivateFile(const std::string& path);

// Writes all the bytes to the private file, replacing what it held; false on any failure.
bool WritePrivateFile(const std::string& path, const void* data, size_t size);

} // namespace qx
