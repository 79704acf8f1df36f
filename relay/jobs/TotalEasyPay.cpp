/*
 * Runs the integrated easy-pay job as a chain of window-message steps: the request check, a code
 * or card read, the chip label choice or the fallback, the chip completion, the QR check, a server
 * query that decides the service, the answer text and the hand-over. Each handler ends in
 * ReportStep with the step to run next and 1, or with its own step and 0 on failure. Read results
 * travel through the easy-pay share record, which holds the code or chip answer, the answering
 * slot's versions and the choice rows. m_nService, decided along the way, selects how
 * MakeTotalEasyPayText builds the answer. The three dialogs are made on first use and kept for the
 * job's life.
 */
#include "relay/jobs/TotalEasyPay.h"

#include "relay/core/CommonFn.h"
#include "relay/core/DeviceSlot.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/core/SerialProc.h"
#include "relay/core/SharedRecords.h"
#include "relay/devices/MessageSelectDlg.h"
#include "relay/devices/ReaderAblityDlg.h"
#include "relay/devices/ReaderCardDlg.h"
#include "relay/jobs/CreditCommon.h"
#include "relay/jobs/JobHead.h"
#include "relay/jobs/QrCodeRead.h"
#include "relay/jobs/TotalEasyPayText.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

// These are the step numbers passed to ReportStep; step n runs the handler the constructor binds
// to kStepMessages[n-1].
constexpr int kStepTrCheck = 1;
constexpr int kStepCodeRead = 2;
constexpr int kStepLabel = 3;
constexpr int kStepFallback = 4;
constexpr int kStepComplete = 5;
constexpr int kStepQrCheck = 6;
constexpr int kStepQuery = 7;
constexpr int kStepMakeText = 8;
constexpr int kStepEndOperate = 9;

// 0x437 is no step of this job
constexpr UINT kStepMessages[] = {0x432, 0x433, 0x434, 0x435, 0x436, 0x438, 0x439, 0x43A, 0x43B};
// JobAdvance: the read goes on with the service decision, the choice and the fallback with the
// completion, the completion with the decision, then the query, the telegram and the hand-over
constexpr int kSuccessors[] = {2, 6, 5, 5, 6, 7, 8, 9, 0};

// The EMV QR check decodes this many characters of the code.
constexpr int kEmvCheckChars = 21;

// The choice rows of the share (1242 to 1414), kept over a later card answer.
constexpr int kShareChoiceRows = kEasyPayShareRecordSize - kEasyPayShareChoiceOffset;

JobClassConfig MakeJobConfig()
{
    JobClassConfig c;
    c.ClassName = "CTotalEasyPay";
    c.JobCode = 1017;
    c.Result = JobResultMsg::Auth;
    c.Form = JobMainForm::Advance;
    // The StepCount of 9 matches the nine messages and the nine successors above.
    c.StepCount = 9;
    c.StepMessages = kStepMessages;
    c.Successors = kSuccessors;
    c.NeedsDeadline = true;
    // the ports open only for a read, in the request checks
    c.UsesDevices = false;
    c.StartText = "OnDlgJobStart 시작"_cp;
    c.NullPointerText = "간편결제 요청 송/수신 포인트 버퍼 NULL Error"_cp;
    c.PortOpenText = "QR-Code 요청 리더기 시리얼 통신 연결 Error"_cp;
    c.DeadlineText = "데몬 처리 전체 시간 초과 오류"_cp;
    return c;
}

const JobClassConfig& TotalEasyPayConfig()
{
    // A function-local static, built on the first call and shared by every CTotalEasyPay.
    static const JobClassConfig config = MakeJobConfig();
    return config;
}

// A 9-character amount by the low four bits of each character.
std::int64_t AmountField(const char* request, int at)
{
    // There is no length guard, unlike QrAmountField: callers pass a full kTepReqLen copy made by
    // TakeRequest. "000012000" gives 12000.
    std::int64_t value = 0;
    for (int i = 0; i < 9; ++i)
        value = value * 10 + (request[at + i] & 0x0F);
    return value;
}

bool IsPayProMedia(const char* media)
{
    // The media code's three letters are compared against three fixed codes; OnMsgQrCodeQuery
    // tells them apart by the first letter.
    return std::memcmp(media, "ALP", 3) == 0 || std::memcmp(media, "WXP", 3) == 0 || std::memcmp(media, "LIQ", 3) == 0;
}

// The first of slots 1 to 3 that is a kiosk reader, 0 when none.
bool HasKioskReader()
{
    return CJobBase::FindKioskReaderSlot() != 0;
}

} // namespace

bool ICQRCodeCheck(const char* code, int length)
{
    if (!code || length < kEmvCheckChars)
        return false;
    // 21 characters: five whole groups; the decoder drops the odd last character
    unsigned char decoded[kEmvCheckChars] = {};
    const int n = GFBase64Decode(code, kEmvCheckChars, decoded, sizeof decoded);
    // At least 7 decoded bytes are needed before bytes 2 to 6 are compared with "CPV01".
    return n >= 7 && std::memcmp(decoded + 2, "CPV01", 5) == 0;
}

int TotalEasyPayAnswerService(const char* answer, int answerLength)
{
    // Letters the answer does not reach stay blank, so a short answer is mapped from blanks.
    char letters[4] = "   ";
    for (int i = 0; i < 3; ++i)
        if (kTepAnsLetters + i < answerLength)
            letters[i] = answer[kTepAnsLetters + i];
    return TotalEasyPayServiceFromLetters(letters);
}

CTotalEasyPay::CTotalEasyPay(HWND owner) : CJobBase(owner, TotalEasyPayConfig())
{
    MapMessage(kStepMessages[0], &CTotalEasyPay::OnMsgTrCheck);
    MapMessage(kStepMessages[1], &CTotalEasyPay::OnMsgQRCodeReq);
    MapMessage(kStepMessages[2], &CTotalEasyPay::OnMsgLabelICReq);
    MapMessage(kStepMessages[3], &CTotalEasyPay::OnMsgFallbackICReq);
    MapMessage(kStepMessages[4], &CTotalEasyPay::OnMsgCompleteICReq);
    MapMessage(kStepMessages[5], &CTotalEasyPay::OnMsgQrCheck);
    MapMessage(kStepMessages[6], &CTotalEasyPay::OnMsgQrCodeQuery);
    MapMessage(kStepMessages[7], &CTotalEasyPay::OnMsgMakeText);
    MapMessage(kStepMessages[8], &CTotalEasyPay::OnMsgEndOperate);
}

CTotalEasyPay::~CTotalEasyPay()
{
    // The dialogs are released in this order before the base class is destroyed.
    m_pCardDlg.reset();
    m_pSelectDlg.reset();
    m_pAblityDlg.reset();
}

void CTotalEasyPay::ResetExtras()
{
    QXLOG('I', Fn("InitVar").c_str(), "InitVar Start");
    // m_nService starts as kTepNone, so no service counts as chosen until the QR check or the
    // query sets one.
    m_nKind = 0;
    m_nTradeKind = 0;
    m_nService = kTepNone;
    m_nIcAccept = 0;
    m_nTotalAmount = 0;
}

bool CTotalEasyPay::StartChecks()
{
    // the card data travel to the credit job in the share
    if (!m_pEasyPayShare) {
        SetError(8204, m_cfg.NullPointerText);
        return false;
    }
    return true;
}

void CTotalEasyPay::BeginSteps()
{
    // The share is blanked over its full record size before the first step, so every field no step
    // writes goes on as spaces.
    std::memset(m_pEasyPayShare, ' ', kEasyPayShareRecordSize);
    PostStep(kStepTrCheck);
}

void CTotalEasyPay::TakeRequest(char* out) const
{
    // The copy is blanked first, so any bytes CopyRequestField does not fill read as spaces at the
    // fixed offsets.
    std::memset(out, ' ', kTepReqLen);
    CopyRequestField(out, m_pReqMsg, m_nReqLen, 0, kTepReqLen);
}

void CTotalEasyPay::GetAuthBasics()
{
    char request[kTepReqLen];
    TakeRequest(request);
    // The total is the sum of three 9-digit fields: 10000 + 1000 + 0 gives 11000.
    m_nTotalAmount = AmountField(request, kTepReqAmount) + AmountField(request, kTepReqTax) +
                     AmountField(request, kTepReqService);
    // "1010" gives trade kind 1 and anything else gives 2; OnMsgTrCheck lets only "1010" and
    // "1050" through.
    m_nTradeKind = std::memcmp(request + kTepReqTradeKind, "1010", 4) == 0 ? 1 : 2;
    // a kiosk reader takes no code and card together
    const char contain = request[kTepReqCardContainIc];
    // A kiosk reader wins over the request's 'A' or 'C'; any other letter falls back to the
    // EASYICADDCHK setting.
    if (HasKioskReader())
        m_nIcAccept = 0;
    else if (contain == 'A')
        m_nIcAccept = 1;
    else if (contain == 'C')
        m_nIcAccept = 0;
    else
        m_nIcAccept = EnvRegConfig.EASYICADDCHK == 1 ? 1 : 0;
}

LRESULT CTotalEasyPay::OnMsgTrCheck(WPARAM, LPARAM)
{
    QXLOG('I', Fn("OnMsgTrCheck").c_str(), "OnMsgTrCheck 시작"_cp);
    char request[kTepReqLen];
    TakeRequest(request);
    const char* tradeKind = request + kTepReqTradeKind;
    if (std::memcmp(tradeKind, "1010", 4) != 0 && std::memcmp(tradeKind, "1050", 4) != 0) {
        SetError(8201, "요청전문 거래구분 오류!"_cp);
        ReportStep(kStepTrCheck, 0);
        return 0;
    }
    const char* media = request + kTepReqMediaCode;
    // Three blanks mean no media is named; a named media must be one of the three PayPro codes.
    if (std::memcmp(media, "   ", 3) != 0 && !IsPayProMedia(media)) {
        SetError(8201, "간편결제 지정 서비스 미 지원"_cp);
        ReportStep(kStepTrCheck, 0);
        return 0;
    }
    // The basics are taken only after the request has passed both checks.
    GetAuthBasics();
    // A non-blank WCC means the POS sent the code itself, so only its 4-digit length is checked
    // and no port is opened.
    if (request[kTepReqWcc] != ' ') {
        const int length = GFDigitsToInt(request + kTepReqTrack2, 4);
        if (length < kTepCodeMinLength || length > kTepCodeMaxLength) {
            SetError(8201, "간편결제 바코드 데이터 Format 오류"_cp);
            ReportStep(kStepTrCheck, 0);
            return 0;
        }
    } else if (DevicePortOpen(IsQrCapable) == 0) {
        SetError(8300, m_cfg.PortOpenText);
        PostMessage(WM_DLG_JOB_END, 0, 0);
        return 0;
    }
    ReportStep(kStepCodeRead, 1);
    return 0;
}

int CTotalEasyPay::MakeCardReadInput(const char* requestCode, char mode)
{
    CreditJobData d;
    d.ClassName = m_cfg.ClassName;
    d.Request = m_pReqMsg;
    d.RequestLength = m_nReqLen;
    // Approval is 1 only for trade kind 1; any other trade passes 0.
    d.Approval = m_nTradeKind == 1 ? 1 : 0;
    d.TotalAmount = m_nTotalAmount;
    d.ErrRecord = m_szErrMsg;
    // The built length is kept in m_nDevInLen, which the read dialogs take together with
    // m_szDevIn.
    m_nDevInLen = MakeMsrCardReq(d, requestCode, mode, m_szDevIn);
    return m_nDevInLen;
}

void CTotalEasyPay::SetCardChipShare(const char* answer)
{
    char kept[kShareChoiceRows];
    // The choice rows are saved before WriteEasyPayShareCard and copied back after it, so a card
    // answer leaves the label choice as it was.
    std::memcpy(kept, m_pEasyPayShare + kEasyPayShareChoiceOffset, sizeof kept);
    char swVersion[kEasyPayShareSwVersionWidth];
    char serialNo[kEasyPayShareSerialNoWidth];
    // Blank-filled, so a slot getter that writes fewer characters leaves spaces rather than stack
    // bytes.
    std::memset(swVersion, ' ', sizeof swVersion);
    std::memset(serialNo, ' ', sizeof serialNo);
    GetSlotSwVersion(m_nAnswerSlot, swVersion);
    GetSlotSerialNo(m_nAnswerSlot, serialNo);
    WriteEasyPayShareCard(m_pEasyPayShare, std::string_view(answer, kCraLen), m_nAnswerSlot,
                          std::string_view(swVersion, sizeof swVersion), std::string_view(serialNo, sizeof serialNo));
    std::memcpy(m_pEasyPayShare + kEasyPayShareChoiceOffset, kept, sizeof kept);
}

LRESULT CTotalEasyPay::OnMsgQRCodeReq(WPARAM, LPARAM)
{
    const char wcc = RequestChar(kTepReqWcc);
    if (IsQrCodeEntryKind(wcc)) {
        // the POS holds the code: the share carries it with slot "00"
        std::string_view field;
        // A request ending before the track-2 field gives an empty view. Otherwise the view is cut
        // at the request's end or at the field width, whichever comes first.
        if (m_nReqLen > kTepReqTrack2)
            field = std::string_view(m_pReqMsg + kTepReqTrack2,
                                     static_cast<size_t>(std::min(m_nReqLen - kTepReqTrack2, kTepReqTrack2Width)));
        WriteEasyPayShareCode(m_pEasyPayShare, wcc, field);
        ReportStep(kStepQrCheck, 1);
        return 0;
    }
    if (!m_pCardDlg)
        m_pCardDlg = std::make_unique<CReaderCardDlg>();
    CReaderCardDlg& dlg = *m_pCardDlg;
    MakeCardReadInput("00", 'I');
    std::memset(m_szDevOut, 0, sizeof m_szDevOut);
    // with a card accepted every reading interface is offered, else only the QR readers
    for (int slot = 1; slot <= kDeviceSlotCount; ++slot)
        dlg.m_pSerial[slot - 1] = m_nIcAccept == 1 ? SetSerialCapability(slot) : SetQrSerialCapability(*this, slot);
    dlg.InitVar();
    dlg.m_pInData = m_szDevIn;
    dlg.m_nInLen = m_nDevInLen;
    dlg.m_pOutData = m_szDevOut;
    dlg.m_nJobKind = CReaderCardDlg::kKindIcCard;
    dlg.m_nSetting1 = 1;
    dlg.m_nSetting2 = 0; // the chip session stays open for the choice, completion and credit steps
    dlg.m_nSetting3 = 0;
    dlg.SetShowFlag(1);
    dlg.m_nTimeLimit = EnvRegConfig.CARDWAITTIME;
    // Screen 0 is used when a card is accepted; otherwise screen 4, the same as QrReadConfig's
    // default.
    dlg.m_nScreenMode = m_nIcAccept == 1 ? 0 : 4;
    const int result = dlg.DoModal();
    // The pointers are cleared once the dialog closes, so the kept dialog points at no serial
    // object between reads.
    for (auto*& serial : dlg.m_pSerial)
        serial = nullptr;
    if (result != IDOK) {
        TakeDeviceRecord();
        ReportStep(kStepCodeRead, 0);
        return 0;
    }
    m_nAnswerSlot = dlg.m_nAnswerDevice;
    const int length = dlg.m_nOutLen;
    // An answer of exactly kCraLen is a complete card answer and skips the choice; any other
    // length is treated as a choice list.
    if (length == kCraLen) {
        SetCardChipShare(m_szDevOut);
        ReportStep(kStepQrCheck, 1);
        return 0;
    }
    // Keeps the first byte and up to kEasyPayShareChoiceListWidth list bytes after it. A longer
    // answer is cut to 1 + width, and a zero or negative length keeps nothing.
    const int kept = length < 1 + kEasyPayShareChoiceListWidth ? (length > 0 ? length : 0)
                                                                : 1 + kEasyPayShareChoiceListWidth;
    WriteEasyPayShareChoice(m_pEasyPayShare, std::string_view(m_szDevOut, static_cast<size_t>(kept)));
    // An 'F' in the choice's first byte sends the job to the fallback read instead of the label
    // choice.
    if (m_pEasyPayShare[kEasyPayShareChoiceOffset] == 'F') {
        ReportStep(kStepFallback, 1);
        return 0;
    }
    // Without label checking, the first entry is chosen by default ('1') before the label step,
    // which then passes straight on to completion.
    if (EnvRegConfig.LABEL_CHECK == 0) {
        QXLOG('I', Fn("SetMsrIcCardReqChoice").c_str(), "카드 멀티 AID Default 처리"_cp);
        m_pEasyPayShare[kEasyPayShareChosenOffset] = '1';
    }
    ReportStep(kStepLabel, 1);
    return 0;
}

LRESULT CTotalEasyPay::OnMsgLabelICReq(WPARAM, LPARAM)
{
    if (EnvRegConfig.LABEL_CHECK == 0) {
        ReportStep(kStepComplete, 1);
        return 0;
    }
    char* input = m_szDevIn;
    // When MakeLabelSelectList returns 0, there is no list to offer, and '1' is chosen without
    // asking.
    if (MakeLabelSelectList(m_pEasyPayShare + kEasyPayShareChoiceOffset, input) == 0) {
        m_pEasyPayShare[kEasyPayShareChosenOffset] = '1';
        ReportStep(kStepComplete, 1);
        return 0;
    }
    if (!m_pSelectDlg)
        m_pSelectDlg = std::make_unique<CMessageSelectDlg>();
    CSerialProc* pad = GetMainPadSerial();
    const int padSlot = FindMainPadSlot();
    // sameDevice tells the selection whether the pad that shows the list is also the reader that
    // answered.
    const bool sameDevice = pad && padSlot == m_nAnswerSlot;
    std::memset(m_szDevOut, 0, sizeof m_szDevOut);
    if (RunLabelSelectTr(*m_pSelectDlg, pad, sameDevice, input, m_szDevOut) != IDOK) {
        TakeDeviceRecord();
        ReportStep(kStepLabel, 0);
        return 0;
    }
    // The chosen label is the second byte of the selection's output.
    m_pEasyPayShare[kEasyPayShareChosenOffset] = m_szDevOut[1];
    QXLOG('I', Fn("OnMsgLabelICReq").c_str(), "라벨처리 결과 : [%c]"_cp, m_szDevOut[1]);
    ReportStep(kStepComplete, 1);
    return 0;
}

LRESULT CTotalEasyPay::OnMsgFallbackICReq(WPARAM, LPARAM)
{
    if (!m_pCardDlg)
        m_pCardDlg = std::make_unique<CReaderCardDlg>();
    CReaderCardDlg& dlg = *m_pCardDlg;
    // The fallback read uses request code "35" and passes the chosen label as the mode byte.
    MakeCardReadInput("35", m_pEasyPayShare[kEasyPayShareChosenOffset]);
    std::memset(m_szDevOut, 0, sizeof m_szDevOut);
    // only the reader that answered: as the first device
    dlg.m_pSerial[0] = Serial(m_nAnswerSlot);
    dlg.m_pSerial[1] = nullptr;
    dlg.m_pSerial[2] = nullptr;
    if (RunFallbackReadTr(dlg, m_szDevIn, m_nDevInLen, m_szDevOut, m_szErrMsg) != 1) {
        ReportStep(kStepFallback, 0);
        return 0;
    }
    SetCardChipShare(m_szDevOut);
    ReportStep(kStepQrCheck, 1);
    return 0;
}

LRESULT CTotalEasyPay::OnMsgCompleteICReq(WPARAM, LPARAM)
{
    if (!m_pAblityDlg)
        m_pAblityDlg = std::make_unique<CReaderAblityDlg>();
    // Completion uses request code "15" with the chosen label and is sent only to the answering
    // slot's serial object.
    MakeCardReadInput("15", m_pEasyPayShare[kEasyPayShareChosenOffset]);
    std::memset(m_szDevOut, 0, sizeof m_szDevOut);
    const int result = RunReaderAblityTr(*m_pAblityDlg, Serial(m_nAnswerSlot), m_szDevIn, m_nDevInLen, m_szDevOut,
                                         CReaderAblityDlg::kKindIcComplete, 0, 0, 1);
    if (result != IDOK) {
        TakeDeviceRecord();
        ReportStep(kStepComplete, 0);
        return 0;
    }
    // The completion must return a full card answer; any other length is refused with 8301 even
    // though the dialog ended with IDOK.
    if (m_pAblityDlg->m_nOutLen != kCraLen) {
        SetError(8301, "리더기 IC카드 라벨/폴백 응답 처리 작업구분 오류"_cp);
        ReportStep(kStepComplete, 0);
        return 0;
    }
    SetCardChipShare(m_szDevOut);
    ReportStep(kStepQrCheck, 1);
    return 0;
}

LRESULT CTotalEasyPay::OnMsgQrCheck(WPARAM, LPARAM)
{
    const char* share = m_pEasyPayShare;
    // A chip answer in the share makes the service credit IC and skips the query.
    if (!IsQrCodeEntryKind(share[kEasyPayShareEntryOffset])) {
        m_nService = kTepCreditIc;
        ReportStep(kStepMakeText, 1);
        return 0;
    }
    const int length = GFDigitsToInt(share + kEasyPayShareCodeOffset, 4);
    // Codes shorter than kTepEmvQrMinLength go to the server query; longer ones must pass the
    // CPV01 check to become a UPay QR.
    if (length < kTepEmvQrMinLength) {
        ReportStep(kStepQuery, 1);
        return 0;
    }
    // The code starts four characters after the code offset, behind its length digits.
    if (!ICQRCodeCheck(share + kEasyPayShareCodeOffset + 4, length)) {
        SetError(8211, "ICQR 데이터 체크 오류"_cp);
        ReportStep(kStepQrCheck, 0);
        return 0;
    }
    m_nService = kTepUPayQr;
    ReportStep(kStepMakeText, 1);
    return 0;
}

int CTotalEasyPay::MakeTotalEasyPayQ(char* send) const
{
    const char* share = m_pEasyPayShare;
    std::memset(send, ' ', kTepQueryLen);
    MsgHeadSource head;
    head.Code = "8099";
    // The TID is passed only when the request reaches its whole field; otherwise the head writer
    // gets null.
    head.TerminalId = m_nReqLen >= kTepReqTid + kTepReqTidWidth ? m_pReqMsg + kTepReqTid : nullptr;
    head.CertNo = share + kEasyPayShareCertNoOffset;
    WriteMsgCommonHead(send, head);
    std::memcpy(send + kHeadSwVersion, share + kEasyPayShareSwVersionOffset, kHeadSwVersionWidth);
    std::memcpy(send + kHeadSerialNo, share + kEasyPayShareSerialNoOffset, kHeadSerialNoWidth);
    send[kTepQueryEntry] = share[kEasyPayShareEntryOffset];
    std::memcpy(send + kTepQueryEntry + 1, "00", 2);
    // only codes shorter than the EMV QR's come here; the field's room bounds the copy all the same
    int length = GFDigitsToInt(share + kEasyPayShareCodeOffset, 4);
    // The copy is capped at the space between the code field and the CR byte.
    if (length > kTepQueryCr - kTepQueryCode)
        length = kTepQueryCr - kTepQueryCode;
    if (length > 0)
        std::memcpy(send + kTepQueryCode, share + kEasyPayShareCodeOffset + 4, static_cast<size_t>(length));
    // The CR byte is taken from the request.
    send[kTepQueryCr] = RequestChar(kTepReqCr);
    return kTepQueryLen;
}

LRESULT CTotalEasyPay::OnMsgQrCodeQuery(WPARAM, LPARAM)
{
    // A missing deadline counts as expired, the same as a passed one.
    if (!m_pDeadline || GFCheckDeadline(m_pDeadline) == 1) {
        SetError(8107, m_cfg.DeadlineText);
        ReportStep(kStepQuery, 0);
        return 0;
    }
    char media[3] = {RequestChar(kTepReqMediaCode), RequestChar(kTepReqMediaCode + 1),
                     RequestChar(kTepReqMediaCode + 2)};
    // A PayPro cancel (trade kind 2 with ALP, WXP or LIQ) skips the query: the service comes from
    // the media's first letter, 'A' giving ALP, 'W' giving WXP and anything else LIQ.
    if (m_nTradeKind == 2 && IsPayProMedia(media)) {
        QXLOG('I', Fn("OnMsgQrCodeQuery").c_str(), "지정거래 설정. PayPro 취소 전문 QR조회 SKIP 처리"_cp);
        m_nService = media[0] == 'A' ? kTepPayProAlp : media[0] == 'W' ? kTepPayProWxp : kTepPayProLiq;
        ReportStep(kStepMakeText, 1);
        return 0;
    }
    // MakeTotalEasyPayQ builds the 8099 query from the share; any result other than kExchangeOk
    // fails the query step.
    const int r = ServerExchange([this](char* send) { return MakeTotalEasyPayQ(send); }, m_cfg.DeadlineText);
    if (r != kExchangeOk) {
        ReportStep(kStepQuery, 0);
        return 0;
    }
    // The service comes from three letters in the server's answer; an answer too short to hold
    // them is mapped from blanks.
    m_nService = TotalEasyPayAnswerService(m_szRecvBuf, m_nRecvLen);
    if (m_nService == kTepNone) {
        SetError(8211, "데몬 서비스 미지원"_cp);
        ReportStep(kStepQuery, 0);
        return 0;
    }
    ReportStep(kStepMakeText, 1);
    return 0;
}

LRESULT CTotalEasyPay::OnMsgMakeText(WPARAM, LPARAM)
{
    QXLOG('I', Fn("OnMsgMakeText").c_str(), "OnMsgMakeText 시작"_cp);
    // Only services in the range kTepKakaoPay to kTepCreditIc go on to the answer text.
    if (m_nService < kTepKakaoPay || m_nService > kTepCreditIc) {
        SetError(8211, "통합 간편결제 서비스 코드 오류"_cp);
        ReportStep(kStepMakeText, 0);
        return 0;
    }
    char request[kTepReqLen];
    TakeRequest(request);
    // Cleared first, so a failed build leaves no earlier answer behind.
    std::memset(m_szAnswer, 0, sizeof m_szAnswer);
    const TotalEasyPayText text = MakeTotalEasyPayText(request, m_nService, m_nTradeKind, m_pEasyPayShare, m_szAnswer);
    if (text.length <= 0) {
        // A failed build that carries no code or text of its own falls back to 8211 and the
        // service-code message.
        SetError(text.errCode != 0 ? text.errCode : 8211,
                 text.errText ? text.errText : "통합 간편결제 서비스 코드 오류"_cp);
        m_nAnswerLen = 0;
        ReportStep(kStepMakeText, 0);
        return 0;
    }
    m_nAnswerLen = text.length;
    ReportStep(kStepEndOperate, 1);
    return 0;
}

LRESULT CTotalEasyPay::OnMsgEndOperate(WPARAM, LPARAM)
{
    // The last step is reported either way; it succeeds only when SetResponse takes the answer.
    ReportStep(kStepEndOperate, SetResponse(m_szAnswer, m_nAnswerLen) ? 1 : 0);
    return 0;
}
