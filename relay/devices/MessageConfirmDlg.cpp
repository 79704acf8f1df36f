#include "relay/devices/MessageConfirmDlg.h"

#include "platform/Clock.h"
#include "platform/Cp949.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Foreground.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "shared/ui/MFCButtonEx.h"
#include "shared/ui/QXStatic.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QKeySequence>
#include <QProgressBar>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr BYTE kCmdPrintReq[1] = {0xA8};
constexpr BYTE kCmdPrintRes[1] = {0xB8};
constexpr int kAnswerAt = 4; // the answer byte of B8, right after its command byte
constexpr int kEscPauseMs = 200;

// The four statics (centred lines) and the bar, in client pixels.
constexpr int kLineLeft = 12;
constexpr int kLineTop = 18;
constexpr int kLineStep = 36;
constexpr int kLineHeight = 32;
constexpr int kLineFontPx = 17;
constexpr int kLineFontMinPx = 9;
constexpr int kButtonFontPx = 16;
constexpr int kBarLeft = 40;
constexpr int kBarTop = 172;
constexpr int kBarHeight = 14;

constexpr DeviceAnswer kAnswers[] = {
    {{0xB8, 0, 0, 0}, 1, CMessageConfirmDlg::kCodeAnswer},
};

constexpr DeviceDialogConfig kConfig{
    "CMessageConfirmDlg",
    "",
    1,     // the pad's port only
    1,     // kinds: see AcceptsKind
    1,     // running state
    3,     // initialisation answer time-out (s)
    0,     // no job limit: the countdown bounds the wait
    true,  // countdown against the time limit
    false, // reading-mode letters blanked at the end
    true,  // sign-pad frame log, no event frames, EOT undefined
    false, // no "Device ..." wording
    IDCANCEL,
    CMessageConfirmDlg::kCodeAck,
    CMessageConfirmDlg::kCodeNak,
    CMessageConfirmDlg::kCodeEsc,
    CMessageConfirmDlg::kCodeUndefined, // an EOT from the pad is undefined
    CMessageConfirmDlg::kCodeLrc,
    0, // the device error frame is undefined here
    CMessageConfirmDlg::kCodeUndefined,
    kAnswers,
    static_cast<int>(sizeof kAnswers / sizeof kAnswers[0]),
    true, // the question also stands on the screen alone
    true, // one request step of its own
    false, // no signature stream
};

QColor Rgb(int r, int g, int b)
{
    return QColor(r, g, b);
}

// A caption shown as it is: "&" draws as itself and makes no keyboard shortcut.
void SetPlainCaption(CMFCButtonEx* button, const QString& text)
{
    button->setText(text);
    button->setShortcut(QKeySequence());
}

} // namespace

CMessageConfirmDlg::CMessageConfirmDlg(QWidget* parent) : DeviceDialog<CDialog>(parent)
{
    m_nTimeLimit = kDefaultCountdown;
    m_strBtnCaption = "예|"_cp.str();
    SetAnswerLetters("Y");

    // a caption bar without a close box or system menu, centred on the screen
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    SetPlacement(Placement::CentreOnScreen);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Rgb(240, 240, 240));
    setPalette(palette);
    setAutoFillBackground(true);

    m_lineFont.setFamilies({QStringLiteral("굴림"), QStringLiteral("NanumGothic"), QStringLiteral("NanumBarunGothic"),
                            QStringLiteral("NanumGothicCoding")});
    m_lineFont.setPixelSize(kLineFontPx);
    m_lineFont.setWeight(QFont::DemiBold);
    for (int i = 0; i < kLineCount; ++i) {
        m_lines[i] = new CQXStatic(this);
        m_lines[i]->setObjectName(QStringLiteral("line%1").arg(i + 1));
        m_lines[i]->SetAlignment(Qt::AlignCenter);
        m_lines[i]->setGeometry(kLineLeft, kLineTop + i * kLineStep, kWidth - 2 * kLineLeft, kLineHeight);
    }
    QFont buttonFont = m_lineFont;
    buttonFont.setPixelSize(kButtonFontPx);
    for (int i = 0; i < kButtonCount; ++i) {
        CMFCButtonEx* button = new CMFCButtonEx(this);
        button->setObjectName(QStringLiteral("button%1").arg(i + 1));
        button->SetFaceColors(Rgb(225, 225, 225), Rgb(229, 241, 251), Rgb(204, 228, 247));
        button->SetTextColors(Rgb(0, 0, 0), Rgb(0, 0, 0));
        button->setFont(buttonFont);
        button->setGeometry(0, kButtonTop, kButtonWidth, kButtonHeight);
        button->hide();
        QObject::connect(button, &QPushButton::clicked, this, [this, i] { OnBnClicked(i + 1); });
        m_buttons[i] = button;
    }
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setTextVisible(false);
    m_progress->setGeometry(kBarLeft, kBarTop, kWidth - 2 * kBarLeft, kBarHeight);
    m_progress->setStyleSheet(QStringLiteral("QProgressBar { background: white; border: 1px solid rgb(205, 211, 218); "
                                             "border-radius: 0px; } QProgressBar::chunk { background: rgb(188, 27, 50); }"));
}

CMessageConfirmDlg::~CMessageConfirmDlg() = default;

void CMessageConfirmDlg::InitVar()
{
    DeviceDialogJob::InitVar();
    m_nTimeLimit = kDefaultCountdown;
    m_strBtnCaption = "확인"_cp.str();
    SetAnswerLetters("Y");
    m_nJobKind = kKindScreen;
}

void CMessageConfirmDlg::SetAnswerLetters(const std::string& letters)
{
    std::snprintf(m_szBtnValue, sizeof m_szBtnValue, "%-3.3s", letters.c_str());
}

const DeviceDialogConfig& CMessageConfirmDlg::Config() const
{
    return kConfig;
}

const DeviceDialogTexts& CMessageConfirmDlg::Texts() const
{
    static const DeviceDialogTexts texts{
        "메시지 선택 요청 송/수신 포인트 버퍼 NULL Error"_cp,
        "메시지 선택 요청 구분 오류"_cp,
        "패드 시리얼 Class NULL Error"_cp,
        "패드 초기화 Serial Write Error"_cp,
        "패드 거래 거절(NAK/ESC) 종료 수신"_cp,
        "패드 시리얼 응답 데이터 미 정의 오류"_cp,
        "패드 거래 거절(NAK/ESC) 종료 수신"_cp,
        "패드 시리얼 응답 데이터 LRC 체크 오류"_cp,
        "패드 시리얼 응답 데이터 미 정의 오류"_cp,
        "패드 시리얼 응답 TIME-OUT 오류"_cp,
        "메시지 선택 화면 처리 TIME-OUT 오류"_cp,
        "클래스 메인 처리 미 정의 오류"_cp,
        "사용자 종료 요청"_cp,
        "프로그램 종료 요청"_cp,
    };
    return texts;
}

bool CMessageConfirmDlg::AcceptsKind(int) const
{
    // kind 1 asks the pad too; any other kind is the screen alone
    return true;
}

// --- screen ---

BOOL CMessageConfirmDlg::OnInitDialog()
{
    InitLayout();
    ForceForegroundWindow(this);
    return DeviceDialog<CDialog>::OnInitDialog(); // running flag, job start posted
}

void CMessageConfirmDlg::InitLayout()
{
    setWindowTitle(QStringLiteral("사용자 선택"));
    setFixedSize(kWidth, kHeight);
    LayoutButtons();
    SetMessageLines();
    m_progress->setRange(0, std::max(0, m_nTimeLimit));
    m_progress->setValue(0);
    m_progress->setVisible(m_nTimeLimit >= 1);
}

void CMessageConfirmDlg::LayoutButtons()
{
    // the captions up to the first empty one, three at most
    int shown = 0;
    size_t at = 0;
    const std::string& captions = m_strBtnCaption;
    while (shown < kButtonCount && at < captions.size()) {
        const size_t bar = captions.find('|', at);
        const std::string part = captions.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
        if (part.empty())
            break;
        SetPlainCaption(m_buttons[shown], qx::Cp949ToQString(part));
        ++shown;
        if (bar == std::string::npos)
            break;
        at = bar + 1;
    }
    // evenly spaced across the window's width: one button stands in the middle
    const int gap = shown > 0 ? (kWidth - shown * kButtonWidth) / (shown + 1) : 0;
    for (int i = 0; i < kButtonCount; ++i) {
        CMFCButtonEx* button = m_buttons[i];
        if (i < shown) {
            button->setGeometry((i + 1) * gap + i * kButtonWidth, kButtonTop, kButtonWidth, kButtonHeight);
            button->show();
        } else {
            SetPlainCaption(button, QString());
            button->hide();
        }
    }
}

void CMessageConfirmDlg::SetMessageLines()
{
    for (int i = 0; i < kLineCount; ++i) {
        CQXStatic* line = m_lines[i];
        line->setFont(m_lineFont);
        line->setText(QString());
        if (!m_pInData)
            continue;
        const char* slot = m_pInData + i * kLineWidth;
        const size_t length = strnlen(slot, kLineWidth);
        std::string text(slot, length);
        const size_t first = text.find_first_not_of(' ');
        if (first == std::string::npos)
            continue;
        text = text.substr(first, text.find_last_not_of(' ') - first + 1);
        line->SetText(text);
        // a full 64-byte line is wider than the window at the lines' size: it gets a smaller
        // size of the same font, so that all of it stays readable
        const int room = line->width() - 4;
        const int wide = QFontMetrics(m_lineFont).horizontalAdvance(line->text());
        if (wide > room) {
            QFont smaller = m_lineFont;
            smaller.setPixelSize(std::max(kLineFontMinPx, kLineFontPx * room / wide));
            line->setFont(smaller);
        }
    }
}

void CMessageConfirmDlg::OnCountdownPosition(int position)
{
    m_progress->setValue(std::clamp(position, m_progress->minimum(), m_progress->maximum()));
}

// --- the pad question ---

void CMessageConfirmDlg::OnRequestStep(int, int)
{
    if (m_nJobKind == kKindPad)
        OnPadComablityReq();
}

void CMessageConfirmDlg::OnPadComablityReq()
{
    // the first 28 bytes of each line, each followed by FS
    BYTE data[kLineCount * (kPadLineWidth + 1)];
    BYTE* p = data;
    for (int i = 0; i < kLineCount; ++i) {
        std::memcpy(p, m_pInData + i * kLineWidth, kPadLineWidth);
        p += kPadLineWidth;
        *p++ = kFrameFs;
    }
    SendRequest(1, kCmdPrintReq, 1, data, static_cast<int>(sizeof data), 0, "패드 전표출력 요청 Serial Write Error"_cp,
                "프린터 출력 유무 메시지 처리 완료"_cp);
}

bool CMessageConfirmDlg::ParseAnswer(int, int)
{
    return SetPadReceiptPrint();
}

bool CMessageConfirmDlg::SetPadReceiptPrint()
{
    const KeptFrame& kept = Kept(1);
    // a B8 without its answer byte would lend its ETX as the answer
    if (!kept.HasCommand(kCmdPrintRes, 1) || kept.DataLength(1) < 1) {
        SetErrMsg(8301, Texts().undefined);
        return false;
    }
    SetResult(kept.m_szData + kAnswerAt, 1, 1);
    QXLOG('I', Fn("SetPadReceiptPrint").c_str(), "패드 메시지 선택 응답 Set[길이:%d]"_cp, m_nResultLen);
    return true;
}

void CMessageConfirmDlg::SetDispReceiptPrint(int detail)
{
    const int button = detail - kCodeButton1; // 0..2
    SetResult(m_szBtnValue + button, 1, 0);
    QXLOG('I', Fn("SetDispReceiptPrint").c_str(), "화면 메시지 선택 응답 Set[%-3.3s]"_cp, m_szBtnValue);
}

// --- buttons and keys ---

void CMessageConfirmDlg::OnBnClicked(int button)
{
    if (!m_bRunning)
        return;
    static const char* const kClicks[kButtonCount] = {"버튼 클릭1"_cp, "버튼 클릭2"_cp, "버튼 클릭3"_cp};
    QXLOG('N', Fn("OnBnClickedBtn").c_str(), "%s"_cp, kClicks[button - 1]);
    PostMessage(WM_DLG_MAIN_PROCESS, kFamilyFrame, kCodeButton1 + button - 1);
    if (m_nStep == 0)
        m_nStep = 1;
}

bool CMessageConfirmDlg::JobPreTranslateKey(const QKeyEvent& key)
{
    const int k = key.key();
    const bool esc = k == Qt::Key_Escape;
    const bool enter = k == Qt::Key_Return || k == Qt::Key_Enter || k == Qt::Key_Space;
    if (!esc && !enter)
        return false;
    if (EnvRegConfig.KEY_EVNET != 0) {
        // Esc answers as the second button, Enter and Space as the first, shown or not
        if (esc) {
            qx::SleepMs(kEscPauseMs);
            OnBnClicked(2);
        } else {
            OnBnClicked(1);
        }
    }
    return true;
}

// --- main step ---

void CMessageConfirmDlg::OnMainProcess(int family, int detail)
{
    const DeviceDialogTexts& texts = Texts();
    const std::string fn = Fn("OnDlgMainProcess");
    if (m_nStep == 2) {
        QXLOG('I', fn.c_str(), "패드 기능 완료로 메세지 Skip 처리[%d:%d]"_cp, family, detail);
        return; // the first answer taken stands
    }
    if (family == kFamilyFrame) {
        switch (detail) {
        case kCodeAck:
            // after the initialisation this asks the pad; a later ACK asks again
            if (m_nJobKind == kKindPad)
                PostRequestStep(1, 1);
            return;
        case kCodeNak:
        case kCodeEsc:
            // the screen question stays until a button, a later answer or the countdown
            QXLOG('I', fn.c_str(), "패드 거절 수신, 화면 선택 대기[%d]"_cp, detail);
            return;
        case kCodeAnswer:
            if (!SetPadReceiptPrint()) {
                PostJobEnd(0, 1);
                return;
            }
            EotDevComSend(1);
            m_nStep = 2;
            m_nJobState = 0;
            PostJobEnd(1, 1);
            return;
        case kCodeButton1:
        case kCodeButton1 + 1:
        case kCodeButton1 + 2:
            SetDispReceiptPrint(detail);
            m_nStep = 2;
            m_nJobState = 0;
            PostJobEnd(1, 1);
            return;
        default:
            break;
        }
    } else if (family == kFamilyFault) {
        SetErrMsg(8301, detail == kCodeLrc ? texts.lrc : texts.undefined);
        PostJobEnd(0, 1);
        return;
    } else if (family == kFamilyTimeout) {
        if (detail == static_cast<int>(kTimerAnswer1)) {
            // the pad did not acknowledge the initialisation: the screen asks alone (a late ACK
            // still sends the pad question)
            QXLOG('W', fn.c_str(), "패드 초기화 TIME-OUT 예외 처리로 SKIP"_cp);
            return;
        }
        if (detail == static_cast<int>(kTimerCountdown)) {
            SetErrMsg(8302, texts.jobTimeout);
            PostJobEnd(0, 1);
            return;
        }
    }
    QXLOG('W', fn.c_str(), "메인 미정의 수신:%ld"_cp, static_cast<long>(family));
}
