#include "platform/SerialPort.h"

#include "platform/Clock.h"
#include "platform/Paths.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace qx {

namespace {

struct SpeedEntry
{
    int baud;
    speed_t speed;
};

constexpr SpeedEntry kSpeeds[] = {
    {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},   {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600}, {115200, B115200},
    {230400, B230400}, {460800, B460800}, {921600, B921600},
};

using Clock = std::chrono::steady_clock;

// Milliseconds from now until `deadline`; 0 or less once it has passed.
long long MsLeft(Clock::time_point deadline)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
}

// Serial line on a tty device through termios.
class TermiosSerialPort final : public SerialPort
{
public:
    ~TermiosSerialPort() override { Close(); }

    bool Open(int com, int baud) override
    {
        if (m_fd >= 0)
            return false;
        const speed_t speed = SerialSpeedOf(baud);
        const std::string path = SerialDevicePath(com);
        if (speed == 0 || path.empty())
            return false;

        m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_wakeFd < 0)
            return false;
        m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        m_baud = baud;
        if (m_fd < 0 || !Configure(speed)) {
            Release();
            return false;
        }
        m_failed = false;
        return true;
    }

    bool IsOpen() const override { return m_fd >= 0; }

    int Read(void* buffer, int max) override
    {
        if (m_fd < 0 || max <= 0)
            return 0;
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, static_cast<size_t>(max));
            if (n >= 0)
                return static_cast<int>(n);
            if (errno != EINTR)
                return 0;
        }
    }

    int Write(const void* data, int length) override
    {
        if (m_fd < 0 || length <= 0)
            return 0;
        const auto deadline = Clock::now() + std::chrono::milliseconds(ScaledMs(kSerialWriteTimeoutMs));
        const auto* bytes = static_cast<const char*>(data);
        int done = 0;
        while (done < length) {
            const ssize_t n = ::write(m_fd, bytes + done, static_cast<size_t>(length - done));
            if (n > 0) {
                done += static_cast<int>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                break;
            // the driver's queue is full: wait for room until the time-out
            const long long left = MsLeft(deadline);
            if (left <= 0)
                break;
            pollfd p{m_fd, POLLOUT, 0};
            const int r = ::poll(&p, 1, static_cast<int>(left));
            if (r < 0 && errno != EINTR)
                break;
            if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)))
                break;
        }
        return done;
    }

    WaitResult WaitReadable() override
    {
        if (m_fd < 0)
            return WaitResult::Failed;
        for (;;) {
            // after a hang-up only the wake-up is awaited, so a dead line never makes the caller spin
            pollfd p[2] = {{m_wakeFd, POLLIN, 0}, {m_fd, POLLIN, 0}};
            const int r = ::poll(p, m_failed ? 1 : 2, -1);
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                return WaitResult::Failed;
            }
            if (p[0].revents & POLLIN)
                return WaitResult::Woken;
            if (m_failed)
                continue;
            if (p[1].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                // a hung-up line still reports POLLIN: hand out what it left, then give up on it
                int queued = 0;
                if (::ioctl(m_fd, FIONREAD, &queued) == 0 && queued > 0)
                    return WaitResult::Readable;
                m_failed = true;
                return WaitResult::Failed;
            }
            if (p[1].revents & POLLIN)
                return WaitResult::Readable;
        }
    }

    void Wake() override
    {
        if (m_wakeFd < 0)
            return;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    }

    void Close() override
    {
        if (m_fd >= 0) {
            // write returns once the bytes are queued, not once they are on the line: what a job
            // wrote last (its EOT, the closing initialisation) must still reach the device, so only
            // a line that does not take it within the write time-out loses its output
            const bool drained = DrainOutput();
            // a pseudo-terminal that was never a modem line refuses the DTR request: nothing to drop
            int dtr = TIOCM_DTR;
            ::ioctl(m_fd, TIOCMBIC, &dtr);
            ::tcflush(m_fd, drained ? TCIFLUSH : TCIOFLUSH);
        }
        Release();
    }

private:
    // Waits until the driver's output queue is empty, at most the write time-out. The pause between
    // two looks is about the time the line needs for what is still queued.
    bool DrainOutput() const
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(ScaledMs(kSerialWriteTimeoutMs));
        for (;;) {
            int queued = 0;
            if (::ioctl(m_fd, TIOCOUTQ, &queued) != 0)
                return false;
            if (queued <= 0)
                return true;
            const long long left = MsLeft(deadline);
            if (left <= 0)
                return false;
            // ten bits a byte on an 8N1 line
            const long long lineMs = static_cast<long long>(queued) * 10 * 1000 / std::max(m_baud, 1);
            SleepMs(static_cast<int>(std::clamp<long long>(lineMs, 1, std::min<long long>(50, left))));
        }
    }

    bool Configure(speed_t speed)
    {
        termios tio{};
        if (::tcgetattr(m_fd, &tio) != 0)
            return false;
        // not shared: later opens of the device fail with EBUSY until Close clears the flag
        if (::ioctl(m_fd, TIOCEXCL) != 0)
            return false;
        m_exclusive = true;
        ::cfmakeraw(&tio);
        tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
        tio.c_cflag |= CS8 | CLOCAL | CREAD;
        tio.c_iflag &= ~(IXON | IXOFF | IXANY);
        tio.c_cc[VSTART] = 0x11;
        tio.c_cc[VSTOP] = 0x13;
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0)
            return false;
        if (::tcsetattr(m_fd, TCSANOW, &tio) != 0)
            return false;
        // tcsetattr succeeds when any part applied: check what the driver took
        termios now{};
        if (::tcgetattr(m_fd, &now) != 0 || ::cfgetospeed(&now) != speed || (now.c_cflag & CSIZE) != CS8 ||
            (now.c_cflag & (PARENB | CSTOPB)) != 0)
            return false;
        return ::tcflush(m_fd, TCIOFLUSH) == 0;
    }

    void Release()
    {
        if (m_fd >= 0) {
            // on a pseudo-terminal the exclusive flag outlives the close and would lock out the next open
            if (m_exclusive)
                ::ioctl(m_fd, TIOCNXCL);
            ::close(m_fd);
            m_fd = -1;
        }
        m_exclusive = false;
        if (m_wakeFd >= 0) {
            ::close(m_wakeFd);
            m_wakeFd = -1;
        }
    }

    int m_fd = -1;
    int m_wakeFd = -1;
    int m_baud = 0;
    bool m_exclusive = false;
    bool m_failed = false; // read only by the waiting thread after Open
};

std::mutex g_factoryMutex;
SerialPortFactory g_factory;

} // namespace

void SetSerialPortFactory(SerialPortFactory factory)
{
    std::lock_guard lock(g_factoryMutex);
    g_factory = std::move(factory);
}

std::unique_ptr<SerialPort> CreateSerialPort()
{
    SerialPortFactory factory;
    {
        std::lock_guard lock(g_factoryMutex);
        factory = g_factory;
    }
    if (factory)
        return factory();
    return CreateTermiosSerialPort();
}

std::unique_ptr<SerialPort> CreateTermiosSerialPort()
{
    return std::make_unique<TermiosSerialPort>();
}

std::string SerialDevicesFolder()
{
    std::string folder;
    if (const char* dev = std::getenv("QX_DEVICES"); dev && *dev) {
        folder = dev;
    } else {
        folder = PexonConfigDir();
        if (folder.empty())
            return {};
        folder += "/devices";
    }
    if (folder.back() != '/')
        folder += '/';
    return folder;
}

std::string SerialDevicePath(int com)
{
    if (com < 1 || com > kMaxComNumber)
        return {};
    const std::string folder = SerialDevicesFolder();
    if (!folder.empty()) {
        const std::string entry = folder + "COM" + std::to_string(com);
        struct stat st
        {
        };
        if (::lstat(entry.c_str(), &st) == 0)
            return entry;
    }
    return "/dev/ttyS" + std::to_string(com - 1);
}

unsigned SerialSpeedOf(int baud)
{
    for (const SpeedEntry& e : kSpeeds)
        if (e.baud == baud)
            return e.speed;
    return 0;
}

} // namespace qx
