// The on-screen PIN keypad: the customer keys an account password on screen when no sign pad is
// at hand; the dialog talks to no device and returns the PIN only as its encrypted PIN block, in
// the 20-byte layout of the sign pad's PIN answer.
#pragma once

#include "relay/devices/DeviceDialog.h"
#include "relay/devices/KeypadScreen.h"

#include <QFont>

class CMFCButtonEx;
class CQXMessageBox;
class CQXStatic;
class QLineEdit;
class QProgressBar;

class CPinScreenDlg : public DeviceDialog<CDialog>
{
public:
    static constexpr int kDefaultTimeLimit = 30;
    static constexpr int kPinMax = 6;
    static constexpr int kPinMin = 2;
    // The card number: the input's first 19 bytes, ended by "=" or a blank; an ended one has at
    // least 13 digits.
    static constexpr int kCardNoScan = 19;
    static constexpr int kCardNoMin = 13;
    // Answer: "%02d" PIN length, "01", the 16-character encrypted PIN block.
    static constexpr int kAnsCountAt = 0;
    static constexpr int kAnsFixedAt = 2;
    static constexpr int kAnsBlockAt = 4;
    static constexpr int kAnsBlockLen = 16;
    static constexpr int kAnswerLen = 20;
    // Main-step details: "입력" (family 100); "종료", the close box and Esc (family 200).
    static constexpr int kDetailOk = 1;
    static constexpr int kDetailExit = 2;
    // Run states.
    static constexpr int kRunIdle = 0;
    static constexpr int kRunWaiting = 1;
    static constexpr int kRunBuilt = 2;

    explicit CPinScreenDlg(QWidget* parent = nullptr);
    ~CPinScreenDlg() override;

    // The job reset, the time limit 30, the prompt variant 0; the entry and the fonts are dropped.
    void InitVar() override;

    // 1: the multi-account password; any other value: the withdrawal-account password.
    int m_nPromptVariant = 0;

    int RunState() const { return m_nJobState; }

    // The controls, for tests that look at the screen.
    QLineEdit* EntryField() const { return m_keys.field; }
    CMFCButtonEx* DigitKey(int digit) const { return m_keys.digits[digit]; }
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
    void OnRequestStep(int /*kind*/, int /*device*/) override {}
    bool ParseAnswer(int /*device*/, int /*code*/) override { return false; }
    void OnMainProcess(int family, int detail) override;
    void OnCountdownPosition(int position) override;
    bool JobPreTranslateKey(const QKeyEvent& key) override;
    void CloseRun(int result) override;

    // The 20-byte answer from the entry and the input's card number; false with the record written.
    virtual bool SetDlgPinRes();

private:
    void InitLayout();
    void OnDigit(char digit);
    void OnBack();
    void OnClear();
    void OnBnClickedBtnOk();
    void OnBnClickedBtnExit();
    void PostUserExit();
    bool Waiting() const;
    void SetRunState(int state);
    void ShowEntry();
    void WipeEntry();

    char m_szPin[kPinMax + 1];
    int m_nPinLen = 0;
    // "입력" was taken: the entry stays as it is until its main step
    bool m_bOkPosted = false;
    // the notice of a short entry while it is open (closed with the run)
    CQXMessageBox* m_pBox = nullptr;

    KeypadControls m_keys;
};
