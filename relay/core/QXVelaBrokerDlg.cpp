/*
 * Runs the broker's main window: it takes each request the POS side or the HTTP front end leaves
 * in the shared command block, hands it to a job window and writes the answer back into the block.
 * A request is checked in OnVelaBrokerMsgReq, copied into m_szReqMsg and passed along by posted
 * messages: OnDlgJobStart, then the request handler for its class, then the job window, then the
 * matching result handler (FinishJob and TakeJobResult), then OnDlgMainProcess, OnDlgJobEnd and
 * finally SetMsgMapData and ProcessEnd. m_nIdle lets only one job hold the shared buffers at a
 * time, and ResetJobState frees them again. Refusals are queued with their own record and
 * requester. At start, and again after each successful step, OnDlgJobInternal works through reader
 * info, integrity check, key exchange and update for the certified device slots.
 */
#include "relay/core/QXVelaBrokerDlg.h"

#include "platform/Clock.h"
#include "platform/Endpoint.h"
#include "platform/MachineInfo.h"
#include "relay/core/CommandBlock.h"
#include "relay/core/CommonFn.h"
#include "relay/core/DeviceSlot.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/HttpServerApp.h"
#include "relay/core/IntegrityHistory.h"
#include "relay/core/JsonText.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/core/PosInfoTable.h"
#include "relay/core/PosTelegramLog.h"
#include "relay/core/ProgramInfo.h"
#include "relay/core/Settings.h"
#include "relay/core/SharedRecords.h"
#include "relay/core/TrayMenu.h"
#include "shared/ui/QXMessageBox.h"

#include <QKeyEvent>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Prefix that Fn puts before each method name in log lines.
constexpr const char* kClass = "CQXVelaBrokerDlg";
// Upper bound for notifying the POS window, so a hung POS window cannot hold this thread for more
// than three seconds.
constexpr UINT kAnswerNoticeTimeoutMs = 3000;
// Pause taken by OnDlgJobInternal before each start-up step.
constexpr int kStepPauseMs = 100;

// Builds the log name, e.g. Fn("ProcessEnd") gives "CQXVelaBrokerDlg::ProcessEnd".
std::string Fn(const char* method)
{
    return std::string(kClass) + "::" + method;
}

// JobClass values are used directly as indices into m_jobs.
int Index(JobClass c)
{
    return static_cast<int>(c);
}

struct TelegramJob
{
    int code;
    int jobCode;
};

// Payment telegram codes and the job that serves them.
constexpr TelegramJob kTelegramJobs[] = {
    {1010, 1003}, {1011, 1003}, {1012, 1003}, {1050, 1003}, {1051, 1003}, {1052, 1003}, {1060, 1003}, {8080, 1004},
    {8081, 1004}, {8084, 1004}, {5010, 1005}, {5050, 1005}, {4010, 1006}, {4050, 1006}, {4080, 1006}, {3010, 1007},
    {3011, 1007}, {3050, 1007}, {3051, 1007}, {3080, 1007}, {3081, 1007}, {6080, 1008}, {8071, 1009}, {8050, 1010},
    {8051, 1010}, {8053, 1010}, {1014, 1011}, {8040, 1012}, {8041, 1012}, {8042, 1012}, {8043, 1012}, {8072, 1013},
    {8046, 1014}, {8047, 1014}, {8030, 1015}, {8031, 1015}, {8036, 1015}, {1070, 1016}, {8099, 1017}, {8020, 1018},
    {8021, 1018}, {8056, 1019}, {8057, 1019}, {8066, 1020}, {8067, 1020},
};

// code holds the two letters that open an ability request, plus a terminator.
struct AblityJob
{
    char code[3];
    int jobCode;
    int kind; // kind of CAblityAuth; 0 for the key exchange
};

// Looked up in two ways: by letters in GetAblityJobCode and by job code in OnJobClassAblityreq,
// which takes the kind from the row. "KC" has kind 0 and is handled before that lookup.
constexpr AblityJob kAblityJobs[] = {
    {"PC", 1050, 1}, {"KC", 1000, 0}, {"RC", 1051, 2}, {"PS", 1052, 3},
    {"SN", 1056, 4}, {"PP", 1053, 5}, {"QC", 1054, 6}, {"LC", 1055, 7},
};

// The payment job window of a job code (1003 is chosen apart by the kiosk mode).
struct AuthJobClass
{
    int jobCode;
    JobClass jobClass;
    // When true, the job gets m_szDeadline, the CmdDate of the request.
    bool deadline;
};

// Used both to start a job (OnDlgClassAuthReq) and to finish it (OnDlgClassAuthRes), so a row's
// jobClass names the m_jobs slot both ways. Codes 1008, 1009 and 1013 share AuthEtc and are told
// apart by m_nKind.
constexpr AuthJobClass kAuthJobClasses[] = {
    {1004, JobClass::AuthCashChip, true}, {1005, JobClass::AuthCash, true},     {1006, JobClass::AuthMember, true},
    {1007, JobClass::AuthPoint, true},    {1008, JobClass::AuthEtc, false},     {1009, JobClass::AuthEtc, false},
    {1010, JobClass::AuthZeroPay, true},  {1011, JobClass::AuthUPayQR, true},   {1012, JobClass::AuthKakaoPay, true},
    {1013, JobClass::AuthEtc, false},     {1014, JobClass::AuthAlipay, true},   {1015, JobClass::AuthSSGPay, true},
    {1016, JobClass::AuthBLCheck, true},  {1017, JobClass::TotalEasyPay, true}, {1018, JobClass::AuthLPay, true},
    {1019, JobClass::AuthWeChat, true},   {1020, JobClass::AuthPayPro, true},
};

// Linear search that returns the first row with this code, or nullptr for unlisted codes, 1003
// among them.
const AuthJobClass* FindAuthJobClass(int jobCode)
{
    for (const auto& row : kAuthJobClasses)
        if (row.jobCode == jobCode)
            return &row;
    return nullptr;
}

// The device-function answers that carry what the customer entered or showed: the customer number
// (PC), the signature data (PS, SN) and the scanned code (QC) are kept out of the log.
struct AblityAnswerMask
{
    int jobCode;
    telegramlog::MaskRange range;
};

// Rows are matched by job code in LogAblityAnswer, and the 1052 row also serves 1056. The ranges
// go unchanged to telegramlog::DumpMasked.
constexpr AblityAnswerMask kAblityAnswerMasks[] = {
    {1050, {2, 49}},
    {1052, {17, 1539}},
    {1054, {5, 1036}},
};

} // namespace

// Every message and tray command handler is mapped before the tray icon is created with this
// window's handle.
CQXVelaBrokerDlg::CQXVelaBrokerDlg()
{
    // The main window sits behind the tray icon for the whole run.
    SetShowFlag(0);
    MapMessage(WM_VELABROKER_MSG_REQ, &CQXVelaBrokerDlg::OnVelaBrokerMsgReq);
    MapMessage(WM_VELABROKER_MSG_ETC, &CQXVelaBrokerDlg::OnVelaBrokerMsgEtc);
    MapMessage(WM_DLG_JOB_START, &CQXVelaBrokerDlg::OnDlgJobStart);
    MapMessage(WM_DLG_MAIN_PROCESS, &CQXVelaBrokerDlg::OnDlgMainProcess);
    MapMessage(WM_DLG_JOB_END, &CQXVelaBrokerDlg::OnDlgJobEnd);
    MapMessage(WM_JOB_CLASS_ABLITY_RES, &CQXVelaBrokerDlg::OnJobClassAblityres);
    MapMessage(WM_DLG_CLASS_AUTH_RES, &CQXVelaBrokerDlg::OnDlgClassAuthRes);
    MapMessage(WM_JOB_CLASS_INTERNAL_RES, &CQXVelaBrokerDlg::OnJobClassInternalres);
    MapMessage(WM_DLG_JOB_INTERNAL, &CQXVelaBrokerDlg::OnDlgJobInternal);
    MapMessage(WM_JOB_CLASS_ABLITY_REQ, &CQXVelaBrokerDlg::OnJobClassAblityreq);
    MapMessage(WM_DLG_CLASS_AUTH_REQ, &CQXVelaBrokerDlg::OnDlgClassAuthReq);
    MapMessage(WM_JOB_CLASS_INTERNAL_REQ, &CQXVelaBrokerDlg::OnJobClassInternalreq);
    MapMessage(WM_TRAY_AUTH_RESULT, &CQXVelaBrokerDlg::OnTrayAuthResult);
    MapMessage(WM_HTTP_ANSWER, &CQXVelaBrokerDlg::OnHttpAnswer);
    MapMessage(WM_TRAY_NOTIFY, &CQXVelaBrokerDlg::OnTrayNotify);
    MapCommand(ID_TRAY_INFO, &CQXVelaBrokerDlg::OnTrayInfo);
    MapCommand(ID_TRAY_CONFIG, &CQXVelaBrokerDlg::OnTrayConfig);
    MapCommand(ID_TRAY_UPDATE, &CQXVelaBrokerDlg::OnTrayUpdate);
    MapCommand(ID_TRAY_INTEG, &CQXVelaBrokerDlg::OnTrayInteg);
    MapCommand(ID_TRAY_KEYCHANGE, &CQXVelaBrokerDlg::OnTrayKeyChange);
    MapCommand(ID_TRAY_EXIT, &CQXVelaBrokerDlg::OnTrayExit);
    MapCommand(ID_TRAY_SHOPINFO, &CQXVelaBrokerDlg::OnTrayShopInfo);
    MapCommand(ID_TRAY_SOLOPAYMENT, &CQXVelaBrokerDlg::OnTraySoloPayment);
    MapCommand(ID_TRAY_FIRMWARE, &CQXVelaBrokerDlg::OnTrayFirmware);
    MapCommand(ID_TRAY_LOG, &CQXVelaBrokerDlg::OnTrayLog);
    MapCommand(ID_TRAY_START, &CQXVelaBrokerDlg::OnTrayStart);
    m_tray = std::make_unique<CTrayIcon>(GetSafeHwnd());
}

// Teardown order: the tray and the job windows go first, then the HTTP front end, which was given
// m_pMsgMap in OpenHttp. It has to stop before the block is wiped and unmapped.
CQXVelaBrokerDlg::~CQXVelaBrokerDlg()
{
    RemoveTrayIcon();
    DestroyJobs();
    CloseHttp();
    // m_bMapped is set only when OnCreate has opened the block.
    if (m_bMapped) {
        // The block's file outlives the program: a clean end leaves no request or answer in it.
        GFWipeBuffer(m_pMsgMap->InMsgLen, sizeof m_pMsgMap->InMsgLen);
        GFWipeBuffer(m_pMsgMap->InMsg, sizeof m_pMsgMap->InMsg);
        GFWipeBuffer(m_pMsgMap->OutMsgLen, sizeof m_pMsgMap->OutMsgLen);
        GFWipeBuffer(m_pMsgMap->OutMsg, sizeof m_pMsgMap->OutMsg);
        m_bMapped = 0;
        m_pMsgMap = nullptr;
        m_mapping.Close();
        QXLOG('I', Fn("OnDestroy").c_str(), "매핑 파일 핸들 종료"_cp);
    }
    // The local request and answer copies can hold payment data, so they are wiped as well.
    GFWipeBuffer(m_szJobReqMsg, sizeof m_szJobReqMsg);
    GFWipeBuffer(m_szJobResMsg, sizeof m_szJobResMsg);
    GFWipeBuffer(m_szReqMsg, sizeof m_szReqMsg);
    GFWipeBuffer(m_szResMsg, sizeof m_szResMsg);
}

// Each live job window is destroyed and its owner released; empty slots are skipped.
void CQXVelaBrokerDlg::DestroyJobs()
{
    for (auto& job : m_jobs) {
        if (job) {
            job->DestroyWindow();
            job.reset();
        }
    }
}

// On failure the window is not created and errno goes to the log. Otherwise the whole block is
// zeroed, because its file outlives a run and may still hold an earlier run's request.
bool CQXVelaBrokerDlg::OnCreate()
{
    if (!m_mapping.Open(kCommandBlockName, kCommandBlockSize)) {
        QXLOG('F', Fn("OnCreate").c_str(), "맵핑 파일 만들기 오류 [Error Code:%ld]"_cp, static_cast<long>(errno));
        return false;
    }
    m_pMsgMap = static_cast<CommandBlock*>(m_mapping.Data());
    std::memset(m_pMsgMap, 0, kCommandBlockSize);
    m_bMapped = 1;
    return true;
}

BOOL CQXVelaBrokerDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    Initialize();
    return TRUE;
}

// Order matters here. The registry settings are read before the message box and slot setup that
// use them, the endpoint and daemon handle are published before any request can arrive, and
// ResetJobState marks the window idle before the start-up chain is posted.
void CQXVelaBrokerDlg::Initialize()
{
    // The information window's controls are built when it is first opened (ShowProgramInfo):
    // their fonts and layout cost the start a good part of its time; the title is the tray's.
    setWindowTitle(QStringLiteral("VelaBroker 프로그램 정보"));
    AddTrayIcon();
    GetEvnRegConfig();
    CQXMessageBox::SetScreenInfo(EnvRegConfig.SCREENINFO);
    CQXMessageBox::SetForceForeground(EnvRegConfig.DMFOCUS != 0);
    LoadDeviceSlots();
    LoadPosInfoTable();

    // Lists the three broker messages and the eleven tray command ids that the published endpoint
    // is to carry.
    qx::EndpointFilter filter;
    filter.messages = {WM_VELABROKER_MSG_ETC, WM_VELABROKER_MSG_REQ, WM_VELABROKER_MSG_RES};
    filter.commandIds = {ID_TRAY_INFO,      ID_TRAY_CONFIG, ID_TRAY_UPDATE,   ID_TRAY_INTEG,
                         ID_TRAY_KEYCHANGE, ID_TRAY_EXIT,   ID_TRAY_SHOPINFO, ID_TRAY_SOLOPAYMENT,
                         ID_TRAY_FIRMWARE,  ID_TRAY_LOG,    ID_TRAY_START};
    if (!PublishEndpoint(filter))
        QXLOG('F', Fn("OnInitDialog").c_str(), "데몬 윈도우 연결 지점 생성 오류"_cp);
    SetDaemonHandle();
    ResetJobState();

    // Posts the update command at most once per day, when CHKUPD is on.
    if (IsUpdateCheckDue()) {
        m_nUpdateCheck = 1;
        PostMessage(WM_COMMAND, ID_TRAY_UPDATE, 0);
    }
    // Posted rather than called, so the start-up chain runs from the message loop after
    // initialisation has finished.
    PostMessage(WM_DLG_JOB_INTERNAL, 0, 0);
    // Opened last, because OpenHttp hands the server the mapped block and this window's handle.
    OpenHttp();
}

// Picks out Escape, Return and keypad Enter, the keys with which a dialog ends itself by default.
bool CQXVelaBrokerDlg::PreTranslateKey(const QKeyEvent& key)
{
    return key.key() == Qt::Key_Escape || key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter;
}

// Sets the five start-up flags directly instead of through the internal chain. OnVelaBrokerMsgReq
// reads readerInfo and integrityOk; OnDlgJobInternal reads readerInfo, integrityDone, keyChange
// and update.
void CQXVelaBrokerDlg::SetStartupFlagsForTest(int readerInfo, int integrityDone, int keyChange, int update,
                                              int integrityOk)
{
    m_nReaderInfoFlag = readerInfo;
    m_nIntegrityDoneFlag = integrityDone;
    m_nKeyChangeFlag = keyChange;
    m_nUpdateFlag = update;
    m_nIntegrityOkFlag = integrityOk;
}

// ---- job codes and slots -----------------------------------------------------------------------

int CQXVelaBrokerDlg::GetTelegramJobCode(const char* request)
{
    // Reads the first four characters as a number, e.g. "8080…" gives 8080 and then job 1004. An
    // unlisted code gives 0, which OnDlgClassAuthReq refuses with 8106.
    const int code = GFDigitsToInt(request, 4);
    for (const auto& row : kTelegramJobs)
        if (row.code == code)
            return row.jobCode;
    return 0;
}

// Compares only the first two bytes, e.g. "KC" gives 1000. No match gives 0, which leaves kind 0
// in OnJobClassAblityreq and is refused with 8106.
int CQXVelaBrokerDlg::GetAblityJobCode(const char* request)
{
    for (const auto& row : kAblityJobs)
        if (std::memcmp(request, row.code, 2) == 0)
            return row.jobCode;
    return 0;
}

bool CQXVelaBrokerDlg::IsKioskMode()
{
    // Slot 3 does not count.
    const int slot = FindDeviceSlot([](const DeviceInfo& info) { return info.IsKiosk == 1; });
    // No kiosk slot (0) and slot 3 both give false.
    return slot == 1 || slot == 2;
}

// Gives the number of a certified slot that still needs this step, or 0. Each job code is tied to
// its own pending flag; any other code, 1110 included, never matches and gives 0.
int CQXVelaBrokerDlg::FindSlotForInternalJob(int jobCode)
{
    return FindDeviceSlot([jobCode](const DeviceInfo& info) {
        return info.IsCertified == 1 &&
               ((jobCode == 1000 && info.KeyExchangeDone == 0) || (jobCode == 1001 && info.ReaderInfoReceived == 0) ||
                (jobCode == 1002 && info.IntegrityDone == 0));
    });
}

namespace {

// 1 unless some configured certified slot matches.
int NoCertifiedSlot(const std::function<bool(const DeviceInfo&)>& matches)
{
    // Inverts the search: 1 means the step is done for every certified slot. For example, two
    // certified slots with one still at IntegrityDone 0 give 0.
    return FindDeviceSlot([&](const DeviceInfo& info) { return info.IsCertified == 1 && matches(info); }) == 0 ? 1 : 0;
}

} // namespace

int CQXVelaBrokerDlg::IsReaderInfoDone()
{
    return NoCertifiedSlot([](const DeviceInfo& info) { return info.ReaderInfoReceived == 0; });
}

int CQXVelaBrokerDlg::IsIntegrityDone()
{
    return NoCertifiedSlot([](const DeviceInfo& info) { return info.IntegrityDone == 0; });
}

int CQXVelaBrokerDlg::IsIntegrityOk()
{
    // A check that brought no answer (fault) does not block.
    return NoCertifiedSlot([](const DeviceInfo& info) { return info.IntegrityResult == kIntegrityFailed; });
}

// Due when the stored CHKDATE differs from the current time stamp in its first eight characters.
// GFGetNowTime fills 14 characters plus the terminator.
int CQXVelaBrokerDlg::IsUpdateCheckDue()
{
    if (EnvRegConfig.CHKUPD == 0)
        return 0;
    char today[15];
    GFGetNowTime(today);
    return std::memcmp(EnvRegConfig.CHKDATE, today, 8) != 0 ? 1 : 0;
}

// ---- intake --------------------------------------------------------------------------------------

CQXVelaBrokerDlg::Requester CQXVelaBrokerDlg::RequesterOf(WPARAM wParam, LPARAM origin) const
{
    // The HTTP front end names its request in wParam; the POS-side module sends 0.
    Requester requester;
    // A request that names neither origin is taken to come from whichever channel
    // HTTP_FUNCTION_USE enables.
    if (origin == kReqOriginHttp) {
        requester.channel = Channel::Http;
        requester.httpSession = static_cast<int>(wParam);
    } else if (origin == kReqOriginModule) {
        requester.channel = Channel::Module;
    } else {
        requester.channel = EnvRegConfig.HTTP_FUNCTION_USE != 0 ? Channel::Http : Channel::Module;
    }
    return requester;
}

// Each Refuse posts exactly one WM_DLG_MAIN_PROCESS, and each such message pops one refusal, so
// the queue drains in order. The tick lets ProcessEnd log the time from refusal to answer.
void CQXVelaBrokerDlg::Refuse(int code, const char* text, const Requester& requester)
{
    // A refusal keeps its own record and requester, so a job finishing meanwhile keeps its answer.
    Refusal refusal{};
    GFSetErrMsg(code, text, refusal.record);
    refusal.requester = requester;
    refusal.tick = std::chrono::steady_clock::now();
    m_refusals.push_back(refusal);
    PostMessage(WM_DLG_MAIN_PROCESS, WM_VELABROKER_MSG_REQ, 0);
}

// Only the first failing check refuses, in this order: wrong channel for the setting, busy,
// integrity failed, reader not ready, then block fields and length. An accepted request is copied,
// the block is marked taken and the job starts. The handler returns 1 in every case.
LRESULT CQXVelaBrokerDlg::OnVelaBrokerMsgReq(WPARAM wParam, LPARAM lParam)
{
    const std::string fn = Fn("OnVelaBrokerMsgReq");
    // Null before OnCreate succeeds and after teardown.
    CommandBlock* block = m_pMsgMap;
    if (block == nullptr)
        return 1;
    QXLOG('N', fn.c_str(),
          "★데몬 명령 시작[데몬상태:%d, CmdKind:%c, CmdStatus:%c, CmdType:%c, CmdDate:%-14.14s, InMsgLen:%-4.4s]"_cp,
          m_nIdle, block->CmdKind, block->CmdStatus, block->CmdType, block->CmdDate, block->InMsgLen);

    // The length must be four digits within the request area; anything else is a broken request.
    bool lengthOk = true;
    // E.g. "0123" gives 123; "12a4" fails the digit test, and a value above kCommandDataSize fails
    // the bound below.
    for (int i = 0; i < kInMsgLenWidth; ++i)
        lengthOk = lengthOk && block->InMsgLen[i] >= '0' && block->InMsgLen[i] <= '9';
    const int length = lengthOk ? GFDigitsToInt(block->InMsgLen, kInMsgLenWidth) : 0;
    lengthOk = lengthOk && length <= kCommandDataSize;

    const Requester from = RequesterOf(wParam, lParam);
    if (EnvRegConfig.HTTP_FUNCTION_USE == 0 && lParam == kReqOriginHttp)
        Refuse(8102, "HTTP 설정에 의해 불가능한 HTTP 요청이 수신됨"_cp, from);
    else if (EnvRegConfig.HTTP_FUNCTION_USE != 0 && lParam == kReqOriginModule)
        Refuse(8102, "HTTP 설정에 의해 불가능한 DLL/OCX 요청이 수신됨"_cp, from);
    else if (m_nIdle == 0)
        Refuse(8102, "내부 처리 중.  재 시도 요망"_cp, from);
    else if (m_nIntegrityOkFlag == 0)
        Refuse(8100, "무결성 오류.  1500-0000 전화 요망"_cp, from);
    else if (m_nReaderInfoFlag == 0) {
        // Besides refusing, the start-up chain is restarted, so a reader that is connected again
        // can be picked up before the next request.
        Refuse(8104, "리더기 연결 오류! 재 시도 또는 리더기 확인 요망"_cp, from);
        PostMessage(WM_DLG_JOB_INTERNAL, 0, 0);
    } else if (block->CmdKind != 'Q')
        Refuse(8106, "데몬 명령 상태 구분자 오류"_cp, from);
    else if (block->CmdType != 'M' && block->CmdType != 'A')
        Refuse(8106, "데몬 명령 기능 구분자 오류"_cp, from);
    else if (!lengthOk)
        Refuse(8106, "데몬 명령 전문 길이 오류"_cp, from);
    else {
        // The requester and the tick are kept for ProcessEnd, which needs them after the job
        // finishes.
        m_tickRequest = std::chrono::steady_clock::now();
        m_requester = from;
        m_nIdle = 0;
        m_nReqLen = length;
        // Exactly length bytes are copied; NUL bytes within them become spaces, so the copy reads
        // as one text up to its length.
        std::memcpy(m_szReqMsg, block->InMsg, static_cast<std::size_t>(length));
        for (int i = 0; i < length; ++i)
            if (m_szReqMsg[i] == '\0')
                m_szReqMsg[i] = ' ';
        // CmdDate becomes the deadline that deadline-bound payment jobs receive.
        std::memcpy(m_szDeadline, block->CmdDate, kCmdDateWidth);
        m_szDeadline[kCmdDateWidth] = '\0';
        // CmdType was checked above to be 'M' or 'A'.
        m_nJobClass = block->CmdType == 'M' ? kJobClassAuth : kJobClassAblity;
        // 'P' marks the request as taken; SetMsgMapData sets 'S' once it is answered.
        block->CmdKind = 'P';
        PostMessage(WM_DLG_JOB_START, 0, 0);
    }
    return 1;
}

LRESULT CQXVelaBrokerDlg::OnDlgJobStart(WPARAM, LPARAM)
{
    QXLOG('I', Fn("OnDlgJobStart").c_str(), "OnDlgJobStart[%d, %d:%d]", m_nIdle, m_nJobClass, m_nJobCode);
    // Payment and ability jobs take their code from the request text. This also covers a
    // re-dispatch from OnDlgClassAuthRes, whose new m_szReqMsg yields a new code. Internal jobs
    // already carry their code; internal 1003 and 1005 take the payment path and all other
    // internal codes the internal one.
    if (m_nJobClass == kJobClassAuth) {
        m_nJobCode = GetTelegramJobCode(m_szReqMsg);
        PostMessage(WM_DLG_CLASS_AUTH_REQ, 0, 0);
    } else if (m_nJobClass == kJobClassAblity) {
        m_nJobCode = GetAblityJobCode(m_szReqMsg);
        PostMessage(WM_JOB_CLASS_ABLITY_REQ, 0, 0);
    } else if (m_nJobCode == 1003 || m_nJobCode == 1005) {
        PostMessage(WM_DLG_CLASS_AUTH_REQ, 0, 0);
    } else {
        PostMessage(WM_JOB_CLASS_INTERNAL_REQ, 0, 0);
    }
    return 0;
}

// ---- jobs ----------------------------------------------------------------------------------------

void CQXVelaBrokerDlg::ClearJobBuffers()
{
    // m_nInternalResLen is reset with the buffers, because it belongs to the job that is about to
    // start.
    std::memset(m_szJobReqMsg, 0, sizeof m_szJobReqMsg);
    std::memset(m_szJobResMsg, 0, sizeof m_szJobResMsg);
    m_nInternalResLen = 0;
}

// A job window is reused per class or created, then reset by InitVar. It reads m_szJobReqMsg for
// m_nJobReqLen bytes and writes into m_szJobResMsg, both owned by this window. On failure it
// leaves 8204 in m_szErrMsg, and the callers post WM_DLG_MAIN_PROCESS with lParam 0.
CJobWnd* CQXVelaBrokerDlg::PrepareJob(JobClass jobClass)
{
    auto& slot = m_jobs[Index(jobClass)];
    if (!slot)
        slot = CreateJobWindow(jobClass, GetSafeHwnd());
    if (!slot) {
        GFSetErrMsg(8204, "데몬 작업 클래스 생성 오류"_cp, m_szErrMsg);
        return nullptr;
    }
    slot->InitVar();
    slot->m_pReqMsg = m_szJobReqMsg;
    slot->m_nReqLen = m_nJobReqLen;
    slot->m_pResMsg = m_szJobResMsg;
    return slot.get();
}

// The length is read before the window is destroyed, then clamped: -1 becomes 0 and anything above
// kJobAnswerSize becomes kJobAnswerSize. A class with no live window gives 0.
int CQXVelaBrokerDlg::FinishJob(JobClass jobClass)
{
    auto& slot = m_jobs[Index(jobClass)];
    if (!slot)
        return 0;
    int length = slot->m_nResLen;
    slot->DestroyWindow();
    slot.reset();
    // The job's answer buffer holds kJobAnswerSize bytes; a larger claim is not believed.
    if (length < 0)
        length = 0;
    if (length > kJobAnswerSize)
        length = kJobAnswerSize;
    return length;
}

LRESULT CQXVelaBrokerDlg::OnDlgClassAuthReq(WPARAM, LPARAM)
{
    ClearJobBuffers();
    std::memcpy(m_szJobReqMsg, m_szReqMsg, static_cast<std::size_t>(m_nReqLen));
    m_nJobReqLen = m_nReqLen;
    // The last argument is 1 for the request here and 0 for the answer in TakeJobResult.
    poslog::LogPosTelegram(m_szReqMsg, m_nReqLen, 1);

    // Each refusal leaves its record in m_szErrMsg and goes the error-record path (lParam 0).
    auto refuse = [this](int code, const char* text) {
        GFSetErrMsg(code, text, m_szErrMsg);
        PostMessage(WM_DLG_MAIN_PROCESS, WM_DLG_CLASS_AUTH_REQ, 0);
        return 0;
    };

    // The MAC address is fetched once per run; "%-12.12s" pads or cuts it to exactly 12
    // characters.
    if (EnvRegConfig.LOG_MACADR[0] == '\0') {
        std::string mac;
        if (!qx::GetMacAddress(mac))
            return refuse(8211, "POS Mac Address 취득(네트워크 확인) 오류"_cp);
        std::snprintf(EnvRegConfig.LOG_MACADR, sizeof EnvRegConfig.LOG_MACADR, "%-12.12s", mac.c_str());
    }

    // For example, 1003 on a kiosk uses AuthCreditKiosk with no easy-pay share; 1008 uses AuthEtc
    // with kind 1 and no deadline; 1013 uses AuthEtc with kind 3.
    const bool kiosk = IsKioskMode();
    JobClass jobClass;
    bool deadline = true;
    bool easyPay = false;
    int kind = 0;
    if (m_nJobCode == 1003) {
        jobClass = kiosk ? JobClass::AuthCreditKiosk : JobClass::AuthCredit;
        easyPay = !kiosk;
    } else if (const AuthJobClass* row = FindAuthJobClass(m_nJobCode)) {
        if (m_nJobCode == 1016 && kiosk)
            return refuse(8204, "키오스크 B/L체크 미지원"_cp);
        jobClass = row->jobClass;
        deadline = row->deadline;
        easyPay = m_nJobCode == 1017;
        kind = m_nJobCode == 1008 ? 1 : m_nJobCode == 1009 ? 2 : m_nJobCode == 1013 ? 3 : 0;
    } else {
        return refuse(8106, "데몬 승인 요청 구분자 오류"_cp);
    }

    CJobWnd* job = PrepareJob(jobClass);
    if (job == nullptr) {
        PostMessage(WM_DLG_MAIN_PROCESS, WM_DLG_CLASS_AUTH_REQ, 0);
        return 0;
    }
    // These are set after PrepareJob's InitVar call and just before the job is started.
    if (deadline)
        job->m_pDeadline = m_szDeadline;
    if (easyPay)
        job->m_pEasyPayShare = EasyPayShareData;
    if (kind != 0)
        job->m_nKind = kind;
    job->PostMessage(WM_DLG_JOB_START, 0, 0);
    return 0;
}

// Key exchange (1000) starts no job window here. It goes through the tray key-change command with
// m_bKeyChangeOwed set, and its result comes back to OnJobClassAblityres as code 1000.
LRESULT CQXVelaBrokerDlg::OnJobClassAblityreq(WPARAM, LPARAM)
{
    const std::string fn = Fn("OnJobClassAblityreq");
    ClearJobBuffers();
    QXLOG_DATA('N', fn.c_str(), "POS요청전문"_cp, m_szReqMsg, m_nReqLen);

    if (m_nJobCode == 1000) {
        m_bKeyChangeOwed = true;
        PostMessage(WM_COMMAND, ID_TRAY_KEYCHANGE, 0);
        return 0;
    }
    int kind = 0;
    for (const auto& row : kAblityJobs)
        if (row.jobCode == m_nJobCode)
            kind = row.kind;
    // Reached by job code 0 (unknown letters); "KC" never gets here.
    if (kind == 0) {
        GFSetErrMsg(8106, "데몬 기능 요청 구분자 오류"_cp, m_szErrMsg);
        PostMessage(WM_DLG_MAIN_PROCESS, WM_JOB_CLASS_ABLITY_REQ, 0);
        return 0;
    }
    // The request is copied only once the code is known to be served.
    std::memcpy(m_szJobReqMsg, m_szReqMsg, static_cast<std::size_t>(m_nReqLen));
    m_nJobReqLen = m_nReqLen;
    CJobWnd* job = PrepareJob(JobClass::AblityAuth);
    if (job == nullptr) {
        PostMessage(WM_DLG_MAIN_PROCESS, WM_JOB_CLASS_ABLITY_REQ, 0);
        return 0;
    }
    job->m_nKind = kind;
    job->m_nOrigin = kJobOriginAblity;
    job->PostMessage(WM_DLG_JOB_START, 0, 0);
    return 0;
}

// wParam is the job code the job reports. For 1003 the live credit window decides between normal
// and kiosk. 1090 finishes the KakaoPay window, like 1012.
LRESULT CQXVelaBrokerDlg::OnDlgClassAuthRes(WPARAM wParam, LPARAM lParam)
{
    const std::string fn = Fn("OnDlgClassAuthRes");
    const int code = static_cast<int>(wParam);
    QXLOG('I', fn.c_str(), "OnDlgClassAuthRes Start[%d,%d]", code, static_cast<int>(lParam));

    bool known = true;
    int length = 0;
    if (code == 1003)
        length = m_jobs[Index(JobClass::AuthCredit)] ? FinishJob(JobClass::AuthCredit)
                                                     : FinishJob(JobClass::AuthCreditKiosk);
    else if (code == 1012 || code == 1090)
        length = FinishJob(JobClass::AuthKakaoPay);
    else if (const AuthJobClass* row = FindAuthJobClass(code))
        length = FinishJob(row->jobClass);
    else
        known = false;

    if (!known) {
        GFSetErrMsg(8106, "데몬 승인요청 응답 메시지 구분자 오류"_cp, m_szErrMsg);
        PostMessage(WM_DLG_MAIN_PROCESS, WM_DLG_CLASS_AUTH_RES, 0);
        return 0;
    }

    // The job's answer becomes a new request. m_nJobClass is still the payment class, so
    // OnDlgJobStart takes the code from the answer's first four characters. Bit 1 stands for 1017
    // and bit 2 for 1090; e.g. 1017 then 1090 gives 3, while a second 1017 is refused.
    // ResetJobState clears the bits.
    if ((code == 1017 || code == 1090) && lParam == 1) {
        // Each branch runs once per request: an answer that asks for the same branch again would
        // loop for ever.
        const int branch = code == 1017 ? 1 : 2;
        if ((m_nRedispatched & branch) != 0) {
            GFSetErrMsg(8106, "데몬 승인요청 응답 메시지 구분자 오류"_cp, m_szErrMsg);
            PostMessage(WM_DLG_MAIN_PROCESS, WM_DLG_CLASS_AUTH_RES, 0);
            return 0;
        }
        m_nRedispatched |= branch;
        if (code == 1017)
            QXLOG('I', fn.c_str(), "통합간편결제 분기 처리"_cp);
        else
            QXLOG('I', fn.c_str(), "카카오페이 신용 분기 처리"_cp);
        m_nReqLen = length;
        std::memset(m_szReqMsg, 0, sizeof m_szReqMsg);
        std::memcpy(m_szReqMsg, m_szJobResMsg, static_cast<std::size_t>(length));
        PostMessage(WM_DLG_JOB_START, 0, 0);
        return 0;
    }

    TakeJobResult(WM_DLG_CLASS_AUTH_RES, lParam, length, fn.c_str());
    return 0;
}

// result 0 means the job left an error record in m_szJobResMsg, of which only kErrMsgRecordLen
// bytes are taken. Otherwise the whole answer is copied to m_szResMsg and logged the way its
// origin needs.
void CQXVelaBrokerDlg::TakeJobResult(UINT origin, LPARAM result, int length, const char* fn)
{
    if (result == 0) {
        // The job's 69-byte record.
        std::memcpy(m_szErrMsg, m_szJobResMsg, kErrMsgRecordLen);
        m_szErrMsg[kErrMsgRecordLen] = '\0';
        QXLOG_DATA('N', fn, "POS응답전문"_cp, m_szErrMsg, kErrMsgRecordLen);
        PostMessage(WM_DLG_MAIN_PROCESS, origin, 0);
        return;
    }
    std::memcpy(m_szResMsg, m_szJobResMsg, static_cast<std::size_t>(length));
    m_nResLen = length;
    if (origin == WM_DLG_CLASS_AUTH_RES)
        poslog::LogPosTelegram(m_szResMsg, m_nResLen, 0);
    else
        LogAblityAnswer(m_szResMsg, m_nResLen);
    PostMessage(WM_DLG_MAIN_PROCESS, origin, 1);
}

// The mask job codes are distinct and 1056 shares only the 1052 row, so at most one range applies
// and one slot is enough. No match leaves count 0 and an unmasked dump.
void CQXVelaBrokerDlg::LogAblityAnswer(const char* answer, int length)
{
    std::array<telegramlog::MaskRange, 1> ranges{};
    int count = 0;
    for (const auto& row : kAblityAnswerMasks)
        if (row.jobCode == m_nJobCode || (row.jobCode == 1052 && m_nJobCode == 1056))
            ranges[count++] = row.range;
    telegramlog::DumpMasked(Fn("OnJobClassAblityres").c_str(), "POS응답전문"_cp, answer, length, 0,
                            std::span<const telegramlog::MaskRange>(ranges.data(), count));
}

LRESULT CQXVelaBrokerDlg::OnJobClassAblityres(WPARAM wParam, LPARAM lParam)
{
    const std::string fn = Fn("OnJobClassAblityres");
    const int code = static_cast<int>(wParam);
    QXLOG('I', fn.c_str(), "OnJobClassAblityres Start[%d,%d]", code, static_cast<int>(lParam));

    int length = 0;
    // The key exchange finished no job window here. On success a "완료" record with code 0 replaces
    // m_szJobResMsg, and the length is always one record.
    if (code == 1000) {
        if (lParam == 1) {
            std::memset(m_szJobResMsg, 0, sizeof m_szJobResMsg);
            GFSetErrMsg(0, "완료"_cp, m_szJobResMsg);
        }
        length = kErrMsgRecordLen;
    } else if (code >= 1050 && code <= 1055) {
        length = FinishJob(JobClass::AblityAuth);
    } else {
        GFSetErrMsg(8106, "데몬 기능요청 응답 구분자 오류"_cp, m_szErrMsg);
        PostMessage(WM_DLG_MAIN_PROCESS, WM_JOB_CLASS_ABLITY_RES, 0);
        return 0;
    }

    TakeJobResult(WM_JOB_CLASS_ABLITY_RES, lParam, length, fn.c_str());
    return 0;
}

// ---- answer ------------------------------------------------------------------------------------

namespace {

// A record whose code is "xxxx" or "XXXX" is answered as 9998.
void MendUnknownCode(char* record)
{
    // Only the first four bytes are compared and replaced.
    if (std::memcmp(record, "xxxx", 4) == 0 || std::memcmp(record, "XXXX", 4) == 0)
        std::memcpy(record, "9998", 4);
}

} // namespace

// With wParam WM_VELABROKER_MSG_REQ, one queued refusal is answered at once. Any other wParam is a
// job result: lParam 0 means the error record in m_szErrMsg, nonzero means the answer in
// m_szResMsg. m_nAnswerKind tells OnDlgJobEnd which one to write.
LRESULT CQXVelaBrokerDlg::OnDlgMainProcess(WPARAM wParam, LPARAM lParam)
{
    if (wParam == WM_VELABROKER_MSG_REQ) {
        if (m_refusals.empty())
            return 0;
        Refusal refusal = m_refusals.front();
        m_refusals.pop_front();
        MendUnknownCode(refusal.record);
        SetMsgMapData(0, refusal.record, kErrMsgRecordLen);
        ProcessEnd(refusal.requester, refusal.tick);
        return 0;
    }

    // The answer goes into the block together with its notice (OnDlgJobEnd), so that a refusal
    // answered in between cannot replace it before the requester is told.
    const bool trayPayment = m_nJobClass == kJobClassInternal && (m_nJobCode == 1003 || m_nJobCode == 1005);
    if (lParam == 0) {
        MendUnknownCode(m_szErrMsg);
        m_nAnswerKind = 0;
        PostMessage(trayPayment ? WM_TRAY_AUTH_RESULT : WM_DLG_JOB_END, WM_DLG_MAIN_PROCESS, 0);
        return 0;
    }
    m_nAnswerKind = 1;
    PostMessage(trayPayment ? WM_TRAY_AUTH_RESULT : WM_DLG_JOB_END, WM_DLG_MAIN_PROCESS, lParam);
    return 0;
}

// Internal jobs write nothing to the block. The chain goes on only after a successful step while
// some flag is still 0, so a failed step stops it until a request refused with 8104 restarts it. A
// kind of -1 (left by reset) writes nothing, yet ProcessEnd still runs.
LRESULT CQXVelaBrokerDlg::OnDlgJobEnd(WPARAM, LPARAM lParam)
{
    if (m_nJobClass == kJobClassInternal) {
        ResetJobState();
        if (lParam == 1 &&
            (m_nReaderInfoFlag == 0 || m_nIntegrityDoneFlag == 0 || m_nKeyChangeFlag == 0 || m_nUpdateFlag == 0))
            PostMessage(WM_DLG_JOB_INTERNAL, 0, 0);
        return 0;
    }
    QXLOG('N', Fn("OnDlgJobEnd").c_str(), "OnDlgJobEnd[%d:%d]", m_nJobClass, m_nJobCode);
    if (m_nAnswerKind == 0)
        SetMsgMapData(0, m_szErrMsg, kErrMsgRecordLen);
    else if (m_nAnswerKind == 1)
        SetMsgMapData(1, m_szResMsg, m_nResLen);
    ProcessEnd(m_requester, m_tickRequest);
    ResetJobState();
    return 0;
}

// The length is clamped to 0…kCommandDataSize and written as four digits, e.g. 69 becomes "0069".
// Status 'E' marks an error record and 'R' an answer; other kinds leave the status as it is.
void CQXVelaBrokerDlg::SetMsgMapData(int kind, const char* data, int length)
{
    if (m_pMsgMap == nullptr)
        return;
    if (length < 0)
        length = 0;
    if (length > kCommandDataSize)
        length = kCommandDataSize;
    if (kind == 0)
        m_pMsgMap->CmdStatus = 'E';
    else if (kind == 1)
        m_pMsgMap->CmdStatus = 'R';
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04d", length);
    std::memcpy(m_pMsgMap->OutMsgLen, digits, kOutMsgLenWidth);
    std::memcpy(m_pMsgMap->OutMsg, data, static_cast<std::size_t>(length));
    // Nothing of a longer earlier answer (a card number among others) stays behind this one; the
    // requester reads exactly the answer length, so the zeros change nothing it sees.
    std::memset(m_pMsgMap->OutMsg + length, 0, static_cast<std::size_t>(kCommandDataSize - length));
    // The request (a card's track data among others) is not kept in the shared file once it is
    // answered; the answer stays for the requester to read.
    GFWipeBuffer(m_pMsgMap->InMsgLen, sizeof m_pMsgMap->InMsgLen);
    GFWipeBuffer(m_pMsgMap->InMsg, sizeof m_pMsgMap->InMsg);
    // CmdKind is set last, so the block is marked answered only after the answer is in place.
    m_pMsgMap->CmdKind = 'S';
}

// HTTP answers are sent at once through a direct SendMessage to OnHttpAnswer. The POS window is
// found by the CHANDLE registry value. The elapsed time is logged, e.g. 1234 ms as "1.234".
void CQXVelaBrokerDlg::ProcessEnd(const Requester& requester, std::chrono::steady_clock::time_point tick)
{
    const std::string fn = Fn("ProcessEnd");
    QXLOG('I', fn.c_str(), "데몬 다이얼로그 POS모듈 메시시 송신 처리"_cp);
    if (requester.channel == Channel::Http) {
        // The answer waits in the command block; without a running front end nobody takes it.
        if (!m_pHttpServer) {
            QXLOG('E', fn.c_str(), "HTTP 서버 해제로 인한 응답 처리 불가"_cp);
            return;
        }
        const int inFlight = m_pHttpServer->InFlightCount();
        if (inFlight == 0)
            QXLOG('E', fn.c_str(), "HTTP 세션 없음으로 인한 응답 처리 불가"_cp);
        // A negative count returns too, without a log line.
        if (inFlight <= 0)
            return;
        SendMessage(WM_HTTP_ANSWER, static_cast<WPARAM>(requester.httpSession), 0);
    } else {
        const HWND posWindow = GFGetRegDword(kRegKeyInfo, "CHANDLE");
        if (posWindow != 0) {
            LRESULT result = 0;
            ::SendMessageTimeout(posWindow, WM_VELABROKER_MSG_RES, 0, 0, kAnswerNoticeTimeoutMs, &result);
        } else {
            QXLOG('W', fn.c_str(), "★데몬 다이얼로그 POS모듈 메시시 송신 오류"_cp);
        }
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tick).count();
    QXLOG('I', fn.c_str(), "요청 응답시간: %ld.%03ld초"_cp, static_cast<long>(elapsed / 1000),
          static_cast<long>(elapsed % 1000));
}

// The block's answer is read for this session and converted to JSON before sending; a failed
// conversion sends an error with kAnswerJsonCode and returns -1.
LRESULT CQXVelaBrokerDlg::OnHttpAnswer(WPARAM wParam, LPARAM)
{
    // wParam names the HTTP request that brought the telegram: the answer goes to it, never merely
    // to the oldest one waiting.
    if (!m_pHttpServer)
        return -1;
    const int session = static_cast<int>(wParam);
    m_pHttpServer->ReadCommandAnswer(session);
    if (m_pHttpServer->CvtTextToJson(session) == 0) {
        m_pHttpServer->SendHttpPostResponseError(session, CHttpServerApp::kAnswerJsonCode,
                                                 "JSON 응답 전문 변환 오류"_cp);
        return -1;
    }
    m_pHttpServer->SendHttpPostResponse(session);
    return 0;
}

// Returns the window to idle and clears every piece of per-request state, wiping the buffers that
// can hold payment data. PostKeptCommand runs last, after the state already reads idle.
void CQXVelaBrokerDlg::ResetJobState()
{
    m_nIdle = 1;
    m_nJobClass = kJobClassNone;
    m_nJobCode = 0;
    m_nReqLen = 0;
    GFWipeBuffer(m_szReqMsg, sizeof m_szReqMsg);
    std::memset(m_szDeadline, 0, sizeof m_szDeadline);
    m_nResLen = 0;
    GFWipeBuffer(m_szResMsg, sizeof m_szResMsg);
    std::memset(m_szErrMsg, 0, sizeof m_szErrMsg);
    GFWipeBuffer(EasyPayShareData, sizeof EasyPayShareData);
    m_tickRequest = {};
    m_nInternalSlot = 0;
    m_nAnswerKind = -1;
    m_nRedispatched = 0;
    m_bKeyChangeOwed = false;
    PostKeptCommand();
}

void CQXVelaBrokerDlg::SetDaemonHandle()
{
    // Stores this window's handle under SHANDLE; a failure is only logged.
    if (GFSetRegDword(REG_DWORD, kRegKeyInfo, "SHANDLE", GetSafeHwnd(), 1) != 1)
        QXLOG('F', Fn("SetDaemonHandle").c_str(), "데몬 핸들 정보 저장 오류"_cp);
}

// Closes any running server first, so it can be called again. With HTTP_FUNCTION_USE 0,
// m_pHttpServer stays null, and ProcessEnd then logs HTTP answers as impossible. HTTPS_OR_HTTP_USE
// 0 selects https on HTTP_SECURE_PORT.
void CQXVelaBrokerDlg::OpenHttp()
{
    const std::string fn = Fn("OpenHttp");
    CloseHttp();
    if (EnvRegConfig.HTTP_FUNCTION_USE == 0)
        return;
    m_pHttpServer = std::make_unique<CHttpServerApp>();
    m_pHttpServer->AddPath(kHttpPathAuth);
    m_pHttpServer->AddPath(kHttpPathAbil);
    m_pHttpServer->SetCommandBlock(m_pMsgMap);
    m_pHttpServer->SetMainWindow(GetSafeHwnd());
    const bool secure = EnvRegConfig.HTTPS_OR_HTTP_USE == 0;
    const int port = secure ? EnvRegConfig.HTTP_SECURE_PORT : EnvRegConfig.HTTP_PORT;
    if (m_pHttpServer->StartServer(secure ? "https://127.0.0.1" : "http://127.0.0.1", port) != 0) {
        // The stopped front end stays attached: answers in HTTP mode then find no request waiting.
        m_pHttpServer->StopServer();
        CQXMessageBox box(std::string("HTTP 시작에 실패하였습니다. 설정 확인 또는 데몬 재실행 필요!"_cp), 0, 0, 0,
                          this);
        box.DoModal();
        return;
    }
    QXLOG('I', fn.c_str(), "Http 시작"_cp);
    m_pHttpServer->RunHttpServerAppThread();
}

void CQXVelaBrokerDlg::CloseHttp()
{
    if (!m_pHttpServer)
        return;
    // Stopped before release, so the server thread ends before the object goes.
    m_pHttpServer->StopServer();
    m_pHttpServer.reset();
    QXLOG('I', Fn("CloseHttp").c_str(), "Http 종료"_cp);
}

// ---- start-up chain ----------------------------------------------------------------------------

LRESULT CQXVelaBrokerDlg::OnDlgJobInternal(WPARAM, LPARAM)
{
    // Runs at most one step per call, in the order reader info (1001), integrity (1002), key
    // exchange (1000), update (1110). OnDlgJobEnd posts the next call after a successful step. The
    // pause blocks this window's thread for kStepPauseMs.
    const std::string fn = Fn("OnDlgJobInternal");
    QXLOG('N', fn.c_str(), "데몬 다이얼로그 내부 명령 처리 시작"_cp);
    qx::SleepMs(kStepPauseMs);
    if (m_nIdle == 0) {
        QXLOG('I', fn.c_str(), "데몬처리 중으로 Skip 처리"_cp);
        return 0;
    }
    int jobCode = 0;
    if (m_nReaderInfoFlag == 0)
        jobCode = 1001;
    else if (m_nIntegrityDoneFlag == 0)
        jobCode = 1002;
    else if (m_nKeyChangeFlag == 0)
        jobCode = 1000;
    else if (m_nUpdateFlag == 0)
        jobCode = 1110;
    if (jobCode == 0) {
        QXLOG('N', fn.c_str(), "데몬 다이얼로그 내부 명령 처리 종료"_cp);
        return 0;
    }
    // Claims the window as busy, as an accepted request does, so requests arriving meanwhile are
    // refused with 8102.
    m_nIdle = 0;
    m_nJobClass = kJobClassInternal;
    m_nJobCode = jobCode;
    // Reader info and integrity send a 14-character time stamp, key exchange sends 'N', and the
    // update sends nothing.
    if (jobCode == 1001 || jobCode == 1002) {
        GFGetNowTime(m_szReqMsg);
        m_nReqLen = 14;
    } else if (jobCode == 1000) {
        m_szReqMsg[0] = 'N';
        m_nReqLen = 1;
    }
    PostMessage(WM_DLG_JOB_START, 0, 0);
    return 0;
}

LRESULT CQXVelaBrokerDlg::OnJobClassInternalreq(WPARAM, LPARAM)
{
    const std::string fn = Fn("OnJobClassInternalreq");
    ClearJobBuffers();

    // The update starts no job window: its flag is set and the state is reset before the tray
    // update command is posted, so the chain does not pick 1110 again.
    if (m_nJobCode == 1110) {
        QXLOG('N', fn.c_str(), "데몬 업데이트 내부 처리 시작"_cp);
        m_nUpdateFlag = 1;
        ResetJobState();
        PostMessage(WM_COMMAND, ID_TRAY_UPDATE, 0);
        return 0;
    }
    m_nInternalSlot = FindSlotForInternalJob(m_nJobCode);
    // No slot needs the step, so it ends with lParam 0, which stops the chain in OnDlgJobEnd.
    if (m_nInternalSlot == 0) {
        GFSetErrMsg(8105, "내부 처리 중 장치 검색 실패"_cp, m_szErrMsg);
        PostMessage(WM_DLG_MAIN_PROCESS, WM_JOB_CLASS_INTERNAL_REQ, 0);
        return 0;
    }
    const bool keyChange = m_nJobCode == 1000;
    // The job window is sent 'A' for key exchange and a fresh time stamp for reader and integrity
    // checks.
    if (keyChange) {
        m_szJobReqMsg[0] = 'A';
        m_nJobReqLen = 1;
    } else {
        GFGetNowTime(m_szJobReqMsg);
        m_nJobReqLen = 14;
    }
    CJobWnd* job = PrepareJob(keyChange ? JobClass::AblityKeyChange : JobClass::AblityMsrCheck);
    if (job == nullptr) {
        PostMessage(WM_DLG_MAIN_PROCESS, WM_JOB_CLASS_INTERNAL_REQ, 0);
        return 0;
    }
    job->m_nOrigin = kJobOriginInternal;
    job->m_nSlot = m_nInternalSlot;
    if (keyChange) {
        QXLOG('N', fn.c_str(), "데몬 키 교환 내부 처리 시작"_cp);
    } else {
        // Within AblityMsrCheck, kind 1 asks for reader info and kind 2 for the integrity check.
        job->m_nKind = m_nJobCode == 1001 ? 1 : 2;
        if (m_nJobCode == 1001)
            QXLOG('N', fn.c_str(), "데몬 리더기 정보 요청 내부 처리 시작"_cp);
        else
            QXLOG('N', fn.c_str(), "데몬 리더기 무결성 체크 내부 처리 시작"_cp);
    }
    job->PostMessage(WM_DLG_JOB_START, 0, 0);
    return 0;
}

LRESULT CQXVelaBrokerDlg::OnJobClassInternalres(WPARAM wParam, LPARAM lParam)
{
    const std::string fn = Fn("OnJobClassInternalres");
    const int code = static_cast<int>(wParam);
    QXLOG('I', fn.c_str(), "OnJobClassInternalres Start[%d,%d]", code, static_cast<int>(lParam));

    // m_nInternalResLen keeps the clamped answer length of the finished window.
    if (code == 1001 || code == 1002)
        m_nInternalResLen = FinishJob(JobClass::AblityMsrCheck);
    else if (code == 1000)
        m_nInternalResLen = FinishJob(JobClass::AblityKeyChange);

    // m_nInternalSlot was set by OnJobClassInternalreq for this job.
    DeviceSlot* slot = GetDeviceSlot(m_nInternalSlot);
    if (code == 1001) {
        if (lParam == 1) {
            SetReaderInfoResult(m_szJobResMsg);
            QXLOG('N', fn.c_str(), "데몬 리더기 정보 내부 처리 완료"_cp);
        } else if (slot != nullptr) {
            slot->ReaderInfoReceived = 0;
        }
        // Recomputed over all slots. For example, with two certified slots of which only slot 1 is
        // done, the flag stays 0 and the next step picks slot 2.
        m_nReaderInfoFlag = IsReaderInfoDone();
    } else if (code == 1002) {
        SaveIntegrityResult(m_szJobResMsg, lParam == 1);
        if (lParam == 1)
            QXLOG('N', fn.c_str(), "데몬 리더기 무결성 체크 내부 처리 완료"_cp);
        m_nIntegrityDoneFlag = IsIntegrityDone();
        m_nIntegrityOkFlag = IsIntegrityOk();
    } else if (code == 1000) {
        // The slot is not asked again in this run, whatever the exchange brought; the chain goes on
        // only when another certified slot still asks for one.
        if (slot != nullptr)
            slot->KeyExchangeDone = 1;
        m_nKeyChangeFlag = FindSlotForInternalJob(1000) == 0 ? 1 : 0;
    } else {
        GFSetErrMsg(8106, "데몬 내부요청 응답 메시지 구분자 오류"_cp, m_szErrMsg);
        // Forcing lParam 0 sends the error record path and stops the chain.
        lParam = 0;
    }
    PostMessage(WM_DLG_MAIN_PROCESS, WM_JOB_CLASS_INTERNAL_RES, lParam);
    return 0;
}

// A 'Y' at kReaderKeyRequestOffset marks the slot as needing key exchange, so
// FindSlotForInternalJob(1000) finds it later; any other byte marks the exchange as done.
void CQXVelaBrokerDlg::SetReaderInfoResult(const char* answer)
{
    DeviceSlot* slot = GetDeviceSlot(m_nInternalSlot);
    if (slot == nullptr)
        return;
    StoreReaderInfo(m_nInternalSlot, answer);
    slot->ReaderInfoReceived = 1;
    slot->KeyExchangeDone = answer[kReaderKeyRequestOffset] == 'Y' ? 0 : 1;
}

// IntegrityDone is set in every case, so a fault is not retried in this run. 'N' at byte 16 of a
// successful answer records a failure, after which IsIntegrityOk gives 0 and requests are refused
// with 8100. A successful answer supplies the 14-character time from byte 17 on; a fault uses the
// current time.
void CQXVelaBrokerDlg::SaveIntegrityResult(const char* answer, bool success)
{
    DeviceSlot* slot = GetDeviceSlot(m_nInternalSlot);
    if (slot == nullptr)
        return;
    slot->IntegrityDone = 1;
    const char* word;
    char when[15] = {};
    if (success && answer[16] == 'N') {
        slot->IntegrityResult = kIntegrityFailed;
        word = "실패"_cp;
        std::memcpy(when, answer + 17, 14);
    } else if (success) {
        slot->IntegrityResult = kIntegrityPassed;
        word = "성공"_cp;
        std::memcpy(when, answer + 17, 14);
    } else {
        slot->IntegrityResult = kIntegrityFault;
        word = "장애"_cp;
        GFGetNowTime(when);
    }
    DeviceInfo info;
    info.Load(m_nInternalSlot);
    char record[kIntegrityRecordLen + 1] = {};
    // The record joins the integrity history together with the slot's hardware certificate number.
    MakeIntegrityRecord(record, sizeof record, when, word, info.GetCertNoHW());
    SetIntegrityHistory(record);
}
