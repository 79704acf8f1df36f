#include "platform/RuntimeDir.h"

#include "platform/Paths.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace qx {
namespace {

bool MakePrivateDir(const std::string& path)
{
    if (!MakeDirs(path, 0700))
        return false;
    // The folder holds this user's endpoints and locks: it must be ours and closed to others.
    struct stat st
    {
    };
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
        return false;
    if ((st.st_mode & 0077) != 0 && chmod(path.c_str(), 0700) != 0)
        return false;
    return true;
}

std::string Choose()
{
    if (const char* dir = std::getenv("QX_RUNTIME_DIR"); dir && *dir)
        return dir;
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg)
        return std::string(xdg) + "/pexon";
    return "/tmp/pexon-" + std::to_string(getuid());
}

} // namespace

std::string RuntimeDir()
{
    std::string dir = Choose();
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    if (!MakePrivateDir(dir))
        return {};
    return dir;
}

std::string RuntimePath(const std::string& name)
{
    return RuntimeDir() + "/" + name;
}

} // namespace qx
