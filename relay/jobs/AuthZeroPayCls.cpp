/*
 * Runs a ZeroPay QR or barcode payment as four posted steps: read the code, send the approval,
 * send a follow-up if needed, and answer the POS. OnQrRead takes the code from the request when
 * its WCC says the POS holds it, and otherwise runs a QR reader; either way it records the answer
 * slot and identity in the work record. OnZeroPayAuth sends the telegram built by MakeZeroPayReq
 * and keeps the server's answer. A refused 8051 answered "0100" goes instead to OnZeroPayFollowUp,
 * which resends the telegram as 8053. OnEndOperate stamps the POS's message number, WCC and code
 * into the kept answer and hands it to SetResponse.
 */
#include "relay/jobs/AuthZeroPayCls.h"

#include "relay/core/CommonFn.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/devices/ReaderCardDlg.h"
#include "relay/jobs/JobHead.h"
#include "relay/jobs/QrCodeRead.h"

#include <cstring>

namespace {

// Step numbers start at 1; the step numbered n is posted as kStepMessages[n - 1], the pairing the
// constructor maps.
constexpr int kStepRead = 1;
constexpr int kStepAuth = 2;
constexpr int kStepFollowUp = 3;
constexpr int kStepEnd = 4;

constexpr UINT kStepMessages[] = {0x432, 0x433, 0x434, 0x435};
// JobAdvance: a read goes on with the approval, an approval or its follow-up with the answer
constexpr int kSuccessors[] = {2, 4, 4, 0};

// Starts from the shared QR job config with four steps and these messages and successors, then
// replaces three of its log texts with ZeroPay ones.
JobClassConfig MakeJobConfig()
{
    JobClassConfig c = MakeQrJobConfig("CAuthZeroPayCls", 1010, 4, kStepMessages, kSuccessors);
    c.StartText = "ZeroPay 처리 Class 시작"_cp;
    c.NullPointerText = "ZeroPay 요청 송/수신 포인트 버퍼 NULL Error"_cp;
    c.PortOpenText = "ZeroPay 요청 리더기 시리얼 통신 연결 Error"_cp;
    return c;
}

const JobClassConfig& ZeroPayJobConfig()
{
    // Built once, on the first call; every job is handed a reference to this one object, which
    // lives as long as the program.
    static const JobClassConfig config = MakeJobConfig();
    return config;
}

} // namespace

// Each message is tied to the handler of the step with the same number, so the order here must
// follow the step constants.
CAuthZeroPayCls::CAuthZeroPayCls(HWND owner) : CJobBase(owner, ZeroPayJobConfig())
{
    MapMessage(kStepMessages[0], &CAuthZeroPayCls::OnQrRead);
    MapMessage(kStepMessages[1], &CAuthZeroPayCls::OnZeroPayAuth);
    MapMessage(kStepMessages[2], &CAuthZeroPayCls::OnZeroPayFollowUp);
    MapMessage(kStepMessages[3], &CAuthZeroPayCls::OnEndOperate);
}

CAuthZeroPayCls::~CAuthZeroPayCls()
{
    m_pCardDlg.reset();
}

// A request too short to hold WCC counts as blank and therefore still needs an open reader.
bool CAuthZeroPayCls::PortsSuffice(int counted) const
{
    // only a blank WCC asks for a reader
    return counted > 0 || (m_nReqLen > kZpReqWcc && m_pReqMsg[kZpReqWcc] != ' ');
}

int CAuthZeroPayCls::RequestCode() const
{
    // Reads the leading code field as a number; for example, a request starting "8051" gives 8051.
    // A request shorter than that field gives 0, which matches none of the codes this job tests.
    return m_nReqLen >= kHeadCodeWidth ? GFDigitsToInt(m_pReqMsg, kHeadCodeWidth) : 0;
}

void CAuthZeroPayCls::BeginSteps()
{
    PostStep(kStepRead);
}

LRESULT CAuthZeroPayCls::OnQrRead(WPARAM, LPARAM)
{
    // A request too short to reach WCC is treated as blank, which sends it to the reader.
    const char wcc = m_nReqLen > kZpReqWcc ? m_pReqMsg[kZpReqWcc] : ' ';
    if (wcc == 'Q' || wcc == 'B') {
        // the POS holds the code; a certified reader, when there is one, names the terminal
        m_nAnswerSlot = SetQrCertifiedIdentity(m_szWorkRecord);
        ReportStep(JobAdvance(), 1);
        return 0;
    }
    // Sets up the reader dialog: the kind of code read is written at WCC, a 'K' kind is stored as
    // 'B', and the code goes into TRACK2 at up to 100 characters.
    QrReadConfig read;
    read.ClassName = m_cfg.ClassName;
    read.ScreenMode = 5;
    read.MinLength = 0;
    // a longer code would be cut, and a cut code is another code
    read.MaxLength = kZpReqTrack2Width;
    read.KindAt = kZpReqWcc;
    read.KindKAsB = true;
    read.CodeAt = kZpReqTrack2;
    read.CodeWidth = kZpReqTrack2Width;
    QrReadStep step = MakeQrReadStep(m_pCardDlg, kZpReqTid);
    // Only an 8050 payment is read as a payment; a cancellation reads the code without that flag.
    step.Payment = RequestCode() == 8050;
    // The total is the sum of the request's amount, tax and service fields.
    step.Total = QrTotalAmount(m_pReqMsg, m_nReqLen, kZpReqAmount, kZpReqTax, kZpReqService);
    step.Identity = m_szWorkRecord;
    // Any result other than 1 fails the read step, and the job goes no further.
    if (RunQrCodeRead(read, step) != 1) {
        ReportStep(kStepRead, 0);
        return 0;
    }
    // The slot comes from the step so that later telegrams use that reader's identity.
    m_nAnswerSlot = step.AnswerSlot;
    ReportStep(JobAdvance(), 1);
    return 0;
}

int CAuthZeroPayCls::MakeZeroPayReq(int followUp, char* send) const
{
    // The telegram is blank-filled first, so any field the request is too short to supply is sent
    // as blanks.
    std::memset(send, ' ', kZpTelegramLen);
    // The code starts as "8053"; for the first telegram the request's own code is copied over it.
    // For example, an 8051 request sends 8051 first and 8053 in the follow-up.
    char code[kHeadCodeWidth + 1] = "8053";
    if (followUp == 0)
        CopyRequestField(code, m_pReqMsg, m_nReqLen, 0, kHeadCodeWidth);
    MsgHeadSource head;
    head.Code = code;
    // The terminal ID is left null when the request cannot hold the whole field.
    head.TerminalId = m_nReqLen >= kZpReqTid + kHeadTidWidth ? m_pReqMsg + kZpReqTid : nullptr;
    head.CertNo = m_szWorkRecord + kQrIdCertNo;
    WriteMsgCommonHead(send, head);
    std::memcpy(send + kHeadSwVersion, m_szWorkRecord + kQrIdSwVersion, kHeadSwVersionWidth);
    std::memcpy(send + kHeadSerialNo, m_szWorkRecord + kQrIdSerialNo, kHeadSerialNoWidth);
    // WCC goes right after the head, as one character.
    CopyRequestField(send + kHeadLen, m_pReqMsg, m_nReqLen, kZpReqWcc, 1);
    // TRACK2DATA through the request's CR, which the link checks at 454
    CopyRequestField(send + kZpTelBody, m_pReqMsg, m_nReqLen, kZpReqTrack2, kZpTelegramLen - kZpTelBody);
    return kZpTelegramLen;
}

void CAuthZeroPayCls::TakeAnswer()
{
    // The whole buffer is copied, and the received length is kept apart in m_nAnswerLen.
    std::memcpy(m_szAnswer, m_szRecvBuf, sizeof m_szAnswer);
    m_nAnswerLen = m_nRecvLen;
}

LRESULT CAuthZeroPayCls::OnZeroPayAuth(WPARAM, LPARAM)
{
    // The approval is sent with the job's deadline text; the follow-up passes none.
    const int r = ServerExchange([this](char* send) { return MakeZeroPayReq(0, send); }, m_cfg.DeadlineText);
    if (r == kExchangeOk) {
        TakeAnswer();
        ReportStep(JobAdvance(), 1);
        return 0;
    }
    // a cancellation the server holds for a moment is asked once more as 8053
    if (r == kExchangeRefused && RequestCode() == 8051 && std::memcmp(m_szRecvBuf + kAnsReply, "0100", 4) == 0) {
        QXLOG('I', Fn("OnZeroPayAuth").c_str(), "ZeroPay 취소 후속 요청(8053) 진행"_cp);
        ReportStep(kStepFollowUp, 1);
        return 0;
    }
    // Every other failure, including a refusal that does not match the case above, fails the
    // approval step.
    ReportStep(kStepAuth, 0);
    return 0;
}

LRESULT CAuthZeroPayCls::OnZeroPayFollowUp(WPARAM, LPARAM)
{
    // no deadline check: the cancellation is already under way at the server
    const int r = ServerExchange([this](char* send) { return MakeZeroPayReq(1, send); }, nullptr);
    if (r != kExchangeOk) {
        ReportStep(kStepFollowUp, 0);
        return 0;
    }
    // The follow-up's answer replaces the one kept from the refused approval.
    TakeAnswer();
    // the POS asked for its own code
    QrPutWithin(m_szAnswer, m_nAnswerLen, kAnsMsgType, m_pReqMsg, kHeadCodeWidth);
    ReportStep(JobAdvance(), 1);
    return 0;
}

LRESULT CAuthZeroPayCls::OnEndOperate(WPARAM, LPARAM)
{
    // The POS's 12-character message number, blank where the request is too short, goes into the
    // answer's message-number field.
    char fields[kZpReqMsgNoWidth];
    std::memset(fields, ' ', sizeof fields);
    CopyRequestField(fields, m_pReqMsg, m_nReqLen, kZpReqMsgNo, kZpReqMsgNoWidth);
    QrPutWithin(m_szAnswer, m_nAnswerLen, kAnsMsgNo, fields, kZpReqMsgNoWidth);
    // WCC plus the next 37 characters: request bytes 38 to 75 land at answer bytes 410 to 447.
    char code[1 + kZpAnsCodeWidth];
    std::memset(code, ' ', sizeof code);
    CopyRequestField(code, m_pReqMsg, m_nReqLen, kZpReqWcc, 1 + kZpAnsCodeWidth);
    QrPutWithin(m_szAnswer, m_nAnswerLen, kZpAnsWcc, code, static_cast<int>(sizeof code));
    // The end step's result is 1 only when SetResponse accepts the answer.
    ReportStep(kStepEnd, SetResponse(m_szAnswer, m_nAnswerLen) ? 1 : 0);
    return 0;
}
