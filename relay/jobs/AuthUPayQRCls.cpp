/*
 * Runs the EMV QR payment job as nine window-message steps, each mapped in the constructor to a
 * handler that ends by reporting the next step or a failure. BeginSteps adds up the amounts, takes
 * one unique number and runs the anti-cancel check. The steps then read the QR text (unless the
 * POS sent it), parse it into track-2 and card-application data, have the certified reader encrypt
 * the track-2 text, and take a signature when needed. A UnionPay approval is then sent through
 * m_poller's pending-answer queries, with a network cancel when it gives up; every other case is
 * one server exchange. The end step masks the answer and stamps the brand. The steps share the
 * work record, m_szDevIn/m_szDevOut, m_szAnswer, m_nKind and m_nBrand.
 */
#include "relay/jobs/AuthUPayQRCls.h"

#include "relay/core/AuthProc.h"
#include "relay/core/CommonFn.h"
#include "relay/core/DeviceSlot.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/core/SerialProc.h"
#include "relay/core/SharedRecords.h"
#include "relay/devices/ReaderAblityDlg.h"
#include "relay/devices/ReaderCardDlg.h"
#include "relay/devices/SignPadDlg.h"
#include "relay/devices/SignScreenDlg.h"
#include "relay/jobs/AntiCancel.h"
#include "relay/jobs/CreditCommon.h"
#include "relay/jobs/EmvQrReader.h"
#include "relay/jobs/JobHead.h"
#include "relay/jobs/QrCodeRead.h"

#include <cstdio>
#include <cstring>

namespace {

// Step n is handled by the message kStepMessages[n - 1], as the constructor maps them.
constexpr int kStepOpenTr = 1;
constexpr int kStepQrRead = 2;
constexpr int kStepConvert = 3;
constexpr int kStepCardEnc = 4;
constexpr int kStepSign = 5;
constexpr int kStepAuth = 6;
constexpr int kStepPayAuth = 7;
constexpr int kStepNetCancel = 8;
constexpr int kStepEnd = 9;

// One message per step, in step order, from kStepOpenTr to kStepEnd.
constexpr UINT kStepMessages[] = {0x432, 0x433, 0x434, 0x435, 0x436, 0x437, 0x438, 0x439, 0x43A};
// JobAdvance: opening, read and conversion go on in order; an approved exchange goes to the answer
constexpr int kSuccessors[] = {2, 3, 4, 0, 0, 9, 9, 0, 0};

// the signature completes one second after the last stroke
constexpr int kSignScreenAutoDelay = 1;
// The pause, in milliseconds, that m_poller.NetCancel is given before the cancel telegram.
constexpr int kNetCancelPauseMs = 500;

// The signature input of this job: "0" and the amount on the pad (the pad shows its own prompt),
// the amount alone on the screen, 266 characters either way.
constexpr CreditForm kUPaySignForm{true, true, "02", false, kSignReqLen, false};

// The telegram's fixed part after the head.
constexpr int kUtgEntryKind = 96;
// These are offsets in the send buffer; the request fields copied by kCopies use the shared kCat
// offsets.
constexpr int kUtgCardData = 97;
constexpr int kUtgAppData = 259;
constexpr int kUtgPosUniqueNo = 333;
// The variable part starts here, even though the first memset blanks up to kUtgFixedLen.
constexpr int kUtgFirstFs = 509;
constexpr int kUtgFixedLen = 517;
// The MAC address field is padded or cut to exactly this width by "%-42.42s".
constexpr int kUtgPcMacWidth = 42;

// Separates the signature block, the card-application block and the MAC in the variable part.
constexpr char kFs = 0x1C;

// A plain function rather than a lambda initialiser: clang 14 crashes on the lambda form.
JobClassConfig MakeUPayConfig()
{
    JobClassConfig c = MakeQrJobConfig("CAuthUPayQRCls", 1011, 9, kStepMessages, kSuccessors);
    // the network cancel has finished the job's business: its report ends the job
    c.FailEndState = kStepNetCancel;
    return c;
}

const JobClassConfig& UPayConfig()
{
    // A function-local static, so the config is built on first use and shared by every instance of
    // the job.
    static const JobClassConfig config = MakeUPayConfig();
    return config;
}

// The poller's modes as this job's telegram kinds.
int KindOfMode(int mode)
{
    // The approval kind is the default, so kQrModePay and any other mode build an approval
    // telegram.
    switch (mode) {
    case kQrModeCancel:
        return kUPayKindCancel;
    case kQrModeQuery:
        return kUPayKindQuery;
    case kQrModeNetCancel:
        return kUPayKindNetCancel;
    default:
        return kUPayKindApproval;
    }
}

// A 9-character amount by the low four bits of each character, in 64 bits; the request's end stops it.
std::int64_t AmountField(const char* request, int requestLength, int at)
{
    // Each character gives its low four bits, so a blank (0x20) counts as 0: "  0012000" gives
    // 12000. A request that ends after five of the nine characters yields only those five digits.
    std::int64_t value = 0;
    for (int i = 0; i < kUqrAmountWidth && at + i < requestLength; ++i)
        value = value * 10 + (request[at + i] & 0x0F);
    return value;
}

// Writes right to left and keeps only the low digits: 123 at width 2 gives "23", and 7 at width 2
// gives "07".
void PutDigits(char* out, int value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

} // namespace

CAuthUPayQRCls::CAuthUPayQRCls(HWND owner) : CJobBase(owner, UPayConfig())
{
    MapMessage(kStepMessages[0], &CAuthUPayQRCls::OnMsgOpenTrReq);
    MapMessage(kStepMessages[1], &CAuthUPayQRCls::OnQrRead);
    MapMessage(kStepMessages[2], &CAuthUPayQRCls::OnQrConvert);
    MapMessage(kStepMessages[3], &CAuthUPayQRCls::OnCardEncReq);
    MapMessage(kStepMessages[4], &CAuthUPayQRCls::OnMsgPadSignReq);
    MapMessage(kStepMessages[5], &CAuthUPayQRCls::OnQrAuth);
    MapMessage(kStepMessages[6], &CAuthUPayQRCls::OnQrPayAuth);
    MapMessage(kStepMessages[7], &CAuthUPayQRCls::OnQrPayNetCancel);
    MapMessage(kStepMessages[8], &CAuthUPayQRCls::OnEndOperate);
}

CAuthUPayQRCls::~CAuthUPayQRCls()
{
    // Releases the dialogs in this order before the members themselves are destroyed.
    m_pCardDlg.reset();
    m_pAblityDlg.reset();
    m_pSignPadDlg.reset();
    m_pSignScreenDlg.reset();
}

void CAuthUPayQRCls::ResetExtras()
{
    // Restores the per-run state, so a reused job starts as a UnionPay approval with no total and
    // an idle poller.
    m_nKind = kUPayKindApproval;
    m_nBrand = kUPayBrandUnionPay;
    m_nTotalAmount = 0;
    m_poller.Reset();
}

char CAuthUPayQRCls::RequestChar(int offset) const
{
    // Gives a blank for a missing request or an offset at or past its length, so callers need no
    // bounds check.
    return m_pReqMsg && offset < m_nReqLen ? m_pReqMsg[offset] : ' ';
}

bool CAuthUPayQRCls::PortsSuffice(int counted) const
{
    // a QR text the POS sent needs no reader
    return counted > 0 || RequestChar(kUqrWcc) == 'U';
}

void CAuthUPayQRCls::BeginSteps()
{
    // Amount, tax and service of nine digits each; 64 bits hold the largest sum, 3 × 999999999.
    // Example: 10000 + 1000 + 0 gives 11000.
    m_nTotalAmount = AmountField(m_pReqMsg, m_nReqLen, kUqrAmount) + AmountField(m_pReqMsg, m_nReqLen, kUqrTax) +
                     AmountField(m_pReqMsg, m_nReqLen, kUqrService);
    // one number for every telegram of the job: approval, queries and network cancel
    GFTransUniqueNo(m_szWorkRecord + kUwrUniqueNo);
    // A negative result ends the job with the record in m_szErrMsg. A result of 1 skips the
    // opening and goes straight to the QR read; any other value opens the transaction first.
    const int r = GetAntiCancelChk(kAntiCancelUPayQR, m_pReqMsg, m_nReqLen, m_szWorkRecord + kUwrPosUniqueNo,
                                   m_szErrMsg);
    if (r < 0) {
        PostMessage(WM_DLG_JOB_END, 0, 0);
        return;
    }
    PostStep(r == 1 ? kStepQrRead : kStepOpenTr);
}

LRESULT CAuthUPayQRCls::OnMsgOpenTrReq(WPARAM, LPARAM)
{
    ::OnMsgOpenTrReq(*this, kAntiCancelUPayQR, kStepOpenTr, kUwrPosUniqueNo);
    return 0;
}

LRESULT CAuthUPayQRCls::OnQrRead(WPARAM, LPARAM)
{
    const char tradeKind = RequestChar(kUqrTradeKind);
    // Only 'A' (payment) and 'C' (cancellation) pass; the reader's Payment flag and OnQrConvert's
    // kind both depend on 'A'.
    if (tradeKind != 'A' && tradeKind != 'C') {
        SetError(8202, "QR-Code 거래 구분 오류"_cp);
        ReportStep(kStepQrRead, 0);
        return 0;
    }
    if (RequestChar(kUqrWcc) != 'U') {
        // the job reads the text: from now on the request carries it as if the POS had
        if (kUqrWcc < m_nReqLen)
            m_pReqMsg[kUqrWcc] = 'U';
        QrReadConfig read;
        read.ClassName = m_cfg.ClassName;
        read.ScreenMode = 4;
        // the conversion judges the text; only its length is checked below
        read.MinLength = 0;
        read.MaxLength = 9999;
        read.CheckEntryKind = false;
        read.KindAt = -1;
        read.CodeAt = kUqrQrText;
        read.CodeWidth = kUqrQrTextMax;
        // The reader gets a blank identity; the reader identity in the telegram comes from the
        // encryption step.
        char identity[kQrIdentityLen + 1];
        std::memset(identity, ' ', kQrIdentityLen);
        identity[kQrIdentityLen] = '\0';
        QrReadStep step = MakeQrReadStep(m_pCardDlg, kUqrTid);
        step.Payment = tradeKind == 'A';
        step.Total = m_nTotalAmount;
        step.Identity = identity;
        if (RunQrCodeRead(read, step) != 1) {
            ReportStep(kStepQrRead, 0);
            return 0;
        }
        // the reader's stated length goes with the text
        if (m_nReqLen >= kUqrQrText)
            CopyRequestField(m_pReqMsg + kUqrQrLength, m_szDevOut, kQrAnsCode, kQrAnsCodeLength, 4);
        // The device output held the QR text, which carries card data.
        GFWipeBuffer(m_szDevOut, sizeof m_szDevOut);
    }
    // a length outside the field would let the conversion read past QRCODEDATA
    const int length = m_nReqLen >= kUqrQrText ? GFDigitsToInt(m_pReqMsg + kUqrQrLength, 4) : -1;
    if (length < kUqrQrTextMin || length > kUqrQrTextMax) {
        SetError(8202, "QR-Code 길이 오류"_cp);
        ReportStep(kStepQrRead, 0);
        return 0;
    }
    ReportStep(JobAdvance(), 1);
    return 0;
}

int CAuthUPayQRCls::SetQrConvert()
{
    const std::string fn = Fn("SetQrConvert");
    // Example: a stated 1020 with a 500-character request is cut to 456. A request ending before
    // the text gives 0, which counts as a decode failure without parsing.
    int length = m_nReqLen >= kUqrQrText ? GFDigitsToInt(m_pReqMsg + kUqrQrLength, 4) : 0;
    if (length > kUqrQrTextMax)
        length = kUqrQrTextMax;
    if (length > m_nReqLen - kUqrQrText)
        length = m_nReqLen - kUqrQrText;
    char appKind[CEmvQrReader::kAppKindSize] = {};
    char appText[CEmvQrReader::kCardAppTextMax + 1] = {};
    char track2[CEmvQrReader::kTrack2TextMax + 1] = {};
    int appLength = 0;
    int track2Length = 0;
    int r = 0;
    {
        CEmvQrReader reader;
        r = length > 0 ? reader.Parse(m_pReqMsg + kUqrQrText, length, appKind, appText, &appLength, track2,
                                      &track2Length)
                       : CEmvQrReader::kParseDecodeFailed;
    }
    if (r != CEmvQrReader::kParseOk) {
        QXLOG('E', fn.c_str(), "QR Convert Error Code[%d]", r);
        SetError(8202, "QR-Code 변환 오류"_cp);
        return 0;
    }
    // Clamps the lengths to the local buffers before copying into the work record.
    if (track2Length > CEmvQrReader::kTrack2TextMax)
        track2Length = CEmvQrReader::kTrack2TextMax;
    if (appLength > CEmvQrReader::kCardAppTextMax)
        appLength = CEmvQrReader::kCardAppTextMax;
    char* w = m_szWorkRecord;
    // 'N' makes the telegram send the plain card data at kUwrPlainCard, which starts with the
    // track-2 length; SetCardEncRes later changes it to 'E'.
    w[kUwrEntryMode] = 'N';
    // The telegram appends the card-application block only when this flag is 'Y'.
    std::memcpy(w + kUwrAppData, "Y  ", 3);
    PutDigits(w + kUwrTrack2Length, track2Length, 2);
    std::memcpy(w + kUwrTrack2, track2, static_cast<size_t>(track2Length));
    PutDigits(w + kUwrAppLength, appLength, 4);
    std::memcpy(w + kUwrAppText, appText, static_cast<size_t>(appLength));
    // the card-application text carries the card's track-2 data: only its length and kind are logged
    QXLOG('I', fn.c_str(), "QR Convert Length[%d] Kind[%s]", appLength, appKind);
    // Any kind other than "UPI" counts as BC card; the brand chooses the telegram codes and
    // whether the approval polls.
    m_nBrand = std::strcmp(appKind, "UPI") == 0 ? kUPayBrandUnionPay : kUPayBrandBcCard;
    // The local copies held card data.
    GFWipeBuffer(appText, sizeof appText);
    GFWipeBuffer(track2, sizeof track2);
    return 1;
}

LRESULT CAuthUPayQRCls::OnQrConvert(WPARAM, LPARAM)
{
    m_nKind = RequestChar(kUqrTradeKind) == 'A' ? kUPayKindApproval : kUPayKindCancel;
    // The kind is fixed here from the trade kind, and the poller starts in the matching pay or
    // cancel mode.
    m_poller.Reset(m_nKind == kUPayKindApproval ? kQrModePay : kQrModeCancel);
    const int r = SetQrConvert();
    ReportStep(r == 1 ? JobAdvance() : kStepConvert, r);
    return 0;
}

void CAuthUPayQRCls::TakeDeviceRecord()
{
    // Copies the device's error record into m_szErrMsg and terminates it, so the job's error
    // report carries it.
    std::memcpy(m_szErrMsg, m_szDevOut, kErrMsgRecordLen);
    m_szErrMsg[kErrMsgRecordLen] = '\0';
}

LRESULT CAuthUPayQRCls::OnCardEncReq(WPARAM, LPARAM)
{
    std::memset(m_szDevIn, ' ', kCardEncReqLen);
    // The request is the two-digit track-2 length and at most 38 characters of text: "37" sends 39
    // bytes, and a stated 45 sends 2 + 38.
    const int n = GFDigitsToInt(m_szWorkRecord + kUwrTrack2Length, 2);
    std::memcpy(m_szDevIn, m_szWorkRecord + kUwrTrack2Length, static_cast<size_t>(2 + (n < 38 ? n : 38)));
    m_nDevInLen = kCardEncReqLen;
    if (!m_pAblityDlg)
        m_pAblityDlg = std::make_unique<CReaderAblityDlg>();
    CReaderAblityDlg& dlg = *m_pAblityDlg;
    std::memset(m_szDevOut, 0, sizeof m_szDevOut);
    // no certified reader: the dialog ends with its own record
    CSerialProc* reader = GetCertifiedSerial();
    const int result =
        RunReaderAblityTr(dlg, reader, m_szDevIn, m_nDevInLen, m_szDevOut, CReaderAblityDlg::kKindCardEnc, 1, 1, 1);
    // The request held the track-2 text.
    GFWipeBuffer(m_szDevIn, kCardEncReqLen);
    if (result != IDOK) {
        TakeDeviceRecord();
        ReportStep(kStepCardEnc, 0);
        return 0;
    }
    // With no reader object, slot 0 is used; SetCardEncRes reads the software version and serial
    // number from this slot.
    m_nAnswerSlot = reader ? reader->m_nDevice : 0;
    SetCardEncRes(m_szDevOut, dlg.m_nOutLen);
    // Goes directly to the signature step, since kSuccessors gives no successor for the encryption
    // step.
    ReportStep(kStepSign, 1);
    return 0;
}

void CAuthUPayQRCls::SetCardEncRes(const char* answer, int answerLength)
{
    char* w = m_szWorkRecord;
    w[kUwrEntryMode] = 'E';
    GetSlotSwVersion(m_nAnswerSlot, w + kUwrSwVersion);
    GetSlotSerialNo(m_nAnswerSlot, w + kUwrSerialNo);
    // only what the reader answered; beyond it the fields stay blank
    std::memset(w + kUwrEncCardData, ' ', kUwrCardDataWidth);
    // Answer bytes 0-15 are the certification number; bytes 16-115 fill the encrypted card data at
    // 168-267, just before kUwrAppLength.
    CopyRequestField(w + kUwrCertNo, answer, answerLength, 0, kUwrCertNoWidth);
    CopyRequestField(w + kUwrEncTail, answer, answerLength, 16, 2);
    CopyRequestField(w + kUwrEncCard, answer, answerLength, 18, kUwrEncCardWidth);
}

int CAuthUPayQRCls::SetSignRes(const char* record)
{
    // the credit road's signature record reader, on a scratch credit record
    char scratch[kBufferSize];
    // SetSignData writes in the credit job's work layout, so a blank scratch record takes it. Only
    // the block from the flag to the end of the data is copied across at kUwrSignFlag.
    std::memset(scratch, ' ', sizeof scratch);
    CreditJobData d;
    d.ClassName = m_cfg.ClassName;
    d.Work = scratch;
    d.ErrRecord = m_szErrMsg;
    const int r = SetSignData(d, record);
    if (r == 1)
        std::memcpy(m_szWorkRecord + kUwrSignFlag, scratch + kCwrSignFlag, kUwrSignBlockWidth);
    // The scratch record held the signature.
    GFWipeBuffer(scratch, sizeof scratch);
    return r;
}

int CAuthUPayQRCls::RunSignScreen()
{
    if (!m_pSignScreenDlg)
        m_pSignScreenDlg = std::make_unique<CSignScreenDlg>();
    // Any result other than IDOK fails with the device's record.
    if (RunSignScreenTr(*m_pSignScreenDlg, m_szDevIn, kSignReqLen, m_szDevOut, kSignScreenAutoDelay) != IDOK) {
        TakeDeviceRecord();
        return 0;
    }
    return SetSignRes(m_szDevOut);
}

int CAuthUPayQRCls::RunSignPad(CSerialProc* pad)
{
    if (!m_pSignPadDlg)
        m_pSignPadDlg = std::make_unique<CSignPadDlg>();
    const int result = RunSignPadTr(*m_pSignPadDlg, pad, m_szDevIn, kSignReqLen, m_szDevOut, 1, 1, kSignPadPauseMs);
    if (result != IDOK) {
        TakeDeviceRecord();
        return 0;
    }
    return SetSignRes(m_szDevOut);
}

LRESULT CAuthUPayQRCls::OnMsgPadSignReq(WPARAM, LPARAM)
{
    if (m_nTotalAmount <= kSignFreeAmount) {
        // With 'N' the telegram writes no signature block between its first two separators.
        m_szWorkRecord[kUwrSignFlag] = 'N';
    } else {
        std::memset(m_szDevIn, 0, sizeof m_szDevIn);
        std::memset(m_szDevOut, 0, sizeof m_szDevOut);
        // A main pad slot means the pad; without one the signature is taken on the screen.
        const bool onPad = FindMainPadSlot() != 0;
        CreditJobData d;
        d.Form = &kUPaySignForm;
        d.ClassName = m_cfg.ClassName;
        d.TotalAmount = m_nTotalAmount;
        d.ErrRecord = m_szErrMsg;
        // nobody signs for an amount the nine digits cut
        int r = 0;
        if (MakeSignReq(d, onPad, m_szDevIn) != 0)
            r = onPad ? RunSignPad(GetMainPadSerial()) : RunSignScreen();
        // The device output held the signature record.
        GFWipeBuffer(m_szDevOut, kSignDataRecordSize);
        if (r != 1) {
            ReportStep(kStepSign, 0);
            return 0;
        }
    }
    // Only a UnionPay approval goes through the poller; a BC card approval and any cancellation
    // take the single exchange at kStepAuth.
    const bool polling = m_nBrand == kUPayBrandUnionPay && m_nKind == kUPayKindApproval;
    ReportStep(polling ? kStepPayAuth : kStepAuth, 1);
    return 0;
}

int CAuthUPayQRCls::TelegramCode(int kind) const
{
    // BC card has two codes, so its query and network-cancel kinds also get 1050. UnionPay's
    // default, 1092, is the network cancel.
    if (m_nBrand == kUPayBrandBcCard)
        return kind == kUPayKindApproval ? 1010 : 1050;
    switch (kind) {
    case kUPayKindApproval:
        return 1012;
    case kUPayKindCancel:
        return 1052;
    case kUPayKindQuery:
        return 1014;
    default:
        return 1092;
    }
}

int CAuthUPayQRCls::MakeUPayQrReq(char* send) const
{
    return MakeUPayQrTelegram(m_nKind, send);
}

int CAuthUPayQRCls::MakeUPayQrTelegram(int kind, char* send) const
{
    const char* w = m_szWorkRecord;
    // The fixed part is blanked first, so fields that are not copied stay blank.
    std::memset(send, ' ', kUtgFixedLen);
    char code[kHeadCodeWidth + 1];
    QXFIELD(code, sizeof code, "%04d", TelegramCode(kind));
    char certNo[kUwrCertNoWidth + 1];
    std::memcpy(certNo, w + kUwrCertNo, kUwrCertNoWidth);
    certNo[kUwrCertNoWidth] = '\0';
    char uniqueNo[kUwrUniqueNoWidth + 1];
    std::memcpy(uniqueNo, w + kUwrUniqueNo, kUwrUniqueNoWidth);
    uniqueNo[kUwrUniqueNoWidth] = '\0';
    MsgHeadSource head;
    head.Code = code;
    // The terminal id is passed only when the request reaches its whole field.
    head.TerminalId = m_nReqLen >= kUqrTid + kHeadTidWidth ? m_pReqMsg + kUqrTid : nullptr;
    head.CertNo = certNo;
    head.UniqueNo = uniqueNo;
    WriteMsgCommonHead(send, head);
    std::memcpy(send + kHeadSwVersion, w + kUwrSwVersion, kHeadSwVersionWidth);
    std::memcpy(send + kHeadSerialNo, w + kUwrSerialNo, kHeadSerialNoWidth);

    send[kUtgEntryKind] = RequestChar(kUqrWcc);
    // The entry mode picks the card data: the encrypted block at 168 for 'E', otherwise the plain
    // data at 68.
    std::memcpy(send + kUtgCardData, w + (w[kUwrEntryMode] == 'E' ? kUwrEncCardData : kUwrPlainCard),
                kUwrCardDataWidth);
    struct RequestCopy
    {
        int to, from, width;
    };
    static constexpr RequestCopy kCopies[] = {
        {kCatInstallment, kUqrInstallment, 2}, {kCatAmount, kUqrAmount, 9},       {kCatTax, kUqrTax, 9},
        {kCatService, kUqrService, 9},         {kCatCurrency, kUqrCurrency, 3},   {kCatTransDate, kUqrTransDate, 6},
        {kCatAuthority, kUqrAuthority, 12},    {kCatOrgAuthNo, kUqrOrgAuthNo, 12}, {kCatMediaCode, kUqrMediaCode, 2},
        {kCatServiceCode, kUqrServiceCode, 8}, {kCatNoTax, kUqrNoTax, 9},         {kCatPin, kUqrPinNo, 18},
        {kCatOilInfo, kUqrOilInfo, 24},        {kCatSiteBizNo, kUqrSiteBizNo, 10}, {kCatAddInfo1, kUqrAddInfo1, 32},
        {kCatAddInfo2, kUqrAddInfo2, 128},
    };
    // CopyRequestField is given the request length, so fields past a short request are not copied
    // from outside it.
    for (const auto& c : kCopies)
        CopyRequestField(send + c.to, m_pReqMsg, m_nReqLen, c.from, c.width);
    std::memcpy(send + kUtgAppData, w + kUwrAppData, 3);
    std::memcpy(send + kUtgPosUniqueNo, w + kUwrPosUniqueNo, kUwrPosUniqueNoWidth);

    // Example with no signature and no card-application data: FS at 509, FS at 510, 42 MAC
    // characters, then CR gives 554. With 100 characters of application text, 4 + 100 + 1 more
    // gives 659.
    int at = kUtgFirstFs;
    send[at++] = kFs;
    if (w[kUwrSignFlag] == 'Y') {
        // SetSignData has refused a length beyond the data field
        const int length = GFDigitsToInt(w + kUwrSignLength, 4);
        // 16 characters of product and then the 4-digit length come before the data.
        std::memcpy(send + at, w + kUwrSignProduct, 16 + 4);
        at += 16 + 4;
        std::memcpy(send + at, w + kUwrSignData, static_cast<size_t>(length));
        at += length;
    }
    send[at++] = kFs;
    if (w[kUwrAppData] == 'Y') {
        int n = GFDigitsToInt(w + kUwrAppLength, 4);
        if (n > CEmvQrReader::kCardAppTextMax)
            n = CEmvQrReader::kCardAppTextMax;
        // The 4-digit length field is sent together with the text.
        std::memcpy(send + at, w + kUwrAppLength, static_cast<size_t>(4 + n));
        at += 4 + n;
        send[at++] = kFs;
    }
    QXFIELD(send + at, kUtgPcMacWidth + 1, "%-42.42s", EnvRegConfig.LOG_MACADR);
    // Advancing by 42 puts the CR on QXFIELD's terminator, so no NUL stays in the telegram.
    at += kUtgPcMacWidth;
    send[at++] = '\r';
    return at;
}

LRESULT CAuthUPayQRCls::OnQrAuth(WPARAM, LPARAM)
{
    // The telegram is built for the current m_nKind: a BC card approval or any cancellation.
    const int r = ServerExchange([this](char* send) { return MakeUPayQrReq(send); }, m_cfg.DeadlineText);
    // the telegram carried the encrypted card data and the signature
    GFWipeBuffer(m_szSendBuf, sizeof m_szSendBuf);
    if (r != kExchangeOk) {
        ReportStep(kStepAuth, 0);
        return 0;
    }
    // The whole receive buffer goes into m_szAnswer for the end step, which masks and returns it.
    UpdateLogTid(m_szRecvBuf, m_nRecvLen);
    std::memcpy(m_szAnswer, m_szRecvBuf, sizeof m_szAnswer);
    m_nAnswerLen = m_nRecvLen;
    ReportStep(JobAdvance(), 1);
    return 0;
}

LRESULT CAuthUPayQRCls::OnQrPayAuth(WPARAM, LPARAM)
{
    char paymentCode[kHeadCodeWidth + 1];
    QXFIELD(paymentCode, sizeof paymentCode, "%04d", TelegramCode(kUPayKindApproval));
    // Each telegram the poller sends is built for its current mode, so approval, query and cancel
    // all use one builder.
    const QrPollOutcome outcome = m_poller.RunQuery(
        *this, [this](char* send) { return MakeUPayQrTelegram(KindOfMode(m_poller.Mode()), send); }, paymentCode,
        m_cfg.DeadlineText, m_szAnswer, &m_nAnswerLen);
    // Keeps m_nKind in step with the mode the poller ended in.
    m_nKind = KindOfMode(m_poller.Mode());
    GFWipeBuffer(m_szSendBuf, sizeof m_szSendBuf);
    CQrResultPoller::ReportOutcome(*this, outcome, kStepPayAuth, kStepNetCancel);
    return 0;
}

LRESULT CAuthUPayQRCls::OnQrPayNetCancel(WPARAM, LPARAM)
{
    // Drops the previous connection and clears the receive state before the cancel exchange.
    m_pAuthProc.reset();
    std::memset(m_szRecvBuf, 0, sizeof m_szRecvBuf);
    m_nRecvLen = 0;
    m_nSendLen = 0;
    m_nKind = kUPayKindNetCancel;
    m_poller.NetCancel([this](char* send) { return MakeUPayQrTelegram(kUPayKindNetCancel, send); }, m_szSendBuf,
                       sizeof m_szSendBuf, kNetCancelPauseMs, m_szErrMsg);
    GFWipeBuffer(m_szSendBuf, sizeof m_szSendBuf);
    // NetCancel's result is not checked; the step always reports 1.
    ReportStep(kStepNetCancel, 1);
    return 0;
}

LRESULT CAuthUPayQRCls::OnEndOperate(WPARAM, LPARAM)
{
    // the telegram carried the job's unique number there; the POS gets its own message number
    // MSGNO sits where the credit request has it; TRACK2DATA's 9th to 17th characters become "*"
    static_assert(kUqrMsgNo == kPcrMsgNo && kUqrMsgNoWidth == kPcrMsgNoWidth);
    MaskCreditAnswer(m_szAnswer, m_nAnswerLen, m_pReqMsg, m_nReqLen);
    // the brand marker at the start of ADDINFO2
    const char* brand = m_nBrand == kUPayBrandBcCard ? "KQB" : "UQB";
    // The marker is written only inside the answer: an answer ending one character into ADDINFO2
    // gets only "U" or "K".
    for (int i = 0; i < 3 && kCanAddInfo2 + i < m_nAnswerLen; ++i)
        m_szAnswer[kCanAddInfo2 + i] = brand[i];
    ReportStep(kStepEnd, SetResponse(m_szAnswer, m_nAnswerLen) ? 1 : 0);
    return 0;
}

void CAuthUPayQRCls::OnTimer(UINT id)
{
    // Poller timers are taken here; any other timer goes to the base class.
    if (CQrResultPoller::TakeTimer(*this, id)) {
        // only a job still polling asks again
        if (m_nState == kStepPayAuth)
            ReportStep(kStepPayAuth, 1);
        return;
    }
    CJobBase::OnTimer(id);
}
