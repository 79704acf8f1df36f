// The shared machinery of every device dialog: the members a caller sets before the modal run
// (DeviceDialogJob), sending frames to a device, assembling the frames it answers from the port's
// ring, the shared timers and the job end. It sits beside the dialog base rather than in it, so a
// plain CDialog and a CQXDialog serve as the base alike: a dialog class derives from
// DeviceDialog<Base>, which routes the base's run hooks into the machinery.
#pragma once

#include "platform/Dialog.h"
#include "relay/core/CommonFn.h"
#include "relay/devices/DeviceFrame.h"

#include <functional>
#include <string>

class CSerialProc;
struct CardRecordRule;

// One answer a dialog awaits: its command bytes and the detail code its receiver posts.
struct DeviceAnswer
{
    BYTE m_command[4];
    int m_nCommandLength;
    int m_nCode;
};

// What a device dialog configures of the shared machinery.
struct DeviceDialogConfig
{
    const char* className;   // writer name of the log lines ("CReader1TrDlg")
    const char* startPrefix; // before "기능요청 시작[...]" ("CReader1TrDlg " or "")
    int deviceCount;         // ports served: 1, or 3 in the multi-device dialogs
    int kindCount;           // job kinds 1..kindCount
    int runningState;        // job state while a job runs (1; the card dialog 4)
    int initTimeoutSec;      // answer time-out of the initialisation at job start
    int jobLimitMs;          // timer 1100 (hidden reader dialogs); 0: none
    bool countdown;          // timer 1600 against m_nTimeLimit
    bool keepReadMode;       // the kiosk dialogs leave the reading-mode letters at job end
    bool padFrameLog;        // a sign-pad dialog: pad frame dumps, "패드 ..." log texts, no event
                             // frames, an EOT from the device is undefined
    bool deviceWording;      // "Device ..." log texts of the multi-device dialogs
    int failureResult;       // modal result of a failed job (IDCANCEL; the card dialog 0)
    // Receiver detail codes: family 100 ...
    int codeAck;
    int codeNak;
    int codeEsc;
    int codeEot;
    // ... and family 200.
    int codeLrc;
    int codeDeviceError; // 0: the device error frame is an undefined frame
    int codeUndefined;
    const DeviceAnswer* answers;
    int answerCount;
    // A dialog that also runs on screen alone: no port is no refusal (nothing is sent then).
    bool portOptional;
    // The request-step messages are the dialog's own steps (kRequestStepFirst + n - 1 runs
    // OnRequestStep(n)) whatever the job kind; otherwise step k runs only for job kind k.
    bool stepsByMessage;
    // The sign pad's signature stream: the assembly takes 0xB1 at offset 1 as a 6-byte frame, and
    // a frame of 6 bytes (a point, an event or a control frame) is neither dumped nor checked.
    bool signFrames;
};

// What the receiver does with one complete frame.
struct FrameClass
{
    enum Action {
        Post, // post WM_DLG_MAIN_PROCESS (family, detail); this read ends
        Drop  // nothing; reading goes on with the next byte of this read
    };
    Action action = Post;
    int family = 0;
    int detail = 0;
};

// Error texts of the shared pattern (CP949); the reader dialogs' words by default.
struct DeviceDialogTexts
{
    const char* pointerNull;   // 8204
    const char* kindBad;       // 8204
    const char* noPort;        // 8301
    const char* initWrite;     // 8301
    const char* initRefused;   // 8301: NAK, ESC or EOT instead of the initialisation's ACK
    const char* answerAtInit;  // 8301: an answer while that ACK is awaited
    const char* answerRefused; // 8301: NAK, ESC or EOT instead of the answer
    const char* lrc;           // 8301
    const char* undefined;     // 8301
    const char* answerTimeout; // 8301
    const char* jobTimeout;    // 8302
    const char* mainUndefined; // 8206
    const char* userExit;      // 8208: Enter or Esc that ends a hidden dialog while KEY_EVNET is set
    const char* programEnd;    // 8208: the program ended during the run
    static const DeviceDialogTexts& Reader();
};

// The members a caller sets, in the caller's order: the serial port(s), then InitVar, then input,
// input length, output, job kind, settings 1 to 3, the show flag (CDialog::SetShowFlag) and, in the
// dialogs with a countdown, the time limit. After the run: IDOK and m_nOutLen bytes of answer in
// the output, or another result and the 69-byte error record (m_nOutLen 69).
class DeviceDialogJob
{
public:
    static constexpr int kDeviceCount = 3;
    static constexpr int kResultSize = 4096;

    // Message families of WM_DLG_MAIN_PROCESS.
    static constexpr int kFamilyFrame = 100;
    static constexpr int kFamilyFault = 200;
    static constexpr int kFamilyTimeout = 300;
    // Shared timers.
    static constexpr UINT kTimerJobLimit = 1100;
    static constexpr UINT kTimerAnswer1 = 1300; // device d: 1300 + 100 x (d - 1)
    static constexpr UINT kTimerCountdown = 1600;
    // First request-step message (kind k: kRequestStepFirst + k - 1), and how many are routed.
    static constexpr UINT kRequestStepFirst = 0x432;
    static constexpr int kRequestStepCount = 16;

    explicit DeviceDialogJob(CDialog& host);
    virtual ~DeviceDialogJob();
    DeviceDialogJob(const DeviceDialogJob&) = delete;
    DeviceDialogJob& operator=(const DeviceDialogJob&) = delete;

    // The job reset: everything below but the serial ports, the show flag and the time limit of
    // the dialogs without a countdown.
    virtual void InitVar();

    // Borrowed ports of devices 1..3 (single-device dialogs use device 1 only); never opened,
    // closed or deleted here. InitVar leaves them.
    CSerialProc* m_pSerial[kDeviceCount] = {};
    const char* m_pInData = nullptr; // request data of the job kind; never written
    int m_nInLen = 0;                // set by callers; the reader and card dialogs do not read it
    char* m_pOutData = nullptr;      // answer, or the 69-byte error record
    int m_nOutLen = 0;               // written at the job end
    int m_nAnswerDevice = 0;         // device (1..3) whose answer was taken
    int m_nJobKind = 0;
    int m_nSetting1 = 1;  // 1: the initialisation frame first, the request after its ACK
    int m_nSetting2 = 1;  // 0: no closing initialisation after a successful job
    int m_nSetting3 = 1;  // 0: no EOT after the answer
    int m_nTimeLimit = 0; // seconds; countdown dialogs only

protected:
    // --- what a dialog supplies ---
    virtual const DeviceDialogConfig& Config() const = 0;
    virtual const DeviceDialogTexts& Texts() const { return DeviceDialogTexts::Reader(); }
    // Kinds the job start accepts. Default: 1..kindCount.
    virtual bool AcceptsKind(int kind) const;
    // A dialog's own check at the job start, after the shared ones (pointers, kind, port): false
    // refuses the job; the dialog has written its record and the start posts the end (0, 0).
    virtual bool AcceptsJob() { return true; }
    // False for a kind whose job is the initialisation alone: its ACK ends the job with success.
    virtual bool HasRequest(int /*kind*/) const { return true; }
    // The request step posted at the job start (or after the initialisation's ACK): the job
    // kind's; a dialog that numbers its own steps (stepsByMessage) names its first.
    virtual int FirstRequestStep() const { return m_nJobKind; }
    // What the job start does on a port once it is attached: the initialisation first (setting 1
    // is 1), else the first request step at once. A dialog that never initialises at the start
    // overrides it.
    virtual void StartRequests(int device);
    // The request step of a kind (usually one SendRequest call).
    virtual void OnRequestStep(int kind, int device) = 0;
    // The parser of an answer code; on success fills the result (SetResult), else writes the record.
    virtual bool ParseAnswer(int device, int code) = 0;
    // Pause between a parsed answer and the EOT (ms).
    virtual int PauseBeforeEot(int /*code*/) const { return 200; }
    // The main step; the default is the single-device table.
    virtual void OnMainProcess(int family, int detail);
    // What a complete frame with a good LRC from a device becomes. The default: a control frame
    // posts (100, its code); an IC or MS event frame is logged and dropped; the device error frame
    // is kept and posts (200, its code); an awaited answer is kept and posts (100, its code);
    // anything else posts (200, undefined). A dialog with its own codes per device or its own use
    // of the events overrides it (and keeps frames with KeepRecvFrame(device) itself).
    virtual FrameClass ClassifyFrame(int device, const FrameAssembly& recv);
    // The closing initialisation of the job end (closing-init flag 1): in the single-device
    // dialogs the port, unless a successful job has setting 2 at 0; in the multi-device dialogs
    // DeviceAftInitHandling with the answering port of a success (none after a failure).
    virtual void ClosingInit(int result);
    // One tick of timer 1600: the bar advances by one; the tick after it is full ends the job.
    virtual void OnCountdownTick();
    // The countdown's position changed (0 at every job start): a dialog with a bar shows it.
    virtual void OnCountdownPosition(int /*position*/) {}
    // Key filtering of the run: the default swallows Enter and Esc while KEY_EVNET is 0.
    virtual bool JobPreTranslateKey(const QKeyEvent& key);
    // The keys of a screen whose exit button is its one way out: Enter, Return and Space are
    // swallowed, and so is Esc, which presses the button (pressExit) while KEY_EVNET is set.
    static bool ExitButtonKeys(const QKeyEvent& key, const std::function<void()>& pressExit);
    // A device whose frames are dumped as a sign pad's (else as a reader's). Default: every device
    // of a dialog with padFrameLog; a dialog that serves pads and readers together decides per port.
    virtual bool IsPadDevice(int /*device*/) const { return Config().padFrameLog; }

    // --- shared operations ---
    // "리더기 " or "패드 " (CP949), the subject of the shared log texts.
    const char* Who() const;
    // Sends the initialisation frame; seconds above 0 start the answer timer. 1 when sent (also
    // after a failed write with seconds 0), 0 after a failed write with seconds above 0.
    int DevInit(int device, int seconds);
    int DevInit(int seconds) { return DevInit(1, seconds); }
    // Writes the send frame; 1 when all of it was written.
    int SerialDevComSend(int device, int seconds);
    int SerialDevComSend(int seconds) { return SerialDevComSend(1, seconds); }
    // EOT to the device unless setting 3 is 0.
    void EotDevComSend(int device = 1);
    // Points the port's notices at this dialog.
    void SetSerialHandle(int device);
    // The kept answer frame of a device's port: one per port, so that an answer of another device
    // that arrives before this one's main step cannot replace its bytes.
    KeptFrame& Kept(int device) { return m_Kept[DeviceIndex(device)]; }
    const KeptFrame& Kept(int device) const { return m_Kept[DeviceIndex(device)]; }
    void KeepRecvFrame(int device) { Kept(device).Keep(m_Recv[DeviceIndex(device)]); }
    void ResetRecvFrame(int device) { m_Recv[DeviceIndex(device)].Reset(); }
    // A control frame of a multi-device dialog, logged "Device[d] ACK 수신" and so on: the ACK of
    // device d posts codeAck + d - 1, a NAK, ESC or EOT its code whatever the device.
    FrameClass DeviceControlFrame(int device, BYTE control) const;
    // The record of a fault (family 200) in a multi-device dialog: the device error frame kept for
    // errorDevice, the check-byte error, the user's exit (userExitCode), else an undefined frame.
    void SetDeviceFaultRecord(int detail, int errorDevice, int userExitCode);
    // The per-port closing initialisation of the multi-device dialogs: the answering port first,
    // only while setting 2 is set, then every other attached port in ascending order; all of them
    // 1, 2, 3 when none answered (0). Then a pause of 100 ms.
    void DeviceAftInitHandling(int answeringDevice);

    // A request step: build the frame, pause, send with the answer time-out; a failed write gives
    // 8301 writeErrText and the end (0, 1); success step 1 and the log line doneText.
    void SendRequest(int device, const BYTE* command, int commandLength, const void* data, int dataLength, int seconds,
                     const char* writeErrText, const char* doneText);
    void SetErrMsg(int code, const char* text) { GFSetErrMsg(code, text, m_szErrMsg); }
    // The record of the device error frame kept for `device`: "00" + its code, its message; an
    // error frame too short for its code gives 8301 with the undefined-answer text.
    void SetDeviceErrorRecord(int device = 1);
    // The card record of the chip-card answer E0 04 04 kept for `device`, built by `rule`, into
    // the result; false with the record written when the job kind is not cardKind, the kept frame
    // is another answer or a part of the record fails its check.
    bool SetCardAnswerRecord(int device, int cardKind, const CardRecordRule& rule);
    // The answer of the job and the port it came from (m_nAnswerDevice: that port's device number).
    void SetResult(const void* data, int length, int device);
    void PostJobEnd(int result, int closingInit);
    void PostRequestStep(int kind, int device);
    std::string Fn(const char* method) const;
    CSerialProc* Port(int device) const;
    static UINT AnswerTimer(int device) { return kTimerAnswer1 + 100 * static_cast<UINT>(device - 1); }
    // Index of a device's per-port members (an out-of-range device is taken as device 1).
    static int DeviceIndex(int device) { return device >= 1 && device <= kDeviceCount ? device - 1 : 0; }

    // --- message handlers ---
    void OnCommDevRead(int device);
    void OnDlgJobStart();
    void OnDlgMainProcess(int family, int detail);
    void OnDlgJobEnd(int result, int closingInit);

    // --- run hooks, routed here by DeviceDialog<Base> ---
    void JobInitDialog();
    void JobRunEnd();
    // An OK or cancel that is not the job end's own (a key, the close box): the user's exit. The
    // default writes 8208 and posts the end; a dialog whose main step takes the exit overrides it.
    virtual void JobUserExit();
    void JobProgramEnd();
    bool JobTimer(UINT id);
    // Ends the modal run through the base's OK or cancel handling (or EndDialog for another result).
    virtual void CloseRun(int result) = 0;

    CDialog& m_host;

    // Job state shared by the dialogs.
    int m_bRunning = 0; // 1 from OnInitDialog until the first job end
    int m_nJobState = 0;
    int m_nStep = 0;       // 0 initialisation (or nothing) sent, 1 request sent, 2 done
    int m_nCountdown = 0;  // the bar's position: seconds of the time limit used
    int m_nAnswerPort = 0; // port (1..3) whose answer was taken; 0 until then
    bool m_bClosingRun = false;
    CSerialProc* m_pAttached[kDeviceCount] = {};
    // A port's frame was posted and its main step is still queued: the port's read notices wait for
    // our own (wParam kReadResume), queued behind that main step.
    bool m_bReadHeld[kDeviceCount] = {};
    static constexpr WPARAM kReadResume = 1;

    FrameAssembly m_Recv[kDeviceCount];
    KeptFrame m_Kept[kDeviceCount];
    SendFrame m_Send;
    BYTE m_szResult[kResultSize];
    int m_nResultLen = 0;
    char m_szErrMsg[kErrMsgBufferSize];

private:
    void ResetRunState();
};

// A device dialog on the dialog base Base (CDialog or a class derived from it).
template <class Base> class DeviceDialog : public Base, public DeviceDialogJob
{
public:
    explicit DeviceDialog(QWidget* parent = nullptr) : Base(parent), DeviceDialogJob(static_cast<CDialog&>(*this)) {}

protected:
    BOOL OnInitDialog() override
    {
        const BOOL r = Base::OnInitDialog();
        JobInitDialog();
        return r;
    }
    void OnRunEnd() override
    {
        JobRunEnd();
        Base::OnRunEnd();
    }
    bool PreTranslateKey(const QKeyEvent& key) override
    {
        return JobPreTranslateKey(key) || Base::PreTranslateKey(key);
    }
    // Only the job end closes the run; any other OK or cancel (a key, the close box) ends the job.
    void OnOK() override
    {
        if (m_bClosingRun)
            Base::OnOK();
        else
            JobUserExit();
    }
    void OnCancel() override
    {
        if (m_bClosingRun)
            Base::OnCancel();
        else
            JobUserExit();
    }
    void OnProgramEnd() override { JobProgramEnd(); }
    void OnTimer(UINT id) override
    {
        if (!JobTimer(id))
            Base::OnTimer(id);
    }
    void CloseRun(int result) override
    {
        m_bClosingRun = true;
        if (result == IDOK)
            Base::OnOK();
        else if (result == IDCANCEL)
            Base::OnCancel();
        else
            this->EndDialog(result);
        m_bClosingRun = false;
    }
};
