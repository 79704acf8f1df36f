/*
 * Runs the KakaoPay job as four posted steps: the code read, the payment exchange, the completion
 * exchange and the answer to the POS. `SetQrPayMode` fixes the mode, the POSDIV option and the
 * total at the start. `m_szWorkRecord` holds the reader identity and, at `kWorkReference`, the
 * completion reference, which comes from the request for a completion or from a money answer.
 * `m_szAnswer` ends as either the server's answer or a credit request built from a card answer. A
 * handler moves the job on with a success report naming the next step and stops it with a failure
 * report.
 */
#include "relay/jobs/AuthKakaoPayCls.h"

#include "relay/core/CommonFn.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/core/Settings.h"
#include "relay/devices/ReaderCardDlg.h"
#include "relay/jobs/CreditCommon.h"
#include "relay/jobs/JobHead.h"

#include <cstring>

namespace {

constexpr int kStepRead = 1;
constexpr int kStepAuth = 2;
constexpr int kStepComplete = 3;
constexpr int kStepEnd = 4;

constexpr UINT kStepMessages[] = {0x432, 0x433, 0x434, 0x435};
// JobAdvance: a completion request goes on with its completion, a completion with the answer
constexpr int kSuccessors[] = {2, 3, 4, 0};

// The completion reference follows the reader identity in the work record.
constexpr int kWorkReference = kQrIdUniqueNo;
constexpr int kWorkReferenceWidth = kQrIdUniqueNoWidth;

// The card number's count of characters goes in front of it in TRACK2DATA's 100.
constexpr int kCardNumMax = kPcrTrack2Width - 2;

JobClassConfig MakeJobConfig()
{
    // Class name, job code 1012, four steps, and the step messages and successors above.
    JobClassConfig c = MakeQrJobConfig("CAuthKakaoPayCls", 1012, 4, kStepMessages, kSuccessors);
    c.StartText = "KakaoPay 처리 Class 시작"_cp;
    c.NullPointerText = "KakaoPay 요청 송/수신 포인트 버퍼 NULL Error"_cp;
    c.PortOpenText = "KaKaoPay 요청 리더기 시리얼 통신 연결 Error"_cp;
    return c;
}

const JobClassConfig& KakaoPayJobConfig()
{
    static const JobClassConfig config = MakeJobConfig();
    return config;
}

} // namespace

CAuthKakaoPayCls::CAuthKakaoPayCls(HWND owner) : CJobBase(owner, KakaoPayJobConfig())
{
    MapMessage(kStepMessages[0], &CAuthKakaoPayCls::OnQrRead);
    MapMessage(kStepMessages[1], &CAuthKakaoPayCls::OnKakaoPayAuth);
    MapMessage(kStepMessages[2], &CAuthKakaoPayCls::OnKakaoPayComplete);
    MapMessage(kStepMessages[3], &CAuthKakaoPayCls::OnEndOperate);
}

CAuthKakaoPayCls::~CAuthKakaoPayCls()
{
    m_pCardDlg.reset();
}

// Clears the mode, the credit-branch flag and the totals so that a rerun starts from the request
// again.
void CAuthKakaoPayCls::ResetExtras()
{
    m_nKind = 0;
    m_bCreditBranch = false;
    m_nTelegramCode = 0;
    m_nMode = 0;
    m_bPosDiv = false;
    m_nTotalAmount = 0;
}

// For example, a blank entry kind with no reader opened gives false, while any non-blank entry
// kind is enough even with no reader.
bool CAuthKakaoPayCls::PortsSuffice(int counted) const
{
    // only a blank entry kind asks for a reader
    return counted > 0 || (m_nReqLen > kKkoReqEntryKind && m_pReqMsg[kKkoReqEntryKind] != ' ');
}

int CAuthKakaoPayCls::ReportedJobCode() const
{
    // The credit branch reports 1090 so the owner runs the built request as a credit job;
    // otherwise the job code is the config's 1012.
    return m_bCreditBranch ? 1090 : m_cfg.JobCode;
}

// Mode 1 marks the payment codes 8040 and 8042, and mode 0 the cancellations 8041 and 8043. POSDIV
// is read only for non-completions whose request reaches its six characters.
void CAuthKakaoPayCls::SetQrPayMode()
{
    m_nTelegramCode = GFDigitsToInt(m_pReqMsg, kHeadCodeWidth);
    m_nMode = m_nTelegramCode == 8040 || m_nTelegramCode == 8042 ? 1 : 0;
    m_bPosDiv = !IsCompletionCode() && m_nReqLen >= kKkoReqMsgOption + 6 &&
                std::memcmp(m_pReqMsg + kKkoReqMsgOption, "POSDIV", 6) == 0;
    // 64 bits: three 12-digit amounts never wrap
    m_nTotalAmount = QrTotalAmount(m_pReqMsg, m_nReqLen, kKkoReqAmount, kKkoReqTax, kKkoReqService);
    // a completion the POS asks for carries its own reference, whether its code is read or given
    if (IsCompletionCode())
        CopyRequestField(m_szWorkRecord + kWorkReference, m_pReqMsg, m_nReqLen, kKkoReqMsgOption,
                         kKkoReqMsgOptionWidth);
}

void CAuthKakaoPayCls::BeginSteps()
{
    SetQrPayMode();
    PostStep(kStepRead);
}

LRESULT CAuthKakaoPayCls::OnQrRead(WPARAM, LPARAM)
{
    const char kind = m_nReqLen > kKkoReqEntryKind ? m_pReqMsg[kKkoReqEntryKind] : ' ';
    // Both payments and completions go to the authorisation step here, which passes a completion
    // straight on to its completion step.
    if (IsQrCodeEntryKind(kind)) {
        // the POS holds the code; a certified reader, when there is one, names the terminal
        m_nAnswerSlot = SetQrCertifiedIdentity(m_szWorkRecord);
        ReportStep(kStepAuth, 1);
        return 0;
    }
    // The reader accepts codes of 16 to 24 characters, and the entry kind and code positions are
    // those of the request.
    QrReadConfig read;
    read.ClassName = m_cfg.ClassName;
    read.ScreenMode = 6;
    read.MinLength = 16;
    read.MaxLength = kKkoReqCodeWidth;
    read.KindAt = kKkoReqEntryKind;
    read.CodeAt = kKkoReqCode;
    read.CodeWidth = kKkoReqCodeWidth;
    QrReadStep step = MakeQrReadStep(m_pCardDlg, kKkoReqTid);
    step.Payment = m_nMode == 1;
    step.Total = m_nTotalAmount;
    step.Identity = m_szWorkRecord;
    if (RunQrCodeRead(read, step) != 1) {
        ReportStep(kStepRead, 0);
        return 0;
    }
    m_nAnswerSlot = step.AnswerSlot;
    // After a read, a completion skips the payment exchange.
    ReportStep(IsCompletionCode() ? kStepComplete : kStepAuth, 1);
    return 0;
}

// The software version and serial number from the work record overwrite those written by the
// common head. The request's entry kind follows the head, and request bytes 39 to 147 (109
// characters) go at 97.
void CAuthKakaoPayCls::WriteTelegramHead(char* send, const char* code) const
{
    MsgHeadSource head;
    head.Code = code;
    head.TerminalId = m_nReqLen >= kKkoReqTid + kHeadTidWidth ? m_pReqMsg + kKkoReqTid : nullptr;
    head.CertNo = m_szWorkRecord + kQrIdCertNo;
    WriteMsgCommonHead(send, head);
    std::memcpy(send + kHeadSwVersion, m_szWorkRecord + kQrIdSwVersion, kHeadSwVersionWidth);
    std::memcpy(send + kHeadSerialNo, m_szWorkRecord + kQrIdSerialNo, kHeadSerialNoWidth);
    CopyRequestField(send + kHeadLen, m_pReqMsg, m_nReqLen, kKkoReqEntryKind, 1);
    CopyRequestField(send + kKkoTelBody, m_pReqMsg, m_nReqLen, kKkoReqCode, kKkoReqBodyEnd - kKkoReqCode);
}

int CAuthKakaoPayCls::MakeKakaoPayReq(char* send) const
{
    std::memset(send, ' ', kKkoTelegramLen);
    // Starts as four blanks so a request too short to hold a code still yields a full-width field.
    char code[kHeadCodeWidth + 1] = "    ";
    CopyRequestField(code, m_pReqMsg, m_nReqLen, 0, kHeadCodeWidth);
    // MSGOPTION and POSADDINFO stay with the POS
    WriteTelegramHead(send, code);
    CopyRequestField(send + kKkoTelPayReserved, m_pReqMsg, m_nReqLen, kKkoReqReserved, kKkoReqReservedWidth);
    CopyRequestField(send + kKkoTelCr, m_pReqMsg, m_nReqLen, kKkoReqCr, 1);
    return kKkoTelegramLen;
}

int CAuthKakaoPayCls::MakeKakaoPayCompReq(char* send) const
{
    std::memset(send, ' ', kKkoTelegramLen);
    // The completion code follows the mode: 8042 for a payment and 8043 for a cancellation.
    WriteTelegramHead(send, m_nMode == 1 ? "8042" : "8043");
    std::memcpy(send + kKkoTelReference, m_szWorkRecord + kWorkReference, kWorkReferenceWidth);
    CopyRequestField(send + kKkoTelCompReserved, m_pReqMsg, m_nReqLen, kKkoReqReserved, kKkoReqReservedWidth);
    CopyRequestField(send + kKkoTelCr, m_pReqMsg, m_nReqLen, kKkoReqCr, 1);
    return kKkoTelegramLen;
}

// The card number's trailing blanks are trimmed to find its length. For example, 16 digits
// followed by 84 blanks gives cardLength 16 and writes "16", then 98 characters of the number
// field. All four amounts are checked before any is written, so a failure leaves `out`
// blank-filled.
int CAuthKakaoPayCls::MakeCreditReq(const char* answer, int answerLength, char* out)
{
    const std::string fn = Fn("MakeCreditReq");
    char cardNum[kKkoAnsCardNumWidth];
    AnswerField(cardNum, answer, answerLength, kKkoAnsCardNum, kKkoAnsCardNumWidth);
    int cardLength = kKkoAnsCardNumWidth;
    while (cardLength > 0 && cardNum[cardLength - 1] == ' ')
        --cardLength;
    // "%02d" of a longer number would run into INSTALLMENT, and the number would be cut
    if (cardLength > kCardNumMax) {
        QXLOG('W', fn.c_str(), "카드번호 길이[%d] 오류"_cp, cardLength);
        SetError(8204, "응답전문 카드번호 데이터 Error"_cp);
        return 0;
    }
    std::memset(out, ' ', kPcrLen);
    char amounts[4][kPcrAmountWidth];
    const int amountAt[4] = {kKkoReqAmount, kKkoReqTax, kKkoReqService, kKkoReqNoTax};
    for (int i = 0; i < 4; ++i) {
        // nine digits: a larger amount would spill into the next field
        if (!PutCreditAmount(amounts[i], QrAmountField(m_pReqMsg, m_nReqLen, amountAt[i]))) {
            SetError(8202, "요청 금액 범위 오류"_cp);
            return 0;
        }
    }
    std::memcpy(out + kPcrMsgType, m_nMode == 1 ? "1010" : "1050", kPcrMsgTypeWidth);
    CopyRequestField(out + kPcrTid, m_pReqMsg, m_nReqLen, kKkoReqTid, kPcrTidWidth);
    CopyRequestField(out + kPcrMsgNo, m_pReqMsg, m_nReqLen, kKkoReqMsgNo, kPcrMsgNoWidth);
    CopyRequestField(out + kPcrTransTime, m_pReqMsg, m_nReqLen, kKkoReqTransTime, 12);
    out[kPcrWcc] = 'O';
    QXFIELD(out + kPcrTrack2, 2, "%02d", cardLength);
    std::memcpy(out + kPcrTrack2 + 2, cardNum, kCardNumMax);
    // A blank installment becomes 0; "03" is read as 3 and written back as "03".
    const bool noInstallment = m_nReqLen < kKkoReqInstallment + 2 ||
                               std::memcmp(m_pReqMsg + kKkoReqInstallment, "  ", 2) == 0;
    const int installment = noInstallment ? 0 : GFDigitsToInt(m_pReqMsg + kKkoReqInstallment, 2);
    QXFIELD(out + kPcrInstallment, 2, "%02d", installment);
    std::memcpy(out + kPcrAmount, amounts[0], kPcrAmountWidth);
    std::memcpy(out + kPcrTax, amounts[1], kPcrAmountWidth);
    std::memcpy(out + kPcrService, amounts[2], kPcrAmountWidth);
    std::memcpy(out + kPcrCurrency, "KRW", 3);
    // Only a cancellation carries the original date, the last six of the request's eight date
    // characters, and the original authorisation number.
    if (m_nMode == 0) {
        CopyRequestField(out + kPcrTransDate, m_pReqMsg, m_nReqLen, kKkoReqTransDate + 2, 6);
        CopyRequestField(out + kPcrAuthority, m_pReqMsg, m_nReqLen, kKkoReqAuthority, 10);
    }
    std::memcpy(out + kPcrServiceCode, "KKO", 3);
    std::memcpy(out + kPcrNoTax, amounts[3], kPcrAmountWidth);
    // The request must reach the 16-character unique number at 163 for the AFS branch to apply.
    const bool afs = m_nReqLen >= kKkoReqPosUniqueNo + 16 && std::memcmp(m_pReqMsg + kKkoReqPosAddInfo, "AFS", 3) == 0;
    if (afs) {
        std::memcpy(out + kPcrPosSerialNo, m_pReqMsg + kKkoReqPosUniqueNo, 16);
        std::memcpy(out + kPcrReserved, "AFS", 3);
    } else {
        // the credit job reads this field only after "AFS"; without a provisioned number it stays blank
        GetDefaultPosUniqueNo(out + kPcrPosSerialNo);
    }
    CopyRequestField(out + kPcrAddInfo1, m_pReqMsg, m_nReqLen, kKkoReqReserved + 12, 32);
    // `ADDINFO2` layout: the transaction id at 0, the card prefix at 16, the VAN unique number at
    // 24, the entry kind at 36, the 24-character code at 37 and 12 reserved characters at 64.
    AnswerField(out + kPcrAddInfo2, answer, answerLength, kKkoAnsTrId, kKkoAnsTrIdWidth);
    AnswerField(out + kPcrAddInfo2 + 16, answer, answerLength, kKkoAnsCardPrefix, kKkoAnsCardPrefixWidth);
    AnswerField(out + kPcrAddInfo2 + 24, answer, answerLength, kKkoAnsVanUniqueNo, kKkoAnsVanUniqueNoWidth);
    CopyRequestField(out + kPcrAddInfo2 + 36, m_pReqMsg, m_nReqLen, kKkoReqEntryKind, 1);
    CopyRequestField(out + kPcrAddInfo2 + 37, m_pReqMsg, m_nReqLen, kKkoReqCode, kKkoReqCodeWidth);
    CopyRequestField(out + kPcrAddInfo2 + 64, m_pReqMsg, m_nReqLen, kKkoReqReserved, 12);
    out[kPcrCr] = '\r';
    return kPcrLen;
}

LRESULT CAuthKakaoPayCls::OnKakaoPayAuth(WPARAM, LPARAM)
{
    if (IsCompletionCode()) {
        // the reference came with the request
        ReportStep(JobAdvance(), 1);
        return 0;
    }
    const int r = ServerExchange([this](char* send) { return MakeKakaoPayReq(send); }, m_cfg.DeadlineText);
    if (r != kExchangeOk) {
        ReportStep(kStepAuth, 0);
        return 0;
    }
    // A zero from `CheckAuthRes` fails the payment step with the record it wrote.
    const int next = CheckAuthRes();
    ReportStep(next != 0 ? next : kStepAuth, next != 0 ? 1 : 0);
    return 0;
}

// The order matters: POSDIV is tested before the means, so with POSDIV either a card or a money
// answer goes to the POS unchanged. A money answer stores its VAN unique number as the completion
// reference. A card answer becomes a credit request in `m_szAnswer` and sets the branch flag
// behind 1090.
int CAuthKakaoPayCls::CheckAuthRes()
{
    char means = ' ';
    AnswerField(&means, m_szRecvBuf, m_nRecvLen, kKkoAnsPaymentType, 1);
    if (means != 'C' && means != 'M') {
        SetError(8204, "응답전문 결제수단 값 Error"_cp);
        return 0;
    }
    if (m_bPosDiv) {
        TakeAnswer();
        return kStepEnd;
    }
    if (means == 'M') {
        AnswerField(m_szWorkRecord + kWorkReference, m_szRecvBuf, m_nRecvLen, kKkoAnsVanUniqueNo,
                    kKkoAnsVanUniqueNoWidth);
        return kStepComplete;
    }
    std::memset(m_szAnswer, 0, sizeof m_szAnswer);
    m_nAnswerLen = MakeCreditReq(m_szRecvBuf, m_nRecvLen, m_szAnswer);
    if (m_nAnswerLen == 0)
        return 0;
    QXLOG('I', Fn("CheckAuthRes").c_str(), "카카오페이 신용 결제 요청 전환"_cp);
    m_bCreditBranch = true;
    return kStepEnd;
}

LRESULT CAuthKakaoPayCls::OnKakaoPayComplete(WPARAM, LPARAM)
{
    // the deadline's refusal reports the payment step; both reports end the job
    if (!m_pDeadline || GFCheckDeadline(m_pDeadline) == 1) {
        SetError(8107, m_cfg.DeadlineText);
        ReportStep(kStepAuth, 0);
        return 0;
    }
    const int r = ServerExchange([this](char* send) { return MakeKakaoPayCompReq(send); });
    if (r != kExchangeOk) {
        ReportStep(kStepComplete, 0);
        return 0;
    }
    TakeAnswer();
    ReportStep(JobAdvance(), 1);
    return 0;
}

// The received buffer is copied at the full width of `m_szAnswer`, with the received length kept
// beside it. The POS fields are then put back in.
void CAuthKakaoPayCls::TakeAnswer()
{
    std::memcpy(m_szAnswer, m_szRecvBuf, sizeof m_szAnswer);
    m_nAnswerLen = m_nRecvLen;
    SetKakaoPayRes();
}

void CAuthKakaoPayCls::SetKakaoPayRes()
{
    // each field only where the answer reaches
    char fields[kKkoAnsBarcodeDataWidth + 1];
    std::memset(fields, ' ', sizeof fields);
    CopyRequestField(fields, m_pReqMsg, m_nReqLen, kKkoReqEntryKind, 1);
    CopyRequestField(fields + 1, m_pReqMsg, m_nReqLen, kKkoReqCode, kKkoReqCodeWidth);
    char msgNo[kAnsMsgNoWidth];
    std::memset(msgNo, ' ', sizeof msgNo);
    CopyRequestField(msgNo, m_pReqMsg, m_nReqLen, kKkoReqMsgNo, kAnsMsgNoWidth);
    QrPutWithin(m_szAnswer, m_nAnswerLen, kAnsMsgNo, msgNo, kAnsMsgNoWidth);
    QrPutWithin(m_szAnswer, m_nAnswerLen, kKkoAnsBarcodeType, fields, static_cast<int>(sizeof fields));
}

LRESULT CAuthKakaoPayCls::OnEndOperate(WPARAM, LPARAM)
{
    // Returns whichever answer the earlier steps left: the server answer or the built credit
    // request.
    ReportStep(kStepEnd, SetResponse(m_szAnswer, m_nAnswerLen) ? 1 : 0);
    return 0;
}
