// The proof that a new updater left in the work folder "backup" passed the update file check: a
// marker beside it holding the SHA-1 of the checked file, written by the check once the file has
// its name, and verified by the main program before it installs the file. A download never
// carries the updater's name: it lands under a temporary name and takes the name only in the
// check. Shared by the update engine (which writes the proof) and the main program's updater swap
// (which verifies it).
#pragma once

#include <string>

// The temporary name of a download in a work folder: its name + ".qxpart". A file under that
// name is unchecked, whatever it holds.
inline constexpr const char* kGFDownloadSuffix = ".qxpart";
// The name of the proof of a checked file: its name + ".checked".
inline constexpr const char* kGFProofSuffix = ".checked";

// The proof's path for `file`.
std::string GFProofPath(const std::string& file);

// SHA-1 of a file's content as 40 upper-case hex digits into out (41 bytes, zero ended), streamed.
// 1 when the file was opened and hashed; 0 and out untouched otherwise.
int GFFileSha1Hex(const std::string& path, char* out);

// Writes the proof of `file` with its SHA-1 `sha1Hex` (40 upper-case hex digits): a temporary file
// flushed to disk, renamed to the proof's name, the folder flushed. False on any failure (no proof
// is left then).
bool GFWriteProof(const std::string& file, const std::string& sha1Hex);

// True when the proof of `file` exists, is well formed and names the SHA-1 of `content` (the file
// itself, or a copy of it about to be installed).
bool GFProofHolds(const std::string& file, const std::string& content);
