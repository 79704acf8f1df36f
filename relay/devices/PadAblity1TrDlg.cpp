#include "relay/devices/PadAblity1TrDlg.h"

#include "platform/Clock.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Foreground.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/devices/CardScreen.h"
#include "relay/devices/DevPad.h"
#include "shared/ui/QXButton.h"
#include "shared/ui/QXStatic.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QProgressBar>
#include <QScreen>

#include <algorithm>
#include <cstring>

namespace {

// --- request frames ---

// One field of a request frame, in the order the frame carries them.
struct ReqField
{
    enum Source {
        In,      // width bytes of the input from offset (a "line": the first 16 bytes of its slot)
        Fs,      // the separator 0x1C
        Lit,     // the characters of text
        CardNo,  // the card number of the input's first 19 bytes
        KeyText, // the pad's encrypted working key, 16 hex characters as stored
        Items    // the choice items, each followed by FS
    };
    Source source;
    int offset;
    int width;
    const char* text;
};

constexpr int kLineWidth = 16; // the pad shows 16 bytes of a 64-byte input slot
constexpr ReqField In(int offset, int width)
{
    return {ReqField::In, offset, width, nullptr};
}
constexpr ReqField Line(int offset)
{
    return In(offset, kLineWidth);
}
constexpr ReqField kFsField{ReqField::Fs, 0, 0, nullptr};

// A4: card number, FS, "01", key text, input 19-20, 21-22, lines 1 to 4 each with FS, input 279-280.
constexpr ReqField kPinEncFields[] = {
    {ReqField::CardNo, 0, 19, nullptr}, kFsField, {ReqField::Lit, 0, 2, "01"}, {ReqField::KeyText, 0, 16, nullptr},
    In(19, 2), In(21, 2), Line(23), kFsField, Line(87), kFsField, Line(151), kFsField, Line(215), kFsField,
    In(279, 2),
};
// A3: input 0, 1-2, lines 1 to 4 each with FS, input 259-260.
constexpr ReqField kPlainTextFields[] = {
    In(0, 1), In(1, 2), Line(3), kFsField, Line(67), kFsField, Line(131), kFsField, Line(195), kFsField, In(259, 2),
};
// A5: lines 1 to 4 each with FS, input 0-1.
constexpr ReqField kDisplayFields[] = {
    Line(2), kFsField, Line(66), kFsField, Line(130), kFsField, Line(194), kFsField, In(0, 2),
};
// A6: input 0-7, lines 1 to 3 with FS between.
constexpr ReqField kCustScoreFields[] = {In(0, 8), Line(8), kFsField, Line(72), kFsField, Line(136)};
// A8: lines 1 to 4 each with FS.
constexpr ReqField kReceiptPrintFields[] = {
    Line(0), kFsField, Line(64), kFsField, Line(128), kFsField, Line(192), kFsField,
};
// A9: the title (input 2-17), the count (input 0-1) as it stands, the item slots.
constexpr ReqField kMsgChoiceFields[] = {Line(2), In(0, 2), {ReqField::Items, 66, 64, nullptr}};
// AA: input 0-2, lines 1 to 3 with FS between.
constexpr ReqField kCurrencyFields[] = {In(0, 3), Line(3), kFsField, Line(67), kFsField, Line(131)};

constexpr int kCardNoWidth = 19;
constexpr int kChoiceCountAt = 0;
constexpr int kChoiceSlots = 9; // counts 0 to 9 fill nine slots; 10 fills ten

// --- answers ---

constexpr int kAnswerDataAt = 4; // after STX, L and the one command byte
constexpr int kPlainCountWidth = 2;

constexpr DeviceAnswer kAnswers[] = {
    {{0xB4, 0, 0, 0}, 1, 1}, {{0xB3, 0, 0, 0}, 1, 2}, {{0xB5, 0, 0, 0}, 1, 3}, {{0xB6, 0, 0, 0}, 1, 4},
    {{0xB8, 0, 0, 0}, 1, 5}, {{0xB9, 0, 0, 0}, 1, 6}, {{0xBA, 0, 0, 0}, 1, 7},
};

constexpr DeviceDialogConfig kConfig{
    "CPadAblity1TrDlg",
    "",
    1,     // one port
    7,     // kinds 1..7
    1,     // running state
    3,     // initialisation answer time-out (s)
    0,     // no job limit: the countdown bounds the wait for the customer
    true,  // countdown against the time limit
    false, // reading-mode letters blanked at the end
    true,  // sign-pad frames and wording
    false, // no "Device ..." wording
    IDCANCEL,
    CPadAblity1TrDlg::kCodeAck,
    CPadAblity1TrDlg::kCodeNak,
    CPadAblity1TrDlg::kCodeEsc,
    0, // the pad's EOT is an undefined frame
    CPadAblity1TrDlg::kCodeLrc,
    0, // nor does the pad send the readers' error frame
    CPadAblity1TrDlg::kCodeUndefined,
    kAnswers,
    static_cast<int>(sizeof kAnswers / sizeof kAnswers[0]),
    false, // a port is needed
    false, // request steps by job kind
    false, // no signature stream
};

// Everything one kind needs: its request, its answer and its texts (CP949).
struct KindSpec
{
    BYTE request;
    const ReqField* fields;
    int fieldCount;
    BYTE answer;
    const char* writeError;
    const char* requestDone;
    const char* checkError;
};

template <std::size_t N> constexpr int Count(const ReqField (&)[N])
{
    return static_cast<int>(N);
}

const KindSpec& KindOf(int kind)
{
    static const KindSpec table[] = {
        {0xA4, kPinEncFields, Count(kPinEncFields), 0xB4, "패드 핀 암호화 요청 Serial Write Error"_cp,
         "패드 핀 암호화 출력 요청 완료"_cp, "패드 핀 암호화 응답 전문 체크 오류"_cp},
        {0xA3, kPlainTextFields, Count(kPlainTextFields), 0xB3, "패드 핀 암호화 요청 Serial Write Error"_cp,
         "패드 암호화 하지 않은 번호 요청 완료"_cp, "패드 암호화 없는 데이터 응답 전문 체크 오류"_cp},
        {0xA5, kDisplayFields, Count(kDisplayFields), 0xB5, "패드 메시지 출력 요청 Serial Write Error"_cp,
         "패드 메시지 출력 요청 완료"_cp, "패드 메시지 출력 응답 전문 체크 오류"_cp},
        {0xA6, kCustScoreFields, Count(kCustScoreFields), 0xB6, "패드 고객만족도 요청 Serial Write Error"_cp,
         "패드 고객만족도 요청 완료"_cp, "패드 고객 만족도 조사 응답 전문 체크 오류"_cp},
        {0xA8, kReceiptPrintFields, Count(kReceiptPrintFields), 0xB8, "패드 전표출력 요청 Serial Write Error"_cp,
         "패드 전표출력 요청 완료"_cp, "패드 전표출력 응답 전문 체크 오류"_cp},
        {0xA9, kMsgChoiceFields, Count(kMsgChoiceFields), 0xB9, "패드 메시지 선택 요청 Serial Write Error"_cp,
         "패드 메시지 선택 요청 완료"_cp, "패드 메시지 선택 응답 전문 체크 오류"_cp},
        {0xAA, kCurrencyFields, Count(kCurrencyFields), 0xBA, "패드 자국통화 요청 Serial Write Error"_cp,
         "패드 자국통화 요청 완료"_cp, "패드 자국통화 선택 응답 전문 체크 오류"_cp},
    };
    return table[kind >= 1 && kind <= 7 ? kind - 1 : 0];
}

// The card number of the A4 request: the bytes before the first "=" among the first 19, else
// before the first blank, else all 19.
int CardNumberLength(const char* in)
{
    const char* end = in + kCardNoWidth;
    const char* eq = std::find(in, end, '=');
    if (eq != end)
        return static_cast<int>(eq - in);
    return static_cast<int>(std::find(in, end, ' ') - in);
}

// The data of one request frame, built field by field; wiped when done (it may hold the card
// --- screen ---

// Client rectangles and images of one screen class.
struct PadLayout
{
    int width;
    int height;
    int background;
    int textTop;
    int textHeight;
    int fontHeight;
    ScreenRect progressBar;
    ScreenRect closeButton;
    int closeNormal;
    int closePressed;
    ScreenRect exitButton;
    int exitNormal;
    int exitPressed;
};

// clang-format off
constexpr PadLayout kLayouts[] = {
    // any class outside 1 to 3
    {300, 180, 214,  58, 25, 14, {22,  99, 278, 114}, {274,  9, 290, 25}, 139, 140, {75,  134, 225, 164}, 182, 183},
    {500, 260, 304,  82, 25, 24, {58, 139, 442, 165}, {456, 14, 480, 38}, 308, 309, {125, 185, 375, 235}, 302, 303},
    {600, 360, 215, 126, 25, 28, {44, 203, 556, 233}, {548, 18, 580, 50}, 217, 218, {150, 273, 450, 333}, 230, 231},
    {800, 480, 444, 208, 30, 32, {58, 334, 742, 364}, {730, 24, 772, 66}, 435, 436, {200, 384, 600, 464}, 432, 433},
};
// clang-format on

const PadLayout& LayoutFor(int screenInfo)
{
    return kLayouts[screenInfo >= 1 && screenInfo <= 3 ? screenInfo : 0];
}

const QColor kTextColour(76, 71, 71);
const QColor kBarColour(188, 27, 50);
constexpr int kEscPauseMs = 200;

void Place(QWidget* w, const ScreenRect& r)
{
    w->setGeometry(r.left, r.top, r.Width(), r.Height());
}

} // namespace

CPadAblity1TrDlg::CPadAblity1TrDlg(QWidget* parent) : DeviceDialog<CQXDialog>(parent)
{
    m_nTimeLimit = kDefaultTimeLimit;
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(170, 182, 194)); // the panel's edge, under its last pixel row
    setPalette(pal);

    m_text = new CQXStatic(this);
    m_text->setObjectName(QStringLiteral("processText"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->SetAlignment(Qt::AlignCenter);
    m_text->SetTextColor(kTextColour);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setTextVisible(false);
    m_progress->setStyleSheet(
        QStringLiteral("QProgressBar { background: white; border: 1px solid rgb(205, 211, 218); "
                       "border-radius: 0px; } QProgressBar::chunk { background: rgb(%1, %2, %3); }")
            .arg(kBarColour.red())
            .arg(kBarColour.green())
            .arg(kBarColour.blue()));

    m_close = new CQXButton(this);
    m_close->setObjectName(QStringLiteral("close"));
    m_exit = new CQXButton(this);
    m_exit->setObjectName(QStringLiteral("exit"));
    m_exit->SetCaption(QStringLiteral("종료"));
    // the pad is the customer's keyboard: keys never press these buttons
    m_close->setFocusPolicy(Qt::NoFocus);
    m_exit->setFocusPolicy(Qt::NoFocus);
    QObject::connect(m_close, &QPushButton::clicked, this, [this] { OnBnClickedBtnClose(); });
    QObject::connect(m_exit, &QPushButton::clicked, this, [this] { OnBnClickedBtnExit(); });
}

CPadAblity1TrDlg::~CPadAblity1TrDlg() = default;

const DeviceDialogConfig& CPadAblity1TrDlg::Config() const
{
    return kConfig;
}

const DeviceDialogTexts& CPadAblity1TrDlg::Texts() const
{
    static const DeviceDialogTexts texts{
        "패드 정보 요청 송/수신 포인트 버퍼 NULL Error"_cp,
        "패드 기능 요청 구분 오류"_cp,
        "패드 시리얼 Class NULL Error"_cp,
        "패드 초기화 Serial Write Error"_cp,
        "패드 거래 거절(NAK/ESC) 종료 수신"_cp,
        "패드 시리얼 응답 데이터 미 정의 오류"_cp,
        "거래 거절(ACK/NAK.EOT) 종료 수신"_cp,
        "시리얼 응답 데이터 LRC 체크 오류"_cp,
        "시리얼 응답 데이터 미 정의 오류"_cp,
        "기능 요청 처리 TIME-OUT 오류"_cp,
        "기능 요청 전체 처리 TIME-OUT 오류"_cp,
        "클래스 메인 처리 미 정의 오류"_cp,
        "사용자 종료 요청 처리"_cp,
        "프로그램 종료 요청"_cp,
    };
    return texts;
}

QString CPadAblity1TrDlg::ProcessTextOf(int kind)
{
    switch (kind) {
    case kKindPinEnc:
    case kKindPlainText:
        return QStringLiteral("비밀번호 요청을 처리 중 입니다.");
    case kKindDisplay:
        return QStringLiteral("메세지 출력 요청을 처리 중 입니다.");
    case kKindCustScore:
        return QStringLiteral("고객만족도 요청을 처리 중 입니다.");
    case kKindReceiptPrint:
        return QStringLiteral("전표출력 선택 요청을 처리 중 입니다.");
    case kKindMsgChoice:
        return QStringLiteral("메세지 선택 요청을 처리 중 입니다.");
    case kKindCurrency:
        return QStringLiteral("자국통화 선택 요청을 처리 중 입니다.");
    default:
        return QString();
    }
}

void CPadAblity1TrDlg::SetShowWindow(int /*unused*/)
{
    SetShowFlag(1);
    if (IsRunning())
        show();
}

BOOL CPadAblity1TrDlg::OnInitDialog()
{
    Layout(EnvRegConfig.SCREENINFO);
    m_text->setText(ProcessTextOf(m_nJobKind));
    ForceForegroundWindow(this);
    return DeviceDialog<CQXDialog>::OnInitDialog(); // running flag, job start posted
}

void CPadAblity1TrDlg::Layout(int screenInfo)
{
    const PadLayout& layout = LayoutFor(screenInfo);
    setFixedSize(layout.width, layout.height);
    // centred on the screen it opens on
    SetPlacement(CDialog::Placement::CentreOnScreen);
    ApplyPlacement();
    LoadPngBackground(layout.background);

    m_text->setGeometry(10, layout.textTop, layout.width - 20, layout.textHeight);
    m_text->SetFontSize(layout.fontHeight, true, false);

    Place(m_progress, layout.progressBar);
    m_progress->setRange(0, std::max(0, m_nTimeLimit));
    m_progress->setValue(0);
    m_progress->setVisible(m_nTimeLimit > 0);

    m_close->LoadPngImage(layout.closeNormal, CQXButton::Normal);
    m_close->LoadPngImage(layout.closePressed, CQXButton::Pressed);
    Place(m_close, layout.closeButton);
    m_exit->LoadPngImage(layout.exitNormal, CQXButton::Normal);
    m_exit->LoadPngImage(layout.exitPressed, CQXButton::Pressed);
    m_exit->SetFontSize(layout.exitButton.Height() * 2 / 5, true);
    Place(m_exit, layout.exitButton);
}

// --- job start and requests ---

bool CPadAblity1TrDlg::AcceptsJob()
{
    if (m_nJobKind != kKindPinEnc)
        return true;
    char key[kPadKeyTextLen];
    const bool provisioned = CDevPad::GetPadKeyText(key);
    GFWipeBuffer(key, sizeof key);
    if (!provisioned) {
        // the PIN request cannot be sent without the pad's key text
        SetErrMsg(8204, GFErrText(8204));
        return false;
    }
    return true;
}

bool CPadAblity1TrDlg::BuildRequest(int kind, BYTE* data, int& dataLength)
{
    const KindSpec& spec = KindOf(kind);
    const char* in = m_pInData;
    FrameData d;
    for (int f = 0; f < spec.fieldCount; ++f) {
        const ReqField& field = spec.fields[f];
        switch (field.source) {
        case ReqField::In:
            d.Put(in + field.offset, field.width);
            break;
        case ReqField::Fs:
            d.Fs();
            break;
        case ReqField::Lit:
            d.Put(field.text, field.width);
            break;
        case ReqField::CardNo: {
            const int length = CardNumberLength(in + field.offset);
            if (length == 0) {
                SetErrMsg(8202, "패드 핀 암호화 요청 전문 Error"_cp);
                return false;
            }
            d.Put(in + field.offset, length);
            break;
        }
        case ReqField::KeyText: {
            char key[kPadKeyTextLen];
            if (!CDevPad::GetPadKeyText(key)) {
                SetErrMsg(8204, GFErrText(8204));
                return false;
            }
            d.Put(key, kPadKeyTextLen);
            GFWipeBuffer(key, sizeof key);
            break;
        }
        case ReqField::Items: {
            // counts 0 to 8 fill nine slots, each item followed by FS and the empty slots by FS
            // alone; counts 9 and 10 carry every item with its FS, so a pad can always split them
            const int n = GFDigitsToInt(in + kChoiceCountAt, 2);
            if (n > kMaxChoiceItems) {
                SetErrMsg(8202, "패드 메시지 선택 요청 전문 Error"_cp);
                return false;
            }
            const int slotCount = std::max(kChoiceSlots, n);
            for (int i = 1; i <= slotCount; ++i) {
                if (i <= n)
                    d.Put(in + field.offset + field.width * (i - 1), kLineWidth);
                d.Fs();
            }
            break;
        }
        }
    }
    std::memcpy(data, d.Data(), static_cast<std::size_t>(d.Count()));
    dataLength = d.Count();
    return true;
}

void CPadAblity1TrDlg::OnRequestStep(int kind, int device)
{
    const KindSpec& spec = KindOf(kind);
    BYTE data[kFrameMax];
    int dataLength = 0;
    if (!BuildRequest(kind, data, dataLength)) {
        PostJobEnd(0, 1);
        return;
    }
    SendRequest(device, &spec.request, 1, data, dataLength, 0, spec.writeError, spec.requestDone);
    GFWipeBuffer(data, sizeof data);
    // the send frame held the card number and the key text: it is not kept past the send
    GFWipeBuffer(m_Send.m_szData, sizeof m_Send.m_szData);
}

// --- main step ---

void CPadAblity1TrDlg::OnMainProcess(int family, int detail)
{
    const DeviceDialogTexts& texts = Texts();
    const std::string fn = Fn("OnDlgMainProcess");
    const bool refusal = detail == kCodeNak || detail == kCodeEsc;
    const bool answer = detail >= kKindPinEnc && detail <= kKindCurrency;

    if (family == kFamilyFrame) {
        switch (m_nStep) {
        case 0:
            if (detail == kCodeAck) {
                PostRequestStep(m_nJobKind, 1);
            } else {
                SetErrMsg(8301, refusal ? texts.initRefused : texts.answerAtInit);
                PostJobEnd(0, 1);
            }
            return;
        case 1:
            if (detail == kCodeAck) {
                // the pad asks for the request again
                PostRequestStep(m_nJobKind, 1);
                return;
            }
            if (answer) {
                if (!ParseAnswer(1, detail)) {
                    PostJobEnd(0, 1);
                    return;
                }
                m_nStep = 2;
                m_nJobState = 0; // nothing more is read
                EotDevComSend(1);
                PostJobEnd(1, 1);
                return;
            }
            SetErrMsg(8301, refusal ? texts.answerRefused : texts.undefined);
            PostJobEnd(0, 1);
            return;
        default:
            QXLOG('I', fn.c_str(), "패드 기능 완료로 메세지 Skip 처리[%d:%d]"_cp, family, detail);
            return;
        }
    }
    if (family == kFamilyFault) {
        if (detail == kCodeLrc)
            SetErrMsg(8301, texts.lrc);
        else if (detail == kCodeUserExit)
            SetErrMsg(8208, texts.userExit);
        else
            SetErrMsg(8301, texts.undefined);
        PostJobEnd(0, 1);
        return;
    }
    if (family == kFamilyTimeout) {
        SetErrMsg(8302, detail == static_cast<int>(AnswerTimer(1)) ? texts.answerTimeout : texts.jobTimeout);
        PostJobEnd(0, 1);
        return;
    }
    QXLOG('W', fn.c_str(), "메인 미정의 수신:%ld"_cp, static_cast<long>(family));
}

// --- parsers ---

bool CPadAblity1TrDlg::ParseAnswer(int device, int /*code*/)
{
    // the job kind chooses the parser: an answer of another kind fails its check
    switch (m_nJobKind) {
    case kKindPinEnc:
        return SetPadPinEnc(device);
    case kKindPlainText:
        return SetPadPlanTex(device);
    case kKindDisplay:
        return SetPadDisplay(device);
    case kKindCustScore:
        return SetPadCustScore(device);
    case kKindReceiptPrint:
        return SetPadReceiptPrint(device);
    case kKindMsgChoice:
        return SetPadMsgChoice(device);
    case kKindCurrency:
        return SetPadCurrency(device);
    default:
        SetErrMsg(8301, Texts().undefined);
        return false;
    }
}

bool CPadAblity1TrDlg::CheckAnswer(int need)
{
    const KindSpec& spec = KindOf(m_nJobKind);
    const KeptFrame& kept = Kept(1);
    if (!kept.HasCommand(&spec.answer, 1) || kept.DataLength(1) < need) {
        SetErrMsg(8301, spec.checkError);
        return false;
    }
    return true;
}

bool CPadAblity1TrDlg::SetPadPinEnc(int device)
{
    if (!CheckAnswer(kPinEncAnswerLen))
        return false;
    // digit count, "01" and the encrypted PIN block, as received
    SetResult(Kept(1).m_szData + kAnswerDataAt, kPinEncAnswerLen, device);
    QXLOG('I', Fn("SetPadPinEnc").c_str(), "패드 핀 암호화 응답 전문 Set[길이:%d]"_cp, m_nResultLen);
    return true;
}

bool CPadAblity1TrDlg::SetPadPlanTex(int device)
{
    if (!CheckAnswer(0))
        return false;
    const KeptFrame& kept = Kept(1);
    const int dataLength = kept.DataLength(1);
    const char* data = reinterpret_cast<const char*>(kept.m_szData + kAnswerDataAt);
    const int n = dataLength >= kPlainCountWidth ? GFDigitsToInt(data, kPlainCountWidth) : 0;
    if (n < 1 || n > kMaxPlainText || n > dataLength - kPlainCountWidth) {
        SetErrMsg(8202, "패드 응답 데이터 길이 오류"_cp);
        return false;
    }
    // the count and the number; the rest stays zero bytes, but for a blank fourth byte after a
    // single character
    BYTE out[kPlainTextAnswerLen];
    std::memset(out, 0, sizeof out);
    std::memcpy(out, data, static_cast<std::size_t>(kPlainCountWidth + n));
    if (n == 1)
        out[3] = ' ';
    SetResult(out, kPlainTextAnswerLen, device);
    GFWipeBuffer(out, sizeof out);
    QXLOG('I', Fn("SetPadPlanTex").c_str(), "패드 암호화 없는 응답 전문 Set[길이:%d]"_cp, m_nResultLen);
    return true;
}

bool CPadAblity1TrDlg::SetPadDisplay(int device)
{
    if (!CheckAnswer(0))
        return false;
    char out[kDisplayAnswerLen];
    std::memset(out, ' ', sizeof out);
    const auto done = "완료"_cp;
    std::memcpy(out, done.data(), done.size());
    SetResult(out, kDisplayAnswerLen, device);
    QXLOG('I', Fn("SetPadDisplay").c_str(), "패드 메시지 출력 응답 전문 Set[길이:%d]"_cp, m_nResultLen);
    return true;
}

bool CPadAblity1TrDlg::SetPadCustScore(int device)
{
    if (!CheckAnswer(kCustScoreAnswerLen))
        return false;
    SetResult(Kept(1).m_szData + kAnswerDataAt, kCustScoreAnswerLen, device);
    QXLOG('I', Fn("SetPadCustScore").c_str(), "패드 고객 만족도 조사 응답 전문 Set[길이:%d]"_cp, m_nResultLen);
    return true;
}

bool CPadAblity1TrDlg::SetPadReceiptPrint(int device)
{
    if (!CheckAnswer(kReceiptPrintAnswerLen))
        return false;
    SetResult(Kept(1).m_szData + kAnswerDataAt, kReceiptPrintAnswerLen, device);
    QXLOG('I', Fn("SetPadReceiptPrint").c_str(), "패드 전표출력 응답 전문 Set[길이:%d]"_cp, m_nResultLen);
    return true;
}

bool CPadAblity1TrDlg::SetPadMsgChoice(int device)
{
    if (!CheckAnswer(kMsgChoiceAnswerLen))
        return false;
    SetResult(Kept(1).m_szData + kAnswerDataAt, kMsgChoiceAnswerLen, device);
    QXLOG('I', Fn("SetPadMsgChoice").c_str(), "패드 메시지 선택 응답 전문 Set[길이:%d]"_cp, m_nResultLen);
    return true;
}

bool CPadAblity1TrDlg::SetPadCurrency(int device)
{
    if (!CheckAnswer(kCurrencyAnswerLen))
        return false;
    SetResult(Kept(1).m_szData + kAnswerDataAt, kCurrencyAnswerLen, device);
    QXLOG('I', Fn("SetPadCurrency").c_str(), "패드 자국통화 선택 응답 전문 Set[길이:%d]"_cp, m_nResultLen);
    return true;
}

// --- screen, keys, buttons ---

void CPadAblity1TrDlg::OnCountdownPosition(int position)
{
    m_progress->setValue(std::clamp(position, m_progress->minimum(), m_progress->maximum()));
}

bool CPadAblity1TrDlg::JobPreTranslateKey(const QKeyEvent& key)
{
    const int k = key.key();
    if (k == Qt::Key_F4 && (key.modifiers() & Qt::AltModifier))
        return true;
    const bool esc = k == Qt::Key_Escape;
    if (!esc && k != Qt::Key_Return && k != Qt::Key_Enter && k != Qt::Key_Space)
        return false;
    if (esc && EnvRegConfig.KEY_EVNET != 0) {
        qx::SleepMs(kEscPauseMs);
        QXLOG('I', Fn("PreTranslateMessage").c_str(), "닫기 버튼 클릭"_cp);
        PostUserExit();
    }
    return true;
}

void CPadAblity1TrDlg::OnBnClickedBtnClose()
{
    QXLOG('I', Fn("OnBnClickedBtnClose").c_str(), "닫기 버튼 클릭"_cp);
    PostUserExit();
}

void CPadAblity1TrDlg::OnBnClickedBtnExit()
{
    QXLOG('I', Fn("OnBnClickedBtnExit").c_str(), "종료 버튼 클릭"_cp);
    PostUserExit();
}

void CPadAblity1TrDlg::PostUserExit()
{
    if (m_bRunning)
        PostMessage(WM_DLG_MAIN_PROCESS, kFamilyFault, kCodeUserExit);
}
