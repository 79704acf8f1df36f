/*
 * Runs one point transaction as six posted steps. The member query 3081 starts with a member
 * number entered on the pad and every other code with the card read; either step can take a number
 * keyed at the POS instead. A keyed or pad number is encrypted by the certified reader, while a
 * read card skips encryption, so both paths meet at the PIN step, which uses the pad only for a
 * 3011 without PINNO or POINTTYPE. The approval step sends the 444-byte telegram built from the
 * request and work record, masking card data in non-query answers. The PIN kept in m_szPinNo is
 * wiped before the ports close.
 */
#include "relay/jobs/AuthPointCls.h"

#include "platform/Clock.h"
#include "platform/CpLiteral.h"
#include "relay/core/CommonFn.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/core/SerialProc.h"
#include "relay/devices/KioskMSReaderDlg.h"
#include "relay/devices/PadAblity1TrDlg.h"
#include "relay/devices/PadCustInfoDlg.h"
#include "relay/devices/ReaderAblityDlg.h"
#include "relay/devices/ReaderCardDlg.h"
#include "relay/jobs/CreditCommon.h"
#include "relay/jobs/CustIdCommon.h"
#include "relay/jobs/JobAmount.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int kStepCustInfo = 1;
constexpr int kStepCardInfo = 2;
constexpr int kStepEnc = 3;
constexpr int kStepPin = 4;
constexpr int kStepAuth = 5;
constexpr int kStepEnd = 6;

// Step n is driven by kStepMessages[n - 1]; its successor is 0 for the customer and card steps,
// which choose their next step themselves, and for the end step.
constexpr UINT kStepMessages[] = {0x432, 0x433, 0x434, 0x435, 0x436, 0x437};
// JobAdvance: encryption -> PIN -> approval -> answer
constexpr int kSuccessors[] = {0, 0, 4, 5, 6, 0};

// POS point request (386): the fields read here.
constexpr int kReqAmount = 141;
constexpr int kReqUsePoint = 150;
constexpr int kAmountWidth = 9;
constexpr int kReqPointType = 159;
constexpr int kReqPinNo = 181;
constexpr int kPinNoWidth = 18;

// The request fields the 444-byte telegram copies (each to its offset + 58).
constexpr CustIdField kPointBody[] = {
    {139, 2},   // TRANTYPE
    {141, 9},   // AMOUNT
    {150, 9},   // USEPOINT
    {159, 2},   // POINTTYPE
    {161, 2},   // TERMINALKBN
    {163, 6},   // TRANSDATE
    {169, 12},  // AUTHORITY
    {181, 18},  // PINNO (the job's own when the PIN step took one)
    {199, 10},  // SITEBIZNO
    {209, 16},  // ADDINFO1
    {225, 32},  // ADDINFO2
    {257, 128}, // ADDINFO3
    {385, 1},   // CR
};
// Each field lands 58 characters further on, so the CR at 385 becomes the telegram's last byte,
// 443, and PINNO starts at 239.
constexpr int kPointTelegramLen = 444;
constexpr int kTelegramPinNo = kReqPinNo + 58;

// The answer's TRACK2DATA 9th to 17th characters (3010 to 3080).
constexpr int kAnsTrack2Mask = 487;
// Answer characters 487 to 495 are the ones masked.
constexpr int kAnsTrack2MaskWidth = 9;

// The member number on the pad: 10 or 11 digits; the customer-identification answer's fields.
constexpr int kCustAnsLength = 18;
constexpr int kCustAnsData = 20;
// The pad's plain-text answer: 2-digit length, then the digits; PINNO takes at most 16.
constexpr int kPinDigitsMax = 16;
// the pad needs a moment after the reader's session on the same device
constexpr int kPinAfterReaderMs = 250;

JobClassConfig MakePointConfig()
{
    JobClassConfig c;
    c.ClassName = "CAuthPointCls";
    c.JobCode = 1007;
    c.Result = JobResultMsg::Auth;
    c.Form = JobMainForm::Advance;
    // Six steps, matching kStepMessages and kSuccessors.
    c.StepCount = 6;
    c.StepMessages = kStepMessages;
    c.Successors = kSuccessors;
    c.NeedsDeadline = true;
    c.UsesDevices = true;
    c.StandAlonePadException = true;
    c.StartText = "포인트 처리 Event 시작"_cp;
    c.NullPointerText = "포인트 요청 송/수신 포인트 버퍼 NULL Error"_cp;
    c.PortOpenText = "포인트 요청 리더기 시리얼 통신 연결 Error"_cp;
    c.DeadlineText = "클레스 메시지 데몬 처리 전체 시간 초과 오류"_cp;
    return c;
}

const JobClassConfig& PointConfig()
{
    // Built once on first call and shared by every CAuthPointCls.
    static const JobClassConfig config = MakePointConfig();
    return config;
}

bool Blank(const char* text, int count)
{
    // True when all count characters are spaces, and for a count of 0.
    for (int i = 0; i < count; ++i)
        if (text[i] != ' ')
            return false;
    return true;
}

} // namespace

CAuthPointCls::CAuthPointCls(HWND owner) : CJobBase(owner, PointConfig())
{
    // The PIN field starts as blanks, the same shape ResetExtras restores for each run.
    std::memset(m_szPinNo, ' ', sizeof m_szPinNo);
    m_nState = kStepCardInfo;
    MapMessage(kStepMessages[0], &CAuthPointCls::OnAuthpointCustinfo);
    MapMessage(kStepMessages[1], &CAuthPointCls::OnAuthpointCardinfo);
    MapMessage(kStepMessages[2], &CAuthPointCls::OnAuthpointEncreq);
    MapMessage(kStepMessages[3], &CAuthPointCls::OnAuthpointPinreq);
    MapMessage(kStepMessages[4], &CAuthPointCls::OnAuthpointAuth);
    MapMessage(kStepMessages[5], &CAuthPointCls::OnMsgEndOperate);
}

CAuthPointCls::~CAuthPointCls()
{
    GFWipeBuffer(m_szPinNo, sizeof m_szPinNo);
}

void CAuthPointCls::ResetExtras()
{
    CJobBase::ResetExtras();
    m_nState = kStepCardInfo;
    m_nRequestCode = 0;
    // Wiped and then blanked: the old digits are cleared before the field goes back to spaces.
    GFWipeBuffer(m_szPinNo, sizeof m_szPinNo);
    std::memset(m_szPinNo, ' ', sizeof m_szPinNo);
    m_bPinTaken = false;
}

void CAuthPointCls::BeginSteps()
{
    m_nRequestCode = GetTelegramCode(m_pReqMsg, m_nReqLen);
    // Only 3081, the member query, starts on the pad; any other code starts with the card read.
    PostStep(m_nRequestCode == 3081 ? kStepCustInfo : kStepCardInfo);
}

void CAuthPointCls::BeforePortsClose()
{
    // the PIN leaves the job's buffers at its end, whatever the result
    GFWipeBuffer(m_szPinNo, sizeof m_szPinNo);
    // m_pKioskDlg is null here when this job never used the kiosk reader.
    InitCustKioskReader(*this, m_pKioskDlg.get());
}

std::int64_t CAuthPointCls::GetMsgPayTotAmt() const
{
    // 3010 and 3050 show AMOUNT and 3011 and 3051 show USEPOINT, each 9 digits; any other code,
    // such as 3080 or 3081, shows 0.
    switch (m_nRequestCode) {
    case 3010:
    case 3050:
        return SumRequestAmounts(m_pReqMsg, m_nReqLen, {kReqAmount}, kAmountWidth);
    case 3011:
    case 3051:
        return SumRequestAmounts(m_pReqMsg, m_nReqLen, {kReqUsePoint}, kAmountWidth);
    default:
        return 0;
    }
}

void CAuthPointCls::KeyedNumberStep(int step)
{
    // Whichever step calls, a good keyed number gets the entry mark "KN" and goes on to
    // encryption, because a keyed number is still clear.
    if (!TakeKeyedNumber(m_szWorkRecord, m_pReqMsg, m_nReqLen)) {
        SetError(8202, "KEY-IN 정보 길이 오류"_cp);
        ReportStep(step, 0);
        return;
    }
    m_szWorkRecord[kCiwEntry] = 'K';
    m_szWorkRecord[kCiwEntry + 1] = 'N';
    ReportStep(kStepEnc, 1);
}

LRESULT CAuthPointCls::OnAuthpointCustinfo(WPARAM, LPARAM)
{
    if (RequestChar(kCirWcc) == 'K') {
        KeyedNumberStep(kStepCustInfo);
        return 0;
    }
    std::memset(m_szDevOut, 0, sizeof m_szDevOut);
    std::memset(m_szDevIn, ' ', kCiCustInputLen);
    // The pad message goes after the reader part of the input, which stays blank.
    MakeCustPadOpenMsg(m_szDevIn + kCiReaderPartLen, "113", GetMsgPayTotAmt(), "식별정보 입력"_cp);
    if (!m_pCustDlg)
        m_pCustDlg = std::make_unique<CPadCustInfoDlg>();
    CPadCustInfoDlg& dlg = *m_pCustDlg;
    // Only the main pad takes part, and its serial is detached again after DoModal, so the kept
    // dialog holds no port between runs.
    dlg.m_pSerial[0] = GetMainPadSerial();
    dlg.m_pSerial[1] = nullptr;
    dlg.m_pSerial[2] = nullptr;
    dlg.InitVar();
    dlg.m_pInData = m_szDevIn;
    dlg.m_nInLen = kCiCustInputLen;
    dlg.m_pOutData = m_szDevOut;
    dlg.m_nTimeLimit = EnvRegConfig.CARDWAITTIME;
    dlg.m_nAllPads = 1;
    dlg.m_nSetting1 = 1;
    dlg.m_nSetting2 = 1;
    dlg.m_nSetting3 = 1;
    dlg.SetShowFlag(1);
    const int result = dlg.DoModal();
    dlg.m_pSerial[0] = nullptr;
    if (result != IDOK) {
        TakeDeviceRecord();
        ReportStep(kStepCustInfo, 0);
        return 0;
    }
    m_nDevOutLen = dlg.m_nOutLen;
    const int ok = SetPadCustInfo(m_szDevOut);
    GFWipeBuffer(m_szDevOut, sizeof m_szDevOut);
    // A bad member number ends the job through EndNowValue with the 8204 error SetPadCustInfo set.
    ReportStep(ok ? kStepEnc : EndNowValue(), 1);
    return 0;
}

int CAuthPointCls::SetPadCustInfo(const char* answer)
{
    const int n = GFDigitsToInt(answer + kCustAnsLength, 2);
    const char* d = answer + kCustAnsData;
    char text[20];
    if (n == 10) {
        // For n = 10 and the digits 0123456789 the text is "13012-345-6789=": the leading 13
        // counts the characters after it, as 14 does for the 11-digit form.
        std::snprintf(text, sizeof text, "13%.3s-%.3s-%.4s=", d, d + 3, d + 6);
    } else if (n == 11) {
        std::snprintf(text, sizeof text, "14%.3s-%.4s-%.4s=", d, d + 3, d + 7);
    } else {
        SetError(8204, "회원 식별정보 데이터 오류"_cp);
        return 0;
    }
    const size_t length = std::strlen(text);
    std::memcpy(m_szWorkRecord + kCiwLength, text, length);
    // The answer's first two bytes become the entry mark.
    std::memcpy(m_szWorkRecord + kCiwEntry, answer, 2);
    GFWipeBuffer(text, sizeof text);
    return 1;
}

LRESULT CAuthPointCls::OnAuthpointCardinfo(WPARAM, LPARAM)
{
    if (RequestChar(kCirWcc) == 'K') {
        KeyedNumberStep(kStepCardInfo);
        return 0;
    }
    std::memset(m_szDevOut, 0, sizeof m_szDevOut);
    // Codes 3050 and 3051 open the reader as a cancellation.
    const char cancel = m_nRequestCode == 3050 || m_nRequestCode == 3051 ? '1' : '0';
    MakeCustMsrOpenMsg(m_szDevIn, cancel, GetMsgPayTotAmt(), m_pReqMsg, m_nReqLen);
    const int kiosk = FindKioskReaderSlot();
    int result = 0;
    int length = 0;
    // When a kiosk reader is found it is used instead of the card reader, and its own slot becomes
    // the answer slot.
    if (kiosk != 0) {
        if (!m_pKioskDlg)
            m_pKioskDlg = std::make_unique<CKioskMSReaderDlg>();
        CKioskMSReaderDlg& dlg = *m_pKioskDlg;
        result =
            RunCustKioskRead(dlg, Serial(kiosk), m_szDevIn, kCiReaderPartLen, m_szDevOut, CKioskMSReaderDlg::kPayPoint);
        length = dlg.m_nOutLen;
        if (result == IDOK)
            m_nAnswerSlot = kiosk;
    } else {
        if (!m_pCardDlg)
            m_pCardDlg = std::make_unique<CReaderCardDlg>();
        CReaderCardDlg& dlg = *m_pCardDlg;
        result = RunCustCardRead(*this, dlg, m_szDevIn, m_szDevOut, 3);
        length = dlg.m_nOutLen;
        if (result == IDOK)
            m_nAnswerSlot = dlg.m_nAnswerDevice;
    }
    if (result != IDOK) {
        TakeDeviceRecord();
        ReportStep(kStepCardInfo, 0);
        return 0;
    }
    m_nDevOutLen = length;
    // SetMsrCustEnc: only the card answer carries card data, an application list is none
    const bool ok = length == kCiCardAnswerLen &&
                    TakeCardAnswer(m_szWorkRecord, m_szDevOut, m_nAnswerSlot, kCiwEntry);
    GFWipeBuffer(m_szDevOut, sizeof m_szDevOut);
    // Either a wrong length or an answer TakeCardAnswer refuses ends the job with 8204.
    if (!ok) {
        SetError(8204, "암호화 카드 정보 데이터 오류"_cp);
        ReportStep(EndNowValue(), 1);
        return 0;
    }
    m_szWorkRecord[kCiwEntry + 1] = 'E';
    // a read card needs no encryption
    ReportStep(kStepPin, 1);
    return 0;
}

LRESULT CAuthPointCls::OnAuthpointEncreq(WPARAM, LPARAM)
{
    std::memset(m_szDevOut, 0, sizeof m_szDevOut);
    if (!m_pAblityDlg)
        m_pAblityDlg = std::make_unique<CReaderAblityDlg>();
    CReaderAblityDlg& dlg = *m_pAblityDlg;
    const int result = RunCustEncDlg(dlg, GetCertifiedSerial(), m_szWorkRecord, m_szDevIn, m_szDevOut);
    if (result != IDOK) {
        TakeDeviceRecord();
        // A failed encryption reports the error record's length as the device output.
        m_nDevOutLen = kErrMsgRecordLen;
        ReportStep(kStepEnc, 0);
        return 0;
    }
    m_nDevOutLen = dlg.m_nOutLen;
    // the reader's slot (a single-port dialog names its port 1, whatever slot it serves)
    m_nAnswerSlot = FindCertifiedSlot();
    TakeEncAnswer(m_szWorkRecord, m_szDevOut, m_nAnswerSlot);
    m_szWorkRecord[kCiwEntry + 1] = 'E';
    ReportStep(JobAdvance(), 1);
    return 0;
}

bool CAuthPointCls::NeedsPointPin() const
{
    // Only 3011 asks, and only when the request holds all of PINNO; just PINNO's first 4
    // characters and POINTTYPE must be blank.
    return m_nRequestCode == 3011 && m_nReqLen >= kReqPinNo + kPinNoWidth && Blank(m_pReqMsg + kReqPinNo, 4) &&
           Blank(m_pReqMsg + kReqPointType, 2);
}

LRESULT CAuthPointCls::OnAuthpointPinreq(WPARAM, LPARAM)
{
    if (!NeedsPointPin()) {
        ReportStep(JobAdvance(), 1);
        return 0;
    }
    std::memset(m_szDevOut, 0, sizeof m_szDevOut);
    std::memset(m_szDevIn, ' ', kPadPinReqLen);
    MakeCustPadOpenMsg(m_szDevIn, "106", GetMsgPayTotAmt(), "핀번호 입력"_cp);
    CSerialProc* pad = GetMainPadSerial();
    // Without a main pad no PIN can be taken, and the step fails with 9999.
    if (!pad) {
        SetError(9999, "핀거래 서명패드 미사용 거래중지"_cp);
        ReportStep(kStepPin, 0);
        return 0;
    }
    if (!m_pPadDlg)
        m_pPadDlg = std::make_unique<CPadAblity1TrDlg>();
    CPadAblity1TrDlg& dlg = *m_pPadDlg;
    // When the pad is the device that just read the card, the job waits kPinAfterReaderMs and
    // opens it with the first two settings off.
    const bool sameDevice = FindMainPadSlot() == m_nAnswerSlot;
    if (sameDevice)
        qx::SleepMs(kPinAfterReaderMs);
    dlg.m_pSerial[0] = pad;
    dlg.InitVar();
    dlg.m_pInData = m_szDevIn;
    dlg.m_nInLen = CPadAblity1TrDlg::kPlainTextInputLen;
    dlg.m_pOutData = m_szDevOut;
    dlg.m_nJobKind = CPadAblity1TrDlg::kKindPlainText;
    dlg.m_nSetting1 = sameDevice ? 0 : 1;
    dlg.m_nSetting2 = sameDevice ? 0 : 1;
    dlg.m_nSetting3 = 1;
    dlg.SetShowWindow(1);
    const int result = dlg.DoModal();
    dlg.m_pSerial[0] = nullptr;
    if (result != IDOK) {
        TakeDeviceRecord();
        ReportStep(kStepPin, 0);
        return 0;
    }
    SetPadPlanTxt(m_szDevOut);
    GFWipeBuffer(m_szDevOut, sizeof m_szDevOut);
    ReportStep(JobAdvance(), 1);
    return 0;
}

void CAuthPointCls::SetPadPlanTxt(const char* answer)
{
    QXLOG('I', Fn("SetPadPlanTxt").c_str(), "패드 Plan Pin 전문 수신"_cp);
    // the pad's answer has zero bytes after the digits: only the digits it counts are taken
    int n = GFDigitsToInt(answer, 2);
    if (n < 0)
        n = 0;
    if (n > kPinDigitsMax)
        n = kPinDigitsMax;
    std::memset(m_szPinNo, ' ', sizeof m_szPinNo);
    std::memcpy(m_szPinNo, "00", 2);
    std::memcpy(m_szPinNo + 2, answer + 2, static_cast<size_t>(n));
    m_bPinTaken = true;
}

int CAuthPointCls::MakeTcpAuthPoint(char* send) const
{
    WriteCustIdTelegram(send, kPointTelegramLen, kPointBody, m_szWorkRecord, m_pReqMsg, m_nReqLen);
    // Without a taken PIN, the request's own PINNO goes as copied.
    if (m_bPinTaken)
        std::memcpy(send + kTelegramPinNo, m_szPinNo, sizeof m_szPinNo);
    return kPointTelegramLen;
}

void MaskPointAnswer(char* answer, int answerLength)
{
    // Bounded by the answer length: a 490-character answer has only 487 to 489 masked.
    for (int i = kAnsTrack2Mask; i < kAnsTrack2Mask + kAnsTrack2MaskWidth && i < answerLength; ++i)
        answer[i] = '*';
}

LRESULT CAuthPointCls::OnAuthpointAuth(WPARAM, LPARAM)
{
    QXLOG('I', Fn("GetCheckTimeout").c_str(), "포인트 송/수신 Time-Out 체크"_cp);
    const int r = ServerExchange([this](char* send) { return MakeTcpAuthPoint(send); }, m_cfg.DeadlineText);
    // the telegram held the PIN: it goes with the send buffer
    GFWipeBuffer(m_szSendBuf, sizeof m_szSendBuf);
    if (r != kExchangeOk) {
        ReportStep(kStepAuth, 0);
        return 0;
    }
    // Copied up to the received length, which m_nAnswerLen keeps for masking and the response.
    std::memcpy(m_szAnswer, m_szRecvBuf, static_cast<size_t>(m_nRecvLen));
    m_nAnswerLen = m_nRecvLen;
    // The member query's answer goes back unmasked; every other answer gets its TRACK2DATA masked.
    if (m_nRequestCode == 3081) {
        QXLOG('I', Fn("SetAuthPointQry").c_str(), "포인트 회원 조회응답 전문 처리"_cp);
    } else {
        QXLOG('I', Fn("SetAuthPointAuth").c_str(), "포인트 응답 전문 처리"_cp);
        MaskPointAnswer(m_szAnswer, m_nAnswerLen);
    }
    ReportStep(JobAdvance(), 1);
    return 0;
}

LRESULT CAuthPointCls::OnMsgEndOperate(WPARAM, LPARAM)
{
    QXLOG('I', Fn("OnMsgEndOperate").c_str(), "포인트 마무리 처리"_cp);
    // MSGNO is written only when the answer already reaches its end, so a short answer is never
    // lengthened.
    if (m_nAnswerLen >= kCirMsgNo + kCirMsgNoWidth)
        CopyRequestField(m_szAnswer + kCirMsgNo, m_pReqMsg, m_nReqLen, kCirMsgNo, kCirMsgNoWidth);
    // The end step reports 1 only when the answer became the POS response.
    ReportStep(kStepEnd, SetResponse(m_szAnswer, m_nAnswerLen) ? 1 : 0);
    return 0;
}
