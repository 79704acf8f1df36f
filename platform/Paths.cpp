/*
 * Finds the program, installation, home and configuration folders from /proc/self/exe, environment
 * variables and the password database. It also rewrites Windows-style paths. An environment
 * variable that is set but empty counts as unset.
 */
#include "platform/Paths.h"

#include <cerrno>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace qx {
namespace {

// Collapses a run of trailing slashes to one and adds one when missing: "/home/a//" becomes
// "/home/a/", "/home/a" becomes "/home/a/", and "" becomes "/".
std::string WithSlash(std::string dir)
{
    while (dir.size() > 1 && dir.back() == '/' && dir[dir.size() - 2] == '/')
        dir.pop_back();
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir;
}

} // namespace

std::string ProgramPath()
{
    std::vector<char> buf(PATH_MAX + 1);
    // readlink does not null-terminate. The buffer is one byte longer than PATH_MAX, so a result
    // that fills it may be cut short and is rejected.
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0 || static_cast<size_t>(n) >= buf.size())
        return {};
    return std::string(buf.data(), static_cast<size_t>(n));
}

std::string ProgramFileName()
{
    std::string path = ProgramPath();
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string InstallDir()
{
    if (const char* dir = std::getenv("QX_INSTALL_DIR"); dir && *dir)
        return WithSlash(dir);
    std::string path = ProgramPath();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    // Keeps the slash, so "/opt/qx/bin/prog" gives "/opt/qx/bin/".
    return path.substr(0, slash + 1);
}

std::string HomeDir()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return WithSlash(home);
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    // Falls back to the password database through the reentrant getpwuid_r, with a 16 KiB scratch
    // buffer.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir && *found->pw_dir)
        return WithSlash(found->pw_dir);
    return "/";
}

std::string PexonConfigDir()
{
    // No WithSlash here, so the result carries no trailing "/" unless the variable ends in one.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        return std::string(xdg) + "/pexon";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.config/pexon";
    return {};
}

std::string NativePath(const std::string& windowsPath)
{
    std::string rest = windowsPath;
    std::string out;
    // Only drive C is mapped. "C:\Pexon\log" becomes "/home/u/" plus "Pexon/log", while "D:\x"
    // becomes "D:/x".
    if (rest.size() >= 3 && (rest[0] == 'C' || rest[0] == 'c') && rest[1] == ':' && rest[2] == '\\') {
        out = HomeDir();
        rest.erase(0, 3);
    }
    for (char c : rest)
        out += c == '\\' ? '/' : c;
    return out;
}

bool MakeDirs(const std::string& dir, unsigned mode)
{
    // Calls mkdir on each prefix ending before a '/', and on the whole path. For "/a/b" that is
    // "/a" and then "/a/b"; starting at 1 skips the empty prefix of an absolute path.
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos != dir.size() && dir[pos] != '/')
            continue;
        std::string part = dir.substr(0, pos);
        if (mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st
    {
    };
    // EEXIST is also returned when a plain file holds the name, so stat confirms the result is a
    // folder.
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace qx
