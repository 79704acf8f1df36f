// The layout of the card screens (the payment-means screen of the card read and the kiosk readers'
// screens) by the screen class SCREENINFO: window, picture size, font size and the client
// rectangles of the exit button, the countdown bar and the two text lines.
#pragma once

struct ScreenRect
{
    int left;
    int top;
    int right;
    int bottom;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

struct CardScreenLayout
{
    int width;
    int height;
    int imageSize; // the pictures are imageSize x imageSize
    int fontSize;  // points of the button and text fonts
    ScreenRect exitButton;
    ScreenRect progressBar;
    ScreenRect upperText;
    ScreenRect secondText;
};

// clang-format off
inline constexpr CardScreenLayout kCardScreenLayouts[] = {
    // any class outside 1 to 3
    {320, 288, 100, 10, {85, 211, 235, 241},  {35, 180, 285, 195}, {10, 15, 310, 35},  {10, 40, 310, 60}},
    {500, 476, 150, 16, {125, 371, 375, 421}, {58, 319, 442, 345}, {20, 40, 480, 65},  {20, 70, 480, 95}},
    {620, 576, 200, 20, {160, 457, 460, 517}, {54, 395, 566, 425}, {10, 50, 610, 80},  {10, 85, 610, 115}},
    {800, 768, 250, 24, {200, 599, 600, 679}, {58, 517, 742, 547}, {58, 86, 742, 121}, {58, 131, 742, 166}},
};
// clang-format on

// The layout of a screen class; classes outside 1 to 3 get the smallest.
constexpr const CardScreenLayout& CardScreenLayoutFor(int screenInfo)
{
    return kCardScreenLayouts[screenInfo >= 1 && screenInfo <= 3 ? screenInfo : 0];
}
