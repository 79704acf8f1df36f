/*
 * Picks this user's runtime folder from the environment and checks it before handing it out.
 * Choose takes the first non-empty source and trims trailing slashes; Check lstats the folder,
 * creates it when missing, and rejects it unless it is a real folder owned by this uid with
 * owner-only access. Every call reads the environment and checks the folder again, so nothing is
 * cached.
 */
#include "platform/RuntimeDir.h"

#include "platform/Paths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace qx {
namespace {

constexpr const char* kRule = "it must be a folder of this user with mode 0700";

std::string Choose()
{
    std::string dir;
    if (const char* own = std::getenv("QX_RUNTIME_DIR"); own && *own)
        dir = own;
    else if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg)
        dir = std::string(xdg) + "/pexon";
    else
        dir = "/tmp/pexon-" + std::to_string(getuid());
    // "/run/user/5/" becomes "/run/user/5"; a lone "/" is kept because the size must stay above
    // one.
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

// Empty when `dir` is ours and closed to others, made 0700 when missing. An existing folder is
// never repaired: a wider mode or a link means someone else may have been there first.
std::string Check(const std::string& dir)
{
    struct stat st
    {
    };
    if (lstat(dir.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return "the runtime directory " + dir + " cannot be read (" + std::strerror(errno) + ")";
        if (!MakeDirs(dir, 0700))
            return "the runtime directory " + dir + " cannot be made (" + std::strerror(errno) + ")";
        // A folder made just now goes through the same checks as one found already there.
        if (lstat(dir.c_str(), &st) != 0)
            return "the runtime directory " + dir + " cannot be read (" + std::strerror(errno) + ")";
    }
    if (S_ISLNK(st.st_mode))
        return "the runtime directory " + dir + " is a symbolic link; " + kRule;
    if (!S_ISDIR(st.st_mode))
        return "the runtime directory " + dir + " is not a folder; " + kRule;
    if (st.st_uid != getuid())
        return "the runtime directory " + dir + " belongs to uid " + std::to_string(st.st_uid) + ", not to uid " +
               std::to_string(getuid()) + "; " + kRule;
    // Group or other bits must be clear and the owner needs rwx: 0750 and 0500 both fail, 0700
    // passes.
    if ((st.st_mode & 0077) != 0 || (st.st_mode & 0700) != 0700) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return "the runtime directory " + dir + " has mode " + mode + "; " + kRule;
    }
    return {};
}

} // namespace

std::string RuntimeDir()
{
    std::string dir = Choose();
    // Check's reason is dropped here; RuntimeDirProblem reports it.
    if (!Check(dir).empty())
        return {};
    return dir;
}

std::string RuntimePath(const std::string& name)
{
    return RuntimeDir() + "/" + name;
}

std::string RuntimeDirProblem()
{
    return Check(Choose());
}

} // namespace qx
