/*
 * Builds one payment request telegram from the operator's input and copies it into the caller's
 * buffer: a 517-byte credit request for credit approval or cancel, or a 382-byte cash-receipt
 * request for the two cash kinds. The transaction radio group sets m_nTransKind, which decides
 * which controls are enabled, which checks CheckInput runs and which builder OnBnClickedRequest
 * calls; the cash group sets m_nCashKind, which only the cash builder reads. Amount edits are
 * reformatted when they lose focus, and their sum is shown as the approval amount. Both builders
 * share PutSharedFields through a RequestLayout of field positions, and HandOver copies the result
 * out before the dialog ends with IDOK.
 */
#include "relay/operator/SoloPaymentDlg.h"

#include "platform/Clock.h"
#include "platform/Cp949.h"
#include "platform/CpLiteral.h"
#include "relay/core/CommonFn.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/OperatorDialogs.h"
#include "relay/jobs/CreditCommon.h"
#include "relay/operator/AuthResultDlg.h"
#include "relay/operator/OperatorLook.h"
#include "shared/ui/MFCButtonEx.h"
#include "shared/ui/StdMessageBox.h"

#include <QButtonGroup>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QValidator>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr int kDialogWidth = 400;
constexpr int kDialogHeight = 494;

// A field of a request telegram: where it starts and how wide it is.
struct Field
{
    // Byte position in the telegram, counting from zero.
    int offset;
    int width;
};

// PosCreditRequest (517): the fields the dialog fills; every other one stays blank.
constexpr Field kCrMsgType{0, 4};
constexpr Field kCrTid{4, 10};
constexpr Field kCrMsgNo{14, 12};
constexpr Field kCrTransTime{26, 12};
constexpr Field kCrInstallment{139, 2};
constexpr Field kCrAmount{141, 9};
constexpr Field kCrTax{150, 9};
constexpr Field kCrService{159, 9};
constexpr Field kCrCurrency{168, 3};
constexpr Field kCrTransDate{171, 6};
constexpr Field kCrAuthority{177, 12};
constexpr Field kCrNoTax{214, 9};
constexpr Field kCrPosSerialNo{275, 16};
// The last byte of the 517-byte credit request holds the carriage return.
constexpr Field kCrCr{516, 1};
// the credit job reads the same layout
static_assert(kCrInstallment.offset == kPcrInstallment && kCrAmount.offset == kPcrAmount && kCrTax.offset == kPcrTax &&
              kCrService.offset == kPcrService && kCrCurrency.offset == kPcrCurrency &&
              kCrTransDate.offset == kPcrTransDate && kCrAuthority.offset == kPcrAuthority &&
              kCrNoTax.offset == kPcrNoTax && kCrPosSerialNo.offset == kPcrPosSerialNo && kCrCr.offset == kPcrCr &&
              CSoloPaymentDlg::kCreditRequestLen == kPcrLen);

// The cash-receipt job's POS request (382).
constexpr Field kCsMsgType{0, 4};
constexpr Field kCsTid{4, 10};
constexpr Field kCsMsgNo{14, 12};
constexpr Field kCsTransTime{26, 12};
constexpr Field kCsWcc{38, 1};
constexpr Field kCsTrack2{39, 100};
constexpr Field kCsAmount{139, 9};
constexpr Field kCsTax{148, 9};
constexpr Field kCsService{157, 9};
constexpr Field kCsAuthType{166, 1};
constexpr Field kCsTransDate{167, 6};
constexpr Field kCsAuthority{173, 12};
// 381 is the last byte of the 382-byte cash request.
constexpr Field kCsCr{381, 1};

constexpr const char* kMsgNo = "000000000001";
constexpr const char* kPosSerialNo = "QXPOSDM16011E278";
// The self-issue identification as a keyed number: its two-digit length, then the number.
constexpr const char* kSelfIssueTrack2 = "110100001234=";

// Left-justified, blank-padded, cut; no terminator.
void PutText(char* work, Field f, std::string_view text)
{
    // The whole field is blanked first, so a short or empty text leaves blanks after it: "123" in
    // a width of 10 gives "123" and seven blanks; a longer text is cut at the width.
    std::memset(work + f.offset, ' ', static_cast<std::size_t>(f.width));
    std::memcpy(work + f.offset, text.data(), std::min<std::size_t>(text.size(), static_cast<std::size_t>(f.width)));
}

void PutNumber(char* work, Field f, int value)
{
    char digits[16];
    // Nine digits, zero-padded: 913 gives "000000913"; CheckInput keeps the values passed here
    // within 0 to 999999999, so nine digits suffice.
    std::snprintf(digits, sizeof digits, "%09d", value);
    PutText(work, f, digits);
}

// YYMMDDhhmmss of now.
std::string TransTime()
{
    // Fourteen characters and the terminator; skipping the first two leaves YYMMDDhhmmss.
    char now[15];
    GFGetNowTime(now);
    return std::string(now + 2, 12);
}

std::string WithoutCommas(const QString& text)
{
    std::string out;
    // Example: "1,234" becomes "1234".
    for (char c : text.toLatin1().toStdString())
        if (c != ',')
            out += c;
    return out;
}

// atoi: leading blanks, an optional sign, the leading digits; 0 without digits.
long long LeadingNumber(const std::string& text)
{
    // Example: "12ab" gives 12 and "" gives 0; values past the long long range saturate.
    return std::strtoll(text.c_str(), nullptr, 10);
}

// The settings record's field as text up to its zero byte, white space cut at both ends where asked.
std::string RecordField(const char* field, std::size_t size, bool trim)
{
    // strnlen keeps the read inside the field even when it holds no zero byte.
    const std::string_view text(field, strnlen(field, size));
    return trim ? GFTrimText(text) : std::string(text);
}

// Typing is limited to the field's digits (commas that the amount formatting put in stay): a length
// limit on the control would also cut the grouped text the dialog sets itself.
class DigitsValidator : public QValidator
{
public:
    DigitsValidator(int maxDigits, bool grouped, QObject* parent)
        : QValidator(parent), m_maxDigits(maxDigits), m_grouped(grouped)
    {
    }

    State validate(QString& input, int&) const override
    {
        int digits = 0;
        for (QChar c : input) {
            // Each digit counts, commas pass only in grouped fields, and any other character, a
            // blank included, rejects the whole text.
            if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                ++digits;
            else if (!(m_grouped && c == QLatin1Char(',')))
                return Invalid;
        }
        // Example: with nine digits allowed, "123,456,789" is accepted but "1,234,567,890" is not;
        // an empty text is accepted.
        return digits <= m_maxDigits ? Acceptable : Invalid;
    }

private:
    int m_maxDigits;
    bool m_grouped;
};

} // namespace

struct CSoloPaymentDlg::RequestLayout
{
    // These are the nine fields both telegrams carry, so PutSharedFields can fill either one.
    Field msgType, tid, msgNo, transTime, amount, tax, service, transDate, authority;
};

CSoloPaymentDlg::CSoloPaymentDlg(QWidget* parent) : CDialog(parent)
{
    setFixedSize(kDialogWidth, kDialogHeight);
    // Controls exist from construction, so Control and Edit find them before OnInitDialog runs.
    CreateControls();
}

CSoloPaymentDlg::~CSoloPaymentDlg() = default;

QWidget* CSoloPaymentDlg::Control(int id) const
{
    return FindOperatorControl(*this, id);
}

QLineEdit* CSoloPaymentDlg::Edit(int id) const
{
    // nullptr when the id names no QLineEdit.
    return ControlAs<QLineEdit>(id);
}

void CSoloPaymentDlg::CreateControls()
{
    const auto label = [](QWidget* parent, const QString& text, int x, int y, int w) {
        QLabel* l = AddOperatorLabel(parent, text, x, y, w);
        l->setTextFormat(Qt::PlainText);
        return l;
    };
    const auto radio = [](QWidget* parent, QButtonGroup* group, int kind, int id, const QString& text, int x, int y,
                          int w) {
        auto* r = PlaceOperatorControl(new QRadioButton(text, parent), id, x, y, w);
        // The button's id in the group is the kind, so idClicked hands the kind to the handlers
        // below.
        group->addButton(r, kind);
        return r;
    };

    SetOperatorControlId(label(this, {}, 16, 10, 368), IDC_SHOP_NAME);
    SetOperatorControlId(label(this, {}, 16, 34, 368), IDC_SHOP_TID);

    auto* trans = new QGroupBox(QStringLiteral("결제 방법"), this);
    trans->setGeometry(10, 64, 380, 82);
    m_transGroup = new QButtonGroup(this);
    m_transGroup->setObjectName(QStringLiteral("transKind"));
    radio(trans, m_transGroup, kCreditApproval, IDC_CREDIT_APPROVAL, QStringLiteral("신용 승인"), 14, 22, 160);
    radio(trans, m_transGroup, kCreditCancel, IDC_CREDIT_CANCEL, QStringLiteral("신용 취소"), 190, 22, 160);
    radio(trans, m_transGroup, kCashApproval, IDC_CASH_APPROVAL, QStringLiteral("현금영수증 승인"), 14, 50, 160);
    radio(trans, m_transGroup, kCashCancel, IDC_CASH_CANCEL, QStringLiteral("현금영수증 취소"), 190, 50, 160);

    auto* cash = new QGroupBox(QStringLiteral("현금영수증 거래 구분"), this);
    cash->setGeometry(10, 152, 380, 56);
    m_cashGroup = new QButtonGroup(this);
    m_cashGroup->setObjectName(QStringLiteral("cashKind"));
    radio(cash, m_cashGroup, kIncomeDeduction, IDC_INCOME_DEDUCTION, QStringLiteral("소득공제"), 14, 22, 110);
    radio(cash, m_cashGroup, kExpenseProof, IDC_EXPENSE_PROOF, QStringLiteral("지출증빙"), 136, 22, 110);
    radio(cash, m_cashGroup, kSelfIssued, IDC_SELF_ISSUED, QStringLiteral("자진발급"), 258, 22, 110);

    // label, id, alignment, digits
    struct Row
    {
        const char16_t* text;
        int id;
        Qt::Alignment align;
        int digits;
    };
    const Row rows[] = {
        {u"거래금액", IDC_AMOUNT, Qt::AlignRight, 9},    {u"세      금", IDC_TAX, Qt::AlignRight, 9},
        {u"봉  사 료", IDC_SERVICE, Qt::AlignRight, 9},  {u"할부개월", IDC_INSTALLMENT, Qt::AlignHCenter, 2},
        {u"원거래일자", IDC_ORG_DATE, Qt::AlignLeft, 6}, {u"원승인번호", IDC_ORG_AUTHNO, Qt::AlignLeft, 12},
    };
    // Rows are 32 pixels apart from 218: the last edit sits at 378, the approval amount at 410 and
    // the request button at 448, ending at 488 inside the 494-pixel dialog.
    int y = 218;
    for (const Row& row : rows) {
        label(this, QString::fromUtf16(row.text), 20, y, 96);
        QLineEdit* e = AddOperatorEdit(this, row.id, 124, y, 262);
        e->setAlignment(row.align | Qt::AlignVCenter);
        // Only the three money fields take commas, since only their texts are rewritten by
        // FormatAmountText on focus loss.
        const bool grouped = row.id == IDC_AMOUNT || row.id == IDC_TAX || row.id == IDC_SERVICE;
        e->setValidator(new DigitsValidator(row.digits, grouped, e));
        // These four edits get focus-out handling in eventFilter; the date and approval number
        // edits do not.
        if (grouped || row.id == IDC_INSTALLMENT)
            e->installEventFilter(this);
        y += 32;
    }
    label(this, QStringLiteral("승인금액"), 20, y, 96);
    m_approvalAmount = SetOperatorControlId(label(this, {}, 124, y, 262), IDC_APPROVAL_AMOUNT);
    m_approvalAmount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_amountFont = font();
    m_amountFont.setWeight(QFont::DemiBold);
    m_approvalAmount->setFont(m_amountFont);

    m_btnRequest = SetOperatorControlId(new CMFCButtonEx(QStringLiteral("승인요청"), this), IDC_REQUEST);
    m_btnRequest->setGeometry(16, y + 38, 368, 40);

    QObject::connect(m_btnRequest, &QAbstractButton::clicked, this, [this] { OnBnClickedRequest(); });
    QObject::connect(m_transGroup, &QButtonGroup::idClicked, this, [this](int kind) { OnBnClickedTransKind(kind); });
    QObject::connect(m_cashGroup, &QButtonGroup::idClicked, this, [this](int kind) { OnBnClickedCashKind(kind); });
}

BOOL CSoloPaymentDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // data exchange towards the controls: both kinds start at their first entry
    m_nTransKind = kCreditApproval;
    m_nCashKind = kIncomeDeduction;
    // button() returns the button added under that kind in CreateControls.
    m_transGroup->button(m_nTransKind)->setChecked(true);
    m_cashGroup->button(m_nCashKind)->setChecked(true);
    InitLayout();
    m_nTransKind = kCreditApproval;
    UpdateEnableState();
    // With the defaults from InitLayout, the sum is 913 + 91 + 0 = 1004 before formatting.
    ShowApprovalAmount();
    return TRUE;
}

bool CSoloPaymentDlg::PreTranslateKey(const QKeyEvent& key)
{
    return IsOperatorSwallowedKey(key, false);
}

bool CSoloPaymentDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusOut) {
        // The installment edit is zero-padded; every other watched edit is a money field, found
        // again by its id kept as object name.
        if (watched == Edit(IDC_INSTALLMENT))
            OnEnKillfocusInstallment();
        else if (auto* e = qobject_cast<QLineEdit*>(watched))
            OnEnKillfocusAmount(e->objectName().toInt());
    }
    // The base class's result decides whether the event goes on to the edit.
    return CDialog::eventFilter(watched, event);
}

void CSoloPaymentDlg::InitLayout()
{
    setWindowTitle(QStringLiteral("단독결제"));
    SetOperatorDialogLook(*this);
    SetOperatorButtonLook(*m_btnRequest);
    const std::string shopName = RecordField(EnvRegConfig.SHOPNAME, sizeof EnvRegConfig.SHOPNAME, true);
    const std::string shopTid = RecordField(EnvRegConfig.SHOPTID, sizeof EnvRegConfig.SHOPTID, false);
    ControlAs<QLabel>(IDC_SHOP_NAME)->setText(QStringLiteral("가맹점명: ") + qx::Cp949ToQString(shopName));
    ControlAs<QLabel>(IDC_SHOP_TID)->setText(QStringLiteral("단말기번호: ") + qx::Cp949ToQString(shopTid));
    Edit(IDC_INSTALLMENT)->setText(QStringLiteral("00"));
    Edit(IDC_AMOUNT)->setText(QStringLiteral("913"));
    Edit(IDC_TAX)->setText(QStringLiteral("91"));
    Edit(IDC_SERVICE)->setText(QStringLiteral("0"));
}

void CSoloPaymentDlg::UpdateEnableState()
{
    const bool credit = m_nTransKind == kCreditApproval || m_nTransKind == kCreditCancel;
    const bool cancel = m_nTransKind == kCreditCancel || m_nTransKind == kCashCancel;
    for (int id : {IDC_INCOME_DEDUCTION, IDC_EXPENSE_PROOF, IDC_SELF_ISSUED})
        Control(id)->setEnabled(!credit);
    Control(IDC_INSTALLMENT)->setEnabled(credit);
    Control(IDC_ORG_DATE)->setEnabled(cancel);
    Control(IDC_ORG_AUTHNO)->setEnabled(cancel);
}

void CSoloPaymentDlg::OnBnClickedTransKind(int kind)
{
    m_nTransKind = kind;
    UpdateEnableState();
}

void CSoloPaymentDlg::OnBnClickedCashKind(int kind)
{
    m_nCashKind = kind;
}

void CSoloPaymentDlg::OnEnKillfocusAmount(int id)
{
    QLineEdit* e = Edit(id);
    if (e == nullptr)
        return;
    const std::string formatted = FormatAmountText(e->text().toStdString());
    // An empty result leaves the text and the approval amount as they were.
    if (formatted.empty())
        return;
    e->setText(QString::fromStdString(formatted));
    ShowApprovalAmount();
}

void CSoloPaymentDlg::OnEnKillfocusInstallment()
{
    QLineEdit* e = Edit(IDC_INSTALLMENT);
    // Example: "3" becomes "03"; empty or two-digit texts stay as they are.
    if (e->text().size() == 1)
        e->setText(QLatin1Char('0') + e->text());
}

void CSoloPaymentDlg::ShowApprovalAmount()
{
    double sum = 0;
    for (int id : {IDC_AMOUNT, IDC_TAX, IDC_SERVICE})
        sum += std::strtod(WithoutCommas(Edit(id)->text()).c_str(), nullptr);
    char text[64];
    // With no decimals, the sum of whole amounts prints as a plain integer such as "1004".
    std::snprintf(text, sizeof text, "%.0f", sum);
    m_approvalAmount->clear();
    m_approvalAmount->update();
    m_approvalAmount->setText(QString::fromStdString(FormatAmountText(text)));
}

bool CSoloPaymentDlg::CheckInput()
{
    // Shows the message modally, moves focus to the control at fault and returns false, so the
    // first failed check ends CheckInput.
    const auto fail = [this](int id, const char* message) {
        CStdMessageBox box(message, MB_OK, {}, this);
        box.DoModal();
        Control(id)->setFocus();
        return false;
    };
    const long long amount = LeadingNumber(WithoutCommas(Edit(IDC_AMOUNT)->text()));
    // Commas are removed before the leading digits are read, so "12,345" is read as 12345; a zero
    // amount is refused, unlike a zero tax or service.
    if (amount < 1 || amount > 999999999)
        return fail(IDC_AMOUNT, "거래금액을 확인하여 주시기 바랍니다."_cp);
    // The checked values are kept for PutSharedFields.
    m_nAmount = static_cast<int>(amount);
    const long long tax = LeadingNumber(WithoutCommas(Edit(IDC_TAX)->text()));
    if (tax < 0 || tax > 999999999)
        return fail(IDC_TAX, "부가세를 확인하여 주시기 바랍니다."_cp);
    m_nTax = static_cast<int>(tax);
    const long long service = LeadingNumber(WithoutCommas(Edit(IDC_SERVICE)->text()));
    if (service < 0 || service > 999999999)
        return fail(IDC_SERVICE, "봉사료를 확인하여 주시기 바랍니다."_cp);
    m_nService = static_cast<int>(service);
    const bool credit = m_nTransKind == kCreditApproval || m_nTransKind == kCreditCancel;
    const bool cancel = m_nTransKind == kCreditCancel || m_nTransKind == kCashCancel;
    // The installment is checked only for credit kinds, the only kinds that enable its control.
    if (credit) {
        const long long months = LeadingNumber(Edit(IDC_INSTALLMENT)->text().toStdString());
        if (months < 0 || months > 99)
            return fail(IDC_INSTALLMENT, "할부개월을 확인하여 주시기 바랍니다."_cp);
    }
    // Cancels are checked only for presence; the texts go into the telegram as typed, cut to their
    // field widths.
    if (cancel && Edit(IDC_ORG_DATE)->text().isEmpty())
        return fail(IDC_ORG_DATE, "원승인일자를 확인하여 주시기 바랍니다."_cp);
    if (cancel && Edit(IDC_ORG_AUTHNO)->text().isEmpty())
        return fail(IDC_ORG_AUTHNO, "원승인번호를 확인하여 주시기 바랍니다."_cp);
    return true;
}

void CSoloPaymentDlg::OnBnClickedRequest()
{
    if (!CheckInput())
        return;
    if (m_nTransKind == kCreditApproval || m_nTransKind == kCreditCancel)
        MakeCreditRequest();
    else
        MakeCashReceiptRequest();
    // The dialog ends with IDOK once a telegram is built, whether or not a request buffer was set.
    EndDialog(IDOK);
}

void CSoloPaymentDlg::PutSharedFields(char* work, const RequestLayout& layout, const char* msgType, bool cancel) const
{
    PutText(work, layout.msgType, msgType);
    PutText(work, layout.tid, RecordField(EnvRegConfig.SHOPTID, sizeof EnvRegConfig.SHOPTID, false));
    PutText(work, layout.msgNo, kMsgNo);
    PutText(work, layout.transTime, TransTime());
    PutNumber(work, layout.amount, m_nAmount);
    PutNumber(work, layout.tax, m_nTax);
    PutNumber(work, layout.service, m_nService);
    // Approvals leave the original date and approval number blank.
    if (cancel) {
        PutText(work, layout.transDate, Edit(IDC_ORG_DATE)->text().toStdString());
        PutText(work, layout.authority, Edit(IDC_ORG_AUTHNO)->text().toStdString());
    }
}

void CSoloPaymentDlg::MakeCreditRequest()
{
    char work[kCreditRequestLen];
    std::memset(work, ' ', sizeof work);
    const bool cancel = m_nTransKind == kCreditCancel;
    constexpr RequestLayout layout{kCrMsgType, kCrTid,     kCrMsgNo,     kCrTransTime, kCrAmount,
                                   kCrTax,     kCrService, kCrTransDate, kCrAuthority};
    // Approval uses 1010 and cancel uses 1050; the cash builder uses 5010 and 5050 the same way.
    PutSharedFields(work, layout, cancel ? "1050" : "1010", cancel);
    // "0"-padded to two by hand: a "%02s" pads with blanks here
    std::string months = Edit(IDC_INSTALLMENT)->text().toStdString();
    // Example: "" becomes "00" and "3" becomes "03"; the validator keeps the text at two digits at
    // most.
    while (months.size() < static_cast<std::size_t>(kCrInstallment.width))
        months.insert(months.begin(), '0');
    PutText(work, kCrInstallment, months);
    PutText(work, kCrCurrency, "KRW");
    PutText(work, kCrNoTax, "000000000");
    PutText(work, kCrPosSerialNo, kPosSerialNo);
    work[kCrCr.offset] = '\r';
    HandOver(work, kCreditRequestLen);
}

void CSoloPaymentDlg::MakeCashReceiptRequest()
{
    char work[kCashRequestLen];
    std::memset(work, ' ', sizeof work);
    const bool cancel = m_nTransKind == kCashCancel;
    constexpr RequestLayout layout{kCsMsgType, kCsTid,     kCsMsgNo,     kCsTransTime, kCsAmount,
                                   kCsTax,     kCsService, kCsTransDate, kCsAuthority};
    PutSharedFields(work, layout, cancel ? "5050" : "5010", cancel);
    // Self-issued receipts carry the fixed identification and the "K" marker; the other kinds
    // leave both fields blank.
    if (m_nCashKind == kSelfIssued) {
        PutText(work, kCsWcc, "K");
        PutText(work, kCsTrack2, kSelfIssueTrack2);
    }
    // Expense proof is "1"; income deduction and self-issued are both "0".
    PutText(work, kCsAuthType, m_nCashKind == kExpenseProof ? "1" : "0");
    work[kCsCr.offset] = '\r';
    HandOver(work, kCashRequestLen);
}

void CSoloPaymentDlg::HandOver(char* work, int length)
{
    // The caller's buffer must hold length bytes, 517 for credit and 382 for cash receipts;
    // without a buffer nothing is copied.
    if (m_pReqMsg != nullptr)
        std::memcpy(m_pReqMsg, work, static_cast<std::size_t>(length));
    // The local telegram is wiped either way.
    GFWipeBuffer(work, static_cast<std::size_t>(length));
}

int RunSoloPaymentDialog(QWidget* parent, OperatorDialogArgs& args)
{
    CSoloPaymentDlg dlg(parent);
    // Set before DoModal so the request handler can write into args.answer.
    dlg.SetRequestBuffer(args.answer);
    return dlg.DoModal();
}
