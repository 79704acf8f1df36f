#include "relay/jobs/AuthCreditKioskCls.h"

#include "relay/core/CommonFn.h"
#include "relay/core/DeviceSlot.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/core/SerialProc.h"
#include "relay/core/SharedRecords.h"
#include "relay/devices/KioskReaderDlg.h"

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

constexpr CreditJobSteps kKioskSteps{.OpenTr = kStepOpenTr,
                                     .EntryMode = kStepEntryMode,
                                     .Pin = kStepPin,
                                     .Sign = kStepSign,
                                     .Auth = kStepAuth,
                                     .EmvAftProc = kStepEmvAftProc,
                                     .PosRes = kStepPosRes,
                                     .EmvAftProcSetting2 = 0,
                                     .SignPadSetting2 = 1};

} // namespace

CAuthCreditKioskCls::CAuthCreditKioskCls(HWND owner)
    : CCreditJobBase(owner, KioskConfig(), kCreditFormKiosk, kKioskSteps)
{
    MapMessage(kStepMessages[1], &CAuthCreditKioskCls::OnMsgEntryModeReq);
    MapMessage(kStepMessages[2], &CAuthCreditKioskCls::OnMsgKioskCardReq);
    MapMessage(kStepMessages[4], &CAuthCreditKioskCls::OnMsgPadSignReq);
    MapMessage(kStepMessages[7], &CAuthCreditKioskCls::OnMsgCardReleaseReq);
}

CAuthCreditKioskCls::~CAuthCreditKioskCls() = default;

void CAuthCreditKioskCls::ResetExtras()
{
    CCreditJobBase::ResetExtras();
    m_nKioskSlot = 0;
    m_nPadSlot = 0;
    m_nCardReleased = 0;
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
    CCreditJobBase::BeginSteps();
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

CSerialProc* CAuthCreditKioskCls::PinPadSerial() const
{
    return PadSerial();
}

CSerialProc* CAuthCreditKioskCls::ChipReaderSerial() const
{
    return KioskSerial();
}

int CAuthCreditKioskCls::RunKioskReader(int kind, int inLength, char* out, int timeLimit)
{
    if (!m_pKioskDlg)
        m_pKioskDlg = std::make_unique<CKioskReaderDlg>();
    CKioskReaderDlg& dlg = *m_pKioskDlg;
    dlg.m_pSerial[0] = KioskSerial();
    dlg.InitVar();
    dlg.m_pInData = m_szDevIn;
    dlg.m_nInLen = inLength;
    dlg.m_pOutData = out;
    dlg.m_nJobKind = kind;
    dlg.m_nSetting1 = 0;
    dlg.m_nSetting2 = 0;
    dlg.m_nSetting3 = 0;
    dlg.SetShowFlag(1);
    dlg.m_nTimeLimit = timeLimit;
    const int result = dlg.DoModal();
    dlg.m_pSerial[0] = nullptr;
    return result;
}

LRESULT CAuthCreditKioskCls::OnMsgEntryModeReq(WPARAM, LPARAM)
{
    if (PosCardDataStep())
        return 0;
    if (m_pReqMsg[kPcrWcc] == ' ') {
        ReportStep(kStepCardRead, 1);
        return 0;
    }
    // a keyed card number ("!" too: the kiosk has no easy-pay hand-over): the kiosk reader encrypts it
    CardEncStep(KioskSerial(), m_nAnswerSlot);
    return 0;
}

LRESULT CAuthCreditKioskCls::OnMsgKioskCardReq(WPARAM, LPARAM)
{
    m_nDevInLen = MakeMsrCardReq(Credit(), "35", 'I', m_szDevIn);
    std::memset(m_szDevOut, 0, sizeof m_szDevOut);
    const int result =
        RunKioskReader(CKioskReaderDlg::kKindCardRead, m_nDevInLen, m_szDevOut, EnvRegConfig.CARDWAITTIME);
    // whatever the end: a card read through the stripe is out of the slot already
    m_nCardReleased = m_pKioskDlg->CardReleased() ? 1 : 0;
    if (result != IDOK) {
        TakeDeviceRecord();
        ReportStep(kStepCardRead, 0);
        return 0;
    }
    const int r = SetMsrIcCardReq(Credit(), m_szDevOut, m_pKioskDlg->m_nOutLen, "SetMsrIcCardReq");
    ReportStep(r == 1 ? kStepPin : kStepCardRead, r);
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
    // no pad, or its port did not open: the customer signs on the screen
    CSerialProc* pad = PadSerial();
    const int r = pad ? RunSignPad(pad, false) : RunSignScreen();
    return r == 1 ? kStepAuth : 0;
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
    // the release writes into its own buffer: the failed step's record stays as it is
    char out[kErrMsgBufferSize + 16] = {};
    // its result does not change the job: a card not taken in time still counts as released
    RunKioskReader(CKioskReaderDlg::kKindCardRelease, 0, out, kReleaseTimeLimit);
    if (fromFailure)
        PostMessage(WM_DLG_JOB_END, 0, 0);
    else
        ReportStep(JobAdvance(), 1);
    return 0;
}
