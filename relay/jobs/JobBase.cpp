/*
 * Implements the shared job window, a step machine driven by three messages it maps to itself: job
 * start, main process and job end. The start checks the owner's pointers, the class's StartChecks
 * hook and the device ports, then hands over to the class through BeginSteps. Each step reports
 * through ReportStep, and OnDlgMainProcess either picks the next step (Advance or Linear form,
 * from the class table) or posts the end. The end handler makes sure a failure leaves an error
 * record, copies it to the owner's response buffer, closes the serial ports and posts the result
 * message. Around this sit the server exchange, the slot helpers that open and find serial ports,
 * and field copies bounded by a message's length.
 */
#include "relay/jobs/JobBase.h"

#include "platform/Clock.h"
#include "relay/core/AuthProc.h"
#include "relay/core/CommonFn.h"
#include "relay/core/DeviceSlot.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/core/SerialProc.h"
#include "relay/jobs/JobHead.h"
#include "relay/jobs/QrCodeRead.h"

#include <cstring>

// The three handlers are registered here, so the window's message loop reaches them; the work
// record starts blank-filled, as InitVar and each start leave it.
CJobBase::CJobBase(HWND owner, const JobClassConfig& config) : CJobWnd(owner), m_cfg(config)
{
    std::memset(m_szAnswer, 0, sizeof m_szAnswer);
    std::memset(m_szSendBuf, 0, sizeof m_szSendBuf);
    std::memset(m_szRecvBuf, 0, sizeof m_szRecvBuf);
    std::memset(m_szDevIn, 0, sizeof m_szDevIn);
    std::memset(m_szDevOut, 0, sizeof m_szDevOut);
    std::memset(m_szWorkRecord, ' ', sizeof m_szWorkRecord);
    std::memset(m_szErrMsg, 0, sizeof m_szErrMsg);
    MapMessage(WM_DLG_JOB_START, &CJobBase::OnDlgJobStart);
    MapMessage(WM_DLG_MAIN_PROCESS, &CJobBase::OnDlgMainProcess);
    MapMessage(WM_DLG_JOB_END, &CJobBase::OnDlgJobEnd);
}

// The request, response, deadline and shared pointers are only cleared here, never freed; the
// serial objects and the CAuthProc are owned and released, and every buffer is wiped with
// GFWipeBuffer.
CJobBase::~CJobBase()
{
    for (auto& serial : m_pSerial)
        serial.reset();
    m_pAuthProc.reset();
    m_pReqMsg = nullptr;
    m_pResMsg = nullptr;
    m_pDeadline = nullptr;
    m_pEasyPayShare = nullptr;
    GFWipeBuffer(m_szAnswer, sizeof m_szAnswer);
    GFWipeBuffer(m_szSendBuf, sizeof m_szSendBuf);
    GFWipeBuffer(m_szRecvBuf, sizeof m_szRecvBuf);
    GFWipeBuffer(m_szDevIn, sizeof m_szDevIn);
    GFWipeBuffer(m_szDevOut, sizeof m_szDevOut);
    GFWipeBuffer(m_szWorkRecord, sizeof m_szWorkRecord);
    GFWipeBuffer(m_szErrMsg, sizeof m_szErrMsg);
}

// Puts the state back to 1 and clears every pointer, length and buffer, with the work record
// blank-filled as in the constructor; ResetExtras runs last, after the common members are reset.
void CJobBase::InitVar()
{
    m_pReqMsg = nullptr;
    m_nReqLen = 0;
    m_pResMsg = nullptr;
    m_nResLen = 0;
    m_pDeadline = nullptr;
    m_pEasyPayShare = nullptr;
    m_nOrigin = 0;
    m_nSlot = 0;
    m_nFromDialog = 0;
    std::memset(m_szAnswer, 0, sizeof m_szAnswer);
    m_nAnswerLen = 0;
    std::memset(m_szSendBuf, 0, sizeof m_szSendBuf);
    m_nSendLen = 0;
    std::memset(m_szRecvBuf, 0, sizeof m_szRecvBuf);
    m_nRecvLen = 0;
    std::memset(m_szDevIn, 0, sizeof m_szDevIn);
    m_nDevInLen = 0;
    std::memset(m_szDevOut, 0, sizeof m_szDevOut);
    m_nDevOutLen = 0;
    m_nState = 1;
    m_nAnswerSlot = 0;
    std::memset(m_szWorkRecord, ' ', sizeof m_szWorkRecord);
    std::memset(m_szErrMsg, 0, sizeof m_szErrMsg);
    ResetExtras();
}

void CJobBase::ResetExtras()
{
    m_nKind = 0;
}

// For example, ClassName "CAuthEtcCls" and method "OnDlgJobStart" give
// "CAuthEtcCls::OnDlgJobStart".
std::string CJobBase::Fn(const char* method) const
{
    return std::string(m_cfg.ClassName) + "::" + method;
}

void CJobBase::SetError(int code, const char* text)
{
    GFSetErrMsg(code, text, m_szErrMsg);
}

// Copies kErrMsgRecordLen bytes and writes the terminator after them, so kErrMsgRecordLen must
// stay below the 70 bytes of m_szErrMsg.
void CJobBase::TakeDeviceRecord()
{
    std::memcpy(m_szErrMsg, m_szDevOut, kErrMsgRecordLen);
    m_szErrMsg[kErrMsgRecordLen] = '\0';
}

// With m_nReqLen 50, offset 49 gives the last request byte and offset 50 gives a blank.
char CJobBase::RequestChar(int offset) const
{
    return m_pReqMsg && offset < m_nReqLen ? m_pReqMsg[offset] : ' ';
}

QrReadStep CJobBase::MakeQrReadStep(std::unique_ptr<CReaderCardDlg>& dialog, int tidAt)
{
    QrReadStep step;
    step.Job = this;
    step.Dialog = &dialog;
    step.DevIn = m_szDevIn;
    step.DevOut = m_szDevOut;
    step.Request = m_pReqMsg;
    step.RequestLength = m_nReqLen;
    // The TID pointer is set only when the whole 10-character field lies inside the request: with
    // tidAt 4, a request of 13 bytes gives nullptr and one of 14 bytes points at byte 4.
    step.Tid = m_nReqLen >= tidAt + kHeadTidWidth ? m_pReqMsg + tidAt : nullptr;
    step.ErrRecord = m_szErrMsg;
    m_nDevInLen = kQrReadReqLen;
    return step;
}

void CJobBase::LogStart()
{
    QXLOG('I', Fn("OnDlgJobStart").c_str(), "%s", m_cfg.StartText);
}

// Maps step k to StepMessages[k - 1]; with StepCount 4, k 5 (the done state) or 0 gives message 0,
// as does a class without a table.
UINT CJobBase::StepMessage(int k) const
{
    if (k < 1 || k > m_cfg.StepCount || !m_cfg.StepMessages)
        return 0;
    return m_cfg.StepMessages[k - 1];
}

// Each refusal posts the end with wParam 0, so the end handler reports failure with the record
// written here; ports are opened only after the class's own checks pass.
LRESULT CJobBase::OnDlgJobStart(WPARAM, LPARAM)
{
    LogStart();
    if (!m_pReqMsg || !m_pResMsg || (m_cfg.NeedsDeadline && !m_pDeadline)) {
        SetError(8204, m_cfg.NullPointerText);
        PostMessage(WM_DLG_JOB_END, 0, 0);
        return 0;
    }
    if (!StartChecks()) {
        PostMessage(WM_DLG_JOB_END, 0, 0);
        return 0;
    }
    // A class without devices skips the ports; with PortCounts the counting opener and
    // PortsSuffice decide, otherwise the first-failure opener must return exactly 1.
    const bool portsOpen = !m_cfg.UsesDevices ||
                           (m_cfg.PortCounts ? PortsSuffice(DevicePortOpen(m_cfg.PortCounts)) : DevicePortOpen() == 1);
    if (!portsOpen) {
        SetError(8300, m_cfg.PortOpenText);
        PostMessage(WM_DLG_JOB_END, 0, 0);
        return 0;
    }
    // The work record is blank-filled again for each start, before the class's first step can
    // write to it.
    std::memset(m_szWorkRecord, ' ', sizeof m_szWorkRecord);
    BeginSteps();
    return 0;
}

void CJobBase::PostStep(int k)
{
    // The state is set before the message goes out, so the step's later report is judged against
    // state k.
    m_nState = k;
    PostMessage(StepMessage(k), 0, 0);
}

void CJobBase::ReportStep(int step, int result)
{
    // The step number travels in wParam and its result in lParam, which OnDlgMainProcess reads
    // back.
    PostMessage(WM_DLG_MAIN_PROCESS, static_cast<WPARAM>(step), result);
}

void CJobBase::MsgCheckSend(int k)
{
    // With StepCount 5: k 1 to 5 posts that step, k 7 ends the job, and k 0, 6 or 8 writes 8206
    // and ends.
    const int n = m_cfg.StepCount;
    if (k >= 1 && k <= n) {
        PostStep(k);
        return;
    }
    if (k == n + 2) {
        // the step has written its record already
        PostMessage(WM_DLG_JOB_END, 0, 0);
        return;
    }
    SetError(8206, "클레스 메시지 분기 처리 미정의 수신 오류"_cp);
    PostMessage(WM_DLG_JOB_END, 0, 0);
}

LRESULT CJobBase::OnDlgMainProcess(WPARAM w, LPARAM l)
{
    const int step = static_cast<int>(w);
    const int result = static_cast<int>(l);
    QXLOG('I', Fn("OnDlgMainProcess").c_str(), "OnDlgMainProcess Start[%d, %d:%d]", m_nState, step, result);
    // Once the job is done, any report still in the queue is logged and dropped.
    if (m_nState == DoneState()) {
        QXLOG('N', Fn("OnDlgMainProcess").c_str(), "완료된 거래로 SKIP 처리"_cp);
        return 0;
    }
    if (m_nState < 1 || m_nState > m_cfg.StepCount) {
        SetError(8206, "클레스 메인 처리 미정의 수신 오류"_cp);
        PostMessage(WM_DLG_JOB_END, 0, 0);
        return 0;
    }
    // Checked before the last-step rule, so a FailEndState equal to StepCount ends the job with
    // failure even on a success report.
    if (m_cfg.FailEndState != 0 && m_nState == m_cfg.FailEndState) {
        // the step wrote its record; the generic rule would run it again on its own report
        m_nState = DoneState();
        PostMessage(WM_DLG_JOB_END, 0, 0);
        return 0;
    }
    // With StepCount 4, a report in state 4 with result 1 sets state 5 and posts the end with
    // wParam 1; this is the only path in this file that ends with success.
    if (m_nState == m_cfg.StepCount) {
        m_nState = DoneState();
        PostMessage(WM_DLG_JOB_END, result == 1 ? 1 : 0, 0);
        return 0;
    }
    if (m_cfg.Form == JobMainForm::Linear)
        MainProcessLinear(result);
    else
        MainProcessAdvance(step, result);
    return 0;
}

void CJobBase::MainProcessAdvance(int w, int l)
{
    // Failure routing example: with FailRouteFirst 2, FailRouteLast 3 and FailRouteStep 5, a
    // failure in state 3 posts step 5's message with wParam WM_DLG_JOB_END; the state stays at 3.
    if (l != 1) {
        // the step has written its record; the state stays until the end handler
        if (m_cfg.FailRouteStep != 0 && m_nState >= m_cfg.FailRouteFirst && m_nState <= m_cfg.FailRouteLast)
            PostMessage(StepMessage(m_cfg.FailRouteStep), WM_DLG_JOB_END, 0);
        else
            PostMessage(WM_DLG_JOB_END, 0, 0);
        return;
    }
    // A report of JobAdvance asks for the table's successor, and any other value is taken as the
    // step to move to.
    if (w == JobAdvance()) {
        // Here the state is between 1 and StepCount - 1, so it indexes the tables. With StepCount
        // 4, state 2 and Successors {2, 3, 4, 0}, a report of 7 moves to step 3; a 0 entry reaches
        // MsgCheckSend(0) and ends with 8206.
        const int next = m_cfg.Successors ? m_cfg.Successors[m_nState - 1] : 0;
        const int pauseMs = m_cfg.SuccessorPauseMs ? m_cfg.SuccessorPauseMs[m_nState - 1] : 0;
        // The pause runs only before a real successor, and it blocks the window's thread for that
        // time.
        if (next != 0 && pauseMs > 0)
            qx::SleepMs(pauseMs);
        MsgCheckSend(next);
        return;
    }
    MsgCheckSend(w);
}

void CJobBase::MainProcessLinear(int l)
{
    if (l != 1) {
        PostMessage(WM_DLG_JOB_END, 0, 0);
        return;
    }
    // The last state was handled before this point, so m_nState + 1 stays within 2..StepCount.
    PostStep(m_nState + 1);
}

UINT CJobBase::ResultMessage() const
{
    // An Auth class always answers with the auth result; otherwise m_nOrigin picks the message,
    // and any unlisted origin gets the internal one.
    if (m_cfg.Result == JobResultMsg::Auth)
        return WM_DLG_CLASS_AUTH_RES;
    if (m_nOrigin == kJobOriginAuth)
        return WM_DLG_CLASS_AUTH_RES;
    if (m_nOrigin == kJobOriginAblity)
        return WM_JOB_CLASS_ABLITY_RES;
    return WM_JOB_CLASS_INTERNAL_RES;
}

LRESULT CJobBase::OnDlgJobEnd(WPARAM w, LPARAM)
{
    // Any wParam other than 1 counts as failure; 2, for example, gives 0.
    const int r = static_cast<int>(w) == 1 ? 1 : 0;
    QXLOG('I', Fn("OnDlgJobEnd").c_str(), "OnDlgJobEnd Start[%d]", static_cast<int>(w));
    // Setting the done state first makes OnDlgMainProcess skip any report still queued.
    m_nState = DoneState();
    if (r == 0) {
        // the owner always gets a record, even from a path that forgot to write one
        if (m_szErrMsg[0] == '\0')
            GFRejectMsg(m_szErrMsg, 9999);
        if (m_pResMsg) {
            std::memcpy(m_pResMsg, m_szErrMsg, kErrMsgRecordLen);
            m_nResLen = kErrMsgRecordLen;
        } else {
            m_nResLen = 0;
        }
    }
    BeforePortsClose();
    // Close leaves the serial object in place; its cleared open flag makes the next run's opener
    // reopen the port rather than reuse it.
    for (auto& serial : m_pSerial) {
        if (serial)
            serial->Close();
    }
    ::PostMessage(m_hOwner, ResultMessage(), static_cast<WPARAM>(ReportedJobCode()), r);
    return 0;
}

int CJobBase::ServerExchange(const std::function<int(char*)>& build, const char* deadlineText, int messageWidth)
{
    // With a deadline text, a missing deadline pointer is refused the same way as a deadline that
    // has passed.
    if (deadlineText && (!m_pDeadline || GFCheckDeadline(m_pDeadline) == 1)) {
        SetError(8107, deadlineText);
        return kExchangeFailed;
    }
    if (!m_pAuthProc)
        m_pAuthProc = std::make_unique<CAuthProc>();
    // A new CAuthProc serves each exchange and is released right after it, so no link state
    // carries over to the next one.
    m_pAuthProc->AuthInit();
    std::memset(m_szSendBuf, 0, sizeof m_szSendBuf);
    std::memset(m_szRecvBuf, 0, sizeof m_szRecvBuf);
    m_nRecvLen = 0;
    m_nSendLen = build(m_szSendBuf);
    // The builder must return 1..kBufferSize; zero, a negative value or an overlong length writes
    // 8203 without any exchange.
    if (m_nSendLen <= 0 || m_nSendLen > kBufferSize) {
        m_pAuthProc.reset();
        m_nSendLen = 0;
        GFRejectMsg(m_szErrMsg, 8203);
        return kExchangeFailed;
    }
    const int r = m_pAuthProc->AuthProc(m_szSendBuf, m_nSendLen, m_szRecvBuf, &m_nRecvLen);
    m_pAuthProc.reset();
    if (r != 1) {
        // On a link failure the receive buffer holds the link's record, and its first
        // kErrMsgRecordLen bytes become the job's.
        std::memcpy(m_szErrMsg, m_szRecvBuf, kErrMsgRecordLen);
        m_szErrMsg[kErrMsgRecordLen] = '\0';
        return kExchangeFailed;
    }
    if (IsAnswerSuccess(m_szRecvBuf))
        return kExchangeOk;
    // A refusal records the server's 4-character code at byte 96 and messageWidth characters of
    // its message at byte 100.
    GFSetErrMsg(m_szRecvBuf + kAnsReply, kAnsReplyWidth, m_szRecvBuf + kAnsMessage, messageWidth, m_szErrMsg);
    return kExchangeRefused;
}

bool CJobBase::SetResponse(const char* data, int length)
{
    if (!m_pResMsg || !data || length < 0) {
        GFRejectMsg(m_szErrMsg, 8202);
        return false;
    }
    // the owner's buffer holds kJobAnswerSize bytes: a longer answer (an approval with long
    // trailing data) reaches the owner cut, never as a failure of a transaction that went through
    if (length > kJobAnswerSize) {
        QXLOG('W', Fn("SetResponse").c_str(), "응답 전문 길이[%d] 초과: %d 바이트로 절단"_cp, length, kJobAnswerSize);
        length = kJobAnswerSize;
    }
    // A length of 0 copies nothing, yet it succeeds with m_nResLen 0.
    std::memcpy(m_pResMsg, data, static_cast<size_t>(length));
    m_nResLen = length;
    return true;
}

int CJobBase::DeviceSlotPortOpen(char unusedLevel)
{
    const std::string fn = Fn("DevicePortOpen");
    DeviceInfo device;
    if (device.Load(m_nSlot) != 1) {
        QXLOG(unusedLevel, fn.c_str(), "시리얼 포트 미사용! DeviceKind[%d]"_cp, m_nSlot);
        return 0;
    }
    auto& serial = m_pSerial[m_nSlot - 1];
    // a port the end of an earlier run closed is opened again, not taken as in use
    if (serial && serial->m_bOpen.load()) {
        QXLOG('W', fn.c_str(), "Device[%d] 시리얼 통신 클래스 이미 사용 중"_cp, m_nSlot);
        return 1;
    }
    // The new object replaces the slot's old one only after it opens, so a failed open leaves the
    // old closed object in place.
    auto created = std::make_unique<CSerialProc>(m_nSlot);
    if (!created->Open(device.Port, device.BaudRate)) {
        QXLOG('W', fn.c_str(), "리더기 시리얼 Open Error!  Port:[%ld], Baud:[%ld]"_cp, static_cast<long>(device.Port),
              static_cast<long>(device.BaudRate));
        return 0;
    }
    serial = std::move(created);
    QXLOG('I', fn.c_str(), "리더기 시리얼 통신 클래스 생성 완료"_cp);
    return 1;
}

int CJobBase::DevicePortOpen()
{
    const std::string fn = Fn("DevicePortOpen");
    for (int slot = 1; slot <= kDeviceSlotCount; ++slot) {
        DeviceInfo device;
        if (device.Load(slot) != 1) {
            QXLOG('I', fn.c_str(), "Device[%d] 시리얼 미사용 Skip 처리"_cp, slot);
            continue;
        }
        if (DeviceSerialPortOpen(slot, device.Port, device.BaudRate))
            continue;
        // Only a sign pad that is not certified is excused, and only for classes that allow it;
        // any other failure stops the start.
        if (m_cfg.StandAlonePadException && device.HasSign && !device.IsCertified) {
            QXLOG('W', fn.c_str(), "Device[%d:%ld] 단독 서명패드 포트 Open 실패. 예외 처리 진행"_cp, slot,
                  static_cast<long>(device.Port));
            continue;
        }
        return 0;
    }
    // Also returns 1 when no slot is configured at all.
    return 1;
}

int CJobBase::DevicePortOpen(bool (*counts)(const DeviceInfo&))
{
    const std::string fn = Fn("DevicePortOpen");
    int counted = 0;
    for (int slot = 1; slot <= kDeviceSlotCount; ++slot) {
        DeviceInfo device;
        if (device.Load(slot) != 1) {
            QXLOG('I', fn.c_str(), "Device[%d] 시리얼 미사용 Skip 처리"_cp, slot);
            continue;
        }
        // a port that does not open is logged by the opener and passed over
        if (DeviceSerialPortOpen(slot, device.Port, device.BaudRate) && (!counts || counts(device)))
            ++counted;
    }
    QXLOG('I', fn.c_str(), "사용 가능 Device 수[%d]"_cp, counted);
    return counted;
}

int CJobBase::DeviceSerialPortOpen(int slot, int port, int baud)
{
    char method[32];
    // Gives a log name such as "Device2SerialPortOpen".
    std::snprintf(method, sizeof method, "Device%dSerialPortOpen", slot);
    const std::string fn = Fn(method);
    // The slot indexes m_pSerial directly, so callers pass 1..kDeviceSlotCount and that count must
    // not exceed the array's 3 entries.
    auto& serial = m_pSerial[slot - 1];
    // a port the end of an earlier run closed is opened again, not taken as in use
    if (serial && serial->m_bOpen.load()) {
        QXLOG('I', fn.c_str(), "Device[%d:%ld] 시리얼 통신 클래스 이미 사용 중"_cp, slot, static_cast<long>(port));
        return 1;
    }
    auto created = std::make_unique<CSerialProc>(slot);
    if (!created->Open(port, baud)) {
        QXLOG('E', fn.c_str(), "Device[%d] 시리얼 Open Error!  Port:[%ld], Bauud:[%ld]"_cp, slot,
              static_cast<long>(port), static_cast<long>(baud));
        return 0;
    }
    serial = std::move(created);
    QXLOG('I', fn.c_str(), "Device[%d:%ld] 시리얼 통신 클래스 생성 완료"_cp, slot, static_cast<long>(port));
    return 1;
}

int CJobBase::FindMainPadSlot()
{
    // The finders differ only in their test: IsMainPad must equal 1 exactly, while the other flags
    // accept any nonzero value.
    return FindDeviceSlot([](const DeviceInfo& d) { return d.IsMainPad == 1; });
}

int CJobBase::FindQrPadSlot()
{
    return FindDeviceSlot([](const DeviceInfo& d) { return d.HasQr != 0; });
}

int CJobBase::FindCertifiedSlot()
{
    return FindDeviceSlot([](const DeviceInfo& d) { return d.IsCertified != 0; });
}

int CJobBase::FindKioskReaderSlot()
{
    return FindDeviceSlot([](const DeviceInfo& d) { return d.IsKiosk != 0; });
}

int CJobBase::FindFirstSlotKiosk()
{
    // The loop stops at the first configured slot: with slot 1 unconfigured, slot 2 a plain device
    // and slot 3 a kiosk reader, the result is 0.
    for (int slot = 1; slot <= kDeviceSlotCount; ++slot) {
        DeviceInfo device;
        if (device.Load(slot) == 1)
            return device.IsKiosk ? slot : 0;
    }
    return 0;
}

int CJobBase::GetSlotSwVersion(int slot, char* field)
{
    DeviceInfo device;
    // A null field or an unconfigured slot returns 0 with the field untouched; the next two
    // getters follow the same rule.
    if (!field || device.Load(slot) != 1)
        return 0;
    device.GetSwVersion(field);
    return 1;
}

int CJobBase::GetSlotSerialNo(int slot, char* field)
{
    DeviceInfo device;
    if (!field || device.Load(slot) != 1)
        return 0;
    device.GetSerialNo(field);
    return 1;
}

int CJobBase::GetSlotCertNo(int slot, char* field)
{
    DeviceInfo device;
    if (!field || device.Load(slot) != 1)
        return 0;
    device.GetCertNoHW(field);
    return 1;
}

CSerialProc* CJobBase::Serial(int slot) const
{
    // A finder's 0 for "none" gives nullptr here, as does a found slot whose port this job never
    // opened.
    return slot >= 1 && slot <= kDeviceSlotCount ? m_pSerial[slot - 1].get() : nullptr;
}

CSerialProc* CJobBase::GetCertifiedSerial() const
{
    return Serial(FindCertifiedSlot());
}

CSerialProc* CJobBase::GetMainPadSerial() const
{
    return Serial(FindMainPadSlot());
}

CSerialProc* CJobBase::SetSerialCapability(int slot)
{
    DeviceInfo device;
    if (device.Load(slot) != 1)
        return nullptr;
    CSerialProc* serial = Serial(slot);
    if (!serial)
        return nullptr;
    // Only missing interfaces are marked. With IC and QR present and NFC absent, only character 1
    // becomes 'N'. The marks are written even when the call then returns nullptr because all three
    // are missing.
    if (!device.HasIc)
        serial->m_szReadMode[0] = 'I';
    if (!device.HasNfc)
        serial->m_szReadMode[1] = 'N';
    if (!device.HasQr)
        serial->m_szReadMode[2] = 'Q';
    if (!device.HasIc && !device.HasNfc && !device.HasQr)
        return nullptr;
    return serial;
}

void CopyRequestField(char* dest, const char* request, int requestLength, int offset, int count)
{
    // Nothing is copied for a null pointer, a count of 0 or less, or an offset at or past the end.
    if (!dest || !request || offset < 0 || count <= 0 || offset >= requestLength)
        return;
    const int available = requestLength - offset;
    // With requestLength 20, offset 15 and count 10, five bytes are copied and dest[5..9] keep
    // their old contents.
    std::memcpy(dest, request + offset, static_cast<size_t>(available < count ? available : count));
}

void AnswerField(char* dest, const char* answer, int answerLength, int offset, int width)
{
    // Blanks come first, so the part past the answer's end is blank: with answerLength 120, offset
    // 100 and width 36, twenty characters are copied and sixteen stay blank.
    std::memset(dest, ' ', static_cast<size_t>(width));
    CopyRequestField(dest, answer, answerLength, offset, width);
}
