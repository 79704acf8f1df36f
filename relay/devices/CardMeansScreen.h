// The payment-means screen "결제수단 입력" of the card read: pictures of the means of payment the
// attached readers accept, a prompt, the countdown bar and the exit button, built on the dialog
// that shows it and laid out by the screen class (SCREENINFO).
#pragma once

#include <QFont>
#include <QImage>
#include <QPointer>
#include <QRect>
#include <QString>

#include <vector>

class CDialog;
class CMFCButtonEx;
class CQXStatic;
class QProgressBar;
class QPushButton;
class QWidget;

// Which pictures the screen shows and what it says, from the reading-mode letters of the
// attached ports, input byte 2 of the read and the screen mode.
struct CardMeansComposition
{
    std::vector<int> imageIds; // in the order shown, left to right
    QString upperText;
    QString secondText;
};

// readModes: the reading-mode letters of ports 1 to 3, nullptr for a port that is not attached (a
// null array: none attached). A blank in position 0, 1 or 2 of an attached port turns on the IC
// (or MS with input byte 2 "M"), NFC or QR picture; input byte 2 "F" shows the MS card alone.
CardMeansComposition ComposeCardMeans(const char* const readModes[3], char inputByte2, int screenMode);

class CardMeansScreen
{
public:
    // Picture resources.
    static constexpr int kImageIcCard = 553;
    static constexpr int kImageMsCard = 554;
    static constexpr int kImageNfc = 555;
    static constexpr int kImageQr = 556;
    // The screen mode of a QR or barcode read.
    static constexpr int kScreenModeQr = 7;

    // Creates the controls on the host (hidden until Setup); the host owns them.
    explicit CardMeansScreen(CDialog& host);
    ~CardMeansScreen();
    CardMeansScreen(const CardMeansScreen&) = delete;
    CardMeansScreen& operator=(const CardMeansScreen&) = delete;

    // The screen of one run: caption, colours, size by the screen class, centred and top-most,
    // the controls at their places, the pictures and the texts; the bar runs 0 to timeLimit and is
    // hidden when timeLimit is 0 or less. Call before the host is shown (its OnInitDialog).
    void Setup(int screenInfo, const char* const readModes[3], char inputByte2, int screenMode, int timeLimit);
    // The countdown's position (seconds of the time limit used).
    void SetProgress(int position);
    // Drops the pictures and the font of the previous run.
    void Release();

    QPushButton* ExitButton() const;
    QProgressBar* ProgressBar() const { return m_progress; }
    CQXStatic* UpperTextControl() const { return m_upper; }
    CQXStatic* SecondTextControl() const { return m_second; }

    // What the screen shows now: picture ids in order and their client rectangles, the two texts.
    std::vector<int> ImageIds() const;
    std::vector<QRect> ImageRects() const;
    QString UpperText() const;
    QString SecondText() const;
    // Pixel height of the button and text font (the point size at the screen's vertical dpi).
    int FontPixelHeight() const { return m_fontPixelHeight; }

    // One picture: its resource, drawn at its rectangle.
    struct Picture
    {
        int id;
        QImage image; // already at the rectangle's size
        QRect rect;
    };

private:
    CDialog& m_host;
    QPointer<QWidget> m_pictureLayer; // lowest child: the pictures under every control
    CMFCButtonEx* m_exit = nullptr;
    QProgressBar* m_progress = nullptr;
    CQXStatic* m_upper = nullptr;
    CQXStatic* m_second = nullptr;
    std::vector<Picture> m_pictures;
    QFont m_font;
    int m_fontPixelHeight = 0;
};
