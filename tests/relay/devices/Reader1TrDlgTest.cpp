// The IC reader function dialog against the simulated reader on a pseudo-terminal, through the
// real serial port code.
#include "relay/devices/Reader1TrDlg.h"

#include "platform/Clock.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/SerialProc.h"
#include "tests/fixtures/Pump.h"
#include "tests/fixtures/SimScripts.h"
#include "tests/relay/devices/ReaderRun.h"
#include "tools/sim/DeviceSim.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <ostream>
#include <thread>

using qx::devtest::Frame;
using qx::devtest::FrameNames;
using qx::devtest::Hex;
using qx::devtest::Record;
using qx::devtest::RunReader;
using qx::devtest::RunResult;
using qx::devtest::RunSpec;
using qx::sim::DeviceFault;
using qx::sim::DeviceReply;
using Names = std::vector<std::string>;

namespace {

using simscript::Fault;

constexpr int kCom = 5;

// The simulator's reader, with answers the test may replace by raw bytes per request name.
class ScriptedProfile : public qx::sim::ReaderProfile
{
public:
    std::map<std::string, std::string> raw;

    std::string Answer(const std::string& command) override
    {
        auto it = raw.find(RequestName(command));
        return it != raw.end() ? it->second : ReaderProfile::Answer(command);
    }
};

const std::string kInfoCmd("\xE0\x01\x01", 3);
const std::string kIntegrityCmd("\xE0\x07\x07", 3);

class ReaderDlgTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv("QX_TIME_SCALE", "0.2", 1);
        ASSERT_DOUBLE_EQ(qx::TimeScale(), 0.2);
        qx::SetFixedNowLocal(2026, 12, 15, 9, 30, 0);
        EnvRegConfig.KEY_EVNET = 0;
        m_sim = std::make_unique<qx::sim::DeviceSim>(std::make_unique<ScriptedProfile>());
        ASSERT_TRUE(m_sim->Start(kCom));
        ASSERT_EQ(m_port.Open(kCom, 38400), 1);
    }
    void TearDown() override
    {
        m_port.Close();
        m_sim->Stop();
        qx::ResetClock();
    }

    ScriptedProfile& Profile() { return m_sim->Profile<ScriptedProfile>(); }
    void SetRaw(const std::string& name, const std::string& bytes)
    {
        m_sim->EditProfile<ScriptedProfile>([&](ScriptedProfile& p) { p.raw[name] = bytes; });
    }

    // The host's frames once `count` have arrived; a further frame would show as a mismatch.
    std::vector<std::string> HostFrames(size_t count)
    {
        m_sim->WaitForReceived(count, qx::test::kHangBoundMs);
        m_sim->WaitForReceived(count + 1, 60); // room for one frame too many to show
        std::vector<std::string> frames;
        for (const qx::sim::HostFrame& f : m_sim->Received())
            frames.push_back(f.bytes);
        return frames;
    }
    void Reset()
    {
        m_sim->ClearReplies();
        m_sim->EditProfile<ScriptedProfile>([](ScriptedProfile& p) { p.raw.clear(); });
        m_sim->ClearReceived();
    }

    RunResult Run(const RunSpec& spec) { return RunReader(m_dlg, &m_port, spec); }

    std::unique_ptr<qx::sim::DeviceSim> m_sim;
    CSerialProc m_port{1};
    CReader1TrDlg m_dlg;
};

std::string Pattern(size_t n, char first)
{
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(first + static_cast<char>(i % 26));
    return s;
}

std::string IpekDone()
{
    std::string s = "0000" + "완료"_cp;
    s.resize(CReader1TrDlg::kKeyIpekAnswerLen, ' ');
    return s;
}

} // namespace

// Each kind: the exact host frames (initialisation first, request, EOT, closing initialisation)
// and the output.
TEST_F(ReaderDlgTest, EachKindFramesAndOutput)
{
    const std::string keySignInput = Pattern(CReader1TrDlg::kKeySignInputLen, 'a');
    const std::string ipekInput = Pattern(CReader1TrDlg::kKeyIpekInputLen, 'A');
    const std::string init("\x02\x00\x04\xA0\x30\x37\x03\xA0", 8);
    const std::string eot("\x02\x00\x02\x04\x03\x05", 6);
    // written out from the frame layout: L = 18, LRC 0xFA
    const std::string infoReq("\x02\x00\x12\xE0\x01\x01"
                              "20261215093000"
                              "\x03\xFA",
                              22);
    struct Row
    {
        const char* name;
        int kind;
        std::string input;
        std::vector<std::string> frames;
        std::string out;
    };
    ScriptedProfile& p = Profile();
    std::string integrity = p.infoRecord.substr(0, 16) + "Y" + p.integrityTime;
    integrity.resize(CReader1TrDlg::kIntegrityAnswerLen, ' ');
    const Row rows[] = {
        {"info", 1, qx::devtest::kTimeText, {init, infoReq, eot, init}, p.infoRecord},
        {"integrity",
         2,
         qx::devtest::kTimeText,
         {init, Frame("\xE0\x07\x01" + std::string(qx::devtest::kTimeText)), eot, init},
         integrity},
        {"key sign",
         3,
         keySignInput,
         {init, Frame(std::string("\xE0\x09\x01\x01", 4) + keySignInput), eot, init},
         p.keySignAnswer},
        {"key IPEK",
         4,
         ipekInput,
         {init, Frame(std::string("\xE0\x09\x01\x02", 4) + ipekInput), eot, init},
         IpekDone()},
        {"probe", 5, qx::devtest::kTimeText, {init}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reset();
        RunSpec spec;
        spec.kind = row.kind;
        spec.input = row.input;
        const RunResult r = Run(spec);
        EXPECT_EQ(r.ret, IDOK);
        EXPECT_EQ(r.outLen, static_cast<int>(row.out.size()));
        EXPECT_EQ(r.out, row.out);
        const std::vector<std::string> frames = HostFrames(row.frames.size());
        ASSERT_EQ(frames.size(), row.frames.size()) << FormatHostFrames(m_sim->Received());
        for (size_t i = 0; i < frames.size(); ++i)
            EXPECT_EQ(Hex(frames[i]), Hex(row.frames[i])) << "frame " << i;
        EXPECT_EQ(m_port.m_hNotifyWnd.load(), 0u); // detached at the end of the run
    }
}

// The settings as the host's frame sequences, on one reused dialog.
TEST_F(ReaderDlgTest, SettingsMatrix)
{
    struct Row
    {
        const char* name;
        int s1, s2, s3;
        DeviceFault infoFault;
        int ret;
        Names frames;
    };
    const Row rows[] = {
        {"1/1/1", 1, 1, 1, DeviceFault::None, IDOK, {"init", "info", "eot", "init"}},
        {"1/0/0", 1, 0, 0, DeviceFault::None, IDOK, {"init", "info"}},
        {"0/1/1", 0, 1, 1, DeviceFault::None, IDOK, {"info", "eot", "init"}},
        {"0/0/1", 0, 0, 1, DeviceFault::None, IDOK, {"info", "eot"}},
        {"1/1/0", 1, 1, 0, DeviceFault::None, IDOK, {"init", "info", "init"}},
        {"0/0/0", 0, 0, 0, DeviceFault::None, IDOK, {"info"}},
        // a failure gets the closing initialisation whatever setting 2 says
        {"1/0/0 refused", 1, 0, 0, DeviceFault::Nak, IDCANCEL, {"init", "info", "init"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reset();
        DeviceReply reply;
        reply.fault = row.infoFault;
        m_sim->SetReply("info", reply);
        RunSpec spec;
        spec.s1 = row.s1;
        spec.s2 = row.s2;
        spec.s3 = row.s3;
        const RunResult r = Run(spec);
        EXPECT_EQ(r.ret, row.ret);
        EXPECT_EQ(FrameNames(HostFrames(row.frames.size())), row.frames);
        EXPECT_EQ(r.outLen, row.ret == IDOK ? CReader1TrDlg::kInfoAnswerLen : 69);
    }
}

namespace {

struct FailureRow
{
    const char* name;
    int kind;
    const char* replyTo;
    DeviceReply reply;
    std::string record;
    Names frames;
};

// Test names only, not the row's bytes.
void PrintTo(const FailureRow& row, std::ostream* os)
{
    *os << row.name;
}

DeviceReply DeviceError()
{
    DeviceReply r;
    r.fault = DeviceFault::DeviceError;
    r.errorCode = "E1";
    r.errorMessage = "카드를 다시 읽혀주세요"_cp;
    return r;
}

std::vector<FailureRow> FailureRows()
{
    const Names initOnly = {"init", "init"};
    const Names withInfo = {"init", "info", "init"};
    const std::string timeout = "기능 요청 시리얼 응답 TIME-OUT 오류"_cp.str();
    const std::string refused = "거래 거절(ACK/NAK/EOT) 종료 수신"_cp.str();
    return {
        {"InitSilent", 1, "init", Fault(DeviceFault::Silence), Record("8301", timeout), initOnly},
        {"InitNak", 1, "init", Fault(DeviceFault::Nak), Record("8301", "리더기 거래 거절(NAK/ESC/EOT) 종료 수신"_cp),
         initOnly},
        {"InitEot", 1, "init", Fault(DeviceFault::Eot), Record("8301", "리더기 거래 거절(NAK/ESC/EOT) 종료 수신"_cp),
         initOnly},
        {"AnswerSilent", 1, "info", Fault(DeviceFault::Silence), Record("8301", timeout), withInfo},
        {"IntegritySilent",
         2,
         "integrity",
         Fault(DeviceFault::Silence),
         Record("8301", timeout),
         {"init", "integrity", "init"}},
        {"AckThenSilence", 1, "info", Fault(DeviceFault::AckOnly),
         Record("8302", "기능요청 처리 전체 TIME-OUT 오류"_cp), withInfo},
        {"AnswerNak", 1, "info", Fault(DeviceFault::Nak), Record("8301", refused), withInfo},
        {"AnswerEsc", 1, "info", Fault(DeviceFault::Esc), Record("8301", refused), withInfo},
        {"AnswerEot", 1, "info", Fault(DeviceFault::Eot), Record("8301", refused), withInfo},
        {"DeviceError", 1, "info", DeviceError(), Record("00E1", "카드를 다시 읽혀주세요"_cp), withInfo},
        // no EOT after a bad frame, but the closing initialisation
        {"BadLrc", 1, "info", Fault(DeviceFault::BadLrc), Record("8301", "시리얼 응답 데이터 LRC 체크 오류"_cp),
         withInfo},
    };
}

class ReaderFailureTest : public ReaderDlgTest, public ::testing::WithParamInterface<FailureRow>
{
};

} // namespace

TEST_P(ReaderFailureTest, EndsWithItsRecord)
{
    const FailureRow& row = GetParam();
    m_sim->SetReply(row.replyTo, row.reply);
    RunSpec spec;
    spec.kind = row.kind;
    const RunResult r = Run(spec);
    EXPECT_EQ(r.ret, IDCANCEL);
    EXPECT_EQ(r.outLen, 69);
    EXPECT_EQ(r.out, row.record);
    EXPECT_EQ(FrameNames(HostFrames(row.frames.size())), row.frames);
}

INSTANTIATE_TEST_SUITE_P(Faults, ReaderFailureTest, ::testing::ValuesIn(FailureRows()),
                         [](const ::testing::TestParamInfo<FailureRow>& info) { return std::string(info.param.name); });

// However the answer reaches the line, it is taken once and the job ends normally: an ACK and the
// answer in one write, junk first, cut into pieces, an event frame first.
TEST_F(ReaderDlgTest, AnswerDeliveries)
{
    struct Row
    {
        const char* name;
        DeviceReply reply;
        bool eventFirst;
    };
    DeviceReply merged = Fault(DeviceFault::Merged);
    DeviceReply ackFirst;
    ackFirst.ackFirst = true;
    DeviceReply bytewise = Fault(DeviceFault::Split);
    bytewise.pauseMs = 1;
    DeviceReply cuts = Fault(DeviceFault::Split);
    cuts.splitAt = {1, 2, 3, 5, 6, 7, 60};
    const Row rows[] = {
        {"ACK and answer in one write", merged, false},
        {"ACK, then the answer", ackFirst, false},
        {"junk before the answer", Fault(DeviceFault::JunkBeforeStx), false},
        {"byte by byte", bytewise, false},
        {"cut at the length and command bytes", cuts, false},
        {"IC event frame first", DeviceReply{}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reset();
        m_sim->SetReply("info", row.reply);
        if (row.eventFirst)
            SetRaw("info", Frame("\xE0\x10\x10IC CARD START") + Frame(kInfoCmd + Profile().infoRecord));
        const RunResult r = Run(RunSpec{});
        EXPECT_EQ(r.ret, IDOK);
        EXPECT_EQ(r.out, Profile().infoRecord);
        EXPECT_EQ(FrameNames(HostFrames(4)), (Names{"init", "info", "eot", "init"}));
    }
}

// The answer parsers: the job kind must be theirs; every parser takes only the bytes its answer
// frame carries, and one too short for what is read is refused with the parser's own check text;
// a device error frame without its code is no answer; an integrity result "N" is still a
// successful exchange.
TEST_F(ReaderDlgTest, AnswerChecks)
{
    // a short answer's missing bytes stay blank: nothing of its ETX, its LRC or the zeros behind it
    const std::string data49 = Pattern(49, 'a');
    std::string info49 = data49;
    info49.resize(CReader1TrDlg::kInfoAnswerLen, ' ');
    const std::string data31 = Pattern(31, 'A');
    std::string integrity31 = data31;
    integrity31.resize(CReader1TrDlg::kIntegrityAnswerLen, ' ');
    std::string integrityN = std::string(16, 'C') + "N" + "20261215093000";
    integrityN.resize(CReader1TrDlg::kIntegrityAnswerLen, ' ');
    const std::string keySignCmd("\xE0\x09\x09\x01", 4);
    const std::string errorCmd("\xE0\xFE\xFE", 3);
    const std::string sign524 = Pattern(CReader1TrDlg::kKeySignAnswerLen, 'S');
    std::string errorRecord = "00E1" + Pattern(10, 'm');
    errorRecord.resize(68, ' ');
    errorRecord += "\r";
    const std::string undefined = Record("8301", "시리얼 응답 데이터 미 정의 오류"_cp);
    struct Row
    {
        const char* name;
        int kind;
        const char* replyTo;
        std::string answer;
        int ret;
        std::string out;
        size_t frames; // host frames of the run
    };
    const Row rows[] = {
        {"info answered by an integrity answer", 1, "info", Frame(kIntegrityCmd + std::string(95, ' ')), IDCANCEL,
         Record("8301", "리더기 무결성 체크 응답 처리 작업구분 오류"_cp), 3},
        {"integrity result N", 2, "integrity", Frame(kIntegrityCmd + integrityN), IDOK, integrityN, 4},
        {"info of 48 bytes", 1, "info", Frame(kInfoCmd + Pattern(48, 'a')), IDCANCEL,
         Record("8301", "리더기 정보요청 응답 전문 체크 오류"_cp), 3},
        {"info of 49 bytes", 1, "info", Frame(kInfoCmd + data49), IDOK, info49, 4},
        {"integrity of 30 bytes", 2, "integrity", Frame(kIntegrityCmd + Pattern(30, 'A')), IDCANCEL,
         Record("8301", "리더기 무결성 체크 응답 전문 체크 오류"_cp), 3},
        {"integrity of 31 bytes", 2, "integrity", Frame(kIntegrityCmd + data31), IDOK, integrity31, 4},
        {"a frame nobody awaits", 1, "info", Frame("\xE0\x55\x55xyz"), IDCANCEL,
         Record("8301", "시리얼 응답 데이터 미 정의 오류"_cp), 3},
        {"an answer instead of the initialisation's ACK", 1, "init", Frame(kInfoCmd + std::string(103, ' ')), IDCANCEL,
         Record("8301", "리더기 시리얼 응답 데이터 미 정의 오류"_cp), 2},
        {"info without data", 1, "info", Frame(kInfoCmd), IDCANCEL,
         Record("8301", "리더기 정보요청 응답 전문 체크 오류"_cp), 3},
        {"mutual authentication of 523 data bytes", 3, "keysign", Frame(keySignCmd + sign524.substr(0, 523)), IDCANCEL,
         Record("8301", "리더기 키 교환 상호인증 응답 전문 체크 오류"_cp), 3},
        {"mutual authentication without data", 3, "keysign", Frame(keySignCmd), IDCANCEL,
         Record("8301", "리더기 키 교환 상호인증 응답 전문 체크 오류"_cp), 3},
        {"mutual authentication of 524 data bytes", 3, "keysign", Frame(keySignCmd + sign524), IDOK, sign524, 4},
        {"mutual authentication longer than its layout", 3, "keysign", Frame(keySignCmd + sign524 + "tail"), IDOK,
         sign524, 4},
        {"device error without its code", 1, "info", Frame(errorCmd), IDCANCEL, undefined, 3},
        {"device error with one code byte", 1, "info", Frame(errorCmd + "E"), IDCANCEL, undefined, 3},
        {"device error with a short message", 1, "info", Frame(errorCmd + "E1" + Pattern(10, 'm')), IDCANCEL,
         errorRecord, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reset();
        SetRaw(row.replyTo, row.answer);
        RunSpec spec;
        spec.kind = row.kind;
        if (row.kind == 3)
            spec.input = Pattern(CReader1TrDlg::kKeySignInputLen, 'k');
        const RunResult r = Run(spec);
        EXPECT_EQ(r.ret, row.ret);
        EXPECT_EQ(Hex(r.out), Hex(row.out));
        EXPECT_EQ(HostFrames(row.frames).size(), row.frames); // the closing initialisation is in before the next row
    }
}

// One object, several runs: what a run leaves behind (a late answer in the ring, its timers,
// its port notices) does not reach the next one.
TEST_F(ReaderDlgTest, ReusedObjectRunsClean)
{
    // run 1: the information answer comes after its time-out, once the run is over
    DeviceReply late;
    late.delayMs = 1400; // the answer time-out is 5 s x 0.2
    m_sim->SetReply("info", late);
    RunResult r = Run(RunSpec{});
    EXPECT_EQ(r.out, Record("8301", "기능 요청 시리얼 응답 TIME-OUT 오류"_cp));
    EXPECT_EQ(m_port.m_hNotifyWnd.load(), 0u);
    ASSERT_TRUE(m_sim->WaitForWritten(3, 5000)); // ACK, the late answer, ACK of the closing init
    // both are left in the ring of the detached port: the answer (111 bytes) and the ACK
    for (int i = 0; i < 1000 && m_port.m_Queue.Size() < 111 + 6; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(m_port.m_Queue.Size(), 111 + 6);

    // run 2: the integrity check without initialisation takes its own answer, not the late one
    Reset();
    RunSpec spec;
    spec.kind = 2;
    spec.s1 = 0;
    r = Run(spec);
    EXPECT_EQ(r.ret, IDOK);
    EXPECT_EQ(r.outLen, CReader1TrDlg::kIntegrityAnswerLen);
    EXPECT_EQ(FrameNames(HostFrames(3)), (Names{"integrity", "eot", "init"}));

    // run 3: the probe
    Reset();
    spec.kind = 5;
    spec.s1 = 1;
    r = Run(spec);
    EXPECT_EQ(r.ret, IDOK);
    EXPECT_EQ(r.outLen, 0);
    EXPECT_EQ(FrameNames(HostFrames(1)), Names{"init"});
}

// Program end during a run ends it as a failure with a record and the closing initialisation; a
// run started afterwards returns at once with the record.
TEST_F(ReaderDlgTest, ProgramEndDuringRun)
{
    m_sim->SetReply("info", Fault(DeviceFault::AckOnly));
    bool requested = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!requested && m_sim->Received().size() >= 2) { // the request is out
            requested = true;
            CDialog::BeginProgramEnd();
        }
    });
    poll.start(5);
    RunResult r = Run(RunSpec{});
    poll.stop();
    const std::string record = Record("8208", "프로그램 종료 요청"_cp);
    EXPECT_EQ(r.ret, IDCANCEL);
    EXPECT_EQ(r.outLen, 69);
    EXPECT_EQ(r.out, record);
    EXPECT_EQ(FrameNames(HostFrames(3)), (Names{"init", "info", "init"}));

    Reset();
    r = Run(RunSpec{});
    EXPECT_EQ(r.ret, IDCANCEL);
    EXPECT_EQ(r.out, record);
    EXPECT_TRUE(HostFrames(0).empty());
    CDialog::ResetProgramEndForTest();
}

// Enter and Esc: swallowed while KEY_EVNET is 0; with it set they end the job as a failure with
// a record, never a bare result.
TEST_F(ReaderDlgTest, EnterAndEscOnTheHiddenDialog)
{
    struct Row
    {
        const char* name;
        int keyEvent;
        Qt::Key key;
        int ret;
    };
    const Row rows[] = {
        {"Esc ignored", 0, Qt::Key_Escape, IDOK},
        {"Enter ignored", 0, Qt::Key_Return, IDOK},
        {"Esc ends the job", 1, Qt::Key_Escape, IDCANCEL},
        {"Enter ends the job", 1, Qt::Key_Return, IDCANCEL},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reset();
        EnvRegConfig.KEY_EVNET = row.keyEvent;
        // the answer comes after the key; where the key ends the job, none comes (a late one
        // would reach the next row's run)
        DeviceReply slow;
        slow.delayMs = 400;
        m_sim->SetReply("info", row.keyEvent ? Fault(DeviceFault::AckOnly) : slow);
        bool pressed = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!pressed && m_sim->Received().size() >= 2) {
                pressed = true;
                QKeyEvent press(QEvent::KeyPress, row.key, Qt::NoModifier);
                QCoreApplication::sendEvent(&m_dlg, &press);
            }
        });
        poll.start(5);
        const RunResult r = Run(RunSpec{});
        poll.stop();
        EXPECT_TRUE(pressed);
        EXPECT_EQ(r.ret, row.ret);
        if (row.ret == IDOK)
            EXPECT_EQ(r.out, Profile().infoRecord);
        else
            EXPECT_EQ(r.out, Record("8208", "사용자 종료 요청"_cp));
        EXPECT_EQ(HostFrames(row.ret == IDOK ? 4 : 3).size(), row.ret == IDOK ? 4u : 3u);
    }
}
