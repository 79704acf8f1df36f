#include "platform/SerialPort.h"

#include "platform/Clock.h"
#include "tests/platform/serial/Pty.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

using qx::SerialPort;
using qx::test::OpenDescriptors;
using qx::test::Pty;

namespace {

constexpr int kCom = 3;

class SerialPortTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_pty.Ok());
        ASSERT_TRUE(m_pty.LinkAs(kCom));
    }
    Pty m_pty;
};

struct RateRow
{
    const char* name;
    int baud;
    speed_t speed; // 0: the open must fail
};

void PrintTo(const RateRow& row, std::ostream* os)
{
    *os << row.name;
}

class SerialPortRateTest : public SerialPortTest, public ::testing::WithParamInterface<RateRow>
{
};

} // namespace

// Raw 8N1 without flow control at the given rate, held only through close-on-exec descriptors that
// all go away at Close; a rate without a termios speed fails the open and leaves nothing behind.
TEST_P(SerialPortRateTest, OpensRawEightNoneOneAtTheRate)
{
    const RateRow& row = GetParam();
    const auto before = OpenDescriptors();
    auto port = qx::CreateTermiosSerialPort();
    const bool opened = port->Open(kCom, row.baud);
    ASSERT_EQ(opened, row.speed != 0);
    if (!opened) {
        EXPECT_EQ(OpenDescriptors(), before);
        return;
    }

    int added = 0;
    for (int fd : OpenDescriptors()) {
        if (before.count(fd))
            continue;
        ++added;
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
    }
    EXPECT_GE(added, 2); // the line and its wake-up

    termios tio{};
    ASSERT_TRUE(m_pty.Attributes(tio));
    EXPECT_EQ(::cfgetispeed(&tio), row.speed);
    EXPECT_EQ(::cfgetospeed(&tio), row.speed);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | ISTRIP), 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);

    port->Close();
    EXPECT_EQ(OpenDescriptors(), before);
}

INSTANTIATE_TEST_SUITE_P(Rates, SerialPortRateTest,
                         ::testing::Values(RateRow{"B1200", 1200, B1200}, RateRow{"B9600", 9600, B9600},
                                           RateRow{"B38400", 38400, B38400}, RateRow{"B57600", 57600, B57600},
                                           RateRow{"B115200", 115200, B115200}, RateRow{"Odd12345", 12345, 0},
                                           RateRow{"Zero", 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every byte value passes unchanged in both directions: no CR/LF translation, no XON/XOFF taken.
TEST_F(SerialPortTest, BytesPassUnchangedBothWays)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);

    auto port = qx::CreateTermiosSerialPort();
    ASSERT_TRUE(port->Open(kCom, 38400));
    char none[8];
    EXPECT_EQ(port->Read(none, sizeof none), 0); // nothing queued: returns at once

    m_pty.Send(all);
    std::string got;
    while (got.size() < all.size()) {
        ASSERT_EQ(port->WaitReadable(), SerialPort::WaitResult::Readable);
        char buf[2048];
        got.append(buf, static_cast<size_t>(port->Read(buf, sizeof buf)));
    }
    EXPECT_EQ(got, all);

    EXPECT_EQ(port->Write(all.data(), static_cast<int>(all.size())), 256);
    EXPECT_EQ(m_pty.Receive(all.size()), all);
}

// Wake ends a wait in progress and every later one; a line whose far end went away ends the wait
// once and then waits for the wake-up only, so a reader never spins on a dead line.
TEST_F(SerialPortTest, WakeAndHangUpEndTheWait)
{
    auto port = qx::CreateTermiosSerialPort();
    ASSERT_TRUE(port->Open(kCom, 9600));
    SerialPort::WaitResult result = SerialPort::WaitResult::Readable;
    std::thread waiter([&] { result = port->WaitReadable(); });
    port->Wake();
    waiter.join();
    EXPECT_EQ(result, SerialPort::WaitResult::Woken);
    EXPECT_EQ(port->WaitReadable(), SerialPort::WaitResult::Woken);
    port->Close();

    ASSERT_TRUE(port->Open(kCom, 9600)); // reopening clears the wake-up
    m_pty.CloseMaster();
    EXPECT_EQ(port->WaitReadable(), SerialPort::WaitResult::Failed);
    std::thread second([&] { result = port->WaitReadable(); });
    port->Wake();
    second.join();
    EXPECT_EQ(result, SerialPort::WaitResult::Woken);
}

// The port is held exclusively while open and released at Close, so the next open succeeds for a
// user without privileges too (the flag outlives the close of a pseudo-terminal otherwise).
TEST_F(SerialPortTest, ExclusiveWhileOpenReleasedAtClose)
{
    auto port = qx::CreateTermiosSerialPort();
    ASSERT_TRUE(port->Open(kCom, 9600));
    EXPECT_EQ(m_pty.Exclusive(), 1);
    if (::geteuid() != 0) { // privileged processes pass the exclusive flag
        EXPECT_FALSE(qx::CreateTermiosSerialPort()->Open(kCom, 9600));
    }
    port->Close();
    EXPECT_EQ(m_pty.Exclusive(), 0);
    port->Close();
    EXPECT_TRUE(port->Open(kCom, 9600));
}

// A write the device does not take returns after the write time-out with what got out.
TEST_F(SerialPortTest, StalledWriteEndsAfterTheTimeOut)
{
    ::setenv("QX_TIME_SCALE", "0.01", 1);
    ASSERT_DOUBLE_EQ(qx::TimeScale(), 0.01);
    auto port = qx::CreateTermiosSerialPort();
    ASSERT_TRUE(port->Open(kCom, 115200));
    const std::string big(1 << 20, 'x'); // far beyond what the line buffers while nobody reads
    const int n = port->Write(big.data(), static_cast<int>(big.size()));
    EXPECT_GT(n, 0);
    EXPECT_LT(n, static_cast<int>(big.size()));
}

// A frame written just before the close reaches the device even when the device reads its line only
// afterwards, with earlier bytes still unread: the close does not discard the output the line holds.
TEST_F(SerialPortTest, FrameWrittenBeforeTheCloseReachesALateReader)
{
    auto port = qx::CreateTermiosSerialPort();
    ASSERT_TRUE(port->Open(kCom, 115200));
    // the device's own buffer is full with what it has not read yet: the rest waits in the line
    const std::string unread(4096, 'u');
    const std::string frame("\x02\x00\x02\x04\x03\x05\x02\x00\x04\xA0\x30\x37\x03\xA0", 14); // EOT, init
    ASSERT_EQ(port->Write(unread.data(), static_cast<int>(unread.size())), static_cast<int>(unread.size()));
    ASSERT_EQ(port->Write(frame.data(), static_cast<int>(frame.size())), static_cast<int>(frame.size()));
    port->Close();
    EXPECT_EQ(m_pty.Exclusive(), 0);

    const std::string got = m_pty.Receive(unread.size() + frame.size());
    ASSERT_EQ(got.size(), unread.size() + frame.size());
    EXPECT_EQ(got.substr(unread.size()), frame);
}

struct AbsentRow
{
    const char* name;
    int com;
    const char* entryKind; // "dangling", "file" or "" (no entry made)
};

void PrintTo(const AbsentRow& row, std::ostream* os)
{
    *os << row.name;
}

class SerialPortAbsentTest : public ::testing::TestWithParam<AbsentRow>
{
};

// Every failed open leaves no descriptor behind.
TEST_P(SerialPortAbsentTest, FailedOpenLeavesNothingOpen)
{
    const AbsentRow& row = GetParam();
    const std::string entry = Pty::EntryPath(row.com);
    if (std::string(row.entryKind) == "dangling")
        ASSERT_EQ(::symlink((entry + ".gone").c_str(), entry.c_str()), 0);
    else if (std::string(row.entryKind) == "file")
        std::ofstream(entry) << "not a tty";

    const auto before = OpenDescriptors();
    auto port = qx::CreateTermiosSerialPort();
    EXPECT_FALSE(port->Open(row.com, 9600));
    EXPECT_FALSE(port->IsOpen());
    EXPECT_EQ(OpenDescriptors(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, SerialPortAbsentTest,
                         ::testing::Values(AbsentRow{"DanglingEntry", 4, "dangling"},
                                           AbsentRow{"NotATerminal", 5, "file"}, AbsentRow{"ComZero", 0, ""},
                                           AbsentRow{"Com257", 257, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// COMn is the devices folder's entry when there is one, else /dev/ttyS<n-1>; the folder is
// $QX_DEVICES, else below $XDG_CONFIG_HOME.
TEST(SerialDevicePathTest, ResolvesThroughTheDevicesFolder)
{
    const std::string folder = std::string(std::getenv("QX_DEVICES")) + "/";
    for (int com : {9, 10, 256})
        ASSERT_EQ(::symlink("/dev/null", (folder + "COM" + std::to_string(com)).c_str()), 0);

    struct Row
    {
        int com;
        std::string path;
    } rows[] = {
        {1, "/dev/ttyS0"},
        {9, folder + "COM9"},
        {10, folder + "COM10"},
        {11, "/dev/ttyS10"},
        {256, folder + "COM256"},
        {0, ""},
        {-1, ""},
        {257, ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(qx::SerialDevicePath(row.com), row.path) << "COM" << row.com;

    const std::string xdg = std::getenv("XDG_CONFIG_HOME");
    ::unsetenv("QX_DEVICES");
    EXPECT_EQ(qx::SerialDevicesFolder(), xdg + "/pexon/devices/");
    EXPECT_EQ(qx::SerialDevicePath(9), "/dev/ttyS8");
}
