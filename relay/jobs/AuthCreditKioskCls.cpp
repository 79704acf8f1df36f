#include "relay/jobs/AuthCreditKioskCls.h"

#include "relay/core/CommonFn.h"
#include "relay/core/DeviceSlot.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/core/SerialProc.h"
#include "relay/core/SharedRecords.h"
#include "relay/devices/KioskReaderDlg.h"
#include "relay/devices/PadAblity1TrDlg.h"
#include "relay/devices/ReaderAblityDlg.h"
#include "relay/devices/SignPadDlg.h"
#include "relay/devices/SignScreenDlg.h"
#include "relay/jobs/AntiCancel.h"
#include "relay/jobs/JobHead.h"

#include <cstring>

namespace {

constexpr int kStepOpenTr = 1;
constexpr int kStepEntryMode = 2;
constexpr int kStepCardRead = 3;
constexpr int kStepPin = 4;
constexpr int kStepSign = 5;
constexpr int kStepAuth = 6;
constexpr int kStepEmvAftProc = 7;
constexpr int kStepCardRelease = 8;
constexpr int kStepPosRes = 9;

constexpr UINT kStepMessages[] = {0x431, 0x432, 0x433, 0x434, 0x435, 0x436, 0x437, 0x438, 0x439};
constexpr int kSuccessors[] = {2, 4, 4, 5, 6, 7, 8, 9, 0};

// the customer has this long to take the released card
constexpr int kReleaseTimeLimit = 10;

JobClassConfig MakeKioskConfig()
{
    JobClassConfig c;
    c.ClassName = "CAuthCreditKioskCls";
    c.JobCode = 1003;
    c.Result = JobResultMsg::Auth;
    c.Form = JobMainForm::Advance;
    c.StepCount = 9;
    c.StepMessages = kStepMessages;
    c.Successors = kSuccessors;
    c.NeedsDeadline = true;
    // the start opens only the kiosk reader and the main pad (BeginSteps)
    c.UsesDevices = false;
    c.StartText = "키오스크 신용 승인/취소 Class 시작"_cp;
    c.NullPointerText = "신용 요청 송/수신 포인트 버퍼 NULL Error"_cp;
    c.PortOpenText = "키오스크 리더기 시리얼 통신 연결 Error"_cp;
    c.DeadlineText = "클레스 메시지 데몬 처리 전체 시간 초과 오류"_cp;
    // a failure once the card may be in the slot releases it before the job ends
    c.FailRouteFirst = kStepCardRead;
    c.FailRouteLast = kStepAuth;
    c.FailRouteStep = kStepCardRelease;
    return c;
}

const JobClassConfig& KioskConfig()
{
    static const JobClassConfig config = MakeKioskConfig();
    return config;
}

} // namespace

CAuthCreditKioskCls::CAuthCreditKioskCls(HWND owner) : CJobBase(owner, KioskConfig())
{
    MapMessage(kStepMessages[0], &CAuthCreditKioskCls::OnMsgOpenTrReq);
    MapMessage(kStepMessages[1], &CAuthCreditKioskCls::OnMsgEntryModeReq);
    MapMessage(kStepMessages[2], &CAuthCreditKioskCls::OnMsgKioskCardReq);
    MapMessage(kStepMessages[3], &CAuthCreditKioskCls::OnMsgPadPinReq);
    MapMessage(kStepMessages[4], &CAuthCreditKioskCls::OnMsgPadSignReq);
    MapMessage(kStepMessages[5], &CAuthCreditKioskCls::OnMsgAuthReq);
    MapMessage(kStepMessages[6], &CAuthCreditKioskCls::OnMsgEmvAftProcReq);
    MapMessage(kStepMessages[7], &CAuthCreditKioskCls::OnMsgCardReleaseReq);
    MapMessage(kStepMessages[8], &CAuthCreditKioskCls::OnMsgPosResReq);
}

CAuthCreditKioskCls::~CAuthCreditKioskCls() = default;

void CAuthCreditKioskCls::ResetExtras()
{
    m_nKind = 0;
    m_credit = CreditJobData{};
    m_nKioskSlot = 0;
    m_nPadSlot = 0;
    m_nCardReleased = 0;
}

CreditJobData& CAuthCreditKioskCls::Credit()
{
    m_credit.Form = &kCreditFormKiosk;
    m_credit.ClassName = m_cfg.ClassName;
    m_credit.Work = m_szWorkRecord;
    m_credit.Request = m_pReqMsg;
    m_credit.RequestLength = m_nReqLen;
    m_credit.AnswerSlot = m_nAnswerSlot;
    m_credit.ErrRecord = m_szErrMsg;
    return m_credit;
}

void CAuthCreditKioskCls::TakeDeviceRecord()
{
    std::memcpy(m_szErrMsg, m_szDevOut, kErrMsgRecordLen);
    m_szErrMsg[kErrMsgRecordLen] = '\0';
}

int CAuthCreditKioskCls::SlotPortOpen(int slot, const char* method, const char* unsetText, const char* inUseText)
{
    const std::string fn = Fn(method);
    DeviceInfo device;
    if (slot < 1 || slot > kDeviceSlotCount || device.Load(slot) != 1) {
        QXLOG('W', fn.c_str(), "%s", unsetText);
        if (slot >= 1 && slot <= kDeviceSlotCount)
            m_pSerial[slot - 1].reset();
        return 0;
    }
    auto& serial = m_pSerial[slot - 1];
    if (serial && serial->m_bOpen.load()) {
        QXLOG('W', fn.c_str(), "%s", inUseText);
        return 1;
    }
    auto created = std::make_unique<CSerialProc>(slot);
    if (!created->Open(device.Port, device.BaudRate)) {
        QXLOG('E', fn.c_str(), "Device[%d] 시리얼 Open Error!  Port:[%ld], Bauud:[%ld]"_cp, slot,
              static_cast<long>(device.Port), static_cast<long>(device.BaudRate));
        serial.reset();
        return 0;
    }
    serial = std::move(created);
    return 1;
}

int CAuthCreditKioskCls::KioskPortOpen(int slot)
{
    if (SlotPortOpen(slot, "KioskPortOpen", "키오스크 장치 설정 오류. 예외 처리 진행"_cp,
                     "키오스크 시리얼 통신 클래스 이미 사용 중"_cp) != 1)
        return 0;
    m_nAnswerSlot = slot;
    return 1;
}

int CAuthCreditKioskCls::MainPadPortOpen(int slot)
{
    // a pad that does not open leaves the job without a pad: the signature goes to the screen
    SlotPortOpen(slot, "MainPadPortOpen", "서명패드 장치 설정 오류. 예외 처리 진행"_cp,
                 "서명패드 시리얼 통신 클래스 이미 사용 중"_cp);
    return 1;
}

void CAuthCreditKioskCls::BeginSteps()
{
    m_nKioskSlot = FindKioskReaderSlot();
    if (m_nKioskSlot == 0) {
        SetError(8204, "리더기 장치 환경 설정 Error"_cp);
        PostMessage(WM_DLG_JOB_END, 0, 0);
        return;
    }
    if (KioskPortOpen(m_nKioskSlot) != 1) {
        SetError(8300, m_cfg.PortOpenText);
        PostMessage(WM_DLG_JOB_END, 0, 0);
        return;
    }
    m_nPadSlot = FindMainPadSlot();
    if (m_nPadSlot != 0)
        MainPadPortOpen(m_nPadSlot);
    else
        QXLOG('I', Fn("OnDlgJobStart").c_str(), "서명패드 미사용"_cp);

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

void CAuthCreditKioskCls::BeforePortsClose()
{
    if (!m_pKioskDlg)
        return;
    // the dialog's runs have detached the port: the initialisation goes through its port member
    m_pKioskDlg->m_pSerial[0] = KioskSerial();
    if (m_pKioskDlg->m_pSerial[0])
        m_pKioskDlg->InitMsrComSend();
    m_pKioskDlg->m_pSerial[0] = nullptr;
}

LRESULT CAuthCreditKioskCls::OnMsgOpenTrReq(WPARAM, LPARAM)
{
    ::OnMsgOpenTrReq(*this, kAntiCancelCredit, kStepOpenTr);
    return 0;
}

int CAuthCreditKioskCls::RunReaderStep(int kind, int setting1, int setting2, int setting3)
{
    if (!m_pAblityDlg)
        m_pAblityDlg = std::make_unique<CReaderAblityDlg>();
    CReaderAblityDlg& dlg = *m_pAblityDlg;
    std::memset(m_szDevOut, 0, sizeof m_szDevOut);
    dlg.m_pSerial[0] = KioskSerial();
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

LRESULT CAuthCreditKioskCls::OnMsgEntryModeReq(WPARAM, LPARAM)
{
    CreditJobData& d = Credit();
    if (d.TelegramCode == 1060) {
        SetPosCardData(d);
        m_nAnswerSlot = d.AnswerSlot;
        ReportStep(m_szWorkRecord[kCwrSignFlag] == 'C' ? kStepSign : kStepAuth, 1);
        return 0;
    }
    if (m_pReqMsg[kPcrWcc] == ' ') {
        ReportStep(kStepCardRead, 1);
        return 0;
    }
    // a keyed card number ("!" too: the kiosk has no easy-pay hand-over): the kiosk reader encrypts it
    m_nDevInLen = MakeCardEncReq(d, m_szDevIn);
    const int result = RunReaderStep(CReaderAblityDlg::kKindCardEnc, 1, 1, 1);
    GFWipeBuffer(m_szDevIn, static_cast<size_t>(m_nDevInLen));
    if (result != IDOK) {
        TakeDeviceRecord();
        ReportStep(kStepEntryMode, 0);
        return 0;
    }
    SetMsrCardEnc(Credit(), m_szDevOut, m_pAblityDlg->m_nOutLen);
    ReportStep(kStepPin, 1);
    return 0;
}

LRESULT CAuthCreditKioskCls::OnMsgKioskCardReq(WPARAM, LPARAM)
{
    if (!m_pKioskDlg)
        m_pKioskDlg = std::make_unique<CKioskReaderDlg>();
    CKioskReaderDlg& dlg = *m_pKioskDlg;
    m_nDevInLen = MakeMsrCardReq(Credit(), "35", 'I', m_szDevIn);
    std::memset(m_szDevOut, 0, sizeof m_szDevOut);
    dlg.m_pSerial[0] = KioskSerial();
    dlg.InitVar();
    dlg.m_pInData = m_szDevIn;
    dlg.m_nInLen = m_nDevInLen;
    dlg.m_pOutData = m_szDevOut;
    dlg.m_nJobKind = CKioskReaderDlg::kKindCardRead;
    dlg.m_nSetting1 = 0;
    dlg.m_nSetting2 = 0;
    dlg.m_nSetting3 = 0;
    dlg.SetShowFlag(1);
    dlg.m_nTimeLimit = EnvRegConfig.CARDWAITTIME;
    const int result = dlg.DoModal();
    dlg.m_pSerial[0] = nullptr;
    // whatever the end: a card read through the stripe is out of the slot already
    m_nCardReleased = dlg.CardReleased() ? 1 : 0;
    if (result != IDOK) {
        TakeDeviceRecord();
        ReportStep(kStepCardRead, 0);
        return 0;
    }
    const int r = SetMsrIcCardReq(Credit(), m_szDevOut, dlg.m_nOutLen, "SetMsrIcCardReq");
    ReportStep(r == 1 ? kStepPin : kStepCardRead, r);
    return 0;
}

LRESULT CAuthCreditKioskCls::OnMsgPadPinReq(WPARAM, LPARAM)
{
    if (m_szWorkRecord[kCwrPinFlag] != 'C') {
        ReportStep(kStepSign, 1);
        return 0;
    }
    CSerialProc* pad = PadSerial();
    if (!pad) {
        SetError(9999, "핀거래 서명패드 미사용 거래중지"_cp);
        ReportStep(kStepPin, 0);
        return 0;
    }
    if (!m_pPadDlg)
        m_pPadDlg = std::make_unique<CPadAblity1TrDlg>();
    CPadAblity1TrDlg& dlg = *m_pPadDlg;
    m_nDevInLen = MakePadPinReq(Credit(), m_szDevIn);
    std::memset(m_szDevOut, 0, sizeof m_szDevOut);
    dlg.m_pSerial[0] = pad;
    dlg.InitVar();
    dlg.m_pInData = m_szDevIn;
    dlg.m_nInLen = m_nDevInLen;
    dlg.m_pOutData = m_szDevOut;
    dlg.m_nJobKind = CPadAblity1TrDlg::kKindPinEnc;
    dlg.m_nSetting1 = 1;
    dlg.m_nSetting2 = 1;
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

LRESULT CAuthCreditKioskCls::OnMsgPadSignReq(WPARAM, LPARAM)
{
    if (m_szWorkRecord[kCwrSignFlag] == 'N') {
        ReportStep(kStepAuth, 1);
        return 0;
    }
    if (m_pReqMsg[kPcrSignKbn] == 'R' && SignDataRecord[kSignDataFlagOffset] == 'Y') {
        const int r = SetSignData(Credit(), SignDataRecord);
        ReportStep(r == 1 ? kStepAuth : kStepSign, r);
        return 0;
    }
    const int next = RunSign();
    ReportStep(next != 0 ? next : kStepSign, next != 0 ? 1 : 0);
    return 0;
}

int CAuthCreditKioskCls::RunSign()
{
    CreditJobData& d = Credit();
    CSerialProc* pad = PadSerial();
    if (!pad) {
        // no pad, or its port did not open: the customer signs on the screen
        if (!m_pSignScreenDlg)
            m_pSignScreenDlg = std::make_unique<CSignScreenDlg>();
        CSignScreenDlg& dlg = *m_pSignScreenDlg;
        const int length = MakeSignReq(d, false, m_szDevIn);
        if (length == 0)
            return 0;
        std::memset(m_szDevOut, 0, sizeof m_szDevOut);
        dlg.InitVar();
        dlg.m_pInData = m_szDevIn;
        dlg.m_nInLen = length;
        dlg.m_pOutData = m_szDevOut;
        dlg.SetShowFlag(1);
        if (dlg.DoModal() != IDOK) {
            TakeDeviceRecord();
            return 0;
        }
    } else {
        if (!m_pSignPadDlg)
            m_pSignPadDlg = std::make_unique<CSignPadDlg>();
        CSignPadDlg& dlg = *m_pSignPadDlg;
        const int length = MakeSignReq(d, true, m_szDevIn);
        if (length == 0)
            return 0;
        std::memset(m_szDevOut, 0, sizeof m_szDevOut);
        dlg.m_pSerial[0] = pad;
        dlg.m_nSetting1 = 1; // the pad dialog's reset keeps setting 1
        dlg.InitVar();
        dlg.m_pInData = m_szDevIn;
        dlg.m_nInLen = length;
        dlg.m_pOutData = m_szDevOut;
        dlg.m_nSetting1 = 1;
        dlg.m_nSetting2 = 1;
        dlg.m_nSetting3 = 1;
        dlg.SetShowFlag(1);
        const int result = dlg.DoModal();
        dlg.m_pSerial[0] = nullptr;
        if (result != IDOK) {
            TakeDeviceRecord();
            return 0;
        }
    }
    const int r = SetSignData(Credit(), m_szDevOut);
    GFWipeBuffer(m_szDevOut, kSignDataRecordSize);
    return r == 1 ? kStepAuth : 0;
}

LRESULT CAuthCreditKioskCls::OnMsgAuthReq(WPARAM, LPARAM)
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

LRESULT CAuthCreditKioskCls::OnMsgEmvAftProcReq(WPARAM, LPARAM)
{
    if (m_szWorkRecord[kCwrEmvFlag] != 'Y') {
        ReportStep(JobAdvance(), 1);
        return 0;
    }
    m_nDevInLen = MakeEmvAftProcReq(Credit(), m_szDevIn);
    const int result = RunReaderStep(CReaderAblityDlg::kKindEmvAftproc, 0, 0, 1);
    // the approval stands whatever the reader says
    if (result != IDOK)
        QXLOG('W', Fn("OnMsgEmvAftProcReq").c_str(), "EMV 후처리 실패[%4.4s] 승인 유지"_cp, m_szDevOut);
    ReportStep(JobAdvance(), 1);
    return 0;
}

LRESULT CAuthCreditKioskCls::OnMsgCardReleaseReq(WPARAM w, LPARAM l)
{
    // a failed step routed here: release, then end with that step's record
    const bool fromFailure = w == WM_DLG_JOB_END && l == 0;
    if (m_nCardReleased) {
        if (fromFailure)
            PostMessage(WM_DLG_JOB_END, 0, 0);
        else
            MsgCheckSend(kStepPosRes);
        return 0;
    }
    if (!m_pKioskDlg)
        m_pKioskDlg = std::make_unique<CKioskReaderDlg>();
    CKioskReaderDlg& dlg = *m_pKioskDlg;
    // the release writes into its own buffer: the failed step's record stays as it is
    char out[kErrMsgBufferSize + 16] = {};
    dlg.m_pSerial[0] = KioskSerial();
    dlg.InitVar();
    dlg.m_pInData = m_szDevIn;
    dlg.m_nInLen = 0;
    dlg.m_pOutData = out;
    dlg.m_nJobKind = CKioskReaderDlg::kKindCardRelease;
    dlg.m_nSetting1 = 0;
    dlg.m_nSetting2 = 0;
    dlg.m_nSetting3 = 0;
    dlg.SetShowFlag(1);
    dlg.m_nTimeLimit = kReleaseTimeLimit;
    // its result does not change the job: a card not taken in time still counts as released
    dlg.DoModal();
    dlg.m_pSerial[0] = nullptr;
    if (fromFailure)
        PostMessage(WM_DLG_JOB_END, 0, 0);
    else
        ReportStep(JobAdvance(), 1);
    return 0;
}

LRESULT CAuthCreditKioskCls::OnMsgPosResReq(WPARAM, LPARAM)
{
    MaskCreditAnswer(m_szAnswer, m_nAnswerLen, m_pReqMsg, m_nReqLen);
    UpdateLogTid(m_szAnswer, m_nAnswerLen);
    ReportStep(kStepPosRes, SetResponse(m_szAnswer, m_nAnswerLen) ? 1 : 0);
    return 0;
}
