// The main window's tray side: the icon, the commands of its menu, the control message of the
// updater and the HTTP front end, and the result display of a payment started from the tray.
#include "platform/Clock.h"
#include "platform/NamedMutex.h"
#include "platform/Process.h"
#include "relay/core/CommonFn.h"
#include "relay/core/DeviceSlot.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/core/ProgramInfo.h"
#include "relay/core/QXVelaBrokerApp.h"
#include "relay/core/QXVelaBrokerDlg.h"
#include "relay/core/TrayMenu.h"
#include "shared/common/FileFn.h"
#include "shared/common/RegistryFn.h"
#include "shared/ui/QXMessageBox.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kUpdaterFile = "BrokerUpdate";
constexpr const char* kJournalPostFile = "QX_JournalPost";
constexpr int kUpdaterStartPauseMs = 2000;
// How long an update run waits beyond the pause for an updater that is still ending (the check
// run reports its outcome and then ends), and the step of that wait.
constexpr int kUpdaterEndWaitMs = 10000;
constexpr int kUpdaterEndStepMs = 100;
constexpr int kTrayPaymentSeconds = 120;
constexpr int kCreditRequestLen = 517;
constexpr int kCashRequestLen = 382;
// Transaction amount, VAT and service charge (9 digits each) in the request.
constexpr int kCreditAmountOffset = 141;
constexpr int kCashAmountOffset = 139;
constexpr int kAmountWidth = 9;

std::string Fn(const char* method)
{
    return std::string("CQXVelaBrokerDlg::") + method;
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\0';
}

// The record's code and message as one text without surrounding white space.
std::string RecordText(const char* record)
{
    std::string text(record, strnlen(record, kErrMsgRecordLen));
    size_t begin = 0;
    while (begin < text.size() && IsSpace(text[begin]))
        ++begin;
    size_t end = text.size();
    while (end > begin && IsSpace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

bool HasRecordCode(const char* record)
{
    for (int i = 0; i < 4; ++i)
        if (record[i] < '0' || record[i] > '9')
            return false;
    return true;
}

} // namespace

// ---- icon ----------------------------------------------------------------------------------------

void CQXVelaBrokerDlg::AddTrayIcon()
{
    m_tray->Remove();
    m_tray->Add(TrayProgramIcon(), QStringLiteral("VelaBroker 프로그램 정보"));
    setWindowIcon(TrayProgramIcon());
    m_bTrayIcon = 1;
}

void CQXVelaBrokerDlg::RemoveTrayIcon()
{
    if (m_tray)
        m_tray->Remove();
    m_bTrayIcon = 0;
}

LRESULT CQXVelaBrokerDlg::OnTrayNotify(WPARAM, LPARAM lParam)
{
    if (lParam == kTrayLButtonDblClk)
        SendMessage(WM_COMMAND, ID_TRAY_INFO, 0);
    else if (lParam == kTrayRButtonDown)
        m_tray->TrackMenu(EnvRegConfig.SOLOPAYMENT);
    else
        m_tray->SetTip(QStringLiteral("QXVelaBroker"));
    return 0;
}

void CQXVelaBrokerDlg::OnClose()
{
    // The close box never ends the relay: it hides the information window and frees the window.
    SetShowFlag(0);
    m_nIdle = 1;
    AddTrayIcon();
    PostKeptCommand();
}

// ---- command frame -------------------------------------------------------------------------------

bool CQXVelaBrokerDlg::TrayCommandMayRun(UINT id, LPARAM lParam, const char* skipText)
{
    if (m_nIdle == 1)
        return true;
    QXLOG('I', Fn("OnCommand").c_str(), "%s", skipText);
    // A command promised to the updater or the HTTP front end is not lost to a request that
    // slipped in before it ran; it gets one more chance.
    if (lParam == kKeepWhenBusy && m_nKeptCommand == 0)
        m_nKeptCommand = id;
    return false;
}

void CQXVelaBrokerDlg::EndTrayCommand()
{
    m_nIdle = 1;
    PostKeptCommand();
}

void CQXVelaBrokerDlg::PostKeptCommand()
{
    if (m_nKeptCommand == 0 || m_nIdle != 1)
        return;
    const UINT id = m_nKeptCommand;
    m_nKeptCommand = 0;
    PostMessage(WM_COMMAND, id, 0);
}

int CQXVelaBrokerDlg::RunTrayDialog(OperatorDialog which, const char* name, OperatorDialogArgs& args)
{
    const int result = RunOperatorDialog(which, this, args);
    if (result == kDialogUnavailable)
        QXLOG('W', Fn("OnCommand").c_str(), "%s 화면 미지원. SKIP 처리"_cp, name);
    return result;
}

// ---- commands ------------------------------------------------------------------------------------

LRESULT CQXVelaBrokerDlg::OnTrayInfo(WPARAM, LPARAM lParam)
{
    if (!TrayCommandMayRun(ID_TRAY_INFO, lParam, "데몬처리 중으로 Skip 처리"_cp))
        return 0;
    // Busy until the window is closed again.
    m_nIdle = 0;
    ShowProgramInfo(this);
    RemoveTrayIcon();
    SetShowFlag(1);
    showNormal();
    raise();
    activateWindow();
    return 0;
}

LRESULT CQXVelaBrokerDlg::OnTrayConfig(WPARAM, LPARAM lParam)
{
    if (!TrayCommandMayRun(ID_TRAY_CONFIG, lParam, "데몬처리 중으로 Skip 처리"_cp))
        return 0;
    m_nIdle = 0;
    OperatorDialogArgs args;
    const int result = RunTrayDialog(OperatorDialog::Config, "설정"_cp, args);
    if (CDialog::IsProgramEnding())
        return 0;
    EndTrayCommand();
    if (result == kDialogUnavailable)
        return 0;
    if (result == IDOK) {
        // Saved: the readers are asked again and the HTTP front end follows the new settings; a
        // newly configured reader is also checked before it takes payments.
        m_nReaderInfoFlag = 0;
        m_nIntegrityDoneFlag = IsIntegrityDone();
        PostMessage(WM_DLG_JOB_INTERNAL, 0, 0);
        OpenHttp();
    } else if (m_nReaderInfoFlag == 0) {
        PostMessage(WM_DLG_JOB_INTERNAL, 0, 0);
    }
    return 0;
}

LRESULT CQXVelaBrokerDlg::OnTrayInteg(WPARAM, LPARAM lParam)
{
    if (!TrayCommandMayRun(ID_TRAY_INTEG, lParam, "데몬처리 중으로 Skip 처리"_cp))
        return 0;
    m_nIdle = 0;
    OperatorDialogArgs args;
    const int result = RunTrayDialog(OperatorDialog::Integrity, "무결성체크"_cp, args);
    if (CDialog::IsProgramEnding())
        return 0;
    if (result != kDialogUnavailable) {
        // the dialog ends only with IDCANCEL: the flags follow what the slots now hold, so a
        // checked relay does not run an integrity link without a slot, and a reader that failed
        // its check blocks payments as at start-up
        m_nIntegrityDoneFlag = IsIntegrityDone();
        m_nIntegrityOkFlag = IsIntegrityOk();
    }
    EndTrayCommand();
    return 0;
}

LRESULT CQXVelaBrokerDlg::OnTrayKeyChange(WPARAM, LPARAM lParam)
{
    // Only the command that the POS's "KC" posted skips the idle test, and it answers that request.
    const bool forPos = m_bKeyChangeOwed && m_nJobClass == kJobClassAblity && m_nJobCode == 1000;
    if (!forPos && !TrayCommandMayRun(ID_TRAY_KEYCHANGE, lParam, "데몬처리 중으로 Skip 처리"_cp))
        return 0;
    m_bKeyChangeOwed = false;
    if (!forPos)
        m_nIdle = 0;
    ClearJobBuffers();
    m_szJobReqMsg[0] = 'R';
    m_nJobReqLen = 1;
    OperatorDialogArgs args;
    args.request = m_szJobReqMsg;
    args.requestLen = 1;
    args.answer = m_szJobResMsg;
    args.autoClose = forPos ? 1 : 0;
    const int result = RunTrayDialog(OperatorDialog::KeyChange, "키 교환"_cp, args);
    if (CDialog::IsProgramEnding())
        return 0;
    if (!forPos) {
        EndTrayCommand();
        return 0;
    }
    if (result == kDialogUnavailable) {
        std::memset(m_szJobResMsg, 0, sizeof m_szJobResMsg);
        GFSetErrMsg(8204, "키 교환 기능 미지원"_cp, m_szJobResMsg);
        PostMessage(WM_JOB_CLASS_ABLITY_RES, 1000, 0);
        return 0;
    }
    if (std::memcmp(m_szJobResMsg, "0000", 4) == 0) {
        PostMessage(WM_JOB_CLASS_ABLITY_RES, 1000, 1);
        return 0;
    }
    // A dialog that ended without leaving its record is answered as a user exit, never with the
    // empty buffer.
    if (!HasRecordCode(m_szJobResMsg)) {
        std::memset(m_szJobResMsg, 0, sizeof m_szJobResMsg);
        GFRejectMsg(m_szJobResMsg, 8208);
    }
    PostMessage(WM_JOB_CLASS_ABLITY_RES, 1000, 0);
    return 0;
}

LRESULT CQXVelaBrokerDlg::OnTrayUpdate(WPARAM, LPARAM lParam)
{
    const std::string fn = Fn("OnTrayUpdate");
    if (!TrayCommandMayRun(ID_TRAY_UPDATE, lParam, "명령 처리 중. SKIP 처리"_cp))
        return 0;
    const std::string folder = EnvRegConfig.EXEPATH;
    const std::string updater = folder + kUpdaterFile;
    if (!GFIsRegularFile(updater)) {
        QXLOG('I', fn.c_str(), "BrokerUpdate.exe 없음. SKIP 처리"_cp);
        return 0;
    }
    const std::string self = folder + EnvRegConfig.EXENM;
    std::string fileVersion;
    std::string productVersion;
    if (GFGetFileVersion(fileVersion, self, "FileVersion") != 1) {
        QXLOG('I', fn.c_str(), "파일 버전 조회 실패. SKIP 처리"_cp);
        return 0;
    }
    if (GFGetFileVersion(productVersion, self, "ProductVersion") != 1) {
        QXLOG('I', fn.c_str(), "제품 버전 조회 실패. SKIP 처리"_cp);
        return 0;
    }
    const bool checkOnly = m_nUpdateCheck == 1;
    const std::string commandText =
        std::string(checkOnly ? "PXNCHK" : "PXNUPD") + ";" + fileVersion + ";" + productVersion.substr(0, 4) + ";";
    QXLOG('I', fn.c_str(), "BrokerUpdate 실행[%s]"_cp, commandText.c_str());
    qx::SleepMs(kUpdaterStartPauseMs);
    if (!checkOnly) {
        // An update run ends this program and only the updater starts it again: one that would end
        // at once on a running updater's mutex must not be started, or nothing brings the relay back.
        for (int waited = 0;
             waited < kUpdaterEndWaitMs && qx::NamedMutex::IsHeldElsewhere(CQXVelaBrokerApp::kUpdaterMutex);
             waited += kUpdaterEndStepMs)
            qx::SleepMs(kUpdaterEndStepMs);
        if (qx::NamedMutex::IsHeldElsewhere(CQXVelaBrokerApp::kUpdaterMutex)) {
            QXLOG('I', fn.c_str(), "BrokerUpdate 실행중. SKIP 처리"_cp);
            return 0;
        }
    }
    qx::SpawnCommandLine(updater, commandText);
    if (!checkOnly) {
        // The updater replaces this program and starts it again.
        CDialog::BeginProgramEnd();
        EndDialog(IDCANCEL);
    }
    return 0;
}

LRESULT CQXVelaBrokerDlg::OnTrayLog(WPARAM, LPARAM lParam)
{
    if (!TrayCommandMayRun(ID_TRAY_LOG, lParam, "명령 처리 중. SKIP 처리"_cp))
        return 0;
    const std::string program = std::string(EnvRegConfig.EXEPATH) + kJournalPostFile;
    if (!GFIsRegularFile(program)) {
        QXLOG('I', Fn("OnTrayLog").c_str(), "QX_JournalPost.exe 없음. SKIP 처리"_cp);
        return 0;
    }
    qx::Spawn(program, {});
    return 0;
}

LRESULT CQXVelaBrokerDlg::OnTrayFirmware(WPARAM, LPARAM lParam)
{
    if (!TrayCommandMayRun(ID_TRAY_FIRMWARE, lParam, "명령 처리 중. SKIP 처리"_cp))
        return 0;
    // The window stays idle while this dialog is open.
    OperatorDialogArgs args;
    RunTrayDialog(OperatorDialog::FirmwareUpdate, "리더기 펌웨어 업데이트"_cp, args);
    return 0;
}

LRESULT CQXVelaBrokerDlg::OnTrayShopInfo(WPARAM, LPARAM lParam)
{
    if (!TrayCommandMayRun(ID_TRAY_SHOPINFO, lParam, "명령 처리 중. SKIP 처리"_cp))
        return 0;
    m_nIdle = 0;
    OperatorDialogArgs args;
    RunTrayDialog(OperatorDialog::ShopInfo, "가맹점정보"_cp, args);
    if (!CDialog::IsProgramEnding())
        EndTrayCommand();
    return 0;
}

LRESULT CQXVelaBrokerDlg::OnTrayStart(WPARAM, LPARAM lParam)
{
    if (!TrayCommandMayRun(ID_TRAY_START, lParam, "명령 처리 중. SKIP 처리"_cp))
        return 0;
    QXLOG('I', Fn("OnTrayStart").c_str(), "개시 거래 메뉴 선택"_cp);
    m_nIdle = 0;
    OperatorDialogArgs args;
    RunTrayDialog(OperatorDialog::Start, "개시 거래"_cp, args);
    if (!CDialog::IsProgramEnding())
        EndTrayCommand();
    return 0;
}

LRESULT CQXVelaBrokerDlg::OnTrayExit(WPARAM, LPARAM)
{
    // Never gated: a running job is not waited for and gets no answer.
    SetDevRegConfig();
    RemoveTrayIcon();
    CDialog::BeginProgramEnd();
    EndDialog(IDOK);
    return 0;
}

// ---- standalone payment --------------------------------------------------------------------------

LRESULT CQXVelaBrokerDlg::OnTraySoloPayment(WPARAM, LPARAM lParam)
{
    const std::string fn = Fn("OnTraySoloPayment");
    if (!TrayCommandMayRun(ID_TRAY_SOLOPAYMENT, lParam, "명령 처리 중. SKIP 처리"_cp))
        return 0;
    if (m_nIntegrityOkFlag == 0) {
        QXLOG('I', fn.c_str(), "무결성 오류. SKIP 처리"_cp);
        return 0;
    }
    if (m_nReaderInfoFlag == 0) {
        QXLOG('I', fn.c_str(), "리더기 연결 오류. SKIP 처리"_cp);
        return 0;
    }
    if (EnvRegConfig.SHOPTID[0] == ' ') {
        CQXMessageBox box(std::string("가맹점정보 다운로드 후\n\n사용하시기 바랍니다."_cp), 0, 0, 1, this);
        box.DoModal();
        return 0;
    }
    // Busy from the dialog until the payment's result has been shown.
    m_nIdle = 0;
    std::memset(m_szJobResMsg, 0, sizeof m_szJobResMsg);
    OperatorDialogArgs args;
    args.answer = m_szJobResMsg;
    const int result = RunTrayDialog(OperatorDialog::SoloPayment, "단독결제"_cp, args);
    if (CDialog::IsProgramEnding())
        return 0;
    if (result != IDOK) {
        EndTrayCommand();
        return 0;
    }
    MakeTrayAuthRequest();
    PostMessage(WM_DLG_JOB_START, 0, 0);
    return 0;
}

void CQXVelaBrokerDlg::MakeTrayAuthRequest()
{
    m_nJobClass = kJobClassInternal;
    m_nJobCode = std::memcmp(m_szJobResMsg, "10", 2) == 0 ? 1003 : 1005;
    const qx::LocalTime t = qx::ToLocal(qx::Now() + std::chrono::seconds(kTrayPaymentSeconds));
    char deadline[64];
    std::snprintf(deadline, sizeof deadline, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    std::memcpy(m_szDeadline, deadline, 14);
    m_szDeadline[14] = '\0';
    m_nReqLen = m_nJobCode == 1003 ? kCreditRequestLen : kCashRequestLen;
    std::memset(m_szReqMsg, 0, sizeof m_szReqMsg);
    std::memcpy(m_szReqMsg, m_szJobResMsg, static_cast<std::size_t>(m_nReqLen));
    m_tickRequest = std::chrono::steady_clock::now();
}

LRESULT CQXVelaBrokerDlg::OnTrayAuthResult(WPARAM, LPARAM lParam)
{
    // Every certified reader is asked for its information again at the next chain run.
    for (int n = 1; n <= kDeviceSlotCount; ++n) {
        DeviceInfo info;
        if (info.Load(n) == 1 && info.IsCertified == 1)
            GetDeviceSlot(n)->ReaderInfoReceived = 0;
    }
    if (lParam == 0) {
        CQXMessageBox box(RecordText(m_szErrMsg), 0, 0, 0, this);
        box.DoModal();
    } else {
        const int at = m_nJobCode == 1003 ? kCreditAmountOffset : kCashAmountOffset;
        OperatorDialogArgs args;
        args.telegram = m_szResMsg;
        args.telegramLen = m_nResLen;
        for (int i = 0; i < 3; ++i)
            args.amounts[i] = m_szReqMsg + at + i * kAmountWidth;
        RunTrayDialog(OperatorDialog::AuthResult, "승인 결과"_cp, args);
    }
    if (CDialog::IsProgramEnding())
        return 0;
    PostMessage(WM_DLG_JOB_END, WM_DLG_MAIN_PROCESS, lParam);
    return 0;
}

// ---- control message -----------------------------------------------------------------------------

LRESULT CQXVelaBrokerDlg::OnVelaBrokerMsgEtc(WPARAM wParam, LPARAM lParam)
{
    const std::string fn = Fn("OnVelaBrokerMsgEtc");
    const int command = static_cast<int>(wParam);
    const int argument = static_cast<int>(lParam);
    QXLOG('N', fn.c_str(), "트레이 메뉴 실행 메시지 수신[%d,%d]"_cp, command, argument);
    switch (command) {
    case 1000: {
        // The updater's check run is over, whatever the operator chose.
        m_nUpdateCheck = 0;
        char today[15];
        GFGetNowTime(today);
        std::memcpy(EnvRegConfig.CHKDATE, today, 8);
        EnvRegConfig.CHKDATE[8] = '\0';
        GFSetRegString(REG_SZ, kRegKeyInfo, "CHKDATE", EnvRegConfig.CHKDATE, 8, 1);
        if (lParam != 1) {
            QXLOG('I', fn.c_str(), "업데이트 처리 SKIP"_cp);
            return 0;
        }
        if (m_nIdle == 1) {
            PostMessage(WM_COMMAND, ID_TRAY_UPDATE, kKeepWhenBusy);
            return 1;
        }
        // Runs as the pending-update link of the start-up chain.
        m_nUpdateFlag = 0;
        PostMessage(WM_DLG_JOB_INTERNAL, 0, 0);
        return 1;
    }
    case 1001:
    case 1002:
        if (m_nIdle != 1)
            return 0;
        // A second updater would end at once on the running one's mutex: the command is refused,
        // so the caller learns the update did not start.
        if (command == 1001 && qx::NamedMutex::IsHeldElsewhere(CQXVelaBrokerApp::kUpdaterMutex)) {
            QXLOG('I', fn.c_str(), "BrokerUpdate 실행중. SKIP 처리"_cp);
            return 0;
        }
        PostMessage(WM_COMMAND, command == 1001 ? ID_TRAY_UPDATE : ID_TRAY_LOG, kKeepWhenBusy);
        return 1;
    default:
        QXLOG('N', fn.c_str(), "미 정의 데이터 수신[%d, %d]"_cp, command, argument);
        return 0;
    }
}
