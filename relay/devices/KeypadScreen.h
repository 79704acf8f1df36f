// The on-screen keypad's layout per screen class (SCREENINFO): the PIN keypad and the customer
// number keypad share it.
#pragma once

#include "relay/devices/CardScreen.h"

#include <QFont>
#include <QString>

class CDialog;
class CMFCButtonEx;
class CQXStatic;
class QLineEdit;
class QProgressBar;
class QWidget;

// The keypad screen of one screen class (SCREENINFO); rectangles are client pixels.
struct PinScreenLayout
{
    int width;
    int height;
    int promptTop1; // prompt lines at x 10, width - 20 wide
    int promptTop2;
    int promptHeight;
    ScreenRect field;
    int cellWidth; // the twelve keys: 3 columns x 4 rows
    int cellHeight;
    int columnX[3];
    int rowY[4];
    ScreenRect progressBar;
    ScreenRect okButton;
    ScreenRect exitButton;
    int textPoints; // prompt lines, "입력" and "종료"
    int keyPoints;  // keys and the entry field
};

// clang-format off
inline constexpr PinScreenLayout kPinScreenLayouts[] = {
    // any class outside 1 to 3
    {340, 500, 20, 45, 20, {15, 75, 325, 105}, 100, 50, {15, 120, 225}, {115, 170, 225, 280},
     {15, 400, 325, 415}, {15, 425, 165, 455}, {175, 425, 325, 455}, 10, 20},
    {520, 864, 30, 60, 25, {30, 100, 490, 150}, 150, 100, {30, 185, 340}, {170, 275, 380, 485},
     {30, 713, 490, 739}, {30, 759, 255, 813}, {265, 759, 490, 813}, 16, 32},
    // classes 2 and 3
    {640, 964, 30, 65, 30, {60, 110, 580, 160}, 170, 110, {60, 235, 410}, {190, 305, 420, 535},
     {60, 785, 580, 815}, {60, 847, 315, 907}, {325, 847, 580, 907}, 20, 40},
};
// clang-format on

constexpr const PinScreenLayout& PinScreenLayoutFor(int screenInfo)
{
    return kPinScreenLayouts[screenInfo == 1 ? 1 : (screenInfo == 2 || screenInfo == 3) ? 2 : 0];
}

// The controls of an on-screen keypad and their look: two prompt lines, the entry field, the ten
// digit keys in telephone order with "정정" and "←", the countdown bar, "입력" and "종료". The
// dialog connects them to its handlers.
struct KeypadControls
{
    QFont buttonFont; // prompt lines, "입력" and "종료"
    QFont keyFont;    // keys and the entry field
    CQXStatic* prompt1 = nullptr;
    CQXStatic* prompt2 = nullptr;
    QLineEdit* field = nullptr; // read-only: keys reach it only through the dialog's handlers
    CMFCButtonEx* digits[10] = {};
    CMFCButtonEx* clear = nullptr;
    CMFCButtonEx* back = nullptr;
    QProgressBar* progress = nullptr;
    CMFCButtonEx* ok = nullptr;
    CMFCButtonEx* exit = nullptr;

    // Creates the controls on dialog; the field takes at most maxLength characters.
    void Create(QWidget* dialog, int maxLength);
    // One more key of the keys' look (the dialog places it).
    static CMFCButtonEx* MakeKey(QWidget* dialog, const QString& text, const char* name);
    // The window (title, background, top-most, its size, centred on the desktop), the fonts, the
    // prompt lines with their texts, the field, the key grid, the bar (0 to timeLimit, hidden
    // when timeLimit is 0 or less) and the two buttons, for the layout.
    void Lay(CDialog* dialog, const PinScreenLayout& layout, const QString& title, const QString& line1,
             const QString& line2, int timeLimit);
};
