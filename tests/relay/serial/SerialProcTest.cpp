#include "relay/core/SerialProc.h"

#include "platform/SerialPort.h"
#include "tests/platform/serial/Pty.h"
#include "tests/relay/serial/NotifyWindow.h"

#include <gtest/gtest.h>

using qx::test::NotifyWindow;
using qx::test::OpenDescriptors;
using qx::test::Pty;
using qx::test::PumpQueued;
using qx::test::PumpUntil;
using qx::test::TakeAll;

namespace {

// Device frames: ACK and the initialisation frame a device answers with ACK.
const std::string kAck("\x02\x00\x02\x06\x03\x07", 6);
const std::string kInit("\x02\x00\x04\xA0\x30\x37\x03\xA0", 8);

class SerialProcPtyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qx::SetSerialPortFactory({});
        ASSERT_TRUE(m_pty.Ok());
        ASSERT_TRUE(m_pty.LinkAs(3));
    }
    Pty m_pty;
};

} // namespace

// Opened at 38400 the line is raw 8N1; bytes from the device reach the ring and the attached
// window hears of them and takes them; what the host writes reaches the device.
TEST_F(SerialProcPtyTest, BytesReachTheRingAndTheAttachedWindow)
{
    CSerialProc proc(3);
    EXPECT_EQ(std::string(proc.m_szReadMode), "        ");
    EXPECT_EQ(proc.m_uNotifyMsg.load(), WM_COMMDEV1_READ);
    ASSERT_EQ(proc.Open(3, 38400), 1);
    termios tio{};
    ASSERT_TRUE(m_pty.Attributes(tio));
    EXPECT_EQ(::cfgetispeed(&tio), static_cast<speed_t>(B38400));
    EXPECT_EQ(tio.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_lflag & ICANON, 0u);

    NotifyWindow wnd(&proc.m_Queue);
    wnd.Attach(proc, WM_COMMDEV3_READ);
    m_pty.Send(kAck);
    ASSERT_TRUE(PumpUntil([&] { return wnd.taken.size() >= kAck.size(); }));
    EXPECT_EQ(wnd.taken, kAck);
    EXPECT_GE(wnd.notices, 1);

    EXPECT_EQ(proc.Write(kInit.data(), static_cast<int>(kInit.size())), static_cast<int>(kInit.size()));
    EXPECT_EQ(m_pty.Receive(kInit.size()), kInit);
    proc.Close();
}

// Without a window the bytes stay in the ring and nothing is posted.
TEST_F(SerialProcPtyTest, NoNoticeWithoutWindow)
{
    CSerialProc proc(3);
    NotifyWindow wnd;
    proc.m_uNotifyMsg = WM_COMMDEV3_READ;
    ASSERT_EQ(proc.Open(3, 9600), 1);
    m_pty.Send(kAck);
    ASSERT_TRUE(PumpUntil([&] { return proc.m_Queue.Size() == static_cast<int>(kAck.size()); }));
    proc.Close(); // the reader has made every decision by now
    PumpQueued();
    EXPECT_EQ(wnd.notices, 0);
    EXPECT_EQ(TakeAll(proc.m_Queue), kAck);
}

// Close releases the exclusive hold and is harmless twice; a closed port writes nothing; the port
// opens again afterwards (as any user, which the exclusive flag would prevent if left set).
TEST_F(SerialProcPtyTest, CloseReleasesAndReopens)
{
    CSerialProc proc(1);
    ASSERT_EQ(proc.Open(3, 9600), 1);
    EXPECT_EQ(proc.m_bOpen.load(), 1);
    EXPECT_EQ(m_pty.Exclusive(), 1);
    if (::geteuid() != 0) { // privileged processes pass the exclusive flag
        EXPECT_EQ(CSerialProc(2).Open(3, 9600), 0);
    }
    EXPECT_EQ(proc.Open(3, 9600), 0); // already open: stays as it is
    EXPECT_EQ(proc.m_bOpen.load(), 1);

    proc.Close();
    EXPECT_EQ(proc.m_bOpen.load(), 0);
    EXPECT_EQ(proc.m_bRunning.load(), 0);
    EXPECT_EQ(m_pty.Exclusive(), 0);
    proc.Close();
    EXPECT_EQ(proc.Write(kAck.data(), static_cast<int>(kAck.size())), 0);
    EXPECT_EQ(m_pty.Receive(1, 50), "");

    ASSERT_EQ(proc.Open(3, 9600), 1);
    EXPECT_EQ(proc.Write(kAck.data(), static_cast<int>(kAck.size())), static_cast<int>(kAck.size()));
    EXPECT_EQ(m_pty.Receive(kAck.size()), kAck);
}

// An absent device leaves nothing open; once it is there the same port opens.
TEST_F(SerialProcPtyTest, AbsentDeviceLeavesNothingOpen)
{
    const std::string entry = Pty::EntryPath(4);
    ASSERT_EQ(::symlink((entry + ".gone").c_str(), entry.c_str()), 0);
    CSerialProc proc(1);
    const auto before = OpenDescriptors();
    EXPECT_EQ(proc.Open(4, 9600), 0);
    EXPECT_EQ(proc.m_bOpen.load(), 0);
    EXPECT_EQ(OpenDescriptors(), before);

    ASSERT_EQ(::unlink(entry.c_str()), 0);
    ASSERT_TRUE(m_pty.LinkAs(4));
    EXPECT_EQ(proc.Open(4, 9600), 1);
}

// Port 9 and port 10 open their own devices folder entries.
TEST(SerialProcPortNumberTest, NineAndTenOpenTheirEntries)
{
    qx::SetSerialPortFactory({});
    for (int port : {9, 10}) {
        SCOPED_TRACE(port);
        Pty pty;
        ASSERT_TRUE(pty.Ok());
        ASSERT_TRUE(pty.LinkAs(port));
        CSerialProc proc(1);
        ASSERT_EQ(proc.Open(port, 9600), 1);
        pty.Send(kAck);
        ASSERT_TRUE(PumpUntil([&] { return proc.m_Queue.Size() == static_cast<int>(kAck.size()); }));
        EXPECT_EQ(TakeAll(proc.m_Queue), kAck);
    }
}
