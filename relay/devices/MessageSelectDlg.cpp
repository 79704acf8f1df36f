#include "relay/devices/MessageSelectDlg.h"

#include "platform/Clock.h"
#include "platform/Cp949.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Foreground.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "shared/ui/MFCButtonEx.h"
#include "shared/ui/Resources.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QProgressBar>
#include <QScreen>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr BYTE kCmdSelectReq[1] = {0xA9};
constexpr BYTE kCmdSelectRes[1] = {0xB9};
constexpr int kChoiceAt = 4; // the two characters of B9, right after its command byte
constexpr int kEscPauseMs = 200;
constexpr int kEndPauseMs = 200;

constexpr DeviceAnswer kAnswers[] = {
    {{0xB9, 0, 0, 0}, 1, CMessageSelectDlg::kCodeAnswer},
};

constexpr DeviceDialogConfig kConfig{
    "CMessageSelectDlg",
    "",
    1,     // the pad's port only
    1,     // no job kind: see AcceptsKind
    1,     // running state
    3,     // initialisation answer time-out (s)
    0,     // no job limit: the countdown bounds the wait
    true,  // countdown against the time limit
    false, // reading-mode letters blanked at the end
    true,  // sign-pad frame log, no event frames, EOT undefined
    false, // no "Device ..." wording
    IDCANCEL,
    CMessageSelectDlg::kCodeAck,
    CMessageSelectDlg::kCodeNak,
    CMessageSelectDlg::kCodeEsc,
    CMessageSelectDlg::kCodeUndefined, // an EOT from the pad is undefined
    CMessageSelectDlg::kCodeLrc,
    CMessageSelectDlg::kCodeDeviceError,
    CMessageSelectDlg::kCodeUndefined,
    kAnswers,
    static_cast<int>(sizeof kAnswers / sizeof kAnswers[0]),
    true, // the choice also stands on the screen alone
    true, // one request step of its own
    false, // no signature stream
};

const QColor kBrand(9, 122, 192);

} // namespace

std::string CutCp949(const char* text, int width)
{
    std::string out;
    int i = 0;
    while (i < width && text[i] != '\0') {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0x81 && b <= 0xFE) {
            // a lead byte: its character needs the next byte within the width
            if (i + 1 >= width || text[i + 1] == '\0')
                break;
            out.append(text + i, 2);
            i += 2;
            continue;
        }
        out += static_cast<char>(b);
        ++i;
    }
    return out;
}

CMessageSelectDlg::CMessageSelectDlg(QWidget* parent) : DeviceDialog<CDialog>(parent)
{
    m_nTimeLimit = kDefaultTimeLimit;
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(235, 235, 235));
    setPalette(palette);
    setAutoFillBackground(true);
    for (int i = 0; i < kButtonCount; ++i) {
        CMFCButtonEx* button = new CMFCButtonEx(this);
        button->setObjectName(QStringLiteral("message%1").arg(i + 1));
        button->SetFaceColors(kBrand, kBrand, kBrand);
        button->SetTextColors(QColor(255, 255, 255), QColor(193, 191, 191));
        button->hide();
        QObject::connect(button, &QPushButton::clicked, this, [this, i] { OnBnClickedBtnMsg(i + 1); });
        m_buttons[i] = button;
    }
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setTextVisible(false);
    m_progress->setStyleSheet(QStringLiteral("QProgressBar { background: white; border: 1px solid rgb(205, 211, 218); "
                                             "border-radius: 0px; } QProgressBar::chunk { background: rgb(9, 122, 192); }"));
}

CMessageSelectDlg::~CMessageSelectDlg() = default;

void CMessageSelectDlg::InitVar()
{
    DeviceDialogJob::InitVar();
    m_nTimeLimit = kDefaultTimeLimit;
    m_nTitleMode = 0;
    m_nSelectIndex = 0;
    m_font = QFont();
    m_fontPixelHeight = 0;
}

const DeviceDialogConfig& CMessageSelectDlg::Config() const
{
    return kConfig;
}

const DeviceDialogTexts& CMessageSelectDlg::Texts() const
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
        "메시지 선택 요청 전체 처리 TIME-OUT 오류"_cp,
        "클래스 메인 처리 미 정의 오류"_cp,
        "사용자 종료 요청"_cp,
        "프로그램 종료 요청"_cp,
    };
    return texts;
}

int CMessageSelectDlg::ItemCount(const char* input)
{
    return (input[kCountAt] & 0x0F) * 10 + (input[kCountAt + 1] & 0x0F);
}

// --- screen ---

BOOL CMessageSelectDlg::OnInitDialog()
{
    InitLayout();
    ForceForegroundWindow(this);
    return DeviceDialog<CDialog>::OnInitDialog(); // running flag, job start posted
}

void CMessageSelectDlg::InitLayout()
{
    setWindowTitle(m_nTitleMode == 1 ? QStringLiteral("현금IC 복수계좌 선택") : QStringLiteral("신용카드 선택"));
    const SelectScreenLayout& layout = SelectScreenLayoutFor(EnvRegConfig.SCREENINFO);
    // changing the flags of a shown window hides it: set them only when they change
    if (!(windowFlags() & Qt::WindowStaysOnTopHint))
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setFixedSize(layout.width, layout.height);
    // centred on the screen it opens on
    SetPlacement(CDialog::Placement::CentreOnScreen);
    ApplyPlacement();

    // points at the screen's vertical resolution, cut toward zero
    m_fontPixelHeight = logicalDpiY() * layout.fontSize / 72;
    m_font = qx::ui::DialogFont(m_fontPixelHeight, true);

    const auto place = [](QWidget* w, const ScreenRect& r) { w->setGeometry(r.left, r.top, r.Width(), r.Height()); };
    place(m_progress, layout.progressBar);
    m_progress->setRange(0, std::max(0, m_nTimeLimit));
    m_progress->setValue(0);
    m_progress->setVisible(m_nTimeLimit > 0);

    // the first three items; the title is the pad's alone
    const int count = m_pInData ? std::min(ItemCount(m_pInData), kButtonCount) : 0;
    for (int i = 0; i < kButtonCount; ++i) {
        CMFCButtonEx* button = m_buttons[i];
        place(button, layout.buttons[i]);
        button->setFont(m_font);
        if (i < count) {
            // the callers blank-fill the slots: the fill would push a centred caption aside
            std::string caption = CutCp949(m_pInData + kItemAt + i * kSlotWidth, kPadTextWidth);
            caption.erase(caption.find_last_not_of(' ') + 1);
            button->setText(qx::Cp949ToQString(caption));
            button->show();
        } else {
            button->setText(QString());
            button->hide();
        }
        button->setShortcut(QKeySequence()); // "&" is a character of the item, not a mnemonic
    }
}

void CMessageSelectDlg::OnCountdownPosition(int position)
{
    m_progress->setValue(std::clamp(position, m_progress->minimum(), m_progress->maximum()));
}

// --- the pad request ---

void CMessageSelectDlg::OnRequestStep(int, int)
{
    OnPadMsgSelectReq();
}

void CMessageSelectDlg::OnPadMsgSelectReq()
{
    const int count = ItemCount(m_pInData);
    if (count < 1 || count > kItemMax) {
        SetErrMsg(8202, "패드 메시지 선택 요청 전문 Error"_cp);
        PostJobEnd(0, 1);
        return;
    }
    // the title line, the count, then every item followed by FS and FS alone for the slots
    // up to nine: a pad splits the list at the FS
    BYTE data[kPadTextWidth + 2 + kItemMax * (kPadTextWidth + 1)];
    BYTE* p = data;
    std::memcpy(p, m_pInData + kTitleAt, kPadTextWidth);
    p += kPadTextWidth;
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02d", count);
    std::memcpy(p, digits, 2);
    p += 2;
    const int slotCount = std::max(kPadSlotsMin, count);
    for (int i = 0; i < slotCount; ++i) {
        if (i < count) {
            std::memcpy(p, m_pInData + kItemAt + i * kSlotWidth, kPadTextWidth);
            p += kPadTextWidth;
        }
        *p++ = kFrameFs;
    }
    SendRequest(1, kCmdSelectReq, 1, data, static_cast<int>(p - data), 0, "패드 메시지 선택 요청 Serial Write Error"_cp,
                "패드 메시지 선택 요청 완료"_cp);
}

bool CMessageSelectDlg::ParseAnswer(int, int)
{
    return SetPadMsgChoice();
}

bool CMessageSelectDlg::SetPadMsgChoice()
{
    const KeptFrame& kept = Kept(1);
    // a B9 without its two characters would lend its ETX and LRC as the choice
    if (!kept.HasCommand(kCmdSelectRes, 1) || kept.DataLength(1) < kAnswerLen) {
        SetErrMsg(8301, Texts().undefined);
        return false;
    }
    SetResult(kept.m_szData + kChoiceAt, kAnswerLen, 1);
    QXLOG('I', Fn("SetPadMsgChoice").c_str(), "패드 메시지 선택 응답 전문 Set[길이:%d]"_cp, m_nResultLen);
    return true;
}

void CMessageSelectDlg::SetDlgMsgChoice()
{
    char index[kAnswerLen + 1];
    std::snprintf(index, sizeof index, "%02d", m_nSelectIndex);
    SetResult(index, kAnswerLen, 0);
    QXLOG('I', Fn("SetDlgMsgChoice").c_str(), "화면 메시지 선택 응답 전문 Set[길이:%d]"_cp, m_nResultLen);
}

// --- buttons, close box, keys ---

void CMessageSelectDlg::OnBnClickedBtnMsg(int index)
{
    if (!m_bRunning)
        return;
    m_nSelectIndex = index;
    if (m_nStep == 0)
        m_nStep = 1;
    QXLOG('N', Fn("OnBnClickedBtnMsg").c_str(), "SELECT INDEX %d"_cp, index);
    PostMessage(WM_DLG_MAIN_PROCESS, kFamilyFrame, kCodeButton);
}

void CMessageSelectDlg::ClearPadSelection()
{
    // the initialisation frame takes the list off the pad at once
    if (m_pAttached[0])
        DevInit(1, 0);
}

void CMessageSelectDlg::OnClose()
{
    QXLOG('N', Fn("OnClose").c_str(), "닫기 버튼 클릭"_cp);
    if (!m_bRunning)
        return;
    PostMessage(WM_DLG_MAIN_PROCESS, kFamilyFault, kCodeClose);
    ClearPadSelection();
}

bool CMessageSelectDlg::JobPreTranslateKey(const QKeyEvent& key)
{
    const int k = key.key();
    const bool esc = k == Qt::Key_Escape;
    if (!esc && k != Qt::Key_Return && k != Qt::Key_Enter && k != Qt::Key_Space)
        return false;
    if (esc && EnvRegConfig.KEY_EVNET != 0) {
        qx::SleepMs(kEscPauseMs);
        OnClose();
    }
    return true;
}

// --- main step ---

void CMessageSelectDlg::OnMainProcess(int family, int detail)
{
    const DeviceDialogTexts& texts = Texts();
    const std::string fn = Fn("OnDlgMainProcess");
    if (family == kFamilyFrame && m_nStep == 2) {
        QXLOG('I', fn.c_str(), "패드 기능 완료로 메세지 Skip 처리[%d:%d]"_cp, family, detail);
        return;
    }
    if (family == kFamilyFrame) {
        switch (detail) {
        case kCodeAck:
            // after the initialisation this sends the list; a later ACK sends it again
            PostRequestStep(1, 1);
            return;
        case kCodeNak:
        case kCodeEsc:
            SetErrMsg(8301, texts.answerRefused);
            PostJobEnd(0, 1);
            return;
        case kCodeAnswer:
            if (!SetPadMsgChoice()) {
                PostJobEnd(0, 1);
                return;
            }
            EotDevComSend(1);
            m_nStep = 2;
            m_nJobState = 0;
            PostJobEnd(1, 1);
            return;
        case kCodeButton:
            SetDlgMsgChoice();
            ClearPadSelection();
            m_nStep = 2;
            m_nJobState = 0;
            PostJobEnd(1, 1);
            return;
        default:
            break;
        }
    } else if (family == kFamilyFault) {
        if (detail == kCodeLrc)
            SetErrMsg(8301, texts.lrc);
        else if (detail == kCodeDeviceError)
            SetDeviceErrorRecord(1);
        else if (detail == kCodeClose)
            SetErrMsg(8208, texts.userExit);
        else
            SetErrMsg(8301, texts.undefined);
        PostJobEnd(0, 1);
        return;
    } else if (family == kFamilyTimeout) {
        if (detail == static_cast<int>(kTimerAnswer1)) {
            QXLOG('W', fn.c_str(), "패드 초기화 TIME-OUT 예외 처리로 SKIP"_cp);
            return; // the screen goes on alone
        }
        if (detail == static_cast<int>(kTimerCountdown)) {
            SetErrMsg(8302, texts.jobTimeout);
            PostJobEnd(0, 1);
            return;
        }
    }
    QXLOG('W', fn.c_str(), "메인 미정의 수신:%ld"_cp, static_cast<long>(family));
}

void CMessageSelectDlg::CloseRun(int result)
{
    qx::SleepMs(kEndPauseMs);
    DeviceDialog<CDialog>::CloseRun(result);
}
