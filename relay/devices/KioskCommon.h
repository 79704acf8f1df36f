// What the two kiosk reader dialogs share. A kiosk reader holds the card in a slot with sensors
// and reports nothing by itself: the host polls its state with short E1 "PD" commands, switches
// its chip or stripe reading on, asks for the card data with the card-data request, and waits for
// the customer to insert, pull out or take the card. Both dialogs show one screen: the card
// picture, an insert or remove prompt, the countdown bar and the exit button.
#pragma once

#include "relay/devices/DeviceDialog.h"

#include <memory>

class CardMeansScreen;

// The E1 "PD" command frame of a function letter: 02 00 05 E1 50 44 <letter> 03 LRC.
inline constexpr BYTE kKioskCommand[3] = {0xE1, 0x50, 0x44};
inline constexpr char kKioskStatus = 'S';     // status request
inline constexpr char kKioskRelease = 'E';    // card release
inline constexpr char kKioskMsReadOn = 'M';   // stripe read-on
inline constexpr char kKioskIcPowerOn = 'R';  // chip power-on
// Answer: frame byte 6 "P" positive, "N" negative; the status bytes hold the numbers 0 or 1.
inline constexpr int kKioskAnswerAt = 6;
inline constexpr int kKioskSlotAt1 = 7;  // 7, 8 and 20 all 1: a card in the slot; all 0: empty
inline constexpr int kKioskSlotAt2 = 8;
inline constexpr int kKioskSlotAt3 = 20;
inline constexpr int kKioskMsDataAt = 10; // 1: stripe data were read

// The status tests on a kept status answer (frame bytes, STX at 0).
bool KioskCardInserted(const BYTE* frame);
bool KioskCardRemoved(const BYTE* frame);
bool KioskMsDataReady(const BYTE* frame); // slot empty and stripe data read

// The card-data request fields (72 bytes from the caller) and the request's length L = 77.
inline constexpr int kKioskRequestInputLen = 72;
inline constexpr int kKioskRequestL = 77;
// Card-data request E0 04 01 (E0 04 03 with `additional`): input 0-1, 2, 3, the local time, input
// 18-29, 30-39, FS, input 40-71. Fills `send`; its length, 0 when it does not fit.
int BuildKioskCardRequest(const char* input, bool additional, SendFrame& send);

// The shared body of the kiosk dialogs: one port (device 1), no initialisation at the job start,
// the kiosk receiver, the status poll, the removal phase, the card record, the screen and the
// exit; each dialog adds its kinds, its request messages and its main step.
class CKioskDlgBase : public DeviceDialog<CDialog>
{
public:
    // Receiver detail codes: family 100 ...
    static constexpr int kCodePositive = 1; // a kiosk answer "P"
    static constexpr int kCodeAck = 2;
    static constexpr int kCodeNak = 3;
    static constexpr int kCodeEsc = 4;
    static constexpr int kCodeEot = 5;
    static constexpr int kCodeChoice = 9; // E0 04 02 (taken as a fallback to the stripe)
    static constexpr int kCodeCard = 10;  // E0 04 04
    // ... and family 200.
    static constexpr int kCodeNegative = 1; // a kiosk answer "N"
    static constexpr int kCodeLrc = 6;
    static constexpr int kCodeDeviceError = 7;
    static constexpr int kCodeUndefined = 8;
    static constexpr int kCodeUserExit = 11;

    // Timers of their own: the next status poll.
    static constexpr UINT kTimerPoll = 3100;
    static constexpr int kPollMs = 800;
    static constexpr int kKioskAnswerSec = 5;
    static constexpr int kDefaultTimeLimit = 30;
    static constexpr int kRemovalSeconds = 10; // the removal phase's own time limit

    // The pause before a kiosk command, and before the card release.
    static constexpr int kCommandPauseMs = 50;
    static constexpr int kReleasePauseMs = 150;

    // The configuration of a kiosk dialog: one port, kinds 1..kindCount (a dialog may accept
    // fewer), no initialisation at the start, no job limit (the time limit bounds the run), the
    // countdown, the reading-mode letters left as the caller set them, the kiosk receiver, and
    // the request messages as the dialog's own steps.
    static constexpr DeviceDialogConfig KioskConfig(const char* className, int kindCount)
    {
        return DeviceDialogConfig{
            className,
            "CKioskReaderDlg ",
            1,     // one port
            kindCount,
            1,     // running state
            0,     // no initialisation at the start
            0,     // no job limit: the time limit bounds the run
            true,  // countdown against the time limit
            true,  // the reading-mode letters stay as the caller set them
            false, // reader frame log
            false, // reader wording
            IDCANCEL,
            kCodeAck,
            kCodeNak,
            kCodeEsc,
            kCodeEot,
            kCodeLrc,
            kCodeDeviceError,
            kCodeUndefined,
            nullptr, // the kiosk receiver classifies
            0,
            false, // a port is needed
            true,  // the request messages are the dialog's own steps
            false, // no signature stream
        };
    }

    explicit CKioskDlgBase(QWidget* parent = nullptr);
    ~CKioskDlgBase() override;

    // The job reset, plus the time limit 30 and the removal flag 0; the picture and the font of
    // the previous run are released. The port, the show flag and the title kind stay.
    void InitVar() override;

    // Returns the reader to its idle state at the job's end: the port's notices are silenced, the
    // initialisation frame is written to it directly (nothing awaited), 50 ms before and 100 ms
    // after. Works on the port member (the run has detached it already); no port, nothing.
    void InitMsrComSend();

    // 0 while the customer is to insert the card, 1 once it is to be removed. After a card read it
    // tells whether the card data came through the stripe (the card is out of the slot then).
    int m_nRemoval = 0;

    CardMeansScreen* Screen() const { return m_pScreen.get(); }

protected:
    BOOL OnInitDialog() override;
    void OnTimer(UINT id) override;
    void OnClose() override;
    void JobUserExit() override { PostUserExit(); }
    bool JobPreTranslateKey(const QKeyEvent& key) override;
    void StartRequests(int device) override;
    bool AcceptsJob() override;
    FrameClass ClassifyFrame(int device, const FrameAssembly& recv) override;
    bool ParseAnswer(int device, int code) override;
    void OnCountdownPosition(int position) override;

    // --- what each kiosk dialog gives ---
    virtual QString WindowTitle() const = 0;
    // The steps during which a kiosk command is outstanding (1..n): frames are judged by byte 6.
    virtual int LastCommandStep() const = 0;
    // The step once the card data are taken: timer 1300 no longer reports.
    virtual int DoneStep() const = 0;
    // The job kind of the card read (the parser's check).
    virtual int CardReadKind() const = 0;
    // E0 04 02 is an answer of this dialog (the chip given up for the stripe).
    virtual bool TakesChoice() const { return false; }
    // The exit (button, close box, Esc) is ignored now.
    virtual bool ExitIgnored() const { return false; }
    // The job start once the port is attached: prompt and first request.
    virtual void BeginJob() = 0;

    // --- shared operations ---
    // A kiosk command: built, a pause (pauseMs), sent with a 5-second answer wait; a failed write
    // gives 8301 writeErrText and the end (0, 1); success sets `step` and logs doneText.
    void KioskCommandSend(char letter, int pauseMs, int step, const char* writeErrText, const char* doneText);
    // The card-data request, without an answer timer; success sets `step`.
    void CardDataSend(bool additional, int step);
    // The status request (the kept answer cleared first), the card release and the stripe
    // read-on as kiosk commands.
    void StatusRequestSend(int step);
    void CardReleaseSend(int step);
    void MsReadOnSend(int step);
    // SerialMsrComSend: the send frame to the port; seconds above 0 start timer 1300.
    int SerialMsrComSend(int seconds);
    // EOT unless setting 3 is 0.
    void EotMsrComSend() { EotDevComSend(1); }
    // The card record from the kept E0 04 04 into the result; false with the record written.
    bool SetMsrCardChip();
    // The answer to the card-data request: E0 04 04 gives the card record (closed with EOT
    // whatever setting 3 says), DoneStep and a successful end; NAK, ESC, EOT or anything else
    // ends with its record.
    void OnCardDataAnswer(int detail);
    // A status answer in the removal phase: still in, the next poll; out with the stripe read,
    // cardDataMsg; out without, the end with "MS DATA 읽기 실패".
    void OnRemovalStatus(UINT cardDataMsg);
    // The record of a fault (family 200) and the end; undefinedText for an undefined frame.
    void EndOnFault(int detail, const char* undefinedText);
    // The receive state to the log, the record of a time-out (the answer's, or jobTimeoutText
    // for the time limit's) and the end.
    void EndOnTimeout(int detail, const char* jobTimeoutText);
    // The insert (removal flag 0) or remove prompt.
    void ShowCardPrompt();
    // Removal flag 1, the remove prompt, the next poll, and 10 seconds from now on the bar.
    void BeginCardRemoval();
    // Another status request after 800 ms.
    void PollAgain() { SetTimer(kTimerPoll, kPollMs); }
    // The status bytes of the kept answer.
    bool IsCardInserted() const;
    bool IsCardRemoved() const;
    bool IsMsDataReady() const;
    // The receive state at a time-out, to the log.
    void LogReceiveState(int timer);
    // The exit: logged, then (200, 11) unless ignored now.
    void PostUserExit(const char* logText = nullptr);

private:
    std::unique_ptr<CardMeansScreen> m_pScreen;
};
