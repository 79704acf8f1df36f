// The standalone payment dialog on its real controls, driven from inside its modal run: the opening
// state, the requests it writes for each transaction (golden bytes from the request layouts written
// below, fixed clock), the input checks with their boxes and focus, the amount and installment
// formatting, and the keys it swallows.
#include "relay/operator/SoloPaymentDlg.h"

#include "platform/Clock.h"
#include "platform/Cp949.h"
#include "platform/CpLiteral.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/OperatorDialogs.h"
#include "shared/ui/MFCButtonEx.h"
#include "shared/ui/StdMessageBox.h"
#include "tests/relay/operator/OperatorTestSupport.h"
#include "tests/shared/ui/UiTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFocusEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using operatortest::BoxTexts;
using uitest::Click;
using uitest::kStillRunning;

namespace {

using Dlg = CSoloPaymentDlg;

// Written into EnvRegConfig.SHOPTID in SetUp, then expected in the TID field of every request and
// in the opening terminal-id label.
const std::string kShopTid = "7012345678";
// the fixed clock below as the requests carry it
const std::string kTransTime = "261215093007";

// PosCreditRequest (517) and the cash-receipt request (382): offset and width of each field.
struct At
{
    // First byte of the field, counted from 0.
    size_t offset;
    size_t width;
};
namespace credit {
// CR sits at offset 516, so it is the telegram's last byte.
constexpr size_t kLen = 517;
// Fields not listed here, and any listed field a row leaves empty, stay blanks in the expected
// telegram.
constexpr At MSGTYPE{0, 4}, TID{4, 10}, MSGNO{14, 12}, TRANSTIME{26, 12}, INSTALLMENT{139, 2}, AMOUNT{141, 9},
    TAX{150, 9}, SERVICE{159, 9}, CURRENCY{168, 3}, TRANSDATE{171, 6}, AUTHORITY{177, 12}, NOTAX{214, 9},
    POSSERIALNO{275, 16}, CR{516, 1};
} // namespace credit
namespace cash {
// CR sits at offset 381, the last of the 382 bytes.
constexpr size_t kLen = 382;
constexpr At MSGTYPE{0, 4}, TID{4, 10}, MSGNO{14, 12}, TRANSTIME{26, 12}, WCC{38, 1}, TRACK2DATA{39, 100},
    AMOUNT{139, 9}, TAX{148, 9}, SERVICE{157, 9}, AUTH_TYPE{166, 1}, TRANSDATE{167, 6}, AUTHORITY{173, 12}, CR{381, 1};
} // namespace cash

// A telegram of blanks with the fields given, each blank-padded to its width.
std::string Telegram(size_t length, std::initializer_list<std::pair<At, std::string>> fields)
{
    // Starting from all blanks is what makes every unlisted field read as spaces.
    std::string t(length, ' ');
    for (const auto& [at, value] : fields) {
        // A value longer than its field is cut to the width, and a shorter one is blank-padded on
        // the right. For example, "30012345" in the 12-wide AUTHORITY becomes "30012345" plus four
        // blanks.
        std::string v = value.substr(0, at.width);
        v.resize(at.width, ' ');
        t.replace(at.offset, at.width, v);
    }
    return t;
}

// The amounts argument is three 9-digit fields back to back, AMOUNT then TAX then SERVICE. For
// example, "000000913000000091000000000" splits into 000000913, 000000091 and 000000000. Leaving
// transDate and authority empty gives the blank original fields of an approval.
std::string CreditRequest(const std::string& code, const std::string& installment, const std::string& amounts,
                          const std::string& transDate = "", const std::string& authority = "")
{
    using namespace credit;
    return Telegram(kLen, {{MSGTYPE, code},
                           {TID, kShopTid},
                           {MSGNO, "000000000001"},
                           {TRANSTIME, kTransTime},
                           {INSTALLMENT, installment},
                           {AMOUNT, amounts.substr(0, 9)},
                           {TAX, amounts.substr(9, 9)},
                           {SERVICE, amounts.substr(18, 9)},
                           {CURRENCY, "KRW"},
                           {TRANSDATE, transDate},
                           {AUTHORITY, authority},
                           {NOTAX, "000000000"},
                           {POSSERIALNO, "QXPOSDM16011E278"},
                           {CR, "\r"}});
}

// An empty wcc and track2 leave those fields blank, as the income-deduction and expense-proof rows
// expect. authType is the single AUTH_TYPE byte ("0" or "1" in the rows below).
std::string CashRequest(const std::string& code, const std::string& wcc, const std::string& track2,
                        const std::string& amounts, const std::string& authType, const std::string& transDate = "",
                        const std::string& authority = "")
{
    using namespace cash;
    return Telegram(kLen, {{MSGTYPE, code},
                           {TID, kShopTid},
                           {MSGNO, "000000000001"},
                           {TRANSTIME, kTransTime},
                           {WCC, wcc},
                           {TRACK2DATA, track2},
                           {AMOUNT, amounts.substr(0, 9)},
                           {TAX, amounts.substr(9, 9)},
                           {SERVICE, amounts.substr(18, 9)},
                           {AUTH_TYPE, authType},
                           {TRANSDATE, transDate},
                           {AUTHORITY, authority},
                           {CR, "\r"}});
}

QLineEdit* Edit(Dlg& d, int id)
{
    return d.ControlAs<QLineEdit>(id);
}

// Keys typed into the field as the operator types them (each key with its text).
void Type(QLineEdit* e, const QString& text)
{
    for (QChar c : text) {
        // Qt's key codes for letters and digits equal the upper-case character, so 'x' is sent as
        // Qt::Key_X with the text "x".
        const int key = c.toUpper().unicode();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
        // Sent synchronously to the field itself, so the dialog's key handling sees each key as
        // typed. setText would bypass that handling.
        QCoreApplication::sendEvent(e, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(e, &release);
    }
}

// The field loses the focus.
void Leave(QLineEdit* e)
{
    // A direct FocusOut runs the dialog's on-leave formatting (grouping, two-digit installment)
    // without moving the real focus.
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(e, &out);
}

void Retype(QLineEdit* e, const QString& text)
{
    // Clearing first makes the typed text the whole value, and leaving afterwards applies the
    // formatting to it.
    e->clear();
    Type(e, text);
    Leave(e);
}

class SoloPaymentDlgTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The fixed clock is what makes TRANSTIME equal kTransTime in every expected request.
        qx::SetFixedNowLocal(2026, 12, 15, 9, 30, 7);
        // Zeroing the whole config keeps values from an earlier test out of the labels and
        // requests.
        std::memset(&EnvRegConfig, 0, sizeof EnvRegConfig);
        // stored at full width: the name blank-padded to 30, the terminal id to 10
        std::snprintf(EnvRegConfig.SHOPNAME, sizeof EnvRegConfig.SHOPNAME, "%-30.30s", "  한빛상회"_cp.c_str());
        std::snprintf(EnvRegConfig.SHOPTID, sizeof EnvRegConfig.SHOPTID, "%s", kShopTid.c_str());
        // Every test starts from an all-NUL buffer, which is what BufferUntouched and the
        // past-the-telegram check rely on.
        std::memset(m_buffer, 0, sizeof m_buffer);
        // Drops boxes recorded and answers queued by an earlier test, so ShownForTest and BoxTexts
        // see only this test's boxes.
        CStdMessageBox::ClearForTest();
    }
    void TearDown() override
    {
        CStdMessageBox::ClearForTest();
        qx::ResetClock();
    }

    // Runs the dialog on the buffer with act inside its run: the modal result.
    int Run(const std::function<void(Dlg&)>& act)
    {
        // A fresh dialog per run, so no radio or field state carries over between rows.
        Dlg dlg;
        OperatorDialogArgs args;
        args.answer = m_buffer;
        // The dialog writes its request through this pointer into m_buffer, where Written and
        // BufferUntouched read it.
        dlg.SetRequestBuffer(args.answer);
        // act runs inside the modal run. When act returns with the dialog still open the result is
        // kStillRunning, otherwise it is the dialog's own result (IDOK, IDCANCEL).
        return uitest::RunWith(dlg, [&] { act(dlg); });
    }

    // Copies exactly length bytes, embedded NULs included.
    std::string Written(size_t length) const { return std::string(m_buffer, length); }
    bool BufferUntouched() const
    {
        // Scans all 2048 bytes, so a write anywhere in the buffer is caught.
        for (char c : m_buffer)
            if (c != '\0')
                return false;
        return true;
    }

    char m_buffer[2048];
};

} // namespace

TEST_F(SoloPaymentDlgTest, OpeningState)
{
    const int result = Run([&](Dlg& d) {
        // The expected texts are wide literals, so the CP949 shop name must come out decoded in
        // the label.
        EXPECT_EQ(d.windowTitle(), QStringLiteral("단독결제"));
        EXPECT_EQ(d.ControlAs<QLabel>(Dlg::IDC_SHOP_NAME)->text(), QStringLiteral("가맹점명: 한빛상회"));
        EXPECT_EQ(d.ControlAs<QLabel>(Dlg::IDC_SHOP_TID)->text(), QStringLiteral("단말기번호: 7012345678"));
        EXPECT_TRUE(d.ControlAs<QRadioButton>(Dlg::IDC_CREDIT_APPROVAL)->isChecked());
        EXPECT_TRUE(d.ControlAs<QRadioButton>(Dlg::IDC_INCOME_DEDUCTION)->isChecked());
        EXPECT_EQ(d.TransKind(), Dlg::kCreditApproval);
        EXPECT_EQ(d.CashKind(), Dlg::kIncomeDeduction);

        struct Control
        {
            int id;
            QString text; // null: a radio button
            bool enabled;
        };
        // Under credit approval the three cash-kind radios start disabled, and so do the original
        // date and number fields.
        const Control controls[] = {
            {Dlg::IDC_CREDIT_APPROVAL, {}, true},
            {Dlg::IDC_CREDIT_CANCEL, {}, true},
            {Dlg::IDC_CASH_APPROVAL, {}, true},
            {Dlg::IDC_CASH_CANCEL, {}, true},
            {Dlg::IDC_INCOME_DEDUCTION, {}, false},
            {Dlg::IDC_EXPENSE_PROOF, {}, false},
            {Dlg::IDC_SELF_ISSUED, {}, false},
            {Dlg::IDC_INSTALLMENT, QStringLiteral("00"), true},
            {Dlg::IDC_AMOUNT, QStringLiteral("913"), true},
            {Dlg::IDC_TAX, QStringLiteral("91"), true},
            {Dlg::IDC_SERVICE, QStringLiteral("0"), true},
            {Dlg::IDC_ORG_DATE, QStringLiteral(""), false},
            {Dlg::IDC_ORG_AUTHNO, QStringLiteral(""), false},
        };
        for (const Control& c : controls) {
            SCOPED_TRACE(c.id);
            ASSERT_NE(d.Control(c.id), nullptr);
            EXPECT_EQ(d.Control(c.id)->isEnabled(), c.enabled);
            // QStringLiteral("") is empty but not null, so the two original fields still get their
            // text checked.
            if (!c.text.isNull()) {
                EXPECT_EQ(Edit(d, c.id)->text(), c.text);
            }
        }
        auto* approval = d.ControlAs<QLabel>(Dlg::IDC_APPROVAL_AMOUNT);
        // The sum of the opening amounts: 913 + 91 + 0 = 1,004.
        EXPECT_EQ(approval->text(), QStringLiteral("1,004"));
        EXPECT_EQ(approval->font().weight(), QFont::DemiBold);
        EXPECT_TRUE(approval->alignment() & Qt::AlignRight);
        EXPECT_TRUE(Edit(d, Dlg::IDC_AMOUNT)->alignment() & Qt::AlignRight);
        EXPECT_TRUE(Edit(d, Dlg::IDC_INSTALLMENT)->alignment() & Qt::AlignHCenter);
        EXPECT_EQ(d.ControlAs<QAbstractButton>(Dlg::IDC_REQUEST)->text(), QStringLiteral("승인요청"));
        EXPECT_TRUE(d.windowFlags() & Qt::WindowStaysOnTopHint);

        // every control inside its parent, wide enough for its text, and clear of its neighbours
        // (the form has no drop-down list)
        operatortest::SaveCheckedFormScreenshot(d, "solo-payment-dialog.png", QStringLiteral("현금영수증 거래 구분"));
    });
    // The opening alone writes nothing and closes nothing.
    EXPECT_EQ(result, kStillRunning);
    EXPECT_TRUE(BufferUntouched());
}

TEST_F(SoloPaymentDlgTest, RequestsOfEachTransaction)
{
    struct Row
    {
        const char* name;
        int kind;     // radio 1030..1033
        // The kind is clicked before the cash kind, since the cash-kind radios open disabled.
        int cashKind; // radio 1034..1036, 0: left as it is
        std::function<void(Dlg&)> keys;
        std::string expected;
    };
    // The opening amounts 913, 91 and 0 as three 9-digit fields.
    const std::string defaults = "000000913000000091000000000";
    const auto none = [](Dlg&) {};
    const Row rows[] = {
        {"credit approval as opened", Dlg::IDC_CREDIT_APPROVAL, 0, none, CreditRequest("1010", "00", defaults)},
        {"credit approval, 3 months, VAT and service charge empty", Dlg::IDC_CREDIT_APPROVAL, 0,
         [](Dlg& d) {
             // 50000 becomes AMOUNT 000050000. The cleared VAT and service fields are sent as
             // 000000000.
             Retype(Edit(d, Dlg::IDC_AMOUNT), QStringLiteral("50000"));
             Edit(d, Dlg::IDC_TAX)->clear();
             Edit(d, Dlg::IDC_SERVICE)->clear();
             // "3" goes out as INSTALLMENT "03".
             Retype(Edit(d, Dlg::IDC_INSTALLMENT), QStringLiteral("3"));
         },
         CreditRequest("1010", "03", "000050000000000000000000000")},
        {"credit cancel: the original date and approval number", Dlg::IDC_CREDIT_CANCEL, 0,
         [](Dlg& d) {
             Type(Edit(d, Dlg::IDC_ORG_DATE), QStringLiteral("261201"));
             Type(Edit(d, Dlg::IDC_ORG_AUTHNO), QStringLiteral("30012345"));
         },
         CreditRequest("1050", "00", defaults, "261201", "30012345")},
        {"credit approval after a cancel was chosen: no original fields", Dlg::IDC_CREDIT_CANCEL, 0,
         [](Dlg& d) {
             Type(Edit(d, Dlg::IDC_ORG_DATE), QStringLiteral("261201"));
             Type(Edit(d, Dlg::IDC_ORG_AUTHNO), QStringLiteral("30012345"));
             // Switching back to approval drops the typed original date and number: the expected
             // request has them blank.
             Click(d.Control(Dlg::IDC_CREDIT_APPROVAL));
         },
         CreditRequest("1010", "00", defaults)},
        {"cash receipt, income deduction: the job asks for the number", Dlg::IDC_CASH_APPROVAL, 0, none,
         CashRequest("5010", "", "", defaults, "0")},
        {"cash receipt, expense proof", Dlg::IDC_CASH_APPROVAL, Dlg::IDC_EXPENSE_PROOF, none,
         CashRequest("5010", "", "", defaults, "1")},
        {"cash receipt, self-issued: the fixed number as keyed", Dlg::IDC_CASH_APPROVAL, Dlg::IDC_SELF_ISSUED, none,
         CashRequest("5010", "K", "110100001234=", defaults, "0")},
        {"cash receipt neither checks nor sends the installment", Dlg::IDC_CASH_APPROVAL, 0,
         [](Dlg& d) { Edit(d, Dlg::IDC_INSTALLMENT)->setText(QStringLiteral("100")); },
         CashRequest("5010", "", "", defaults, "0")},
        {"cash receipt cancel", Dlg::IDC_CASH_CANCEL, Dlg::IDC_EXPENSE_PROOF,
         [](Dlg& d) {
             Type(Edit(d, Dlg::IDC_ORG_DATE), QStringLiteral("261130"));
             Type(Edit(d, Dlg::IDC_ORG_AUTHNO), QStringLiteral("123456789012"));
         },
         CashRequest("5050", "", "", defaults, "1", "261130", "123456789012")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Reset per row, because each row also checks the byte just past its telegram.
        std::memset(m_buffer, 0, sizeof m_buffer);
        const int result = Run([&](Dlg& d) {
            Click(d.Control(row.kind));
            if (row.cashKind != 0)
                Click(d.Control(row.cashKind));
            row.keys(d);
            Click(d.Control(Dlg::IDC_REQUEST));
        });
        // A valid request closes the dialog with IDOK and shows no box.
        EXPECT_EQ(result, IDOK);
        EXPECT_EQ(Written(row.expected.size()), row.expected);
        EXPECT_EQ(m_buffer[row.expected.size()], '\0') << "nothing written past the telegram";
        EXPECT_TRUE(CStdMessageBox::ShownForTest().empty());
    }
}

TEST_F(SoloPaymentDlgTest, FirstFailedCheckShowsItsBoxAndFocusesItsField)
{
    struct Row
    {
        const char* name;
        int kind;
        std::function<void(Dlg&)> keys;
        std::string message; // CP949
        int focus;
    };
    // setText bypasses the key filtering, so values typing would refuse ("-1", ten digits with
    // commas) reach the request checks.
    const auto set = [](int id, const char* text) {
        return [id, text](Dlg& d) { Edit(d, id)->setText(QString::fromUtf8(text)); };
    };
    const Row rows[] = {
        {"amount 0", Dlg::IDC_CREDIT_APPROVAL, set(Dlg::IDC_AMOUNT, "0"),
         "거래금액을 확인하여 주시기 바랍니다."_cp.str(), Dlg::IDC_AMOUNT},
        {"amount empty", Dlg::IDC_CASH_APPROVAL, set(Dlg::IDC_AMOUNT, ""),
         "거래금액을 확인하여 주시기 바랍니다."_cp.str(), Dlg::IDC_AMOUNT},
        {"amount over nine digits", Dlg::IDC_CREDIT_APPROVAL, set(Dlg::IDC_AMOUNT, "1,000,000,000"),
         "거래금액을 확인하여 주시기 바랍니다."_cp.str(), Dlg::IDC_AMOUNT},
        {"VAT over nine digits", Dlg::IDC_CREDIT_APPROVAL, set(Dlg::IDC_TAX, "1,000,000,000"),
         "부가세를 확인하여 주시기 바랍니다."_cp.str(), Dlg::IDC_TAX},
        {"service charge below 0", Dlg::IDC_CREDIT_APPROVAL, set(Dlg::IDC_SERVICE, "-1"),
         "봉사료를 확인하여 주시기 바랍니다."_cp.str(), Dlg::IDC_SERVICE},
        {"installment over 99", Dlg::IDC_CREDIT_CANCEL, set(Dlg::IDC_INSTALLMENT, "100"),
         "할부개월을 확인하여 주시기 바랍니다."_cp.str(), Dlg::IDC_INSTALLMENT},
        {"credit cancel without the original date", Dlg::IDC_CREDIT_CANCEL, set(Dlg::IDC_ORG_AUTHNO, "30012345"),
         "원승인일자를 확인하여 주시기 바랍니다."_cp.str(), Dlg::IDC_ORG_DATE},
        {"cash cancel without the original number", Dlg::IDC_CASH_CANCEL, set(Dlg::IDC_ORG_DATE, "261201"),
         "원승인번호를 확인하여 주시기 바랍니다."_cp.str(), Dlg::IDC_ORG_AUTHNO},
        {"the amount is checked before the cancel's fields", Dlg::IDC_CREDIT_CANCEL, set(Dlg::IDC_AMOUNT, ""),
         "거래금액을 확인하여 주시기 바랍니다."_cp.str(), Dlg::IDC_AMOUNT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CStdMessageBox::ClearForTest();
        QWidget* focused = nullptr;
        const int result = Run([&](Dlg& d) {
            Click(d.Control(row.kind));
            row.keys(d);
            // Focusing the request button first means the focus check below proves the dialog
            // moved the focus to the field.
            d.Control(Dlg::IDC_REQUEST)->setFocus();
            // The queued answer lets the box return at once instead of waiting for a click.
            CStdMessageBox::SetNextAnswerForTest(IDOK);
            Click(d.Control(Dlg::IDC_REQUEST));
            focused = d.focusWidget();
            EXPECT_EQ(focused, d.Control(row.focus));
        });
        EXPECT_EQ(result, kStillRunning) << "the dialog stays open";
        // Exactly one box per failed request: only the first failing check reports.
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{row.message});
        ASSERT_EQ(CStdMessageBox::ShownForTest().size(), 1u);
        EXPECT_EQ(CStdMessageBox::ShownForTest()[0].type, MB_OK);
        // A refused request writes nothing into the buffer.
        EXPECT_TRUE(BufferUntouched());
    }
}

TEST_F(SoloPaymentDlgTest, AmountsAndInstallmentAsTypedAndLeft)
{
    const int result = Run([&](Dlg& d) {
        auto* amount = Edit(d, Dlg::IDC_AMOUNT);
        auto* approval = d.ControlAs<QLabel>(Dlg::IDC_APPROVAL_AMOUNT);
        Retype(amount, QStringLiteral("1234567"));
        // Grouped on leaving. The approval label is 1,234,567 + 91 + 0 = 1,234,658.
        EXPECT_EQ(amount->text(), QStringLiteral("1,234,567"));
        EXPECT_EQ(approval->text(), QStringLiteral("1,234,658"));

        // nine digits typed stay whole once grouped; a tenth digit and a letter are not taken
        Retype(amount, QStringLiteral("123456789"));
        EXPECT_EQ(amount->text(), QStringLiteral("123,456,789"));
        Type(amount, QStringLiteral("0x"));
        EXPECT_EQ(amount->text(), QStringLiteral("123,456,789"));
        // 123,456,789 + 91 + 0 = 123,456,880, unchanged by the refused keys.
        EXPECT_EQ(approval->text(), QStringLiteral("123,456,880"));
        // an emptied field is left alone
        Retype(Edit(d, Dlg::IDC_SERVICE), QString());
        EXPECT_EQ(Edit(d, Dlg::IDC_SERVICE)->text(), QString());

        // Back to 1234567, which the request below carries as AMOUNT 001234567.
        Retype(amount, QStringLiteral("1234567"));
        auto* months = Edit(d, Dlg::IDC_INSTALLMENT);
        Retype(months, QStringLiteral("5"));
        // A single month is zero-padded on leaving.
        EXPECT_EQ(months->text(), QStringLiteral("05"));
        Type(months, QStringLiteral("7"));
        EXPECT_EQ(months->text(), QStringLiteral("05")) << "two digits at most";
        Click(d.Control(Dlg::IDC_REQUEST));
    });
    EXPECT_EQ(result, IDOK);
    // The VAT is still the opening 91, and the service field emptied above goes out as 000000000.
    EXPECT_EQ(Written(credit::kLen), CreditRequest("1010", "05", "001234567000000091000000000"));
}

TEST_F(SoloPaymentDlgTest, EnterAndEscapeDoNothingAndTheCloseBoxCancels)
{
    const int result = Run([&](Dlg& d) {
        // The keys are pressed with the amount field focused, where Enter could otherwise trigger
        // a default button.
        Edit(d, Dlg::IDC_AMOUNT)->setFocus();
        for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
            SCOPED_TRACE(key);
            uitest::PressKey(d, key);
            EXPECT_TRUE(d.IsRunning());
        }
        // The close box is the one way out here, and it gives IDCANCEL.
        d.close();
    });
    EXPECT_EQ(result, IDCANCEL);
    // Neither the swallowed keys nor the close write a request or show a box.
    EXPECT_TRUE(BufferUntouched());
    EXPECT_TRUE(CStdMessageBox::ShownForTest().empty());
}
