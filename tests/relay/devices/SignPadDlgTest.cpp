// The sign-pad signature dialog against the simulated sign pad on a pseudo-terminal, through the
// real serial port code: the signature request as the pad read it, the pen's stream into the
// bitmap and the preview, the pad's signature answer into the record, its process-wide copy and
// the bitmap file (read back by the test's own reader), the length checks, the pad's events, the
// confirm button and the keys, the faults and time-outs, the screen of every class.
#include "relay/devices/SignPadDlg.h"

#include "platform/Clock.h"
#include "platform/CpLiteral.h"
#include "relay/core/CommonFn.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Log.h"
#include "relay/core/SerialProc.h"
#include "relay/core/SharedRecords.h"
#include "relay/devices/SignRecord.h"
#include "resources/ImageTable.h"
#include "shared/common/RegistryFn.h"
#include "shared/ui/QXButton.h"
#include "shared/ui/QXStatic.h"
#include "shared/ui/Resources.h"
#include "tests/fixtures/PadKeys.h"
#include "tests/fixtures/Pump.h"
#include "tests/fixtures/TestEnv.h"
#include "tests/relay/devices/ReaderRun.h"
#include "tests/shared/ui/UiTestSupport.h"
#include "tools/sim/DeviceSim.h"

#include <QProgressBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using qx::devtest::Frame;
using qx::devtest::Hex;
using qx::devtest::Record;
using qx::sim::DeviceFault;
using qx::sim::DeviceReply;
using qx::sim::PadPen;
using qx::sim::PadProfile;
using Names = std::vector<std::string>;

namespace {

constexpr int kCom = 57;
constexpr int kPadDevice = 1;
const std::string kInit("\x02\x00\x04\xA0\x30\x37\x03\xA0", 8);
const std::string kEot("\x02\x00\x02\x04\x03\x05", 6);
const std::string kFs("\x1C", 1);
const std::string kProduct = "QXPAD-SIGN-00001";

// Name of a frame the pad read: "init", "eot", or the request's command ("A1", "A2").
std::string PadFrameName(const std::string& f)
{
    if (f == kInit)
        return "init";
    if (f == kEot)
        return "eot";
    if (f.size() < 6 || f[0] != '\x02')
        return "junk";
    char name[3];
    std::snprintf(name, sizeof name, "%02X", static_cast<unsigned char>(f[3]));
    return name;
}

Names NamesOf(const std::vector<std::string>& frames)
{
    Names names;
    for (const std::string& f : frames)
        names.push_back(PadFrameName(f));
    return names;
}

std::string Fitted(std::string s, size_t n)
{
    s.resize(n, ' ');
    return s;
}

// The signature input (266 bytes): mode, the amount "%09d", four 64-byte lines.
std::string SignInput(char mode, int amount)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "%09d", amount);
    std::string in = std::string(1, mode) + digits;
    for (char c : {'p', 'q', 'r', 's'})
        in += std::string(16, c) + std::string(48, '~');
    return in;
}

// A2 and the signature answer B2, from their layouts.
const std::string kTransferRequest("\x02\x00\x02\xA2\x03\xA3", 6);
std::string SignAnswer(int n, const std::string& data)
{
    return Frame("\xB2" + kProduct + static_cast<char>((n >> 8) & 0xFF) + static_cast<char>(n & 0xFF) + data);
}
std::string Bytes(size_t n, int seed = 1)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += static_cast<char>((i * 13 + static_cast<size_t>(seed)) & 0xFF);
    return s;
}

// The record a good answer gives: "Y", the product field, "%04d", the data, blanks to 1685.
std::string GoldenRecord(const std::string& data)
{
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04d", static_cast<int>(data.size()));
    return Fitted("Y" + kProduct + digits + data, kSignDataRecordSize);
}

// The bitmap the points make: bit (Y - 1) x 128 + X, MSB first.
std::vector<BYTE> BitmapOf(const std::vector<PadPen>& pens)
{
    std::vector<BYTE> bitmap(kSignImageSize, 0);
    for (const PadPen& p : pens) {
        if (p.x < 1 || p.x > 127 || p.y < 1 || p.y > 63)
            continue;
        const int bit = (p.y - 1) * 128 + p.x;
        bitmap[static_cast<size_t>(bit / 8)] |= static_cast<BYTE>(0x80 >> (bit % 8));
    }
    return bitmap;
}

// The test's own reader of a 1-bit BMP file: the black pixels as (column, row from the top).
// Empty set and false when the file is not a 128 x 64 1-bit bitmap.
bool ReadBlackPixels(const std::string& path, std::set<std::pair<int, int>>& black)
{
    black.clear();
    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto u8 = [&](size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(file[at])); };
    const auto le32 = [&](size_t at) { return u8(at) | u8(at + 1) << 8 | u8(at + 2) << 16 | u8(at + 3) << 24; };
    if (file.size() < 62 || file.compare(0, 2, "BM") != 0)
        return false;
    const unsigned dataAt = le32(10);
    const unsigned infoSize = le32(14);
    const int width = static_cast<int>(le32(18));
    const int height = static_cast<int>(le32(22));
    const unsigned bits = u8(28) | u8(29) << 8;
    if (width != 128 || std::abs(height) != 64 || bits != 1)
        return false;
    const size_t palette = 14 + infoSize;
    const size_t stride = static_cast<size_t>((width + 31) / 32 * 4);
    if (file.size() < dataAt + stride * 64 || file.size() < palette + 8)
        return false;
    // which palette entry is black (blue, green, red all 0)
    const bool zeroIsBlack = u8(palette) == 0 && u8(palette + 1) == 0 && u8(palette + 2) == 0;
    for (int row = 0; row < 64; ++row) {
        const int fileRow = height > 0 ? 63 - row : row; // bottom-up when the height is positive
        for (int x = 0; x < width; ++x) {
            const unsigned byte = u8(dataAt + static_cast<size_t>(fileRow) * stride + static_cast<size_t>(x / 8));
            const bool set = (byte >> (7 - x % 8)) & 1;
            if (set != zeroIsBlack)
                black.insert({x, row});
        }
    }
    return true;
}

std::set<std::pair<int, int>> PixelsOf(const std::vector<PadPen>& pens)
{
    std::set<std::pair<int, int>> pixels;
    for (const PadPen& p : pens)
        if (p.x >= 1 && p.x <= 127 && p.y >= 1 && p.y <= 63)
            pixels.insert({p.x, p.y - 1});
    return pixels;
}

bool HasInk(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF)
                return true;
    return false;
}

std::vector<PadPen> Points(int n)
{
    std::vector<PadPen> pens;
    for (int i = 0; i < n; ++i)
        pens.push_back({static_cast<unsigned char>(5 + 6 * i), static_cast<unsigned char>(3 + 3 * i)});
    return pens;
}

std::string DayLog()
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

// What the simulator is told before a run: replies by request name and a change of its profile.
struct PadSetup
{
    std::map<std::string, DeviceReply> replies;
    std::function<void(PadProfile&)> edit;
};

struct Result
{
    int ret = -1;
    std::string out;
    int answerDevice = -1;
    Names frames; // what the pad read
};

// The fixture's members are public: the tables' actions use them.
class SignPadDlgTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        ::setenv("QX_TIME_SCALE", "0.2", 1);
        ASSERT_DOUBLE_EQ(qx::TimeScale(), 0.2);
        EnvRegConfig.KEY_EVNET = 0;
        EnvRegConfig.SCREENINFO = 0;
        ASSERT_TRUE(qx::test::ProvisionPadKeys());
        ClearSignDataRecord();
    }
    void TearDown() override
    {
        m_poll.reset();
        StopPad();
        EnvRegConfig.KEY_EVNET = 0;
        EnvRegConfig.SCREENINFO = 0;
    }

    // A fresh pad and port for every run, so no late answer of one run reaches the next.
    void StartPad(const PadSetup& setup = {})
    {
        StopPad();
        m_sim = std::make_unique<qx::sim::DeviceSim>(std::make_unique<PadProfile>());
        m_sim->Profile<PadProfile>().customerDelayMs = 0;
        if (setup.edit)
            setup.edit(m_sim->Profile<PadProfile>());
        for (const auto& [name, reply] : setup.replies)
            m_sim->SetReply(name, reply);
        ASSERT_TRUE(m_sim->Start(kCom));
        ASSERT_EQ(m_port.Open(kCom, 38400), 1);
    }
    void StopPad()
    {
        m_port.Close();
        if (m_sim)
            m_sim->Stop();
        m_sim.reset();
    }

    std::vector<std::string> PadFrames(size_t count)
    {
        m_sim->WaitForReceived(count, qx::test::kHangBoundMs);
        m_sim->WaitForReceived(count + 1, 150);
        std::vector<std::string> frames;
        for (const qx::sim::HostFrame& f : m_sim->Received())
            frames.push_back(f.bytes);
        return frames;
    }

    // The caller's order: port, InitVar, input, output, settings, DoModal; then the pad's frames
    // once `frames` have come.
    Result Run(const std::string& input, size_t frames, int s1 = 1, int s2 = 1, int s3 = 1)
    {
        char out[4096];
        std::memset(out, '#', sizeof out);
        m_dlg.m_pSerial[0] = &m_port;
        m_dlg.InitVar();
        m_dlg.m_pInData = input.data();
        m_dlg.m_nInLen = static_cast<int>(input.size());
        m_dlg.m_pOutData = out;
        m_dlg.m_nSetting1 = s1;
        m_dlg.m_nSetting2 = s2;
        m_dlg.m_nSetting3 = s3;
        Result r;
        r.ret = m_dlg.DoModal();
        if (m_dlg.m_nOutLen >= 0 && m_dlg.m_nOutLen <= static_cast<int>(sizeof out))
            r.out.assign(out, static_cast<size_t>(m_dlg.m_nOutLen));
        r.answerDevice = m_dlg.m_nAnswerDevice;
        m_poll.reset();
        r.frames = NamesOf(PadFrames(frames));
        return r;
    }
    Result Run(size_t frames) { return Run(SignInput('0', 15000), frames); }

    // Runs `action` once on the UI thread during the run, as soon as `ready` holds.
    void DuringRun(std::function<bool()> ready, std::function<void()> action)
    {
        m_poll = qx::devtest::PollDuringRun(std::move(ready), std::move(action));
    }
    std::function<bool()> PadRead(const std::string& name)
    {
        return [this, name] {
            for (const qx::sim::HostFrame& f : m_sim->Received())
                if (PadFrameName(f.bytes) == name)
                    return true;
            return false;
        };
    }

    CSerialProc m_port{kPadDevice};
    std::unique_ptr<qx::sim::DeviceSim> m_sim;
    std::unique_ptr<QTimer> m_poll;
    CSignPadDlg m_dlg;
};

} // namespace

// The signature request as the pad read it, from its layout: "0", "B", the stored key text, then
// the amount line and the pad's prompt (mode "0") or the input's four lines; the dialog's own
// lines. The key text never reaches the log.
TEST_F(SignPadDlgTest, SignRequestAndPromptLines)
{
    struct Row
    {
        const char* name;
        std::string input;
        std::string text; // after the key text
        QString line1;
    };
    const std::string head = std::string("\xA1") + "0B" + qx::test::kPadEncWorkKey;
    const Row rows[] = {
        {"mode 0, 15,000", SignInput('0', 15000),
         "금액:"_cp.str() + Fitted("15,000", 11) + kFs + Fitted("서명하세요"_cp.str(), 16) + kFs + kFs,
         QStringLiteral("금액:15,000원 서명하세요")},
        {"mode 0, 1,234,567", SignInput('0', 1234567),
         "금액:"_cp.str() + Fitted("1,234,567", 11) + kFs + Fitted("서명하세요"_cp.str(), 16) + kFs + kFs,
         QStringLiteral("금액:1,234,567원 서명하세요")},
        {"mode 1", SignInput('1', 15000),
         std::string(16, 'p') + kFs + std::string(16, 'q') + kFs + std::string(16, 'r') + kFs + std::string(16, 's'),
         QStringLiteral("금액:15,000원 서명하세요")},
        {"mode 1 without amount", SignInput('1', 0),
         std::string(16, 'p') + kFs + std::string(16, 'q') + kFs + std::string(16, 'r') + kFs + std::string(16, 's'),
         QStringLiteral("서명하세요")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StartPad();
        QString line1;
        QString line2;
        DuringRun([] { return true; },
                  [&] {
                      line1 = m_dlg.PromptLine1()->text();
                      line2 = m_dlg.PromptLine2()->text();
                  });
        const Result r = Run(row.input, 5);
        EXPECT_EQ(r.ret, IDOK);
        EXPECT_EQ(r.frames, (Names{"init", "A1", "A2", "eot", "init"}));
        const std::vector<std::string> frames = PadFrames(5);
        ASSERT_GE(frames.size(), 3u);
        EXPECT_EQ(Hex(frames[1]), Hex(Frame(head + row.text)));
        EXPECT_EQ(Hex(frames[2]), Hex(kTransferRequest));
        EXPECT_EQ(line1, row.line1);
        EXPECT_EQ(line2, QStringLiteral("(Please sign)"));
    }
    EXPECT_EQ(DayLog().find(qx::test::kPadEncWorkKey), std::string::npos);
}

// Twenty points and the transfer wait in one write: all twenty are set and drawn in the one pass
// that the write's notice starts, and the transfer request goes out once. The answer gives the
// record from its layout, the process-wide copy with zeros after the data, and the bitmap file,
// read back by the test's reader, in the folder SIGNPATH names when the file is written.
TEST_F(SignPadDlgTest, SignatureIntoRecordCopyAndFile)
{
    const std::filesystem::path program = qx::test::Root() + "/program";
    std::filesystem::create_directories(program);
    std::snprintf(EnvRegConfig.EXEPATH, sizeof EnvRegConfig.EXEPATH, "%s/", program.string().c_str());
    const std::string inProgram = (program / "PEXON_Sign.bmp").string();
    const std::string inHome = std::string(std::getenv("HOME")) + "/PEXON_Sign.bmp";
    struct Row
    {
        const char* name;
        DWORD signPath;
        int paceMs;
        std::string file;
        std::string other;
    };
    const Row rows[] = {
        {"SIGNPATH 1, one write", 1, 0, inProgram, inHome},
        {"SIGNPATH 0, one write", 0, 0, inHome, inProgram},
        {"SIGNPATH 2, paced", 2, 3, inHome, inProgram},
    };
    const std::vector<PadPen> pens = Points(20);
    const std::string data = Bytes(700);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(inProgram);
        std::filesystem::remove(inHome);
        ASSERT_EQ(GFSetRegDword(REG_DWORD, kRegKeyInfo, "SIGNPATH", row.signPath, 1), 1);
        StartPad({.replies = {}, .edit = [&](PadProfile& p) {
                      p.signPoints = pens;
                      p.signPaceMs = row.paceMs;
                      p.signData = data;
                  }});
        const Result r = Run(5);
        ASSERT_EQ(r.ret, IDOK);
        EXPECT_EQ(r.frames, (Names{"init", "A1", "A2", "eot", "init"}));
        EXPECT_EQ(r.answerDevice, kPadDevice);
        EXPECT_EQ(Hex(r.out), Hex(GoldenRecord(data)));
        EXPECT_EQ(m_dlg.m_nOutLen, kSignDataRecordSize);

        std::string copy(SignDataRecord, kSignDataRecordSize);
        std::string want = GoldenRecord(data).substr(0, 21 + data.size());
        want.resize(kSignDataRecordSize, '\0');
        EXPECT_EQ(Hex(copy), Hex(want));

        EXPECT_EQ(m_dlg.PointCount(), 20);
        const std::vector<BYTE> bitmap(m_dlg.Bitmap(), m_dlg.Bitmap() + kSignImageSize);
        EXPECT_EQ(bitmap, BitmapOf(pens));
        EXPECT_TRUE(HasInk(m_dlg.Preview()->Picture()));
        std::set<std::pair<int, int>> black;
        ASSERT_TRUE(ReadBlackPixels(row.file, black));
        EXPECT_EQ(black, PixelsOf(pens));
        EXPECT_FALSE(std::filesystem::exists(row.other));
    }
    EnvRegConfig.EXEPATH[0] = '\0';
    ASSERT_EQ(GFSetRegDword(REG_DWORD, kRegKeyInfo, "SIGNPATH", 0, 1), 1);
}

// The signature answer's length against its frame and the record: beyond the frame, above the
// record's 1664, above the 1536 every consumer takes, or a frame too short for its length field
// give 8202 and leave the process-wide copy as it was; 0 and 1536 are kept. A frame other than
// the answer is an undefined one.
TEST_F(SignPadDlgTest, SignatureLengthChecks)
{
    struct Row
    {
        const char* name;
        DeviceReply transfer;
        std::string out; // the record, or empty for the length error
    };
    const auto exact = [](std::string bytes) {
        return DeviceReply{.fault = DeviceFault::Exact, .exactBytes = std::move(bytes)};
    };
    const std::string lengthError = Record("8202", "패드 응답 데이터 서명 길이 오류"_cp);
    // clang-format off
    const Row rows[] = {
        {"n one beyond the frame", {.fault = DeviceFault::Own, .own = "longsign"}, lengthError},
        {"n 40 on 39 bytes", exact(SignAnswer(40, Bytes(39))), lengthError},
        {"n 1665 carried", exact(SignAnswer(1665, Bytes(1665))), lengthError},
        {"n 1537 carried", exact(SignAnswer(1537, Bytes(1537))), lengthError},
        {"no length field", exact(Frame("\xB2" + kProduct)), lengthError},
        {"n 1536", exact(SignAnswer(1536, Bytes(1536, 7))), GoldenRecord(Bytes(1536, 7))},
        {"n 0", exact(SignAnswer(0, "")), GoldenRecord("")},
        {"n 0 with bytes after it", exact(SignAnswer(0, "XYZ")), GoldenRecord("")},
        {"not the signature answer", exact(Frame("\xB5" "00")), Record("8301", "시리얼 응답 데이터 미 정의 오류"_cp)},
    };
    // clang-format on
    const std::string before = Fitted("Y" + std::string("EARLIER-SIGNATUR") + "0003" + "abc", kSignDataRecordSize);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StoreProcessSignRecord(before.data(), static_cast<int>(before.size()));
        StartPad({.replies = {{"transfer", row.transfer}}, .edit = {}});
        const bool good = row.out[0] == 'Y';
        const Result r = Run(good ? 5 : 4);
        EXPECT_EQ(r.ret, good ? IDOK : IDCANCEL);
        EXPECT_EQ(Hex(r.out), Hex(row.out));
        std::string want = before;
        if (good) {
            want = row.out.substr(0, 21 + static_cast<size_t>(std::stoi(row.out.substr(17, 4))));
            want.resize(kSignDataRecordSize, '\0');
        }
        EXPECT_EQ(Hex(std::string(SignDataRecord, kSignDataRecordSize)), Hex(want));
        EXPECT_EQ(r.frames, good ? (Names{"init", "A1", "A2", "eot", "init"}) : (Names{"init", "A1", "A2", "init"}));
    }
}

namespace {

// A short frame of the stream from its layout: STX, B1, X, Y and two bytes the host does not read.
std::string ShortFrame(PadPen pen)
{
    return std::string{'\x02', '\xB1', static_cast<char>(pen.x), static_cast<char>(pen.y), '\x7F', '\x02'};
}

std::vector<PadPen> Joined(std::vector<PadPen> a, const std::vector<PadPen>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

// The pad's events, the confirm button and the keys: off-grid points are skipped; a reset clears
// the bitmap, the count and the preview, and a confirm after it is ignored; the end request ends
// with 8208; two confirms, or a confirm after the transfer wait, send the transfer request once;
// Enter confirms and Esc exits while KEY_EVNET is set, and neither does anything while it is 0.
TEST_F(SignPadDlgTest, PadEventsButtonsAndKeys)
{
    struct Row
    {
        const char* name;
        std::vector<PadPen> pens;
        bool transferWait;
        int keyEvent;
        // the moment to act, and what is done then (on the UI thread)
        std::function<bool(SignPadDlgTest&)> ready;
        std::function<void(SignPadDlgTest&)> act;
        int ret;
        std::string record; // empty: the signature record
        Names frames;
        std::vector<PadPen> bitmap; // the points the bitmap holds at the end
    };
    const std::vector<PadPen> four = Points(4);
    const std::vector<PadPen> offGrid = {{0, 5}, {128, 5}, {5, 0}, {5, 64}, {0xFF, 0x01}, {0x40, 0xFF}, {0xEA, 0xEC}};
    const auto counted = [](int n) { return [n](SignPadDlgTest& t) { return t.m_dlg.PointCount() == n; }; };
    const auto padRead = [](const char* name) { return [name](SignPadDlgTest& t) { return t.PadRead(name)(); }; };
    const auto confirm = [](SignPadDlgTest& t) { t.m_dlg.ConfirmButton()->click(); };
    const std::string userExit = Record("8208", "사용자 종료 요청"_cp);
    const Names signed_ = {"init", "A1", "A2", "eot", "init"};
    const Names ended = {"init", "A1", "init"};
    const Row rows[] = {
        {"off-grid points",
         Joined(Joined({{10, 10}}, offGrid), {{127, 63}}),
         true,
         0,
         {},
         {},
         IDOK,
         "",
         signed_,
         {{10, 10}, {127, 63}}},
        {"reset, then confirm",
         four,
         false,
         0,
         counted(4),
         [](SignPadDlgTest& t) {
             t.m_sim->SendRaw(ShortFrame(qx::sim::kPadReset));
             ASSERT_TRUE(qx::test::PumpUntil([&t] { return t.m_dlg.PointCount() == 0; }));
             EXPECT_FALSE(HasInk(t.m_dlg.Preview()->Picture()));
             t.m_dlg.ConfirmButton()->click();
             t.m_dlg.ExitButton()->click();
         },
         IDCANCEL,
         userExit,
         ended,
         {}},
        {"end request",
         Joined(four, {qx::sim::kPadEndRequest}),
         false,
         0,
         {},
         {},
         IDCANCEL,
         Record("8208", "사용자 종료 요청 처리"_cp),
         ended,
         four},
        {"confirm twice", four, false, 0, counted(4),
         [](SignPadDlgTest& t) {
             t.m_dlg.ConfirmButton()->click();
             t.m_dlg.ConfirmButton()->click();
         },
         IDOK, "", signed_, four},
        {"confirm after the transfer wait", four, true, 0, padRead("A2"), confirm, IDOK, "", signed_, four},
        {"Enter confirms under KEY_EVNET", four, false, 1, counted(4),
         [](SignPadDlgTest& t) { uitest::PressKey(t.m_dlg, Qt::Key_Return); }, IDOK, "", signed_, four},
        {"Esc exits under KEY_EVNET", four, false, 1, counted(4),
         [](SignPadDlgTest& t) { uitest::PressKey(t.m_dlg, Qt::Key_Escape); }, IDCANCEL, userExit, ended, four},
        {"keys do nothing without KEY_EVNET", four, false, 0, counted(4),
         [](SignPadDlgTest& t) {
             for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape, Qt::Key_Space})
                 uitest::PressKey(t.m_dlg, key);
             uitest::PressKey(t.m_dlg, Qt::Key_F4, Qt::AltModifier);
             t.m_dlg.ExitButton()->click();
         },
         IDCANCEL, userExit, ended, four},
        {"close button", four, false, 0, counted(4), [](SignPadDlgTest& t) { t.m_dlg.CloseButton()->click(); },
         IDCANCEL, userExit, ended, four},
        {"confirm without a point",
         {},
         false,
         0,
         padRead("A1"),
         [](SignPadDlgTest& t) {
             t.m_dlg.ConfirmButton()->click();
             t.m_dlg.ExitButton()->click();
         },
         IDCANCEL,
         userExit,
         ended,
         {}},
    };
    const int threshold = GetLogThreshold();
    SetLogThreshold(50); // the skips are information lines
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EnvRegConfig.KEY_EVNET = row.keyEvent;
        StartPad({.replies = {}, .edit = [&row](PadProfile& p) {
                      p.signPoints = row.pens;
                      p.signTransferWait = row.transferWait;
                      p.transferDelayMs = 800; // the pad takes its time: a second request would show
                  }});
        if (row.act)
            DuringRun([this, &row] { return row.ready(*this); }, [this, &row] { row.act(*this); });
        const Result r = Run(row.frames.size());
        EXPECT_EQ(r.ret, row.ret);
        EXPECT_EQ(Hex(r.out), Hex(row.record.empty() ? GoldenRecord(PadProfile::DefaultSignData()) : row.record));
        EXPECT_EQ(r.frames, row.frames);
        EXPECT_EQ(std::vector<BYTE>(m_dlg.Bitmap(), m_dlg.Bitmap() + kSignImageSize), BitmapOf(row.bitmap));
    }
    const std::string log = DayLog();
    EXPECT_NE(log.find("좌표 SKIP"_cp.str()), std::string::npos);
    EXPECT_NE(log.find("패드 서명 최소로 무시처리 [0]"_cp.str()), std::string::npos);
    EXPECT_NE(log.find("패드 서명 전송요청 송신 완료로 Skip 처리"_cp.str()), std::string::npos);
    SetLogThreshold(threshold);
}

// The pad's refusals, faults and silences, the missing key text and the settings: the record (or
// the signature) and the frames the pad read. The silent initialisation gives 8210 (the 3-second
// wait), the silence after the request 8301 once the bar of 30 is full.
TEST_F(SignPadDlgTest, FaultsTimeoutsAndSettings)
{
    struct Row
    {
        const char* name;
        PadSetup pad;
        int ret;
        std::string record; // empty: the signature record
        Names frames;
        int s1 = 1, s2 = 1, s3 = 1;
        std::optional<std::string> keyText = std::string(qx::test::kPadEncWorkKey);
    };
    const auto at = [](const char* name, DeviceReply reply) {
        return PadSetup{.replies = {{name, reply}}, .edit = {}};
    };
    const std::string refused = Record("8301", "거래 거절 NAK/ESC 수신"_cp);
    const std::string initRefused = Record("8301", "패드 거절(NAK/ESC) 종료 수신"_cp);
    const std::string undefined = Record("8301", "시리얼 응답 데이터 미 정의 오류"_cp);
    const std::string noKey = Record("8204", GFErrText(8204));
    // clang-format off
    const Row rows[] = {
        {"silent initialisation", at("init", {.fault = DeviceFault::Silence}), IDCANCEL,
         Record("8210", "패드 초기화 시리얼 응답 TIME-OUT 오류"_cp), {"init", "init"}},
        {"NAK to the initialisation", at("init", {.fault = DeviceFault::Nak}), IDCANCEL, initRefused, {"init", "init"}},
        {"signature answer to the initialisation", at("init", {.fault = DeviceFault::Exact,
             .exactBytes = SignAnswer(3, "abc")}), IDCANCEL,
         Record("8301", "패드 시리얼 응답 데이터 미 정의 오류"_cp), {"init", "init"}},
        {"silence after the request", at("sign", {.fault = DeviceFault::Silence}), IDCANCEL,
         Record("8301", "패드 시리얼 응답 TIME-OUT 오류"_cp), {"init", "A1", "init"}},
        {"NAK after the request", at("sign", {.fault = DeviceFault::Nak}), IDCANCEL, refused, {"init", "A1", "init"}},
        {"ESC after the transfer request", at("transfer", {.fault = DeviceFault::Esc}), IDCANCEL, refused,
         {"init", "A1", "A2", "init"}},
        {"EOT after the request", at("sign", {.fault = DeviceFault::Eot}), IDCANCEL, undefined, {"init", "A1", "init"}},
        {"ACK before the stream", at("sign", {.ackFirst = true}), IDOK, "", {"init", "A1", "A2", "eot", "init"}},
        {"ACK before the answer", at("transfer", {.ackFirst = true}), IDOK, "", {"init", "A1", "A2", "eot", "init"}},
        {"bad LRC of the answer", at("transfer", {.fault = DeviceFault::BadLrc}), IDCANCEL,
         Record("8301", "시리얼 응답 데이터 LRC 체크 오류"_cp), {"init", "A1", "A2", "init"}},
        {"answer split", at("transfer", {.fault = DeviceFault::Split, .splitAt = {3, 30, 200}}), IDOK, "",
         {"init", "A1", "A2", "eot", "init"}},
        {"no key text", {}, IDCANCEL, noKey, {}, 1, 1, 1, std::nullopt},
        {"malformed key text", {}, IDCANCEL, noKey, {}, 1, 1, 1, std::string("36776A117E6D2C0Z")},
        {"settings 0/0/1", {}, IDOK, "", {"A1", "A2", "eot"}, 0, 0, 1},
        {"settings 1/0/1", {}, IDOK, "", {"init", "A1", "A2", "eot"}, 1, 0, 1},
        {"settings 1/1/0", {}, IDOK, "", {"init", "A1", "A2", "init"}, 1, 1, 0},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(qx::test::ProvisionPadKeys(row.keyText));
        StartPad(row.pad);
        const Result r = Run(SignInput('0', 15000), row.frames.size(), row.s1, row.s2, row.s3);
        EXPECT_EQ(r.ret, row.ret);
        EXPECT_EQ(Hex(r.out), Hex(row.record.empty() ? GoldenRecord(PadProfile::DefaultSignData()) : row.record));
        EXPECT_EQ(r.frames, row.frames);
        if (std::string(row.name) == "silence after the request") {
            EXPECT_EQ(m_dlg.ProgressBar()->maximum(), 30);
            EXPECT_EQ(m_dlg.ProgressBar()->value(), 30);
        }
    }
    ASSERT_TRUE(qx::test::ProvisionPadKeys());
}

// A kept object starts every run with an empty bitmap, count and preview.
TEST_F(SignPadDlgTest, EveryRunStartsEmpty)
{
    StartPad({.replies = {}, .edit = [](PadProfile& p) { p.signPoints = Points(6); }});
    ASSERT_EQ(Run(5).ret, IDOK);
    ASSERT_EQ(m_dlg.PointCount(), 6);

    StartPad({.replies = {}, .edit = [](PadProfile& p) {
                  p.signPoints.clear();
                  p.signTransferWait = false;
              }});
    bool empty = false;
    DuringRun(PadRead("A1"), [this, &empty] {
        empty = m_dlg.PointCount() == 0 && !HasInk(m_dlg.Preview()->Picture()) &&
                std::all_of(m_dlg.Bitmap(), m_dlg.Bitmap() + kSignImageSize, [](BYTE b) { return b == 0; });
        m_dlg.ExitButton()->click();
    });
    EXPECT_EQ(Run(3).out, Record("8208", "사용자 종료 요청"_cp));
    EXPECT_TRUE(empty);
}

// The screen of every class, grabbed with a stroke in the preview: window, background, lines,
// preview, bar and buttons at the table's sizes and places, Hangul that renders; saved for a look.
TEST_F(SignPadDlgTest, Screens)
{
    struct Row
    {
        int screenInfo;
        QSize window;
        int background;
        int fontSize;
        QRect line1, line2, preview, bar, confirm, exit, close;
        int confirmImage, exitImage, closeImage;
    };
    // the table's rectangles (left, top to right, bottom) as x, y, width, height
    // clang-format off
    const Row rows[] = {
        {0, {300, 316}, 148, 14, {25, 40, 250, 15}, {25, 60, 250, 15}, {21, 86, 256, 128}, {25, 238, 250, 15},
         {25, 269, 150, 30}, {195, 269, 80, 30}, {274, 9, 16, 16}, 149, 176, 139},
        {1, {500, 530}, 305, 24, {58, 73, 384, 25}, {58, 113, 384, 25}, {57, 154, 384, 192}, {58, 375, 384, 26},
         {48, 431, 250, 50}, {318, 427, 134, 54}, {456, 14, 24, 24}, 306, 343, 308},
        {2, {600, 632}, 216, 28, {50, 90, 500, 30}, {50, 130, 500, 30}, {43, 168, 512, 256}, {44, 451, 512, 30},
         {44, 513, 300, 60}, {396, 513, 160, 60}, {548, 18, 32, 32}, 219, 259, 217},
        {3, {800, 842}, 434, 32, {58, 116, 684, 30}, {58, 156, 684, 30}, {58, 207, 684, 384}, {58, 629, 684, 30},
         {58, 701, 400, 80}, {528, 701, 214, 80}, {730, 24, 42, 42}, 437, 540, 435},
    };
    // clang-format on
    const std::filesystem::path dir =
        std::filesystem::path(qx::test::SelfPath()).parent_path().parent_path() / "screenshots";
    std::filesystem::create_directories(dir);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.screenInfo);
        EnvRegConfig.SCREENINFO = row.screenInfo;
        StartPad({.replies = {}, .edit = [](PadProfile& p) { p.signTransferWait = false; }});
        const size_t strokeLength = qx::sim::DefaultPadStroke().size();
        bool seen = false;
        DuringRun(
            [this, strokeLength] {
                return m_dlg.PointCount() == static_cast<int>(strokeLength) && m_dlg.ProgressBar()->value() >= 1;
            },
            [&] {
                seen = true;
                EXPECT_TRUE(m_dlg.isVisible());
                EXPECT_EQ(m_dlg.size(), row.window);
                EXPECT_TRUE(m_dlg.windowFlags() & Qt::WindowStaysOnTopHint);
                EXPECT_EQ(m_dlg.Background(), qx::ui::LoadPngResource(row.background));
                EXPECT_EQ(m_dlg.PromptLine1()->geometry(), row.line1);
                EXPECT_EQ(m_dlg.PromptLine2()->geometry(), row.line2);
                EXPECT_EQ(m_dlg.PromptLine1()->font().pixelSize(), row.fontSize);
                EXPECT_EQ(m_dlg.PromptLine1()->palette().color(QPalette::WindowText), QColor(76, 71, 71));
                EXPECT_TRUE(uitest::HangulRenders(m_dlg.PromptLine1()->font(), m_dlg.PromptLine1()->text()));
                EXPECT_EQ(m_dlg.Preview()->geometry(), row.preview);
                EXPECT_TRUE(HasInk(m_dlg.Preview()->Picture()));
                EXPECT_EQ(m_dlg.ProgressBar()->geometry(), row.bar);
                EXPECT_TRUE(m_dlg.ProgressBar()->isVisible());
                EXPECT_EQ(m_dlg.ConfirmButton()->geometry(), row.confirm);
                EXPECT_EQ(m_dlg.ExitButton()->geometry(), row.exit);
                EXPECT_EQ(m_dlg.CloseButton()->geometry(), row.close);
                EXPECT_EQ(m_dlg.ConfirmButton()->Caption(), QStringLiteral("서명확인"));
                EXPECT_EQ(m_dlg.ExitButton()->Caption(), QStringLiteral("종료"));
                for (CQXButton* button : {m_dlg.ConfirmButton(), m_dlg.ExitButton()})
                    EXPECT_TRUE(uitest::HangulRenders(button->font(), button->Caption()));
                for (int image : {row.confirmImage, row.exitImage, row.closeImage})
                    EXPECT_TRUE(qx::res::FindImage(image) && qx::res::FindImage(image + 1)) << image;
                for (CQXButton* button : {m_dlg.ConfirmButton(), m_dlg.ExitButton(), m_dlg.CloseButton()})
                    EXPECT_EQ(QSize(button->ImageWidth(), button->ImageHeight()), button->size());
                const QImage shot = m_dlg.grab().toImage();
                EXPECT_EQ(shot.size(), row.window);
                const std::string file = "sign-pad-" + std::to_string(row.screenInfo) + ".png";
                EXPECT_TRUE(shot.save(QString::fromStdString((dir / file).string())));
                m_dlg.ExitButton()->click();
            });
        const Result r = Run(3);
        EXPECT_TRUE(seen);
        EXPECT_EQ(r.out, Record("8208", "사용자 종료 요청"_cp));
    }
}
