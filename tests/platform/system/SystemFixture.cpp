// Started by the process tests: writes "arg:<text>" per argument, "fd:<target>" per inherited
// descriptor above stderr and "self:<FileVersion>" to $QX_FIXTURE_OUT (written aside, then renamed,
// so the file appears complete).
#include "shared/common/FileFn.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    const char* out = std::getenv("QX_FIXTURE_OUT");
    if (!out || !*out)
        return 2;
    std::string text;
    for (int i = 1; i < argc; ++i)
        text += std::string("arg:") + argv[i] + "\n";
    // Listed before anything else is opened here.
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(dir)) {
            int fd = std::atoi(e->d_name);
            if (e->d_name[0] == '.' || fd <= 2 || fd == dirfd(dir))
                continue;
            char target[4096];
            std::string link = std::string("/proc/self/fd/") + e->d_name;
            ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            text += "fd:" + std::string(target, n > 0 ? static_cast<size_t>(n) : 0) + "\n";
        }
        closedir(dir);
    }
    std::string version;
    GFGetFileVersion(version, "/proc/self/exe", "FileVersion");
    text += "self:" + version + "\n";
    std::string temp = std::string(out) + ".part";
    FILE* f = std::fopen(temp.c_str(), "we");
    if (!f)
        return 3;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return std::rename(temp.c_str(), out) == 0 ? 0 : 4;
}
