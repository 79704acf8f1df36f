// The main program's log: one text file per day, "DM" + YYYYMMDD + "BL.log", in the folder "LOG/"
// below the program folder. Every line carries the local time, a level letter (T D I W E F N), the
// writing function ("Class::method") and the source line. Lines are appended under one lock; the
// day's file stays open between lines, but is opened again whenever its name no longer leads to the
// open file, so another program may read, move or delete the files at any time.
#pragma once

#include "platform/CpLiteral.h"

#include <string>

// Reads LOG_LEVEL, LOG_TID, LOG_MACADR and LOG_SAVE from the settings store. Called once at start.
void LoadLogConfig();

// Keeps "%-10.10s" of the terminal id and writes those 10 characters to LOG_TID (forced).
void SetLogTid(const char* tid);
// Keeps "%-12.12s" of the MAC address and writes those 12 characters to LOG_MACADR (forced).
void SetLogMacAddr(const char* mac);

// Creates the log folder and every missing folder above it. 1 on success, else 0.
int GFMakeLogDir();

// Deletes daily files "DM*L.log" whose date is not after today minus the keep days.
void DeleteOldLogs();

// 1 when a line of that level letter is written under the current threshold, else 0.
int CheckLogLevel(char level);

// One printf-style line. The source file is accepted and not written. Text from outside the
// program is passed under "%s", never as the format. Prefer QXLOG, which checks the format.
void WriteLog(char level, const char* file, const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// One line with `length` raw bytes (nothing unless 1 <= length <= 4096); title may be null.
void WriteLogData(char level, const char* function, int line, const char* title, const void* data, int length);

// One line with the data as 2 x length upper-case hex digits (nothing unless 1 <= length <= 2048).
void WriteLogHex(char level, const char* function, int line, const char* title, const void* data, int length);

// The threshold of a LOG_LEVEL word ("TRACE" 50, "DEBUG" 40, "INFOM" 30, "WARNI" 20, "ERROR" 10,
// "FATAL" 1, anything else 0), white space around the word ignored, upper case only.
int LogThresholdOfWord(const std::string& word);
// The threshold in force; the settings dialog sets it directly when the operator saves a level.
void SetLogThreshold(int threshold);
int GetLogThreshold();
// Days kept by DeleteOldLogs (LOG_SAVE when 1 to 31, else 7).
int GetLogKeepDays();
std::string GetLogTid();
std::string GetLogMacAddr();

// The log folder, with a trailing "/": the program folder followed by "LOG/" unless set here.
void SetLogFolder(const std::string& folder);
std::string GetLogFolder();
// Full path of the daily file for a date "YYYYMMDD".
std::string LogFilePath(const std::string& yyyymmdd);

namespace qx::logdetail {

// WriteLog without the compiler's format attribute: the format was checked by QXLOG.
void WriteLogChecked(char level, const char* file, const char* function, int line, const char* format, ...);

template <FixedString F, class... A>
void Log(char level, const char* file, const char* function, int line, const A&... args)
{
    fmt::AssertFormat<F, A...>();
    if (!CheckLogLevel(level))
        return;
    WriteLogChecked(level, file, function, line, fmt::FormatBytes<F>(), fmt::PassArg(args)...);
}

} // namespace qx::logdetail

// QXLOG('I', "CAuthProc::AuthTcpProc", "connect [%s:%d]"_cp, ip, port);
// The format (plain or _cp literal) is checked against the arguments at compile time.
#define QXLOG(level, function, format, ...)                                                                            \
    ::qx::logdetail::Log<::qx::fmt::FormatOf(format)>((level), __FILE__, (function),                                   \
                                                      __LINE__ __VA_OPT__(, ) __VA_ARGS__)

// QXLOG_DATA('N', "CMainDlg::OnReq", "request"_cp, data, length); title may be nullptr.
#define QXLOG_DATA(level, function, title, data, length)                                                               \
    ::WriteLogData((level), (function), __LINE__, (title), (data), (length))

#define QXLOG_HEX(level, function, title, data, length)                                                                \
    ::WriteLogHex((level), (function), __LINE__, (title), (data), (length))
