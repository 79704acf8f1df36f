#include "platform/NamedMutex.h"

#include "platform/FileMapping.h"
#include "platform/RuntimeDir.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace qx {
namespace {

// The lock file is never removed: unlinking a lock file lets two holders lock different files.
int OpenLockFile(const std::string& name)
{
    if (!IsPlainName(name))
        return -1;
    std::string dir = RuntimeDir();
    if (dir.empty())
        return -1;
    std::string path = dir + "/" + name + ".lock";
    int fd;
    do {
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// 1 locked, 0 held by another, -1 error.
int TryLock(int fd)
{
    int r;
    do {
        r = flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r == 0)
        return 1;
    return errno == EWOULDBLOCK ? 0 : -1;
}

} // namespace

NamedMutex::~NamedMutex()
{
    Release();
}

NamedMutex::Result NamedMutex::Acquire(const std::string& name)
{
    Release();
    int fd = OpenLockFile(name);
    if (fd < 0)
        return Result::Failed;
    int r = TryLock(fd);
    if (r != 1) {
        close(fd);
        return r == 0 ? Result::HeldElsewhere : Result::Failed;
    }
    m_fd = fd;
    return Result::Acquired;
}

NamedMutex::Result NamedMutex::Acquire(const std::string& name, int waitMs)
{
    // Polled: a blocking flock could not keep the bound.
    constexpr auto kPoll = std::chrono::milliseconds(10);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(waitMs, 0));
    for (;;) {
        const Result r = Acquire(name);
        if (r != Result::HeldElsewhere || std::chrono::steady_clock::now() >= until)
            return r;
        std::this_thread::sleep_for(kPoll);
    }
}

void NamedMutex::Release()
{
    if (m_fd >= 0)
        close(m_fd); // closing the only descriptor drops the lock
    m_fd = -1;
}

bool NamedMutex::IsHeldElsewhere(const std::string& name)
{
    int fd = OpenLockFile(name);
    if (fd < 0)
        return false;
    bool held = TryLock(fd) == 0;
    close(fd);
    return held;
}

} // namespace qx
