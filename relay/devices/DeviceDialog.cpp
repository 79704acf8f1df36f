/*
 * Runs one device job through the host dialog's message queue. JobInitDialog resets the run and
 * posts the job start. OnDlgJobStart checks the caller's members, attaches the ports and sends the
 * initialisation or the first request step. OnCommDevRead assembles each port's frames from its
 * ring, checks the LRC, classifies each frame and posts a (family, detail) main step.
 * OnMainProcess moves m_nStep from 0 to 1 to 2 and posts the job end. OnDlgJobEnd, which acts only
 * on the first end posted, copies the answer or the error record to the caller's output, sends the
 * closing initialisation and closes the run.
 */
#include "relay/devices/DeviceDialog.h"

#include "platform/Clock.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/FrameLog.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/core/SerialProc.h"
#include "relay/devices/CardReadRecord.h"

#include <QKeyEvent>

#include <cstring>

namespace {

constexpr int kSendPauseMs = 50;         // before a send, and after starting an answer timer
constexpr int kClosingInitPauseMs = 100; // after the closing initialisation
// Command bytes of the chip-card answer; SetCardAnswerRecord refuses a kept frame that does not
// start with them.
constexpr BYTE kCmdCardRes[3] = {0xE0, 0x04, 0x04};

} // namespace

// Built once on the first call and returned by reference. The initialisers fill the
// DeviceDialogTexts fields in declaration order, so moving a line here gives a different error its
// text.
const DeviceDialogTexts& DeviceDialogTexts::Reader()
{
    static const DeviceDialogTexts texts{
        "리더기 정보 요청 송/수신 포인트 버퍼 NULL Error"_cp,
        "리더기 기능 요청 구분 오류"_cp,
        "리더기 시리얼 Class NULL Error"_cp,
        "리더기 초기화 Serial Write Error"_cp,
        "리더기 거래 거절(NAK/ESC/EOT) 종료 수신"_cp,
        "리더기 시리얼 응답 데이터 미 정의 오류"_cp,
        "거래 거절(ACK/NAK/EOT) 종료 수신"_cp,
        "시리얼 응답 데이터 LRC 체크 오류"_cp,
        "시리얼 응답 데이터 미 정의 오류"_cp,
        "기능 요청 시리얼 응답 TIME-OUT 오류"_cp,
        "기능요청 처리 전체 TIME-OUT 오류"_cp,
        "클래스 메인 처리 미 정의 오류"_cp,
        "사용자 종료 요청"_cp,
        "프로그램 종료 요청"_cp,
    };
    return texts;
}

DeviceDialogJob::DeviceDialogJob(CDialog& host) : m_host(host)
{
    // An empty m_szErrMsg (first byte 0) is how OnDlgMainProcess tells that no failure has been
    // recorded yet, so it must start zeroed.
    std::memset(m_szResult, 0, sizeof m_szResult);
    std::memset(m_szErrMsg, 0, sizeof m_szErrMsg);
    // Device d's read notice is reads[d - 1]. SetSerialHandle computes the same message as
    // WM_COMMDEV1_READ + d - 1, so these three must stay consecutive.
    const UINT reads[kDeviceCount] = {WM_COMMDEV1_READ, WM_COMMDEV2_READ, WM_COMMDEV3_READ};
    for (int d = 1; d <= kDeviceCount; ++d) {
        // A held port ignores the ring's own notices. That loses no bytes, because the kReadResume
        // notice queued behind the main step reads everything then waiting in the ring.
        m_host.MapMessage(reads[d - 1], [this, d](WPARAM w, LPARAM) {
            // while a frame's main step is still queued, the port's later bytes wait for it
            if (w == kReadResume)
                m_bReadHeld[d - 1] = false;
            else if (m_bReadHeld[d - 1])
                return LRESULT{0};
            OnCommDevRead(d);
            return LRESULT{0};
        });
    }
    m_host.MapMessage(WM_DLG_JOB_START, [this](WPARAM, LPARAM) {
        OnDlgJobStart();
        return LRESULT{0};
    });
    m_host.MapMessage(WM_DLG_MAIN_PROCESS, [this](WPARAM w, LPARAM l) {
        OnDlgMainProcess(static_cast<int>(w), static_cast<int>(l));
        return LRESULT{0};
    });
    m_host.MapMessage(WM_DLG_JOB_END, [this](WPARAM w, LPARAM l) {
        OnDlgJobEnd(static_cast<int>(w), static_cast<int>(l));
        return LRESULT{0};
    });
    for (int k = 1; k <= kRequestStepCount; ++k) {
        // Step k is message kRequestStepFirst + k - 1 for k = 1..16. For example,
        // PostRequestStep(3, 2) in a three-device dialog posts 0x434 with lParam 2 and runs
        // OnRequestStep(3, 2). In a single-device dialog lParam is 0, which is mapped to device 1.
        m_host.MapMessage(kRequestStepFirst + static_cast<UINT>(k - 1), [this, k](WPARAM, LPARAM l) {
            // a step posted before the job ended finds the job over
            if (m_bRunning && m_nJobState == Config().runningState && (Config().stepsByMessage || k == m_nJobKind))
                OnRequestStep(k, l >= 1 && l <= kDeviceCount ? static_cast<int>(l) : 1);
            return LRESULT{0};
        });
    }
}

// These buffers can hold sent requests, raw answer frames and card records, so they are wiped
// rather than just released.
DeviceDialogJob::~DeviceDialogJob()
{
    GFWipeBuffer(m_Send.m_szData, sizeof m_Send.m_szData);
    for (FrameAssembly& recv : m_Recv)
        GFWipeBuffer(recv.m_szBuffer, sizeof recv.m_szBuffer);
    for (KeptFrame& kept : m_Kept)
        GFWipeBuffer(kept.m_szData, sizeof kept.m_szData);
    GFWipeBuffer(m_szResult, sizeof m_szResult);
    GFWipeBuffer(m_szErrMsg, sizeof m_szErrMsg);
}

// Clears only per-run state. The caller's pointers, kind, settings, ports and time limit survive,
// so JobInitDialog can call this at each run start without undoing the caller's setup.
void DeviceDialogJob::ResetRunState()
{
    m_nStep = 0;
    m_nJobState = 0;
    m_nCountdown = 0;
    m_nAnswerPort = 0;
    for (bool& held : m_bReadHeld)
        held = false;
    for (FrameAssembly& recv : m_Recv)
        recv.Reset();
    for (KeptFrame& kept : m_Kept)
        kept.Clear();
    m_Send.Clear();
    std::memset(m_szResult, 0, sizeof m_szResult);
    m_nResultLen = 0;
    std::memset(m_szErrMsg, 0, sizeof m_szErrMsg);
}

void DeviceDialogJob::InitVar()
{
    m_pInData = nullptr;
    m_nInLen = 0;
    m_pOutData = nullptr;
    m_nOutLen = 0;
    m_nAnswerDevice = 0;
    m_nJobKind = 0;
    // Defaults of 1 mean: initialise before the request, initialise again after a successful job,
    // and send EOT after the answer.
    m_nSetting1 = 1;
    m_nSetting2 = 1;
    m_nSetting3 = 1;
    ResetRunState();
}

// Also capped at kRequestStepCount because only 16 step messages are routed. With kindCount 20,
// kind 17 would be refused here rather than posting a step that nothing handles.
bool DeviceDialogJob::AcceptsKind(int kind) const
{
    return kind >= 1 && kind <= Config().kindCount && kind <= kRequestStepCount;
}

std::string DeviceDialogJob::Fn(const char* method) const
{
    // The writer name of the log lines, for example "CReader1TrDlg::DevInit".
    return std::string(Config().className) + "::" + method;
}

const char* DeviceDialogJob::Who() const
{
    return Config().padFrameLog ? "패드 "_cp : "리더기 "_cp;
}

CSerialProc* DeviceDialogJob::Port(int device) const
{
    // Devices are numbered from 1. Device 0 or 4 gives nullptr, as does a slot the caller left
    // empty.
    if (device < 1 || device > kDeviceCount)
        return nullptr;
    return m_pSerial[device - 1];
}

void DeviceDialogJob::PostJobEnd(int result, int closingInit)
{
    // The job end is posted rather than called, so messages already queued run first; OnDlgJobEnd
    // then acts only on the first end it receives.
    m_host.PostMessage(WM_DLG_JOB_END, static_cast<WPARAM>(result), closingInit);
}

void DeviceDialogJob::PostRequestStep(int kind, int device)
{
    // In a single-device dialog lParam is 0; the step handler maps any value outside 1..3 to
    // device 1.
    m_host.PostMessage(kRequestStepFirst + static_cast<UINT>(kind - 1), 0,
                       Config().deviceCount > 1 ? static_cast<LPARAM>(device) : 0);
}

// Stores at most kResultSize bytes: length 5000 is stored as 4096 and -1 as 0. A parser may build
// its answer in m_szResult itself, and that case skips the copy.
void DeviceDialogJob::SetResult(const void* data, int length, int device)
{
    if (length < 0)
        length = 0;
    if (length > kResultSize)
        length = kResultSize;
    if (data != m_szResult)
        std::memcpy(m_szResult, data, static_cast<std::size_t>(length));
    m_nResultLen = length;
    m_nAnswerPort = device >= 1 && device <= kDeviceCount ? device : 0;
    CSerialProc* port = Port(device);
    // The port's own device number when the port exists, else the slot number.
    m_nAnswerDevice = port ? port->m_nDevice : device;
}

void DeviceDialogJob::SetDeviceErrorRecord(int device)
{
    const KeptFrame& kept = Kept(device);
    // an error frame without its two code characters would lend its ETX and LRC as the code (or
    // read as code "0000"): it is an answer the dialog cannot take
    if (kept.DataLength(3) < kDevErrCodeWidth) {
        SetErrMsg(8301, Texts().undefined);
        return;
    }
    // the message runs to the ETX at most: a short error frame does not lend its ETX and LRC
    int textLength = kept.DataLength(3) - kDevErrCodeWidth;
    if (textLength > kDevErrTextWidth)
        textLength = kDevErrTextWidth;
    if (textLength < 0)
        textLength = 0;
    GFSetErrMsg(reinterpret_cast<const char*>(kept.m_szData + kDevErrCodeOffset), kDevErrCodeWidth,
                reinterpret_cast<const char*>(kept.m_szData + kDevErrTextOffset), textLength, m_szErrMsg);
}

bool DeviceDialogJob::SetCardAnswerRecord(int device, int cardKind, const CardRecordRule& rule)
{
    const KeptFrame& kept = Kept(device);
    // Checks in order: job kind, answer command, then the record's parts. The first failure writes
    // the error record and returns false.
    if (m_nJobKind != cardKind) {
        SetErrMsg(8301, "리더기 IC카드 개시 응답 처리 작업구분 오류"_cp);
        return false;
    }
    if (!kept.HasCommand(kCmdCardRes, 3)) {
        SetErrMsg(8301, "리더기 IC카드 개시 응답 전문 체크 오류"_cp);
        return false;
    }
    // A stack copy of the card record; it is wiped on both the failure and the success path once
    // SetResult has copied it.
    BYTE record[kCardReadRecordLen];
    const CardRecordCheck check =
        BuildCardReadRecord(kept.m_szData + kFrameDataOffset, kept.DataLength(3), rule, record);
    const char* failure = nullptr;
    switch (check) {
    case CardRecordCheck::Ok:
        break;
    case CardRecordCheck::Part1:
        failure = "리더기 IC카드 개시 응답 전문(암호화카드) 체크 오류"_cp;
        break;
    case CardRecordCheck::Part2:
        failure = "리더기 IC카드 개시 응답 전문(Track2정보) 체크 오류"_cp;
        break;
    case CardRecordCheck::Emv:
        failure = "리더기 IC카드 개시 응답 전문(EMV데이터) 체크 오류"_cp;
        break;
    }
    if (failure) {
        GFWipeBuffer(record, sizeof record);
        SetErrMsg(8202, failure);
        return false;
    }
    SetResult(record, kCardReadRecordLen, device);
    GFWipeBuffer(record, sizeof record);
    QXLOG('I', Fn("SetMsrCardChip").c_str(), "리더기 IC카드 개시 응답 전문 Set[길이:%d]"_cp, m_nResultLen);
    return true;
}

// Points the port's notices at this dialog as WM_COMMDEVd_READ. It also remembers the port in
// m_pAttached, which the closing initialisation, the read-mode reset and JobRunEnd walk.
void DeviceDialogJob::SetSerialHandle(int device)
{
    CSerialProc* port = Port(device);
    if (!port)
        return;
    const UINT msg = WM_COMMDEV1_READ + static_cast<UINT>(device - 1);
    port->m_uNotifyMsg = msg;
    port->m_hNotifyWnd = m_host.GetSafeHwnd();
    m_pAttached[device - 1] = port;
    QXLOG('I', Fn("SetSerialHandle").c_str(), "시리얼 핸들 처리[%d]"_cp, static_cast<int>(msg));
}

// Returns 0 with no timer started when there is no port, the write is short or the send frame is
// empty. On success, answer timer d starts for seconds x 1000 ms; for example device 3 with 30 s
// sets timer 1500 to 30000 ms.
int DeviceDialogJob::SerialDevComSend(int device, int seconds)
{
    const DeviceDialogConfig& cfg = Config();
    if (cfg.deviceWording)
        QXLOG('I', Fn("SerialDevComSend").c_str(), "Device 송신 처리[타임아웃:%d"_cp, seconds);
    else
        QXLOG('I', Fn("SerialDevComSend").c_str(), "%s송신 처리[타임아웃:%d"_cp, Who(), seconds);
    CSerialProc* port = Port(device);
    const int written = port ? port->Write(m_Send.m_szData, m_Send.m_nCount) : 0;
    if (written != m_Send.m_nCount || m_Send.m_nCount <= 0) {
        if (cfg.deviceWording)
            QXLOG('E', Fn("SerialDevComSend").c_str(), "리더기 전문 송신 오류[%d != %d]"_cp, written, m_Send.m_nCount);
        else
            QXLOG('E', Fn("SerialDevComSend").c_str(), "%s전문 송신 오류!"_cp, Who());
        return 0;
    }
    if (seconds > 0) {
        m_host.SetTimer(AnswerTimer(device), static_cast<UINT>(seconds) * 1000U);
        qx::SleepMs(kSendPauseMs);
    }
    // Here port is non-null: a null port writes 0, which the check above rejects because the count
    // was above 0. The frame is dumped only after a full write.
    if (IsPadDevice(device))
        GFPadQuarterMsg(m_Send.m_szData, m_Send.m_nCount, 1);
    else
        GFMsrQuarterMsg(m_Send.m_szData, m_Send.m_nCount, 1, port->m_nDevice);
    return 1;
}

int DeviceDialogJob::DevInit(int device, int seconds)
{
    if (device < 1 || device > kDeviceCount)
        return 0;
    // Drops any partial frame left on this port, so stale bytes cannot prefix the ACK of the
    // initialisation.
    ResetRecvFrame(device);
    m_Send.SetBytes(kFrameInit, kInitFrameLen);
    qx::SleepMs(kSendPauseMs);
    if (!SerialDevComSend(device, seconds)) {
        // Seconds 0 marks the closing initialisation: a failed write there is ignored and reported
        // as 1, so the job end goes on to the next port.
        if (seconds <= 0)
            return 1; // the closing initialisation awaits nothing
        const DeviceDialogConfig& cfg = Config();
        SetErrMsg(8301, Texts().initWrite);
        // The failure asks for the closing initialisation only in multi-device dialogs, where
        // other ports may have been initialised already.
        PostJobEnd(0, cfg.deviceCount > 1 ? 1 : 0);
        return 0;
    }
    if (Config().deviceWording)
        QXLOG('I', Fn("DevInit").c_str(), "Device[%d] 초기화 송신 완료"_cp, device);
    else
        QXLOG('I', Fn("DevInit").c_str(), "%s초기화 송신 완료"_cp, Who());
    return 1;
}

void DeviceDialogJob::EotDevComSend(int device)
{
    // Setting 3 at 0 skips the EOT. No answer timer is started either way, because nothing answers
    // an EOT.
    if (m_nSetting3 == 0) {
        QXLOG('I', Fn("EotDevComSend").c_str(), "EOT 명령 Skip 처리"_cp);
        return;
    }
    CSerialProc* port = Port(device);
    if (!port)
        return;
    qx::SleepMs(kSendPauseMs);
    port->Write(kFrameEot, kControlFrameLen); // the count is not compared
    const DeviceDialogConfig& cfg = Config();
    if (cfg.deviceWording)
        QXLOG_HEX('N', Fn("EotDevComSend").c_str(), "Device EOT 송신"_cp, kFrameEot, kControlFrameLen);
    else
        QXLOG_HEX('N', Fn("EotDevComSend").c_str(), cfg.padFrameLog ? "패드 EOT 송신"_cp : "리더기 EOT 송신"_cp,
                  kFrameEot, kControlFrameLen);
}

void DeviceDialogJob::SendRequest(int device, const BYTE* command, int commandLength, const void* data, int dataLength,
                                  int seconds, const char* writeErrText, const char* doneText)
{
    // Failure covers both a frame that will not build (0 or less) and a failed write; either way
    // the job ends (0, 1), with the closing initialisation.
    const int built = m_Send.Build(command, commandLength, data, dataLength);
    qx::SleepMs(kSendPauseMs);
    if (built <= 0 || !SerialDevComSend(device, seconds)) {
        SetErrMsg(8301, writeErrText);
        PostJobEnd(0, 1);
        return;
    }
    // Only the first request moves the step from 0 to 1; a later request of the same job leaves
    // the step as it is.
    if (m_nStep == 0)
        m_nStep = 1;
    QXLOG('I', Fn("SendRequest").c_str(), "%s"_cp, doneText);
}

void DeviceDialogJob::OnCommDevRead(int device)
{
    const DeviceDialogConfig& cfg = Config();
    CSerialProc* port = Port(device);
    // Notices are ignored outside a running job and for devices above deviceCount, such as a
    // device 3 notice in a single-device dialog.
    if (!port || !m_bRunning || m_nJobState != cfg.runningState || device > cfg.deviceCount)
        return;
    const std::string fn = Fn("OnCommDevRead");
    FrameAssembly& recv = m_Recv[device - 1];
    recv.m_bShortPoints = cfg.signFrames;
    CQueue& ring = port->m_Queue;
    // Bytes waiting in the ring, allowing for wraparound: with the write index at 2 and the read
    // index at 250 this gives kSize - 248.
    const int waiting = (ring.WriteIndex() - ring.ReadIndex() + CQueue::kSize) % CQueue::kSize;
    for (int i = 0; i < waiting; ++i) {
        // Unread bytes stay in the ring; the answer or job timer is what ends the job then.
        if (recv.IsFull())
            return; // a frame that fills the buffer never completes: the time-outs end the job
        BYTE b = 0;
        if (!ring.Take(b))
            return;
        const FrameAssembly::Fed fed = recv.Feed(b);
        if (fed == FrameAssembly::Fed::Skipped) {
            QXLOG('W', fn.c_str(), "시리얼 수신 Skip 데이터[%x]"_cp, static_cast<unsigned>(b));
            continue;
        }
        if (fed != FrameAssembly::Fed::Complete)
            continue;

        // the signature stream's 6-byte frames come by the hundred and carry no check byte
        const bool unchecked = cfg.signFrames && recv.m_nCount == kPadPointFrameLen;
        if (!unchecked && IsPadDevice(device))
            GFPadQuarterMsg(recv.m_szBuffer, recv.m_nCount, 0);
        else if (!unchecked)
            GFMsrQuarterMsg(recv.m_szBuffer, recv.m_nCount, 0, port->m_nDevice);
        BYTE received = 0;
        BYTE computed = 0;
        // A bad check byte posts a fault and stops the port's answer timer. This read ends with
        // any later bytes left in the ring, and the fault then ends the job.
        if (!unchecked && !recv.CheckLrc(received, computed)) {
            m_host.PostMessage(WM_DLG_MAIN_PROCESS, kFamilyFault, cfg.codeLrc);
            m_host.KillTimer(AnswerTimer(device));
            if (cfg.deviceWording && device > 1)
                QXLOG('E', fn.c_str(), "Device[%d] 수신 LRC 체크 에러[%x != %x]"_cp, device,
                      static_cast<unsigned>(received), static_cast<unsigned>(computed));
            else
                QXLOG('E', fn.c_str(), "%s수신 LRC 체크 에러[%x != %x]"_cp, Who(), static_cast<unsigned>(received),
                      static_cast<unsigned>(computed));
            recv.Reset();
            return;
        }

        const FrameClass taken = ClassifyFrame(device, recv);
        // Dropped frames (event frames) do not stop the answer timer, and reading continues within
        // the same notice.
        if (taken.action == FrameClass::Drop) {
            recv.Reset();
            continue; // dropped; the next frame of this read is handled at once
        }
        m_host.PostMessage(WM_DLG_MAIN_PROCESS, static_cast<WPARAM>(taken.family), taken.detail);
        m_host.KillTimer(AnswerTimer(device));
        recv.Reset();
        // Bytes left in the ring (an answer right behind its ACK) and bytes whose notice is already
        // queued are read on a notice of our own, queued behind this frame's main step, so the
        // kept frame is parsed before it is replaced.
        m_bReadHeld[device - 1] = true;
        m_host.PostMessage(WM_COMMDEV1_READ + static_cast<UINT>(device - 1), kReadResume);
        return;
    }
}

// For example, an ACK from device 3 posts codeAck + 2, so the main step can tell which port
// acknowledged; NAK, ESC and EOT share one code across devices.
FrameClass DeviceDialogJob::DeviceControlFrame(int device, BYTE control) const
{
    const DeviceDialogConfig& cfg = Config();
    const std::string fn = Fn("OnCommDevRead");
    switch (control) {
    case kFrameAckByte:
        QXLOG('I', fn.c_str(), "Device[%d] ACK 수신"_cp, device);
        return {FrameClass::Post, kFamilyFrame, cfg.codeAck + device - 1};
    case kFrameNakByte:
        QXLOG('I', fn.c_str(), "Device[%d] NAK 수신"_cp, device);
        return {FrameClass::Post, kFamilyFrame, cfg.codeNak};
    case kFrameEscByte:
        QXLOG('I', fn.c_str(), "Device[%d] ESC 수신"_cp, device);
        return {FrameClass::Post, kFamilyFrame, cfg.codeEsc};
    default:
        QXLOG('I', fn.c_str(), "Device[%d] EOT 수신"_cp, device);
        return {FrameClass::Post, kFamilyFrame, cfg.codeEot};
    }
}

void DeviceDialogJob::SetDeviceFaultRecord(int detail, int errorDevice, int userExitCode)
{
    const DeviceDialogConfig& cfg = Config();
    const DeviceDialogTexts& texts = Texts();
    // codeDeviceError 0 skips the first test, so a detail of 0 is never taken as a device error
    // frame.
    if (cfg.codeDeviceError != 0 && detail == cfg.codeDeviceError)
        SetDeviceErrorRecord(errorDevice);
    else if (detail == cfg.codeLrc)
        SetErrMsg(8301, texts.lrc);
    else if (detail == userExitCode)
        SetErrMsg(8208, texts.userExit);
    else
        SetErrMsg(8301, texts.undefined);
}

FrameClass DeviceDialogJob::ClassifyFrame(int device, const FrameAssembly& recv)
{
    const DeviceDialogConfig& cfg = Config();
    const std::string fn = Fn("OnCommDevRead");
    const FrameClass undefined{FrameClass::Post, kFamilyFault, cfg.codeUndefined};
    const BYTE control = recv.ControlByte();
    // a sign pad sends no events and never ends an exchange with EOT: such frames are undefined
    const bool padUndefined = cfg.padFrameLog && (control == kFrameEotByte || recv.HasCommand(kCmdIcEvent, 3) ||
                                                  recv.HasCommand(kCmdMsEvent, 3));
    if (control && !padUndefined) {
        switch (control) {
        case kFrameAckByte:
            QXLOG('I', fn.c_str(), "%sACK 수신"_cp, Who());
            return {FrameClass::Post, kFamilyFrame, cfg.codeAck};
        case kFrameNakByte:
            QXLOG('I', fn.c_str(), "%sNAK 수신"_cp, Who());
            return {FrameClass::Post, kFamilyFrame, cfg.codeNak};
        case kFrameEscByte:
            QXLOG('I', fn.c_str(), "%sESC 수신"_cp, Who());
            return {FrameClass::Post, kFamilyFrame, cfg.codeEsc};
        default:
            QXLOG('I', fn.c_str(), "%sEOT 수신"_cp, Who());
            return {FrameClass::Post, kFamilyFrame, cfg.codeEot};
        }
    }
    if (!padUndefined && recv.HasCommand(kCmdIcEvent, 3)) {
        QXLOG('I', fn.c_str(), "리더기 IC카드 이벤트 수신"_cp);
        return {FrameClass::Drop, 0, 0};
    }
    if (!padUndefined && recv.HasCommand(kCmdMsEvent, 3)) {
        QXLOG('I', fn.c_str(), "리더기 MS카드 이벤트 수신"_cp);
        return {FrameClass::Drop, 0, 0};
    }
    // the pad dialogs that know no device error frame take it as undefined
    if (!padUndefined && cfg.codeDeviceError != 0 && recv.HasCommand(kCmdDeviceError, 3)) {
        // The frame is kept before the post, so its main step can read the error code from
        // Kept(device).
        KeepRecvFrame(device);
        QXLOG('E', fn.c_str(), "%s공통 오류 처리 수신"_cp, Who());
        return {FrameClass::Post, kFamilyFault, cfg.codeDeviceError};
    }
    if (!padUndefined) {
        // The first matching answer in configuration order wins, so an answer whose command is a
        // prefix of another must come later in the table.
        for (int a = 0; a < cfg.answerCount; ++a) {
            const DeviceAnswer& answer = cfg.answers[a];
            if (recv.HasCommand(answer.m_command, answer.m_nCommandLength)) {
                KeepRecvFrame(device);
                return {FrameClass::Post, kFamilyFrame, answer.m_nCode};
            }
        }
    }
    QXLOG('E', fn.c_str(), "%s미 정의 데이터 수신 오류 처리"_cp, Who());
    return undefined;
}

void DeviceDialogJob::OnDlgJobStart()
{
    const DeviceDialogConfig& cfg = Config();
    const DeviceDialogTexts& texts = Texts();
    const std::string fn = Fn("OnDlgJobStart");
    QXLOG('I', fn.c_str(), "%s기능요청 시작[작업종류:%d, 설정 값:%d,%d,%d]"_cp, cfg.startPrefix, m_nJobKind,
          m_nSetting1, m_nSetting2, m_nSetting3);
    // The log line is written even for a start that arrives after the job has already ended.
    if (!m_bRunning)
        return;
    // These refusals come before anything is sent, so they end with closing-init flag 0: no
    // initialisation follows.
    if (!m_pInData || !m_pOutData) {
        SetErrMsg(8204, texts.pointerNull);
        PostJobEnd(0, 0);
        return;
    }
    if (!AcceptsKind(m_nJobKind)) {
        SetErrMsg(8204, texts.kindBad);
        PostJobEnd(0, 0);
        return;
    }
    // At least one of the configured ports must be set unless the dialog can run on screen alone;
    // with portOptional and no port, nothing is sent and only the timers can end the job.
    bool anyPort = false;
    for (int d = 1; d <= cfg.deviceCount; ++d)
        anyPort = anyPort || Port(d) != nullptr;
    if (!anyPort && !cfg.portOptional) {
        SetErrMsg(8301, texts.noPort);
        PostJobEnd(0, 0);
        return;
    }
    if (!AcceptsJob()) {
        PostJobEnd(0, 0);
        return;
    }
    // The running state is set before any send, so the first answer already passes OnCommDevRead's
    // guard.
    m_nJobState = cfg.runningState;
    for (int d = 1; d <= cfg.deviceCount; ++d) {
        CSerialProc* port = Port(d);
        if (!port)
            continue;
        // Stale bytes left by earlier runs are discarded before the port is attached and the first
        // frame is sent.
        port->m_Queue.Clear();
        SetSerialHandle(d);
        StartRequests(d);
    }
    // Job timers start after the ports, so the limit covers the whole exchange.
    if (cfg.jobLimitMs > 0)
        m_host.SetTimer(kTimerJobLimit, static_cast<UINT>(cfg.jobLimitMs));
    if (cfg.countdown && m_nTimeLimit > 0)
        m_host.SetTimer(kTimerCountdown, 1000);
}

void DeviceDialogJob::StartRequests(int device)
{
    if (m_nSetting1 == 1)
        DevInit(device, Config().initTimeoutSec);
    else
        PostRequestStep(FirstRequestStep(), device);
}

void DeviceDialogJob::OnDlgMainProcess(int family, int detail)
{
    QXLOG('I', Fn("OnDlgMainProcess").c_str(), "OnDlgMainProcess Start[%d, %d, %d]"_cp, family, detail, m_nStep);
    if (!m_bRunning)
        return;
    // a failure has written its record and posted the end: its record stands, and nothing after
    // it (a late answer, another device's fault, a timer) answers or sends
    const bool jobMessage = family == kFamilyFrame || family == kFamilyFault || family == kFamilyTimeout;
    // Once a failure record exists, frames, faults and timeouts are logged and dropped, so a late
    // answer cannot overwrite the record or send anything.
    if (jobMessage && m_szErrMsg[0] != '\0') {
        QXLOG('I', Fn("OnDlgMainProcess").c_str(), "기능 종료 대기로 메세지 Skip 처리[%d:%d]"_cp, family, detail);
        return;
    }
    OnMainProcess(family, detail);
}

void DeviceDialogJob::OnMainProcess(int family, int detail)
{
    const DeviceDialogConfig& cfg = Config();
    const DeviceDialogTexts& texts = Texts();
    const std::string fn = Fn("OnDlgMainProcess");
    // NAK, ESC and EOT count as a refusal; detail values that match an entry of the answer table
    // count as an answer.
    const bool refusal = detail == cfg.codeNak || detail == cfg.codeEsc || detail == cfg.codeEot;
    bool answer = false;
    for (int a = 0; a < cfg.answerCount; ++a)
        answer = answer || cfg.answers[a].m_nCode == detail;

    if (family == kFamilyFrame) {
        switch (m_nStep) {
        case 0:
            // At step 0 the initialisation's ACK starts the first request on device 1. A kind
            // whose job is the initialisation alone ends here with success and no closing
            // initialisation.
            if (detail == cfg.codeAck) {
                if (HasRequest(m_nJobKind))
                    PostRequestStep(FirstRequestStep(), 1);
                else
                    PostJobEnd(1, 0);
            } else if (refusal) {
                SetErrMsg(8301, texts.initRefused);
                PostJobEnd(0, 1);
            } else {
                SetErrMsg(8301, texts.answerAtInit);
                PostJobEnd(0, 1);
            }
            return;
        case 1:
            if (detail == cfg.codeAck)
                return; // the answer follows
            if (answer) {
                if (!ParseAnswer(1, detail)) {
                    PostJobEnd(0, 1);
                    return;
                }
                // The job state is cleared before the EOT, so the device's further frames fail
                // OnCommDevRead's guard and reach no main step.
                m_nStep = 2;
                m_nJobState = 0;
                qx::SleepMs(PauseBeforeEot(detail));
                EotDevComSend(1); // the one port of a single-device dialog, whatever its slot
                PostJobEnd(1, 1);
                return;
            }
            SetErrMsg(8301, refusal ? texts.answerRefused : texts.undefined);
            PostJobEnd(0, 1);
            return;
        case 2:
            QXLOG('I', fn.c_str(), "%s기능 완료로 메세지 Skip 처리[%d:%d]"_cp, Who(), family, detail);
            return;
        default:
            SetErrMsg(8206, texts.mainUndefined);
            PostJobEnd(0, 1);
            return;
        }
    }
    // Any fault ends the job with the closing initialisation; the device error text comes from
    // device 1's kept frame.
    if (family == kFamilyFault) {
        if (detail == cfg.codeDeviceError)
            SetDeviceErrorRecord();
        else if (detail == cfg.codeLrc)
            SetErrMsg(8301, texts.lrc);
        else
            SetErrMsg(8301, texts.undefined);
        PostJobEnd(0, 1);
        return;
    }
    if (family == kFamilyTimeout) {
        // The answer timers 1300 to 1500 give the answer time-out (8301); timers 1100 and 1600
        // give the whole-job time-out (8302).
        if (detail >= static_cast<int>(kTimerAnswer1) && detail <= static_cast<int>(AnswerTimer(kDeviceCount)))
            SetErrMsg(8301, texts.answerTimeout);
        else
            SetErrMsg(8302, texts.jobTimeout);
        PostJobEnd(0, 1);
        return;
    }
    QXLOG('W', fn.c_str(), "메인 미정의 수신:%ld"_cp, static_cast<long>(family));
}

void DeviceDialogJob::OnDlgJobEnd(int result, int closingInit)
{
    const DeviceDialogConfig& cfg = Config();
    QXLOG('I', Fn("OnDlgJobEnd").c_str(), "기능 종료 처리[%d, %d]"_cp, result, closingInit);
    if (!m_bRunning)
        return; // the first job end wins
    // Cleared first, so a second posted job end and any message still queued find the job over.
    m_bRunning = 0;
    // Every job timer is stopped, so none can post a timeout after the job end.
    m_host.KillTimer(kTimerJobLimit);
    for (int d = 1; d <= kDeviceCount; ++d)
        m_host.KillTimer(AnswerTimer(d));
    m_host.KillTimer(kTimerCountdown);
    m_nJobState = 0;

    // On success, m_nResultLen bytes go to the caller (0 for an initialisation-only job);
    // otherwise the fixed-length error record goes, and m_nOutLen says which.
    if (result == 1) {
        if (m_pOutData && m_nResultLen > 0)
            std::memcpy(m_pOutData, m_szResult, static_cast<std::size_t>(m_nResultLen));
        m_nOutLen = m_nResultLen;
    } else {
        if (m_pOutData)
            std::memcpy(m_pOutData, m_szErrMsg, kErrMsgRecordLen);
        m_nOutLen = kErrMsgRecordLen;
    }
    // The closing initialisation runs after the output is written, so its failed writes cannot
    // change the job's result.
    if (closingInit == 1)
        ClosingInit(result);
    if (!cfg.keepReadMode) {
        for (CSerialProc* port : m_pAttached) {
            if (port)
                std::memset(port->m_szReadMode, ' ', CSerialProc::kReadModeLength);
        }
    }
    CloseRun(result == 1 ? IDOK : cfg.failureResult);
}

// In a single-device dialog a failed job initialises every attached port regardless of setting 2;
// DevInit with 0 seconds returns 1 even on a failed write, so the pause follows each attempt.
void DeviceDialogJob::ClosingInit(int result)
{
    if (Config().deviceCount > 1) {
        DeviceAftInitHandling(result == 1 ? m_nAnswerPort : 0);
        return;
    }
    if (result == 1 && m_nSetting2 == 0) {
        QXLOG('I', Fn("OnDlgJobEnd").c_str(), "초기화 명령 Skip 처리"_cp);
        return;
    }
    for (int d = 1; d <= kDeviceCount; ++d) {
        if (m_pAttached[d - 1] && DevInit(d, 0))
            qx::SleepMs(kClosingInitPauseMs);
    }
}

// Example: device 2 answered and ports 1 to 3 are attached. Port 2 is initialised (if setting 2
// allows), then 1 and 3. After a failure (0), setting 2 is not consulted and 1, 2, 3 are
// initialised in order.
void DeviceDialogJob::DeviceAftInitHandling(int answeringDevice)
{
    const std::string fn = Fn("DeviceAftInitHandling");
    const bool answered = answeringDevice >= 1 && answeringDevice <= kDeviceCount;
    if (answered && m_pAttached[answeringDevice - 1]) {
        if (m_nSetting2 != 0)
            DevInit(answeringDevice, 0);
        else
            QXLOG('I', fn.c_str(), "Device[%d] 초기화 명령 Skip 처리"_cp, answeringDevice);
    }
    for (int d = 1; d <= kDeviceCount; ++d) {
        if (m_pAttached[d - 1] && !(answered && d == answeringDevice))
            DevInit(d, 0);
    }
    qx::SleepMs(kClosingInitPauseMs);
}

// With a time limit of 30, ticks 1 to 30 move the bar to positions 1 to 30. Tick 31 stops the
// timer and posts (300, 1600), which ends the job with the whole-job time-out.
void DeviceDialogJob::OnCountdownTick()
{
    // the bar is full at the time limit; the tick after that ends the job
    if (m_nCountdown >= m_nTimeLimit) {
        m_host.KillTimer(kTimerCountdown);
        m_host.PostMessage(WM_DLG_MAIN_PROCESS, kFamilyTimeout, static_cast<LPARAM>(kTimerCountdown));
        return;
    }
    ++m_nCountdown;
    OnCountdownPosition(m_nCountdown);
}

// Returns true for the job's own timers so the base never sees them. The limit and answer timers
// are stopped at their first firing, and a timeout after the answer (step 2) posts nothing.
bool DeviceDialogJob::JobTimer(UINT id)
{
    if (id == kTimerCountdown) {
        if (m_bRunning)
            OnCountdownTick();
        return true;
    }
    if (id != kTimerJobLimit && id != AnswerTimer(1) && id != AnswerTimer(2) && id != AnswerTimer(3))
        return false;
    m_host.KillTimer(id);
    if (m_bRunning && m_nStep != 2)
        m_host.PostMessage(WM_DLG_MAIN_PROCESS, kFamilyTimeout, static_cast<LPARAM>(id));
    return true;
}

bool DeviceDialogJob::JobPreTranslateKey(const QKeyEvent& key)
{
    const int k = key.key();
    const bool enterOrEsc = k == Qt::Key_Return || k == Qt::Key_Enter || k == Qt::Key_Escape;
    // True swallows the key. With KEY_EVNET at 0, Enter and Esc never reach the base's OK or
    // cancel, so they cannot end the job as a user exit.
    return enterOrEsc && EnvRegConfig.KEY_EVNET == 0;
}

bool DeviceDialogJob::ExitButtonKeys(const QKeyEvent& key, const std::function<void()>& pressExit)
{
    const int k = key.key();
    // These keys are swallowed without action; only Esc with KEY_EVNET set presses the exit
    // button.
    if (k == Qt::Key_Return || k == Qt::Key_Enter || k == Qt::Key_Space)
        return true;
    if (k != Qt::Key_Escape)
        return false;
    if (EnvRegConfig.KEY_EVNET != 0)
        pressExit();
    return true;
}

// The start is posted, so it runs once the dialog's run loop is handling messages. m_bRunning is
// set before the post, because OnDlgJobStart returns early without it.
void DeviceDialogJob::JobInitDialog()
{
    ResetRunState();
    OnCountdownPosition(0);
    m_bRunning = 1;
    m_host.PostMessage(WM_DLG_JOB_START);
}

void DeviceDialogJob::JobRunEnd()
{
    // no notice of this run reaches the next one, nor another dialog's run
    for (CSerialProc*& port : m_pAttached) {
        // A port's notice window is cleared only while it still names this dialog, so a port
        // already attached by another dialog keeps its window.
        if (port && port->m_hNotifyWnd == m_host.GetSafeHwnd())
            port->m_hNotifyWnd = 0;
        port = nullptr;
    }
    m_bRunning = 0;
    m_nJobState = 0;
}

void DeviceDialogJob::JobUserExit()
{
    // An exit after the job end does nothing; otherwise it writes 8208 and ends the job with the
    // closing initialisation.
    if (!m_bRunning)
        return;
    QXLOG('I', Fn("OnCancel").c_str(), "%s"_cp, Texts().userExit);
    SetErrMsg(8208, Texts().userExit);
    PostJobEnd(0, 1);
}

void DeviceDialogJob::JobProgramEnd()
{
    SetErrMsg(8208, Texts().programEnd);
    if (m_bRunning) {
        // During a run the job end is called directly rather than posted, so the output is written
        // before the program goes on.
        OnDlgJobEnd(0, 1);
        return;
    }
    // a run started after the end began: no job, only the record
    if (m_pOutData)
        std::memcpy(m_pOutData, m_szErrMsg, kErrMsgRecordLen);
    m_nOutLen = kErrMsgRecordLen;
    CloseRun(Config().failureResult);
}
