#include "relay/core/SerialProc.h"

#include "platform/Clock.h"
#include "tests/fixtures/MemorySerialPort.h"
#include "tests/relay/serial/NotifyWindow.h"

#include <gtest/gtest.h>

#include <cstdlib>

using qx::test::MemorySerial;
using qx::test::MemorySerialDevice;
using qx::test::NotifyWindow;
using qx::test::PumpQueued;
using qx::test::PumpUntil;
using qx::test::TakeAll;

namespace {

class SerialProcMemoryTest : public ::testing::Test
{
protected:
    void SetUp() override { qx::test::UseMemorySerialPorts(); }
    void TearDown() override { qx::SetSerialPortFactory({}); }

    // Feeds bytes and waits until the reader has stored them and is waiting again.
    static bool FeedAndSettle(MemorySerialDevice& dev, const std::string& bytes)
    {
        dev.Feed(bytes);
        const bool settled = PumpUntil([&] { return dev.ReaderIdle(); });
        PumpQueued();
        return settled;
    }
};

struct AttachRow
{
    const char* name;
    bool window;
    UINT msg;
    int notices; // per drain
};

} // namespace

// One notice per drain, and only when both a window and a message are set.
TEST_F(SerialProcMemoryTest, OneNoticePerDrainOnlyWhenAttached)
{
    const AttachRow rows[] = {
        {"Attached", true, WM_COMMDEV2_READ, 1},
        {"NoWindow", false, WM_COMMDEV2_READ, 0},
        {"NoMessage", true, 0, 0},
    };
    for (const AttachRow& row : rows) {
        SCOPED_TRACE(row.name);
        MemorySerialDevice& dev = MemorySerial(2);
        CSerialProc proc(2);
        ASSERT_EQ(proc.Open(2, 38400), 1);
        EXPECT_EQ(dev.Baud(), 38400);
        NotifyWindow wnd;
        proc.m_uNotifyMsg = row.msg;
        proc.m_hNotifyWnd = row.window ? wnd.GetSafeHwnd() : 0;
        // ACK split over two drains, then a NAK's first byte
        for (const std::string& chunk :
             {std::string("\x02\x00", 2), std::string("\x02\x06\x03\x07"), std::string("\x15")})
            ASSERT_TRUE(FeedAndSettle(dev, chunk));
        EXPECT_EQ(wnd.notices, 3 * row.notices);
        EXPECT_EQ(TakeAll(proc.m_Queue), std::string("\x02\x00\x02\x06\x03\x07\x15", 7));
    }
}

// A burst that does not fit the ring is dropped whole; one that fits exactly fills it.
TEST_F(SerialProcMemoryTest, BurstThatDoesNotFitIsDroppedWhole)
{
    MemorySerialDevice& dev = MemorySerial(1);
    CSerialProc proc(1);
    ASSERT_EQ(proc.Open(1, 115200), 1);
    ASSERT_TRUE(FeedAndSettle(dev, std::string(1950, 'a')));
    ASSERT_EQ(proc.m_Queue.Size(), 1950);
    ASSERT_TRUE(FeedAndSettle(dev, std::string(100, 'b')));
    EXPECT_EQ(proc.m_Queue.Size(), 1950);

    BYTE b = 0;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(proc.m_Queue.Take(b));
    ASSERT_TRUE(FeedAndSettle(dev, std::string(100, 'c')));
    EXPECT_EQ(proc.m_Queue.Size(), 2047);
    EXPECT_EQ(TakeAll(proc.m_Queue), std::string(1947, 'a') + std::string(100, 'c'));
}

// Writes reach the device and Close stops them; a device that takes nothing makes Write return 0
// after the time-out; an open that fails leaves the object closed, and it opens once it can.
TEST_F(SerialProcMemoryTest, WritesFailuresAndReopen)
{
    ::setenv("QX_TIME_SCALE", "0.01", 1);
    ASSERT_DOUBLE_EQ(qx::TimeScale(), 0.01);
    MemorySerialDevice& dev = MemorySerial(3);
    dev.FailOpen(true);
    CSerialProc proc(3);
    EXPECT_EQ(proc.Open(3, 9600), 0);
    EXPECT_EQ(proc.m_bOpen.load(), 0);
    dev.FailOpen(false);
    EXPECT_EQ(proc.Open(3, 4321), 0); // a rate the line cannot run
    ASSERT_EQ(proc.Open(3, 9600), 1);

    EXPECT_EQ(proc.Write("\x02\x00\x02\x04\x03\x05", 6), 6);
    EXPECT_EQ(dev.Written(), std::string("\x02\x00\x02\x04\x03\x05", 6));
    dev.StallWrites(true);
    EXPECT_EQ(proc.Write("x", 1), 0);
    dev.StallWrites(false);

    proc.Close();
    proc.Close();
    EXPECT_FALSE(dev.IsOpen());
    EXPECT_EQ(proc.Write("y", 1), 0);
    EXPECT_EQ(dev.Written(), std::string("\x02\x00\x02\x04\x03\x05", 6));
}

// Deleting an open port stops its reader and closes the line.
TEST_F(SerialProcMemoryTest, DestructorCloses)
{
    MemorySerialDevice& dev = MemorySerial(2);
    {
        CSerialProc proc(2);
        ASSERT_EQ(proc.Open(2, 9600), 1);
        ASSERT_TRUE(FeedAndSettle(dev, "abc"));
    }
    EXPECT_FALSE(dev.IsOpen());
    EXPECT_EQ(dev.Opens(), 1);
}
