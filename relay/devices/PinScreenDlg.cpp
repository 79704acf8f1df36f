#include "relay/devices/PinScreenDlg.h"

#include "relay/core/EnvRegConfig.h"
#include "relay/core/Foreground.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/devices/DevPad.h"
#include "shared/ui/MFCButtonEx.h"
#include "shared/ui/QXMessageBox.h"
#include "shared/ui/QXStatic.h"
#include "shared/ui/Resources.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProgressBar>
#include <QScreen>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// what the field shows for each keyed digit
constexpr char16_t kMaskChar = u'\u25CF';

constexpr DeviceDialogConfig kConfig{
    "CPinScreenDlg",
    "",
    1, // one (unused) port member
    0, // no job kinds
    CPinScreenDlg::kRunWaiting,
    0,    // no initialisation
    0,    // no job limit: the countdown bounds the entry
    true, // countdown against the time limit
    true, // no port, no reading-mode letters
    false,
    false,
    IDCANCEL, // a failed entry ends with IDCANCEL
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    nullptr,
    0,
    true, // on screen alone
    false,
    false, // no signature stream
};

} // namespace

CPinScreenDlg::CPinScreenDlg(QWidget* parent) : DeviceDialog<CDialog>(parent)
{
    std::memset(m_szPin, 0, sizeof m_szPin);
    m_nTimeLimit = kDefaultTimeLimit;

    // the field shows only the mask: no digit ever stands in the control
    m_keys.Create(this, kPinMax);
    for (int d = 0; d <= 9; ++d)
        QObject::connect(m_keys.digits[d], &QPushButton::clicked, this,
                         [this, d] { OnDigit(static_cast<char>('0' + d)); });
    QObject::connect(m_keys.clear, &QPushButton::clicked, this, [this] { OnClear(); });
    QObject::connect(m_keys.back, &QPushButton::clicked, this, [this] { OnBack(); });
    QObject::connect(m_keys.ok, &QPushButton::clicked, this, [this] { OnBnClickedBtnOk(); });
    QObject::connect(m_keys.exit, &QPushButton::clicked, this, [this] { OnBnClickedBtnExit(); });
}

CPinScreenDlg::~CPinScreenDlg()
{
    WipeEntry();
}

void CPinScreenDlg::InitVar()
{
    DeviceDialogJob::InitVar();
    m_nTimeLimit = kDefaultTimeLimit;
    m_nPromptVariant = 0;
    m_keys.buttonFont = QFont();
    m_keys.keyFont = QFont();
    WipeEntry();
}

const DeviceDialogConfig& CPinScreenDlg::Config() const
{
    return kConfig;
}

const DeviceDialogTexts& CPinScreenDlg::Texts() const
{
    static const DeviceDialogTexts texts{
        "비밀번호 요청 송/수신 포인트 버퍼 NULL Error"_cp,
        "리더기 기능 요청 구분 오류"_cp,
        "리더기 시리얼 Class NULL Error"_cp,
        "리더기 초기화 Serial Write Error"_cp,
        "리더기 거래 거절(NAK/ESC/EOT) 종료 수신"_cp,
        "리더기 시리얼 응답 데이터 미 정의 오류"_cp,
        "거래 거절(ACK/NAK/EOT) 종료 수신"_cp,
        "시리얼 응답 데이터 LRC 체크 오류"_cp,
        "시리얼 응답 데이터 미 정의 오류"_cp,
        "기능 요청 시리얼 응답 TIME-OUT 오류"_cp,
        "비밀번호 요청 전체 처리 TIME-OUT 오류"_cp,
        "클래스 메인 처리 미 정의 오류"_cp,
        "사용자 종료 요청"_cp,
        "프로그램 종료 요청"_cp,
    };
    return texts;
}

BOOL CPinScreenDlg::OnInitDialog()
{
    // the keypad talks to no device: a port left in the members is never attached
    for (CSerialProc*& port : m_pSerial)
        port = nullptr;
    // the customer must see the keypad
    SetShowFlag(1);
    WipeEntry();
    InitLayout();
    ForceForegroundWindow(this);
    return DeviceDialog<CDialog>::OnInitDialog(); // running flag, job start posted
}

void CPinScreenDlg::InitLayout()
{
    const bool several = m_nPromptVariant == 1;
    m_keys.Lay(this, PinScreenLayoutFor(EnvRegConfig.SCREENINFO),
               several ? QStringLiteral("복수계좌 비밀번호 입력") : QStringLiteral("출금계좌 비밀번호 입력"),
               several ? QStringLiteral("복수계좌 비밀번호를 입력해주세요")
                       : QStringLiteral("출금계좌 비밀번호를 입력해주세요"),
               QStringLiteral("(Please enter customer password)"), m_nTimeLimit);
    ShowEntry();
}

// --- job ---

bool CPinScreenDlg::AcceptsJob()
{
    m_bOkPosted = false;
    m_nStep = kRunWaiting;
    return true;
}

void CPinScreenDlg::SetRunState(int state)
{
    m_nJobState = state;
    m_nStep = state; // the main step's log line shows it
}

bool CPinScreenDlg::Waiting() const
{
    return m_bRunning && m_nJobState == kRunWaiting;
}

void CPinScreenDlg::OnMainProcess(int family, int detail)
{
    const std::string fn = Fn("OnDlgMainProcess");
    // one result per run: a time-out and "입력" queued together give the first one's result, and no
    // PIN block is built after a time-out or an exit
    if (m_nJobState != kRunWaiting) {
        QXLOG('I', fn.c_str(), "비밀번호 처리 완료로 메세지 Skip 처리[%d:%d]"_cp, family, detail);
        return;
    }
    if (family == kFamilyFrame) {
        const bool built = SetDlgPinRes();
        SetRunState(kRunBuilt);
        PostJobEnd(built ? 1 : 0, 0);
        return;
    }
    if (family == kFamilyFault) {
        SetRunState(kRunBuilt);
        SetErrMsg(8208, Texts().userExit);
        PostJobEnd(0, 0);
        return;
    }
    if (family == kFamilyTimeout) {
        SetRunState(kRunBuilt);
        SetErrMsg(8302, Texts().jobTimeout);
        PostJobEnd(0, 0);
        return;
    }
    QXLOG('W', fn.c_str(), "메인 미정의 수신:%ld"_cp, static_cast<long>(family));
}

bool CPinScreenDlg::SetDlgPinRes()
{
    const std::string fn = Fn("SetDlgPinRes");
    QXLOG('I', fn.c_str(), "비밀번호 요청 응답 Set"_cp);
    const char* in = m_pInData;
    // the card number ends at the first "=" or blank of the first 19 bytes, else it is all 19
    int cardLength = kCardNoScan;
    bool ended = false;
    bool digits = true;
    for (int i = 0; i < kCardNoScan; ++i) {
        const char c = in[i];
        if (c == '=' || c == ' ') {
            cardLength = i;
            ended = true;
            break;
        }
        if (c < '0' || c > '9') {
            digits = false; // a zero byte too: nothing after it is read
            break;
        }
    }
    if ((ended && cardLength < kCardNoMin) || !digits) {
        SetErrMsg(8202, "패드 핀 암호화 요청 전문 Error"_cp);
        return false;
    }
    char cardNo[kCardNoScan + 1];
    std::memcpy(cardNo, in, static_cast<std::size_t>(cardLength));
    cardNo[cardLength] = '\0';

    char block[kAnsBlockLen];
    CDevPad pad;
    const int made = pad.MakePinBlock(block, m_szPin, cardNo, m_nPinLen);
    GFWipeBuffer(cardNo, sizeof cardNo);
    if (!made) {
        // the card number and the PIN are digits: only the key material can be refused
        GFWipeBuffer(block, sizeof block);
        SetErrMsg(8204, GFErrText(8204));
        return false;
    }
    std::memset(m_szResult, ' ', kAnswerLen);
    char count[3];
    std::snprintf(count, sizeof count, "%02d", m_nPinLen);
    std::memcpy(m_szResult + kAnsCountAt, count, 2);
    std::memcpy(m_szResult + kAnsFixedAt, "01", 2);
    std::memcpy(m_szResult + kAnsBlockAt, block, kAnsBlockLen);
    GFWipeBuffer(block, sizeof block);
    m_nResultLen = kAnswerLen;
    return true;
}

void CPinScreenDlg::CloseRun(int result)
{
    // the entry and the answer leave only through the caller's buffer
    WipeEntry();
    GFWipeBuffer(m_szResult, sizeof m_szResult);
    m_nResultLen = 0;
    // a notice still open ends with the run, so the caller gets its answer without a click
    if (m_pBox)
        m_pBox->EndDialog(IDOK);
    DeviceDialog<CDialog>::CloseRun(result);
}

void CPinScreenDlg::OnRunEnd()
{
    WipeEntry();
    DeviceDialog<CDialog>::OnRunEnd();
}

void CPinScreenDlg::OnCountdownPosition(int position)
{
    m_keys.progress->setValue(std::clamp(position, m_keys.progress->minimum(), m_keys.progress->maximum()));
}

// --- entry ---

void CPinScreenDlg::WipeEntry()
{
    GFWipeBuffer(m_szPin, sizeof m_szPin);
    m_nPinLen = 0;
    m_bOkPosted = false;
    if (m_keys.field)
        m_keys.field->clear();
}

void CPinScreenDlg::ShowEntry()
{
    m_keys.field->setText(QString(m_nPinLen, QChar(kMaskChar)));
    m_keys.field->setCursorPosition(m_nPinLen);
}

void CPinScreenDlg::OnDigit(char digit)
{
    if (!Waiting() || m_bOkPosted)
        return;
    if (m_nPinLen < kPinMax) {
        m_szPin[m_nPinLen++] = digit;
        ShowEntry();
        return;
    }
    m_keys.field->setFocus();
    m_keys.field->setCursorPosition(m_nPinLen);
}

void CPinScreenDlg::OnBack()
{
    if (!Waiting() || m_bOkPosted)
        return;
    if (m_nPinLen > 0) {
        m_szPin[--m_nPinLen] = '\0';
        ShowEntry();
        return;
    }
    m_keys.field->setFocus();
    m_keys.field->setCursorPosition(0);
}

void CPinScreenDlg::OnClear()
{
    if (!Waiting() || m_bOkPosted)
        return;
    GFWipeBuffer(m_szPin, sizeof m_szPin);
    m_nPinLen = 0;
    ShowEntry();
}

void CPinScreenDlg::OnBnClickedBtnOk()
{
    QXLOG('I', Fn("OnBnClickedBtnOk").c_str(), "입력 버튼 클릭"_cp);
    if (!Waiting() || m_bOkPosted || m_pBox)
        return;
    if (m_nPinLen >= kPinMin) {
        m_bOkPosted = true;
        PostMessage(WM_DLG_MAIN_PROCESS, kFamilyFrame, kDetailOk);
        return;
    }
    // too short: a notice, and the entry goes on under the same countdown
    CQXMessageBox box("비밀번호를 확인하여 주십시오"_cp, 0, 0, 1, this);
    m_pBox = &box;
    box.DoModal();
    m_pBox = nullptr;
    if (Waiting())
        m_keys.field->setFocus();
}

void CPinScreenDlg::OnBnClickedBtnExit()
{
    QXLOG('I', Fn("OnBnClickedBtnExit").c_str(), "종료 버튼 클릭"_cp);
    PostUserExit();
}

void CPinScreenDlg::OnClose()
{
    QXLOG('I', Fn("OnClose").c_str(), "닫기 버튼 클릭"_cp);
    PostUserExit();
}

void CPinScreenDlg::PostUserExit()
{
    if (m_bRunning)
        PostMessage(WM_DLG_MAIN_PROCESS, kFamilyFault, kDetailExit);
}

bool CPinScreenDlg::JobPreTranslateKey(const QKeyEvent& key)
{
    const int k = key.key();
    const Qt::KeyboardModifiers mods = key.modifiers();
    const bool keypad = (mods & Qt::KeypadModifier) != 0;
    if (k == Qt::Key_F4 && (mods & Qt::AltModifier))
        return false; // the window's close request
    if (k >= Qt::Key_0 && k <= Qt::Key_9 && !(mods & (Qt::ControlModifier | Qt::AltModifier))) {
        OnDigit(static_cast<char>('0' + (k - Qt::Key_0)));
        return true;
    }
    if (k == Qt::Key_Backspace || k == Qt::Key_Delete || (keypad && (k == Qt::Key_Period || k == Qt::Key_Comma))) {
        OnBack();
        return true;
    }
    if (k == Qt::Key_Return || k == Qt::Key_Enter) {
        if (EnvRegConfig.KEY_EVNET != 0)
            OnBnClickedBtnOk();
        return true;
    }
    if (k == Qt::Key_Escape) {
        if (EnvRegConfig.KEY_EVNET != 0)
            OnBnClickedBtnExit();
        return true;
    }
    return true; // Space, letters, Tab and the rest do nothing
}
