// The main program's one main window: it owns the command block, takes one request at a time from
// the POS side, refuses what it must, dispatches the rest to a hidden job window, answers once, and
// runs the start-up chain that asks the certified readers for their information and integrity.
// Hidden for the whole run; every step is a message it posts to itself on the UI thread.
#pragma once

#include "platform/Dialog.h"
#include "platform/FileMapping.h"
#include "relay/core/JobWnd.h"
#include "relay/core/OperatorDialogs.h"

#include <chrono>
#include <deque>
#include <memory>

struct CommandBlock;
class CHttpServerApp;
class CTrayIcon;

class CQXVelaBrokerDlg : public CDialog
{
public:
    // Job classes of the main window.
    static constexpr int kJobClassNone = 0;
    static constexpr int kJobClassInternal = 1;
    static constexpr int kJobClassAblity = 2;
    static constexpr int kJobClassAuth = 3;

    // lParam of a tray command the window posts itself after it promised to run it: when the
    // command then finds the window busy it is kept and posted again at the next idle moment.
    static constexpr LPARAM kKeepWhenBusy = 10500;

    CQXVelaBrokerDlg();
    ~CQXVelaBrokerDlg() override;

    // Creates, maps and zero-fills the command block (the window's creation); false aborts the
    // program, as a failed window creation would.
    bool OnCreate();
    // The initialisation of the window (OnInitDialog's work): settings, slots, POS table, endpoint,
    // SHANDLE, job state, update check, start-up chain. DoModal runs it; tests call it directly.
    void Initialize();

    // Telegram code -> JobCode, function code -> JobCode (0: no job).
    static int GetTelegramJobCode(const char* request);
    static int GetAblityJobCode(const char* request);
    static bool IsKioskMode();

    // Start-up chain queries over the configured certified slots.
    static int FindSlotForInternalJob(int jobCode);
    static int IsReaderInfoDone();
    static int IsIntegrityDone();
    static int IsIntegrityOk();
    static int IsUpdateCheckDue();

    // Test seams: the reader-information, integrity-done, key-exchange, update and integrity-OK flags.
    void SetStartupFlagsForTest(int readerInfo, int integrityDone, int keyChange, int update, int integrityOk);
    struct StartupFlags
    {
        int readerInfo, integrityDone, keyChange, update, integrityOk, updateCheck;
    };
    StartupFlags StartupFlagsForTest() const
    {
        return {m_nReaderInfoFlag, m_nIntegrityDoneFlag, m_nKeyChangeFlag,
                m_nUpdateFlag,     m_nIntegrityOkFlag,   m_nUpdateCheck};
    }
    int TrayIconFlag() const { return m_bTrayIcon; }
    int IdleFlag() const { return m_nIdle; }
    int JobClassNow() const { return m_nJobClass; }
    int JobCodeNow() const { return m_nJobCode; }
    const CommandBlock* MsgMap() const { return m_pMsgMap; }
    // The HTTP front end the window holds (a stopped one after a failed start), else nullptr.
    CHttpServerApp* HttpServerApp() const { return m_pHttpServer.get(); }

protected:
    BOOL OnInitDialog() override;
    void OnClose() override;
    bool PreTranslateKey(const QKeyEvent& key) override;
    // The main window lives for the whole program: its messages are live before and between runs.
    bool AcceptsQueued() const override { return true; }

private:
    enum class Channel { Module, Http };
    // Who gets the answer: the POS window (CHANDLE), or the HTTP request that brought the telegram.
    struct Requester
    {
        Channel channel = Channel::Module;
        int httpSession = -1;
    };
    struct Refusal
    {
        char record[70];
        Requester requester;
        std::chrono::steady_clock::time_point tick;
    };

    LRESULT OnVelaBrokerMsgReq(WPARAM wParam, LPARAM lParam);
    LRESULT OnVelaBrokerMsgEtc(WPARAM wParam, LPARAM lParam);
    LRESULT OnDlgJobStart(WPARAM wParam, LPARAM lParam);
    LRESULT OnDlgClassAuthReq(WPARAM wParam, LPARAM lParam);
    LRESULT OnJobClassAblityreq(WPARAM wParam, LPARAM lParam);
    LRESULT OnDlgClassAuthRes(WPARAM wParam, LPARAM lParam);
    LRESULT OnJobClassAblityres(WPARAM wParam, LPARAM lParam);
    LRESULT OnDlgMainProcess(WPARAM wParam, LPARAM lParam);
    LRESULT OnDlgJobEnd(WPARAM wParam, LPARAM lParam);
    LRESULT OnDlgJobInternal(WPARAM wParam, LPARAM lParam);
    LRESULT OnJobClassInternalreq(WPARAM wParam, LPARAM lParam);
    LRESULT OnJobClassInternalres(WPARAM wParam, LPARAM lParam);
    LRESULT OnTrayAuthResult(WPARAM wParam, LPARAM lParam);
    LRESULT OnHttpAnswer(WPARAM wParam, LPARAM lParam);
    LRESULT OnTrayNotify(WPARAM wParam, LPARAM lParam);

    // Tray commands (WM_COMMAND; TrayCommands.cpp).
    LRESULT OnTrayInfo(WPARAM wParam, LPARAM lParam);
    LRESULT OnTrayConfig(WPARAM wParam, LPARAM lParam);
    LRESULT OnTrayUpdate(WPARAM wParam, LPARAM lParam);
    LRESULT OnTrayInteg(WPARAM wParam, LPARAM lParam);
    LRESULT OnTrayKeyChange(WPARAM wParam, LPARAM lParam);
    LRESULT OnTrayExit(WPARAM wParam, LPARAM lParam);
    LRESULT OnTrayShopInfo(WPARAM wParam, LPARAM lParam);
    LRESULT OnTraySoloPayment(WPARAM wParam, LPARAM lParam);
    LRESULT OnTrayFirmware(WPARAM wParam, LPARAM lParam);
    LRESULT OnTrayLog(WPARAM wParam, LPARAM lParam);
    LRESULT OnTrayStart(WPARAM wParam, LPARAM lParam);

    // The idle test of a tray command: false (skip text logged, the command kept when it was
    // promised) when the window is busy.
    bool TrayCommandMayRun(UINT id, LPARAM lParam, const char* skipText);
    // A tray command that ran with the window busy is over: idle again, a kept command goes on.
    void EndTrayCommand();
    void PostKeptCommand();
    // Runs an operator dialog; kDialogUnavailable (logged) when none is registered.
    int RunTrayDialog(OperatorDialog which, const char* name, OperatorDialogArgs& args);
    void AddTrayIcon();
    void RemoveTrayIcon();
    void MakeTrayAuthRequest();

    void Refuse(int code, const char* text, const Requester& requester);
    Requester RequesterOf(WPARAM wParam, LPARAM origin) const;
    void ResetJobState();
    void SetMsgMapData(int kind, const char* data, int length);
    void ProcessEnd(const Requester& requester, std::chrono::steady_clock::time_point tick);
    void SetDaemonHandle();
    void OpenHttp();
    void CloseHttp();
    // Creates (or reuses) the job window of a class, resets it and gives it the job request and
    // answer; nullptr with the error record written when the class is not available. The caller
    // sets the class's members and posts it WM_DLG_JOB_START.
    CJobWnd* PrepareJob(JobClass jobClass);
    // Each dispatcher starts from a zeroed job request and answer.
    void ClearJobBuffers();
    // Takes the answer length of a finished job, destroys and deletes it.
    int FinishJob(JobClass jobClass);
    void SetReaderInfoResult(const char* answer);
    void SaveIntegrityResult(const char* answer, bool success);
    // A payment or device-function job's answer (result 1) or record (0) into the answer members,
    // logged, and on to the main process.
    void TakeJobResult(UINT origin, LPARAM result, int length, const char* fn);
    void LogAblityAnswer(const char* answer, int length);
    void DestroyJobs();

    std::unique_ptr<CTrayIcon> m_tray;
    qx::FileMapping m_mapping;
    CommandBlock* m_pMsgMap = nullptr;
    int m_bTrayIcon = 0;
    int m_bMapped = 0;

    int m_nReaderInfoFlag = 0;
    int m_nIntegrityDoneFlag = 0;
    int m_nKeyChangeFlag = 1;
    int m_nUpdateFlag = 1;
    int m_nIntegrityOkFlag = 1;

    int m_nIdle = 1;
    int m_nJobClass = kJobClassNone;
    int m_nJobCode = 0;
    char m_szErrMsg[70] = {};
    std::chrono::steady_clock::time_point m_tickRequest{};
    int m_nUpdateCheck = 0;

    std::unique_ptr<CJobWnd> m_jobs[static_cast<int>(JobClass::Count)];
    std::unique_ptr<CHttpServerApp> m_pHttpServer;

    char m_szJobReqMsg[kJobAnswerSize] = {};
    int m_nJobReqLen = 0;
    char m_szJobResMsg[kJobAnswerSize] = {};
    int m_nInternalResLen = 0;
    char m_szReqMsg[kJobAnswerSize] = {};
    int m_nReqLen = 0;
    char m_szDeadline[15] = {};
    char m_szResMsg[kJobAnswerSize] = {};
    int m_nResLen = 0;
    int m_nInternalSlot = 0;

    // Who asked for the accepted request, and the refusals waiting for their answer, oldest first.
    Requester m_requester;
    int m_nAnswerKind = -1;  // the running job's answer: 1 telegram, 0 error record, -1 none yet
    int m_nRedispatched = 0; // re-dispatches of this request: 1 integrated easy payment, 2 KakaoPay credit
    std::deque<Refusal> m_refusals;

    // The tray command kept for the next idle moment (0 none).
    UINT m_nKeptCommand = 0;
    // Set when a POS "KC" request posted the key exchange; the one command that takes it answers it.
    bool m_bKeyChangeOwed = false;
};
