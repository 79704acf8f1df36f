/*
 * Runs one LPay approval as five posted steps driven by CJobBase. BeginSteps decides payment or
 * cancellation, sums the amounts and runs the anti-cancel check, then posts either the
 * open-transaction step or the code read. The read takes the customer's code from the request or a
 * QR reader, and the sign step stores a signature in the work record when one is needed. The
 * approval step builds the telegram from the request and work record and keeps the server's
 * answer, and the end step answers the POS. Each handler reports its step, using JobAdvance to go
 * on or its own step with 0 to fail.
 */
#include "relay/jobs/AuthLPayCls.h"

#include "relay/core/CommonFn.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/core/SharedRecords.h"
#include "relay/devices/ReaderCardDlg.h"
#include "relay/devices/SignPadDlg.h"
#include "relay/devices/SignScreenDlg.h"
#include "relay/jobs/AntiCancel.h"
#include "relay/jobs/CreditCommon.h"
#include "relay/jobs/JobHead.h"
#include "relay/jobs/QrCodeRead.h"

#include <cstring>

namespace {

constexpr int kStepOpenTr = 1;
constexpr int kStepRead = 2;
constexpr int kStepSign = 3;
constexpr int kStepAuth = 4;
constexpr int kStepEnd = 5;

// Step n is driven by kStepMessages[n - 1], which the constructor maps to that step's handler.
constexpr UINT kStepMessages[] = {0x432, 0x433, 0x434, 0x435, 0x436};
// JobAdvance: each step goes on with the next
constexpr int kSuccessors[] = {2, 3, 4, 5, 0};

// Written at kLpTelFs, between the telegram's fixed part and its signature part.
constexpr char kFs = 0x1C;

JobClassConfig MakeJobConfig()
{
    // The two texts are set after the shared QR configuration is built, so they take the place of
    // whatever it put there.
    JobClassConfig c = MakeQrJobConfig("CAuthLPayCls", 1018, 5, kStepMessages, kSuccessors);
    c.StartText = "OnDlgJobStart 시작"_cp;
    c.NullPointerText = "LPay 요청 송/수신 포인트 버퍼 NULL Error"_cp;
    return c;
}

const JobClassConfig& LPayJobConfig()
{
    // Built once on first call and shared by every CAuthLPayCls.
    static const JobClassConfig config = MakeJobConfig();
    return config;
}

} // namespace

CAuthLPayCls::CAuthLPayCls(HWND owner) : CJobBase(owner, LPayJobConfig())
{
    MapMessage(kStepMessages[0], &CAuthLPayCls::OnAntiCheck);
    MapMessage(kStepMessages[1], &CAuthLPayCls::OnQrRead);
    MapMessage(kStepMessages[2], &CAuthLPayCls::OnSign);
    MapMessage(kStepMessages[3], &CAuthLPayCls::OnLPayAuth);
    MapMessage(kStepMessages[4], &CAuthLPayCls::OnEndOperate);
}

CAuthLPayCls::~CAuthLPayCls()
{
    m_pCardDlg.reset();
    m_pSignPadDlg.reset();
    m_pSignScreenDlg.reset();
}

void CAuthLPayCls::ResetExtras()
{
    m_nKind = 0;
    m_bPayment = true;
    m_nTotalAmount = 0;
}

bool CAuthLPayCls::PortsSuffice(int counted) const
{
    // With no opened port this is still true when the request's WCC already names a QR entry kind,
    // so the job can run on the code the request carries.
    return counted > 0 || IsQrCodeEntryKind(RequestChar(kLpReqWcc));
}

char CAuthLPayCls::SignFlag() const
{
    return m_szWorkRecord[kCwrSignFlag];
}

void CAuthLPayCls::BeginSteps()
{
    // Only a request at least as long as the head code that starts with "8020" is a payment;
    // anything else is sent as the 8021 cancellation.
    m_bPayment = m_nReqLen >= kHeadCodeWidth && std::memcmp(m_pReqMsg, "8020", kHeadCodeWidth) == 0;
    // 64 bits: three 12-digit amounts never wrap
    m_nTotalAmount = QrTotalAmount(m_pReqMsg, m_nReqLen, kLpReqAmount, kLpReqTax, kLpReqService);
    // Starts unsigned, so the telegram carries no signature unless the sign step stores one.
    m_szWorkRecord[kCwrSignFlag] = 'N';
    // The check is given the work record's unique-number field, which MakeLPayAuth later sends.
    const int r = GetAntiCancelChk(kAntiCancelLPay, m_pReqMsg, m_nReqLen, m_szWorkRecord + kLwrPosUniqueNo, m_szErrMsg);
    // A negative result ends the job at once, with whatever the check left in m_szErrMsg.
    if (r < 0) {
        PostMessage(WM_DLG_JOB_END, 0, 0);
        return;
    }
    // A result of 1 skips the open-transaction step and goes straight to reading; 0 or any other
    // non-negative result runs step 1 first.
    PostStep(r == 1 ? kStepRead : kStepOpenTr);
}

LRESULT CAuthLPayCls::OnAntiCheck(WPARAM, LPARAM)
{
    QXLOG('I', Fn("OnAntiCheck").c_str(), "OnMsgOpenTrReq Start");
    ::OnMsgOpenTrReq(*this, kAntiCancelLPay, kStepOpenTr, kLwrPosUniqueNo);
    return 0;
}

LRESULT CAuthLPayCls::OnQrRead(WPARAM, LPARAM)
{
    char* identity = m_szWorkRecord + kLwrIdentity;
    const char wcc = RequestChar(kLpReqWcc);
    // a "Q" from the POS is still read: only a barcode or an app code travels as given
    if (wcc == 'B' || wcc == 'K') {
        // For 'B' and 'K' no reader runs: only the certified reader's identity and slot are taken,
        // and the step succeeds.
        m_nAnswerSlot = SetQrCertifiedIdentity(identity);
        ReportStep(JobAdvance(), 1);
        return 0;
    }
    // Codes of 12 to 24 characters are accepted, with the entry kind at WCC and the code at
    // TRACK2.
    QrReadConfig read;
    read.ClassName = m_cfg.ClassName;
    read.ScreenMode = 4;
    read.MinLength = 12;
    read.MaxLength = kLpReqTrack2Width;
    read.KindAt = kLpReqWcc;
    read.CodeAt = kLpReqTrack2;
    read.CodeWidth = kLpReqTrack2Width;
    QrReadStep step = MakeQrReadStep(m_pCardDlg, kLpReqTid);
    step.Payment = m_bPayment;
    step.Total = m_nTotalAmount;
    step.Identity = identity;
    if (RunQrCodeRead(read, step) != 1) {
        ReportStep(kStepRead, 0);
        return 0;
    }
    m_nAnswerSlot = step.AnswerSlot;
    // the server knows an app code ("K") and a barcode; a QR code goes as a barcode
    if (m_nReqLen > kLpReqWcc && m_pReqMsg[kLpReqWcc] != 'K')
        m_pReqMsg[kLpReqWcc] = 'B';
    // The rewritten WCC is what MakeLPayAuth copies at kLpTelWcc.
    ReportStep(JobAdvance(), 1);
    return 0;
}

bool CAuthLPayCls::NeedsSignature() const
{
    // 'N' never asks and 'Y' and 'R' always do; any other value asks only above kSignFreeAmount,
    // so a total equal to it goes unsigned.
    switch (RequestChar(kLpReqSignKbn)) {
    case 'N':
        return false;
    case 'Y':
    case 'R':
        return true;
    default:
        return m_nTotalAmount > kSignFreeAmount;
    }
}

LRESULT CAuthLPayCls::OnSign(WPARAM, LPARAM)
{
    // Reset on every run of the step, so a signature stored by an earlier attempt isn't sent when
    // this one needs none.
    m_szWorkRecord[kCwrSignFlag] = 'N';
    if (!NeedsSignature()) {
        ReportStep(JobAdvance(), 1);
        return 0;
    }
    CreditJobData d;
    d.ClassName = m_cfg.ClassName;
    d.Work = m_szWorkRecord;
    d.ErrRecord = m_szErrMsg;
    // the POS asks for the signature the customer gave a moment ago
    if (RequestChar(kLpReqSignKbn) == 'R' && SignDataRecord[kSignDataFlagOffset] == 'Y') {
        // A bad shared record fails the sign step instead of asking the customer again.
        if (SetSignData(d, SignDataRecord) != 1) {
            ReportStep(kStepSign, 0);
            return 0;
        }
        QXLOG('I', Fn("OnSign").c_str(), "서명패드 재 사용으로 Skip 처리"_cp);
        ReportStep(JobAdvance(), 1);
        return 0;
    }
    const int r = TakeSignature();
    ReportStep(r == 1 ? JobAdvance() : kStepSign, r);
    return 0;
}

int CAuthLPayCls::TakeSignature()
{
    CreditJobData d;
    d.ClassName = m_cfg.ClassName;
    d.Work = m_szWorkRecord;
    d.TotalAmount = m_nTotalAmount;
    d.ErrRecord = m_szErrMsg;
    const bool onPad = FindMainPadSlot() != 0;
    std::memset(m_szDevOut, 0, sizeof m_szDevOut);
    // nobody signs for an amount the nine digits cut
    const int length = MakeSignReq(d, onPad, m_szDevIn);
    if (length == 0)
        return 0;
    int result = IDCANCEL;
    if (onPad) {
        // Each dialog is made on first use and kept for later runs of this job.
        if (!m_pSignPadDlg)
            m_pSignPadDlg = std::make_unique<CSignPadDlg>();
        result = RunSignPadTr(*m_pSignPadDlg, GetMainPadSerial(), m_szDevIn, length, m_szDevOut, 1, 1, kSignPadPauseMs);
    } else {
        if (!m_pSignScreenDlg)
            m_pSignScreenDlg = std::make_unique<CSignScreenDlg>();
        result = RunSignScreenTr(*m_pSignScreenDlg, m_szDevIn, length, m_szDevOut);
    }
    if (result != IDOK) {
        TakeDeviceRecord();
        return 0;
    }
    const int r = SetSignData(d, m_szDevOut);
    // The device answer held the signature and is wiped once it is stored in the work record.
    GFWipeBuffer(m_szDevOut, kSignDataRecordSize);
    return r;
}

int CAuthLPayCls::MakeLPayAuth(char* send) const
{
    // Blank-filled to the 525 fixed characters, so any field the request is too short to fill goes
    // out as spaces.
    std::memset(send, ' ', kLpTelLen);
    const char* identity = m_szWorkRecord + kLwrIdentity;
    MsgHeadSource head;
    head.Code = m_bPayment ? "8020" : "8021";
    // The terminal id is given only when the request holds all of it; otherwise WriteMsgCommonHead
    // gets null.
    head.TerminalId = m_nReqLen >= kLpReqTid + kHeadTidWidth ? m_pReqMsg + kLpReqTid : nullptr;
    head.CertNo = identity + kQrIdCertNo;
    WriteMsgCommonHead(send, head);
    // Written after the common head, so these reader values win over anything the head put there.
    std::memcpy(send + kHeadSwVersion, identity + kQrIdSwVersion, kHeadSwVersionWidth);
    std::memcpy(send + kHeadSerialNo, identity + kQrIdSerialNo, kHeadSerialNoWidth);
    CopyRequestField(send + kLpTelWcc, m_pReqMsg, m_nReqLen, kLpReqWcc, kLpTelBodyWidth);
    if (!m_bPayment)
        CopyRequestField(send + kLpTelTransDate, m_pReqMsg, m_nReqLen, kLpReqTransDate, kLpReqCancelWidth);
    // the registered number, never the request's POSSERIALNO
    std::memcpy(send + kLpTelPosUniqueNo, m_szWorkRecord + kLwrPosUniqueNo, kPosUniqueNoLen);
    // QXFIELD is given 43 bytes for the 42-character MAC; anything it writes in the 43rd lands at
    // kLpTelProductNm and is covered by the next copy, so the two must stay in this order.
    QXFIELD(send + kLpTelPcMac, kLpTelPcMacWidth + 1, "%-42.42s", EnvRegConfig.LOG_MACADR);
    CopyRequestField(send + kLpTelProductNm, m_pReqMsg, m_nReqLen, kLpReqProductNm, kLpReqTailWidth);
    send[kLpTelFs] = kFs;
    int at = kLpTelSign;
    // With a signature, 20 bytes of product and length and then n data bytes follow the separator:
    // n = 300 gives 524 + 20 + 300, then the CR, returning 845, the header's 545 + n; without one
    // the CR sits at 524 and 525 is returned.
    if (m_szWorkRecord[kCwrSignFlag] == 'Y') {
        const int n = GFDigitsToInt(m_szWorkRecord + kCwrSignLength, 4);
        std::memcpy(send + at, m_szWorkRecord + kCwrSignProduct, kCwrSignProductWidth + 4);
        at += kCwrSignProductWidth + 4;
        std::memcpy(send + at, m_szWorkRecord + kCwrSignData, static_cast<size_t>(n));
        at += n;
    }
    send[at++] = '\r';
    return at;
}

LRESULT CAuthLPayCls::OnLPayAuth(WPARAM, LPARAM)
{
    const int r =
        ServerExchange([this](char* send) { return MakeLPayAuth(send); }, m_cfg.DeadlineText, kLpAnsMessageWidth);
    // the telegram carried the signature
    GFWipeBuffer(m_szSendBuf, sizeof m_szSendBuf);
    if (r != kExchangeOk) {
        ReportStep(kStepAuth, 0);
        return 0;
    }
    // The whole answer buffer is copied, but only m_nRecvLen characters of it count from here on.
    std::memcpy(m_szAnswer, m_szRecvBuf, sizeof m_szAnswer);
    m_nAnswerLen = m_nRecvLen;
    ReportStep(JobAdvance(), 1);
    return 0;
}

LRESULT CAuthLPayCls::OnEndOperate(WPARAM, LPARAM)
{
    char msgNo[kLpReqMsgNoWidth];
    // Blank-filled first, so a request too short for MSGNO puts blanks, not stale bytes, into the
    // answer.
    std::memset(msgNo, ' ', sizeof msgNo);
    CopyRequestField(msgNo, m_pReqMsg, m_nReqLen, kLpReqMsgNo, kLpReqMsgNoWidth);
    QrPutWithin(m_szAnswer, m_nAnswerLen, kAnsMsgNo, msgNo, kLpReqMsgNoWidth);
    // The end step reports 1 only when the answer became the POS response.
    ReportStep(kStepEnd, SetResponse(m_szAnswer, m_nAnswerLen) ? 1 : 0);
    return 0;
}
