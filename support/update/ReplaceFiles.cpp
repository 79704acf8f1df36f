#include "support/update/ReplaceFiles.h"

#include "platform/Clock.h"
#include "shared/common/SafeReplace.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kUpdaterName = "BROKERUPDATE";
constexpr const char* kFlashStarterName = "QX_READERFLASH";
constexpr const char* kBackupExtension = ".BAK";

std::string Upper(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

long KillAt()
{
    const char* value = std::getenv("QX_TEST_KILL_AT");
    if (!value || !*value)
        return 0;
    char* end = nullptr;
    const long n = std::strtol(value, &end, 10);
    return (*end == '\0' && n > 0) ? n : 0;
}

// Stages and commits one file, each a step of its own.
bool ReplaceStepwise(const std::string& source, const std::string& target, unsigned mode)
{
    const std::string staged = GFStageCopy(source, target, mode);
    UpdateFileStep();
    if (staged.empty())
        return false;
    const bool ok = GFCommitStaged(staged, target);
    UpdateFileStep();
    return ok;
}

int ReplaceUpdaterFile(const UpdateSite& site, const std::string& name)
{
    const std::string work = site.WorkDir() + "/";
    const std::string fresh = work + name;
    const std::string installed = site.installDir + name;
    const unsigned mode = GFInstallMode(fresh, installed);
    // The new file first goes next to the installed one; only then is the backup refreshed and the
    // new file renamed over the old, so no moment lacks a complete installed file.
    const std::string staged = GFStageCopy(fresh, installed, mode);
    UpdateFileStep();
    if (staged.empty())
        return 0;
    struct stat st{};
    if (lstat(installed.c_str(), &st) == 0) {
        if (!ReplaceStepwise(installed, work + GFBackupName(name), GFFileMode(installed))) {
            GFRemoveFile(staged);
            return 0;
        }
        qx::SleepMs(kFileStepPauseMs);
    }
    const bool ok = GFCommitStaged(staged, installed);
    UpdateFileStep();
    qx::SleepMs(kFileStepPauseMs);
    return ok ? 1 : 0;
}

int ReplaceFlashFile(const UpdateSite& site, const std::string& name)
{
    const std::string fresh = site.WorkDir() + "/" + name;
    const std::string installed = site.installDir + name;
    const bool ok = ReplaceStepwise(fresh, installed, GFInstallMode(fresh, installed));
    qx::SleepMs(kFileStepPauseMs);
    return ok ? 1 : 0;
}

// The file names of a folder (no folders), sorted so every run deletes in the same order.
std::vector<std::string> FilesOf(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d)
        return names;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        struct stat st{};
        if (name == "." || name == ".." || lstat((dir + "/" + name).c_str(), &st) != 0 || S_ISDIR(st.st_mode))
            continue;
        names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

void UpdateFileStep()
{
    static const long killAt = KillAt();
    static std::atomic<long> steps{0};
    if (killAt > 0 && ++steps == killAt)
        kill(getpid(), SIGKILL);
}

int ReplaceFiles(const UpdateSite& site, const std::vector<std::string>& names)
{
    for (const std::string& name : names) {
        const std::string upper = Upper(name);
        if (site.program == UpdateProgram::Updater) {
            // The running updater is not replaced here: the main program installs it at its start.
            if (upper == kUpdaterName)
                continue;
            if (!ReplaceUpdaterFile(site, name))
                return 0;
        } else {
            if (upper == kFlashStarterName)
                continue;
            if (!ReplaceFlashFile(site, name))
                return 0;
        }
    }
    return 1;
}

void CleanWorkFolder(const UpdateSite& site, bool keepNewProgram)
{
    const std::string dir = site.WorkDir();
    for (const std::string& name : FilesOf(dir)) {
        const std::string upper = Upper(name);
        if (site.program == UpdateProgram::Updater) {
            const size_t dot = upper.find('.');
            if (dot != std::string::npos && upper.substr(dot) == kBackupExtension)
                continue;
            if (keepNewProgram && upper == kUpdaterName)
                continue;
        } else if (keepNewProgram && upper == kFlashStarterName) {
            continue;
        }
        GFRemoveFile(dir + "/" + name);
        UpdateFileStep();
        qx::SleepMs(kFileStepPauseMs);
    }
}
