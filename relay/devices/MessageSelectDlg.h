// The customer's choice of one item of a list: the first three items on large buttons on the
// screen and, with the sign pad's port attached, the whole list (up to ten items) on the pad (A9).
// The first answer wins: a button, the pad's B9, the close box or the countdown.
#pragma once

#include "relay/devices/DeviceDialog.h"
#include "relay/devices/CardScreen.h"

#include <QFont>

#include <string>

class CMFCButtonEx;
class QProgressBar;

// The screen of one screen class (SCREENINFO): window, button font points, the three buttons and
// the bar as client rectangles.
struct SelectScreenLayout
{
    int width;
    int height;
    int fontSize;
    ScreenRect buttons[3];
    ScreenRect progressBar;
};

// clang-format off
inline constexpr SelectScreenLayout kSelectScreenLayouts[] = {
    // any class outside 1 to 3
    {300, 248, 10, {{75, 50, 225, 80},    {75, 96, 225, 126},   {75, 142, 225, 172}},  {75, 186, 225, 196}},
    {500, 390, 16, {{125, 100, 375, 146}, {125, 170, 375, 216}, {125, 240, 375, 286}}, {125, 310, 375, 330}},
    {600, 495, 20, {{150, 130, 450, 190}, {150, 222, 450, 282}, {150, 314, 450, 374}}, {150, 406, 450, 432}},
    {800, 596, 24, {{200, 132, 600, 212}, {200, 254, 600, 334}, {200, 376, 600, 456}}, {200, 498, 600, 528}},
};
// clang-format on

constexpr const SelectScreenLayout& SelectScreenLayoutFor(int screenInfo)
{
    return kSelectScreenLayouts[screenInfo >= 1 && screenInfo <= 3 ? screenInfo : 0];
}

// The CP949 text of a button: the first `width` bytes of an item, ending early at a zero byte; a
// double-byte character that the cut splits is dropped.
std::string CutCp949(const char* text, int width);

class CMessageSelectDlg : public DeviceDialog<CDialog>
{
public:
    // Input: the item count as two digits, the title slot, then one slot per item.
    static constexpr int kCountAt = 0;
    static constexpr int kTitleAt = 2;
    static constexpr int kSlotWidth = 64;
    static constexpr int kItemAt = kTitleAt + kSlotWidth; // item i at kItemAt + 64 (i - 1)
    static constexpr int kItemMax = 10;
    static constexpr int kInputLen = kItemAt + kItemMax * kSlotWidth; // 706
    static constexpr int kPadTextWidth = 16; // title and items on the pad and the buttons
    static constexpr int kPadSlotsMin = 9;   // every item and empty slot up to nine ends with FS
    static constexpr int kButtonCount = 3;
    static constexpr int kDefaultTimeLimit = 30;
    static constexpr int kAnswerLen = 2;

    // Receiver and button detail codes, family 100 ...
    static constexpr int kCodeAnswer = 1; // B9
    static constexpr int kCodeButton = 2;
    static constexpr int kCodeAck = 3;
    static constexpr int kCodeNak = 4;
    static constexpr int kCodeEsc = 5;
    // ... and family 200.
    static constexpr int kCodeLrc = 6;
    static constexpr int kCodeDeviceError = 7;
    static constexpr int kCodeUndefined = 8;
    static constexpr int kCodeClose = 9;

    explicit CMessageSelectDlg(QWidget* parent = nullptr);
    ~CMessageSelectDlg() override;

    // The job reset, plus time limit 30, title mode 0, chosen index 0; the buttons' font of the
    // previous run is released.
    void InitVar() override;

    // 1: "현금IC 복수계좌 선택"; any other value: "신용카드 선택".
    int m_nTitleMode = 0;
    // The button pressed (1 to 3), 0 before.
    int m_nSelectIndex = 0;

    // The item count of an input: each digit by its low four bits.
    static int ItemCount(const char* input);

    CMFCButtonEx* Button(int i) const { return m_buttons[i - 1]; }
    QProgressBar* ProgressBar() const { return m_progress; }
    int FontPixelHeight() const { return m_fontPixelHeight; }

protected:
    BOOL OnInitDialog() override;
    void OnClose() override;

    const DeviceDialogConfig& Config() const override;
    const DeviceDialogTexts& Texts() const override;
    bool AcceptsKind(int) const override { return true; } // the dialog has no job kind
    int FirstRequestStep() const override { return 1; }
    void OnRequestStep(int step, int device) override;
    bool ParseAnswer(int device, int code) override;
    void OnMainProcess(int family, int detail) override;
    void OnCountdownPosition(int position) override;
    bool JobPreTranslateKey(const QKeyEvent& key) override;
    void CloseRun(int result) override;

private:
    void InitLayout();
    void OnPadMsgSelectReq();
    bool SetPadMsgChoice();
    void SetDlgMsgChoice();
    void OnBnClickedBtnMsg(int index);
    void ClearPadSelection();

    CMFCButtonEx* m_buttons[kButtonCount] = {};
    QProgressBar* m_progress = nullptr;
    QFont m_font;
    int m_fontPixelHeight = 0;
};
