// The device-dialog machinery on in-memory serial lines: refusals before anything is sent,
// write failures, and deliveries whose bytes reach the ring in one piece.
#include "relay/devices/Reader1TrDlg.h"

#include "platform/Clock.h"
#include "platform/SerialPort.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/SerialProc.h"
#include "tests/fixtures/MemorySerialPort.h"
#include "tests/relay/devices/ReaderRun.h"

#include <gtest/gtest.h>

#include <cstdlib>

using qx::devtest::Frame;
using qx::devtest::FrameNames;
using qx::devtest::MemoryReader;
using qx::devtest::Record;
using qx::devtest::RunReader;
using qx::devtest::RunResult;
using qx::devtest::RunSpec;
using qx::devtest::SplitFrames;
using Names = std::vector<std::string>;

namespace {

constexpr int kCom = 2;
const std::string kAck("\x02\x00\x02\x06\x03\x07", 6);
const std::string kInfoCmd("\xE0\x01\x01", 3);
const std::string kIntegrityCmd("\xE0\x07\x07", 3);

std::string InfoRecord()
{
    std::string s = "CERT000000000001SW00000001SN0000000101NIN0SC00000";
    s.resize(CReader1TrDlg::kInfoAnswerLen, ' ');
    return s;
}

class DeviceDialogMemoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv("QX_TIME_SCALE", "0.2", 1);
        ASSERT_DOUBLE_EQ(qx::TimeScale(), 0.2);
        EnvRegConfig.KEY_EVNET = 0;
        qx::test::UseMemorySerialPorts();
        ASSERT_EQ(m_port.Open(kCom, 38400), 1);
    }
    void TearDown() override
    {
        m_port.Close();
        qx::SetSerialPortFactory({});
    }

    qx::test::MemorySerialDevice& Line() { return qx::test::MemorySerial(kCom); }

    CSerialProc m_port{1};
    CReader1TrDlg m_dlg;
};

} // namespace

// Refusals at the job start: the record, no frame written, no closing initialisation.
TEST_F(DeviceDialogMemoryTest, RefusalsBeforeAnythingIsSent)
{
    const std::string pointerNull = Record("8204", "리더기 정보 요청 송/수신 포인트 버퍼 NULL Error"_cp);
    const std::string kindBad = Record("8204", "리더기 기능 요청 구분 오류"_cp);
    struct Row
    {
        const char* name;
        int kind;
        int s1;
        bool input;
        bool port;
        std::string record;
    };
    const Row rows[] = {
        {"no input", 1, 1, false, true, pointerNull},
        {"kind 0", 0, 1, true, true, kindBad},
        {"kind 6", 6, 1, true, true, kindBad},
        {"probe without the initialisation", 5, 0, true, true, kindBad},
        {"no port", 1, 1, true, false, Record("8301", "리더기 시리얼 Class NULL Error"_cp)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Line().ClearWritten();
        m_dlg.m_pSerial[0] = row.port ? &m_port : nullptr;
        m_dlg.InitVar();
        char out[128] = {};
        const char* in = "20261215093000";
        m_dlg.m_pInData = row.input ? in : nullptr;
        m_dlg.m_pOutData = out;
        m_dlg.m_nJobKind = row.kind;
        m_dlg.m_nSetting1 = row.s1;
        m_dlg.SetShowFlag(0);
        EXPECT_EQ(m_dlg.DoModal(), IDCANCEL);
        EXPECT_EQ(m_dlg.m_nOutLen, 69);
        EXPECT_EQ(std::string(out, 69), row.record);
        EXPECT_TRUE(Line().Written().empty());
    }

    // without an output buffer nothing can be written, yet the run ends with its length
    m_dlg.m_pSerial[0] = &m_port;
    m_dlg.InitVar();
    m_dlg.m_pInData = "20261215093000";
    m_dlg.m_nJobKind = 1;
    EXPECT_EQ(m_dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(m_dlg.m_nOutLen, 69);
}

// A line that takes nothing: the initialisation's failure ends without a closing initialisation;
// a request's failure ends with its own text.
TEST_F(DeviceDialogMemoryTest, WriteFailures)
{
    Line().StallWrites(true);
    RunResult r = RunReader(m_dlg, &m_port, RunSpec{});
    EXPECT_EQ(r.ret, IDCANCEL);
    EXPECT_EQ(r.out, Record("8301", "리더기 초기화 Serial Write Error"_cp));

    RunSpec spec;
    spec.kind = 2;
    spec.s1 = 0;
    r = RunReader(m_dlg, &m_port, spec);
    EXPECT_EQ(r.out, Record("8301", "리더기 무결성 체크 요청 Serial Write Error"_cp));
    Line().StallWrites(false);
    EXPECT_TRUE(Line().Written().empty());
}

// Bytes that reach the ring in one delivery: each frame's main step runs before the next frame
// is read, so an ACK and its answer together succeed, a second answer behind the first does not
// replace it, and an event frame in front is dropped.
TEST_F(DeviceDialogMemoryTest, FramesArrivingTogether)
{
    const std::string info = InfoRecord();
    const std::string infoAnswer = Frame(kInfoCmd + info);
    struct Row
    {
        const char* name;
        std::string reply; // to the information request
    };
    const Row rows[] = {
        {"ACK and answer", kAck + infoAnswer},
        {"answer and a second answer", kAck + infoAnswer + Frame(kIntegrityCmd + std::string(95, 'X'))},
        {"event frames first", Frame("\xE0\x11\x11") + Frame("\xE0\x10\x10IC CARD START") + infoAnswer},
        {"junk, ACK, answer", "\x55\xAA" + kAck + infoAnswer},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Line().ClearWritten();
        MemoryReader reader(Line(), [&](const std::string& frame) {
            const std::string name = qx::devtest::FrameName(frame);
            if (name == "init")
                return kAck;
            return name == "info" ? row.reply : std::string();
        });
        const RunResult r = RunReader(m_dlg, &m_port, RunSpec{});
        EXPECT_EQ(r.ret, IDOK);
        EXPECT_EQ(r.out, info);
        EXPECT_EQ(r.answerDevice, 1);
        // the line holds every write of the run when it returns (the reader's record may lag)
        EXPECT_EQ(FrameNames(SplitFrames(Line().Written())), (Names{"init", "info", "eot", "init"}));
    }
}

// The answering device is the port's own slot, and the EOT goes to that port.
TEST_F(DeviceDialogMemoryTest, PortOfAnotherSlot)
{
    CSerialProc slot3(3);
    ASSERT_EQ(slot3.Open(3, 38400), 1);
    std::memcpy(slot3.m_szReadMode, "IN   1  ", 8);
    const std::string info = InfoRecord();
    qx::test::MemorySerial(3).ClearWritten();
    MemoryReader reader(qx::test::MemorySerial(3), [&](const std::string& frame) {
        const std::string name = qx::devtest::FrameName(frame);
        return name == "init" ? kAck : name == "info" ? Frame(kInfoCmd + info) : std::string();
    });
    const RunResult r = RunReader(m_dlg, &slot3, RunSpec{});
    EXPECT_EQ(r.ret, IDOK);
    EXPECT_EQ(r.answerDevice, 3);
    EXPECT_EQ(FrameNames(SplitFrames(qx::test::MemorySerial(3).Written())), (Names{"init", "info", "eot", "init"}));
    EXPECT_EQ(std::string(slot3.m_szReadMode, 8), std::string(8, ' ')); // blanked at the job end
    EXPECT_EQ(slot3.m_hNotifyWnd.load(), 0u);
    slot3.Close();
}
