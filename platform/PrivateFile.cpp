/*
 * Creates truncated write-only files and forces mode 0600 on the open descriptor before any data
 * is written.
 */
#include "platform/PrivateFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qx {

namespace {

constexpr mode_t kPrivateMode = 0600;

} // namespace

int OpenPrivateFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateMode);
    if (fd < 0)
        return -1;
    struct stat st
    {
    };
    // open applies its mode only to a new file, and the umask can narrow even that; fchmod
    // corrects both cases.
    if (::fstat(fd, &st) != 0 || ((st.st_mode & 07777) != kPrivateMode && ::fchmod(fd, kPrivateMode) != 0)) {
        // close could overwrite errno, so the open or chmod error is restored for the caller.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

bool WritePrivateFile(const std::string& path, const void* data, size_t size)
{
    const int fd = OpenPrivateFile(path);
    if (fd < 0)
        return false;
    const char* p = static_cast<const char*>(data);
    size_t left = size;
    bool ok = true;
    while (ok && left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte write counts as failure so the loop cannot spin.
        ok = n > 0;
        if (ok) {
            p += n;
            left -= static_cast<size_t>(n);
        }
    }
    // close is checked because a write error can first surface there.
    ok = ::close(fd) == 0 && ok;
    return ok;
}

} // namespace qx
