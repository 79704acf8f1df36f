#include "relay/operator/AuthResultDlg.h"

#include "platform/Cp949.h"
#include "platform/CpLiteral.h"
#include "relay/core/CommonFn.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/OperatorDialogs.h"
#include "relay/operator/OperatorLook.h"
#include "shared/ui/MFCButtonEx.h"

#include <QFontMetrics>
#include <QGroupBox>
#include <QPlainTextEdit>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Answer fields read, at their offsets in the answer telegram: the head and message of every
// approval answer, then the credit answer's and the 640-byte cash-receipt answer's own fields.
struct AnswerFieldPos
{
    int offset;
    int width;
};
constexpr AnswerFieldPos kMsgType{0, 4};
constexpr AnswerFieldPos kApprovalNo{100, 12};   // MESSAGE characters 1 to 12
constexpr AnswerFieldPos kApprovalTime{112, 12}; // MESSAGE characters 13 to 24, YYMMDDhhmmss
constexpr AnswerFieldPos kCashTitle{136, 20};    // cash receipt: TITLE
constexpr AnswerFieldPos kIssuer{155, 20};       // credit: ISSUER
constexpr AnswerFieldPos kGiftBalance{240, 9};   // credit: GIFTBALANCE
constexpr AnswerFieldPos kCashTrack2{451, 20};   // cash receipt: TRACK2DATA (identification number)
constexpr AnswerFieldPos kCardTrack2{526, 20};   // credit: TRACK2DATA (masked card number)

// Characters of an amount text in the request.
constexpr int kAmountDigits = 9;

constexpr const char* kCrLf = "\r\n";

// Text field size: the 48 columns and the receipt's longest text (the card section with a gift
// balance, 24 lines) without a scroll bar.
constexpr int kTextPixelHeight = 12;
constexpr int kTextLines = 25;
constexpr int kMargin = 10;
constexpr int kEditFrame = 2;
constexpr int kScrollBarRoom = 20;
// the text cursor's width past a full line, so a line of 48 cells never scrolls
constexpr int kCursorRoom = 2;
constexpr int kButtonWidth = 90;
constexpr int kButtonHeight = 30;

// The leading whole number of a text (blanks before it skipped), 0 when it holds none.
long long WholeNumber(const std::string& text)
{
    return std::strtoll(text.c_str(), nullptr, 10);
}

std::string Separator()
{
    return std::string(CAuthResultDlg::kLineWidth, '-');
}

// The label as written and the value right-aligned in 35 columns (an empty value, or one too wide,
// leaves the label alone).
std::string Line(const char* label, const std::string& value)
{
    char padded[CAuthResultDlg::kValueWidth + 1];
    GFPadLeft(padded, CAuthResultDlg::kValueWidth, value.c_str(), ' ');
    return label + std::string(padded);
}

std::string AmountText(long long amount)
{
    char digits[32];
    std::snprintf(digits, sizeof digits, "%lld", amount);
    return FormatAmountText(digits);
}

// A 9-character amount of the request read as a whole number; 0 when there is none.
int RequestAmount(const char* text)
{
    if (!text)
        return 0;
    return static_cast<int>(WholeNumber(std::string(text, strnlen(text, kAmountDigits))));
}

} // namespace

std::string FormatAmountText(const std::string& text)
{
    std::string number;
    for (char c : text)
        if (c != ',')
            number += c;
    if (number.empty())
        return {};
    char out[64];
    GFFormatAmount(out, sizeof out, std::strtod(number.c_str(), nullptr));
    std::string formatted(out);
    // the formatter ends the whole number with "."
    if (!formatted.empty())
        formatted.pop_back();
    return formatted;
}

CAuthResultDlg::CAuthResultDlg(QWidget* parent) : CDialog(parent)
{
    m_textFont.setFamilies({QStringLiteral("NanumGothicCoding")});
    m_textFont.setStyleHint(QFont::TypeWriter);
    m_textFont.setFixedPitch(true);
    m_textFont.setPixelSize(kTextPixelHeight);

    m_pGroup = new QGroupBox(this);
    m_pEdit = new QPlainTextEdit(m_pGroup);
    m_pEdit->setObjectName(QString::number(IDC_RESULT_TEXT));
    m_pEdit->setReadOnly(true);
    m_pEdit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_pEdit->setFont(m_textFont);
    // a sunken client edge of its own width and room for a scroll bar of any style, so the
    // desktop's style does not change the layout
    m_pEdit->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_pEdit->setLineWidth(kEditFrame);

    m_pOkButton = new CMFCButtonEx(QStringLiteral("확인"), this);
    m_pOkButton->setObjectName(QString::number(IDC_OK));
    QObject::connect(m_pOkButton, &QPushButton::clicked, m_pOkButton, [this] { EndDialog(IDOK); });

    // The text field holds 48 cells of the fixed-pitch face (a Hangul syllable takes two) and the
    // longest receipt; the rest of the dialog is laid out around it.
    const QFontMetrics metrics(m_textFont);
    const int frame = 2 * kEditFrame;
    const int document = 2 * static_cast<int>(m_pEdit->document()->documentMargin());
    // a cell's advance need not be whole pixels: the line is as wide as all of them together
    const int line =
        static_cast<int>(std::ceil(kLineWidth * QFontMetricsF(m_textFont).horizontalAdvance(QLatin1Char('0'))));
    const int editWidth = line + frame + document + kScrollBarRoom + kCursorRoom;
    const int editHeight = kTextLines * metrics.lineSpacing() + frame + document;
    const int groupTop = metrics.height();
    m_pEdit->setGeometry(kMargin, groupTop + kMargin / 2, editWidth, editHeight);
    const int groupWidth = editWidth + 2 * kMargin;
    const int groupHeight = editHeight + groupTop + kMargin;
    m_pGroup->setGeometry(kMargin, kMargin, groupWidth, groupHeight);
    const int dialogWidth = groupWidth + 2 * kMargin;
    m_pOkButton->setGeometry((dialogWidth - kButtonWidth) / 2, kMargin + groupHeight + kMargin, kButtonWidth,
                             kButtonHeight);
    setFixedSize(dialogWidth, kMargin + groupHeight + kMargin + kButtonHeight + kMargin);
}

CAuthResultDlg::~CAuthResultDlg() = default;

BOOL CAuthResultDlg::OnInitDialog()
{
    const BOOL r = CDialog::OnInitDialog();
    InitLayout();
    m_strResult = MakeResultText();
    std::string shown = qx::Cp949ToUtf8(m_strResult);
    // the text field breaks its lines at LF
    for (std::size_t at = shown.find(kCrLf); at != std::string::npos; at = shown.find(kCrLf, at))
        shown.erase(at, 1);
    m_pEdit->setPlainText(QString::fromStdString(shown));
    return r;
}

bool CAuthResultDlg::PreTranslateKey(const QKeyEvent& key)
{
    // only the button or the title bar ends it
    return IsOperatorSwallowedKey(key, false) || CDialog::PreTranslateKey(key);
}

void CAuthResultDlg::InitLayout()
{
    setWindowTitle(QStringLiteral("승인내역"));
    SetOperatorDialogLook(*this);
    m_pOkButton->setFocusPolicy(Qt::NoFocus);
    SetOperatorButtonLook(*m_pOkButton);
    m_pEdit->setFont(m_textFont);
}

std::string CAuthResultDlg::AnswerField(int offset, int width) const
{
    if (!m_pAnswer || offset < 0 || width <= 0 || m_nAnswerLen < offset + width)
        return {};
    return std::string(m_pAnswer + offset, strnlen(m_pAnswer + offset, static_cast<std::size_t>(width)));
}

std::string CAuthResultDlg::GetKindTitle()
{
    struct Kind
    {
        const char* code;
        const char* title;
        int receiptFlag;
    };
    const Kind kinds[] = {
        {"1010", "신용카드 승인"_cp, 0}, {"1012", "신용카드 승인"_cp, 0},   {"1050", "신용카드 취소"_cp, 0},
        {"1052", "신용카드 취소"_cp, 0}, {"5010", "현금영수증 승인"_cp, 1}, {"5050", "현금영수증 취소"_cp, 1},
    };
    const std::string code = AnswerField(kMsgType.offset, kMsgType.width);
    for (const Kind& kind : kinds) {
        if (code == kind.code) {
            m_nReceiptFlag = kind.receiptFlag;
            return kind.title;
        }
    }
    return {};
}

std::string CAuthResultDlg::MakeResultText()
{
    const std::string title = GetKindTitle();
    const std::string separator = Separator() + kCrLf;
    std::string text = kCrLf;
    if (!title.empty())
        text += std::string((kLineWidth - title.size()) / 2, ' ') + title;
    text += kCrLf;
    text += separator;
    text += Line("가 맹 점 명: "_cp, GFTrimText(EnvRegConfig.SHOPNAME)) + kCrLf + kCrLf;
    text += Line("단말기 번호: "_cp, EnvRegConfig.SHOPTID) + kCrLf;
    text += separator;
    text += Line("거 래 금 액: "_cp, AmountText(m_nAmount)) + kCrLf + kCrLf;
    text += Line("부  가   세: "_cp, AmountText(m_nTax)) + kCrLf + kCrLf;
    text += Line("봉  사   료: "_cp, AmountText(m_nService)) + kCrLf;
    text += separator;
    // three 9-digit amounts can pass 2^31 - 1 together
    const long long total = static_cast<long long>(m_nAmount) + m_nTax + m_nService;
    text += Line("승 인 금 액: "_cp, AmountText(total)) + kCrLf;
    text += separator;
    // a telegram code outside the title table has no receipt flag of its own: the flag keeps its
    // value (0 unless set before), so such an answer shows the card section
    text += m_nReceiptFlag == 1 ? MakeCashReceiptSection() : MakeCardSection();
    return text;
}

std::string CAuthResultDlg::ApprovalTime() const
{
    const std::string t = AnswerField(kApprovalTime.offset, kApprovalTime.width);
    if (t.size() != static_cast<std::size_t>(kApprovalTime.width))
        return {};
    return "20" + t.substr(0, 2) + "." + t.substr(2, 2) + "." + t.substr(4, 2) + " " + t.substr(6, 2) + ":" +
           t.substr(8, 2) + ":" + t.substr(10, 2);
}

std::string CAuthResultDlg::MakeCardSection()
{
    const std::string issuer = GFTrimText(AnswerField(kIssuer.offset, kIssuer.width));
    const std::string cardNo = GFTrimText(AnswerField(kCardTrack2.offset, kCardTrack2.width));
    // an answer that holds neither part has no card line (not a lone blank)
    const std::string card = issuer.empty() && cardNo.empty() ? std::string() : issuer + " " + cardNo;
    std::string text = Line("카 드 번 호: "_cp, card) + kCrLf + kCrLf;
    text += Line("승 인 일 자: "_cp, ApprovalTime()) + kCrLf + kCrLf;
    text += Line("승 인 번 호: "_cp, GFTrimText(AnswerField(kApprovalNo.offset, kApprovalNo.width))) + kCrLf;
    const long long gift = WholeNumber(AnswerField(kGiftBalance.offset, kGiftBalance.width));
    if (gift > 0) {
        text += kCrLf + Separator() + kCrLf;
        text += Line("기프트 잔액: "_cp, AmountText(gift)) + kCrLf;
    }
    text += Separator();
    return text;
}

std::string CAuthResultDlg::MakeCashReceiptSection()
{
    std::string text =
        Line("식 별 번 호: "_cp, GFTrimText(AnswerField(kCashTrack2.offset, kCashTrack2.width))) + kCrLf + kCrLf;
    text += Line("승 인 일 자: "_cp, ApprovalTime()) + kCrLf + kCrLf;
    text += Line("승 인 번 호: "_cp, GFTrimText(AnswerField(kApprovalNo.offset, kApprovalNo.width))) + kCrLf + kCrLf;
    text += Line("거 래 구 분: "_cp, GFTrimText(AnswerField(kCashTitle.offset, kCashTitle.width))) + kCrLf;
    text += Separator();
    return text;
}

int RunAuthResultDialog(QWidget* parent, OperatorDialogArgs& args)
{
    CAuthResultDlg dlg(parent);
    dlg.m_pAnswer = args.telegram;
    dlg.m_nAnswerLen = args.telegramLen;
    dlg.m_nAmount = RequestAmount(args.amounts[0]);
    dlg.m_nTax = RequestAmount(args.amounts[1]);
    dlg.m_nService = RequestAmount(args.amounts[2]);
    return dlg.DoModal();
}
