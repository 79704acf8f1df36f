// The base of every job window: one step machine driven by messages the job posts to itself,
// configured per class by a table (job code, result message, steps and their messages, default
// successors, start checks, texts). It also holds the job's serial ports, its approval exchange,
// its work buffers and the helpers every job uses to find its devices and to talk to the server.
#pragma once

#include "relay/core/JobWnd.h"

#include <functional>
#include <memory>
#include <string>

class CAuthProc;
class CReaderCardDlg;
class CSerialProc;
class DeviceInfo;
struct QrReadStep;

// Which result message a class posts to its owner.
enum class JobResultMsg {
    Auth,     // WM_DLG_CLASS_AUTH_RES: payment and server-only jobs
    ByOrigin, // by m_nOrigin: 3 WM_DLG_CLASS_AUTH_RES, 2 WM_JOB_CLASS_ABLITY_RES, else WM_JOB_CLASS_INTERNAL_RES
};

// How the main process moves between steps.
enum class JobMainForm {
    Advance, // payment jobs: a step names its successor (MsgCheckSend) or asks for the default (JobAdvance)
    Linear,  // device-function and server-only jobs: each success moves to the next state
};

// The per-class table. Texts are CP949; the object must outlive every job of the class (keep it
// in a function-local static).
struct JobClassConfig
{
    const char* ClassName = ""; // writer name of the log lines ("CAuthEtcCls")
    int JobCode = 0;            // reported in the result message (see ReportedJobCode)
    JobResultMsg Result = JobResultMsg::Auth;
    JobMainForm Form = JobMainForm::Advance;
    int StepCount = 0;                   // N: steps 1..N, done N + 1, end-now N + 2, JobAdvance N + 3
    const UINT* StepMessages = nullptr;  // N entries: the message of step k at [k - 1]
    const int* Successors = nullptr;     // Advance form, N entries: the state after k on JobAdvance (0 none)
    // Advance form, N entries or null: milliseconds the job waits before it moves from state k to
    // its default successor (a device shared by two steps needs a moment between requests).
    const int* SuccessorPauseMs = nullptr;
    bool NeedsDeadline = false;          // the start refuses a null deadline pointer
    bool UsesDevices = false;            // the start opens the configured device slots
    bool StandAlonePadException = false; // a stand-alone sign pad that does not open is skipped
    const char* StartText = "";          // start log line
    const char* NullPointerText = "";    // 8204 at the start
    const char* PortOpenText = "";       // 8300 at the start
    const char* DeadlineText = "";       // 8107 before a checked server step
    // A state in which every report ends the job with failure (0 none): a step that has already
    // finished the job's business there, such as a network cancel, must not run again.
    int FailEndState = 0;
    // Failure routing (FailRouteStep 0: none): a failure report in a state from FailRouteFirst to
    // FailRouteLast does not end the job at once; step FailRouteStep runs first, its message posted
    // with wParam WM_DLG_JOB_END and lParam 0, and ends the job itself with the record the failed
    // step wrote (a kiosk reader's card is released before the failure answer).
    int FailRouteFirst = 0;
    int FailRouteLast = 0;
    int FailRouteStep = 0;
    // When set, the start opens every configured slot and counts those that opened and pass this
    // test (see PortsSuffice); else the first slot that fails to open stops the start.
    bool (*PortCounts)(const DeviceInfo& device) = nullptr;
};

// Results of CJobBase::ServerExchange.
inline constexpr int kExchangeFailed = 0;
inline constexpr int kExchangeOk = 1;
inline constexpr int kExchangeRefused = 2;

class CJobBase : public CJobWnd
{
public:
    static constexpr int kBufferSize = 4096;

    CJobBase(HWND owner, const JobClassConfig& config);
    ~CJobBase() override;

    // The common reset, then ResetExtras.
    void InitVar() override;

    // State values of the class.
    int DoneState() const { return m_cfg.StepCount + 1; }
    int EndNowValue() const { return m_cfg.StepCount + 2; }
    int JobAdvance() const { return m_cfg.StepCount + 3; }
    int State() const { return m_nState; }

    // The job's records, for the helpers that run a step on the job's behalf.
    char* ErrRecord() { return m_szErrMsg; }
    char* WorkRecord() { return m_szWorkRecord; }
    const char* RecvBuffer() const { return m_szRecvBuf; }
    int RecvLen() const { return m_nRecvLen; }
    const JobClassConfig& Config() const { return m_cfg; }

    // "Class::method" for the log lines of this class.
    std::string Fn(const char* method) const;

    // Writes the job's error record ("%04d%-64.64s" + CR).
    void SetError(int code, const char* text);
    // Step k (1..N): state := k and post its message. k = N + 2: end without a new record. Any other:
    // 8206 and end.
    void MsgCheckSend(int k);
    // state := k and post the message of step k (no range check beyond the table's).
    void PostStep(int k);
    // The step's report to the main process.
    void ReportStep(int step, int result);

    // One approval-server exchange: the deadline check when deadlineText is set (8107 with that
    // text), a new CAuthProc, the send and receive buffers zero-filled, build(send buffer) writes
    // the telegram and returns its length, the exchange, the CAuthProc deleted.
    // kExchangeOk: the receive buffer holds an answer with "0000". kExchangeRefused: it holds an
    // answer with another code, and the error record the server's code and the messageWidth
    // characters of its message at 100. kExchangeFailed: the error record holds the link's record
    // (or 8107, or 8203 when the builder wrote nothing).
    int ServerExchange(const std::function<int(char* send)>& build, const char* deadlineText = nullptr,
                       int messageWidth = 36);

    // Copies an answer into the owner's response buffer and sets the length; an answer longer
    // than kJobAnswerSize is cut to it. False, nothing written and an 8202 record, when there is
    // no buffer or no answer.
    bool SetResponse(const char* data, int length);

    // Opens the configured slots (1, 2, 3); 0 at the first that fails (a stand-alone sign pad is
    // skipped when the class allows it).
    int DevicePortOpen();
    // Counting form: tries every configured slot, a failure does not stop the others, and returns
    // the number of slots whose port opened and whose device passes `counts`.
    int DevicePortOpen(bool (*counts)(const DeviceInfo& device));
    // Opens only the slot the owner named (m_nSlot), as the start-up jobs do; an unconfigured slot
    // is logged at `unusedLevel`. A port the end of an earlier run closed is opened again.
    int DeviceSlotPortOpen(char unusedLevel);

    // Device-slot helpers: the first configured slot with the property, 0 when none.
    static int FindMainPadSlot();
    static int FindQrPadSlot();
    static int FindCertifiedSlot();
    static int FindKioskReaderSlot();
    // Only the first configured slot: its number when it is a kiosk reader, else 0.
    static int FindFirstSlotKiosk();
    // The slot's 10, 10 or 16 raw characters into a telegram field; 0 and nothing written when the
    // slot is not configured.
    static int GetSlotSwVersion(int slot, char* field);
    static int GetSlotSerialNo(int slot, char* field);
    static int GetSlotCertNo(int slot, char* field);

    // The job's serial object of slot 1..3, else nullptr.
    CSerialProc* Serial(int slot) const;
    CSerialProc* GetCertifiedSerial() const;
    CSerialProc* GetMainPadSerial() const;
    // Credit form: writes "I", "N", "Q" into the first three reading-mode characters of the slot's
    // serial object for the interfaces the slot lacks. The object, or nullptr when the slot is not
    // configured, the job holds no object for it, or it has none of the three.
    CSerialProc* SetSerialCapability(int slot);

protected:
    // Message handlers.
    LRESULT OnDlgJobStart(WPARAM w, LPARAM l);
    LRESULT OnDlgMainProcess(WPARAM w, LPARAM l);
    LRESULT OnDlgJobEnd(WPARAM w, LPARAM l);

    // Class hooks.
    virtual void LogStart();
    // The class's own start checks, after the pointer check and before any port is opened; false
    // with the error record written refuses the start. The default accepts.
    virtual bool StartChecks() { return true; }
    // After the start checks: read the request's values and post the first step.
    virtual void BeginSteps() = 0;
    // The reset of the class's own members; the default clears the kind.
    virtual void ResetExtras();
    // With PortCounts set: whether the counted slots let the job start; by default at least one.
    virtual bool PortsSuffice(int counted) const { return counted > 0; }
    // The job code in the result message.
    virtual int ReportedJobCode() const { return m_cfg.JobCode; }
    // The message of step k; by default from the class table.
    virtual UINT StepMessage(int k) const;
    // At job end, before the serial objects are closed (a kiosk reader gets its initialisation).
    virtual void BeforePortsClose() {}

    // A device dialog that did not end with OK: its record in m_szDevOut becomes the job's.
    void TakeDeviceRecord();
    // The request's character at offset; a blank beyond its end or without a request.
    char RequestChar(int offset) const;
    // A code read on this job's buffers, request and error record with the card dialog kept in
    // `dialog`, the TID at tidAt (none when the request stops short of it) and the read's input
    // length set; the job adds the payment kind, the total and the identity.
    QrReadStep MakeQrReadStep(std::unique_ptr<CReaderCardDlg>& dialog, int tidAt);

    const JobClassConfig& m_cfg;
    int m_nState = 1;
    int m_nAnswerSlot = 0;

    std::unique_ptr<CSerialProc> m_pSerial[3];
    std::unique_ptr<CAuthProc> m_pAuthProc;

    char m_szAnswer[kBufferSize];
    int m_nAnswerLen = 0;
    char m_szSendBuf[kBufferSize];
    int m_nSendLen = 0;
    char m_szRecvBuf[kBufferSize];
    int m_nRecvLen = 0;
    char m_szDevIn[kBufferSize];
    int m_nDevInLen = 0;
    char m_szDevOut[kBufferSize];
    int m_nDevOutLen = 0;
    char m_szWorkRecord[kBufferSize];
    char m_szErrMsg[70];

private:
    void MainProcessAdvance(int w, int l);
    void MainProcessLinear(int l);
    int DeviceSerialPortOpen(int slot, int port, int baud);
    UINT ResultMessage() const;
};

// Copies count characters of the request from offset into dest, only as far as the request's
// length reaches; the rest of dest stays as it was (blank in a blank-filled telegram).
void CopyRequestField(char* dest, const char* request, int requestLength, int offset, int count);

// An answer field as far as the answer reaches; blanks beyond it (the receive buffer holds zero
// bytes there, which must not reach a telegram).
void AnswerField(char* dest, const char* answer, int answerLength, int offset, int width);
