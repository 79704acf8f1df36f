// The on-screen PIN keypad: key sequences and what they leave in the field or the answer, the
// answer's PIN block against the test working key, the card-number rule, the countdown, the run
// state that lets one result stand, the screens per screen class and the log that keeps no PIN.
#include "relay/devices/PinScreenDlg.h"

#include "platform/Clock.h"
#include "relay/core/CommonFn.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/devices/DevPad.h"
#include "shared/ui/MFCButtonEx.h"
#include "shared/ui/QXMessageBox.h"
#include "shared/ui/QXStatic.h"
#include "tests/fixtures/PadKeys.h"
#include "tests/fixtures/TestEnv.h"
#include "tests/relay/devices/ReaderRun.h"
#include "tests/shared/ui/UiTestSupport.h"

#include <QLineEdit>
#include <QProgressBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

using qx::devtest::Record;

namespace {

constexpr QChar kMask(0x25CF);
// The sign pad's PIN input as the jobs pass it: the card number, "=", the rest of track 2.
const std::string kCardNo = "43219876543210987";
const std::string kInput = kCardNo + "=2812101" + std::string(40, ' ');

std::string Cp(std::string_view text)
{
    return std::string(text);
}

std::string FromHexText(const std::string& hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// The clear ISO 9564-1 format-0 block from its layout: PIN field "%02d" length, digits, "F" to 16;
// account field "0000" and the 12 digits before the check digit; the two XORed.
std::string ClearBlock(const std::string& pin, const std::string& cardNo)
{
    char length[3];
    std::snprintf(length, sizeof length, "%02zu", pin.size());
    std::string pinField = length + pin;
    pinField.resize(16, 'F');
    const std::string account = "0000" + cardNo.substr(cardNo.size() - 13, 12);
    std::string out;
    for (int i = 0; i < 16; ++i) {
        const int a = std::stoi(pinField.substr(static_cast<size_t>(i), 1), nullptr, 16);
        const int b = std::stoi(account.substr(static_cast<size_t>(i), 1), nullptr, 16);
        out += "0123456789ABCDEF"[a ^ b];
    }
    return out;
}

// The 16 hex characters of an answer's PIN block decrypted under the test working key.
std::string DecryptBlock(const std::string& answer)
{
    const std::string cipher = FromHexText(answer.substr(4, 16));
    const std::string key = FromHexText(qx::test::kPadWorkKey);
    BYTE clear[8] = {};
    CDevPad pad;
    if (cipher.size() != 8 || pad.DesCipher(CDevPad::kDesDecrypt, reinterpret_cast<const BYTE*>(cipher.data()),
                                            reinterpret_cast<const BYTE*>(key.data()), clear) != 1)
        return "(no block)";
    std::string hex;
    for (BYTE b : clear) {
        hex += "0123456789ABCDEF"[b >> 4];
        hex += "0123456789ABCDEF"[b & 0x0F];
    }
    return hex;
}

// Counts the countdown ticks, the positions shown and the answers built.
class ProbePinDlg : public CPinScreenDlg
{
public:
    int ticks = 0;
    int builds = 0;
    std::vector<int> positions;
    bool ResultWiped() const
    {
        for (BYTE b : m_szResult) {
            if (b != 0)
                return false;
        }
        return m_nResultLen == 0;
    }

protected:
    void OnTimer(UINT id) override
    {
        if (id == kTimerCountdown)
            ++ticks;
        CPinScreenDlg::OnTimer(id);
    }
    void OnCountdownPosition(int position) override
    {
        positions.push_back(position);
        CPinScreenDlg::OnCountdownPosition(position);
    }
    bool SetDlgPinRes() override
    {
        ++builds;
        return CPinScreenDlg::SetDlgPinRes();
    }
};

struct Spec
{
    std::string input = kInput;
    bool noInput = false;
    int timeLimit = 0;
    int variant = 0;
};

struct Result
{
    int ret = -1;
    int outLen = -1;
    std::string out;
};

using Step = std::function<void(ProbePinDlg&)>;

Step Digit(int d)
{
    return [d](ProbePinDlg& dlg) { dlg.DigitKey(d)->click(); };
}
Step Digits(const std::string& digits)
{
    return [digits](ProbePinDlg& dlg) {
        for (char c : digits)
            dlg.DigitKey(c - '0')->click();
    };
}
const Step kClear = [](ProbePinDlg& dlg) { dlg.ClearKey()->click(); };
const Step kBack = [](ProbePinDlg& dlg) { dlg.BackKey()->click(); };
const Step kOk = [](ProbePinDlg& dlg) { dlg.OkButton()->click(); };
const Step kExit = [](ProbePinDlg& dlg) { dlg.ExitButton()->click(); };
const Step kCloseBox = [](ProbePinDlg& dlg) { dlg.close(); };
Step Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    return [key, mods](ProbePinDlg& dlg) { uitest::PressKey(dlg, key, mods); };
}

class PinScreenTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv("QX_TIME_SCALE", "0.05", 1);
        ASSERT_DOUBLE_EQ(qx::TimeScale(), 0.05);
        qx::SetFixedNowLocal(2026, 12, 15, 9, 30, 0);
        EnvRegConfig.KEY_EVNET = 0;
        EnvRegConfig.SCREENINFO = 0;
        CQXMessageBox::ClearForTest();
        ASSERT_TRUE(qx::test::ProvisionPadKeys());
    }
    void TearDown() override
    {
        m_poll.reset();
        CQXMessageBox::ClearForTest();
        EnvRegConfig.KEY_EVNET = 0;
        EnvRegConfig.SCREENINFO = 0;
        qx::ResetClock();
    }

    Result Run(const Spec& spec)
    {
        char out[4096];
        std::memset(out, '#', sizeof out);
        m_dlg.InitVar();
        m_dlg.m_pInData = spec.noInput ? nullptr : spec.input.data();
        m_dlg.m_nInLen = 281;
        m_dlg.m_pOutData = out;
        m_dlg.m_nTimeLimit = spec.timeLimit;
        m_dlg.m_nPromptVariant = spec.variant;
        Result r;
        r.ret = m_dlg.DoModal();
        r.outLen = m_dlg.m_nOutLen;
        if (r.outLen >= 0 && r.outLen <= static_cast<int>(sizeof out))
            r.out.assign(out, static_cast<size_t>(r.outLen));
        m_poll.reset();
        return r;
    }

    // Runs `action` once on the UI thread as soon as the keypad waits for the entry.
    void WhenWaiting(std::function<void()> action)
    {
        m_poll = qx::devtest::PollDuringRun([this] { return m_dlg.RunState() == CPinScreenDlg::kRunWaiting; },
                                            std::move(action));
    }
    void Steps(const std::vector<Step>& steps)
    {
        WhenWaiting([this, steps] {
            for (const Step& step : steps)
                step(m_dlg);
        });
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

    std::unique_ptr<QTimer> m_poll;
    ProbePinDlg m_dlg;
};

const std::string kUserExit = Record("8208", "사용자 종료 요청"_cp);
const std::string kTimeout = Record("8302", "비밀번호 요청 전체 처리 TIME-OUT 오류"_cp);
const std::string kCardRefused = Record("8202", "패드 핀 암호화 요청 전문 Error"_cp);

} // namespace

// Key sequences on the buttons and the keyboard: the field shows one mask character per digit
// and never a digit, the caret at its end; the answer's PIN block carries exactly the digits left
// in the field; a short entry gets the notice and the entry goes on; Enter and Esc act only with
// KEY_EVNET set; once "입력" is taken the entry stays as it was.
TEST_F(PinScreenTest, KeySequences)
{
    struct Row
    {
        const char* name;
        int keyEvent;
        std::vector<Step> keys;   // then the field is looked at
        std::vector<Step> finish; // then the run's end is awaited
        int shown;                // mask characters in the field after `keys`
        int boxes;                // notices "비밀번호를 확인하여 주십시오" shown
        std::string pin;          // the PIN of the answer; empty: the record
        std::string record;
    };
    const Qt::KeyboardModifiers pad = Qt::KeypadModifier;
    // clang-format off
    const Row rows[] = {
        {"four digits", 0, {Digits("1234")}, {kOk}, 4, 0, "1234", ""},
        {"seventh digit refused", 0, {Digits("123456"), Digit(7)}, {kOk}, 6, 0, "123456", ""},
        {"back removes the last", 0, {Digits("123"), kBack}, {kOk}, 2, 0, "12", ""},
        {"back on empty", 0, {kBack}, {Digits("56"), kOk}, 0, 0, "56", ""},
        {"clear empties a full field", 0, {Digits("123456"), kClear}, {Digits("78"), kOk}, 0, 0, "78", ""},
        {"ok with none: notice, still waiting", 0, {kOk}, {Digits("56"), kOk}, 0, 1, "56", ""},
        {"ok with one digit: notice, still waiting", 0, {Digit(9), kOk}, {Digit(8), kOk}, 1, 1, "98", ""},
        {"keyboard digits and deletions", 0,
         {Key(Qt::Key_4), Key(Qt::Key_2, pad), Key(Qt::Key_Backspace), Key(Qt::Key_7), Key(Qt::Key_8),
          Key(Qt::Key_Delete), Key(Qt::Key_9), Key(Qt::Key_Period, pad), Key(Qt::Key_3)},
         {kOk}, 3, 0, "473", ""},
        {"Enter with KEY_EVNET: the entry as it stood", 1, {Digits("12"), Key(Qt::Key_Return), Digit(3)}, {}, 2, 0, "12", ""},
        {"Enter without KEY_EVNET", 0, {Digits("12"), Key(Qt::Key_Enter), Digit(3)}, {kOk}, 3, 0, "123", ""},
        {"Enter with one digit: notice", 1, {Digit(1), Key(Qt::Key_Enter)}, {Digit(2), kOk}, 1, 1, "12", ""},
        {"Esc with KEY_EVNET", 1, {Digit(1), Key(Qt::Key_Escape)}, {Digit(2), kOk}, 1, 0, "", kUserExit},
        {"Esc without KEY_EVNET", 0, {Digit(1), Key(Qt::Key_Escape)}, {Digit(2), kOk}, 1, 0, "12", ""},
        {"letters, Tab and Space do nothing", 1,
         {Digit(1), Key(Qt::Key_A), Key(Qt::Key_Tab), Key(Qt::Key_Space), Digit(2)}, {kOk}, 2, 0, "12", ""},
        {"exit button", 0, {Digits("12")}, {kExit}, 2, 0, "", kUserExit},
        {"close box", 0, {Digits("12")}, {kCloseBox}, 2, 0, "", kUserExit},
        {"Alt+F4", 0, {Digits("12")}, {Key(Qt::Key_F4, Qt::AltModifier)}, 2, 0, "", kUserExit},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EnvRegConfig.KEY_EVNET = row.keyEvent;
        CQXMessageBox::ClearForTest();
        for (int b = 0; b < row.boxes; ++b)
            CQXMessageBox::SetNextAnswerForTest(IDOK);
        QString shown;
        int caret = -1;
        std::vector<Step> steps = row.keys;
        steps.push_back([&](ProbePinDlg& dlg) {
            shown = dlg.EntryField()->text();
            caret = dlg.EntryField()->cursorPosition();
        });
        steps.insert(steps.end(), row.finish.begin(), row.finish.end());
        m_dlg.builds = 0;
        Steps(steps);
        const Result r = Run(Spec{});
        if (row.pin.empty()) {
            EXPECT_EQ(r.ret, IDCANCEL);
            EXPECT_EQ(r.out, row.record);
            EXPECT_EQ(m_dlg.builds, 0);
        } else {
            EXPECT_EQ(r.ret, IDOK);
            ASSERT_EQ(r.outLen, 20);
            char count[3];
            std::snprintf(count, sizeof count, "%02zu", row.pin.size());
            EXPECT_EQ(r.out.substr(0, 4), std::string(count) + "01");
            EXPECT_EQ(DecryptBlock(r.out), ClearBlock(row.pin, kCardNo));
            EXPECT_EQ(m_dlg.builds, 1);
        }
        EXPECT_EQ(shown, QString(row.shown, kMask));
        EXPECT_EQ(caret, row.shown);
        const std::vector<CQXMessageBox::Shown> boxes = CQXMessageBox::ShownForTest();
        ASSERT_EQ(static_cast<int>(boxes.size()), row.boxes);
        for (const CQXMessageBox::Shown& box : boxes) {
            EXPECT_EQ(box.message, Cp("비밀번호를 확인하여 주십시오"_cp));
            EXPECT_EQ(box.kind, 0);
            EXPECT_EQ(box.timeLimit, 0);
        }
        // nothing of the entry or the answer stays in the object
        EXPECT_TRUE(m_dlg.EntryField()->text().isEmpty());
        EXPECT_TRUE(m_dlg.ResultWiped());
    }
}

// The PIN block of the answer decrypts under the test working key to the ISO 9564-1 example, and
// the card number is the input's digits before "=" or a blank, else its first 19 bytes; a shorter
// ended number or one that is not all digits is refused; so is missing key material.
TEST_F(PinScreenTest, PinBlockAndCardNumber)
{
    struct Row
    {
        const char* name;
        std::string input;
        std::string clear; // the decrypted block; empty: the record
        std::string record;
    };
    const std::string digits19 = "4321987654321098765";
    // clang-format off
    const Row rows[] = {
        {"known answer", kInput, "0412AC89ABCDEF67", ""},
        {"16 digits and =", "4321987654321098=2812" + std::string(30, ' '), ClearBlock("1234", "4321987654321098"), ""},
        {"13 digits and a blank", "4321987654321" + std::string(30, ' '), ClearBlock("1234", "4321987654321"), ""},
        {"19 digits, no end", digits19 + "12=2812" + std::string(30, ' '), ClearBlock("1234", digits19), ""},
        {"= at 12", "432198765432=2812" + std::string(30, ' '), "", kCardRefused},
        {"blank first", " 4321987654321098=" + std::string(30, ' '), "", kCardRefused},
        {"not all digits", "43219876543X1098=2812" + std::string(30, ' '), "", kCardRefused},
        {"zero byte inside", std::string("4321987654\0" "321098=", 18) + std::string(30, ' '), "", kCardRefused},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Steps({Digits("1234"), kOk});
        Spec spec;
        spec.input = row.input;
        const Result r = Run(spec);
        if (row.clear.empty()) {
            EXPECT_EQ(r.ret, IDCANCEL);
            EXPECT_EQ(r.out, row.record);
        } else {
            EXPECT_EQ(r.ret, IDOK);
            ASSERT_EQ(r.outLen, 20);
            EXPECT_EQ(r.out.substr(0, 4), "0401");
            EXPECT_EQ(r.out.substr(4).find_first_not_of("0123456789ABCDEF"), std::string::npos) << r.out;
            EXPECT_EQ(DecryptBlock(r.out), row.clear);
        }
    }

    // the key material: refused when the answer is built, with the standard text
    qx::test::RemovePadKeys();
    Steps({Digits("1234"), kOk});
    Result r = Run(Spec{});
    EXPECT_EQ(r.ret, IDCANCEL);
    EXPECT_EQ(r.out, Record("8204", GFErrText(8204)));
    ASSERT_TRUE(qx::test::ProvisionPadKeys());

    // no input: refused at the start, nothing waits for a key
    m_dlg.builds = 0;
    Spec spec;
    spec.noInput = true;
    r = Run(spec);
    EXPECT_EQ(r.ret, IDCANCEL);
    EXPECT_EQ(r.out, Record("8204", "비밀번호 요청 송/수신 포인트 버퍼 NULL Error"_cp));
    EXPECT_EQ(m_dlg.builds, 0);
}

// The countdown: a limit of 20 fills the bar in 20 ticks and the 21st ends the entry with 8302;
// with 0 there is no bar, no tick, and the keypad waits for the customer.
TEST_F(PinScreenTest, Countdown)
{
    Spec spec;
    spec.timeLimit = 20;
    Result r = Run(spec);
    EXPECT_EQ(r.ret, IDCANCEL);
    EXPECT_EQ(r.out, kTimeout);
    EXPECT_EQ(m_dlg.ticks, 21);
    std::vector<int> positions;
    for (int p = 0; p <= 20; ++p)
        positions.push_back(p);
    EXPECT_EQ(m_dlg.positions, positions);
    EXPECT_EQ(m_dlg.ProgressBar()->maximum(), 20);
    EXPECT_EQ(m_dlg.ProgressBar()->value(), 20);
    EXPECT_FALSE(m_dlg.ProgressBar()->isHidden());
    EXPECT_EQ(m_dlg.builds, 0);

    m_dlg.ticks = 0;
    m_dlg.positions.clear();
    bool hidden = false;
    const auto start = std::chrono::steady_clock::now();
    m_poll = std::make_unique<QTimer>();
    QObject::connect(m_poll.get(), &QTimer::timeout, [&] {
        // well past a countdown of a few seconds at this scale
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(600) && m_dlg.IsRunning()) {
            hidden = m_dlg.ProgressBar()->isHidden();
            m_poll->stop();
            m_dlg.ExitButton()->click();
        }
    });
    m_poll->start(5);
    spec.timeLimit = 0;
    r = Run(spec);
    EXPECT_EQ(r.out, kUserExit);
    EXPECT_TRUE(hidden);
    EXPECT_EQ(m_dlg.ticks, 0);
    EXPECT_EQ(m_dlg.positions, std::vector<int>{0});
}

// A time-out and "입력" queued together: the first one's result and record stand, and after a
// time-out no PIN block is built.
TEST_F(PinScreenTest, TimeoutAndOkQueuedTogether)
{
    const auto timeout = [](ProbePinDlg& dlg) {
        dlg.PostMessage(WM_DLG_MAIN_PROCESS, 300, static_cast<LPARAM>(DeviceDialogJob::kTimerCountdown));
    };
    m_dlg.builds = 0;
    Steps({Digits("1234"), timeout, kOk});
    Spec spec;
    spec.timeLimit = 20;
    Result r = Run(spec);
    EXPECT_EQ(r.ret, IDCANCEL);
    EXPECT_EQ(r.out, kTimeout);
    EXPECT_EQ(m_dlg.builds, 0);

    Steps({Digits("1234"), kOk, timeout});
    r = Run(spec);
    EXPECT_EQ(r.ret, IDOK);
    EXPECT_EQ(DecryptBlock(r.out), "0412AC89ABCDEF67");
    EXPECT_EQ(m_dlg.builds, 1);

    // the time-out while the short-entry notice is open ends the run and the notice with it
    m_dlg.builds = 0;
    Steps({Digit(1), kOk});
    spec.timeLimit = 5;
    r = Run(spec);
    EXPECT_EQ(r.ret, IDCANCEL);
    EXPECT_EQ(r.out, kTimeout);
    EXPECT_EQ(CQXMessageBox::ShownForTest().size(), 1u);
}

// A second run of the same object starts with an empty field and a fresh bar.
TEST_F(PinScreenTest, SecondRunStartsEmpty)
{
    Steps({Digits("123"), kExit});
    Spec spec;
    spec.timeLimit = 20;
    ASSERT_EQ(Run(spec).out, kUserExit);
    QString atStart = QStringLiteral("?");
    int barAtStart = -1;
    Steps({[&](ProbePinDlg& dlg) {
               atStart = dlg.EntryField()->text();
               barAtStart = dlg.ProgressBar()->value();
           },
           Digits("45"), kOk});
    const Result r = Run(spec);
    EXPECT_TRUE(atStart.isEmpty());
    EXPECT_EQ(barAtStart, 0);
    EXPECT_EQ(r.ret, IDOK);
    EXPECT_EQ(DecryptBlock(r.out), ClearBlock("45", kCardNo));
}

// The keypad per screen class, grabbed from a running dialog with three digits keyed: its size,
// the keys in telephone order at their cells, the texts of the prompt variant in Hangul, the
// field's mask and no digit in it, the bar only with a time limit.
TEST_F(PinScreenTest, Screens)
{
    struct Row
    {
        const char* file; // nullptr: not saved
        int screenInfo;
        int variant;
        int timeLimit;
    };
    const Row rows[] = {
        {"pin-screen-0", 0, 0, 20}, {"pin-screen-1", 1, 1, 20}, {"pin-screen-2", 2, 0, 0},
        {nullptr, 3, 5, 20},        {nullptr, 4, 1, 20},        {nullptr, -1, 0, 20},
    };
    const std::filesystem::path dir =
        std::filesystem::path(qx::test::SelfPath()).parent_path().parent_path() / "screenshots";
    std::filesystem::create_directories(dir);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.screenInfo);
        EnvRegConfig.SCREENINFO = row.screenInfo;
        const PinScreenLayout& layout = PinScreenLayoutFor(row.screenInfo);
        const int expectedWidth = row.screenInfo == 1 ? 520 : (row.screenInfo == 2 || row.screenInfo == 3) ? 640 : 340;
        ASSERT_EQ(layout.width, expectedWidth);
        bool seen = false;
        Steps({Digits("123"), [&](ProbePinDlg& dlg) {
                   seen = true;
                   const bool several = row.variant == 1;
                   const QString prompt = several ? QStringLiteral("복수계좌 비밀번호를 입력해주세요")
                                                  : QStringLiteral("출금계좌 비밀번호를 입력해주세요");
                   EXPECT_TRUE(dlg.isVisible());
                   EXPECT_EQ(dlg.windowTitle(), several ? QStringLiteral("복수계좌 비밀번호 입력")
                                                        : QStringLiteral("출금계좌 비밀번호 입력"));
                   EXPECT_EQ(dlg.size(), QSize(layout.width, layout.height));
                   EXPECT_EQ(dlg.PromptLine(1)->text(), prompt);
                   EXPECT_EQ(dlg.PromptLine(2)->text(), QStringLiteral("(Please enter customer password)"));
                   EXPECT_EQ(dlg.PromptLine(1)->geometry(),
                             QRect(10, layout.promptTop1, layout.width - 20, layout.promptHeight));
                   EXPECT_TRUE(uitest::HangulRenders(dlg.PromptLine(1)->font(), prompt));
                   EXPECT_TRUE(uitest::HangulRenders(dlg.ClearKey()->font(), QStringLiteral("정정")));
                   EXPECT_TRUE(uitest::HangulRenders(dlg.OkButton()->font(), QStringLiteral("입력")));
                   EXPECT_EQ(dlg.EntryField()->text(), QString(3, kMask));
                   EXPECT_EQ(dlg.EntryField()->geometry(),
                             QRect(layout.field.left, layout.field.top, layout.field.Width(), layout.field.Height()));
                   const QPushButton* order[12] = {dlg.DigitKey(1), dlg.DigitKey(2), dlg.DigitKey(3), dlg.DigitKey(4),
                                                   dlg.DigitKey(5), dlg.DigitKey(6), dlg.DigitKey(7), dlg.DigitKey(8),
                                                   dlg.DigitKey(9), dlg.ClearKey(),  dlg.DigitKey(0), dlg.BackKey()};
                   for (int i = 0; i < 12; ++i) {
                       EXPECT_EQ(order[i]->geometry(),
                                 QRect(layout.columnX[i % 3], layout.rowY[i / 3], layout.cellWidth, layout.cellHeight))
                           << i;
                   }
                   EXPECT_EQ(dlg.OkButton()->geometry().topLeft(), QPoint(layout.okButton.left, layout.okButton.top));
                   EXPECT_EQ(dlg.ExitButton()->geometry().topLeft(),
                             QPoint(layout.exitButton.left, layout.exitButton.top));
                   EXPECT_EQ(!dlg.ProgressBar()->isHidden(), row.timeLimit > 0);
                   const QImage shot = dlg.grab().toImage();
                   EXPECT_EQ(shot.size(), QSize(layout.width, layout.height));
                   if (row.file) {
                       EXPECT_TRUE(
                           shot.save(QString::fromStdString((dir / (std::string(row.file) + ".png")).string())));
                   }
                   dlg.ExitButton()->click();
               }});
        Spec spec;
        spec.variant = row.variant;
        spec.timeLimit = row.timeLimit;
        const Result r = Run(spec);
        EXPECT_TRUE(seen);
        EXPECT_EQ(r.out, kUserExit);
    }
}

// A screen PIN with distinctive values leaves in the day's log neither the digits, the card
// number, the PIN block nor any key text.
TEST_F(PinScreenTest, NothingOfThePinInTheLog)
{
    // every level written, so each line the keypad writes is scanned
    ASSERT_EQ(GFMakeLogDir(), 1);
    const int threshold = GetLogThreshold();
    SetLogThreshold(50);
    const std::string pin = "739051";
    const std::string cardNo = "9410583726154039";
    Steps({Digits(pin), kOk});
    Spec spec;
    spec.input = cardNo + "=3012" + std::string(40, ' ');
    const Result r = Run(spec);
    ASSERT_EQ(r.ret, IDOK);
    const std::string block = r.out.substr(4, 16);
    ASSERT_EQ(DecryptBlock(r.out), ClearBlock(pin, cardNo));
    SetLogThreshold(threshold);
    const std::string log = LogText();
    EXPECT_NE(log.find(Cp("비밀번호 요청 응답 Set"_cp)), std::string::npos);
    for (const std::string& secret :
         {pin, cardNo, cardNo.substr(3, 12), block, ClearBlock(pin, cardNo), std::string(qx::test::kPadEncWorkKey),
          std::string(qx::test::kPadKek), std::string(qx::test::kPadWorkKey)})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}
