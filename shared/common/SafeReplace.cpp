/*
 * Replaces a file by copying the source to a fixed hidden name in the target's folder, applying
 * the mode, flushing it and renaming it over the target. It then flushes the folder so the rename
 * survives a power loss. GFStageCopy must run before GFCommitStaged with the same target, and
 * GFSafeReplaceFile chains the two.
 */
#include "shared/common/SafeReplace.h"

#include "shared/common/FileFd.h"

#include <cerrno>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr unsigned kModeElf = 0755;
constexpr unsigned kModeData = 0644;
// Permission bits including setuid, setgid and sticky; this is the part of st_mode that is read
// and applied.
constexpr unsigned kModeBits = 07777;
constexpr size_t kCopyBlock = 64 * 1024;

// "/opt/app/x" gives "/opt/app", "/x" gives "/", and "x" gives ".".
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool SyncFolder(const std::string& folder)
{
    CFileFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.Get() >= 0 && fsync(dir.Get()) == 0;
}

bool CopyInto(int in, int out)
{
    char buf[kCopyBlock];
    for (;;) {
        const ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (!GFWriteAll(out, buf, static_cast<size_t>(n)))
            return false;
    }
}

} // namespace

std::string GFBackupName(const std::string& name)
{
    // With no '.' find returns npos, so the whole name is kept before ".bak".
    return name.substr(0, name.find('.')) + ".bak";
}

unsigned GFFileMode(const std::string& path)
{
    struct stat st{};
    if (stat(path.c_str(), &st) != 0)
        return 0;
    return static_cast<unsigned>(st.st_mode) & kModeBits;
}

unsigned GFInstallMode(const std::string& source, const std::string& installed)
{
    struct stat st{};
    // An existing installed regular file keeps its present bits across the update.
    if (stat(installed.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return static_cast<unsigned>(st.st_mode) & kModeBits;
    CFileFd in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
    unsigned char magic[SELFMAG] = {};
    // A source that cannot be opened, or a short read, falls through to the data mode.
    if (in.Get() >= 0 && read(in.Get(), magic, sizeof magic) == static_cast<ssize_t>(sizeof magic) &&
        std::memcmp(magic, ELFMAG, SELFMAG) == 0)
        return kModeElf;
    return kModeData;
}

std::string GFStagedName(const std::string& target)
{
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // "/opt/app/tool" gives "/opt/app/.tool.qxnew"; staying in the same folder keeps the later
    // rename on one file system.
    return folder + "." + name + ".qxnew";
}

std::string GFStageCopy(const std::string& source, const std::string& target, unsigned mode)
{
    CFileFd in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st{};
    if (in.Get() < 0 || fstat(in.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    const std::string staged = GFStagedName(target);
    // O_NOFOLLOW: a link planted under the temporary name is not followed out of the folder.
    CFileFd out(open(staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (out.Get() < 0)
        return {};
    const bool ok = CopyInto(in.Get(), out.Get()) && fchmod(out.Get(), mode & kModeBits) == 0 &&
                    fsync(out.Get()) == 0;
    // A failed close counts as a failed copy, and the partial staged file is removed.
    if (!out.Close() || !ok) {
        unlink(staged.c_str());
        return {};
    }
    return staged;
}

bool GFCommitStaged(const std::string& staged, const std::string& target)
{
    if (rename(staged.c_str(), target.c_str()) != 0) {
        unlink(staged.c_str());
        return false;
    }
    // The rename is done; a failed folder flush only weakens it against a power loss.
    SyncFolder(FolderOf(target));
    return true;
}

bool GFSafeReplaceFile(const std::string& source, const std::string& target, unsigned mode)
{
    const std::string staged = GFStageCopy(source, target, mode);
    return !staged.empty() && GFCommitStaged(staged, target);
}

bool GFRemoveFile(const std::string& path)
{
    struct stat st{};
    // lstat rather than stat, so a link at the path is removed itself and its target is left
    // alone.
    if (lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || unlink(path.c_str()) != 0)
        return false;
    SyncFolder(FolderOf(path));
    return true;
}
