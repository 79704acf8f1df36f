/*
 * Runs QR payments and their cancellations for three wallet services on one CJobBase body. Each
 * service's differences are held in a static QrPayClassConfig built once by MakeQrPayConfig.
 * BeginSteps fixes the mode from the request code, totals the amounts and puts one unique number
 * into m_szReaderIdentity, then posts the read step. The read step takes a code the POS sent or
 * runs a reader; a payment then goes to the polling approval step and a cancellation to a single
 * exchange. While the approval step is current, the poller's timer makes it ask again, the
 * network-cancel step's report ends the job, and the end step hands the answer to the POS.
 */
#include "relay/jobs/AuthQrPay.h"

#include "relay/core/AuthProc.h"
#include "relay/core/CommonFn.h"
#include "relay/core/DeviceSlot.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/devices/ReaderCardDlg.h"
#include "relay/jobs/JobHead.h"

#include <cstdio>
#include <cstring>

namespace {

// Step n is handled by the message at kStepMessages[n - 1], as the constructor maps them, and
// JobAdvance takes its successor from kSuccessors[n - 1].
constexpr int kStepRead = 1;
constexpr int kStepAuth = 2;
constexpr int kStepCancel = 3;
constexpr int kStepNetCancel = 4;
constexpr int kStepEnd = 5;

// The window message of each step, in step order.
constexpr UINT kStepMessages[] = {0x432, 0x433, 0x434, 0x435, 0x436};
// JobAdvance: a read goes on with the payment, an approved payment or cancellation with the answer
constexpr int kSuccessors[] = {2, 5, 5, 0, 0};

constexpr int kTelegramBody = kHeadLen + 1; // after the entry kind

// A plain function rather than a lambda initialiser: clang 14 crashes on the lambda form.
JobClassConfig MakeJobConfig(const char* className, int jobCode)
{
    // Five is the step count, one per entry of kStepMessages and kSuccessors.
    JobClassConfig c = MakeQrJobConfig(className, jobCode, 5, kStepMessages, kSuccessors);
    // the network cancel has finished the job's business: its report ends the job
    c.FailEndState = kStepNetCancel;
    return c;
}

// What sets one service's table apart. Its telegrams are numbered from the payment's code
// (cancellation +1, result query +2, network cancel +3); the tax and service amounts follow the
// amount, 12 digits each; a read code may fill the request's code field.
struct QrPayRow
{
    const char* className;
    int jobCode;
    int payCode;
    int requestLength;
    int codeWidth;
    int amountAt;
    int telegramLength;
    // End of the request bytes copied as the telegram body, which starts at byte 39: a bodyEnd of
    // 917 gives an 878-byte body.
    int bodyEnd;
};

// Fields the row does not cover keep the struct's defaults unless the service's own maker sets
// them after this call.
QrPayClassConfig MakeQrPayConfig(const QrPayRow& row)
{
    QrPayClassConfig c;
    c.Job = MakeJobConfig(row.className, row.jobCode);
    c.PayCode = row.payCode;
    // The indexes follow the mode numbering, so payCode 8066 gives the codes {8067, 8066, 8068,
    // 8069}.
    c.TelegramCodes[kQrModeCancel] = row.payCode + 1;
    c.TelegramCodes[kQrModePay] = row.payCode;
    c.TelegramCodes[kQrModeQuery] = row.payCode + 2;
    c.TelegramCodes[kQrModeNetCancel] = row.payCode + 3;
    c.RequestLength = row.requestLength;
    c.CodeWidth = row.codeWidth;
    // A read code may fill the whole code field, so its upper length limit is the field width; the
    // lower limit stays at the default 12.
    c.MaxCodeLength = row.codeWidth;
    c.AmountAt = row.amountAt;
    // The three amount fields sit back to back, 12 digits each: an amountAt of 63 puts the tax at
    // 75 and the service amount at 87.
    c.TaxAt = row.amountAt + 12;
    c.ServiceAt = row.amountAt + 24;
    c.TelegramLength = row.telegramLength;
    c.BodyEnd = row.bodyEnd;
    // The payment code as four digits plus a terminator, "8046" for the first table, bounded by
    // the five-byte array.
    std::snprintf(c.SuccessCode, sizeof c.SuccessCode, "%04d", row.payCode);
    return c;
}

QrPayClassConfig MakeAlipayConfig()
{
    // telegrams 8046 payment, 8047 cancellation, 8048 result query, 8049 network cancel
    QrPayClassConfig c = MakeQrPayConfig({.className = "CAuthAlipayCls",
                                          .jobCode = 1014,
                                          .payCode = 8046,
                                          .requestLength = 917,
                                          .codeWidth = 24,
                                          .amountAt = 63,
                                          .telegramLength = 975,
                                          .bodyEnd = 917});
    // Only this service waits before its network cancel; the pause is handed to the poller's
    // NetCancel.
    c.NetCancelPauseMs = 500;
    return c;
}

QrPayClassConfig MakePayProConfig()
{
    // telegrams 8066 payment, 8067 cancellation, 8068 result query, 8069 network cancel
    QrPayClassConfig c = MakeQrPayConfig({.className = "CAuthPayProCls",
                                          .jobCode = 1020,
                                          .payCode = 8066,
                                          .requestLength = 1024,
                                          .codeWidth = 30,
                                          .amountAt = 69,
                                          .telegramLength = 1018,
                                          // POSRESERVED stays with the POS
                                          .bodyEnd = 959});
    // Request byte 1023, the last of 1024, is sent right after the 920-byte body (bytes 39 to
    // 958).
    c.ExtraByteAt = 1023;
    // A cancellation whose request bytes 105 to 107 are all blanks, or whose request is too short
    // to hold them, is refused in SetQrPayMode with 8202 and the text below.
    c.PayKindAt = 105;
    c.PayKindText = "PayPro 취소는 결제 서비스 종류 설정 요망"_cp;
    return c;
}

QrPayClassConfig MakeWeChatConfig()
{
    // telegrams 8056 payment, 8057 cancellation, 8058 result query, 8059 network cancel
    return MakeQrPayConfig({.className = "CAuthWeChatCls",
                            .jobCode = 1019,
                            .payCode = 8056,
                            .requestLength = 947,
                            .codeWidth = 30,
                            .amountAt = 69,
                            .telegramLength = 1005,
                            .bodyEnd = 947});
}

} // namespace

// Each table is built once on first call and lives until the program ends, which m_qr needs
// because the job stores only a reference to it.
const QrPayClassConfig& AlipayConfig()
{
    static const QrPayClassConfig config = MakeAlipayConfig();
    return config;
}

const QrPayClassConfig& PayProConfig()
{
    static const QrPayClassConfig config = MakePayProConfig();
    return config;
}

const QrPayClassConfig& WeChatConfig()
{
    static const QrPayClassConfig config = MakeWeChatConfig();
    return config;
}

CAuthQrPayBase::CAuthQrPayBase(HWND owner, const QrPayClassConfig& config) : CJobBase(owner, config.Job), m_qr(config)
{
    // The identity starts as blanks with a terminator at kQrIdentityLen, so any field no step
    // fills goes out as spaces.
    std::memset(m_szReaderIdentity, ' ', kQrIdentityLen);
    m_szReaderIdentity[kQrIdentityLen] = '\0';
    // kStepMessages[n - 1] runs the handler of step n, matching the kStep numbers above.
    MapMessage(kStepMessages[0], &CAuthQrPayBase::OnQrRead);
    MapMessage(kStepMessages[1], &CAuthQrPayBase::OnQrPayAuth);
    MapMessage(kStepMessages[2], &CAuthQrPayBase::OnQrPayCancel);
    MapMessage(kStepMessages[3], &CAuthQrPayBase::OnQrPayNetCancel);
    MapMessage(kStepMessages[4], &CAuthQrPayBase::OnEndOperate);
}

CAuthQrPayBase::~CAuthQrPayBase()
{
    m_pCardDlg.reset();
    // The identity's numbers are wiped before the memory is released.
    GFWipeBuffer(m_szReaderIdentity, sizeof m_szReaderIdentity);
}

// Returns the per-job state to its start: no kind, a reset poller, a zero total and a blank
// identity.
void CAuthQrPayBase::ResetExtras()
{
    m_nKind = 0;
    m_poller.Reset();
    m_nTotalAmount = 0;
    std::memset(m_szReaderIdentity, ' ', kQrIdentityLen);
    m_szReaderIdentity[kQrIdentityLen] = '\0';
}

// A request no longer than byte 38 has no entry kind to check, so it needs an opened reader.
bool CAuthQrPayBase::PortsSuffice(int counted) const
{
    // a code the POS sent needs no reader
    return counted > 0 || (m_nReqLen > kQrReqEntryKind && IsQrCodeEntryKind(m_pReqMsg[kQrReqEntryKind]));
}

int CAuthQrPayBase::SetQrPayMode()
{
    // A missing or short request reads as code 0, which matches no table's PayCode, so it is taken
    // as a cancellation.
    const int code = m_pReqMsg && m_nReqLen >= kHeadCodeWidth ? GFDigitsToInt(m_pReqMsg, kHeadCodeWidth) : 0;
    // Any code other than the payment's means a cancellation: for the first table, 8046 pays,
    // while 8047 or any other code cancels.
    const int mode = code == m_qr.PayCode ? kQrModePay : kQrModeCancel;
    m_poller.Reset(mode);
    // QrTotalAmount reads the three 12-digit fields at this service's offsets in the request.
    m_nTotalAmount = QrTotalAmount(m_pReqMsg, m_nReqLen, m_qr.AmountAt, m_qr.TaxAt, m_qr.ServiceAt);
    if (mode == kQrModeCancel && m_qr.PayKindAt >= 0) {
        // A request too short to hold the three characters counts as blank, so it is refused as
        // well.
        const bool blank = m_nReqLen < m_qr.PayKindAt + 3 || std::memcmp(m_pReqMsg + m_qr.PayKindAt, "   ", 3) == 0;
        if (blank) {
            SetError(8202, m_qr.PayKindText);
            return 0;
        }
    }
    // one number for every telegram of the job: payment, queries and network cancel
    GFTransUniqueNo(m_szReaderIdentity + kQrIdUniqueNo);
    return 1;
}

int CAuthQrPayBase::MakeQrPayTelegram(int mode, char* send) const
{
    const int length = m_qr.TelegramLength;
    // Blank-filling the full length first leaves every field not written below as spaces.
    std::memset(send, ' ', static_cast<size_t>(length));
    // A mode outside 0 to 3 gets code 0, which is sent as "0000".
    const int telegramCode = mode >= 0 && mode <= 3 ? m_qr.TelegramCodes[mode] : 0;
    char code[kHeadCodeWidth + 1];
    QXFIELD(code, sizeof code, "%04d", telegramCode);
    MsgHeadSource head;
    head.Code = code;
    // A request too short for the terminal id gives the head writer no terminal id.
    head.TerminalId = m_nReqLen >= kQrReqTid + kHeadTidWidth ? m_pReqMsg + kQrReqTid : nullptr;
    head.CertNo = m_szReaderIdentity + kQrIdCertNo;
    head.UniqueNo = m_szReaderIdentity + kQrIdUniqueNo;
    WriteMsgCommonHead(send, head);
    // the versions are the identity's: the certified slot's or the answering reader's
    std::memcpy(send + kHeadSwVersion, m_szReaderIdentity + kQrIdSwVersion, kHeadSwVersionWidth);
    std::memcpy(send + kHeadSerialNo, m_szReaderIdentity + kQrIdSerialNo, kHeadSerialNoWidth);
    // The request's entry kind (byte 38) goes at kHeadLen, and the body from byte 39 follows right
    // after it.
    CopyRequestField(send + kHeadLen, m_pReqMsg, m_nReqLen, kQrReqEntryKind, 1);
    // For the 8046 table this is 917 - 39 = 878 bytes.
    const int bodyWidth = m_qr.BodyEnd - kQrReqCode;
    CopyRequestField(send + kTelegramBody, m_pReqMsg, m_nReqLen, kQrReqCode, bodyWidth);
    // Only a table with ExtraByteAt set appends that request byte after the body.
    if (m_qr.ExtraByteAt >= 0)
        CopyRequestField(send + kTelegramBody + bodyWidth, m_pReqMsg, m_nReqLen, m_qr.ExtraByteAt, 1);
    // The length is the table's fixed telegram length, whatever the request held.
    return length;
}

void CAuthQrPayBase::BeginSteps()
{
    // This runs before SetQrPayMode, which writes the unique number into the identity; the reverse
    // order would erase that number.
    std::memset(m_szReaderIdentity, ' ', kQrIdentityLen);
    // SetQrPayMode has already set the error record on failure, so the job ends without running
    // any step.
    if (SetQrPayMode() != 1) {
        PostMessage(WM_DLG_JOB_END, 0, 0);
        return;
    }
    PostStep(kStepRead);
}

LRESULT CAuthQrPayBase::OnQrRead(WPARAM, LPARAM)
{
    // The next step comes from the mode SetQrPayMode stored, so both read paths lead to the same
    // step.
    const int next = m_poller.Mode() == kQrModePay ? kStepAuth : kStepCancel;
    // A request too short to hold byte 38 reads as a blank entry kind.
    const char kind = m_nReqLen > kQrReqEntryKind ? m_pReqMsg[kQrReqEntryKind] : ' ';
    if (IsQrCodeEntryKind(kind)) {
        // the POS holds the code; a certified reader, when there is one, names the terminal
        m_nAnswerSlot = SetQrCertifiedIdentity(m_szReaderIdentity);
        ReportStep(next, 1);
        return 0;
    }
    QrReadConfig read;
    read.ClassName = m_cfg.ClassName;
    read.ScreenMode = 4;
    read.MinLength = m_qr.MinCodeLength;
    read.MaxLength = m_qr.MaxCodeLength;
    read.KindAt = kQrReqEntryKind;
    read.CodeAt = kQrReqCode;
    read.CodeWidth = m_qr.CodeWidth;
    // The step takes the dialog slot and the terminal id's offset; the mode, total and identity
    // are added below.
    QrReadStep step = MakeQrReadStep(m_pCardDlg, kQrReqTid);
    step.Payment = m_poller.Mode() == kQrModePay;
    step.Total = m_nTotalAmount;
    step.Identity = m_szReaderIdentity;
    const int r = RunQrCodeRead(read, step);
    if (r == 1)
        m_nAnswerSlot = step.AnswerSlot;
    // Only a result of 1 moves on; any other result is reported against the read step.
    ReportStep(r == 1 ? next : kStepRead, r);
    return 0;
}

LRESULT CAuthQrPayBase::OnQrPayAuth(WPARAM, LPARAM)
{
    // Each telegram the poller sends is built by MakeQrPayReq, which reads the poller's own mode,
    // so each one carries the code of whatever mode the poller is in.
    const QrPollOutcome outcome =
        m_poller.RunQuery(*this, [this](char* send) { return MakeQrPayReq(send); }, m_qr.SuccessCode,
                          m_cfg.DeadlineText, m_szAnswer, &m_nAnswerLen);
    // ReportOutcome turns the outcome into a report and is given this step and the network-cancel
    // step.
    CQrResultPoller::ReportOutcome(*this, outcome, kStepAuth, kStepNetCancel);
    return 0;
}

int CAuthQrPayBase::CheckCancelRes()
{
    // The log's terminal id is replaced only when the answer names a different one.
    if (std::memcmp(m_szRecvBuf + kAnsTid, EnvRegConfig.LOG_TID, kAnsTidWidth) != 0)
        SetLogTid(m_szRecvBuf + kAnsTid);
    // The whole answer buffer is copied, and m_nAnswerLen marks how much of it was received.
    std::memcpy(m_szAnswer, m_szRecvBuf, sizeof m_szAnswer);
    m_nAnswerLen = m_nRecvLen;
    return 1;
}

LRESULT CAuthQrPayBase::OnQrPayCancel(WPARAM, LPARAM)
{
    // a refusal or a failed exchange has its record from the exchange (or 8107)
    const int r = ServerExchange([this](char* send) { return MakeQrPayReq(send); }, m_cfg.DeadlineText);
    if (r != kExchangeOk) {
        ReportStep(kStepCancel, 0);
        return 0;
    }
    CheckCancelRes();
    // JobAdvance follows kSuccessors[2] = 5, the end step.
    ReportStep(JobAdvance(), 1);
    return 0;
}

LRESULT CAuthQrPayBase::OnQrPayNetCancel(WPARAM, LPARAM)
{
    // The approval exchange's state is dropped so the network cancel starts with empty receive and
    // send state.
    m_pAuthProc.reset();
    std::memset(m_szRecvBuf, 0, sizeof m_szRecvBuf);
    m_nRecvLen = 0;
    m_nSendLen = 0;
    m_poller.NetCancel([this](char* send) { return MakeQrPayTelegram(kQrModeNetCancel, send); }, m_szSendBuf,
                       sizeof m_szSendBuf, m_qr.NetCancelPauseMs, m_szErrMsg);
    // This is reported as success whatever NetCancel did; with FailEndState set to this step and
    // kSuccessors[3] at 0, the report ends the job.
    ReportStep(kStepNetCancel, 1);
    return 0;
}

LRESULT CAuthQrPayBase::OnEndOperate(WPARAM, LPARAM)
{
    // the telegram carried the job's unique number there; the POS gets its own message number
    CopyRequestField(m_szAnswer + kAnsMsgNo, m_pReqMsg, m_nReqLen, kQrReqMsgNo, kQrReqMsgNoWidth);
    // If SetResponse refuses the answer, the end step fails.
    ReportStep(kStepEnd, SetResponse(m_szAnswer, m_nAnswerLen) ? 1 : 0);
    return 0;
}

void CAuthQrPayBase::OnTimer(UINT id)
{
    // Timers the poller owns are consumed here; any other timer goes to CJobBase.
    if (CQrResultPoller::TakeTimer(*this, id)) {
        // only a job still polling asks again
        if (m_nState == kStepAuth)
            ReportStep(kStepAuth, 1);
        return;
    }
    CJobBase::OnTimer(id);
}

// Each job only picks its table, and the tables' static lifetime keeps m_qr valid.
CAuthAlipayCls::CAuthAlipayCls(HWND owner) : CAuthQrPayBase(owner, AlipayConfig()) {}

CAuthPayProCls::CAuthPayProCls(HWND owner) : CAuthQrPayBase(owner, PayProConfig()) {}

CAuthWeChatCls::CAuthWeChatCls(HWND owner) : CAuthQrPayBase(owner, WeChatConfig()) {}
