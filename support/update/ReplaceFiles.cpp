#include "support/update/ReplaceFiles.h"

#include "platform/Clock.h"
#include "shared/common/SafeReplace.h"
#include "shared/common/UpdaterProof.h"
#include "support/update/UpdateDesc.h"
#include "support/update/UpdateStep.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kBackupExtension = ".BAK";

std::string Upper(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// Stages and commits one file, each a step of its own.
bool ReplaceStepwise(const std::string& source, const std::string& target, unsigned mode)
{
    const std::string staged = GFStageCopy(source, target, mode);
    UpdateFileStepDone();
    if (staged.empty())
        return false;
    const bool ok = GFCommitStaged(staged, target);
    UpdateFileStepDone();
    return ok;
}

int ReplaceUpdaterFile(const UpdateContext& context, const std::string& name)
{
    const std::string work = context.WorkDir();
    const std::string fresh = work + name;
    const std::string installed = context.installDir + name;
    const unsigned mode = GFInstallMode(fresh, installed);
    // The new file first goes next to the installed one; only then is the backup refreshed and the
    // new file renamed over the old, so no moment lacks a complete installed file.
    const std::string staged = GFStageCopy(fresh, installed, mode);
    UpdateFileStepDone();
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
    UpdateFileStepDone();
    qx::SleepMs(kFileStepPauseMs);
    return ok ? 1 : 0;
}

int ReplaceFlashFile(const UpdateContext& context, const std::string& name)
{
    const std::string fresh = context.WorkDir() + name;
    const std::string installed = context.installDir + name;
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
        if (name == "." || name == ".." || lstat((dir + name).c_str(), &st) != 0 || S_ISDIR(st.st_mode))
            continue;
        names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

int ReplaceFiles(const UpdateContext& context)
{
    for (const UpdateQueueEntry& entry : context.queue.Entries()) {
        const std::string& name = entry.name;
        // the comparison queues only plain names; nothing else may reach outside the folders
        if (!IsPlainFileName(name))
            return 0;
        const std::string upper = Upper(name);
        if (context.rule == UpdateRule::Updater) {
            // The running updater is not replaced here: the main program installs it at its start.
            if (upper == kUpdaterUpper)
                continue;
            if (!ReplaceUpdaterFile(context, name))
                return 0;
        } else {
            if (upper == kFlashStarterUpper)
                continue;
            if (!ReplaceFlashFile(context, name))
                return 0;
        }
    }
    return 1;
}

void CleanWorkFolder(const UpdateContext& context, bool keepNewProgram)
{
    const std::string dir = context.WorkDir();
    // The new updater and its proof stay together, and only while the proof names its content.
    std::string updater;
    if (context.rule == UpdateRule::Updater && keepNewProgram) {
        for (const std::string& name : FilesOf(dir)) {
            if (Upper(name) == kUpdaterUpper && GFProofHolds(dir + name, dir + name))
                updater = name;
        }
    }
    const std::string proof = updater.empty() ? std::string() : updater + kGFProofSuffix;
    for (const std::string& name : FilesOf(dir)) {
        const std::string upper = Upper(name);
        if (context.rule == UpdateRule::Updater) {
            const size_t dot = upper.find('.');
            if (dot != std::string::npos && upper.substr(dot) == kBackupExtension)
                continue;
            if (!updater.empty() && (name == updater || name == proof))
                continue;
        } else if (keepNewProgram && upper == kFlashStarterUpper) {
            continue;
        }
        GFRemoveFile(dir + name);
        UpdateFileStepDone();
        qx::SleepMs(kFileStepPauseMs);
    }
}

void CleanWorkFolderAtStart(const UpdateContext& context)
{
    CleanWorkFolder(context, context.rule == UpdateRule::Updater);
}
