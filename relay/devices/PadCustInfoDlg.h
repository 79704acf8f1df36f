// The customer number of a cash receipt or a point account, from whichever source gives it first:
// a sign pad on which the customer keys it (A3 -> B3), a card reader on which a customer card is
// swiped (E0 04 01 -> E0 04 04), or the dialog's own keypad. Up to three ports are asked at once
// and the keypad is live throughout; the first accepted answer ends the run, and every port that
// did not answer is put back to idle.
#pragma once

#include "relay/devices/DeviceDialog.h"
#include "relay/devices/KeypadScreen.h"

#include <QFont>

class CMFCButtonEx;
class CQXMessageBox;
class CQXStatic;
class QLineEdit;
class QProgressBar;

// The "010" key: one row under the keypad's fourth row, across the whole grid.
constexpr ScreenRect CustPrefixKeyRectFor(int screenInfo)
{
    if (screenInfo == 1)
        return {30, 590, 490, 690};
    if (screenInfo == 2 || screenInfo == 3)
        return {60, 650, 580, 760};
    return {15, 335, 325, 385};
}

class CPadCustInfoDlg : public DeviceDialog<CDialog>
{
public:
    static constexpr int kDefaultTimeLimit = 30;
    // CustInfoRequest (333 bytes): the reader fields (0..39 passed as they stand, 40..71 after an
    // FS with its first 8 bytes replaced by the port's reading-mode letters), then the pad fields.
    static constexpr int kInputLen = 333;
    static constexpr int kInReaderAt = 0;
    static constexpr int kInReaderLen = 40;
    static constexpr int kInReaderTailAt = 48; // after the 8 letters
    static constexpr int kInReaderTailLen = 24;
    static constexpr int kInPadField1At = 72; // 1
    static constexpr int kInPadField2At = 73; // 2
    static constexpr int kInPadLine1At = 75;  // 64-byte slots; 16 bytes of each are sent
    static constexpr int kInPadLineStep = 64;
    static constexpr int kInPadLineLen = 16;
    static constexpr int kInPadField3At = 331; // 2
    // CustInfoAnswer (118 bytes, blank-filled): entry mark, encryption mark, 16 bytes, the
    // length characters, the number.
    static constexpr int kAnswerLen = 118;
    static constexpr int kAnsEntryAt = 0;
    static constexpr int kAnsMarkAt = 1;
    static constexpr int kAnsFieldAt = 2;
    static constexpr int kAnsFieldLen = 16;
    static constexpr int kAnsLengthAt = 18;
    static constexpr int kAnsNumberAt = 20;
    static constexpr int kAnsNumberMax = 98;
    // Bounds of the answers.
    static constexpr int kPadCountMax = 49;
    static constexpr int kReaderFirstFieldMin = 17; // bytes 0..16 are read
    static constexpr int kReaderSecondMin = 2;
    static constexpr int kReaderSecondMax = 98;
    // Keypad entry.
    static constexpr int kEntryMax = 24;
    static constexpr int kEntryMin = 10;

    // Receiver detail codes, family 100: the answer of device d is d, the keypad 4, the ACK of
    // device d 4 + d; the refusals of any device 8, 9, 10.
    static constexpr int kDetailKeypad = 4;
    static constexpr int AckOf(int device) { return 4 + device; }
    static constexpr int kCodeNak = 8;
    static constexpr int kCodeEsc = 9;
    static constexpr int kCodeEot = 10;
    // Family 200.
    static constexpr int kCodeLrc = 11;
    static constexpr int kCodeDeviceError = 12;
    static constexpr int kCodeUndefined = 13;
    static constexpr int kCodeUserExit = 14;
    // Request steps (message kRequestStepFirst + step - 1, lParam the device).
    static constexpr int kStepPadRequest = 1;
    static constexpr int kStepReaderRequest = 2;

    explicit CPadCustInfoDlg(QWidget* parent = nullptr);
    ~CPadCustInfoDlg() override;

    // The job reset, the time limit 30 and the all-pads flag 0; the entry and the fonts dropped.
    void InitVar() override;

    // 1: every port is a sign pad; 0: the slot of each port decides (IsPadSlot).
    int m_nAllPads = 0;

    // A port's device is a sign pad: the all-pads flag, or its slot has the sign capability and
    // is not a certified reader.
    static bool IsPadSlot(int slot, int allPads);

    // Answer state: 0 nothing sent, 1 a request sent or the entry confirmed, 2 an answer taken.
    int AnswerState() const { return m_nStep; }
    bool Running() const { return m_bRunning != 0 && m_nJobState == Config().runningState; }

    // The controls, for tests that look at the screen.
    QLineEdit* EntryField() const { return m_keys.field; }
    CMFCButtonEx* DigitKey(int digit) const { return m_keys.digits[digit]; }
    CMFCButtonEx* PrefixKey() const { return m_prefix; }
    CMFCButtonEx* ClearKey() const { return m_keys.clear; }
    CMFCButtonEx* BackKey() const { return m_keys.back; }
    CMFCButtonEx* OkButton() const { return m_keys.ok; }
    CMFCButtonEx* ExitButton() const { return m_keys.exit; }
    QProgressBar* ProgressBar() const { return m_keys.progress; }
    CQXStatic* PromptLine(int line) const { return line == 1 ? m_keys.prompt1 : m_keys.prompt2; }

protected:
    BOOL OnInitDialog() override;
    // keys and the window manager's close reach the main step as the exit button does
    void JobUserExit() override { PostUserExit(); }
    void OnClose() override;
    void OnRunEnd() override;

    const DeviceDialogConfig& Config() const override;
    const DeviceDialogTexts& Texts() const override;
    bool AcceptsKind(int /*kind*/) const override { return true; } // no job kinds
    bool AcceptsJob() override;
    int FirstRequestStep() const override { return kStepPadRequest; }
    void OnRequestStep(int step, int device) override;
    bool ParseAnswer(int device, int code) override;
    void OnMainProcess(int family, int detail) override;
    FrameClass ClassifyFrame(int device, const FrameAssembly& recv) override;
    void OnCountdownPosition(int position) override;
    bool JobPreTranslateKey(const QKeyEvent& key) override;
    bool IsPadDevice(int device) const override { return m_bPad[DeviceIndex(device)]; }
    void CloseRun(int result) override;

    // The three answer builders; false with the record written.
    bool SetPadCustInfoRes(int device);
    bool SetMsrCustInfoRes(int device);
    bool SetDlgCustInfoRes();

private:
    void OnPadCustinfoReq(int device);
    void OnMsrMsreadReq(int device);
    void InitLayout();
    void OnDigits(const char* digits);
    void OnBack();
    void OnClear();
    void OnBnClickedBtnOk();
    void OnBnClickedBtnExit();
    void PostUserExit();
    bool EntryOpen() const;
    void FocusEntryEnd();
    void WipeEntry();

    bool m_bPad[kDeviceCount] = {};
    // Device whose error frame came first in this run: its kept frame gives the record.
    int m_nErrorDevice = 0;
    // "입력" was taken: the entry stays as it is until its main step
    bool m_bOkPosted = false;
    // the notice of a short entry while it is open (closed with the run)
    CQXMessageBox* m_pBox = nullptr;

    KeypadControls m_keys;
    CMFCButtonEx* m_prefix = nullptr;
};
