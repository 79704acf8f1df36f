#include "relay/jobs/AuthCreditCls.h"

#include "platform/Clock.h"
#include "relay/core/CommonFn.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/core/SerialProc.h"
#include "relay/core/SharedRecords.h"
#include "relay/devices/MessageConfirmDlg.h"
#include "relay/devices/MessageSelectDlg.h"
#include "relay/devices/PadAblity1TrDlg.h"
#include "relay/devices/ReaderAblityDlg.h"
#include "relay/devices/ReaderCardDlg.h"
#include "relay/devices/SignPadDlg.h"
#include "relay/devices/SignScreenDlg.h"
#include "relay/jobs/AntiCancel.h"
#include "relay/jobs/JobHead.h"

#include <cstring>
#include <string>

namespace {

constexpr int kStepOpenTr = 1;
constexpr int kStepEntryMode = 2;
constexpr int kStepCardRead = 3;
constexpr int kStepLabel = 4;
constexpr int kStepFallback = 5;
constexpr int kStepChoiceCard = 6;
constexpr int kStepPin = 7;
constexpr int kStepSign = 8;
constexpr int kStepAuth = 9;
constexpr int kStepEmvAftProc = 10;
constexpr int kStepPosRes = 11;

constexpr UINT kStepMessages[] = {0x431, 0x432, 0x433, 0x434, 0x435, 0x436, 0x437, 0x438, 0x439, 0x43A, 0x43B};
// JobAdvance: the opening goes on with the entry, the approval with the after-processing, that with the answer
constexpr int kSuccessors[] = {2, 0, 0, 0, 0, 0, 0, 0, 10, 11, 0};

// the pad needs a moment after the reader's session on the same device
constexpr int kPadAfterReaderMs = 250;
constexpr int kSelectAfterReaderMs = 150;
constexpr int kFallbackTimeLimit = 30;

// A plain function rather than a lambda initialiser: clang 14 crashes on the lambda form.
JobClassConfig MakeCreditConfig()
{
    JobClassConfig c;
    c.ClassName = "CAuthCreditCls";
    c.JobCode = 1003;
    c.Result = JobResultMsg::Auth;
    c.Form = JobMainForm::Advance;
    c.StepCount = 11;
    c.StepMessages = kStepMessages;
    c.Successors = kSuccessors;
    c.NeedsDeadline = true;
    c.UsesDevices = true;
    c.StandAlonePadException = true;
    c.StartText = "신용 승인/취소 Class 시작"_cp;
    c.NullPointerText = "신용 요청 송/수신 포인트 버퍼 NULL Error"_cp;
    c.PortOpenText = "신용 요청 Device장치 시리얼 통신 연결 Error"_cp;
    c.DeadlineText = "클레스 메시지 데몬 처리 전체 시간 초과 오류"_cp;
    return c;
}

const JobClassConfig& CreditConfig()
{
    static const JobClassConfig config = MakeCreditConfig();
    return config;
}

// "예|아니오|" and the like without the blanks of its fixed field.
std::string TrimRight(const char* text, int width)
{
    std::string s(text, static_cast<size_t>(width));
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
        s.pop_back();
    return s;
}

} // namespace

CAuthCreditCls::CAuthCreditCls(HWND owner) : CJobBase(owner, CreditConfig())
{
    MapMessage(kStepMessages[0], &CAuthCreditCls::OnMsgOpenTrReq);
    MapMessage(kStepMessages[1], &CAuthCreditCls::OnMsgEntryModeReq);
    MapMessage(kStepMessages[2], &CAuthCreditCls::OnMsgMsrIcCardReq);
    MapMessage(kStepMessages[3], &CAuthCreditCls::OnMsgMsrLabelReq);
    MapMessage(kStepMessages[4], &CAuthCreditCls::OnMsgFallbackReq);
    MapMessage(kStepMessages[5], &CAuthCreditCls::OnMsgMsrChoiceCardReq);
    MapMessage(kStepMessages[6], &CAuthCreditCls::OnMsgPadPinReq);
    MapMessage(kStepMessages[7], &CAuthCreditCls::OnMsgPadSignReq);
    MapMessage(kStepMessages[8], &CAuthCreditCls::OnMsgAuthReq);
    MapMessage(kStepMessages[9], &CAuthCreditCls::OnMsgEmvAftProcReq);
    MapMessage(kStepMessages[10], &CAuthCreditCls::OnMsgPosResReq);
}

CAuthCreditCls::~CAuthCreditCls() = default;

void CAuthCreditCls::ResetExtras()
{
    m_nKind = 0;
    m_credit = CreditJobData{};
}

CreditJobData& CAuthCreditCls::Credit()
{
    m_credit.ClassName = m_cfg.ClassName;
    m_credit.Work = m_szWorkRecord;
    m_credit.Request = m_pReqMsg;
    m_credit.RequestLength = m_nReqLen;
    m_credit.AnswerSlot = m_nAnswerSlot;
    m_credit.ErrRecord = m_szErrMsg;
    return m_credit;
}

void CAuthCreditCls::TakeDeviceRecord()
{
    std::memcpy(m_szErrMsg, m_szDevOut, kErrMsgRecordLen);
    m_szErrMsg[kErrMsgRecordLen] = '\0';
}

bool CAuthCreditCls::PadIsReader() const
{
    const int pad = FindMainPadSlot();
    return pad != 0 && pad == m_nAnswerSlot;
}

void CAuthCreditCls::BeginSteps()
{
    // the job reads the request at fixed offsets up to SIGNKBN and its CR
    if (m_nReqLen < kPcrLen) {
        SetError(8202, "신용 요청 전문 길이 오류"_cp);
        PostMessage(WM_DLG_JOB_END, 0, 0);
        return;
    }
    CreditJobData& d = Credit();
    SetTelegramCode(d);
    QXLOG('I', Fn("SetTelegramCode").c_str(), "전문구분[%d] 승인구분[%d]"_cp, d.TelegramCode, d.Approval);
    const int r =
        GetAntiCancelChk(kAntiCancelCredit, m_pReqMsg, m_nReqLen, m_szWorkRecord + kCwrPosUniqueNo, m_szErrMsg);
    if (r < 0) {
        PostMessage(WM_DLG_JOB_END, 0, 0);
        return;
    }
    PostStep(r == 1 ? kStepEntryMode : kStepOpenTr);
}

LRESULT CAuthCreditCls::OnMsgOpenTrReq(WPARAM, LPARAM)
{
    ::OnMsgOpenTrReq(*this, kAntiCancelCredit, kStepOpenTr);
    return 0;
}

LRESULT CAuthCreditCls::OnMsgEntryModeReq(WPARAM, LPARAM)
{
    CreditJobData& d = Credit();
    if (d.TelegramCode == 1060) {
        SetPosCardData(d);
        m_nAnswerSlot = d.AnswerSlot;
        ReportStep(m_szWorkRecord[kCwrSignFlag] == 'C' ? kStepSign : kStepAuth, 1);
        return 0;
    }
    const char wcc = m_pReqMsg[kPcrWcc];
    if (wcc == ' ' || wcc == '!') {
        ReportStep(kStepCardRead, 1);
        return 0;
    }
    // a keyed card number: the certified reader encrypts it
    CSerialProc* serial = GetCertifiedSerial();
    m_nDevInLen = MakeCardEncReq(d, m_szDevIn);
    const int result = RunReaderStep(CReaderAblityDlg::kKindCardEnc, serial, 1, 1, 1);
    GFWipeBuffer(m_szDevIn, static_cast<size_t>(m_nDevInLen));
    if (result != IDOK) {
        TakeDeviceRecord();
        ReportStep(kStepEntryMode, 0);
        return 0;
    }
    m_nAnswerSlot = serial ? serial->m_nDevice : 0;
    SetMsrCardEnc(Credit(), m_szDevOut, m_pAblityDlg->m_nOutLen);
    ReportStep(kStepPin, 1);
    return 0;
}

int CAuthCreditCls::RunReaderStep(int kind, CSerialProc* serial, int setting1, int setting2, int setting3)
{
    if (!m_pAblityDlg)
        m_pAblityDlg = std::make_unique<CReaderAblityDlg>();
    CReaderAblityDlg& dlg = *m_pAblityDlg;
    std::memset(m_szDevOut, 0, sizeof m_szDevOut);
    dlg.m_pSerial[0] = serial;
    dlg.InitVar();
    dlg.m_pInData = m_szDevIn;
    dlg.m_nInLen = m_nDevInLen;
    dlg.m_pOutData = m_szDevOut;
    dlg.m_nJobKind = kind;
    dlg.m_nSetting1 = setting1;
    dlg.m_nSetting2 = setting2;
    dlg.m_nSetting3 = setting3;
    dlg.SetShowFlag(0);
    const int result = dlg.DoModal();
    dlg.m_pSerial[0] = nullptr;
    return result;
}

int CAuthCreditCls::CardAnswerStep(const char* answer, int length)
{
    return SetMsrIcCardReq(Credit(), answer, length, "SetMsrIcCardReq") == 1 ? kStepPin : EndNowValue();
}

LRESULT CAuthCreditCls::OnMsgMsrIcCardReq(WPARAM, LPARAM)
{
    if (m_pReqMsg[kPcrWcc] == '!') {
        CreditJobData& d = Credit();
        const int r = SetTotalEasyPayCard(d, m_pEasyPayShare);
        m_nAnswerSlot = d.AnswerSlot;
        ReportStep(r == 1 ? kStepPin : kStepCardRead, r);
        return 0;
    }
    if (!m_pCardDlg)
        m_pCardDlg = std::make_unique<CReaderCardDlg>();
    CReaderCardDlg& dlg = *m_pCardDlg;
    m_nDevInLen = MakeMsrCardReq(Credit(), "00", 'I', m_szDevIn);
    std::memset(m_szDevOut, 0, sizeof m_szDevOut);
    for (int slot = 1; slot <= 3; ++slot)
        dlg.m_pSerial[slot - 1] = SetSerialCapability(slot);
    dlg.InitVar();
    dlg.m_pInData = m_szDevIn;
    dlg.m_nInLen = m_nDevInLen;
    dlg.m_pOutData = m_szDevOut;
    dlg.m_nJobKind = CReaderCardDlg::kKindIcCard;
    dlg.m_nSetting1 = 1;
    dlg.m_nSetting2 = 0; // the chip session stays open for the later reader steps
    dlg.m_nSetting3 = 0;
    dlg.SetShowFlag(1);
    dlg.m_nTimeLimit = EnvRegConfig.CARDWAITTIME;
    dlg.m_nScreenMode = 0;
    const int result = dlg.DoModal();
    for (auto*& serial : dlg.m_pSerial)
        serial = nullptr;
    if (result != IDOK) {
        TakeDeviceRecord();
        ReportStep(kStepCardRead, 0);
        return 0;
    }
    m_nAnswerSlot = dlg.m_nAnswerDevice;
    const int length = dlg.m_nOutLen;
    if (length == kCraLen) {
        ReportStep(CardAnswerStep(m_szDevOut, length), 1);
        return 0;
    }
    const CreditChoiceForm form = SetMsrIcCardReqChoice(Credit(), m_szDevOut, length, EnvRegConfig.LABEL_CHECK);
    ReportStep(form == CreditChoiceForm::Fallback ? kStepFallback : kStepLabel, 1);
    return 0;
}

LRESULT CAuthCreditCls::OnMsgMsrLabelReq(WPARAM, LPARAM)
{
    if (EnvRegConfig.LABEL_CHECK == 0) {
        ReportStep(kStepChoiceCard, 1);
        return 0;
    }
    char* input = m_szDevIn;
    if (MakeLabelSelectReq(Credit(), input) == 0) {
        ReportStep(kStepChoiceCard, 1);
        return 0;
    }
    if (!m_pSelectDlg)
        m_pSelectDlg = std::make_unique<CMessageSelectDlg>();
    CMessageSelectDlg& dlg = *m_pSelectDlg;
    CSerialProc* pad = GetMainPadSerial();
    const bool sameDevice = pad && PadIsReader();
    if (sameDevice)
        qx::SleepMs(kSelectAfterReaderMs);
    std::memset(m_szDevOut, 0, sizeof m_szDevOut);
    dlg.m_pSerial[0] = pad;
    dlg.InitVar();
    dlg.m_pInData = input;
    dlg.m_nInLen = kLabelSelectReqLen;
    dlg.m_pOutData = m_szDevOut;
    dlg.m_nSetting1 = sameDevice ? 0 : 1;
    dlg.m_nSetting2 = sameDevice ? 0 : 1;
    dlg.m_nSetting3 = 1;
    dlg.m_nTitleMode = 0;
    dlg.SetShowFlag(1);
    const int result = dlg.DoModal();
    dlg.m_pSerial[0] = nullptr;
    if (result != IDOK) {
        TakeDeviceRecord();
        ReportStep(kStepLabel, 0);
        return 0;
    }
    m_szWorkRecord[kCwrApplication] = m_szDevOut[1];
    QXLOG('I', Fn("OnMsgMsrLabelReq").c_str(), "라벨처리 결과 : [%c]"_cp, m_szDevOut[1]);
    ReportStep(kStepChoiceCard, 1);
    return 0;
}

LRESULT CAuthCreditCls::OnMsgFallbackReq(WPARAM, LPARAM)
{
    if (!m_pCardDlg)
        m_pCardDlg = std::make_unique<CReaderCardDlg>();
    CReaderCardDlg& dlg = *m_pCardDlg;
    m_nDevInLen = MakeMsrCardReq(Credit(), "35", m_szWorkRecord[kCwrApplication], m_szDevIn);
    std::memset(m_szDevOut, 0, sizeof m_szDevOut);
    for (int slot = 1; slot <= 3; ++slot)
        dlg.m_pSerial[slot - 1] = slot == m_nAnswerSlot ? Serial(slot) : nullptr;
    dlg.InitVar();
    dlg.m_pInData = m_szDevIn;
    dlg.m_nInLen = m_nDevInLen;
    dlg.m_pOutData = m_szDevOut;
    dlg.m_nJobKind = CReaderCardDlg::kKindIcCard;
    dlg.m_nSetting1 = 0;
    dlg.m_nSetting2 = 0;
    dlg.m_nSetting3 = 1;
    dlg.SetShowFlag(0);
    dlg.m_nTimeLimit = kFallbackTimeLimit;
    dlg.m_nScreenMode = 0;
    const int result = dlg.DoModal();
    for (auto*& serial : dlg.m_pSerial)
        serial = nullptr;
    if (result != IDOK) {
        TakeDeviceRecord();
        ReportStep(kStepFallback, 0);
        return 0;
    }
    // only card data may follow a fallback start: a second choice answer is no card
    if (dlg.m_nOutLen != kCraLen) {
        SetError(8301, "리더기 IC카드 라벨/폴백 응답 처리 작업구분 오류"_cp);
        ReportStep(kStepFallback, 0);
        return 0;
    }
    ReportStep(CardAnswerStep(m_szDevOut, dlg.m_nOutLen), 1);
    return 0;
}

LRESULT CAuthCreditCls::OnMsgMsrChoiceCardReq(WPARAM, LPARAM)
{
    m_nDevInLen = MakeMsrCardReq(Credit(), "15", m_szWorkRecord[kCwrApplication], m_szDevIn);
    if (RunReaderStep(CReaderAblityDlg::kKindIcComplete, Serial(m_nAnswerSlot), 0, 0, 1) != IDOK) {
        TakeDeviceRecord();
        ReportStep(kStepChoiceCard, 0);
        return 0;
    }
    ReportStep(CardAnswerStep(m_szDevOut, m_pAblityDlg->m_nOutLen), 1);
    return 0;
}

LRESULT CAuthCreditCls::OnMsgPadPinReq(WPARAM, LPARAM)
{
    if (m_szWorkRecord[kCwrPinFlag] != 'C') {
        ReportStep(kStepSign, 1);
        return 0;
    }
    CSerialProc* pad = GetMainPadSerial();
    if (!pad) {
        SetError(9999, "핀거래 서명패드 미사용 거래중지"_cp);
        ReportStep(kStepPin, 0);
        return 0;
    }
    if (!m_pPadDlg)
        m_pPadDlg = std::make_unique<CPadAblity1TrDlg>();
    CPadAblity1TrDlg& dlg = *m_pPadDlg;
    const bool sameDevice = PadIsReader();
    if (sameDevice)
        qx::SleepMs(kPadAfterReaderMs);
    m_nDevInLen = MakePadPinReq(Credit(), m_szDevIn);
    std::memset(m_szDevOut, 0, sizeof m_szDevOut);
    dlg.m_pSerial[0] = pad;
    dlg.InitVar();
    dlg.m_pInData = m_szDevIn;
    dlg.m_nInLen = m_nDevInLen;
    dlg.m_pOutData = m_szDevOut;
    dlg.m_nJobKind = CPadAblity1TrDlg::kKindPinEnc;
    dlg.m_nSetting1 = sameDevice ? 0 : 1;
    dlg.m_nSetting2 = sameDevice ? 0 : 1;
    dlg.m_nSetting3 = 1;
    dlg.SetShowFlag(1);
    const int result = dlg.DoModal();
    dlg.m_pSerial[0] = nullptr;
    GFWipeBuffer(m_szDevIn, static_cast<size_t>(m_nDevInLen));
    if (result != IDOK) {
        TakeDeviceRecord();
        ReportStep(kStepPin, 0);
        return 0;
    }
    m_szWorkRecord[kCwrPinFlag] = 'Y';
    std::memcpy(m_szWorkRecord + kCwrPinAnswer, m_szDevOut, kCwrPinAnswerWidth);
    GFWipeBuffer(m_szDevOut, kCwrPinAnswerWidth);
    ReportStep(kStepSign, 1);
    return 0;
}

LRESULT CAuthCreditCls::OnMsgPadSignReq(WPARAM, LPARAM)
{
    if (m_szWorkRecord[kCwrSignFlag] == 'N') {
        ReportStep(kStepAuth, 1);
        return 0;
    }
    CreditJobData& d = Credit();
    if (d.TotalAmount > kMaxSignAmount) {
        SetError(8202, "서명 요청 금액 오류"_cp);
        ReportStep(kStepSign, 0);
        return 0;
    }
    if (m_pReqMsg[kPcrSignKbn] == 'R' && SignDataRecord[kSignDataFlagOffset] == 'Y') {
        if (SetSignData(d, SignDataRecord) != 1) {
            ReportStep(kStepSign, 0);
            return 0;
        }
        QXLOG('I', Fn("OnMsgPadSignReq").c_str(), "서명패드 재 사용으로 Skip 처리"_cp);
        ReportStep(kStepAuth, 1);
        return 0;
    }
    const int next = RunPadSign();
    ReportStep(next != 0 ? next : kStepSign, next != 0 ? 1 : 0);
    return 0;
}

int CAuthCreditCls::RunPadSign()
{
    CreditJobData& d = Credit();
    if (FindMainPadSlot() == 0) {
        // no sign pad: the customer signs on the screen
        if (!m_pSignScreenDlg)
            m_pSignScreenDlg = std::make_unique<CSignScreenDlg>();
        CSignScreenDlg& dlg = *m_pSignScreenDlg;
        if (MakeSignReq(d, false, m_szDevIn) == 0)
            return 0;
        std::memset(m_szDevOut, 0, sizeof m_szDevOut);
        dlg.InitVar();
        dlg.m_pInData = m_szDevIn;
        dlg.m_nInLen = kSignReqLen;
        dlg.m_pOutData = m_szDevOut;
        dlg.SetShowFlag(1);
        if (dlg.DoModal() != IDOK) {
            TakeDeviceRecord();
            return 0;
        }
        const int r = SetSignData(Credit(), m_szDevOut);
        GFWipeBuffer(m_szDevOut, kSignDataRecordSize);
        return r == 1 ? kStepAuth : 0;
    }
    CSerialProc* pad = GetMainPadSerial();
    if (pad) {
        if (!m_pSignPadDlg)
            m_pSignPadDlg = std::make_unique<CSignPadDlg>();
        CSignPadDlg& dlg = *m_pSignPadDlg;
        if (MakeSignReq(d, true, m_szDevIn) == 0)
            return 0;
        const bool sameDevice = PadIsReader();
        if (sameDevice)
            qx::SleepMs(kPadAfterReaderMs);
        std::memset(m_szDevOut, 0, sizeof m_szDevOut);
        dlg.m_pSerial[0] = pad;
        dlg.m_nSetting1 = sameDevice ? 0 : 1; // the pad dialog's reset keeps setting 1
        dlg.InitVar();
        dlg.m_pInData = m_szDevIn;
        dlg.m_nInLen = kSignReqLen;
        dlg.m_pOutData = m_szDevOut;
        dlg.m_nSetting1 = sameDevice ? 0 : 1;
        dlg.m_nSetting2 = 0;
        dlg.m_nSetting3 = 1;
        dlg.SetShowFlag(1);
        const int result = dlg.DoModal();
        dlg.m_pSerial[0] = nullptr;
        if (result == IDOK) {
            const int r = SetSignData(Credit(), m_szDevOut);
            GFWipeBuffer(m_szDevOut, kSignDataRecordSize);
            return r == 1 ? kStepAuth : 0;
        }
        if (GFDigitsToInt(m_szDevOut, 4) != 8210) {
            TakeDeviceRecord();
            return 0;
        }
    }
    // the pad did not answer, or its port is not open: the customer decides on the screen
    switch (GetPadFailChoice()) {
    case kPadFailContinue:
        m_szWorkRecord[kCwrSignFlag] = 'N';
        return kStepAuth;
    case kPadFailNotAnswered:
        SetError(8208, "사용자 화면 메세지 선택 처리 오류"_cp);
        return 0;
    default:
        SetError(8208, "패드 고장으로 사용자 선택 거래중지 처리"_cp);
        return 0;
    }
}

int CAuthCreditCls::GetPadFailChoice()
{
    char message[kPadFailChoiceLen];
    MakePadFailChoiceMsg(message);
    return RunScreenChoice(message);
}

int CAuthCreditCls::RunScreenChoice(const char* message)
{
    auto dlg = std::make_unique<CMessageConfirmDlg>();
    char out[kErrMsgBufferSize + 16] = {};
    const int limit = GFDigitsToInt(message, 2);
    dlg->InitVar();
    dlg->m_pInData = message + 2;
    dlg->m_nInLen = CMessageConfirmDlg::kInputLen;
    dlg->m_pOutData = out;
    dlg->m_nJobKind = CMessageConfirmDlg::kKindScreen;
    dlg->m_nSetting1 = 0;
    dlg->m_nSetting2 = 0;
    dlg->m_nSetting3 = 0;
    dlg->m_nTimeLimit = limit >= 1 && limit <= 99 ? limit : 10;
    dlg->m_strBtnCaption = TrimRight(message + 258, 32);
    const std::string letters(message + 290, 3);
    dlg->SetAnswerLetters(letters);
    dlg->SetShowFlag(1);
    const int result = dlg->DoModal();
    dlg.reset();
    if (result != IDOK)
        return kPadFailNotAnswered;
    if (out[0] == letters[0])
        return kPadFailContinue;
    if (out[1] == letters[1])
        return kPadFailStop;
    return kPadFailOther;
}

LRESULT CAuthCreditCls::OnMsgAuthReq(WPARAM, LPARAM)
{
    const int r = ServerExchange([this](char* send) { return MakeCreditAuth(Credit(), EnvRegConfig.LOG_MACADR, send); },
                                 m_cfg.DeadlineText);
    // the telegram carried the card data, PIN block and signature
    GFWipeBuffer(m_szSendBuf, sizeof m_szSendBuf);
    if (r != kExchangeOk || SetCreditRes(Credit(), m_szRecvBuf, m_nRecvLen, EnvRegConfig.EMV_CHECK) != 1) {
        ReportStep(kStepAuth, 0);
        return 0;
    }
    std::memcpy(m_szAnswer, m_szRecvBuf, sizeof m_szAnswer);
    m_nAnswerLen = m_nRecvLen;
    ReportStep(JobAdvance(), 1);
    return 0;
}

LRESULT CAuthCreditCls::OnMsgEmvAftProcReq(WPARAM, LPARAM)
{
    if (m_szWorkRecord[kCwrEmvFlag] != 'Y') {
        ReportStep(kStepPosRes, 1);
        return 0;
    }
    m_nDevInLen = MakeEmvAftProcReq(Credit(), m_szDevIn);
    const int result = RunReaderStep(CReaderAblityDlg::kKindEmvAftproc, Serial(m_nAnswerSlot), 0, 1, 1);
    // the approval stands whatever the reader says
    if (result != IDOK)
        QXLOG('W', Fn("OnMsgEmvAftProcReq").c_str(), "EMV 후처리 실패[%4.4s] 승인 유지"_cp, m_szDevOut);
    ReportStep(JobAdvance(), 1);
    return 0;
}

LRESULT CAuthCreditCls::OnMsgPosResReq(WPARAM, LPARAM)
{
    MaskCreditAnswer(m_szAnswer, m_nAnswerLen, m_pReqMsg, m_nReqLen);
    UpdateLogTid(m_szAnswer, m_nAnswerLen);
    ReportStep(kStepPosRes, SetResponse(m_szAnswer, m_nAnswerLen) ? 1 : 0);
    return 0;
}
