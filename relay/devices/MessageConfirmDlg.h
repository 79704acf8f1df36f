// The customer's answer to one question: four lines of text above one to three buttons on the
// screen and, for job kind 1 with the sign pad's port attached, the same question on the pad (A8).
// The first answer wins, a button or the pad's B8 byte; the countdown ends an unanswered run.
#pragma once

#include "relay/devices/DeviceDialog.h"

#include <QFont>

#include <string>

class CMFCButtonEx;
class CQXStatic;
class QProgressBar;

class CMessageConfirmDlg : public DeviceDialog<CDialog>
{
public:
    // Job kinds: the question on the screen alone, or also on the pad.
    static constexpr int kKindScreen = 0;
    static constexpr int kKindPad = 1;
    // Input: four 64-byte lines; the pad gets the first 28 bytes of each.
    static constexpr int kLineCount = 4;
    static constexpr int kLineWidth = 64;
    static constexpr int kPadLineWidth = 28;
    static constexpr int kInputLen = kLineCount * kLineWidth;
    static constexpr int kButtonCount = 3;
    static constexpr int kDefaultCountdown = 7;
    // The dialog's window: 309 x 177 dialog units at base units 6 x 13.
    static constexpr int kWidth = 464;
    static constexpr int kHeight = 288;
    // The buttons' designed place (the x of each comes from the number shown).
    static constexpr int kButtonTop = 206;
    static constexpr int kButtonWidth = 120;
    static constexpr int kButtonHeight = 50;

    // Receiver and button detail codes, family 100 ...
    static constexpr int kCodeAck = 1;
    static constexpr int kCodeNak = 2;
    static constexpr int kCodeEsc = 3;
    static constexpr int kCodeAnswer = 6; // B8
    static constexpr int kCodeButton1 = 7; // buttons 1 to 3: 7, 8, 9
    // ... and family 200.
    static constexpr int kCodeLrc = 4;
    static constexpr int kCodeUndefined = 5;

    explicit CMessageConfirmDlg(QWidget* parent = nullptr);
    ~CMessageConfirmDlg() override;

    // The job reset, plus countdown 7, captions "확인", answer letters "Y", job kind 0.
    void InitVar() override;

    // The answer letters of buttons 1 to 3, written "%-3.3s".
    void SetAnswerLetters(const std::string& letters);

    // Captions of the shown buttons, "|"-separated (CP949): "미출력|출력|" shows two.
    std::string m_strBtnCaption;
    // The byte each button returns; blank-padded to three.
    char m_szBtnValue[4] = {};

    // The screen's controls.
    CMFCButtonEx* Button(int i) const { return m_buttons[i - 1]; }
    CQXStatic* Line(int i) const { return m_lines[i - 1]; }
    QProgressBar* ProgressBar() const { return m_progress; }

protected:
    BOOL OnInitDialog() override;

    const DeviceDialogConfig& Config() const override;
    const DeviceDialogTexts& Texts() const override;
    bool AcceptsKind(int kind) const override;
    int FirstRequestStep() const override { return 1; }
    void OnRequestStep(int step, int device) override;
    bool ParseAnswer(int device, int code) override;
    void OnMainProcess(int family, int detail) override;
    void OnCountdownPosition(int position) override;
    bool JobPreTranslateKey(const QKeyEvent& key) override;

private:
    void InitLayout();
    void LayoutButtons();
    void SetMessageLines();
    void OnPadComablityReq();
    bool SetPadReceiptPrint();
    void SetDispReceiptPrint(int detail);
    void OnBnClicked(int button);

    CMFCButtonEx* m_buttons[kButtonCount] = {};
    CQXStatic* m_lines[kLineCount] = {};
    QProgressBar* m_progress = nullptr;
    QFont m_lineFont;
};
