// A pseudo-terminal whose slave stands in for a serial device, linked into the devices folder.
#pragma once

#include "tests/fixtures/Pump.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace qx::test {

class Pty
{
public:
    Pty()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master >= 0 && ::grantpt(m_master) == 0 && ::unlockpt(m_master) == 0)
            if (const char* name = ::ptsname(m_master))
                m_slave = name;
    }
    ~Pty()
    {
        if (m_master >= 0)
            ::close(m_master);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool Ok() const { return m_master >= 0 && !m_slave.empty(); }
    int Master() const { return m_master; }
    const std::string& Slave() const { return m_slave; }
    void CloseMaster()
    {
        ::close(m_master);
        m_master = -1;
    }

    // Links the slave as COMn in the devices folder.
    bool LinkAs(int com) const { return ::symlink(m_slave.c_str(), EntryPath(com).c_str()) == 0; }
    static std::string EntryPath(int com)
    {
        return std::string(std::getenv("QX_DEVICES")) + "/COM" + std::to_string(com);
    }

    // What the device sends.
    void Send(const std::string& bytes) const
    {
        ASSERT_EQ(::write(m_master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // What the device received: exactly n bytes, or fewer when none came within the bound (which
    // only ends a test whose bytes never come).
    std::string Receive(size_t n, int boundMs = kHangBoundMs) const
    {
        std::string got;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
        while (got.size() < n && std::chrono::steady_clock::now() < until) {
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            char buf[256];
            const ssize_t r = ::read(m_master, buf, std::min(sizeof buf, n - got.size()));
            if (r > 0)
                got.append(buf, static_cast<size_t>(r));
        }
        return got;
    }

    // The slave's line settings and exclusive flag, seen through a descriptor of our own.
    bool Attributes(termios& tio) const
    {
        const int fd = ::open(m_slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool ok = ::tcgetattr(fd, &tio) == 0;
        ::close(fd);
        return ok;
    }
    // 1 or 0, or -1 when the slave cannot be opened (as it cannot by others while exclusive).
    int Exclusive() const
    {
        const int fd = ::open(m_slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return errno == EBUSY ? 1 : -1;
        int excl = -1;
        if (::ioctl(fd, TIOCGEXCL, &excl) != 0)
            excl = -1;
        ::close(fd);
        return excl;
    }

private:
    int m_master = -1;
    std::string m_slave;
};

// The descriptors this process holds now.
inline std::set<int> OpenDescriptors()
{
    std::set<int> fds;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(d);
        while (dirent* e = ::readdir(d)) {
            const int fd = std::atoi(e->d_name);
            if (e->d_name[0] != '.' && fd != own)
                fds.insert(fd);
        }
        ::closedir(d);
    }
    return fds;
}

} // namespace qx::test
