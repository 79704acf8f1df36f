// The log archive: the log folder's ".TXT" and ".LOG" files packed into one ZIP file (deflate) in
// the installation folder, named "DM" + terminal id + YYMMDDhhmmss + ".zip".
#pragma once

#include <string>

// The extension rule of the log folder: the text from the first "." of the name, upper-cased, is
// ".TXT" or ".LOG" (so "a.b.log" is not a log file).
bool IsLogFileName(const std::string& name);

// The terminal id of the name: LOG_TID when it is at most 10 ASCII letters, digits or blanks and
// not empty, else "0000000000" (anything else could carry a path into the name).
std::string LogArchiveTid(const std::string& logTid);

// "DM" + tid + the platform clock's local time "%02d%02d%02d%02d%02d%02d" (year modulo 100) + ".zip".
std::string LogArchiveName(const std::string& logTid);

// True when `logDir` is a folder holding at least one log file (directories aside).
bool HasLogFiles(const std::string& logDir);

// Writes the archive at `archivePath`: the folder entry "LOG/", then "LOG/" + name for each log
// file of `logDir` in directory order. Each entry holds its file's bytes as read when it was added,
// so appends while the archive is written do not disturb it. False (and no archive left) when the
// archive cannot be created or closed or any log file cannot be read or added.
bool MakeLogArchive(const std::string& logDir, const std::string& archivePath);
