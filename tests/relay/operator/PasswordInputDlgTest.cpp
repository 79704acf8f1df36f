// The settings password dialog: the expected digits come from the openssl program's HMAC-SHA256
// of the local date under the provisioned key, truncated here as the one-time-password rule
// writes it; the entry, its messages through the box seam, the keys, and a log without secrets.
#include "relay/operator/PasswordInputDlg.h"

#include "platform/Clock.h"
#include "platform/CpLiteral.h"
#include "platform/SettingsStore.h"
#include "relay/core/Log.h"
#include "shared/common/RegistryFn.h"
#include "shared/ui/MFCButtonEx.h"
#include "shared/ui/StdMessageBox.h"
#include "tests/shared/ui/UiTestSupport.h"

#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Stored as the provisioned key in SetUp for every test. The log test also searches for it as
// written, upper-cased and by its first sixteen characters.
constexpr const char* kKey = "6f1c3a9be2d04758a1b2c3d4e5f60718";

// HMAC-SHA256 of the date by the openssl program, as hex.
std::string OpensslMac(const std::string& hexKey, const std::string& date)
{
    // The date goes to openssl on standard input with no newline, so the MAC covers exactly its
    // eight characters. If openssl cannot start, the result is empty, and Truncated passes that on
    // as empty.
    QProcess p;
    p.start(QStringLiteral("openssl"), {QStringLiteral("mac"), QStringLiteral("-digest"), QStringLiteral("SHA256"),
                                        QStringLiteral("-macopt"), QStringLiteral("hexkey:%1").arg(hexKey.c_str()),
                                        QStringLiteral("HMAC")});
    if (!p.waitForStarted(20000))
        return {};
    // Closing the write channel after the date marks the end of input. Without it openssl keeps
    // waiting for more, and waitForFinished runs out its 20 seconds.
    p.write(date.data(), static_cast<qint64>(date.size()));
    p.closeWriteChannel();
    p.waitForFinished(20000);
    // The time-out of waitForFinished is not checked: whatever output arrived is returned, and
    // Truncated rejects anything that is not 64 characters.
    return p.readAllStandardOutput().trimmed().toStdString();
}

// The truncation: the low four bits of the last byte give the offset of four bytes, read
// big-endian with the top bit cleared; the last six decimal digits, zero-padded.
std::string Truncated(const std::string& hexMac)
{
    // Anything but 64 hex characters (32 bytes) gives an empty string. This makes the callers'
    // six-character ASSERT fail with its message.
    if (hexMac.size() != 64)
        return {};
    unsigned char mac[32];
    for (int i = 0; i < 32; ++i)
        mac[i] = static_cast<unsigned char>(std::stoi(hexMac.substr(static_cast<size_t>(2 * i), 2), nullptr, 16));
    // The offset is 0 to 15, so the four bytes read end at byte 18 at most, inside the 32. For
    // example, a last byte of 0x5a gives offset 10, which reads bytes 10 to 13.
    const int offset = mac[31] & 0x0f;
    // With the top bit cleared the value stays below 2^31. For example, bytes 91 23 45 67 give
    // 0x11234567 = 287524199.
    const unsigned long bin = (static_cast<unsigned long>(mac[offset] & 0x7f) << 24) |
                              (static_cast<unsigned long>(mac[offset + 1]) << 16) |
                              (static_cast<unsigned long>(mac[offset + 2]) << 8) | mac[offset + 3];
    char text[16];
    // For 287524199 the remainder is 524199. A remainder of 4567 would print as "004567", so the
    // result is always six digits.
    std::snprintf(text, sizeof text, "%06lu", bin % 1000000UL);
    return text;
}

std::string Expected(const std::string& date)
{
    return Truncated(OpensslMac(kKey, date));
}

// The buffer holds kPasswordLen digits plus the terminator. The result is empty when
// GetSettingsPassword refuses.
std::string Password()
{
    char digits[CPasswordInputDlg::kPasswordLen + 1];
    if (!CPasswordInputDlg::GetSettingsPassword(digits))
        return {};
    return digits;
}

void Type(QLineEdit* entry, const std::string& keys)
{
    for (char c : keys) {
        // Digits map to Qt::Key_0..Key_9 and lowercase letters to Key_A onward. The event's text
        // carries the character itself, and that is what the entry sees. The tests type only
        // digits, 'a' and 'b'.
        const int key = c >= '0' && c <= '9' ? Qt::Key_0 + (c - '0') : Qt::Key_A + (c - 'a');
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(QLatin1Char(c)));
        QCoreApplication::sendEvent(entry, &press);
    }
}

std::string LastBox()
{
    const auto shown = CStdMessageBox::ShownForTest();
    return shown.empty() ? std::string() : shown.back().message;
}

class PasswordInputDlgTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetKey(kKey);
        // The fixed clock makes "today" 20261216 for every test that does not set its own time.
        qx::SetFixedNowLocal(2026, 12, 16, 9, 30, 0);
        CStdMessageBox::ClearForTest();
    }
    void TearDown() override
    {
        // The key value is deleted and the box record and clock are reset, so no test sees
        // another's key, boxes or time.
        qx::SettingsStore::Process().DeleteValue(kRegKeySecure, kRegConfigPwKey);
        CStdMessageBox::ClearForTest();
        qx::ResetClock();
    }
    static void SetKey(const std::string& text)
    {
        // The length is passed without a terminator. An empty text still writes a value, which the
        // empty-key case needs.
        ASSERT_EQ(GFSetRegString(REG_SZ, kRegKeySecure, kRegConfigPwKey, text.c_str(),
                                 static_cast<int>(text.size()), 1),
                  1);
    }

    // Types into a running dialog, presses "확인" with one box answered, and gives the run's
    // result (uitest::kStillRunning when it stayed open).
    static int TypeAndConfirm(CPasswordInputDlg& dlg, const std::string& keys)
    {
        return uitest::RunWith(dlg, [&] {
            Type(dlg.EntryControl(), keys);
            // The answer is queued before the click, so any box the click raises returns IDOK at
            // once instead of waiting for a person.
            CStdMessageBox::SetNextAnswerForTest(IDOK);
            dlg.OkButton()->click();
        });
    }
};

} // namespace

TEST_F(PasswordInputDlgTest, DigitsFollowTheLocalDateAcrossMidnight)
{
    struct Case
    {
        const char* name;
        int year, month, day, hour, minute, second;
        const char* date;
    };
    // The cases cover both sides of midnight, a year change and 29 February, each checked against
    // the date string it should hash.
    const Case cases[] = {
        {"morning", 2026, 12, 16, 9, 30, 0, "20261216"},
        {"last second of the day", 2026, 12, 16, 23, 59, 59, "20261216"},
        {"first second of the next", 2026, 12, 17, 0, 0, 0, "20261217"},
        {"new year", 2027, 1, 1, 0, 0, 1, "20270101"},
        {"leap day", 2028, 2, 29, 12, 0, 0, "20280229"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qx::SetFixedNowLocal(c.year, c.month, c.day, c.hour, c.minute, c.second);
        const std::string expected = Expected(c.date);
        // This guards against openssl being absent or silent, so a missing tool is not reported as
        // a wrong password.
        ASSERT_EQ(expected.size(), 6u) << "openssl mac did not answer";
        EXPECT_EQ(Password(), expected);
    }
    // the clock crossing midnight changes the digits at once
    qx::SetFixedNowLocal(2026, 12, 16, 23, 59, 59, 900);
    // The clock reads 23:59:59.900 here. Advancing 200 ms reaches 00:00:00.100 on the 17th, so the
    // very next call must use the new date.
    const std::string before = Password();
    qx::AdvanceClock(std::chrono::milliseconds(200));
    EXPECT_EQ(Password(), Expected("20261217"));
    EXPECT_NE(Password(), before);
}

TEST_F(PasswordInputDlgTest, WithoutAValidKeyThereIsNoPassword)
{
    // The keys are empty, one character short, one character long, and 32 characters ending in the
    // non-hex 'g'.
    const char* const keys[] = {"", "6f1c3a9be2d04758a1b2c3d4e5f6071", "6f1c3a9be2d04758a1b2c3d4e5f607189",
                                "6f1c3a9be2d04758a1b2c3d4e5f6071g"};
    const std::string today = Expected("20261216");
    for (const char* key : keys) {
        SCOPED_TRACE(key);
        SetKey(key);
        // The buffer is pre-filled so the check shows that failure empties it rather than leaving
        // old digits.
        char digits[CPasswordInputDlg::kPasswordLen + 1] = "999999";
        EXPECT_FALSE(CPasswordInputDlg::GetSettingsPassword(digits));
        EXPECT_EQ(std::string(digits), "");
        // "확인" says so and the dialog stays open, whatever is typed
        CPasswordInputDlg dlg;
        // The record is cleared per case, so LastBox sees only this dialog's box.
        CStdMessageBox::ClearForTest();
        EXPECT_EQ(TypeAndConfirm(dlg, today), uitest::kStillRunning);
        EXPECT_EQ(LastBox(), std::string("설정 비밀번호가 등록되지 않았습니다."_cp));
    }
    // Removing the value entirely must also give no password.
    qx::SettingsStore::Process().DeleteValue(kRegKeySecure, kRegConfigPwKey);
    EXPECT_EQ(Password(), "");
}

TEST_F(PasswordInputDlgTest, EntriesAndTheirAnswers)
{
    const std::string today = Expected("20261216");
    const std::string yesterday = Expected("20261215");
    ASSERT_EQ(today.size(), 6u);
    ASSERT_NE(today, yesterday);
    std::string wrong = today;
    // Only the last digit is changed, by one, with 9 wrapping to 0 (for example "123459" becomes
    // "123450"). The entry is then six digits and wrong in one place.
    wrong[5] = wrong[5] == '9' ? '0' : static_cast<char>(wrong[5] + 1);
    struct Case
    {
        const char* name;
        std::string keys;
        int result;
        const char* message; // nullptr: no box
        std::string entryAfter;
    };
    // In the letters case, "a" and "b" are dropped and the six digits of today remain, so it
    // succeeds. In the "at most six" case, the entry's length of 6 drops the trailing "12".
    const Case cases[] = {
        {"five digits", today.substr(0, 5), uitest::kStillRunning, "비밀번호를 확인하여 주시기 바랍니다."_cp,
         today.substr(0, 5)},
        {"nothing typed", "", uitest::kStillRunning, "비밀번호를 확인하여 주시기 바랍니다."_cp, ""},
        {"six wrong digits", wrong, uitest::kStillRunning, "잘못된 비밀번호 입니다."_cp, wrong},
        {"yesterday's", yesterday, uitest::kStillRunning, "잘못된 비밀번호 입니다."_cp, yesterday},
        {"letters are refused, digits kept", "a" + today.substr(0, 3) + "b" + today.substr(3), IDOK, nullptr, ""},
        {"at most six digits", today + "12", IDOK, nullptr, ""},
        {"today's", today, IDOK, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CStdMessageBox::ClearForTest();
        CPasswordInputDlg dlg;
        std::string entryAfter;
        bool focusInEntry = false;
        // The entry and focus are read inside the run, right after the click. After the run the
        // entry is always empty, as checked below.
        const int result = uitest::RunWith(dlg, [&] {
            Type(dlg.EntryControl(), c.keys);
            CStdMessageBox::SetNextAnswerForTest(IDOK);
            dlg.OkButton()->click();
            entryAfter = dlg.EntryControl()->text().toStdString();
            focusInEntry = dlg.focusWidget() == dlg.EntryControl();
        });
        EXPECT_EQ(result, c.result);
        // A refused entry keeps what was typed and puts the focus back in the entry. An accepted
        // one shows no box at all.
        if (c.message) {
            EXPECT_EQ(LastBox(), c.message);
            EXPECT_EQ(entryAfter, c.entryAfter);
            EXPECT_TRUE(focusInEntry);
        } else {
            EXPECT_TRUE(CStdMessageBox::ShownForTest().empty());
        }
        // nothing typed outlives the run
        EXPECT_TRUE(dlg.EntryControl()->text().isEmpty());
    }
}

TEST_F(PasswordInputDlgTest, CancelCloseAndKeys)
{
    const std::string today = Expected("20261216");
    struct Case
    {
        const char* name;
        int result;
        std::function<void(CPasswordInputDlg&)> act;
    };
    const Case cases[] = {
        {"cancel button", IDCANCEL, [](CPasswordInputDlg& dlg) { dlg.CancelButton()->click(); }},
        {"close box", IDCANCEL, [](CPasswordInputDlg& dlg) { dlg.close(); }},
        {"Enter and Esc end nothing and check nothing", uitest::kStillRunning,
         [&](CPasswordInputDlg& dlg) {
             Type(dlg.EntryControl(), today);
             // Return, Enter and Escape are each pressed after the right digits. The dialog must
             // neither accept nor cancel, and must raise no box.
             for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
                 uitest::PressKey(dlg, key);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CStdMessageBox::ClearForTest();
        CPasswordInputDlg dlg;
        EXPECT_EQ(uitest::RunWith(dlg, [&] { c.act(dlg); }), c.result);
        EXPECT_TRUE(CStdMessageBox::ShownForTest().empty());
    }
}

TEST_F(PasswordInputDlgTest, LookAndScreenshot)
{
    CPasswordInputDlg dlg;
    uitest::RunWith(dlg, [&] {
        EXPECT_EQ(dlg.windowTitle(), QStringLiteral("비밀번호 입력"));
        EXPECT_EQ(dlg.PromptControl()->text(), QStringLiteral("비밀번호를 입력하세요"));
        EXPECT_EQ(dlg.EntryControl()->echoMode(), QLineEdit::Password);
        EXPECT_EQ(dlg.EntryControl()->maxLength(), 6);
        EXPECT_EQ(dlg.focusWidget(), dlg.EntryControl());
        for (CMFCButtonEx* button : {dlg.OkButton(), dlg.CancelButton()}) {
            // Both buttons must show the same face and text colours while idle.
            EXPECT_EQ(button->CurrentFaceColor(), QColor(9, 122, 192));
            EXPECT_EQ(button->CurrentTextColor(), QColor(255, 255, 255));
        }
        // The entry is in Password echo mode, so its display text holds no '1' even after "1234"
        // is typed.
        Type(dlg.EntryControl(), "1234");
        // the entry shows no digit
        EXPECT_EQ(dlg.EntryControl()->displayText().count(QLatin1Char('1')), 0);
        EXPECT_TRUE(uitest::HangulRenders(dlg.PromptControl()->font(), dlg.PromptControl()->text()));
        // The folder is created first, because saving the picture does not create missing
        // directories.
        ASSERT_TRUE(QDir().mkpath(QStringLiteral(QX_SCREENSHOT_DIR)));
        EXPECT_TRUE(dlg.grab().save(QStringLiteral(QX_SCREENSHOT_DIR "/password-input.png")));
    });
}

TEST_F(PasswordInputDlgTest, TheLogHoldsNoKeyDigitsOrEntry)
{
    // The current threshold is saved and restored after the runs. TRACE lets every message reach
    // the log for the search below.
    const int threshold = GetLogThreshold();
    SetLogThreshold(LogThresholdOfWord("TRACE"));
    const std::string today = Expected("20261216");
    std::string wrong = today;
    // Only the first digit is changed, the same way as the last digit above, so this wrong entry
    // also shares five digits with today's.
    wrong[0] = wrong[0] == '9' ? '0' : static_cast<char>(wrong[0] + 1);
    for (const std::string& keys : {wrong, today}) {
        CPasswordInputDlg dlg;
        TypeAndConfirm(dlg, keys);
    }
    // With a key that is not valid, the next confirmation goes through the no-password path, which
    // must name the setting in the log.
    SetKey("not a key");
    {
        CPasswordInputDlg dlg;
        TypeAndConfirm(dlg, today);
    }
    SetLogThreshold(threshold);
    std::string log;
    // Every file in the log folder is read whole, as bytes, into one string, so a secret in any
    // file is found.
    for (const auto& e : fs::directory_iterator(GetLogFolder())) {
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        log += text.str();
    }
    // the missing key was reported by name
    EXPECT_NE(log.find(kRegConfigPwKey), std::string::npos);
    // The key is also searched for upper-cased, in case it was logged in that case.
    std::string upperKey = kKey;
    for (char& ch : upperKey)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Neither key form, the key's first half, the right digits nor the wrong digits may appear
    // anywhere in the log.
    for (const std::string& secret : {std::string(kKey), upperKey, std::string(kKey).substr(0, 16), today, wrong}) {
        SCOPED_TRACE(secret);
        EXPECT_EQ(log.find(secret), std::string::npos);
    }
}
