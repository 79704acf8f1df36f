/*
 * Holds the shared base of the kiosk card-reader dialogs. It reads the card slot from kept status
 * frames, builds the card request frame, sends the reader's one-letter commands, sorts received
 * frames into posted codes, and ends the job on faults, timeouts and user exit. The reader is
 * polled by status requests, each poll timer posting kRequestStepFirst while running. While a
 * command step is outstanding, a frame is judged only by its P or N answer byte; otherwise by its
 * control byte and then its command prefix. Every failure sets an error record (8301, 8302 or
 * 8208) before PostJobEnd(0, 1).
 */
#include "relay/devices/KioskCommon.h"

#include "platform/Clock.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Foreground.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/core/SerialProc.h"
#include "relay/devices/CardMeansScreen.h"
#include "relay/devices/CardReadRecord.h"
#include "shared/ui/QXStatic.h"

#include <QProgressBar>
#include <QPushButton>

#include <cstring>

namespace {

constexpr BYTE kCmdCardReq[3] = {0xE0, 0x04, 0x01};
constexpr BYTE kCmdCardAddReq[3] = {0xE0, 0x04, 0x03};
constexpr BYTE kCmdChoiceRes[3] = {0xE0, 0x04, 0x02};
constexpr BYTE kCmdCardRes[3] = {0xE0, 0x04, 0x04};

constexpr int kSendPauseMs = 50;
constexpr int kInitBeforeMs = 50;
constexpr int kInitAfterMs = 100;
constexpr int kTimeTextLen = 14;

// Request input: the fields sent, the time at 4 being the dialog's own.
constexpr int kInCodeAt = 0;    // 2
constexpr int kInKindAt = 2;    // 1
constexpr int kInCancelAt = 3;  // 1
constexpr int kInAmountAt = 18; // 12
constexpr int kInFieldAt = 30;  // 10
constexpr int kInTailAt = 40;   // 32
constexpr int kInTailLen = 32;

// Only the kiosk reader's own picture: the chip card going into the slot.
constexpr char kOnlyIcPicture[] = " IQ     ";

// All three slot bytes must agree, so a mixed frame is neither inserted (all 1) nor removed (all
// 0).
bool SlotBytesAre(const BYTE* frame, BYTE value)
{
    return frame[kKioskSlotAt1] == value && frame[kKioskSlotAt2] == value && frame[kKioskSlotAt3] == value;
}

} // namespace

bool KioskCardInserted(const BYTE* frame)
{
    return SlotBytesAre(frame, 1);
}

bool KioskCardRemoved(const BYTE* frame)
{
    return SlotBytesAre(frame, 0);
}

// MS data count as ready only once the card is out of the slot.
bool KioskMsDataReady(const BYTE* frame)
{
    return KioskCardRemoved(frame) && frame[kKioskMsDataAt] == 1;
}

// The frame is the command, then the code, kind and cancel characters from the input, the dialog's
// own 14-character time in place of input bytes 4 to 17, the 12-byte amount, the 10-byte field,
// FS, and the 32-byte tail. The input must therefore hold at least 40 + 32 = 72 bytes. additional
// picks the additional-request command, and callers treat a result of 0 or less as a build
// failure.
int BuildKioskCardRequest(const char* in, bool additional, SendFrame& send)
{
    char now[kTimeTextLen + 1];
    GFGetNowTime(now);
    send.Begin();
    send.Put(additional ? kCmdCardAddReq : kCmdCardReq, 3);
    send.Put(in + kInCodeAt, 2);
    send.Put(in + kInKindAt, 1);
    send.Put(in + kInCancelAt, 1);
    send.Put(now, kTimeTextLen);
    send.Put(in + kInAmountAt, 12);
    send.Put(in + kInFieldAt, 10);
    send.PutByte(kFrameFs);
    send.Put(in + kInTailAt, kInTailLen);
    return send.End();
}

// The exit button, the exit keys and the close box all go through PostUserExit, so each is ignored
// in the same cases.
CKioskDlgBase::CKioskDlgBase(QWidget* parent)
    : DeviceDialog<CDialog>(parent), m_pScreen(std::make_unique<CardMeansScreen>(*this))
{
    m_nTimeLimit = kDefaultTimeLimit;
    QObject::connect(m_pScreen->ExitButton(), &QPushButton::clicked, this,
                     [this] { PostUserExit("종료 버튼 클릭"_cp); });
}

CKioskDlgBase::~CKioskDlgBase() = default;

// Resets the time limit and the removal flag, so a rerun starts from the insert prompt with the
// default limit.
void CKioskDlgBase::InitVar()
{
    DeviceDialogJob::InitVar();
    m_nTimeLimit = kDefaultTimeLimit;
    m_nRemoval = 0;
    m_pScreen->Release();
}

void CKioskDlgBase::InitMsrComSend()
{
    CSerialProc* port = m_pSerial[0];
    if (!port)
        return;
    // the port's reader thread posts nothing more to anyone
    port->m_uNotifyMsg = 0;
    qx::SleepMs(kInitBeforeMs);
    port->Write(kFrameInit, kInitFrameLen); // nothing is awaited
    QXLOG_HEX('I', Fn("InitMsrComSend").c_str(), "리더기 INIT 송신"_cp, kFrameInit, kInitFrameLen);
    qx::SleepMs(kInitAfterMs);
}

// Only the first device gets a picture; both text lines start empty and ShowCardPrompt fills them.
BOOL CKioskDlgBase::OnInitDialog()
{
    // the chip-card picture alone, the screen's texts are the prompts
    const char* readModes[kDeviceCount] = {kOnlyIcPicture, nullptr, nullptr};
    m_pScreen->Setup(EnvRegConfig.SCREENINFO, readModes, 'I', 0, m_nTimeLimit);
    setWindowTitle(WindowTitle());
    m_pScreen->UpperTextControl()->setText(QString());
    m_pScreen->SecondTextControl()->setText(QString());
    ForceForegroundWindow(this);
    return DeviceDialog<CDialog>::OnInitDialog(); // running flag, job start posted
}

// Refuses the job with 8301 when the reader's port is not open.
bool CKioskDlgBase::AcceptsJob()
{
    CSerialProc* port = Port(1);
    if (!port->m_bOpen) {
        SetErrMsg(8301, "리더기 시리얼 포트 Not Open Error"_cp);
        return false;
    }
    return true;
}

void CKioskDlgBase::StartRequests(int /*device*/)
{
    // no initialisation at the start: the reader is polled at once
    BeginJob();
}

void CKioskDlgBase::ShowCardPrompt()
{
    if (m_nRemoval == 0) {
        m_pScreen->UpperTextControl()->setText(QStringLiteral("카드를 삽입해 주세요"));
        m_pScreen->SecondTextControl()->setText(QStringLiteral("(Please insert credit card)"));
    } else {
        m_pScreen->UpperTextControl()->setText(QStringLiteral("카드를 제거해 주세요"));
        m_pScreen->SecondTextControl()->setText(QStringLiteral("(Please remove credit card)"));
    }
    m_pScreen->UpperTextControl()->repaint();
    m_pScreen->SecondTextControl()->repaint();
}

// Switches the prompt to removal and polls again. With a running limit, the countdown restarts
// from zero over kRemovalSeconds however much of the old limit was left. The countdown timer is
// killed first so that the restart begins a full second.
void CKioskDlgBase::BeginCardRemoval()
{
    m_nRemoval = 1;
    ShowCardPrompt();
    PollAgain();
    if (m_nTimeLimit > 0) {
        // the customer has 10 seconds from now to take the card out, and the card data must
        // arrive within the same 10 seconds
        KillTimer(kTimerCountdown);
        m_nTimeLimit = kRemovalSeconds;
        m_nCountdown = 0;
        m_pScreen->ProgressBar()->setRange(0, kRemovalSeconds);
        m_pScreen->SetProgress(0);
        SetTimer(kTimerCountdown, 1000);
    }
}

bool CKioskDlgBase::IsCardInserted() const
{
    // Reads the frame of device 1 that ClassifyFrame kept with KeepRecvFrame.
    return KioskCardInserted(Kept(1).m_szData);
}

bool CKioskDlgBase::IsCardRemoved() const
{
    return KioskCardRemoved(Kept(1).m_szData);
}

bool CKioskDlgBase::IsMsDataReady() const
{
    return KioskMsDataReady(Kept(1).m_szData);
}

// --- sending ---

int CKioskDlgBase::SerialMsrComSend(int seconds)
{
    const std::string fn = Fn("SerialMsrComSend");
    QXLOG('I', fn.c_str(), "리더기 송신 처리[타임아웃:%d"_cp, seconds);
    // A missing port returns 0, which every sender below treats as a write error.
    if (!Port(1)) {
        QXLOG('F', fn.c_str(), "리더기 포트 핸들 오류!"_cp);
        return 0;
    }
    return SerialDevComSend(1, seconds);
}

// Sends one command letter after pauseMs. A build or write failure ends the job with 8301 and
// writeErrText. Success sets m_nStep, so the next frame is read as that command's P or N answer
// when step lies in 1 to LastCommandStep.
void CKioskDlgBase::KioskCommandSend(char letter, int pauseMs, int step, const char* writeErrText,
                                     const char* doneText)
{
    const BYTE function = static_cast<BYTE>(letter);
    m_Send.Clear();
    const int built = m_Send.Build(kKioskCommand, 3, &function, 1);
    qx::SleepMs(pauseMs);
    if (built <= 0 || !SerialMsrComSend(kKioskAnswerSec)) {
        SetErrMsg(8301, writeErrText);
        PostJobEnd(0, 1);
        return;
    }
    m_nStep = step;
    QXLOG('I', Fn("KioskCommandSend").c_str(), "%s"_cp, doneText);
}

void CKioskDlgBase::StatusRequestSend(int step)
{
    // Clearing the kept frame keeps the slot checks from reading the previous status while the
    // answer is pending.
    Kept(1).Clear();
    KioskCommandSend(kKioskStatus, kCommandPauseMs, step, "Status Request Serial Write Error",
                     "Status Request 요청 완료"_cp);
}

void CKioskDlgBase::CardReleaseSend(int step)
{
    KioskCommandSend(kKioskRelease, kReleasePauseMs, step, "리더기 정보 요청 Serial Write Error"_cp,
                     "Card Release 요청 완료"_cp);
}

void CKioskDlgBase::MsReadOnSend(int step)
{
    KioskCommandSend(kKioskMsReadOn, kCommandPauseMs, step, "리더기 정보 요청 Serial Write Error"_cp,
                     "MS Data Read On 요청 완료"_cp);
}

void CKioskDlgBase::CardDataSend(bool additional, int step)
{
    const int built = BuildKioskCardRequest(m_pInData, additional, m_Send);
    qx::SleepMs(kSendPauseMs);
    // no answer timer: the time limit bounds the wait for the card data
    if (built <= 0 || !SerialMsrComSend(0)) {
        SetErrMsg(8301, "리더기 IC카드 개시 요청 Serial Write Error"_cp);
        PostJobEnd(0, 1);
        return;
    }
    // The step is set only after a successful write, so a failed send leaves ClassifyFrame on the
    // previous step.
    m_nStep = step;
    QXLOG('I', Fn("OnMsrCardIcemvReq").c_str(), "리더기 IC카드 개시 요청 완료"_cp);
}

// --- receiving ---

FrameClass CKioskDlgBase::ClassifyFrame(int device, const FrameAssembly& recv)
{
    const std::string fn = Fn("OnCommDev1Read");
    // Kept before sorting so the slot checks see this frame whatever class it gets.
    KeepRecvFrame(device);
    if (m_nStep >= 1 && m_nStep <= LastCommandStep()) {
        // a kiosk command is outstanding: its answer says "P" or "N" at byte 6
        const BYTE answer = recv.m_nCount > kKioskAnswerAt + 2 ? recv.m_szBuffer[kKioskAnswerAt] : 0;
        if (answer == 'P') {
            QXLOG('I', fn.c_str(), "리더기 Positive 수신"_cp);
            return {FrameClass::Post, kFamilyFrame, kCodePositive};
        }
        if (answer == 'N') {
            QXLOG('I', fn.c_str(), "리더기 Negative 수신"_cp);
            return {FrameClass::Post, kFamilyFault, kCodeNegative};
        }
        QXLOG('E', fn.c_str(), "리더기 미 정의 데이터 수신 오류 처리"_cp);
        return {FrameClass::Post, kFamilyFault, kCodeUndefined};
    }
    // Outside command steps, a lone control byte is checked first, then the error command before
    // the card and choice answers.
    switch (recv.ControlByte()) {
    case kFrameAckByte:
        QXLOG('I', fn.c_str(), "리더기 ACK 수신"_cp);
        return {FrameClass::Post, kFamilyFrame, kCodeAck};
    case kFrameNakByte:
        QXLOG('I', fn.c_str(), "리더기 NAK 수신"_cp);
        return {FrameClass::Post, kFamilyFrame, kCodeNak};
    case kFrameEscByte:
        QXLOG('I', fn.c_str(), "리더기 ESC 수신"_cp);
        return {FrameClass::Post, kFamilyFrame, kCodeEsc};
    case kFrameEotByte:
        QXLOG('I', fn.c_str(), "리더기 EOT 수신"_cp);
        return {FrameClass::Post, kFamilyFrame, kCodeEot};
    default:
        break;
    }
    if (recv.HasCommand(kCmdDeviceError, 3)) {
        QXLOG('E', fn.c_str(), "리더기 공통 오류 처리 수신"_cp);
        return {FrameClass::Post, kFamilyFault, kCodeDeviceError};
    }
    if (recv.HasCommand(kCmdCardRes, 3))
        return {FrameClass::Post, kFamilyFrame, kCodeCard};
    // A choice answer is accepted only by dialogs whose TakesChoice is true; elsewhere it is
    // undefined.
    if (TakesChoice() && recv.HasCommand(kCmdChoiceRes, 3))
        return {FrameClass::Post, kFamilyFrame, kCodeChoice};
    QXLOG('E', fn.c_str(), "리더기 미 정의 데이터 수신 오류 처리"_cp);
    return {FrameClass::Post, kFamilyFault, kCodeUndefined};
}

bool CKioskDlgBase::ParseAnswer(int /*device*/, int code)
{
    // Only the card answer is parsed; any other code records the undefined text.
    if (code == kCodeCard)
        return SetMsrCardChip();
    SetErrMsg(8301, Texts().undefined);
    return false;
}

bool CKioskDlgBase::SetMsrCardChip()
{
    return SetCardAnswerRecord(1, CardReadKind(), kKioskCardRule);
}

// --- main steps ---

void CKioskDlgBase::OnCardDataAnswer(int detail)
{
    // On card data, the record is set first. The step then becomes DoneStep, so a late answer
    // timer posts nothing. EOT is sent before success is posted. A failed record ends the job
    // without EOT.
    if (detail == kCodeCard) {
        // the card data are always closed with EOT
        m_nSetting3 = 1;
        if (!SetMsrCardChip()) {
            PostJobEnd(0, 1);
            return;
        }
        m_nStep = DoneStep();
        m_nJobState = 0;
        EotMsrComSend();
        PostJobEnd(1, 1);
        return;
    }
    const DeviceDialogTexts& texts = Texts();
    // NAK, ESC and EOT read as the reader refusing; any other code gets the undefined text.
    const bool refusal = detail == kCodeNak || detail == kCodeEsc || detail == kCodeEot;
    SetErrMsg(8301, refusal ? texts.answerRefused : texts.undefined);
    PostJobEnd(0, 1);
}

void CKioskDlgBase::OnRemovalStatus(UINT cardDataMsg)
{
    // While the slot is not yet empty, polling continues; an empty slot without MS data fails with
    // 8301.
    if (!IsCardRemoved()) {
        PollAgain();
        return;
    }
    if (IsMsDataReady()) {
        PostMessage(cardDataMsg);
        return;
    }
    SetErrMsg(8301, "MS DATA 읽기 실패"_cp);
    PostJobEnd(0, 1);
}

// The user exit records 8208; every other fault records 8301.
void CKioskDlgBase::EndOnFault(int detail, const char* undefinedText)
{
    const DeviceDialogTexts& texts = Texts();
    switch (detail) {
    case kCodeLrc:
        SetErrMsg(8301, texts.lrc);
        break;
    case kCodeDeviceError:
        SetDeviceErrorRecord(1);
        break;
    case kCodeUndefined:
        SetErrMsg(8301, undefinedText);
        break;
    case kCodeUserExit:
        SetErrMsg(8208, texts.userExit);
        break;
    default: // a negative answer, and anything else
        SetErrMsg(8301, "시리얼 응답 데이터 오류"_cp);
        break;
    }
    PostJobEnd(0, 1);
}

void CKioskDlgBase::EndOnTimeout(int detail, const char* jobTimeoutText)
{
    LogReceiveState(detail);
    // Only the answer timer counts as an answer timeout; any other timer id is the whole job's
    // timeout, 8302.
    if (detail == static_cast<int>(kTimerAnswer1))
        SetErrMsg(8301, Texts().answerTimeout);
    else
        SetErrMsg(8302, jobTimeoutText);
    PostJobEnd(0, 1);
}

void CKioskDlgBase::LogReceiveState(int timer)
{
    const std::string fn = Fn("OnDlgMainProcess");
    const FrameAssembly& recv = m_Recv[0];
    if (timer == static_cast<int>(kTimerAnswer1)) {
        QXLOG('W', fn.c_str(),
              "리더기 기능 Time-Out 시리얼통신 정보[상태정보:%d, 수신 전체길이:%d, 응답데이터 길이:%d, 상태정보:%d]"_cp,
              m_nStep, recv.m_nCount, recv.m_nLength, recv.m_nState);
        if (recv.m_nCount > 0)
            QXLOG_HEX('W', fn.c_str(), "시리얼 부분 수신 데이터"_cp, recv.m_szBuffer, recv.m_nCount);
    } else {
        QXLOG('W', fn.c_str(),
              "리더기 전체 Time-Out 시리얼통신 정보[상태정보:%d, 수신 전체길이:%d, 응답데이터 길이:%d, 상태정보:%d]"_cp,
              m_nStep, recv.m_nCount, recv.m_nLength, recv.m_nState);
    }
}

// --- timers, screen, exit ---

void CKioskDlgBase::OnTimer(UINT id)
{
    // The poll timer fires once: it is killed, and the next status request is posted only while
    // the job runs.
    if (id == kTimerPoll) {
        KillTimer(kTimerPoll);
        if (m_bRunning)
            PostMessage(kRequestStepFirst); // the next status request
        return;
    }
    if (id == AnswerTimer(1)) {
        KillTimer(id);
        // An answer timer that fires after DoneStep is dropped, because the card data have already
        // ended the job.
        if (m_bRunning && m_nStep != DoneStep())
            PostMessage(WM_DLG_MAIN_PROCESS, kFamilyTimeout, static_cast<LPARAM>(id));
        return;
    }
    DeviceDialog<CDialog>::OnTimer(id);
}

void CKioskDlgBase::OnCountdownPosition(int position)
{
    m_pScreen->SetProgress(position);
}

bool CKioskDlgBase::JobPreTranslateKey(const QKeyEvent& key)
{
    return ExitButtonKeys(key, [this] { PostUserExit("종료 버튼 클릭"_cp); });
}

void CKioskDlgBase::OnClose()
{
    PostUserExit("닫기 버튼 클릭"_cp);
}

// Ignored when no job runs or while ExitIgnored holds; otherwise the fault family carries
// kCodeUserExit to EndOnFault, which records 8208.
void CKioskDlgBase::PostUserExit(const char* logText)
{
    if (!m_bRunning || ExitIgnored())
        return; // a release cannot be aborted
    if (logText)
        QXLOG('N', Fn("OnBnClickedBtnExit").c_str(), "%s"_cp, logText);
    PostMessage(WM_DLG_MAIN_PROCESS, kFamilyFault, kCodeUserExit);
}
