/*
 * Runs the cash IC payment as a chain of ten window-message steps. First comes a random value from
 * the server and the card start on a certified IC reader. For a multi-account card come the list
 * PIN, the account list, the choice and the pick; then the withdrawal PIN, the reader's
 * completion, the approval or query telegram and the answer to the POS. Every step reads and
 * writes the shared 434-character work record, blanked in BeginSteps. m_nMode and m_nPinSkip,
 * fixed from the request code, choose the amount fields, the telegram and whether PIN steps run. A
 * failed step takes the device's record and reports itself with 0.
 */
#include "relay/jobs/AuthCashChipCls.h"

#include "platform/Clock.h"
#include "relay/core/CommonFn.h"
#include "relay/core/DeviceSlot.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/core/SerialProc.h"
#include "relay/devices/MessageSelectDlg.h"
#include "relay/devices/PadAblity1TrDlg.h"
#include "relay/devices/PinScreenDlg.h"
#include "relay/devices/ReaderAblityDlg.h"
#include "relay/devices/ReaderCardDlg.h"
#include "relay/jobs/CreditCommon.h"
#include "relay/jobs/JobAmount.h"
#include "relay/jobs/JobHead.h"

#include <cstring>

namespace {

// Step numbers: step k is driven by kStepMessages[k - 1], and the constructor maps the messages to
// the handlers in this same order.
constexpr int kStepRnd = 1;
constexpr int kStepCardStart = 2;
constexpr int kStepListPin = 3;
constexpr int kStepAccounts = 4;
constexpr int kStepSelect = 5;
constexpr int kStepPick = 6;
constexpr int kStepWithdrawPin = 7;
constexpr int kStepComplete = 8;
constexpr int kStepAuth = 9;
constexpr int kStepEnd = 10;

constexpr UINT kStepMessages[] = {0x432, 0x433, 0x434, 0x435, 0x436, 0x437, 0x438, 0x439, 0x43A, 0x43B};
// The successor of each step in step order, with 0 after kStepEnd; handlers also name steps
// directly, e.g. the card start jumps to kStepWithdrawPin or kStepComplete.
constexpr int kSuccessors[] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 0};
// the reader and the pad may be one device: it needs a moment between the two
constexpr int kSuccessorPauses[] = {0, 70, 0, 70, 0, 70, 0, 0, 0, 0};
// Sleeps taken before a pad or reader run, and only when the main pad is the device whose reader
// answered the card start (PadIsCardReader).
constexpr int kPadPauseMs = 100;
constexpr int kAccountsPauseMs = 550;
constexpr int kPickPauseMs = 250;
constexpr int kCompletePauseMs = 350;
constexpr int kPinScreenTimeLimit = 20;

// Card-start input (46).
constexpr int kStartInLen = 46;
// Card-start input: "35" at 0, the PIN-skip flag at 2, the terminal id at 4, then at 14 the amount
// kind and 12 amount places.
constexpr int kStartInSkip = 2;
constexpr int kStartInTid = 4;
constexpr int kStartInAmount = 14;
// Card-start and pick answers: kind, 2-digit length, card data.
constexpr int kCardAnsKind = 0;
constexpr int kCardAnsLen = 1;
constexpr int kCardAnsData = 3;
// PIN input (281).
constexpr int kPinInCard = 0;
constexpr int kPinInFixed = 19;
constexpr int kPinInLine1 = 23;
constexpr int kPinInLine2 = 87;
constexpr int kPinInLine3 = 151;
constexpr int kPinInLine4 = 215;
constexpr int kPinInTail = 279;
constexpr int kPinInLen = 281;
// PIN answer (20): 2 characters head, 2, then the block at 4.
constexpr int kPinAnsBlock = 4;
// Account-list input (71): the work record's first 39 characters.
constexpr int kAccountsInLen = 71;
// The first 39 record characters are card length 2, card 19, list PIN head 2 and list PIN block
// 16: 2 + 19 + 2 + 16 = 39.
constexpr int kAccountsInCopy = 39;
// Account-choice input (706).
constexpr int kSelectInTitle = 2;
// Choice input: count at 0, title at 2, then ten 64-character slots from 66; 66 + 10 * 64 = 706,
// so ten accounts fill it exactly.
constexpr int kSelectInItems = 66;
constexpr int kSelectInSlot = 64;
constexpr int kSelectInLen = 706;
// Pick input (34).
constexpr int kPickInLen = 34;
// Completion input (115).
constexpr int kDoneInTid = 0;
// Completion input: terminal id 0-9, skip flag 10-11, card length 12-13, card 14-32, PIN head
// 33-34, PIN block 35-50, random value 51-82, blanks to 114.
constexpr int kDoneInSkip = 10;
constexpr int kDoneInCardLen = 12;
constexpr int kDoneInCard = 14;
constexpr int kDoneInPinHead = 33;
constexpr int kDoneInPinBlock = 35;
constexpr int kDoneInRandom = 51;
constexpr int kDoneInLen = 115;
// 8085 telegram.
constexpr int kRndEntryKind = 96;
constexpr int kRndBizNo = 97;
// 8080/8081 telegram.
constexpr int kAuthDoneHead = 96; // completion answer 0-2
// Each amount takes 12 places, "000" and the request's 9 digits: AMOUNT 99-110, TAX 111-122,
// SERVICE 123-134, NOTAXAMT 333-344.
constexpr int kAuthAmount = 99;
constexpr int kAuthTax = 111;
constexpr int kAuthService = 123;
constexpr int kAuthDoneBody = 135; // completion answer 3-164
constexpr int kAuthCard = 297;
constexpr int kAuthSkip = 313;
constexpr int kAuthTransDate = 315;
constexpr int kAuthAuthority = 321;
constexpr int kAuthNoTax = 333;
constexpr int kAuthBizNo = 345;
// The 128 filler characters end at 482, so the CR lands on 483, the last of the 484.
constexpr int kAuthFillers = 355;
// 8084 telegram.
constexpr int kQryDoneBody = 99;
// 8084 telegram: completion body 99-260, card 261-276, business number 277-286, fillers 287-414,
// CR at 415 of 416.
constexpr int kQryCard = 261;
constexpr int kQryBizNo = 277;
constexpr int kQryFillers = 287;
// Parts of the completion answer.
constexpr int kDoneHeadWidth = 3;
// Both telegrams carry 3 + 162 = 165 of the 181 completion characters and 16 of the 19 card
// characters.
constexpr int kDoneBodyWidth = 162;
constexpr int kTelegramCardWidth = 16;
// The random value in the 8085 answer.
constexpr int kRndAnsValue = 136;

// Describes the class to the job framework: job code 1004, Auth result, ten steps with their
// messages, successors and pauses, a deadline, device use and CashIcPortCounts as the port-open
// test.
JobClassConfig MakeCashChipConfig()
{
    JobClassConfig c;
    c.ClassName = "CAuthCashChipCls";
    c.JobCode = 1004;
    c.Result = JobResultMsg::Auth;
    c.Form = JobMainForm::Advance;
    c.StepCount = 10;
    c.StepMessages = kStepMessages;
    c.Successors = kSuccessors;
    c.SuccessorPauseMs = kSuccessorPauses;
    c.NeedsDeadline = true;
    c.UsesDevices = true;
    c.StartText = "현금IC 처리 Class 시작"_cp;
    c.NullPointerText = "현금IC 송/수신 포인트 버퍼 NULL Error"_cp;
    c.PortOpenText = "현금IC 리더기 시리얼 통신 연결 Error"_cp;
    c.DeadlineText = "클레스 메시지 데몬 처리 전체 시간 초과 오류"_cp;
    c.PortCounts = CashIcPortCounts;
    return c;
}

const JobClassConfig& CashChipConfig()
{
    // A function-local static: built on first use and shared by every instance.
    static const JobClassConfig config = MakeCashChipConfig();
    return config;
}

} // namespace

// The port-open count asks only for IC capability, not the certified flag that FindCashIcReader
// also requires.
bool CashIcPortCounts(const DeviceInfo& device)
{
    return device.HasIc != 0;
}

CAuthCashChipCls::CAuthCashChipCls(HWND owner) : CJobBase(owner, CashChipConfig())
{
    // Handlers must stay in the order of kStepMessages, since the step constants index that array.
    MapMessage(kStepMessages[0], &CAuthCashChipCls::OnCashIcRnd);
    MapMessage(kStepMessages[1], &CAuthCashChipCls::OnCashIcCardStart);
    MapMessage(kStepMessages[2], &CAuthCashChipCls::OnMultiBankPin);
    MapMessage(kStepMessages[3], &CAuthCashChipCls::OnMultiBankInfo);
    MapMessage(kStepMessages[4], &CAuthCashChipCls::OnMultiBankSelect);
    MapMessage(kStepMessages[5], &CAuthCashChipCls::OnMultiBankPick);
    MapMessage(kStepMessages[6], &CAuthCashChipCls::OnWithdrawPin);
    MapMessage(kStepMessages[7], &CAuthCashChipCls::OnCashIcComplete);
    MapMessage(kStepMessages[8], &CAuthCashChipCls::OnCashIcAuth);
    MapMessage(kStepMessages[9], &CAuthCashChipCls::OnEndOperate);
}

CAuthCashChipCls::~CAuthCashChipCls() = default;

void CAuthCashChipCls::ResetExtras()
{
    // Base reset first; slot 0 means no reader has answered a card start yet, and mode 1 with no
    // PIN skip hold until SetCashIcMode reads the request.
    CJobBase::ResetExtras();
    m_nCardSlot = 0;
    m_nMode = 1;
    m_nPinSkip = 0;
}

int CAuthCashChipCls::FindCashIcReader()
{
    return FindDeviceSlot([](const DeviceInfo& d) { return d.HasIc != 0 && d.IsCertified != 0; });
}

CSerialProc* CAuthCashChipCls::SetCashIcCapability(int slot)
{
    DeviceInfo device;
    // A device record that fails to load, lacks IC or certification, or is a kiosk reader yields
    // nullptr, so the card dialog gets no serial object for that slot.
    if (device.Load(slot) != 1 || !device.HasIc || !device.IsCertified || device.IsKiosk)
        return nullptr;
    CSerialProc* serial = Serial(slot);
    // A slot whose port is closed is left out the same way.
    if (!serial || !serial->m_bOpen.load())
        return nullptr;
    serial->m_szReadMode[1] = 'N';
    serial->m_szReadMode[2] = 'Q';
    return serial;
}

bool CAuthCashChipCls::StartChecks()
{
    // Both devices must exist before the first step; either missing stops the job with 9999.
    if (FindMainPadSlot() == 0) {
        SetError(9999, "현금IC 서명패드 미사용 거래중지"_cp);
        return false;
    }
    if (FindCashIcReader() == 0) {
        SetError(9999, "현금IC 거래 가능 리더기 없어 거래중지"_cp);
        return false;
    }
    return true;
}

void CAuthCashChipCls::SetCashIcMode()
{
    // "8084" gives mode 3 without skip, "8080" gives mode 1 with skip from the PASSWD flag, and
    // any other code, or a request under 4 bytes, gives mode 2 with skip; e.g. "8081" → mode 2,
    // skip 1.
    const char* code = m_pReqMsg + kCirMsgType;
    if (m_nReqLen >= 4 && std::memcmp(code, "8084", 4) == 0) {
        m_nMode = 3;
        m_nPinSkip = 0;
    } else if (m_nReqLen < 4 || std::memcmp(code, "8080", 4) != 0) {
        m_nMode = 2;
        m_nPinSkip = 1;
    } else {
        m_nMode = 1;
        // The flag counts only when the request reaches 67 characters; a shorter 8080 request
        // keeps the PIN step.
        m_nPinSkip = m_nReqLen >= kCirPasswdFlag + 2 && std::memcmp(m_pReqMsg + kCirPasswdFlag, "01", 2) == 0 ? 1 : 0;
    }
    QXLOG('I', Fn("SetCashIcMode").c_str(), "현금IC 전문 구분[%d] 비밀번호 생략[%d]"_cp, m_nMode, m_nPinSkip);
}

void CAuthCashChipCls::BeginSteps()
{
    // The mode must be set before the first step, since MakeTcpCashIcRnd writes it as the entry
    // kind and picks the business-number offset by it.
    SetCashIcMode();
    // Fields no step fills, such as the withdrawal PIN when it is skipped, stay blank for the
    // completion input and telegrams.
    std::memset(m_szWorkRecord, ' ', kCcwLen);
    PostStep(kStepRnd);
}

long long CAuthCashChipCls::TotalAmount() const
{
    if (m_nMode == 3)
        return 0;
    // AMOUNT, TAX and SERVICE as 9-character fields; e.g. 1000, 100 and 0 give 1100.
    return SumRequestAmounts(m_pReqMsg, m_nReqLen, {kCirAmount, kCirTax, kCirService}, kCirAmountWidth);
}

bool CAuthCashChipCls::PadIsCardReader() const
{
    const int pad = FindMainPadSlot();
    // The pad != 0 test keeps a missing pad from matching card slot 0, the value before the card
    // start.
    return pad != 0 && pad == m_nCardSlot;
}

int CAuthCashChipCls::RunMainPad(char* in, int inLen, int jobKind)
{
    // Created on first need, then reused by later steps and runs.
    if (!m_pPadDlg)
        m_pPadDlg = std::make_unique<CPadAblity1TrDlg>();
    const bool sameDevice = PadIsCardReader();
    if (sameDevice)
        qx::SleepMs(kPadPauseMs);
    return RunPadAblityTr(*m_pPadDlg, GetMainPadSerial(), sameDevice, in, inLen, m_szDevOut, jobKind);
}

void CAuthCashChipCls::TakeDeviceRecord()
{
    // After a failed dialog, its output buffer holds the record that becomes the job's error
    // message, cut to kErrMsgRecordLen and terminated.
    std::memcpy(m_szErrMsg, m_szDevOut, kErrMsgRecordLen);
    m_szErrMsg[kErrMsgRecordLen] = '\0';
}

void CAuthCashChipCls::TakeCardData(const char* answer, int answerLength)
{
    // Example: length digits "21" with an answer of 20 characters give carried 17, so n = 17;
    // digits "12" with 40 characters give 12.
    int n = GFDigitsToInt(answer + kCardAnsLen, 2);
    // the record holds 19 characters, and only what the answer carries is card data
    const int carried = answerLength - kCardAnsData;
    if (n > kCcwCardWidth)
        n = kCcwCardWidth;
    if (n > carried)
        n = carried > 0 ? carried : 0;
    char* w = m_szWorkRecord;
    // Blanked first so a shorter card, e.g. the pick's after the start's, leaves spaces instead of
    // the earlier characters.
    std::memset(w + kCcwCard, ' ', kCcwCardWidth);
    // n lies between 0 and 19, so two digits hold it.
    w[kCcwCardLen] = static_cast<char>('0' + n / 10);
    w[kCcwCardLen + 1] = static_cast<char>('0' + n % 10);
    std::memcpy(w + kCcwCard, answer + kCardAnsData, static_cast<size_t>(n));
}

// --- server telegrams ---

int CAuthCashChipCls::MakeTcpCashIcRnd(char* out) const
{
    std::memset(out, ' ', kCashIcRndLen);
    MsgHeadSource head;
    head.Code = "8085";
    head.TerminalId = m_pReqMsg + kCirTid;
    head.Slot = m_nCardSlot; // no card slot yet: blank reader fields
    WriteMsgCommonHead(out, head);
    out[kRndEntryKind] = static_cast<char>('0' + m_nMode);
    // 8084 requests hold the business number at 38 and CR at 176; 8080 and 8081 at 94 and 232.
    const int bizAt = m_nMode == 3 ? kCiqSiteBizNo : kCirSiteBizNo;
    const int crAt = m_nMode == 3 ? kCiqCr : kCirCr;
    CopyRequestField(out + kRndBizNo, m_pReqMsg, m_nReqLen, bizAt, kCiSiteBizNoWidth);
    // A request too short for its CR position gets a blank last character.
    out[kCashIcRndLen - 1] = crAt < m_nReqLen ? m_pReqMsg[crAt] : ' ';
    return kCashIcRndLen;
}

int CAuthCashChipCls::MakeTcpCashIcAuth(char* out) const
{
    const char* w = m_szWorkRecord;
    std::memset(out, ' ', kCashIcAuthLen);
    MsgHeadSource head;
    // The code is the request's own message type, whatever mode 1 or 2 code it was.
    head.Code = m_pReqMsg + kCirMsgType;
    head.TerminalId = m_pReqMsg + kCirTid;
    head.Slot = m_nCardSlot;
    WriteMsgCommonHead(out, head);
    // The completion answer splits: its first 3 characters go to 96, the next 162 to 135.
    std::memcpy(out + kAuthDoneHead, w + kCcwComplete, kDoneHeadWidth);
    const struct
    {
        int at;
        int from;
    } amounts[] = {{kAuthAmount, kCirAmount}, {kAuthTax, kCirTax}, {kAuthService, kCirService}, {kAuthNoTax, kCirNoTaxAmt}};
    for (const auto& a : amounts) {
        std::memcpy(out + a.at, "000", 3);
        CopyRequestField(out + a.at + 3, m_pReqMsg, m_nReqLen, a.from, kCirAmountWidth);
    }
    std::memcpy(out + kAuthDoneBody, w + kCcwComplete + kDoneHeadWidth, kDoneBodyWidth);
    std::memcpy(out + kAuthCard, w + kCcwCard, kTelegramCardWidth);
    // The same skip flag the reader got at the card start and completion.
    std::memcpy(out + kAuthSkip, m_nPinSkip == 1 ? "01" : "00", 2);
    CopyRequestField(out + kAuthTransDate, m_pReqMsg, m_nReqLen, kCirTransDate, 6);
    CopyRequestField(out + kAuthAuthority, m_pReqMsg, m_nReqLen, kCirAuthority, 12);
    CopyRequestField(out + kAuthBizNo, m_pReqMsg, m_nReqLen, kCirSiteBizNo, kCiSiteBizNoWidth);
    CopyRequestField(out + kAuthFillers, m_pReqMsg, m_nReqLen, kCirFillers, kCiFillersWidth);
    out[kCashIcAuthLen - 1] = kCirCr < m_nReqLen ? m_pReqMsg[kCirCr] : ' ';
    return kCashIcAuthLen;
}

int CAuthCashChipCls::MakeTcpCashIcQry(char* out) const
{
    const char* w = m_szWorkRecord;
    std::memset(out, ' ', kCashIcQryLen);
    MsgHeadSource head;
    head.Code = m_pReqMsg + kCirMsgType;
    head.TerminalId = m_pReqMsg + kCirTid;
    head.Slot = m_nCardSlot;
    WriteMsgCommonHead(out, head);
    // Same completion and card placement as the approval, but 8084 carries no amounts, date or
    // authority.
    std::memcpy(out + kAuthDoneHead, w + kCcwComplete, kDoneHeadWidth);
    std::memcpy(out + kQryDoneBody, w + kCcwComplete + kDoneHeadWidth, kDoneBodyWidth);
    std::memcpy(out + kQryCard, w + kCcwCard, kTelegramCardWidth);
    CopyRequestField(out + kQryBizNo, m_pReqMsg, m_nReqLen, kCiqSiteBizNo, kCiSiteBizNoWidth);
    CopyRequestField(out + kQryFillers, m_pReqMsg, m_nReqLen, kCiqFillers, kCiFillersWidth);
    out[kCashIcQryLen - 1] = kCiqCr < m_nReqLen ? m_pReqMsg[kCiqCr] : ' ';
    return kCashIcQryLen;
}

// --- steps ---

LRESULT CAuthCashChipCls::OnCashIcRnd(WPARAM, LPARAM)
{
    const int r = ServerExchange([this](char* send) { return MakeTcpCashIcRnd(send); });
    if (r != kExchangeOk) {
        // ServerExchange's failure reports this step with 0 and posts nothing further.
        ReportStep(kStepRnd, 0);
        return 0;
    }
    // the reader takes the value as it stands: an answer that ends before it has none to give
    if (m_nRecvLen < kRndAnsValue + kCcwRandomWidth) {
        QXLOG('E', Fn("SetCashIcRndRes").c_str(), "현금IC 난수 응답 길이[%d] 부족"_cp, m_nRecvLen);
        GFRejectMsg(m_szErrMsg, 8202);
        ReportStep(kStepRnd, 0);
        return 0;
    }
    // The 32 characters at 136 become the random value the completion step hands to the reader.
    AnswerField(m_szWorkRecord + kCcwRandom, m_szRecvBuf, m_nRecvLen, kRndAnsValue, kCcwRandomWidth);
    ReportStep(JobAdvance(), 1);
    return 0;
}

LRESULT CAuthCashChipCls::OnCashIcCardStart(WPARAM, LPARAM)
{
    if (!m_pCardDlg)
        m_pCardDlg = std::make_unique<CReaderCardDlg>();
    CReaderCardDlg& dlg = *m_pCardDlg;
    std::memset(m_szDevIn, ' ', kStartInLen);
    // Request code "35" opens the cash IC card start.
    std::memcpy(m_szDevIn, "35", 2);
    std::memcpy(m_szDevIn + kStartInSkip, m_nPinSkip == 1 ? "01" : "00", 2);
    CopyRequestField(m_szDevIn + kStartInTid, m_pReqMsg, m_nReqLen, kCirTid, kCirTidWidth);
    // 8084 has no amount, so the amount area stays blank; otherwise '0' marks 8080 and '1' any
    // other code.
    if (m_nMode != 3) {
        m_szDevIn[kStartInAmount] = m_nMode == 1 ? '0' : '1';
        PutAmountDigits(m_szDevIn + kStartInAmount + 1, TotalAmount(), 12);
    }
    m_nDevInLen = kStartInLen;
    // Zeroed so bytes from an earlier device run cannot pass for this answer.
    std::memset(m_szDevOut, 0, sizeof m_szDevOut);
    for (int slot = 1; slot <= 3; ++slot)
        dlg.m_pSerial[slot - 1] = SetCashIcCapability(slot);
    dlg.InitVar();
    dlg.m_pInData = m_szDevIn;
    dlg.m_nInLen = m_nDevInLen;
    dlg.m_pOutData = m_szDevOut;
    dlg.m_nJobKind = CReaderCardDlg::kKindCashIc;
    dlg.m_nSetting1 = 1;
    dlg.m_nSetting2 = 0;
    dlg.m_nSetting3 = 0;
    dlg.SetShowFlag(1);
    dlg.m_nTimeLimit = EnvRegConfig.CARDWAITTIME;
    dlg.m_nScreenMode = 1;
    const int result = dlg.DoModal();
    // Cleared after the modal so the reused dialog keeps no serial objects until the next card
    // start.
    for (auto*& serial : dlg.m_pSerial)
        serial = nullptr;
    if (result != IDOK) {
        TakeDeviceRecord();
        ReportStep(kStepCardStart, 0);
        return 0;
    }
    // This slot drives every later reader step and PadIsCardReader.
    m_nCardSlot = dlg.m_nAnswerDevice;
    const char kind = m_szDevOut[kCardAnsKind];
    QXLOG('I', Fn("SetCashIcStartRes").c_str(), "현금IC 개시 응답 계좌구분[%c] Device[%d]"_cp, kind, m_nCardSlot);
    // Only 'M' and 'N' answers go on; anything else sets 8202 and ends the job now instead of
    // reporting a failed step.
    if (kind != 'M' && kind != 'N') {
        SetError(8202, "개시 요청 응답 전문 Error"_cp);
        ReportStep(EndNowValue(), 1);
        return 0;
    }
    TakeCardData(m_szDevOut, dlg.m_nOutLen);
    GFWipeBuffer(m_szDevOut, CReaderCardDlg::kCashIcAnswerLen);
    // 'M' goes on to the account-list steps; 'N' goes straight to the withdrawal PIN, or to the
    // completion when the PIN is skipped.
    if (kind == 'M')
        ReportStep(JobAdvance(), 1);
    else
        ReportStep(m_nPinSkip == 1 ? kStepComplete : kStepWithdrawPin, 1);
    return 0;
}

void CAuthCashChipCls::RunPinStep(bool multiBank, int step)
{
    const char* w = m_szWorkRecord;
    char* in = m_szDevIn;
    std::memset(in, ' ', kPinInLen);
    // The card length digits are clamped to 19 so the copy stays within the record's card field.
    const int n = GFDigitsToInt(w + kCcwCardLen, 2);
    std::memcpy(in + kPinInCard, w + kCcwCard, static_cast<size_t>(n <= kCcwCardWidth ? n : kCcwCardWidth));
    std::memcpy(in + kPinInFixed, "0206", 4);
    // 8084 has no amount, so the first line names the account kind instead.
    if (m_nMode == 3) {
        QXFIELD(in + kPinInLine1, 17, "%-16.16s", multiBank ? "복수계좌"_cp.c_str() : "출금계좌"_cp.c_str());
    } else {
        char amount[40];
        GFFormatAmount(amount, sizeof amount, static_cast<double>(TotalAmount()));
        const size_t len = std::strlen(amount);
        // A trailing '.' left by the formatter is cut so the line shows the amount alone.
        if (len > 0 && amount[len - 1] == '.')
            amount[len - 1] = '\0';
        QXFIELD(in + kPinInLine1, 17, "금액:%-11.11s"_cp, amount);
    }
    QXFIELD(in + kPinInLine2, 17, "%-16.16s", multiBank ? "복수계좌비밀번호"_cp.c_str() : "비밀번호 입력"_cp.c_str());
    QXFIELD(in + kPinInLine3, 17, "%-16.16s", "비밀번호 처리중"_cp.c_str());
    QXFIELD(in + kPinInLine4, 17, "%-16.16s", "잠시 기다리세요"_cp.c_str());
    std::memcpy(in + kPinInTail, "02", 2);
    m_nDevInLen = kPinInLen;
    std::memset(m_szDevOut, 0, sizeof m_szDevOut);

    int result = 0;
    // The pad is looked up again at this step; without one the PIN is keyed on the screen dialog.
    if (FindMainPadSlot() == 0) {
        // no sign pad at this moment: the customer keys the PIN on the screen
        if (!m_pPinScreenDlg)
            m_pPinScreenDlg = std::make_unique<CPinScreenDlg>();
        CPinScreenDlg& dlg = *m_pPinScreenDlg;
        dlg.InitVar();
        dlg.m_pInData = in;
        dlg.m_nInLen = kPinInLen;
        dlg.m_pOutData = m_szDevOut;
        dlg.m_nTimeLimit = kPinScreenTimeLimit;
        dlg.m_nPromptVariant = multiBank ? 1 : 0;
        dlg.SetShowFlag(1);
        result = dlg.DoModal();
    } else {
        result = RunMainPad(in, kPinInLen, CPadAblity1TrDlg::kKindPinEnc);
    }
    // The input held card characters, so it is wiped whether the entry succeeded or not.
    GFWipeBuffer(in, kPinInLen);
    if (result != IDOK) {
        TakeDeviceRecord();
        ReportStep(step, 0);
        return;
    }
    // The list PIN goes to 21/23 and the withdrawal PIN to 203/205; only the withdrawal pair
    // reaches the completion input.
    char* head = m_szWorkRecord + (multiBank ? kCcwListPinHead : kCcwPinHead);
    char* block = m_szWorkRecord + (multiBank ? kCcwListPinBlock : kCcwPinBlock);
    std::memcpy(head, m_szDevOut, kCcwPinHeadWidth);
    std::memcpy(block, m_szDevOut + kPinAnsBlock, kCcwPinBlockWidth);
    GFWipeBuffer(m_szDevOut, CPadAblity1TrDlg::kPinEncAnswerLen);
    ReportStep(JobAdvance(), 1);
}

LRESULT CAuthCashChipCls::OnMultiBankPin(WPARAM, LPARAM)
{
    RunPinStep(true, kStepListPin);
    return 0;
}

LRESULT CAuthCashChipCls::OnWithdrawPin(WPARAM, LPARAM)
{
    RunPinStep(false, kStepWithdrawPin);
    return 0;
}

int CAuthCashChipCls::RunReaderStep(int kind, int inputLength, int setting2, int setting3, int pauseMs)
{
    if (!m_pAblityDlg)
        m_pAblityDlg = std::make_unique<CReaderAblityDlg>();
    CReaderAblityDlg& dlg = *m_pAblityDlg;
    if (PadIsCardReader())
        qx::SleepMs(pauseMs);
    std::memset(m_szDevOut, 0, sizeof m_szDevOut);
    m_nDevInLen = inputLength;
    const int result =
        RunReaderAblityTr(dlg, Serial(m_nCardSlot), m_szDevIn, inputLength, m_szDevOut, kind, 0, setting2, setting3);
    // Wiped for the given input length, whatever the result.
    GFWipeBuffer(m_szDevIn, static_cast<size_t>(inputLength));
    return result;
}

LRESULT CAuthCashChipCls::OnMultiBankInfo(WPARAM, LPARAM)
{
    std::memset(m_szDevIn, ' ', kAccountsInLen);
    // Card length, card and list PIN, the first 39 record characters, open the account list.
    std::memcpy(m_szDevIn, m_szWorkRecord, kAccountsInCopy);
    if (RunReaderStep(CReaderAblityDlg::kKindCashMultiBank, kAccountsInLen, 0, 0, kAccountsPauseMs) != IDOK) {
        TakeDeviceRecord();
        ReportStep(kStepAccounts, 0);
        return 0;
    }
    const int length = m_pAblityDlg->m_nOutLen;
    // The answer is a 2-digit count followed by 16-character accounts.
    int k = GFDigitsToInt(m_szDevOut, 2);
    // the record and the pad's choice hold ten accounts
    if (k > kCcwMaxAccounts) {
        QXLOG('W', Fn("OnMultiBankInfo").c_str(), "현금IC 계좌 수[%d] 초과: %d 계좌만 처리"_cp, k, kCcwMaxAccounts);
        k = kCcwMaxAccounts;
    }
    // Example: 50 output characters carry (50 - 2) / 16 = 3 accounts, so a count of "05" becomes
    // 3.
    const int carried = (length - 2) / kCcwAccountWidth;
    if (k > carried)
        k = carried > 0 ? carried : 0;
    char* w = m_szWorkRecord;
    w[kCcwAccountCount] = static_cast<char>('0' + k / 10);
    w[kCcwAccountCount + 1] = static_cast<char>('0' + k % 10);
    // All ten slots are blanked so accounts from an earlier list do not survive past the new
    // count.
    std::memset(w + kCcwAccounts, ' ', kCcwMaxAccounts * kCcwAccountWidth);
    std::memcpy(w + kCcwAccounts, m_szDevOut + 2, static_cast<size_t>(k * kCcwAccountWidth));
    // A negative output length wipes nothing.
    GFWipeBuffer(m_szDevOut, static_cast<size_t>(length > 0 ? length : 0));
    QXLOG('I', Fn("OnMultiBankInfo").c_str(), "현금IC 계좌 수[%d]"_cp, k);
    ReportStep(JobAdvance(), 1);
    return 0;
}

LRESULT CAuthCashChipCls::OnMultiBankSelect(WPARAM, LPARAM)
{
    const char* w = m_szWorkRecord;
    char* in = m_szDevIn;
    std::memset(in, ' ', kSelectInLen);
    // The count digits go as stored; the loop below stops at ten accounts.
    std::memcpy(in, w + kCcwAccountCount, 2);
    QXFIELD(in + kSelectInTitle, 17, "%-16.16s", "복수계좌 선택"_cp.c_str());
    const int k = GFDigitsToInt(w + kCcwAccountCount, 2);
    for (int i = 0; i < k && i < kCcwMaxAccounts; ++i) {
        char* slot = in + kSelectInItems + i * kSelectInSlot;
        std::memcpy(slot, w + kCcwAccounts + i * kCcwAccountWidth, kCcwAccountWidth);
        // the account number is shown with its 4th, 6th and 8th characters hidden
        slot[3] = slot[5] = slot[7] = '*';
    }
    m_nDevInLen = kSelectInLen;
    std::memset(m_szDevOut, 0, sizeof m_szDevOut);

    int result = 0;
    // The same fallback as the PIN step: no pad means the screen's choice dialog.
    if (FindMainPadSlot() == 0) {
        if (!m_pSelectDlg)
            m_pSelectDlg = std::make_unique<CMessageSelectDlg>();
        CMessageSelectDlg& dlg = *m_pSelectDlg;
        dlg.m_pSerial[0] = nullptr;
        dlg.InitVar();
        dlg.m_pInData = in;
        dlg.m_nInLen = kSelectInLen;
        dlg.m_pOutData = m_szDevOut;
        dlg.m_nSetting1 = 0;
        dlg.m_nSetting2 = 0;
        dlg.m_nSetting3 = 0;
        dlg.m_nTitleMode = 1;
        dlg.SetShowFlag(1);
        result = dlg.DoModal();
    } else {
        result = RunMainPad(in, kSelectInLen, CPadAblity1TrDlg::kKindMsgChoice);
    }
    GFWipeBuffer(in, kSelectInLen);
    if (result != IDOK) {
        TakeDeviceRecord();
        ReportStep(kStepSelect, 0);
        return 0;
    }
    // The 2-character choice is kept as returned and sent back to the reader by the pick step.
    std::memcpy(m_szWorkRecord + kCcwChosen, m_szDevOut, 2);
    QXLOG('I', Fn("OnMultiBankSelect").c_str(), "현금IC 계좌 선택[%.2s]"_cp, m_szWorkRecord + kCcwChosen);
    ReportStep(JobAdvance(), 1);
    return 0;
}

LRESULT CAuthCashChipCls::OnMultiBankPick(WPARAM, LPARAM)
{
    std::memset(m_szDevIn, ' ', kPickInLen);
    std::memcpy(m_szDevIn, m_szWorkRecord + kCcwChosen, 2);
    if (RunReaderStep(CReaderAblityDlg::kKindCashMultiPick, kPickInLen, 0, 0, kPickPauseMs) != IDOK) {
        TakeDeviceRecord();
        ReportStep(kStepPick, 0);
        return 0;
    }
    // Only an 'N' answer goes on; anything else sets 8202 and ends the job now.
    if (m_szDevOut[kCardAnsKind] != 'N') {
        SetError(8202, "개시 응답  전문 Error"_cp);
        ReportStep(EndNowValue(), 1);
        return 0;
    }
    // The chosen account's card data replaces the card start's, so the completion and the telegram
    // carry it.
    TakeCardData(m_szDevOut, m_pAblityDlg->m_nOutLen);
    GFWipeBuffer(m_szDevOut, CReaderAblityDlg::kCashMultiPickAnswerLen);
    // A skipped PIN goes straight to the completion; otherwise the withdrawal PIN step follows.
    ReportStep(m_nPinSkip == 1 ? kStepComplete : JobAdvance(), 1);
    return 0;
}

LRESULT CAuthCashChipCls::OnCashIcComplete(WPARAM, LPARAM)
{
    const char* w = m_szWorkRecord;
    char* in = m_szDevIn;
    std::memset(in, ' ', kDoneInLen);
    CopyRequestField(in + kDoneInTid, m_pReqMsg, m_nReqLen, kCirTid, kCirTidWidth);
    std::memcpy(in + kDoneInSkip, m_nPinSkip == 1 ? "01" : "00", 2);
    std::memcpy(in + kDoneInCardLen, w + kCcwCardLen, 2);
    std::memcpy(in + kDoneInCard, w + kCcwCard, kCcwCardWidth);
    // The withdrawal PIN pair, still blank from BeginSteps when the PIN was skipped.
    std::memcpy(in + kDoneInPinHead, w + kCcwPinHead, kCcwPinHeadWidth);
    std::memcpy(in + kDoneInPinBlock, w + kCcwPinBlock, kCcwPinBlockWidth);
    std::memcpy(in + kDoneInRandom, w + kCcwRandom, kCcwRandomWidth);
    // Unlike the other reader steps, settings 2 and 3 are 1 here.
    if (RunReaderStep(CReaderAblityDlg::kKindCashComplete, kDoneInLen, 1, 1, kCompletePauseMs) != IDOK) {
        TakeDeviceRecord();
        ReportStep(kStepComplete, 0);
        return 0;
    }
    // All 181 answer characters fill the record up to its end at 434.
    std::memcpy(m_szWorkRecord + kCcwComplete, m_szDevOut, kCcwCompleteWidth);
    GFWipeBuffer(m_szDevOut, CReaderAblityDlg::kCashCompleteAnswerLen);
    ReportStep(JobAdvance(), 1);
    return 0;
}

LRESULT CAuthCashChipCls::OnCashIcAuth(WPARAM, LPARAM)
{
    const int r = ServerExchange(
        [this](char* send) { return m_nMode == 3 ? MakeTcpCashIcQry(send) : MakeTcpCashIcAuth(send); },
        m_cfg.DeadlineText);
    // the telegram carried the card data and the reader's completion
    GFWipeBuffer(m_szSendBuf, sizeof m_szSendBuf);
    if (r != kExchangeOk) {
        ReportStep(kStepAuth, 0);
        return 0;
    }
    // The copy is capped at kBufferSize so a longer receive length cannot overrun the answer
    // buffer.
    m_nAnswerLen = m_nRecvLen < kBufferSize ? m_nRecvLen : kBufferSize;
    std::memcpy(m_szAnswer, m_szRecvBuf, static_cast<size_t>(m_nAnswerLen));
    ReportStep(JobAdvance(), 1);
    return 0;
}

LRESULT CAuthCashChipCls::OnEndOperate(WPARAM, LPARAM)
{
    // the POS knows its request by its own MSGNO, not by the unique number the server saw
    if (m_nAnswerLen >= kAnsMsgNo + kAnsMsgNoWidth)
        CopyRequestField(m_szAnswer + kAnsMsgNo, m_pReqMsg, m_nReqLen, kCirMsgNo, kCirMsgNoWidth);
    const bool ok = SetResponse(m_szAnswer, m_nAnswerLen);
    // The end step reports whether SetResponse took the answer.
    ReportStep(kStepEnd, ok ? 1 : 0);
    return 0;
}
