/*
 * Runs the server-only requests without a card device (the cheque inquiry, the shop-information
 * download and the POS opening) as two posted steps. Step 1 builds and exchanges the telegram for
 * the kind, and step 2 returns the kept answer to the POS. The kind picks both the step-1 message
 * and the job code the owner sees. `m_szAnswer` and `m_nAnswerLen` carry the server answer from
 * step 1 to step 2.
 */
#include "relay/jobs/AuthEtcCls.h"

#include "relay/core/CommonFn.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/jobs/AntiCancel.h"
#include "relay/jobs/JobHead.h"

#include <cstring>

namespace {

constexpr UINT kMsgCheckReq = 0x432;
constexpr UINT kMsgMerchantReq = 0x433;
constexpr UINT kMsgSiteStartReq = 0x434;
constexpr UINT kMsgPosResReq = 0x435;

// A plain function rather than a lambda initialiser: clang 14 crashes on the lambda form.
JobClassConfig MakeEtcConfig()
{
    JobClassConfig c;
    c.ClassName = "CAuthEtcCls";
    c.JobCode = 1008;
    c.Result = JobResultMsg::Auth;
    c.Form = JobMainForm::Linear;
    c.StepCount = 2;
    c.NullPointerText = "CAuthEtcCls 송/수신 포인트 버퍼 NULL Error"_cp;
    return c;
}

const JobClassConfig& EtcConfig()
{
    static const JobClassConfig config = MakeEtcConfig();
    return config;
}

} // namespace

CAuthEtcCls::CAuthEtcCls(HWND owner) : CJobBase(owner, EtcConfig())
{
    MapMessage(kMsgCheckReq, &CAuthEtcCls::OnMsgCheckReq);
    MapMessage(kMsgMerchantReq, &CAuthEtcCls::OnMsgMerchantReq);
    MapMessage(kMsgSiteStartReq, &CAuthEtcCls::OnMsgSiteStartReq);
    MapMessage(kMsgPosResReq, &CAuthEtcCls::OnMsgPosResReq);
}

void CAuthEtcCls::LogStart()
{
    QXLOG('I', "CAuthEtcCls::OnDlgJobStart", "CAuthEtcCls Class 시작[작업종류:%d]"_cp, m_nKind);
}

// The owner sees 1009 for the shop-information kind, 1013 for the opening kind, and 1008 for the
// cheque kind and for anything else.
int CAuthEtcCls::ReportedJobCode() const
{
    switch (m_nKind) {
    case kKindMerchant:
        return 1009;
    case kKindSiteStart:
        return 1013;
    default:
        return 1008; // also for a kind the start refused: the owner still finds this class by it
    }
}

// Step 1's message follows the kind: kind 1 gives 0x432, kind 2 gives 0x433 and kind 3 gives
// 0x434. That is why `BeginSteps` must refuse any kind outside 1 to 3 before posting. Any other
// step number yields 0.
UINT CAuthEtcCls::StepMessage(int k) const
{
    if (k == 1)
        return kMsgCheckReq + static_cast<UINT>(m_nKind - 1);
    return k == 2 ? kMsgPosResReq : 0;
}

void CAuthEtcCls::BeginSteps()
{
    if (m_nKind < kKindCheck || m_nKind > kKindSiteStart) {
        SetError(8204, "CAuthEtcCls 송신 요청 구분 오류"_cp);
        PostMessage(WM_DLG_JOB_END, 0, 0);
        return;
    }
    PostStep(1);
}

// The code and terminal id are taken from the request only where it is long enough to hold them;
// otherwise a null pointer is passed in their place.
void CAuthEtcCls::WriteHead(char* send) const
{
    MsgHeadSource head;
    head.Code = m_nReqLen >= kHeadCodeWidth ? m_pReqMsg : nullptr;
    head.TerminalId = m_nReqLen >= kHeadTid + kHeadTidWidth ? m_pReqMsg + kHeadTid : nullptr;
    head.Slot = FindCertifiedSlot();
    WriteMsgCommonHead(send, head);
}

// The number of request characters copied is `requestLength` minus 38. For 6080 that is 92 - 38 =
// 54, and for 8071 it is 67 - 38 = 29.
int CAuthEtcCls::MakeBodyCopyReq(char* send, int telegramLength, int requestLength) const
{
    // The head, then the request's characters from its body on, CR included.
    std::memset(send, ' ', static_cast<size_t>(telegramLength));
    WriteHead(send);
    CopyRequestField(send + kHeadLen, m_pReqMsg, m_nReqLen, kEtcReqBody, requestLength - kEtcReqBody);
    return telegramLength;
}

int CAuthEtcCls::MakeCheckReq(char* send) const
{
    return MakeBodyCopyReq(send, kCheckTelegramLen, kCheckReqLen);
}

int CAuthEtcCls::MakeMerchantReq(char* send) const
{
    return MakeBodyCopyReq(send, kMerchantTelegramLen, kMerchantReqLen);
}

// The opening telegram takes the business number, the start day, the reserved block and the CR
// from the request.
int CAuthEtcCls::MakeSiteStartReq(char* send) const
{
    std::memset(send, ' ', kOpenTrLen);
    WriteHead(send);
    CopyRequestField(send + kOpenTrBusinessNo, m_pReqMsg, m_nReqLen, kSiteReqBusinessNo, kOpenTrBusinessNoWidth);
    // the POS device number is always this PC's, not the request's
    QXFIELD(send + kOpenTrPosDeviceNo, kOpenTrPosDeviceNoWidth, "%-42.42s", EnvRegConfig.LOG_MACADR);
    CopyRequestField(send + kOpenTrSiteStartDay, m_pReqMsg, m_nReqLen, kSiteReqSiteStartDay, kOpenTrSiteStartDayWidth);
    CopyRequestField(send + kOpenTrReserved, m_pReqMsg, m_nReqLen, kSiteReqReserved, kOpenTrReservedWidth);
    CopyRequestField(send + kOpenTrCr, m_pReqMsg, m_nReqLen, kSiteReqCr, 1);
    return kOpenTrLen;
}

// The whole width of `m_szAnswer` is copied from the receive buffer, whatever was received. The
// received length is kept beside it.
void CAuthEtcCls::KeepAnswer()
{
    std::memcpy(m_szAnswer, m_szRecvBuf, sizeof m_szAnswer);
    m_nAnswerLen = m_nRecvLen;
}

// Returns 0 when the exchange does not return `kExchangeOk`. The handler reports that 0 as step
// 1's failure.
int CAuthEtcCls::RunKindExchange(int (CAuthEtcCls::*build)(char*) const)
{
    if (ServerExchange([this, build](char* send) { return (this->*build)(send); }) != kExchangeOk)
        return 0;
    KeepAnswer();
    return 1;
}

LRESULT CAuthEtcCls::OnMsgCheckReq(WPARAM, LPARAM)
{
    ReportStep(1, RunKindExchange(&CAuthEtcCls::MakeCheckReq));
    return 0;
}

LRESULT CAuthEtcCls::OnMsgMerchantReq(WPARAM, LPARAM)
{
    ReportStep(1, RunKindExchange(&CAuthEtcCls::MakeMerchantReq));
    return 0;
}

// Only POS requests register the opening answer for fraudulent cancellation. A short answer logs a
// warning and is skipped, and the step still succeeds.
int CAuthEtcCls::SetSiteStartRes()
{
    // the exchange has checked "0000"
    if (m_nFromDialog != 1 && ReadSiteStartAnswer(m_szRecvBuf, m_nRecvLen) == 0)
        QXLOG('W', Fn("SetSiteStartRes").c_str(), "부정취소 등록 생략: 개시 응답 길이[%d] 부족"_cp, m_nRecvLen);
    KeepAnswer();
    return 1;
}

LRESULT CAuthEtcCls::OnMsgSiteStartReq(WPARAM, LPARAM)
{
    // A request from the dialog skips the opening-transaction limit check. A refused check leaves
    // its text in `m_szErrMsg` and fails step 1.
    if (m_nFromDialog != 1 && !CheckOpenTrLimit(m_szErrMsg)) {
        ReportStep(1, 0);
        return 0;
    }
    if (ServerExchange([this](char* send) { return MakeSiteStartReq(send); }) != kExchangeOk) {
        ReportStep(1, 0);
        return 0;
    }
    ReportStep(1, SetSiteStartRes());
    return 0;
}

LRESULT CAuthEtcCls::OnMsgPosResReq(WPARAM, LPARAM)
{
    // the POS gets its own message number back
    CopyRequestField(m_szAnswer + kAnsMsgNo, m_pReqMsg, m_nReqLen, kEtcReqMsgNo, kEtcReqMsgNoWidth);
    // Step 2 succeeds only if `SetResponse` accepts the kept answer.
    ReportStep(2, SetResponse(m_szAnswer, m_nAnswerLen) ? 1 : 0);
    return 0;
}
