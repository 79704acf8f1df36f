// The approval result display on its real controls: the amount text, the receipts of a credit
// answer (with and without gift balance) and of a cash receipt written here column by column, the
// card line that does not fit, amounts beyond 32 bits, an answer shorter than its layout, the keys
// it ignores, its look with the aligned columns on screen, and the display reached from a payment
// the operator started from the tray.
#include "relay/operator/AuthResultDlg.h"

#include "platform/Cp949.h"
#include "platform/CpLiteral.h"
#include "platform/FileMapping.h"
#include "relay/core/CommandBlock.h"
#include "relay/core/DeviceSlot.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/JobWnd.h"
#include "relay/core/Messages.h"
#include "relay/core/OperatorDialogs.h"
#include "relay/core/QXVelaBrokerDlg.h"
#include "shared/common/RegistryFn.h"
#include "shared/ui/MFCButtonEx.h"
#include "shared/ui/QXMessageBox.h"
#include "tests/fixtures/Pump.h"
#include "tests/relay/mainwnd/PosWindow.h"
#include "tests/relay/operator/OperatorTestSupport.h"
#include "tests/shared/ui/UiTestSupport.h"

#include <QAbstractButton>
#include <QDir>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using qx::test::PumpUntil;
using uitest::kStillRunning;

namespace {

// ---- answers, from the layouts ------------------------------------------------------------------

struct Field
{
    // Byte position where the field starts; `value` is written over the blanks from there, and its
    // own length sets how many bytes it covers.
    int offset;
    std::string value; // CP949
};

// A blank answer of `length` bytes ending with CR, the fields at their offsets.
std::string Answer(int length, const std::vector<Field>& fields)
{
    // Every byte starts as a blank, so a field left out reads as blanks; the last byte becomes CR.
    // A field that ends past `length - 1` would overwrite the CR or grow the string, so the
    // offsets stay inside the layout.
    std::string a(static_cast<size_t>(length), ' ');
    a.back() = '\r';
    for (const Field& f : fields)
        a.replace(static_cast<size_t>(f.offset), f.value.size(), f.value);
    return a;
}

// Credit answer, 1115 bytes: MSGTYPE 0 (4), TID 4 (10), MSGNO 14 (12), REPLY 96 (4), MESSAGE 100 (36:
// approval number 12, approval time YYMMDDhhmmss 12), ISSUER 155 (20), GIFTBALANCE 240 (9),
// TRACK2DATA 526 (20), CR 1114.
std::string CreditAnswer(const std::string& msgType, const std::string& gift, const std::string& issuer,
                         const std::string& cardNo)
{
    // TID is the terminal id of the shop set up by SetShop. MESSAGE holds approval number
    // "30012345" blank-padded to 12 bytes, then the 12-digit approval time. The receipt prints the
    // number as 8 digits without the padding, and the time as the dotted date line.
    return Answer(1115, {{0, msgType},
                         {4, "1234567890"},
                         {14, "000000000001"},
                         {96, "0000"},
                         {100, "30012345    250304235930"},
                         {155, issuer},
                         {240, gift},
                         {526, cardNo}});
}

// An all-zero gift balance gives a receipt with no gift section. "000012000" adds that section and
// prints it as 12,000.
std::string Credit(const std::string& gift = "000000000")
{
    return CreditAnswer("1010", gift, "BC카드"_cp.str(), "94101234****3456");
}

// Cash-receipt answer, 640 bytes: MSGTYPE 0 (4), REPLY 96 (4), MESSAGE 100 (36), TITLE 136 (20),
// TRACK2DATA 451 (20), CR 639.
std::string Cash(const std::string& msgType = "5010")
{
    // The MSGTYPE values used are 5010 for an approval and 5050 for a cancel. TRACK2DATA holds the
    // masked identifier that the receipt prints on its identification line.
    return Answer(640, {{0, msgType},
                        {4, "1234567890"},
                        {96, "0000"},
                        {100, "123456789   250304235930"},
                        {136, "소득공제"_cp.str()},
                        {451, "010****5678"}});
}

// ---- receipts, column by column -----------------------------------------------------------------

// A receipt line: the label as printed, then `blanks` blanks (counted by hand) and the value.
std::string L(std::string_view label, int blanks, std::string_view value = {})
{
    // Every line built from a label totals 48 bytes, the width of kSep, so values end in the last
    // column. For example, the shop line is the 13-byte label (four Hangul of two bytes each,
    // three inner blanks, colon, blank), then 25 blanks, then the 10-byte name: 13 + 25 + 10 = 48.
    return std::string(label) + std::string(static_cast<size_t>(blanks), ' ') + std::string(value);
}

// One receipt line is 48 CP949 bytes, and the on-screen check in LookAndAlignedColumnsOnScreen
// turns each byte into one character cell.
const std::string kSep(48, '-');

std::string Join(const std::vector<std::string>& lines)
{
    // Lines are joined with CRLF and nothing follows the last one, which is how ResultText is
    // compared byte for byte.
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i)
        text += lines[i] + (i + 1 < lines.size() ? "\r\n" : "");
    return text;
}

// Title, shop and amounts of the receipts below: shop "테스트상점", terminal 1234567890.
std::vector<std::string> Head(const std::string& titleLine, std::vector<std::string> amounts)
{
    // The first line is empty, so the title is the second line. The test that checks centring
    // therefore skips 2 bytes for the leading CRLF.
    return {"",   titleLine,
            kSep, L("가 맹 점 명: "_cp, 25, "테스트상점"_cp),
            "",   L("단말기 번호: "_cp, 25, "1234567890"),
            kSep, amounts[0],
            "",   amounts[1],
            "",   amounts[2],
            kSep, amounts[3],
            kSep};
}

// Amount 913, VAT 91, no service charge: 1,004.
const std::vector<std::string> kAmounts913 = {L("거 래 금 액: "_cp, 32, "913"), L("부  가   세: "_cp, 33, "91"),
                                              L("봉  사   료: "_cp, 34, "0"), L("승 인 금 액: "_cp, 30, "1,004")};

// Centring within 48 columns drops the half: the credit title is 13 bytes (6 Hangul and a blank),
// so (48 - 13) / 2 = 17.5 gives 17. The cash title is 15 bytes, so (48 - 15) / 2 = 16.5 gives 16.
const std::string kCardTitle = L("", 17, "신용카드 승인"_cp);
const std::string kCashTitle = L("", 16, "현금영수증 승인"_cp);
// The value after the label has 35 columns. Issuer "BC카드" (6 bytes), a blank and the 16-byte card
// number come to 23 bytes, so 12 blanks go before them: 13 + 12 + 23 = 48.
const std::string kCardLine = L("카 드 번 호: "_cp, 12, "BC카드 94101234****3456"_cp);
const std::string kDateLine = L("승 인 일 자: "_cp, 16, "2025.03.04 23:59:30");

// A card receipt adds the card, date and approval number lines after the amounts. The gift answer
// also adds a separator and the balance line before the closing separator.
std::vector<std::string> CardReceipt(const std::string& titleLine, const std::string& cardLine, bool gift)
{
    std::vector<std::string> lines = Head(titleLine, kAmounts913);
    for (const std::string& l :
         {cardLine, std::string(), kDateLine, std::string(), L("승 인 번 호: "_cp, 27, "30012345")})
        lines.push_back(l);
    if (gift) {
        for (const std::string& l : {std::string(), kSep, L("기프트 잔액: "_cp, 29, "12,000")})
            lines.push_back(l);
    }
    lines.push_back(kSep);
    return lines;
}

// The cash receipt puts the identification line where the card line would be, and adds the
// transaction kind taken from TITLE. Each line again totals 48 bytes, for example 13 + 24 + 11 for
// the masked identifier.
std::vector<std::string> CashReceipt(const std::string& titleLine)
{
    std::vector<std::string> lines = Head(titleLine, kAmounts913);
    for (const std::string& l :
         {L("식 별 번 호: "_cp, 24, "010****5678"), std::string(), kDateLine, std::string(),
          L("승 인 번 호: "_cp, 26, "123456789"), std::string(), L("거 래 구 분: "_cp, 27, "소득공제"_cp), kSep})
        lines.push_back(l);
    return lines;
}

// ---- runs ---------------------------------------------------------------------------------------

struct Shown
{
    // The runner's return code, IDOK after the OK button ends the dialog.
    int result = 0;
    std::string text; // CP949, as made
    QString edit;     // what the text field holds
};

// Runs the display through its runner with the answer and amounts; act sees the running dialog
// (then "확인" ends it unless act ended it).
Shown Show(const std::string& answer, int length, const std::vector<std::string>& amounts,
           const std::function<void(CAuthResultDlg&)>& act = {})
{
    // The parent is a plain widget, so the dialog runs without the main window.
    QWidget owner;
    Shown shown;
    // The driver calls this once while the dialog is modal. The text is read before `act` runs, so
    // `act` cannot change what is recorded.
    operatortest::DialogDriver<CAuthResultDlg> driver(owner, [&](CAuthResultDlg& d) {
        shown.text = d.ResultText();
        shown.edit = d.ResultEdit()->toPlainText();
        if (act)
            act(d);
        // When `act` has already ended the dialog, it is hidden, and clicking OK again would hit a
        // closed dialog.
        if (!d.isHidden())
            uitest::Click(d.OkButton());
    });
    OperatorDialogArgs args;
    // The answer is passed as a pointer with a separate length. The dialog must read only `length`
    // bytes, which FieldsBeyondTheAnswerLengthStayEmpty relies on when it passes a shorter length
    // over a full buffer.
    args.telegram = answer.data();
    args.telegramLen = length;
    for (size_t i = 0; i < 3; ++i)
        args.amounts[i] = amounts[i].data();
    shown.result = RunAuthResultDialog(&owner, args);
    // Exactly one run proves the runner showed the dialog once and returned only after it ended.
    EXPECT_EQ(driver.Runs(), 1);
    return shown;
}

// Amount, VAT and service charge as zero-padded 9-digit fields. 913 + 91 + 0 gives the approval
// amount of 1,004.
const std::vector<std::string> k913 = {"000000913", "000000091", "000000000"};

// The text field holds lines split by LF only, so each CRLF loses its CR. Erasing one byte leaves
// `at` on the LF, and the next search starts there.
std::string Lf(const std::string& cp949)
{
    std::string utf8 = qx::Cp949ToUtf8(cp949);
    for (size_t at = utf8.find("\r\n"); at != std::string::npos; at = utf8.find("\r\n", at))
        utf8.erase(at, 1);
    return utf8;
}

// The shop as its download stores it: name in 30 characters, terminal id in 10.
void SetShop()
{
    // `%-30s` pads the 10-byte name with 20 blanks, as stored. The expected receipts show the name
    // without them. SHOPTID gets its 10 digits with no terminator, on top of the memset in SetUp.
    std::snprintf(EnvRegConfig.SHOPNAME, sizeof EnvRegConfig.SHOPNAME, "%-30s", "테스트상점"_cp.c_str());
    std::memcpy(EnvRegConfig.SHOPTID, "1234567890", 10);
}

class AuthResultDlgTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The whole record is zeroed first, so every field the receipts do not set reads as zero
        // bytes.
        std::memset(&EnvRegConfig, 0, sizeof EnvRegConfig);
        SetShop();
    }
};

} // namespace

TEST(FormatAmountTextTest, GroupsTheLeadingNumber)
{
    // Rows cover plain grouping, zero, a stray comma dropped and regrouped ("1,2345" gives
    // "12,345"), empty input, and a value beyond 32-bit signed range.
    const struct
    {
        const char* text;
        const char* shown;
    } rows[] = {{"15000", "15,000"}, {"0", "0"}, {"1,2345", "12,345"}, {"", ""}, {"2999999997", "2,999,999,997"}};
    for (const auto& row : rows)
        EXPECT_EQ(FormatAmountText(row.text), row.shown) << row.text;
}

TEST_F(AuthResultDlgTest, ReceiptsOfCreditAndCashAnswers)
{
    const struct
    {
        const char* name;
        std::string answer;
        std::vector<std::string> lines;
    } rows[] = {
        {"credit", Credit(), CardReceipt(kCardTitle, kCardLine, false)},
        {"credit with gift balance", Credit("000012000"), CardReceipt(kCardTitle, kCardLine, true)},
        {"credit cancel", CreditAnswer("1052", "000000000", "BC카드"_cp.str(), "94101234****3456"),
         CardReceipt(L("", 17, "신용카드 취소"_cp), kCardLine, false)},
        {"cash receipt", Cash(), CashReceipt(kCashTitle)},
        {"cash receipt cancel", Cash("5050"), CashReceipt(L("", 16, "현금영수증 취소"_cp))},
        // no title of its own: an empty title line and the card section
        {"unknown telegram code", CreditAnswer("8888", "000000000", "BC카드"_cp.str(), "94101234****3456"),
         CardReceipt("", kCardLine, false)},
        // the card line fills its 35 columns exactly, or has one byte too many and stays empty
        {"card line of 35 bytes", CreditAnswer("1010", "000000000", "KB국민 노리체크카드"_cp.str(), "4101234****3456"),
         CardReceipt(kCardTitle, L("카 드 번 호: "_cp, 0, "KB국민 노리체크카드 4101234****3456"_cp), false)},
        {"card line over 35 bytes",
         CreditAnswer("1010", "000000000", "KB국민 노리체크카드"_cp.str(), "94101234****3456"),
         CardReceipt(kCardTitle, "카 드 번 호: "_cp.str(), false)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The full answer length is passed, so every field of the layout counts.
        const Shown shown = Show(row.answer, static_cast<int>(row.answer.size()), k913);
        EXPECT_EQ(shown.result, IDOK);
        EXPECT_EQ(shown.text, Join(row.lines));
        // The edit control must hold the same receipt as ResultText, converted to UTF-8 with LF
        // line ends.
        EXPECT_EQ(shown.edit.toStdString(), Lf(shown.text));
    }
}

TEST_F(AuthResultDlgTest, TitleIsCentredAndAmountsAddUpBeyond32Bits)
{
    const std::string answer = Credit();
    // Three times 999,999,999 gives 2,999,999,997, more than the largest signed 32-bit value of
    // 2,147,483,647, so the sum must be done in a wider type.
    const Shown shown = Show(answer, static_cast<int>(answer.size()), {"999999999", "999999999", "999999999"});
    const std::string text = shown.text;
    EXPECT_EQ(text.substr(0, 2 + 17 + 13), "\r\n" + std::string(17, ' ') + "신용카드 승인"_cp.str());
    // Each 11-byte amount takes 24 blanks (13 + 24 + 11 = 48), and the 13-byte total takes 22.
    for (const std::string& line :
         {L("거 래 금 액: "_cp, 24, "999,999,999"), L("부  가   세: "_cp, 24, "999,999,999"),
          L("봉  사   료: "_cp, 24, "999,999,999"), L("승 인 금 액: "_cp, 22, "2,999,999,997")})
        EXPECT_NE(text.find("\r\n" + line + "\r\n"), std::string::npos) << qx::Cp949ToUtf8(line);
}

TEST_F(AuthResultDlgTest, FieldsBeyondTheAnswerLengthStayEmpty)
{
    // the buffer still holds a complete answer: what lies past the length must not show
    const std::string stale = Credit("000012000");
    const std::string noNumber = L("승 인 번 호: "_cp, 27, "30012345");
    // Length 136 ends with MESSAGE (100 + 36), so number and date show but the issuer at 155 does
    // not. Length 245 takes the issuer but only part of the gift balance at 240..248, and not the
    // card number at 526, so the card line holds only "BC카드 " after 28 blanks. Length 120 cuts the
    // approval time at 112..123, so the date line stays empty.
    const struct
    {
        const char* name;
        int length;
        std::string cardLine;
        std::string dateLine;
        std::string numberLine;
    } rows[] = {
        {"head and message only", 136, "카 드 번 호: "_cp.str(), kDateLine, noNumber},
        {"up to the gift balance", 245, L("카 드 번 호: "_cp, 28, "BC카드 "_cp), kDateLine, noNumber},
        {"cut inside the approval time", 120, "카 드 번 호: "_cp.str(), "승 인 일 자: "_cp.str(), noNumber},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string text = Show(stale, row.length, k913).text;
        EXPECT_NE(text.find("\r\n" + row.cardLine + "\r\n"), std::string::npos) << qx::Cp949ToUtf8(text);
        EXPECT_NE(text.find("\r\n" + row.dateLine + "\r\n"), std::string::npos) << qx::Cp949ToUtf8(text);
        EXPECT_NE(text.find("\r\n" + row.numberLine + "\r\n"), std::string::npos) << qx::Cp949ToUtf8(text);
        // The buffer holds a full answer, so any of its later fields that shows up means bytes
        // past the length were read.
        EXPECT_EQ(text.find("94101234"), std::string::npos) << "card number of the older answer";
        EXPECT_EQ(text.find("기프트"_cp.str()), std::string::npos) << "gift balance of the older answer";
    }
}

TEST_F(AuthResultDlgTest, EnterAndEscapeDoNothing)
{
    CAuthResultDlg dlg;
    const std::string answer = Credit();
    // The dialog is given the answer's bytes directly and run without the runner, so only the
    // dialog's own key handling is under test.
    dlg.m_pAnswer = answer.data();
    dlg.m_nAnswerLen = static_cast<int>(answer.size());
    const int result = uitest::RunWith(dlg, [&] {
        // Each key is pressed twice: once with the starting focus, and once with focus inside the
        // read-only text, where the key reaches the edit control first.
        for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
            uitest::PressKey(dlg, key);
            dlg.ResultEdit()->setFocus();
            uitest::PressKey(dlg, key);
        }
    });
    // kStillRunning means the dialog was still open when the lambda finished, so no key ended it.
    EXPECT_EQ(result, kStillRunning);
    EXPECT_EQ(uitest::RunWith(dlg, [&] { dlg.close(); }), IDCANCEL) << "the title bar closes it";
}

TEST_F(AuthResultDlgTest, LookAndAlignedColumnsOnScreen)
{
    const struct
    {
        const char* file;
        std::string answer;
    } rows[] = {{"auth-result-card.png", Credit("000012000")}, {"auth-result-cash.png", Cash()}};
    // The screenshots go to the directory given at build time, created here so the saves below can
    // succeed.
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(QX_SCREENSHOT_DIR)));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        Show(row.answer, static_cast<int>(row.answer.size()), k913, [&](CAuthResultDlg& d) {
            EXPECT_EQ(d.windowTitle(), QStringLiteral("승인내역"));
            EXPECT_TRUE(d.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
            EXPECT_EQ(d.palette().color(QPalette::Window), QColor(245, 245, 245));
            CMFCButtonEx* ok = d.OkButton();
            EXPECT_EQ(ok->objectName(), QStringLiteral("1053"));
            EXPECT_EQ(ok->text(), QStringLiteral("확인"));
            EXPECT_EQ(ok->focusPolicy(), Qt::NoFocus);
            EXPECT_EQ(ok->CurrentFaceColor(), QColor(9, 122, 192));
            EXPECT_EQ(ok->CurrentTextColor(), QColor(255, 255, 255));
            QPlainTextEdit* edit = d.ResultEdit();
            EXPECT_EQ(edit->objectName(), QStringLiteral("1047"));
            EXPECT_TRUE(edit->isReadOnly());

            // The grab is saved before the layout checks, so a failing layout still leaves its
            // picture.
            EXPECT_TRUE(d.grab().save(QStringLiteral(QX_SCREENSHOT_DIR "/") + QString::fromLatin1(row.file)));
            // every control inside its parent, wide enough for its text, and clear of its neighbours
            for (QWidget* w : {static_cast<QWidget*>(edit), static_cast<QWidget*>(ok),
                               static_cast<QWidget*>(d.findChild<QGroupBox*>())}) {
                ASSERT_NE(w, nullptr);
                // A control is checked against its direct siblings that are edits, buttons or
                // group boxes. Labels and hidden widgets may overlap.
                EXPECT_TRUE(w->parentWidget()->rect().contains(w->geometry())) << w->metaObject()->className();
                for (QWidget* other : w->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                    if (other != w && other->isVisibleTo(&d) &&
                        (qobject_cast<QPlainTextEdit*>(other) || qobject_cast<QAbstractButton*>(other) ||
                         qobject_cast<QGroupBox*>(other))) {
                        EXPECT_FALSE(w->geometry().intersects(other->geometry())) << other->metaObject()->className();
                    }
                }
            }
            // A button narrower than its size hint would clip "확인".
            EXPECT_GE(ok->width(), ok->sizeHint().width());

            // the fixed-pitch face with Hangul glyphs two cells wide: every line is as wide as its
            // CP949 bytes, and none wraps
            const QFont font = edit->font();
            EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("NanumGothicCoding"));
            EXPECT_TRUE(uitest::HangulRenders(font, QStringLiteral("신용카드 승인 현금영수증")));
            const QFontMetricsF metrics(font);
            const qreal cell = metrics.horizontalAdvance(QLatin1Char('0'));
            // A Hangul glyph exactly two digit cells wide is what lets one CP949 byte stand for
            // one cell.
            EXPECT_NEAR(metrics.horizontalAdvance(QStringLiteral("가")), 2 * cell, 0.01);
            int lines = 0;
            for (QTextBlock b = edit->document()->begin(); b.isValid(); b = b.next(), ++lines) {
                const std::string bytes = qx::Utf8ToCp949(b.text().toStdString());
                // A 48-byte line must be 48 cells wide on screen, so the aligned columns line up
                // in the font. The 0.5 tolerance allows for rounding across a line.
                EXPECT_NEAR(metrics.horizontalAdvance(b.text()), cell * static_cast<qreal>(bytes.size()), 0.5)
                    << b.text().toStdString();
                ASSERT_NE(b.layout(), nullptr);
                // One layout line per block means no receipt line wrapped inside the edit width.
                EXPECT_EQ(b.layout()->lineCount(), 1) << b.text().toStdString();
            }
            // The gift card receipt has 24 lines and the cash receipt 23, so fewer than 21 blocks
            // would mean lines were lost.
            EXPECT_GT(lines, 20);
        });
    }
}

// ---- from the tray ------------------------------------------------------------------------------

namespace {

// The payment job of the tray: takes the request and reports the scripted answer as a success.
class ApprovingJob : public CJobWnd
{
public:
    ApprovingJob(HWND owner, std::string answer) : CJobWnd(owner), m_answer(std::move(answer))
    {
        MapMessage(WM_DLG_JOB_START, [this](WPARAM, LPARAM) {
            std::memcpy(m_pResMsg, m_answer.data(), m_answer.size());
            // The length tells the result dialog how many answer bytes to read.
            m_nResLen = static_cast<int>(m_answer.size());
            ::PostMessage(m_hOwner, WM_DLG_CLASS_AUTH_RES, 1003, 1);
            return 0;
        });
    }
    void InitVar() override
    {
        m_pReqMsg = nullptr;
        m_nReqLen = 0;
        m_pResMsg = nullptr;
    }

private:
    std::string m_answer;
};

} // namespace

TEST_F(AuthResultDlgTest, TrayPaymentShowsItsReceiptThenTheWindowIsIdle)
{
    // The environment variable is set before the main window is created, so the window reads it
    // during this run.
    setenv("QX_TIME_SCALE", "0.01", 1);
    const std::string answer = Credit("000012000");
    // Every job the tray asks for becomes an ApprovingJob that answers with the gift credit
    // answer.
    SetJobFactory([&answer](JobClass, HWND owner) -> std::unique_ptr<CJobWnd> {
        return std::make_unique<ApprovingJob>(owner, answer);
    });
    // the operator keys a credit payment: amount, VAT and service charge at 141, 150, 159
    SetOperatorDialog(OperatorDialog::SoloPayment, [](QWidget*, OperatorDialogArgs& args) {
        // The request starts with the credit approval type. The three 9-digit amounts sit back to
        // back at 141, so the receipt shows 913, 91 and 0.
        std::string request(517, ' ');
        request.replace(0, 4, "1010");
        request.replace(141, 27, "000000913000000091000000000");
        // The dialog hook writes the request into the buffer that the caller supplies, and IDOK
        // tells the tray the operator confirmed it.
        std::memcpy(args.answer, request.data(), request.size());
        return IDOK;
    });
    SetOperatorDialog(OperatorDialog::AuthResult, RunAuthResultDialog);

    CQXVelaBrokerDlg main;
    qx::FileMapping block;
    ASSERT_TRUE(main.OnCreate());
    ASSERT_TRUE(block.Open(kCommandBlockName, kCommandBlockSize));
    PosWindow pos(static_cast<const char*>(block.Data()));
    // The window that would receive notices is registered as the POS window. Its `notices` list
    // then shows whether the tray payment sent anything there.
    GFSetRegDword(REG_DWORD, kRegKeyInfo, "CHANDLE", pos.GetSafeHwnd(), 1);
    main.SetStartupFlagsForTest(1, 1, 1, 1, 1);
    main.Initialize();
    qx::test::PumpQueued();
    // Initialize loads the stored configuration over EnvRegConfig, so the shop is set again to
    // match the expected receipt.
    SetShop(); // over what the start loaded
    CQXMessageBox::ClearForTest();
    // A message box shown during the flow would be answered OK, so the run cannot hang. The check
    // afterwards still requires that none was shown.
    CQXMessageBox::SetNextAnswerForTest(IDOK);

    std::string text;
    int idleDuring = -1;
    operatortest::DialogDriver<CAuthResultDlg> driver(main, [&](CAuthResultDlg& d) {
        text = d.ResultText();
        // The idle flag is read while the receipt is on screen: 0 there means the window still
        // counts as busy.
        idleDuring = main.IdleFlag();
        uitest::Click(d.OkButton());
    });
    main.SendMessage(WM_COMMAND, ID_TRAY_SOLOPAYMENT, 0);
    // Waits up to 20000 for the receipt to have been shown once, the window to be idle again and
    // no job class to be active.
    ASSERT_TRUE(
        PumpUntil([&] { return driver.Runs() == 1 && main.IdleFlag() == 1 && main.JobClassNow() == 0; }, 20000));
    EXPECT_EQ(text, Join(CardReceipt(kCardTitle, kCardLine, true)));
    EXPECT_EQ(idleDuring, 0) << "busy while the receipt is shown";
    EXPECT_TRUE(CQXMessageBox::ShownForTest().empty());
    EXPECT_TRUE(pos.notices.empty()) << "a tray payment answers nobody";

    // The factory and dialog hooks are global, so they are cleared for the tests that follow.
    SetJobFactory({});
    ClearOperatorDialogs();
}
