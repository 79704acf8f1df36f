// The layout of the signature screens (the sign pad's preview and the on-screen drawing) by the
// screen class SCREENINFO: window, background image, font size and the client rectangles of the
// prompt lines, the picture (the pad's preview or the drawing area), the countdown bar and the
// buttons with their normal and pressed images.
#pragma once

#include "relay/devices/CardScreen.h"

class CQXButton;
class CQXDialog;
class CQXStatic;
class QProgressBar;
class QWidget;

struct SignButtonImages
{
    int normal;
    int pressed;
};

struct SignScreenLayout
{
    int width;
    int height;
    int background; // image id
    int fontSize;   // pixel height of the prompt lines' font
    ScreenRect line1;
    ScreenRect line2;
    ScreenRect picture;
    ScreenRect progressBar;
    ScreenRect confirm; // "서명확인"
    ScreenRect exit;    // "종료"
    ScreenRect close;   // "X"
    SignButtonImages confirmImages;
    SignButtonImages exitImages;
    SignButtonImages closeImages;
};

// clang-format off
inline constexpr SignScreenLayout kSignScreenLayouts[] = {
    // any class outside 1 to 3
    {300, 316, 148, 14, {25, 40, 275, 55}, {25, 60, 275, 75}, {21, 86, 277, 214}, {25, 238, 275, 253},
     {25, 269, 175, 299}, {195, 269, 275, 299}, {274, 9, 290, 25}, {149, 150}, {176, 177}, {139, 140}},
    {500, 530, 305, 24, {58, 73, 442, 98}, {58, 113, 442, 138}, {57, 154, 441, 346}, {58, 375, 442, 401},
     {48, 431, 298, 481}, {318, 427, 452, 481}, {456, 14, 480, 38}, {306, 307}, {343, 344}, {308, 309}},
    {600, 632, 216, 28, {50, 90, 550, 120}, {50, 130, 550, 160}, {43, 168, 555, 424}, {44, 451, 556, 481},
     {44, 513, 344, 573}, {396, 513, 556, 573}, {548, 18, 580, 50}, {219, 220}, {259, 260}, {217, 218}},
    {800, 842, 434, 32, {58, 116, 742, 146}, {58, 156, 742, 186}, {58, 207, 742, 591}, {58, 629, 742, 659},
     {58, 701, 458, 781}, {528, 701, 742, 781}, {730, 24, 772, 66}, {437, 438}, {540, 541}, {435, 436}},
};
// clang-format on

// The layout of a screen class; classes outside 1 to 3 get the smallest.
constexpr const SignScreenLayout& SignScreenLayoutFor(int screenInfo)
{
    return kSignScreenLayouts[screenInfo >= 1 && screenInfo <= 3 ? screenInfo : 0];
}

// The controls both signature screens show around their picture: the two prompt lines, the
// countdown bar and the confirm, exit and close buttons. The dialog connects the buttons.
struct SignScreenControls
{
    CQXStatic* line1 = nullptr;
    CQXStatic* line2 = nullptr;
    QProgressBar* progress = nullptr;
    CQXButton* confirm = nullptr; // "서명확인"
    CQXButton* exit = nullptr;    // "종료"
    CQXButton* close = nullptr;   // "X"

    void Create(QWidget* dialog);
    // The window (its size, centred on the desktop, its background), the prompt lines (line 1 by
    // the amount of the signature input, line 2 "(Please sign)"), the picture at its rectangle, the
    // bar (0 to timeLimit, hidden when timeLimit is 0 or less) and the buttons with their images.
    void Lay(CQXDialog* dialog, const SignScreenLayout& layout, QWidget* picture, const char* input, int timeLimit);
};
