/*
 * An owned descriptor that closes at most once, and a write loop that carries on over short
 * writes.
 */
#include "shared/common/FileFd.h"

#include <cerrno>
#include <unistd.h>

bool CFileFd::Close()
{
    if (m_fd < 0)
        return true;
    const int rc = ::close(m_fd);
    // Cleared even when close fails, so the destructor never closes it a second time.
    m_fd = -1;
    return rc == 0;
}

bool GFWriteAll(int fd, const void* data, std::size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}
