/*
 * Runs the key exchange as a five-step linear job whose handlers alternate between a server
 * exchange and a hidden reader run. m_szWorkRecord carries the key material from step to step: the
 * server's key-sign block goes to the reader, the reader's answer goes back to the server, and the
 * server's IPEK block goes to the reader. The reader's final output becomes the answer that step 5
 * hands over. Each handler reports its own step number with 1 on success or 0 on failure, and
 * BeginSteps must open the port before step 1 is posted.
 */
#include "relay/jobs/AblityKeyChange.h"

#include "relay/core/CommonFn.h"
#include "relay/core/DeviceSlot.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/core/SerialProc.h"
#include "relay/devices/KeyExchange.h"
#include "relay/devices/Reader1TrDlg.h"

#include <cstring>

namespace {

constexpr UINT kMsgFepKeySign = 0x432;
constexpr UINT kMsgMsrKeySign = 0x433;
constexpr UINT kMsgFepKeyIpek = 0x434;
constexpr UINT kMsgMsrKeyIpek = 0x435;
constexpr UINT kMsgEndOperate = 0x436;

// Listed in the order of the step numbers the handlers report, 1 to 5.
constexpr UINT kStepMessages[] = {kMsgFepKeySign, kMsgMsrKeySign, kMsgFepKeyIpek, kMsgMsrKeyIpek, kMsgEndOperate};

// A plain function rather than a lambda initialiser: clang 14 crashes on the lambda form.
JobClassConfig MakeKeyChangeConfig()
{
    JobClassConfig c;
    c.ClassName = "CAblityKeyChange";
    c.JobCode = 1000;
    c.Result = JobResultMsg::ByOrigin;
    c.Form = JobMainForm::Linear;
    c.StepCount = 5; // 8060, mutual authentication, 8061, IPEK apply, answer hand-over
    c.StepMessages = kStepMessages;
    c.NullPointerText = "키 교환 요청 송/수신 포인트 버퍼 NULL Error"_cp;
    c.PortOpenText = "키 교환 요청 리더기 시리얼 통신 연결 Error"_cp;
    return c;
}

const JobClassConfig& KeyChangeConfig()
{
    // Built once on the first call as a function-local static, so every job instance shares one
    // config object.
    static const JobClassConfig config = MakeKeyChangeConfig();
    return config;
}

} // namespace

CAblityKeyChange::CAblityKeyChange(HWND owner) : CJobBase(owner, KeyChangeConfig())
{
    MapMessage(kMsgFepKeySign, &CAblityKeyChange::OnFepKeySign);
    MapMessage(kMsgMsrKeySign, &CAblityKeyChange::OnMsrKeySign);
    MapMessage(kMsgFepKeyIpek, &CAblityKeyChange::OnFepKeyIpek);
    MapMessage(kMsgMsrKeyIpek, &CAblityKeyChange::OnMsrKeyIpek);
    MapMessage(kMsgEndOperate, &CAblityKeyChange::OnEndOperate);
    m_nOrigin = kJobOriginInternal;
}

CAblityKeyChange::~CAblityKeyChange()
{
    m_pReaderDlg.reset();
}

void CAblityKeyChange::ResetExtras()
{
    m_nKind = 0;
    m_nSlot = 0;
    m_nOrigin = kJobOriginInternal;
}

void CAblityKeyChange::LogStart()
{
    QXLOG('I', Fn("OnDlgJobStart").c_str(), "키 교환 처리 Class 시작[%d]"_cp, m_nOrigin);
}

void CAblityKeyChange::BeginSteps()
{
    // Without the port no step is posted; the job ends at once with 8300 and the port-open text.
    if (!DeviceSlotPortOpen('E')) {
        SetError(8300, m_cfg.PortOpenText);
        PostMessage(WM_DLG_JOB_END, 0, 0);
        return;
    }
    // Clears key material left by an earlier run before step 1 fills the record.
    std::memset(m_szWorkRecord, 0, sizeof m_szWorkRecord);
    PostStep(1);
}

LRESULT CAblityKeyChange::OnFepKeySign(WPARAM, LPARAM)
{
    // The request's first character is the entry kind; an empty request sends a blank instead.
    const char entryKind = m_nReqLen >= 1 ? m_pReqMsg[0] : ' ';
    const int r = ServerExchange([&](char* send) {
        DeviceInfo device;
        device.Load(m_nSlot);
        return MakeFepKeySignReq(send, entryKind, KeyIdentityOf(device));
    });
    // On any result but kExchangeOk the work record stays as BeginSteps cleared it.
    if (r != kExchangeOk) {
        ReportStep(1, 0);
        return 0;
    }
    // a short answer reads as the zero bytes after it in the receive buffer
    SetKeySignBlock(m_szRecvBuf, m_szWorkRecord);
    ReportStep(1, 1);
    return 0;
}

LRESULT CAblityKeyChange::OnMsrKeySign(WPARAM, LPARAM)
{
    if (!RunReader(CReader1TrDlg::kKindKeySign, kKeySignBlockLen, 1, 0, 0)) {
        ReportStep(2, 0);
        return 0;
    }
    // Only kKeySignAnswerLen bytes of the reader output are kept, and the rest of the record is
    // zeroed so step 3 sends nothing of step 1's block.
    std::memset(m_szWorkRecord, 0, sizeof m_szWorkRecord);
    std::memcpy(m_szWorkRecord, m_szDevOut, kKeySignAnswerLen);
    ReportStep(2, 1);
    return 0;
}

LRESULT CAblityKeyChange::OnFepKeyIpek(WPARAM, LPARAM)
{
    // The builder runs inside the exchange, so the record is wiped before the answer arrives; on
    // success SetKeyIpekBlock refills it for step 4.
    const int r = ServerExchange([&](char* send) {
        DeviceInfo device;
        device.Load(m_nSlot);
        const int length = MakeFepKeyIpekReq(send, m_szWorkRecord, KeyIdentityOf(device));
        // the reader's authentication answer is in the telegram now; nothing keeps a copy
        std::memset(m_szWorkRecord, 0, sizeof m_szWorkRecord);
        return length;
    });
    if (r != kExchangeOk) {
        ReportStep(3, 0);
        return 0;
    }
    SetKeyIpekBlock(m_szRecvBuf, m_szWorkRecord);
    ReportStep(3, 1);
    return 0;
}

LRESULT CAblityKeyChange::OnMsrKeyIpek(WPARAM, LPARAM)
{
    if (!RunReader(CReader1TrDlg::kKindKeyIpek, kKeyIpekBlockLen, 0, 1, 1)) {
        ReportStep(4, 0);
        return 0;
    }
    // The whole reader output becomes the answer, at the length RunReader took from the dialog.
    m_nAnswerLen = m_nDevOutLen;
    std::memcpy(m_szAnswer, m_szDevOut, static_cast<size_t>(m_nAnswerLen));
    ReportStep(4, 1);
    return 0;
}

LRESULT CAblityKeyChange::OnEndOperate(WPARAM, LPARAM)
{
    ReportStep(5, SetResponse(m_szAnswer, m_nAnswerLen) ? 1 : 0);
    return 0;
}

// Copies inputLen bytes of the work record into the zeroed input and runs the dialog kind on the
// slot's port, creating the dialog only on first use. On any result but IDOK, the first
// kErrMsgRecordLen bytes of output become the null-terminated error record and m_nDevOutLen stays
// 0.
bool CAblityKeyChange::RunReader(int dialogKind, int inputLen, int s1, int s2, int s3)
{
    if (!m_pReaderDlg)
        m_pReaderDlg = std::make_unique<CReader1TrDlg>();
    std::memset(m_szDevIn, 0, sizeof m_szDevIn);
    std::memcpy(m_szDevIn, m_szWorkRecord, static_cast<size_t>(inputLen));
    m_nDevInLen = inputLen;
    std::memset(m_szDevOut, 0, sizeof m_szDevOut);
    m_nDevOutLen = 0;

    CReader1TrDlg& dlg = *m_pReaderDlg;
    const bool ok = dlg.RunKind(Serial(m_nSlot), m_szDevIn, m_nDevInLen, m_szDevOut, dialogKind, s1, s2, s3) == IDOK;
    // the block went to the reader; no copy stays behind
    std::memset(m_szDevIn, 0, sizeof m_szDevIn);
    if (ok) {
        m_nDevOutLen = dlg.m_nOutLen;
        return true;
    }
    std::memcpy(m_szErrMsg, m_szDevOut, kErrMsgRecordLen);
    m_szErrMsg[kErrMsgRecordLen] = '\0';
    return false;
}
