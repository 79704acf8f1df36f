// The customer-number dialog on in-memory serial lines and on simulated devices: which source
// wins the race between pads, readers and the keypad, the request each device type gets, the
// three answer builders at their bounds, the keypad's keys, the screens per screen class and a log
// that keeps no keyed number.
#include "relay/devices/PadCustInfoDlg.h"

#include "platform/Clock.h"
#include "platform/SerialPort.h"
#include "relay/core/DeviceSlot.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Log.h"
#include "relay/core/SerialProc.h"
#include "shared/ui/MFCButtonEx.h"
#include "shared/ui/QXMessageBox.h"
#include "shared/ui/QXStatic.h"
#include "tests/fixtures/MemorySerialPort.h"
#include "tests/fixtures/Pump.h"
#include "tests/fixtures/TestEnv.h"
#include "tests/relay/devices/ReaderRun.h"
#include "tests/shared/ui/UiTestSupport.h"
#include "tools/sim/DeviceSim.h"

#include <QLineEdit>
#include <QProgressBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

using qx::devtest::Frame;
using qx::devtest::Hex;
using qx::devtest::MemoryReader;
using qx::devtest::Record;
using qx::devtest::SplitFrames;
using Names = std::vector<std::string>;

namespace {

constexpr int kComs[3] = {41, 42, 43};
const std::string kAck("\x02\x00\x02\x06\x03\x07", 6);
const std::string kNak("\x02\x00\x02\x15\x03\x14", 6);
const std::string kEot("\x02\x00\x02\x04\x03\x05", 6);
const std::string kInit("\x02\x00\x04\xA0\x30\x37\x03\xA0", 8);
const std::string kFs("\x1C", 1);

std::string Blanked(std::string s, size_t n)
{
    s.resize(n, ' ');
    return s;
}

// CustInfoRequest as the cash-receipt job lays it out: code "00", "M", "1", local time, amount,
// ten characters of its POS request; a 32-byte reader tail; pad fields "1", "13", four 64-byte
// display lines, "02".
std::string CustInput()
{
    std::string in = std::string("00") + "M" + "1" + "20261215093000" + "000000015000" + "POS0000001";
    in += "abcdefghijklmnopqrstuvwxyz012345";
    in += "1";
    in += "13";
    in += Blanked("AMOUNT:15000", 64);
    in += Blanked(std::string("식별정보 입력"_cp), 64);
    in += Blanked(std::string("개인정보 처리중"_cp), 64);
    in += Blanked(std::string("잠시 기다리세요"_cp), 64);
    in += "02";
    return in; // 333
}

// A3 (L = 75): field 1, field 2, the first 16 bytes of each line followed by FS, field 3.
std::string PadRequestFrame(const std::string& in)
{
    return Frame("\xA3" + in.substr(72, 1) + in.substr(73, 2) + in.substr(75, 16) + kFs + in.substr(139, 16) + kFs +
                 in.substr(203, 16) + kFs + in.substr(267, 16) + kFs + in.substr(331, 2));
}

// E0 04 01 (L = 77): input 0-39, FS, the port's 8 letters, input 48-71.
std::string ReaderRequestFrame(const std::string& in, const std::string& letters)
{
    return Frame(std::string("\xE0\x04\x01", 3) + in.substr(0, 40) + kFs + letters + in.substr(48, 24));
}

// B3: "%02d" count and the characters carried.
std::string PadAnswer(const std::string& count, const std::string& text)
{
    return Frame("\xB3" + count + text);
}

// E0 04 04: a first field (bytes 0-15 and the entry mark at 16), FS, the second field (two length
// characters and the rest), FS, anything after.
struct ReaderAnswer
{
    std::string first = std::string("CERT000000000001") + "S" + "N00N00";
    std::string second = "32" + std::string(32, 'A');
    bool closed = true;
    std::string Frame() const
    {
        // a closed second field is followed by a field of its own; an open one runs to the ETX
        return qx::devtest::Frame(std::string("\xE0\x04\x04", 3) + first + kFs + second +
                                  (closed ? kFs + "16" + "9410" + kFs : std::string()));
    }
    std::string Answer() const { return Blanked(first.substr(16, 1) + "E" + first.substr(0, 16) + second, 118); }
};

// CustInfoAnswer of a pad or the keypad: "KN", 16 blanks, the count, the number.
std::string KeyedAnswer(const std::string& number)
{
    char count[3];
    std::snprintf(count, sizeof count, "%02zu", number.size());
    return Blanked("KN" + std::string(16, ' ') + count + number, 118);
}

std::string FrameName(const std::string& f)
{
    if (f == kInit)
        return "init";
    if (f == kEot)
        return "eot";
    if (f.size() < 6 || f[0] != '\x02')
        return "junk";
    if (static_cast<unsigned char>(f[3]) == 0xA3)
        return "pad";
    if (f.compare(3, 3, "\xE0\x04\x01") == 0)
        return "reader";
    return "other";
}

Names NamesOf(const std::vector<std::string>& frames)
{
    Names names;
    for (const std::string& f : frames)
        names.push_back(FrameName(f));
    return names;
}

// A slot's capability letters for a device type: 'P' a sign pad, 'C' a certified reader that also
// signs, 'R' a reader; anything else leaves the slot unconfigured.
void SetSlot(int slot, char type)
{
    DeviceSlot& s = DeviceSlots[slot - 1];
    std::memset(&s, 0, sizeof s);
    std::memset(s.ReaderInfo, ' ', sizeof s.ReaderInfo);
    if (type != 'P' && type != 'C' && type != 'R')
        return;
    s.Port = kComs[slot - 1];
    s.BaudRate = 38400;
    s.ReaderInfo[kReaderSignOffset] = type == 'R' ? ' ' : 'S';
    s.ReaderInfo[kReaderCertifiedOffset] = type == 'C' ? 'C' : ' ';
}

// Records every main step the dialog is given.
class ProbeCustDlg : public CPadCustInfoDlg
{
public:
    std::vector<std::pair<int, int>> steps;
    bool Saw(int family, int detail) const
    {
        return std::find(steps.begin(), steps.end(), std::make_pair(family, detail)) != steps.end();
    }

protected:
    void OnMainProcess(int family, int detail) override
    {
        steps.emplace_back(family, detail);
        CPadCustInfoDlg::OnMainProcess(family, detail);
    }
};

struct Spec
{
    std::string types; // per port 1, 2, 3: 'P', 'C', 'R' attached; '-' not
    int allPads = 0;
    int s1 = 1;
    int s2 = 1;
    int s3 = 1;
    int timeLimit = 30;
    std::string input = CustInput();
};

struct Result
{
    int ret = -1;
    int outLen = -1;
    std::string out;
    int answerDevice = -1;
};

// A device's reply to one host frame (by name and its count): pieces fed one after another.
using Reply = std::function<std::vector<std::string>(const std::string& name, int nth)>;

// ACK to the initialisation (unless silent) and `request` to the n-th request.
Reply Device(std::function<std::vector<std::string>(int nth)> request = {}, bool ackInit = true)
{
    return [request, ackInit](const std::string& name, int nth) -> std::vector<std::string> {
        if (name == "init")
            return ackInit ? std::vector<std::string>{kAck} : std::vector<std::string>{};
        if ((name == "pad" || name == "reader") && request)
            return request(nth);
        return {};
    };
}

std::function<std::vector<std::string>(int)> Always(const std::string& bytes)
{
    return [bytes](int) { return std::vector<std::string>{bytes}; };
}

using Step = std::function<void(CPadCustInfoDlg&)>;

Step Keys(const std::string& keys)
{
    return [keys](CPadCustInfoDlg& dlg) {
        for (char c : keys)
            dlg.DigitKey(c - '0')->click();
    };
}
const Step kPrefix = [](CPadCustInfoDlg& dlg) { dlg.PrefixKey()->click(); };
const Step kClear = [](CPadCustInfoDlg& dlg) { dlg.ClearKey()->click(); };
const Step kBack = [](CPadCustInfoDlg& dlg) { dlg.BackKey()->click(); };
const Step kOk = [](CPadCustInfoDlg& dlg) { dlg.OkButton()->click(); };
const Step kExit = [](CPadCustInfoDlg& dlg) { dlg.ExitButton()->click(); };
Step Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    return [key, mods](CPadCustInfoDlg& dlg) { uitest::PressKey(dlg, key, mods); };
}

const std::string kRefused = Record("8301", "리더기 거래 거절(NAK/ESC/EOT) 종료 수신"_cp);
const std::string kUserExit = Record("8208", "사용자 종료 요청"_cp);

class CustInfoTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv("QX_TIME_SCALE", "0.2", 1);
        ASSERT_DOUBLE_EQ(qx::TimeScale(), 0.2);
        qx::SetFixedNowLocal(2026, 12, 15, 9, 30, 0);
        EnvRegConfig.KEY_EVNET = 0;
        EnvRegConfig.SCREENINFO = 0;
        CQXMessageBox::ClearForTest();
        ClearDeviceSlots();
        qx::test::UseMemorySerialPorts();
        for (int d = 0; d < 3; ++d)
            ASSERT_EQ(m_ports[d]->Open(kComs[d], 38400), 1);
    }
    void TearDown() override
    {
        m_polls.clear();
        StopDevices();
        for (auto& port : m_ports)
            port->Close();
        qx::SetSerialPortFactory({});
        ClearDeviceSlots();
        CQXMessageBox::ClearForTest();
        EnvRegConfig.KEY_EVNET = 0;
        EnvRegConfig.SCREENINFO = 0;
        qx::ResetClock();
    }

    static qx::test::MemorySerialDevice& Line(int device) { return qx::test::MemorySerial(kComs[device - 1]); }
    CSerialProc& Port(int device) { return *m_ports[device - 1]; }
    Names HostNames(int device) { return NamesOf(SplitFrames(Line(device).Written())); }
    std::vector<std::string> HostFrames(int device) { return SplitFrames(Line(device).Written()); }

    // Fresh lines and devices for a run: `replies` per port (empty: a device that answers nothing).
    void Serve(const std::vector<Reply>& replies)
    {
        StopDevices();
        for (int d = 1; d <= 3; ++d) {
            Line(d).ClearWritten();
            Port(d).m_Queue.Clear();
        }
        for (size_t i = 0; i < replies.size() && i < 3; ++i) {
            if (!replies[i])
                continue;
            auto counts = std::make_shared<std::map<std::string, int>>();
            qx::test::MemorySerialDevice& line = Line(static_cast<int>(i) + 1);
            Reply reply = replies[i];
            m_devices[i] = std::make_unique<MemoryReader>(line, [counts, reply, &line](const std::string& frame) {
                const std::string name = FrameName(frame);
                const std::vector<std::string> pieces = reply(name, ++(*counts)[name]);
                for (size_t p = 0; p + 1 < pieces.size(); ++p) {
                    line.Feed(pieces[p]);
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                return pieces.empty() ? std::string() : pieces.back();
            });
        }
    }
    void StopDevices()
    {
        for (auto& device : m_devices)
            device.reset();
    }

    Result Run(const Spec& spec)
    {
        char out[4096];
        std::memset(out, '#', sizeof out);
        for (int d = 1; d <= 3; ++d) {
            const char type = d <= static_cast<int>(spec.types.size()) ? spec.types[d - 1] : '-';
            SetSlot(d, type);
            m_dlg.m_pSerial[d - 1] = type == '-' ? nullptr : &Port(d);
        }
        m_dlg.InitVar();
        m_dlg.m_pInData = spec.input.data();
        m_dlg.m_nInLen = static_cast<int>(spec.input.size());
        m_dlg.m_pOutData = out;
        m_dlg.m_nTimeLimit = spec.timeLimit;
        m_dlg.m_nAllPads = spec.allPads;
        m_dlg.m_nSetting1 = spec.s1;
        m_dlg.m_nSetting2 = spec.s2;
        m_dlg.m_nSetting3 = spec.s3;
        m_dlg.SetShowFlag(1);
        m_dlg.steps.clear();
        Result r;
        r.ret = m_dlg.DoModal();
        r.outLen = m_dlg.m_nOutLen;
        r.answerDevice = m_dlg.m_nAnswerDevice;
        if (r.outLen >= 0 && r.outLen <= static_cast<int>(sizeof out))
            r.out.assign(out, static_cast<size_t>(r.outLen));
        m_polls.clear();
        return r;
    }

    // Runs `action` once on the UI thread during the run, as soon as `ready` holds.
    void DuringRun(std::function<bool()> ready, std::function<void()> action)
    {
        m_polls.push_back(qx::devtest::PollDuringRun(std::move(ready), std::move(action)));
    }
    // True once every listed device has written `count` frames named `name`.
    std::function<bool()> Requested(std::vector<int> devices, int count = 1)
    {
        return [this, devices, count] {
            for (int d : devices) {
                const Names names = HostNames(d);
                const auto requests =
                    std::count(names.begin(), names.end(), "pad") + std::count(names.begin(), names.end(), "reader");
                if (requests < count)
                    return false;
            }
            return true;
        };
    }
    std::function<bool()> Started()
    {
        return [this] { return m_dlg.Running(); };
    }
    // Feeds bytes as the device sends them and waits until the port's reader has them in the ring
    // and has posted its notice (the UI thread does not run meanwhile).
    void FeedSettled(int device, const std::string& bytes)
    {
        const int before = Port(device).m_Queue.Size();
        Line(device).Feed(bytes);
        for (int i = 0; i < 3000; ++i) {
            if (Port(device).m_Queue.Size() >= before + static_cast<int>(bytes.size()) && Line(device).ReaderIdle())
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    void Do(const std::vector<Step>& steps)
    {
        for (const Step& step : steps)
            step(m_dlg);
    }

    static std::string LogText()
    {
        std::string log;
        for (const auto& entry : std::filesystem::directory_iterator(GetLogFolder())) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            log += text.str();
        }
        return log;
    }

    std::unique_ptr<CSerialProc> m_ports[3] = {std::make_unique<CSerialProc>(1), std::make_unique<CSerialProc>(2),
                                               std::make_unique<CSerialProc>(3)};
    std::unique_ptr<MemoryReader> m_devices[3];
    std::vector<std::unique_ptr<QTimer>> m_polls;
    ProbeCustDlg m_dlg;
};

} // namespace

// Which source wins: the first accepted answer, by the order its main step runs. The winner's port
// gets EOT, every attached port the closing initialisation; a failure of any device ends the run
// while the other sources are still open.
TEST_F(CustInfoTest, SourceRace)
{
    const std::string number = "01012345678";
    const std::string b3 = PadAnswer("05", "12345");
    const ReaderAnswer swipe;
    struct Poll
    {
        std::function<bool()> ready;
        std::function<void()> action;
    };
    struct Row
    {
        const char* name;
        std::string types;
        std::vector<Reply> replies;
        std::vector<Poll> polls;
        int ret;
        std::string out;
        int answerDevice; // on success
        std::vector<Names> frames;
    };
    const auto keypad = [this, number] { Do({Keys(number), kOk}); };
    const Row rows[] = {
        {"the keypad alone", "", {}, {{Started(), keypad}}, IDOK, KeyedAnswer(number), 0, {}},
        {"a pad's B3", "P", {Device(Always(b3))}, {}, IDOK, KeyedAnswer("12345"), 1, {{"init", "pad", "eot", "init"}}},
        {"a reader first, then a late B3",
         "PR",
         {Device(), Device()},
         {{Requested({1, 2}), [&] { Line(2).Feed(swipe.Frame()); }},
          {[this] { return m_dlg.AnswerState() == 2; }, [&] { Line(1).Feed(b3); }}},
         IDOK,
         swipe.Answer(),
         2,
         {{"init", "pad", "init"}, {"init", "reader", "eot", "init"}}},
        {"the keypad and a pad answer queued together",
         "P",
         {Device()},
         {{Requested({1}),
           [&] {
               Do({Keys(number)});
               FeedSettled(1, b3);
               Do({kOk});
           }}},
         IDOK,
         KeyedAnswer(number),
         0,
         {{"init", "pad", "init"}}},
        {"two device answers in one tick",
         "PR",
         {Device(), Device()},
         {{Requested({1, 2}),
           [&] {
               FeedSettled(1, b3);
               FeedSettled(2, swipe.Frame());
           }}},
         IDOK,
         KeyedAnswer("12345"),
         1,
         {{"init", "pad", "eot", "init"}, {"init", "reader", "init"}}},
        {"a NAK from one of three",
         "PRR",
         {Device(), Device(), Device()},
         {{Requested({1, 2, 3}), [&] { Line(2).Feed(kNak); }}},
         IDCANCEL,
         kRefused,
         0,
         {{"init", "pad", "init"}, {"init", "reader", "init"}, {"init", "reader", "init"}}},
        {"a silent pad is skipped",
         "P",
         {Device({}, false)},
         {{[this] { return m_dlg.Saw(300, 1300); }, keypad}},
         IDOK,
         KeyedAnswer(number),
         0,
         {{"init", "init"}}},
        {"a silent reader ends the run",
         "R",
         {Device({}, false)},
         {},
         IDCANCEL,
         Record("8302", "기능 요청 처리 TIME-OUT 오류"_cp),
         0,
         {{"init", "init"}}},
        {"every ACK sends the request again",
         "P",
         {Device([&](int nth) { return std::vector<std::string>{nth < 3 ? kAck : b3}; })},
         {},
         IDOK,
         KeyedAnswer("12345"),
         1,
         {{"init", "pad", "pad", "pad", "eot", "init"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Serve(row.replies);
        for (const Poll& poll : row.polls)
            DuringRun(poll.ready, poll.action);
        Spec spec;
        spec.types = row.types;
        const Result r = Run(spec);
        EXPECT_EQ(r.ret, row.ret);
        EXPECT_EQ(r.out, row.out);
        if (row.ret == IDOK) {
            EXPECT_EQ(r.outLen, 118);
            EXPECT_EQ(r.answerDevice, row.answerDevice);
        }
        for (size_t d = 1; d <= 3; ++d) {
            SCOPED_TRACE(d);
            EXPECT_EQ(HostNames(static_cast<int>(d)), d <= row.frames.size() ? row.frames[d - 1] : Names{});
        }
    }
}

// The device type by the slot's letters and the all-pads flag, and the request each type gets: a
// pad the A3 of the input's pad fields, a reader the E0 04 01 of the input's reader fields with
// its own port's reading-mode letters, which are blanked at the end.
TEST_F(CustInfoTest, DeviceTypesAndRequests)
{
    struct Row
    {
        std::string types;
        int allPads;
        std::string kinds; // 'P' a pad's request, 'R' a reader's
    };
    const Row rows[] = {
        {"PCR", 0, "PRR"},
        {"RPC", 0, "RPR"},
        {"PCR", 1, "PPP"},
    };
    const char* letters[3] = {"        ", "I  X1234", "IN   1  "};
    const std::string in = CustInput();
    ASSERT_EQ(in.size(), 333u);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.types + " " + std::to_string(row.allPads));
        Serve({Device(), Device(), Device()});
        for (int d = 1; d <= 3; ++d)
            std::memcpy(Port(d).m_szReadMode, letters[d - 1], 8);
        DuringRun(Requested({1, 2, 3}), [&] { Do({kExit}); });
        Spec spec;
        spec.types = row.types;
        spec.allPads = row.allPads;
        const Result r = Run(spec);
        EXPECT_EQ(r.out, kUserExit);
        for (int d = 1; d <= 3; ++d) {
            SCOPED_TRACE(d);
            EXPECT_EQ(CPadCustInfoDlg::IsPadSlot(d, row.allPads), row.kinds[static_cast<size_t>(d - 1)] == 'P');
            const std::vector<std::string> frames = HostFrames(d);
            ASSERT_EQ(frames.size(), 3u) << Hex(Line(d).Written());
            const bool pad = row.kinds[static_cast<size_t>(d - 1)] == 'P';
            EXPECT_EQ(frames[1].size(), pad ? 79u : 81u);
            EXPECT_EQ(Hex(frames[1]), Hex(pad ? PadRequestFrame(in) : ReaderRequestFrame(in, letters[d - 1])));
            EXPECT_EQ(std::string(Port(d).m_szReadMode, 8), std::string(8, ' '));
        }
    }
    // an unconfigured slot is a reader unless every device is a pad
    SetSlot(1, '-');
    EXPECT_FALSE(CPadCustInfoDlg::IsPadSlot(1, 0));
    EXPECT_TRUE(CPadCustInfoDlg::IsPadSlot(1, 1));
}

// The three builders at their bounds: a pad's count 1 to 49 within the characters carried; a
// reader's first field of at least 17 bytes and an FS-closed second field of 2 to 98 characters
// not starting "00"; an answer of the other device type is refused.
TEST_F(CustInfoTest, AnswerBuilders)
{
    const std::string lengthError = Record("8202", "패드 응답 데이터 고객정보 길이 오류"_cp);
    const std::string cardError = Record("8202", "Device 카드 응답 전문 체크 오류"_cp);
    const std::string n49(49, '7');
    const auto reader = [](auto edit) {
        ReaderAnswer a;
        edit(a);
        return a;
    };
    const ReaderAnswer plain;
    const ReaderAnswer first17 = reader([](ReaderAnswer& a) { a.first = "CERT00000000000" + std::string("9K"); });
    const ReaderAnswer first16 = reader([](ReaderAnswer& a) { a.first = "CERT000000000001"; });
    const ReaderAnswer second2 = reader([](ReaderAnswer& a) { a.second = "12"; });
    const ReaderAnswer second1 = reader([](ReaderAnswer& a) { a.second = "1"; });
    const ReaderAnswer second98 = reader([](ReaderAnswer& a) { a.second = "96" + std::string(96, 'B'); });
    const ReaderAnswer second99 = reader([](ReaderAnswer& a) { a.second = "97" + std::string(97, 'B'); });
    const ReaderAnswer zero = reader([](ReaderAnswer& a) { a.second = "00" + std::string(10, 'B'); });
    const ReaderAnswer open = reader([](ReaderAnswer& a) {
        a.second = "10" + std::string(10, 'B');
        a.closed = false;
    });
    struct Row
    {
        const char* name;
        char type;
        std::string answer;
        std::string out; // the CustInfoAnswer, or the record
    };
    const Row rows[] = {
        {"pad, five digits", 'P', PadAnswer("05", "12345"), KeyedAnswer("12345")},
        {"pad, 49 characters", 'P', PadAnswer("49", n49), KeyedAnswer(n49)},
        {"pad, count 00", 'P', PadAnswer("00", "12345"), lengthError},
        {"pad, count 50", 'P', PadAnswer("50", n49 + "7"), lengthError},
        {"pad, count above its characters", 'P', PadAnswer("06", "12345"), lengthError},
        {"pad given a card answer", 'P', plain.Frame(), Record("8301", "패드 고객정보 응답 전문 체크 오류"_cp)},
        {"reader, swiped card", 'R', plain.Frame(), plain.Answer()},
        {"reader, first field of 17", 'R', first17.Frame(),
         Blanked("KE" + first17.first.substr(0, 16) + plain.second, 118)},
        {"reader, first field of 16", 'R', first16.Frame(), cardError},
        {"reader, second field of 2", 'R', second2.Frame(), second2.Answer()},
        {"reader, second field of 1", 'R', second1.Frame(), cardError},
        {"reader, second field of 98", 'R', second98.Frame(), second98.Answer()},
        {"reader, second field of 99", 'R', second99.Frame(), cardError},
        {"reader, second field not closed", 'R', open.Frame(), cardError},
        {"reader, length 00", 'R', zero.Frame(), Record("8202", "암호화 카드 정보 체크 오류"_cp)},
        {"reader given a B3", 'R', PadAnswer("05", "12345"), Record("8301", "Device 카드 응답 전문 체크 오류"_cp)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Serve({Device(Always(row.answer))});
        Spec spec;
        spec.types = std::string(1, row.type);
        const Result r = Run(spec);
        const bool ok = row.out.size() == 118;
        EXPECT_EQ(r.ret, ok ? IDOK : IDCANCEL);
        EXPECT_EQ(Hex(r.out), Hex(row.out));
        const std::string request = row.type == 'P' ? "pad" : "reader";
        EXPECT_EQ(HostNames(1), ok ? (Names{"init", request, "eot", "init"}) : (Names{"init", request, "init"}));
    }
}

// The keypad: digits and "010" up to 24 characters shown as keyed, "←", "정정", the keyboard's
// digits and deletions, "입력" under 10 characters gives the notice and the entry goes on; Enter
// and Esc only with KEY_EVNET.
TEST_F(CustInfoTest, Keypad)
{
    const Qt::KeyboardModifiers pad = Qt::KeypadModifier;
    struct Row
    {
        const char* name;
        int keyEvent;
        std::vector<Step> keys;   // then the field is looked at
        std::vector<Step> finish; // then the run's end is awaited
        QString shown;
        int boxes;
        std::string out;
    };
    const std::string digits24 = "123456789012345678901234";
    // clang-format off
    const Row rows[] = {
        {"24 at most", 0, {Keys(digits24), Keys("5")}, {kOk}, QString::fromStdString(digits24), 0, KeyedAnswer(digits24)},
        {"010 at 22 does nothing", 0, {Keys(digits24.substr(0, 22)), kPrefix}, {kOk}, QString::fromStdString(digits24.substr(0, 22)),
         0, KeyedAnswer(digits24.substr(0, 22))},
        {"010 on an empty field", 0, {kPrefix, Keys("12345678")}, {kOk}, QStringLiteral("01012345678"), 0,
         KeyedAnswer("01012345678")},
        {"back removes the last", 0, {Keys("012345678901"), kBack}, {kOk}, QStringLiteral("01234567890"), 0,
         KeyedAnswer("01234567890")},
        {"back on empty, clear", 0, {kBack, Keys("999"), kClear}, {Keys("0101112222"), kOk}, QString(), 0,
         KeyedAnswer("0101112222")},
        {"ok under 10: notice, the entry goes on", 0, {Keys("123456789"), kOk}, {Keys("0"), kOk}, QStringLiteral("123456789"),
         1, KeyedAnswer("1234567890")},
        {"keyboard digits and deletions", 0,
         {Key(Qt::Key_4), Key(Qt::Key_2, pad), Key(Qt::Key_Backspace), Key(Qt::Key_7), Key(Qt::Key_8),
          Key(Qt::Key_Delete), Key(Qt::Key_9), Key(Qt::Key_Period, pad), Key(Qt::Key_3), Key(Qt::Key_A)},
         {Keys("01234567"), kOk}, QStringLiteral("473"), 0, KeyedAnswer("47301234567")},
        {"Enter with KEY_EVNET", 1, {Keys("0101234567"), Key(Qt::Key_Return)}, {}, QStringLiteral("0101234567"), 0,
         KeyedAnswer("0101234567")},
        {"Enter without KEY_EVNET", 0, {Keys("0101234567"), Key(Qt::Key_Enter), Keys("8")}, {kOk},
         QStringLiteral("01012345678"), 0, KeyedAnswer("01012345678")},
        {"Esc with KEY_EVNET", 1, {Keys("1"), Key(Qt::Key_Escape)}, {}, QStringLiteral("1"), 0, kUserExit},
        {"Esc without KEY_EVNET", 0, {Keys("1"), Key(Qt::Key_Escape)}, {Keys("234567890"), kOk}, QStringLiteral("1"), 0,
         KeyedAnswer("1234567890")},
        {"exit button", 0, {Keys("12")}, {kExit}, QStringLiteral("12"), 0, kUserExit},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EnvRegConfig.KEY_EVNET = row.keyEvent;
        CQXMessageBox::ClearForTest();
        for (int b = 0; b < row.boxes; ++b)
            CQXMessageBox::SetNextAnswerForTest(IDOK);
        QString atStart = QStringLiteral("unseen");
        QString shown;
        Serve({});
        DuringRun(Started(), [&] {
            atStart = m_dlg.EntryField()->text();
            Do(row.keys);
            shown = m_dlg.EntryField()->text();
            Do(row.finish);
        });
        const Result r = Run(Spec{});
        EXPECT_TRUE(atStart.isEmpty()) << atStart.toStdString(); // every run starts empty
        EXPECT_EQ(shown, row.shown);
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.ret, row.out.size() == 118 ? IDOK : IDCANCEL);
        const std::vector<CQXMessageBox::Shown> boxes = CQXMessageBox::ShownForTest();
        ASSERT_EQ(static_cast<int>(boxes.size()), row.boxes);
        for (const CQXMessageBox::Shown& box : boxes) {
            EXPECT_EQ(box.message, std::string("고객정보를 확인하여 주십시오"_cp));
            EXPECT_EQ(box.kind, 0);
        }
        EXPECT_TRUE(m_dlg.EntryField()->text().isEmpty());
    }
}

// No keyed customer number, from the pad or the keypad, reaches the day's log, though the pad's
// frames are dumped.
TEST_F(CustInfoTest, NoKeyedNumberInTheLog)
{
    ASSERT_EQ(GFMakeLogDir(), 1);
    const int threshold = GetLogThreshold();
    SetLogThreshold(50);
    const std::string padNumber = "73910582640";
    const std::string keyed = "01088324719";
    Serve({Device(Always(PadAnswer("11", padNumber)))});
    Spec spec;
    spec.types = "P";
    const Result fromPad = Run(spec);
    Serve({});
    DuringRun(Started(), [&] { Do({Keys(keyed), kOk}); });
    const Result fromKeypad = Run(Spec{});
    SetLogThreshold(threshold);
    ASSERT_EQ(fromPad.out, KeyedAnswer(padNumber));
    ASSERT_EQ(fromKeypad.out, KeyedAnswer(keyed));
    const std::string log = LogText();
    EXPECT_NE(log.find(std::string("PAD응답[고객정보]"_cp)), std::string::npos);
    EXPECT_NE(log.find(std::string("화면 고객정보 응답 전문 Set"_cp)), std::string::npos);
    for (const std::string& secret : {padNumber, keyed, padNumber.substr(2, 6), keyed.substr(3, 6)})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// The keypad per screen class, grabbed from a running dialog with some digits keyed: its size,
// the keys at their cells and "010" across the grid, the texts in Hangul, the number in clear.
TEST_F(CustInfoTest, Screens)
{
    const std::filesystem::path dir =
        std::filesystem::path(qx::test::SelfPath()).parent_path().parent_path() / "screenshots";
    std::filesystem::create_directories(dir);
    for (int screenInfo : {0, 1, 2, 3, 7}) {
        SCOPED_TRACE(screenInfo);
        EnvRegConfig.SCREENINFO = screenInfo;
        const PinScreenLayout& layout = PinScreenLayoutFor(screenInfo);
        const ScreenRect prefix = CustPrefixKeyRectFor(screenInfo);
        bool seen = false;
        Serve({});
        DuringRun(Started(), [&] {
            seen = true;
            Do({kPrefix, Keys("1234")});
            EXPECT_TRUE(m_dlg.isVisible());
            EXPECT_EQ(m_dlg.windowTitle(), QStringLiteral("고객정보 입력"));
            EXPECT_EQ(m_dlg.size(), QSize(layout.width, layout.height));
            EXPECT_EQ(m_dlg.PromptLine(1)->text(), QStringLiteral("고객정보를 입력해주세요"));
            EXPECT_EQ(m_dlg.PromptLine(2)->text(), QStringLiteral("(Please enter customer information)"));
            EXPECT_TRUE(uitest::HangulRenders(m_dlg.PromptLine(1)->font(), QStringLiteral("고객정보를 입력해주세요")));
            EXPECT_TRUE(uitest::HangulRenders(m_dlg.ClearKey()->font(), QStringLiteral("정정")));
            EXPECT_TRUE(uitest::HangulRenders(m_dlg.OkButton()->font(), QStringLiteral("입력")));
            EXPECT_EQ(m_dlg.EntryField()->text(), QStringLiteral("0101234"));
            EXPECT_EQ(m_dlg.DigitKey(5)->geometry(),
                      QRect(layout.columnX[1], layout.rowY[1], layout.cellWidth, layout.cellHeight));
            EXPECT_EQ(m_dlg.PrefixKey()->geometry(), QRect(prefix.left, prefix.top, prefix.Width(), prefix.Height()));
            EXPECT_EQ(m_dlg.PrefixKey()->font(), m_dlg.DigitKey(1)->font());
            EXPECT_FALSE(m_dlg.ProgressBar()->isHidden());
            const QImage shot = m_dlg.grab().toImage();
            EXPECT_EQ(shot.size(), QSize(layout.width, layout.height));
            if (screenInfo <= 2) {
                const std::string file = "cust-info-" + std::to_string(screenInfo) + ".png";
                EXPECT_TRUE(shot.save(QString::fromStdString((dir / file).string())));
            }
            Do({kExit});
        });
        const Result r = Run(Spec{});
        EXPECT_TRUE(seen);
        EXPECT_EQ(r.out, kUserExit);
    }
}

namespace {

// A simulated sign pad and a simulated reader on pseudo-terminals, through the real serial code.
class CustInfoSimTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv("QX_TIME_SCALE", "0.2", 1);
        qx::SetFixedNowLocal(2026, 12, 15, 9, 30, 0);
        EnvRegConfig.KEY_EVNET = 0;
        EnvRegConfig.SCREENINFO = 0;
        ClearDeviceSlots();
        m_sims[0] = std::make_unique<qx::sim::DeviceSim>(std::make_unique<qx::sim::PadProfile>());
        m_sims[1] = std::make_unique<qx::sim::DeviceSim>();
        for (int d = 0; d < 2; ++d) {
            ASSERT_TRUE(m_sims[d]->Start(kSimComs[d]));
            ASSERT_EQ(m_ports[d]->Open(kSimComs[d], 38400), 1);
        }
        SetSlot(1, 'P');
        SetSlot(2, 'R');
    }
    void TearDown() override
    {
        for (int d = 0; d < 2; ++d) {
            m_ports[d]->Close();
            m_sims[d]->Stop();
        }
        ClearDeviceSlots();
        qx::ResetClock();
    }

    std::vector<std::string> SimFrames(int device, size_t count)
    {
        qx::sim::DeviceSim& sim = *m_sims[device - 1];
        sim.WaitForReceived(count, qx::test::kHangBoundMs);
        sim.WaitForReceived(count + 1, 100);
        std::vector<std::string> frames;
        for (const qx::sim::HostFrame& f : sim.Received())
            frames.push_back(f.bytes);
        return frames;
    }

    static constexpr int kSimComs[2] = {44, 45};
    std::unique_ptr<qx::sim::DeviceSim> m_sims[2];
    std::unique_ptr<CSerialProc> m_ports[2] = {std::make_unique<CSerialProc>(1), std::make_unique<CSerialProc>(2)};
    CPadCustInfoDlg m_dlg;
};

} // namespace

// The customer keys the number on the pad while no card is swiped, or swipes a card while the
// pad still waits for the keys: the first answer is taken, its device gets EOT, and both devices
// are put back to idle (the pad's late answer never comes).
TEST_F(CustInfoSimTest, PadOrSwipedCard)
{
    const std::string in = CustInput();
    for (const bool swiped : {false, true}) {
        SCOPED_TRACE(swiped ? "card swiped first" : "number keyed on the pad");
        qx::sim::ReaderCard card;
        m_sims[0]->EditProfile<qx::sim::PadProfile>([&](qx::sim::PadProfile& p) {
            p.text = "01055501234";
            p.customerDelayMs = swiped ? 60000 : 100;
        });
        m_sims[1]->EditProfile<qx::sim::ReaderProfile>([&](qx::sim::ReaderProfile& p) {
            if (swiped)
                p.PresentCard(qx::sim::CardKind::Stripe);
            else
                p.RemoveCard();
            card = p.card;
        });
        for (int d = 0; d < 2; ++d) {
            m_sims[d]->ClearReceived();
            std::memset(m_ports[d]->m_szReadMode, ' ', 8);
        }
        char out[4096];
        m_dlg.m_pSerial[0] = m_ports[0].get();
        m_dlg.m_pSerial[1] = m_ports[1].get();
        m_dlg.m_pSerial[2] = nullptr;
        m_dlg.InitVar();
        m_dlg.m_pInData = in.data();
        m_dlg.m_nInLen = 333;
        m_dlg.m_pOutData = out;
        m_dlg.m_nTimeLimit = 30;
        const int ret = m_dlg.DoModal();
        ASSERT_EQ(ret, IDOK) << std::string(out, 69);
        ASSERT_EQ(m_dlg.m_nOutLen, 118);
        if (swiped) {
            // the stripe record's first 23 bytes, then its encrypted card with the length digits
            const std::string first = "####QXREADER0001" + std::string(1, card.stripeEntry);
            EXPECT_EQ(std::string(out, 118),
                      Blanked(first.substr(16, 1) + "E" + first.substr(0, 16) + card.encryptedCard, 118));
            EXPECT_EQ(m_dlg.m_nAnswerDevice, 2);
        } else {
            EXPECT_EQ(std::string(out, 118), KeyedAnswer("01055501234"));
            EXPECT_EQ(m_dlg.m_nAnswerDevice, 1);
        }
        const Names pad = NamesOf(SimFrames(1, swiped ? 3 : 4));
        const Names reader = NamesOf(SimFrames(2, swiped ? 4 : 3));
        EXPECT_EQ(pad, swiped ? (Names{"init", "pad", "init"}) : (Names{"init", "pad", "eot", "init"}));
        EXPECT_EQ(reader, swiped ? (Names{"init", "reader", "eot", "init"}) : (Names{"init", "reader", "init"}));
        EXPECT_EQ(Hex(SimFrames(1, 2)[1]), Hex(PadRequestFrame(in)));
        EXPECT_EQ(Hex(SimFrames(2, 2)[1]), Hex(ReaderRequestFrame(in, std::string(8, ' '))));
    }
}
