#include "relay/core/Log.h"

#include "platform/Clock.h"
#include "relay/core/CommonFn.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kFilePrefix = "DM";
constexpr int kMaxDataLength = 4096;
constexpr int kMaxHexLength = 2048;
constexpr int kDefaultKeepDays = 7;

struct LevelRow
{
    char letter;
    int minThreshold; // written when the threshold is at least this
};
constexpr LevelRow kLevels[] = {{'T', 50}, {'D', 40}, {'I', 30}, {'W', 20}, {'E', 10}, {'F', 1}, {'N', 0}};

struct WordRow
{
    const char* word;
    int threshold;
};
constexpr WordRow kWords[] = {{"TRACE", 50}, {"DEBUG", 40}, {"INFOM", 30}, {"WARNI", 20}, {"ERROR", 10}, {"FATAL", 1}};

// One lock serialises every line (file name, day marker, descriptor, write) and guards the
// texts below; the threshold is read without it so a suppressed line costs nothing.
std::mutex g_mutex;
std::atomic<int> g_threshold{0};
int g_keepDays = kDefaultKeepDays;
std::string g_tid(10, ' ');
std::string g_mac(12, ' ');
std::string g_folder;
bool g_folderSet = false;
int g_dayMarker = 0; // 0: no day checked yet
// Today's file stays open between lines (opening and closing it per line cost more than the
// write); it is opened again when the day's name changes or no longer names the open file.
int g_fd = -1;
std::string g_fdPath;
// The open file's identity, taken once at its open.
dev_t g_fdDev = 0;
ino_t g_fdIno = 0;

void CloseFileLocked()
{
    if (g_fd >= 0)
        close(g_fd);
    g_fd = -1;
    g_fdPath.clear();
}

// The open descriptor of `path`, appended to; -1 when it cannot be opened. Another program may
// move or delete the file at any time (the log upload reads them): the descriptor is kept only
// while the name still leads to it, so the next line starts a new file under the name and the
// moved file gets nothing more.
int FileLocked(const std::string& path)
{
    struct stat st
    {
    };
    if (g_fd >= 0) {
        // one look-up of the name per line, as cheap as the open descriptor's own check was
        if (path == g_fdPath && stat(path.c_str(), &st) == 0 && st.st_dev == g_fdDev && st.st_ino == g_fdIno)
            return g_fd;
        CloseFileLocked();
    }
    g_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (g_fd < 0)
        return g_fd;
    if (fstat(g_fd, &st) != 0) {
        CloseFileLocked();
        return -1;
    }
    g_fdPath = path;
    g_fdDev = st.st_dev;
    g_fdIno = st.st_ino;
    return g_fd;
}

std::string FixedWidth(const char* text, size_t width)
{
    // a fixed-width field (an answer's terminal id) need not be zero-ended: nothing past it is read
    std::string s(text ? text : "", text ? strnlen(text, width) : 0);
    s.append(width - s.size(), ' ');
    return s;
}

std::string FolderLocked()
{
    if (!g_folderSet) {
        std::string folder;
        std::string file;
        GFGetModulePath(folder, file);
        g_folder = folder + "LOG/";
        g_folderSet = true;
    }
    return g_folder;
}

std::string DateText(const qx::LocalTime& t)
{
    char text[48];
    std::snprintf(text, sizeof text, "%04d%02d%02d", t.year, t.month, t.day);
    return std::string(text, 8);
}

// The log holds the shop's transactions: its folder is the user's alone (the upload program runs
// as the same user). A folder left open by an older version is closed again.
int MakeDir(const std::string& folder)
{
    struct stat st
    {
    };
    if (stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        if ((st.st_mode & 077) != 0 && st.st_uid == getuid())
            chmod(folder.c_str(), 0700);
        return 1;
    }
    for (size_t i = 1; i < folder.size(); ++i) {
        if (folder[i] != '/')
            continue;
        std::string part = folder.substr(0, i + 1);
        if (stat(part.c_str(), &st) == 0)
            continue;
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return 0;
    }
    return 1;
}

void WriteAll(int fd, const char* p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// Appends head, `middle` and `body` and CR LF as one line of today's file. `wipe` clears the
// line buffer afterwards (it held data bytes).
void EmitLine(char level, const char* function, int line, const std::string& middle, const char* body, size_t bodyLen,
              bool wipe)
{
    std::lock_guard lock(g_mutex);
    const qx::LocalTime t = qx::NowLocal();
    const std::string folder = FolderLocked();
    const std::string path = folder + kFilePrefix + DateText(t) + "BL.log";
    if (t.day != g_dayMarker) {
        if (!MakeDir(folder))
            return; // the marker stays: the next line tries again
        g_dayMarker = t.day;
    }
    char head[128];
    int headLen =
        std::snprintf(head, sizeof head, "$[%02d/%02d/%02d %02d:%02d:%02d:%03d %c][%-48.48s %05d];", t.year % 100,
                      t.month, t.day, t.hour, t.minute, t.second, t.millisecond, level, function ? function : "", line);
    if (headLen < 0)
        return;
    headLen = std::min<int>(headLen, sizeof head - 1);

    std::vector<char> buffer;
    buffer.reserve(static_cast<size_t>(headLen) + middle.size() + bodyLen + 2);
    buffer.insert(buffer.end(), head, head + headLen);
    buffer.insert(buffer.end(), middle.begin(), middle.end());
    buffer.insert(buffer.end(), body, body + bodyLen);
    buffer.push_back('\r');
    buffer.push_back('\n');

    const int fd = FileLocked(path);
    if (fd >= 0)
        WriteAll(fd, buffer.data(), buffer.size());
    if (wipe)
        explicit_bzero(buffer.data(), buffer.size());
}

void VWriteLog(char level, const char* function, int line, const char* format, va_list ap)
{
    if (!CheckLogLevel(level))
        return;
    if (!format)
        format = "";
    char small[512];
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0)
        return;
    if (static_cast<size_t>(n) < sizeof small) {
        EmitLine(level, function, line, std::string(), small, static_cast<size_t>(n), false);
        return;
    }
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), format, ap);
    EmitLine(level, function, line, std::string(), big.data(), static_cast<size_t>(n), false);
}

std::string DataHead(int count, const char* title)
{
    char text[48];
    if (title)
        std::snprintf(text, sizeof text, "(%04d) %-24.24s ", count, title);
    else
        std::snprintf(text, sizeof text, "(%04d) ", count);
    return text;
}

} // namespace

void LoadLogConfig()
{
    int threshold = LogThresholdOfWord(GFGetRegString(kRegKeyInfo, "LOG_LEVEL"));
    std::string tid = GFGetRegString(kRegKeyInfo, "LOG_TID");
    std::string mac = GFGetRegString(kRegKeyInfo, "LOG_MACADR");
    DWORD save = GFGetRegDword(kRegKeyInfo, "LOG_SAVE");
    std::lock_guard lock(g_mutex);
    g_threshold = threshold;
    g_tid = FixedWidth(tid.c_str(), 10);
    g_mac = FixedWidth(mac.c_str(), 12);
    g_keepDays = (save >= 1 && save <= 31) ? static_cast<int>(save) : kDefaultKeepDays;
}

void SetLogTid(const char* tid)
{
    std::string text = FixedWidth(tid, 10);
    {
        std::lock_guard lock(g_mutex);
        g_tid = text;
    }
    GFSetRegString(REG_SZ, kRegKeyInfo, "LOG_TID", text.c_str(), 10, 1);
}

void SetLogMacAddr(const char* mac)
{
    std::string text = FixedWidth(mac, 12);
    {
        std::lock_guard lock(g_mutex);
        g_mac = text;
    }
    GFSetRegString(REG_SZ, kRegKeyInfo, "LOG_MACADR", text.c_str(), 12, 1);
}

int GFMakeLogDir()
{
    std::string folder;
    {
        std::lock_guard lock(g_mutex);
        folder = FolderLocked();
    }
    return MakeDir(folder);
}

void DeleteOldLogs()
{
    std::string folder;
    int keepDays = kDefaultKeepDays;
    {
        std::lock_guard lock(g_mutex);
        folder = FolderLocked();
        keepDays = g_keepDays;
    }
    const std::string cutoff = DateText(qx::ToLocal(qx::Now() - std::chrono::seconds(keepDays * 86400LL)));
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    std::vector<std::string> doomed;
    while (dirent* e = readdir(dir)) {
        const char* name = e->d_name;
        if (fnmatch("DM*L.log", name, 0) != 0)
            continue;
        // Characters 3 to 10 of the name (the date) against the cut-off, byte by byte.
        if (std::strncmp(name + 2, cutoff.c_str(), 8) <= 0)
            doomed.push_back(folder + name);
    }
    closedir(dir);
    for (const std::string& path : doomed)
        unlink(path.c_str()); // a file that cannot be deleted stays
}

int CheckLogLevel(char level)
{
    const int threshold = g_threshold.load(std::memory_order_relaxed);
    for (const LevelRow& row : kLevels) {
        if (row.letter == level)
            return threshold >= row.minThreshold ? 1 : 0;
    }
    return 0;
}

void WriteLog(char level, const char* /*file*/, const char* function, int line, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    VWriteLog(level, function, line, format, ap);
    va_end(ap);
}

void WriteLogData(char level, const char* function, int line, const char* title, const void* data, int length)
{
    if (!CheckLogLevel(level) || length < 1 || length > kMaxDataLength || !data)
        return;
    EmitLine(level, function, line, DataHead(length, title), static_cast<const char*>(data),
             static_cast<size_t>(length), true);
}

void WriteLogHex(char level, const char* function, int line, const char* title, const void* data, int length)
{
    if (!CheckLogLevel(level) || length < 1 || length > kMaxHexLength || !data)
        return;
    const size_t size = 2 * static_cast<size_t>(length) + 1;
    char* hex = new char[size]();
    GFBinToHex(hex, size, data, length);
    EmitLine(level, function, line, DataHead(2 * length, title), hex, size - 1, true);
    explicit_bzero(hex, size);
    delete[] hex;
}

int LogThresholdOfWord(const std::string& word)
{
    const char* kSpace = " \t\r\n\v\f";
    size_t b = word.find_first_not_of(kSpace);
    if (b == std::string::npos)
        return 0;
    size_t e = word.find_last_not_of(kSpace);
    const std::string trimmed = word.substr(b, e - b + 1);
    for (const WordRow& row : kWords) {
        if (trimmed == row.word)
            return row.threshold;
    }
    return 0;
}

void SetLogThreshold(int threshold)
{
    g_threshold = threshold;
}

int GetLogThreshold()
{
    return g_threshold;
}

int GetLogKeepDays()
{
    std::lock_guard lock(g_mutex);
    return g_keepDays;
}

std::string GetLogTid()
{
    std::lock_guard lock(g_mutex);
    return g_tid;
}

std::string GetLogMacAddr()
{
    std::lock_guard lock(g_mutex);
    return g_mac;
}

void SetLogFolder(const std::string& folder)
{
    std::lock_guard lock(g_mutex);
    g_folder = folder;
    if (!g_folder.empty() && g_folder.back() != '/')
        g_folder += '/';
    g_folderSet = true;
    g_dayMarker = 0;
    CloseFileLocked();
}

std::string GetLogFolder()
{
    std::lock_guard lock(g_mutex);
    return FolderLocked();
}

std::string LogFilePath(const std::string& yyyymmdd)
{
    return GetLogFolder() + kFilePrefix + yyyymmdd.substr(0, 8) + "BL.log";
}

namespace qx::logdetail {

void WriteLogChecked(char level, const char* /*file*/, const char* function, int line, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    VWriteLog(level, function, line, format, ap);
    va_end(ap);
}

} // namespace qx::logdetail
