/*
 * Runs a wallet payment, cancellation or confirmation job as a chain of nine window-message steps
 * on CJobBase. After the anti-cancel check and the open-transaction step, OnMsgCheck sorts the
 * request by its code into a payment (8030), a cancellation (8031) or a bare confirmation (8036),
 * setting m_nMeans from the request or leaving it unknown. The read step takes the code the POS
 * holds or reads one; for an unknown means the query then asks the server, and its answer is kept
 * in m_szQuery for the approval telegrams. A card goes through the signature and the credit
 * approval, while money and other means go through the money approval; either approval is followed
 * by the confirmation, and the end step answers the POS from m_szAnswer. m_szWorkRecord carries
 * the identity, the POS unique number and the signature from step to step.
 */
#include "relay/jobs/AuthSSGPayCls.h"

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

// Step n is handled by kStepMessages[n - 1], as the constructor maps them, and JobAdvance takes
// kSuccessors[n - 1]: for example, the money approval (6) goes on to kSuccessors[5] = 8.
constexpr int kStepOpenTr = 1;
constexpr int kStepCheck = 2;
constexpr int kStepRead = 3;
constexpr int kStepQuery = 4;
constexpr int kStepSign = 5;
constexpr int kStepPayAuth = 6;
constexpr int kStepCreditAuth = 7;
constexpr int kStepConfirm = 8;
constexpr int kStepEnd = 9;

constexpr UINT kStepMessages[] = {0x432, 0x433, 0x434, 0x435, 0x436, 0x437, 0x438, 0x439, 0x43A};
// JobAdvance: the query goes on with the money approval, either approval with its confirmation
constexpr int kSuccessors[] = {2, 3, 4, 6, 7, 8, 8, 9, 0};

// The means of payment, which picks the steps after the read: unknown goes through the query, card
// through the signature and credit approval, money and other through the money approval, and
// confirm-only straight to the confirmation.
constexpr int kMeansUnknown = 0;
constexpr int kMeansCard = 1;
constexpr int kMeansMoney = 2;
constexpr int kMeansOther = 3;
constexpr int kMeansConfirmOnly = 4;

// Passed to ServerExchange with each telegram; only the credit approval uses the narrower width.
constexpr int kMessageWidth = 60;
constexpr int kCreditMessageWidth = 36;

// The ASCII field separator, written before and after the optional signature section of the credit
// telegram.
constexpr char kFs = 0x1C;

JobClassConfig MakeJobConfig()
{
    // Nine is the step count, one per entry of kStepMessages and kSuccessors.
    JobClassConfig c = MakeQrJobConfig("CAuthSSGPayCls", 1015, 9, kStepMessages, kSuccessors);
    c.StartText = "OnDlgJobStart 시작"_cp;
    c.NullPointerText = "SSGPay 요청 송/수신 포인트 버퍼 NULL Error"_cp;
    return c;
}

// Built once on first use and kept for the life of the program, so every job shares one table.
const JobClassConfig& SSGPayJobConfig()
{
    static const JobClassConfig config = MakeJobConfig();
    return config;
}

} // namespace

CAuthSSGPayCls::CAuthSSGPayCls(HWND owner) : CJobBase(owner, SSGPayJobConfig())
{
    // The query record starts blank, so query fields read before any query answer arrives are
    // spaces.
    std::memset(m_szQuery, ' ', sizeof m_szQuery);
    // kStepMessages[n - 1] runs the handler of step n.
    MapMessage(kStepMessages[0], &CAuthSSGPayCls::OnTrAntiCheck);
    MapMessage(kStepMessages[1], &CAuthSSGPayCls::OnMsgCheck);
    MapMessage(kStepMessages[2], &CAuthSSGPayCls::OnQrRead);
    MapMessage(kStepMessages[3], &CAuthSSGPayCls::OnQuery);
    MapMessage(kStepMessages[4], &CAuthSSGPayCls::OnSign);
    MapMessage(kStepMessages[5], &CAuthSSGPayCls::OnPayAuth);
    MapMessage(kStepMessages[6], &CAuthSSGPayCls::OnCreditAuth);
    MapMessage(kStepMessages[7], &CAuthSSGPayCls::OnConfirm);
    MapMessage(kStepMessages[8], &CAuthSSGPayCls::OnEndOperate);
}

CAuthSSGPayCls::~CAuthSSGPayCls()
{
    m_pCardDlg.reset();
    m_pSignPadDlg.reset();
    m_pSignScreenDlg.reset();
    // The query record holds the means, issuer and details from the query answer, and it is wiped
    // before release.
    GFWipeBuffer(m_szQuery, sizeof m_szQuery);
}

void CAuthSSGPayCls::ResetExtras()
{
    QXLOG('I', Fn("InitVar").c_str(), "InitVar Start");
    m_nKind = 0;
    // Payment (1) is the kind until OnMsgCheck reads the request code.
    m_nReqKind = 1;
    m_nMeans = kMeansUnknown;
    m_nTotalAmount = 0;
    std::memset(m_szQuery, ' ', sizeof m_szQuery);
}

bool CAuthSSGPayCls::PortsSuffice(int counted) const
{
    // only a code the POS holds goes without a reader ("Q" is still read below)
    return counted > 0 || IsQrCodeEntryKind(RequestChar(kSsgReqWcc));
}

void CAuthSSGPayCls::BeginSteps()
{
    const int r = GetAntiCancelChk(kAntiCancelSSGPay, m_pReqMsg, m_nReqLen, m_szWorkRecord + kSwrPosUniqueNo,
                                   m_szErrMsg);
    // A negative result ends the job with no step run; 1 skips the open-transaction step and
    // starts at the request check, and any other result opens the transaction first.
    if (r < 0) {
        PostMessage(WM_DLG_JOB_END, 0, 0);
        return;
    }
    PostStep(r == 1 ? kStepCheck : kStepOpenTr);
}

LRESULT CAuthSSGPayCls::OnTrAntiCheck(WPARAM, LPARAM)
{
    QXLOG('I', Fn("OnTrAntiCheck").c_str(), "OnMsgOpenTrReq Start");
    ::OnMsgOpenTrReq(*this, kAntiCancelSSGPay, kStepOpenTr, kSwrPosUniqueNo);
    return 0;
}

int CAuthSSGPayCls::SetRequestKind()
{
    // A request shorter than the code width reads as code 0 and is refused by the default case.
    const int code = m_nReqLen >= kHeadCodeWidth ? GFDigitsToInt(m_pReqMsg, kHeadCodeWidth) : 0;
    switch (code) {
    // A payment leaves the means unknown for the query to find.
    case 8030:
        m_nReqKind = 1;
        m_nMeans = kMeansUnknown;
        break;
    // A cancellation names its means in the request: 'C' card, 'M' money, 'B' other; any other
    // byte is refused with 8201.
    case 8031: {
        m_nReqKind = 2;
        const char payKind = RequestChar(kSsgReqPayKind);
        if (payKind == 'C') {
            m_nMeans = kMeansCard;
        } else if (payKind == 'M') {
            m_nMeans = kMeansMoney;
        } else if (payKind == 'B') {
            m_nMeans = kMeansOther;
        } else {
            SetError(8201, "요청전문 결제수단 오류!"_cp);
            return 0;
        }
        break;
    }
    // A bare confirmation returns before the total is computed, so the total stays at the 0 that
    // ResetExtras set.
    case 8036:
        m_nReqKind = 3;
        m_nMeans = kMeansConfirmOnly;
        return 1;
    default:
        SetError(8201, "요청전문 업무구분코드 오류!"_cp);
        return 0;
    }
    // 64 bits: three 12-digit amounts never wrap
    m_nTotalAmount = QrTotalAmount(m_pReqMsg, m_nReqLen, kSsgReqAmount, kSsgReqTax, kSsgReqService);
    return 1;
}

LRESULT CAuthSSGPayCls::OnMsgCheck(WPARAM, LPARAM)
{
    if (SetRequestKind() != 1) {
        ReportStep(kStepCheck, 0);
        return 0;
    }
    // A bare confirmation skips the read, the query, the signature and both approvals.
    ReportStep(m_nMeans == kMeansConfirmOnly ? kStepConfirm : kStepRead, 1);
    return 0;
}

// After the read, a payment with an unknown means queries first, and the default covers
// confirm-only; a cancellation with 'M', for example, gives kMeansMoney and step 6.
int CAuthSSGPayCls::StepAfterRead() const
{
    switch (m_nMeans) {
    case kMeansUnknown:
        return kStepQuery;
    case kMeansCard:
        return kStepSign;
    case kMeansMoney:
    case kMeansOther:
        return kStepPayAuth;
    default:
        return kStepConfirm;
    }
}

LRESULT CAuthSSGPayCls::OnQrRead(WPARAM, LPARAM)
{
    const char wcc = RequestChar(kSsgReqWcc);
    // Only 'B' and 'K' count here as codes the POS holds; any other entry kind, 'Q' included, runs
    // the reader.
    if (wcc == 'B' || wcc == 'K') {
        // the POS holds the code; a certified reader, when there is one, names the terminal
        m_nAnswerSlot = SetQrCertifiedIdentity(m_szWorkRecord + kSwrIdentity);
        ReportStep(StepAfterRead(), 1);
        return 0;
    }
    QrReadConfig read;
    read.ClassName = m_cfg.ClassName;
    read.ScreenMode = 4;
    // The read accepts codes from 16 characters up to the code field's width.
    read.MinLength = 16;
    read.MaxLength = kSsgReqCodeWidth;
    read.KindAt = kSsgReqWcc;
    read.CodeAt = kSsgReqCode;
    read.CodeWidth = kSsgReqCodeWidth;
    QrReadStep step = MakeQrReadStep(m_pCardDlg, kSsgReqTid);
    // The reader step is told it is a payment only for code 8030.
    step.Payment = m_nReqKind == 1;
    step.Total = m_nTotalAmount;
    step.Identity = m_szWorkRecord + kSwrIdentity;
    if (RunQrCodeRead(read, step) != 1) {
        ReportStep(kStepRead, 0);
        return 0;
    }
    m_nAnswerSlot = step.AnswerSlot;
    // the server knows an app card's code as "K" and every other read code as a barcode
    if (kSsgReqWcc < m_nReqLen)
        m_pReqMsg[kSsgReqWcc] = m_pReqMsg[kSsgReqWcc] == 'K' ? 'K' : 'B';
    ReportStep(StepAfterRead(), 1);
    return 0;
}

// Writes the shared head of the query, money-approval and confirmation telegrams: the common head
// from the request's terminal id and the work record's identity, then the entry kind at kHeadLen
// and the request body from the code field on.
void CAuthSSGPayCls::WriteTelegramHead(char* send, const char* code) const
{
    const char* identity = m_szWorkRecord + kSwrIdentity;
    MsgHeadSource head;
    head.Code = code;
    // A short request gives the head writer no terminal id.
    head.TerminalId = m_nReqLen >= kSsgReqTid + kHeadTidWidth ? m_pReqMsg + kSsgReqTid : nullptr;
    head.CertNo = identity + kQrIdCertNo;
    WriteMsgCommonHead(send, head);
    std::memcpy(send + kHeadSwVersion, identity + kQrIdSwVersion, kHeadSwVersionWidth);
    std::memcpy(send + kHeadSerialNo, identity + kQrIdSerialNo, kHeadSerialNoWidth);
    CopyRequestField(send + kHeadLen, m_pReqMsg, m_nReqLen, kSsgReqWcc, 1);
    CopyRequestField(send + kSsgTelBody, m_pReqMsg, m_nReqLen, kSsgReqCode, kSsgReqBodyWidth);
}

int CAuthSSGPayCls::MakeQueryReq(char* send) const
{
    // Blank-fills the fixed query length; the query takes only the head, the body, the device kind
    // and the request's CR.
    std::memset(send, ' ', kSsgQueryLen);
    WriteTelegramHead(send, "8035");
    CopyRequestField(send + kSsgQueryDeviceKind, m_pReqMsg, m_nReqLen, kSsgReqDeviceKind, 1);
    CopyRequestField(send + kSsgQueryCr, m_pReqMsg, m_nReqLen, kSsgReqCr, 1);
    return kSsgQueryLen;
}

// Copies three answer fields into the query record at the answer's own offsets, the first being
// the means byte together with its info field, and returns the means byte.
char SetSsgQueryRes(const char* answer, int answerLength, char* query)
{
    struct Kept
    {
        int at, width;
    };
    static constexpr Kept kKept[] = {{kSsgQryMeans, 1 + kSsgQryInfoWidth},
                                     {kSsgQryIssuer, 8},
                                     {kSsgQryDetail, kSsgQryDetailWidth}};
    for (const Kept& k : kKept)
        AnswerField(query + k.at, answer, answerLength, k.at, k.width);
    return query[kSsgQryMeans];
}

LRESULT CAuthSSGPayCls::OnQuery(WPARAM, LPARAM)
{
    // no deadline check: the approval that follows checks it
    const int r = ServerExchange([this](char* send) { return MakeQueryReq(send); }, nullptr, kMessageWidth);
    if (r != kExchangeOk) {
        ReportStep(kStepQuery, 0);
        return 0;
    }
    const char means = SetSsgQueryRes(m_szRecvBuf, m_nRecvLen, m_szQuery);
    // 'C' selects card and 'M' money; any other byte means other, which also takes the money
    // approval.
    m_nMeans = means == 'C' ? kMeansCard : means == 'M' ? kMeansMoney : kMeansOther;
    QXLOG('I', Fn("OnQuery").c_str(), "결제수단[%c]"_cp, means);
    ReportStep(m_nMeans == kMeansCard ? kStepSign : kStepPayAuth, 1);
    return 0;
}

bool CAuthSSGPayCls::CardAmountsFit()
{
    // The converted digits are discarded; this only checks that each amount fits the credit
    // telegram's field.
    char digits[kPcrAmountWidth];
    for (int at : {kSsgReqAmount, kSsgReqTax, kSsgReqService}) {
        // nine digits: a larger amount would spill into the next field
        if (!PutCreditAmount(digits, QrAmountField(m_pReqMsg, m_nReqLen, at))) {
            SetError(8202, "요청 금액 범위 오류"_cp);
            return false;
        }
    }
    return true;
}

int CAuthSSGPayCls::RunSignScreen()
{
    // The dialog is created on first use and kept for any later signing in this job.
    if (!m_pSignScreenDlg)
        m_pSignScreenDlg = std::make_unique<CSignScreenDlg>();
    // Any result other than IDOK takes the device's error record and fails the signature.
    if (RunSignScreenTr(*m_pSignScreenDlg, m_szDevIn, kSignReqLen, m_szDevOut) != IDOK) {
        TakeDeviceRecord();
        return 0;
    }
    return 1;
}

int CAuthSSGPayCls::RunSignPad()
{
    if (!m_pSignPadDlg)
        m_pSignPadDlg = std::make_unique<CSignPadDlg>();
    // Signs on the main pad's serial; the result is handled as for the screen.
    const int result =
        RunSignPadTr(*m_pSignPadDlg, GetMainPadSerial(), m_szDevIn, kSignReqLen, m_szDevOut, 1, 1, kSignPadPauseMs);
    if (result != IDOK) {
        TakeDeviceRecord();
        return 0;
    }
    return 1;
}

LRESULT CAuthSSGPayCls::OnSign(WPARAM, LPARAM)
{
    // nobody signs for an amount the approval cannot carry
    if (!CardAmountsFit()) {
        ReportStep(kStepSign, 0);
        return 0;
    }
    // Amounts up to kSignFreeAmount need no signature, and the 'N' flag keeps MakeCreditReq from
    // adding a signature section.
    if (m_nTotalAmount <= kSignFreeAmount) {
        m_szWorkRecord[kCwrSignFlag] = 'N';
        ReportStep(kStepCreditAuth, 1);
        return 0;
    }
    // The device buffers start zeroed so no earlier signature request or data is reused.
    std::memset(m_szDevIn, 0, sizeof m_szDevIn);
    std::memset(m_szDevOut, 0, sizeof m_szDevOut);
    // The main pad is used when one is found, otherwise the screen.
    const bool onPad = FindMainPadSlot() != 0;
    CreditJobData d;
    d.ClassName = m_cfg.ClassName;
    d.Work = m_szWorkRecord;
    d.Request = m_pReqMsg;
    d.RequestLength = m_nReqLen;
    d.TotalAmount = m_nTotalAmount;
    d.ErrRecord = m_szErrMsg;
    int r = 0;
    // The device runs only if MakeSignReq built a request, and SetSignData runs only after the
    // device returned IDOK.
    if (MakeSignReq(d, onPad, m_szDevIn) != 0 && (onPad ? RunSignPad() : RunSignScreen()) == 1)
        r = SetSignData(d, m_szDevOut);
    // The signature data is wiped from the device buffer whatever the outcome, after SetSignData
    // has taken it.
    GFWipeBuffer(m_szDevOut, kSignDataRecordSize);
    ReportStep(r == 1 ? kStepCreditAuth : kStepSign, r == 1 ? 1 : 0);
    return 0;
}

int CAuthSSGPayCls::MakePayReq(char* send) const
{
    std::memset(send, ' ', kSsgPayLen);
    // The telegram code is the request's own (8030 or 8031); a request too short to hold it leaves
    // the four blanks.
    char code[kHeadCodeWidth + 1] = "    ";
    CopyRequestField(code, m_pReqMsg, m_nReqLen, 0, kHeadCodeWidth);
    WriteTelegramHead(send, code);
    CopyRequestField(send + kSsgPayDeviceKind, m_pReqMsg, m_nReqLen, kSsgReqDeviceKind, 1);
    // A cancellation carries the means, authority number and date from the request; a payment
    // carries the means, info and detail the query returned.
    if (m_nReqKind == 2) {
        CopyRequestField(send + kSsgPayPayKind, m_pReqMsg, m_nReqLen, kSsgReqPayKind, 1);
        CopyRequestField(send + kSsgPayAuthority, m_pReqMsg, m_nReqLen, kSsgReqAuthority, kSsgReqAuthorityWidth);
        CopyRequestField(send + kSsgPayTransDate, m_pReqMsg, m_nReqLen, kSsgReqTransDate, kSsgReqTransDateWidth);
    } else {
        send[kSsgPayPayKind] = m_szQuery[kSsgQryMeans];
        std::memcpy(send + kSsgPayQueryInfo, m_szQuery + kSsgQryInfo, kSsgQryInfoWidth);
        std::memcpy(send + kSsgPayQueryDetail, m_szQuery + kSsgQryDetail, kSsgQryDetailWidth);
    }
    // The three reserved fields, 64, 128 and 256 bytes wide, are copied across unchanged.
    CopyRequestField(send + kSsgPayReserved1, m_pReqMsg, m_nReqLen, kSsgReqReserved1, 64);
    CopyRequestField(send + kSsgPayReserved2, m_pReqMsg, m_nReqLen, kSsgReqReserved2, 128);
    CopyRequestField(send + kSsgPayReserved3, m_pReqMsg, m_nReqLen, kSsgReqReserved3, 256);
    // The fixed-length telegram ends with a CR.
    send[kSsgPayCr] = '\r';
    return kSsgPayLen;
}

LRESULT CAuthSSGPayCls::OnPayAuth(WPARAM, LPARAM)
{
    const int r = ServerExchange([this](char* send) { return MakePayReq(send); }, m_cfg.DeadlineText, kMessageWidth);
    if (r != kExchangeOk) {
        ReportStep(kStepPayAuth, 0);
        return 0;
    }
    std::memcpy(m_szAnswer, m_szRecvBuf, sizeof m_szAnswer);
    m_nAnswerLen = m_nRecvLen;
    // The money approval goes to kSuccessors[5] = 8, the confirmation.
    ReportStep(JobAdvance(), 1);
    return 0;
}

int CAuthSSGPayCls::MakeCreditReq(char* send)
{
    char amounts[3][kPcrAmountWidth];
    const int amountAt[3] = {kSsgReqAmount, kSsgReqTax, kSsgReqService};
    for (int i = 0; i < 3; ++i) {
        // If any amount is out of range, this builder returns a length of 0 with the 8202 record.
        if (!PutCreditAmount(amounts[i], QrAmountField(m_pReqMsg, m_nReqLen, amountAt[i]))) {
            SetError(8202, "요청 금액 범위 오류"_cp);
            return 0;
        }
    }
    const char* identity = m_szWorkRecord + kSwrIdentity;
    MsgHeadSource head;
    // 1010 for a payment, 1060 for a cancellation.
    head.Code = m_nReqKind == 1 ? "1010" : "1060";
    head.TerminalId = m_nReqLen >= kSsgReqTid + kHeadTidWidth ? m_pReqMsg + kSsgReqTid : nullptr;
    head.CertNo = identity + kQrIdCertNo;
    // Only the fixed part up to the first separator is blank-filled; the variable tail is written
    // in order below.
    std::memset(send, ' ', kSsgCrdFirstFs);
    WriteMsgCommonHead(send, head);
    std::memcpy(send + kHeadSwVersion, identity + kQrIdSwVersion, kHeadSwVersionWidth);
    std::memcpy(send + kHeadSerialNo, identity + kQrIdSerialNo, kHeadSerialNoWidth);
    // this telegram's entry kind is "O"
    send[kCatEntryKind] = 'O';
    // The card data field is "00" followed by the query's info field.
    std::memcpy(send + kSsgCrdCardData, "00", 2);
    std::memcpy(send + kSsgCrdCardData + 2, m_szQuery + kSsgQryInfo, kSsgQryInfoWidth);
    // The installment comes from two POS reserved bytes; a short request or two blanks send "00".
    const bool noInstallment = m_nReqLen < kSsgReqPosReserved + 2 ||
                               std::memcmp(m_pReqMsg + kSsgReqPosReserved, "  ", 2) == 0;
    if (noInstallment)
        std::memcpy(send + kSsgCrdInstallment, "00", 2);
    else
        std::memcpy(send + kSsgCrdInstallment, m_pReqMsg + kSsgReqPosReserved, 2);
    std::memcpy(send + kSsgCrdAmount, amounts[0], kPcrAmountWidth);
    std::memcpy(send + kSsgCrdTax, amounts[1], kPcrAmountWidth);
    std::memcpy(send + kSsgCrdService, amounts[2], kPcrAmountWidth);
    std::memcpy(send + kSsgCrdCurrency, "KRW", 3);
    // Only a cancellation carries the original date, authority number and unique number.
    if (m_nReqKind == 2) {
        CopyRequestField(send + kSsgCrdTransDate, m_pReqMsg, m_nReqLen, kSsgReqTransDate, kSsgReqTransDateWidth);
        CopyRequestField(send + kSsgCrdAuthority, m_pReqMsg, m_nReqLen, kSsgReqAuthority, 12);
        CopyRequestField(send + kSsgCrdVanUniqueNo, m_pReqMsg, m_nReqLen, kSsgReqVanUniqueNo,
                         kSsgReqVanUniqueNoWidth);
    }
    std::memcpy(send + kSsgCrdServiceCode, "SSG", 3);
    std::memcpy(send + kSsgCrdNoTax, "000000000", kPcrAmountWidth);
    std::memcpy(send + kSsgCrdPosUniqueNo, m_szWorkRecord + kSwrPosUniqueNo, kPosUniqueNoLen);
    // Bytes 12 to 43 of the first reserved field go as added info, and bytes 0 to 11 go as the
    // reserved field below.
    CopyRequestField(send + kSsgCrdAddInfo1, m_pReqMsg, m_nReqLen, kSsgReqReserved1 + 12, 32);
    CopyRequestField(send + kSsgCrdCode, m_pReqMsg, m_nReqLen, kSsgReqCode, kSsgReqCodeWidth);
    // A payment puts the query's 8-byte issuer before the entry kind; a cancellation sends the
    // entry kind alone.
    if (m_nReqKind == 1) {
        std::memcpy(send + kSsgCrdCodeInfo, m_szQuery + kSsgQryIssuer, 8);
        CopyRequestField(send + kSsgCrdCodeInfo + 8, m_pReqMsg, m_nReqLen, kSsgReqWcc, 1);
    } else {
        CopyRequestField(send + kSsgCrdCodeInfo, m_pReqMsg, m_nReqLen, kSsgReqWcc, 1);
    }
    CopyRequestField(send + kSsgCrdReserved, m_pReqMsg, m_nReqLen, kSsgReqReserved1, 12);
    // From here the length varies: separator, optional signature, separator, MAC address, CR.
    int at = kSsgCrdFirstFs;
    send[at++] = kFs;
    const char* w = m_szWorkRecord;
    if (w[kCwrSignFlag] == 'Y') {
        // SetSignData has refused a length beyond the data field
        const int length = GFDigitsToInt(w + kCwrSignLength, 4);
        // Copies the signature product and the four bytes after it, then length bytes of signature
        // data; a length field of "0500" adds 500 bytes.
        std::memcpy(send + at, w + kCwrSignProduct, kCwrSignProductWidth + 4);
        at += kCwrSignProductWidth + 4;
        std::memcpy(send + at, w + kCwrSignData, static_cast<size_t>(length));
        at += length;
    }
    send[at++] = kFs;
    // The MAC address is left-justified and padded or cut to 42 characters.
    QXFIELD(send + at, kCatPcMacWidth, "%-42.42s", EnvRegConfig.LOG_MACADR);
    at += kCatPcMacWidth;
    send[at++] = '\r';
    // Returns the variable total length, CR included.
    return at;
}

LRESULT CAuthSSGPayCls::OnCreditAuth(WPARAM, LPARAM)
{
    // the amounts first: an empty telegram would be reported as a link fault
    if (!CardAmountsFit()) {
        ReportStep(kStepCreditAuth, 0);
        return 0;
    }
    const int r =
        ServerExchange([this](char* send) { return MakeCreditReq(send); }, m_cfg.DeadlineText, kCreditMessageWidth);
    // the telegram carried the signature
    GFWipeBuffer(m_szSendBuf, sizeof m_szSendBuf);
    if (r != kExchangeOk) {
        ReportStep(kStepCreditAuth, 0);
        return 0;
    }
    std::memcpy(m_szAnswer, m_szRecvBuf, sizeof m_szAnswer);
    m_nAnswerLen = m_nRecvLen;
    // The credit approval also goes to the confirmation, kSuccessors[6] = 8.
    ReportStep(JobAdvance(), 1);
    return 0;
}

int CAuthSSGPayCls::MakeConfirmReq(char* send) const
{
    std::memset(send, ' ', kSsgCnfLen);
    WriteTelegramHead(send, "8036");
    struct Part
    {
        int to, from, width;
    };
    // A bare confirmation copies every field from the request.
    if (m_nMeans == kMeansConfirmOnly) {
        static constexpr Part kFromRequest[] = {{kSsgCnfAuthKind, kSsgReqDeviceKind, 1},
                                                {kSsgCnfPayKind, kSsgReqPayKind, 1},
                                                {kSsgCnfAuthority, kSsgReqAuthority, kSsgReqAuthorityWidth},
                                                {kSsgCnfTransDate, kSsgReqTransDate, kSsgReqTransDateWidth},
                                                {kSsgCnfReceiptNo, kSsgReqVanUniqueNo, kSsgReqVanUniqueNoWidth}};
        for (const Part& p : kFromRequest)
            CopyRequestField(send + p.to, m_pReqMsg, m_nReqLen, p.from, p.width);
    } else {
        // 'A' for a payment, 'C' for a cancellation.
        send[kSsgCnfAuthKind] = m_nReqKind == 1 ? 'A' : 'C';
        // the approval answer's number, date and receipt number: where each answer holds them
        static constexpr Part kFromCredit[] = {{kSsgCnfAuthority, 100, 12}, {kSsgCnfTransDate, 112, 6},
                                               {kSsgCnfReceiptNo, 124, 12}};
        // The money answer's authority number is 15 wide, so its date and receipt number sit 3
        // bytes later than the credit answer's: 115 against 112, and 127 against 124.
        static constexpr Part kFromMoney[] = {{kSsgCnfAuthority, 100, 15}, {kSsgCnfTransDate, 115, 6},
                                              {kSsgCnfReceiptNo, 127, 12}};
        // After a card the means is written as 'C'; otherwise it is taken from the money answer.
        if (m_nMeans == kMeansCard) {
            send[kSsgCnfPayKind] = 'C';
            for (const Part& p : kFromCredit)
                AnswerField(send + p.to, m_szAnswer, m_nAnswerLen, p.from, p.width);
        } else {
            AnswerField(send + kSsgCnfPayKind, m_szAnswer, m_nAnswerLen, kSsgAnsPayKind, 1);
            for (const Part& p : kFromMoney)
                AnswerField(send + p.to, m_szAnswer, m_nAnswerLen, p.from, p.width);
        }
    }
    CopyRequestField(send + kSsgCnfCr, m_pReqMsg, m_nReqLen, kSsgReqCr, 1);
    return kSsgCnfLen;
}

bool CAuthSSGPayCls::CheckConfirmRes(int exchange)
{
    const bool confirmed = exchange == kExchangeOk;
    // A bare confirmation fails without a good exchange; with one, its answer becomes the POS
    // answer.
    if (m_nMeans == kMeansConfirmOnly) {
        if (!confirmed)
            return false;
        std::memcpy(m_szAnswer, m_szRecvBuf, sizeof m_szAnswer);
        m_nAnswerLen = m_nRecvLen;
        return true;
    }
    // the approval stands: the answer only says whether its confirmation went through
    if (!confirmed)
        QXLOG('W', Fn("CheckConfirmRes").c_str(), "승인 확인 실패[%4.4s] 승인 유지"_cp, m_szErrMsg);
    // After an approval the answer gets 'Y' or 'N' at the confirmation flag of the card or money
    // layout, and the job goes on either way.
    const char flag = confirmed ? 'Y' : 'N';
    QrPutWithin(m_szAnswer, m_nAnswerLen, m_nMeans == kMeansCard ? kSsgAnsConfirmCard : kSsgAnsConfirmMoney, &flag, 1);
    return true;
}

LRESULT CAuthSSGPayCls::OnConfirm(WPARAM, LPARAM)
{
    const int r = ServerExchange([this](char* send) { return MakeConfirmReq(send); }, nullptr, kMessageWidth);
    // Only a failed bare confirmation stops here.
    if (!CheckConfirmRes(r)) {
        ReportStep(kStepConfirm, 0);
        return 0;
    }
    // JobAdvance takes kSuccessors[7] = 9, the end step.
    ReportStep(JobAdvance(), 1);
    return 0;
}

LRESULT CAuthSSGPayCls::OnEndOperate(WPARAM, LPARAM)
{
    if (m_nMeans == kMeansCard) {
        // the card number goes to the POS masked, as every credit answer
        MaskCreditAnswer(m_szAnswer, m_nAnswerLen, m_pReqMsg, m_nReqLen);
    } else {
        char msgNo[kAnsMsgNoWidth];
        // The field is blanked first so a short request leaves spaces rather than stack bytes.
        std::memset(msgNo, ' ', sizeof msgNo);
        CopyRequestField(msgNo, m_pReqMsg, m_nReqLen, kSsgReqMsgNo, kAnsMsgNoWidth);
        QrPutWithin(m_szAnswer, m_nAnswerLen, kAnsMsgNo, msgNo, kAnsMsgNoWidth);
    }
    // If SetResponse refuses the answer, the end step fails.
    ReportStep(kStepEnd, SetResponse(m_szAnswer, m_nAnswerLen) ? 1 : 0);
    return 0;
}
