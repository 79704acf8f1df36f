// The customer signs with the mouse (or a touch screen acting as one) on the PC's screen when no
// sign pad is at hand. The strokes become two 128 x 64 one-bit images: the row image is written as
// the signature file, the page image is compressed, encrypted and Base64-encoded into the same
// signature record the sign pad's dialog gives. No serial device is involved.
#pragma once

#include "relay/core/CommonFn.h"
#include "relay/core/Queue.h"
#include "relay/core/SharedRecords.h"
#include "relay/devices/DevPad.h"
#include "relay/devices/SignScreen.h"
#include "shared/ui/QXDialog.h"

#include <QImage>

#include <vector>

class CQXButton;
class CQXStatic;
class QProgressBar;

// One pixel of a stroke in the dialog's client coordinates.
struct SignPixel
{
    int x;
    int y;
    bool operator==(const SignPixel&) const = default;
};

// The pixels recorded for a stroke segment (Bresenham's integer form): walked along the longer
// axis (x when both differences are equal) from the endpoint with the smaller coordinate there,
// for as many steps as that difference. The far endpoint on that axis is never among them; the near
// one only when the first step does not move the other coordinate. Nothing for a single point.
std::vector<SignPixel> SignLinePixels(int x0, int y0, int x1, int y1);

// Milliseconds of program time (QX_TIME_SCALE applied), the tick count of the auto-confirm; never 0.
DWORD SignTickCount();

class CSignScreenDlg : public CQXDialog
{
public:
    static constexpr int kDefaultAutoDelay = 2; // seconds
    static constexpr int kDefaultTimeLimit = 30;
    // Fewest pixels the confirm button takes (the auto-confirm takes any).
    static constexpr int kMinPixels = 5;
    // The point ring holds 341 six-byte records; one that does not fit is dropped.
    static constexpr int kRingRecords = CQueue::kCapacity / CQueue::kRecordSize;
    static constexpr int kParseSize = 1024;
    static constexpr int kBase64Size = 1536; // text and its terminating zero
    static constexpr const char* kProductField = "PXN-080612";

    // Main-step families.
    static constexpr int kFamilyTake = 100;
    static constexpr int kFamilyCancel = 200;
    static constexpr int kFamilyTimeout = 300;
    // Timers.
    static constexpr UINT kTimerAutoConfirm = 1200;
    static constexpr int kAutoConfirmPollMs = 300;
    static constexpr UINT kTimerCountdown = 1600;
    static constexpr int kCountdownTickMs = 1000;
    // The drawing step: takes the point records out of the ring.
    static constexpr UINT kMsgDrawPoints = 0x432;

    explicit CSignScreenDlg(QWidget* parent = nullptr);
    ~CSignScreenDlg() override;

    // The job reset: pointers and lengths 0, the ring, the images, the record and the stroke state
    // cleared, the auto-confirm delay 2 and the time limit 30. The drawing area stays.
    void InitVar();

    // Set by the caller before the run.
    const char* m_pInData = nullptr; // the signature input; only the amount (bytes 1 to 9) is read
    int m_nInLen = 0;                // set by the callers, not read
    char* m_pOutData = nullptr;      // the 1685-byte record, or the 69-byte error record
    int m_nOutLen = 0;
    int m_nAutoDelay = kDefaultAutoDelay; // seconds after the last stroke; 0: only the button
    int m_nTimeLimit = kDefaultTimeLimit; // seconds; 0 or less: no countdown, no bar

    // What the strokes left, for tests and the screens.
    const BYTE* RowImage() const { return m_rowImage; }
    const BYTE* PageImage() const { return m_pageImage; }
    int PixelCount() const { return m_nPixelCount; }
    ScreenRect DrawingRect() const;
    const QImage& Dots() const { return m_dots; }
    bool IsTaking() const { return m_bRunning != 0 && !m_bDecided; }

    // The controls, for tests that look at the screen.
    QWidget* DrawingArea() const { return m_area; }
    CQXButton* ConfirmButton() const { return m_screen.confirm; }
    CQXButton* ExitButton() const { return m_screen.exit; }
    CQXButton* CloseButton() const { return m_screen.close; }
    QProgressBar* ProgressBar() const { return m_screen.progress; }
    CQXStatic* PromptLine(int line) const { return line == 1 ? m_screen.line1 : m_screen.line2; }

protected:
    BOOL OnInitDialog() override;
    bool PreTranslateKey(const QKeyEvent& key) override;
    // only the job end closes the run: OK does nothing, cancel and a close request are the exit
    void OnOK() override {}
    void OnCancel() override;
    void OnClose() override;
    void OnProgramEnd() override;
    void OnTimer(UINT id) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // The record from the images; false with the error record written.
    virtual bool SetResSignMake();

private:
    LRESULT OnDlgJobStart(WPARAM, LPARAM);
    LRESULT OnDlgMainProcess(WPARAM family, LPARAM detail);
    LRESULT OnDlgJobEnd(WPARAM result, LPARAM closingInit);
    LRESULT OnDrawPoints(WPARAM, LPARAM);

    void InitLayout();
    void ClearStrokes();
    void OnLButtonDown(int x, int y);
    void OnMouseMove(bool leftHeld, int x, int y);
    bool InArea(int x, int y) const;
    void DrawDot(int x, int y);
    void OnBnClickedBtnSign();
    void OnUserExit();
    void OnCountdownTick();
    void PostJobEnd(int result);
    void SetErrMsg(int code, const char* text) { GFSetErrMsg(code, text, m_szErrMsg); }

    CQueue m_ring;
    BYTE m_parse[kParseSize];
    int m_nParseIndex = 0;
    int m_nParseState = 0; // 0 waiting for STX, 1 in a record
    int m_nPrevX = 0;      // last point of the stroke; (0, 0) none
    int m_nPrevY = 0;
    int m_nAreaLeft = 0;
    int m_nAreaTop = 0;
    int m_nAreaWidth = 256;
    int m_nAreaHeight = 128;
    DWORD m_dwLastStroke = 0; // tick of the last move inside the area; 0 before the first
    DWORD m_dwAutoDelayMs = 0;
    BYTE m_rowImage[kSignImageSize];
    BYTE m_pageImage[kSignImageSize];
    int m_nPixelCount = 0;
    char m_szRecord[kSignDataRecordSize];
    char m_szErrMsg[kErrMsgBufferSize];
    int m_bRunning = 0;
    // a main step has decided the run's result: later ones change nothing
    bool m_bDecided = false;
    int m_nCountdown = 0;
    int m_nDotSize = 3;
    QImage m_dots; // the drawn dots over the drawing area, cleared at every run

    QWidget* m_area = nullptr;
    SignScreenControls m_screen;
};
