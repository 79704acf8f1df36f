#include "relay/devices/PadCustInfoDlg.h"

#include "platform/Clock.h"
#include "relay/core/DeviceSlot.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Foreground.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/core/SerialProc.h"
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
#include <string>

namespace {

constexpr BYTE kCmdPadCustReq[1] = {0xA3};
constexpr BYTE kCmdPadCustRes = 0xB3;
constexpr BYTE kCmdReaderReq[3] = {0xE0, 0x04, 0x01};
constexpr BYTE kCmdReaderRes[3] = {0xE0, 0x04, 0x04};
constexpr int kPadCountWidth = 2;
constexpr int kPadDataAt = 4; // after STX, L and the one command byte
constexpr int kEscPauseMs = 200;

constexpr DeviceDialogConfig kConfig{
    "CPadCustInfoDlg",
    "",
    3,     // devices 1, 2, 3
    0,     // no job kinds
    4,     // running state
    3,     // initialisation answer time-out (s)
    0,     // no job limit: the countdown bounds the wait
    true,  // countdown against the time limit
    false, // reading-mode letters blanked at the end
    false, // pads and readers together: the dump writer is chosen per port
    true,  // "Device ..." wording
    IDCANCEL,
    CPadCustInfoDlg::AckOf(1),
    CPadCustInfoDlg::kCodeNak,
    CPadCustInfoDlg::kCodeEsc,
    CPadCustInfoDlg::kCodeEot,
    CPadCustInfoDlg::kCodeLrc,
    CPadCustInfoDlg::kCodeDeviceError,
    CPadCustInfoDlg::kCodeUndefined,
    nullptr, // the receivers are the dialog's own
    0,
    true,  // the keypad alone when no port is set
    true,  // request steps by message
    false, // no signature stream
};

std::string DeviceText(int device, std::string_view text)
{
    return "Device[" + std::to_string(device) + "] " + std::string(text);
}

void Place(QWidget* w, const ScreenRect& r)
{
    w->setGeometry(r.left, r.top, r.Width(), r.Height());
}

} // namespace

CPadCustInfoDlg::CPadCustInfoDlg(QWidget* parent) : DeviceDialog<CDialog>(parent)
{
    m_nTimeLimit = kDefaultTimeLimit;

    // the number is shown as keyed; keys reach it only through the handlers
    m_keys.Create(this, kEntryMax);
    static const char* const digits[10] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
    for (int d = 0; d <= 9; ++d)
        QObject::connect(m_keys.digits[d], &QPushButton::clicked, this, [this, d] { OnDigits(digits[d]); });
    m_prefix = KeypadControls::MakeKey(this, QStringLiteral("010"), "key010");
    QObject::connect(m_prefix, &QPushButton::clicked, this, [this] { OnDigits("010"); });
    QObject::connect(m_keys.clear, &QPushButton::clicked, this, [this] { OnClear(); });
    QObject::connect(m_keys.back, &QPushButton::clicked, this, [this] { OnBack(); });
    QObject::connect(m_keys.ok, &QPushButton::clicked, this, [this] { OnBnClickedBtnOk(); });
    QObject::connect(m_keys.exit, &QPushButton::clicked, this, [this] { OnBnClickedBtnExit(); });
}

CPadCustInfoDlg::~CPadCustInfoDlg()
{
    WipeEntry();
}

void CPadCustInfoDlg::InitVar()
{
    DeviceDialogJob::InitVar();
    m_nTimeLimit = kDefaultTimeLimit;
    m_nAllPads = 0;
    m_nErrorDevice = 0;
    m_keys.buttonFont = QFont();
    m_keys.keyFont = QFont();
    WipeEntry();
}

const DeviceDialogConfig& CPadCustInfoDlg::Config() const
{
    return kConfig;
}

const DeviceDialogTexts& CPadCustInfoDlg::Texts() const
{
    static const DeviceDialogTexts texts{
        "식별 정보 요청 송/수신 포인트 버퍼 NULL Error"_cp,
        "리더기 기능 요청 구분 오류"_cp,
        "리더기 시리얼 Class NULL Error"_cp,
        "Device 초기화 Serial Write Error"_cp,
        "리더기 거래 거절(NAK/ESC/EOT) 종료 수신"_cp,
        "시리얼 응답 데이터 미 정의 오류"_cp,
        "리더기 거래 거절(NAK/ESC/EOT) 종료 수신"_cp,
        "시리얼 응답 데이터 LRC 체크 오류"_cp,
        "시리얼 응답 데이터 미 정의 오류"_cp,
        "기능 요청 처리 TIME-OUT 오류"_cp,
        "고객정보  요청 전체 처리 TIME-OUT 오류"_cp,
        "클래스 메인 처리 미 정의 오류"_cp,
        "사용자 종료 요청"_cp,
        "프로그램 종료 요청"_cp,
    };
    return texts;
}

bool CPadCustInfoDlg::IsPadSlot(int slot, int allPads)
{
    if (allPads == 1)
        return true;
    DeviceInfo info;
    return info.Load(slot) == 1 && info.HasSign && !info.IsCertified;
}

BOOL CPadCustInfoDlg::OnInitDialog()
{
    // the customer must see the keypad
    SetShowFlag(1);
    m_nErrorDevice = 0;
    WipeEntry();
    InitLayout();
    ForceForegroundWindow(this);
    return DeviceDialog<CDialog>::OnInitDialog(); // running flag, job start posted
}

void CPadCustInfoDlg::InitLayout()
{
    m_keys.Lay(this, PinScreenLayoutFor(EnvRegConfig.SCREENINFO), QStringLiteral("고객정보 입력"),
               QStringLiteral("고객정보를 입력해주세요"), QStringLiteral("(Please enter customer information)"),
               m_nTimeLimit);
    // "010" across the key grid, under its last row
    Place(m_prefix, CustPrefixKeyRectFor(EnvRegConfig.SCREENINFO));
    m_prefix->setFont(m_keys.keyFont);
}

// --- job ---

bool CPadCustInfoDlg::AcceptsJob()
{
    // the type of each port's device decides its request, its answer, its dump writer and what
    // a silent initialisation does
    for (int d = 1; d <= kDeviceCount; ++d)
        m_bPad[d - 1] = IsPadSlot(d, m_nAllPads);
    m_nErrorDevice = 0;
    m_bOkPosted = false;
    QXLOG('I', Fn("OnDlgJobStart").c_str(), "식별정보 요청 시작[설정 값:%d,%d,%d]"_cp, m_nSetting1, m_nSetting2,
          m_nSetting3);
    return true;
}

void CPadCustInfoDlg::OnRequestStep(int /*step*/, int device)
{
    // the device's own type names its request, whichever step was posted for it
    if (IsPadDevice(device))
        OnPadCustinfoReq(device);
    else
        OnMsrMsreadReq(device);
}

void CPadCustInfoDlg::OnPadCustinfoReq(int device)
{
    const char* in = m_pInData;
    // field 1, field 2, four display lines each closed by FS, field 3
    FrameData data;
    data.Put(in + kInPadField1At, 1);
    data.Put(in + kInPadField2At, 2);
    for (int line = 0; line < 4; ++line) {
        data.Put(in + kInPadLine1At + line * kInPadLineStep, kInPadLineLen);
        data.Fs();
    }
    data.Put(in + kInPadField3At, 2);
    SendRequest(
        device, kCmdPadCustReq, 1, data.Data(), data.Count(), 0, "패드 고객정보 요청 Serial Write Error"_cp,
        (std::string("패드["_cp) + std::to_string(device) + "] " + std::string("식별정보 요청 완료"_cp)).c_str());
}

void CPadCustInfoDlg::OnMsrMsreadReq(int device)
{
    const char* in = m_pInData;
    char letters[CSerialProc::kReadModeLength];
    std::memset(letters, ' ', sizeof letters);
    if (CSerialProc* port = Port(device))
        std::memcpy(letters, port->m_szReadMode, sizeof letters);
    // the caller's 40 bytes as they stand, FS, the port's letters, the rest of the caller's tail
    FrameData data;
    data.Put(in + kInReaderAt, kInReaderLen);
    data.Fs();
    data.Put(letters, CSerialProc::kReadModeLength);
    data.Put(in + kInReaderTailAt, kInReaderTailLen);
    SendRequest(device, kCmdReaderReq, 3, data.Data(), data.Count(), 0, "Device 식별번호 요청 Serial Write Error"_cp,
                DeviceText(device, "IC 리더기 요청 완료"_cp).c_str());
}

// --- receiving ---

FrameClass CPadCustInfoDlg::ClassifyFrame(int device, const FrameAssembly& recv)
{
    const std::string fn = Fn("OnCommDevRead");
    if (const BYTE control = recv.ControlByte())
        return DeviceControlFrame(device, control);
    if (recv.HasCommand(kCmdIcEvent, 3)) {
        QXLOG('I', fn.c_str(), "Device[%d] IC카드 이벤트 수신"_cp, device);
        return {FrameClass::Drop, 0, 0};
    }
    if (recv.HasCommand(kCmdMsEvent, 3)) {
        QXLOG('I', fn.c_str(), "Device[%d] MS카드 이벤트 수신"_cp, device);
        return {FrameClass::Drop, 0, 0};
    }
    if (recv.HasCommand(kCmdDeviceError, 3)) {
        KeepRecvFrame(device);
        // the first error frame's main step is handled first and ends the run
        if (m_nErrorDevice == 0)
            m_nErrorDevice = device;
        QXLOG('E', fn.c_str(), "Device[%d] 공통 오류 처리 수신"_cp, device);
        return {FrameClass::Post, kFamilyFault, kCodeDeviceError};
    }
    // each port keeps its own answer: a second device's answer arriving before the first one's
    // main step cannot take its place
    const BYTE padAnswer[1] = {kCmdPadCustRes};
    if (recv.HasCommand(kCmdReaderRes, 3) || recv.HasCommand(padAnswer, 1)) {
        KeepRecvFrame(device);
        return {FrameClass::Post, kFamilyFrame, device};
    }
    QXLOG('E', fn.c_str(), "Device[%d] 미 정의 데이터 수신 오류 처리"_cp, device);
    return {FrameClass::Post, kFamilyFault, kCodeUndefined};
}

// --- main step ---

void CPadCustInfoDlg::OnMainProcess(int family, int detail)
{
    const DeviceDialogTexts& texts = Texts();
    const std::string fn = Fn("OnDlgMainProcess");
    // only the first accepted answer counts: later answers, a later "입력", faults and timers
    // queued behind it change nothing
    if (m_nStep == 2 && (family == kFamilyFrame || family == kFamilyFault || family == kFamilyTimeout)) {
        QXLOG('I', fn.c_str(), "리더기 기능 완료로 메세지 Skip 처리[%d:%d]"_cp, family, detail);
        return;
    }
    if (family == kFamilyFrame) {
        if (detail >= AckOf(1) && detail <= AckOf(kDeviceCount)) {
            // after the initialisation this sends the request; every later ACK sends it again
            const int device = detail - AckOf(1) + 1;
            PostRequestStep(IsPadDevice(device) ? kStepPadRequest : kStepReaderRequest, device);
            return;
        }
        if (detail == kCodeNak || detail == kCodeEsc || detail == kCodeEot) {
            SetErrMsg(8301, texts.answerRefused);
            PostJobEnd(0, 1);
            return;
        }
        if (detail >= 1 && detail <= kDeviceCount) {
            if (!ParseAnswer(detail, detail)) {
                PostJobEnd(0, 1);
                return;
            }
            EotDevComSend(detail);
            m_nStep = 2;
            m_nJobState = 0;
            PostJobEnd(1, 1);
            return;
        }
        if (detail == kDetailKeypad) {
            SetDlgCustInfoRes();
            m_nStep = 2;
            m_nJobState = 0;
            PostJobEnd(1, 1);
            return;
        }
        SetErrMsg(8301, texts.undefined);
        PostJobEnd(0, 1);
        return;
    }
    if (family == kFamilyFault) {
        SetDeviceFaultRecord(detail, m_nErrorDevice, kCodeUserExit);
        PostJobEnd(0, 1);
        return;
    }
    if (family == kFamilyTimeout) {
        if (detail >= static_cast<int>(AnswerTimer(1)) && detail <= static_cast<int>(AnswerTimer(kDeviceCount))) {
            const int device = (detail - static_cast<int>(AnswerTimer(1))) / 100 + 1;
            if (IsPadDevice(device)) {
                // a pad that is off or busy: it gets no request, the other sources go on
                QXLOG('W', fn.c_str(), "Device[%d] 초기화 TIME-OUT 예외 처리로 SKIP"_cp, device);
                return;
            }
            SetErrMsg(8302, texts.answerTimeout);
        } else {
            SetErrMsg(8302, texts.jobTimeout);
        }
        PostJobEnd(0, 1);
        return;
    }
    QXLOG('W', fn.c_str(), "메인 미정의 수신:%ld"_cp, static_cast<long>(family));
}

// --- answer builders ---

bool CPadCustInfoDlg::ParseAnswer(int device, int /*code*/)
{
    return IsPadDevice(device) ? SetPadCustInfoRes(device) : SetMsrCustInfoRes(device);
}

bool CPadCustInfoDlg::SetPadCustInfoRes(int device)
{
    const KeptFrame& kept = Kept(device);
    const BYTE padAnswer[1] = {kCmdPadCustRes};
    if (!kept.HasCommand(padAnswer, 1)) {
        SetErrMsg(8301, "패드 고객정보 응답 전문 체크 오류"_cp);
        return false;
    }
    const int dataLength = kept.DataLength(1);
    const char* data = reinterpret_cast<const char*>(kept.m_szData + kPadDataAt);
    const int n = dataLength >= kPadCountWidth ? GFDigitsToInt(data, kPadCountWidth) : 0;
    // a count above the characters carried would take the ETX and the check byte as the number
    if (n < 1 || n > kPadCountMax || n > dataLength - kPadCountWidth) {
        SetErrMsg(8202, "패드 응답 데이터 고객정보 길이 오류"_cp);
        return false;
    }
    BYTE answer[kAnswerLen];
    std::memset(answer, ' ', sizeof answer);
    answer[kAnsEntryAt] = 'K';
    answer[kAnsMarkAt] = 'N';
    char count[3];
    std::snprintf(count, sizeof count, "%02d", n);
    std::memcpy(answer + kAnsLengthAt, count, 2);
    std::memcpy(answer + kAnsNumberAt, data + kPadCountWidth, static_cast<std::size_t>(n));
    SetResult(answer, kAnswerLen, device);
    GFWipeBuffer(answer, sizeof answer);
    QXLOG('I', Fn("SetPadCustInfoRes").c_str(), "패드 고객정보 응답 전문 Set[길이:%d]"_cp, m_nResultLen);
    return true;
}

bool CPadCustInfoDlg::SetMsrCustInfoRes(int device)
{
    const KeptFrame& kept = Kept(device);
    if (!kept.HasCommand(kCmdReaderRes, 3)) {
        SetErrMsg(8301, "Device 카드 응답 전문 체크 오류"_cp);
        return false;
    }
    const BYTE* data = kept.m_szData + kFrameDataOffset;
    const int dataLength = kept.DataLength(3);
    // the entry mark is byte 16 of the first field: a shorter field would lend its FS or bytes of
    // the next field as the marks
    const int firstEnd = GFFindFS(data, dataLength); // 1-based position of its FS
    int secondAt = 0;
    const int secondEnd = GFFindFieldChar(data, dataLength, 1, kFrameFs, secondAt);
    const int secondLength = secondEnd - 1;
    if (firstEnd == 0 || firstEnd - 1 < kReaderFirstFieldMin || secondEnd == 0 || secondLength < kReaderSecondMin ||
        secondLength > kReaderSecondMax) {
        SetErrMsg(8202, "Device 카드 응답 전문 체크 오류"_cp);
        return false;
    }
    if (data[secondAt] == '0' && data[secondAt + 1] == '0') {
        SetErrMsg(8202, "암호화 카드 정보 체크 오류"_cp);
        return false;
    }
    BYTE answer[kAnswerLen];
    std::memset(answer, ' ', sizeof answer);
    answer[kAnsEntryAt] = data[kReaderFirstFieldMin - 1];
    answer[kAnsMarkAt] = 'E';
    std::memcpy(answer + kAnsFieldAt, data, kAnsFieldLen);
    std::memcpy(answer + kAnsLengthAt, data + secondAt, static_cast<std::size_t>(secondLength));
    SetResult(answer, kAnswerLen, device);
    GFWipeBuffer(answer, sizeof answer);
    QXLOG('I', Fn("SetMsrCustInfoRes").c_str(), "Device 카드 응답 전문 Set[길이:%d]"_cp, m_nResultLen);
    return true;
}

bool CPadCustInfoDlg::SetDlgCustInfoRes()
{
    // the keys put only digits in the field
    const QByteArray text = m_keys.field->text().trimmed().toLatin1();
    const int length = std::min(static_cast<int>(text.size()), kEntryMax);
    BYTE answer[kAnswerLen];
    std::memset(answer, ' ', sizeof answer);
    answer[kAnsEntryAt] = 'K';
    answer[kAnsMarkAt] = 'N';
    char count[3];
    std::snprintf(count, sizeof count, "%02d", length);
    std::memcpy(answer + kAnsLengthAt, count, 2);
    std::memcpy(answer + kAnsNumberAt, text.constData(), static_cast<std::size_t>(length));
    SetResult(answer, kAnswerLen, 0);
    GFWipeBuffer(answer, sizeof answer);
    QXLOG('I', Fn("SetDlgCustInfoRes").c_str(), "화면 고객정보 응답 전문 Set[길이:%d]"_cp, m_nResultLen);
    return true;
}

void CPadCustInfoDlg::CloseRun(int result)
{
    // the number leaves only through the caller's buffer
    WipeEntry();
    GFWipeBuffer(m_szResult, sizeof m_szResult);
    m_nResultLen = 0;
    // a notice still open ends with the run, so the caller gets its answer without a click
    if (m_pBox)
        m_pBox->EndDialog(IDOK);
    DeviceDialog<CDialog>::CloseRun(result);
}

void CPadCustInfoDlg::OnRunEnd()
{
    WipeEntry();
    DeviceDialog<CDialog>::OnRunEnd();
}

void CPadCustInfoDlg::OnCountdownPosition(int position)
{
    m_keys.progress->setValue(std::clamp(position, m_keys.progress->minimum(), m_keys.progress->maximum()));
}

// --- keypad ---

bool CPadCustInfoDlg::EntryOpen() const
{
    return m_bRunning && !m_bOkPosted && m_nStep != 2;
}

void CPadCustInfoDlg::WipeEntry()
{
    m_bOkPosted = false;
    if (m_keys.field)
        m_keys.field->clear();
}

void CPadCustInfoDlg::FocusEntryEnd()
{
    m_keys.field->setFocus();
    m_keys.field->setCursorPosition(static_cast<int>(m_keys.field->text().size()));
}

void CPadCustInfoDlg::OnDigits(const char* digits)
{
    if (!EntryOpen())
        return;
    const QString text = m_keys.field->text();
    const int add = static_cast<int>(std::strlen(digits));
    if (text.size() + add <= kEntryMax) {
        m_keys.field->setText(text + QString::fromLatin1(digits));
        m_keys.field->setCursorPosition(static_cast<int>(m_keys.field->text().size()));
        return;
    }
    FocusEntryEnd();
}

void CPadCustInfoDlg::OnBack()
{
    if (!EntryOpen())
        return;
    QString text = m_keys.field->text();
    if (!text.isEmpty()) {
        text.chop(1);
        m_keys.field->setText(text);
        m_keys.field->setCursorPosition(static_cast<int>(text.size()));
        return;
    }
    FocusEntryEnd();
}

void CPadCustInfoDlg::OnClear()
{
    if (!EntryOpen())
        return;
    m_keys.field->clear();
}

void CPadCustInfoDlg::OnBnClickedBtnOk()
{
    QXLOG('I', Fn("OnBnClickedBtnOk").c_str(), "입력 버튼 클릭"_cp);
    if (!EntryOpen() || m_pBox)
        return;
    if (m_keys.field->text().trimmed().size() >= kEntryMin) {
        m_bOkPosted = true;
        if (m_nStep == 0)
            m_nStep = 1;
        PostMessage(WM_DLG_MAIN_PROCESS, kFamilyFrame, kDetailKeypad);
        return;
    }
    // too short: a notice, and the entry goes on under the same countdown
    CQXMessageBox box("고객정보를 확인하여 주십시오"_cp, 0, 0, 1, this);
    m_pBox = &box;
    box.DoModal();
    m_pBox = nullptr;
    if (EntryOpen())
        m_keys.field->setFocus();
}

void CPadCustInfoDlg::OnBnClickedBtnExit()
{
    QXLOG('I', Fn("OnBnClickedBtnExit").c_str(), "종료 버튼 클릭"_cp);
    PostUserExit();
}

void CPadCustInfoDlg::OnClose()
{
    QXLOG('I', Fn("OnClose").c_str(), "닫기 버튼 클릭"_cp);
    PostUserExit();
}

void CPadCustInfoDlg::PostUserExit()
{
    if (m_bRunning)
        PostMessage(WM_DLG_MAIN_PROCESS, kFamilyFault, kCodeUserExit);
}

bool CPadCustInfoDlg::JobPreTranslateKey(const QKeyEvent& key)
{
    const int k = key.key();
    const Qt::KeyboardModifiers mods = key.modifiers();
    const bool keypad = (mods & Qt::KeypadModifier) != 0;
    if (k == Qt::Key_F4 && (mods & Qt::AltModifier))
        return false; // the window's close request
    if (k >= Qt::Key_0 && k <= Qt::Key_9 && !(mods & (Qt::ControlModifier | Qt::AltModifier))) {
        const char digit[2] = {static_cast<char>('0' + (k - Qt::Key_0)), '\0'};
        OnDigits(digit);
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
        if (EnvRegConfig.KEY_EVNET != 0) {
            qx::SleepMs(kEscPauseMs);
            OnBnClickedBtnExit();
        }
        return true;
    }
    return true; // Space, letters, Tab and the rest do nothing
}
