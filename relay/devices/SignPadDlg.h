// The visible dialog that takes the customer's signature on the sign pad: the pad streams the
// pen's points while the customer writes, the dialog draws them in a preview and sets them in the
// 128 x 64 signature bitmap; on the pad's transfer wait or the confirm button it asks for the
// pad's signature data and returns it as the signature record (also kept process-wide), and
// writes the bitmap as the signature file.
#pragma once

#include "relay/devices/DevPad.h"
#include "relay/devices/DeviceDialog.h"
#include "relay/devices/SignScreen.h"
#include "shared/ui/QXDialog.h"

#include <QImage>
#include <QWidget>

class CQXButton;
class CQXStatic;
class QProgressBar;

// The preview of the signature: white, with the pen's points as black dots.
class CSignPreview : public QWidget
{
public:
    explicit CSignPreview(QWidget* parent = nullptr);
    // A pen point of the pad's grid (X 1..127, Y 1..63).
    void DrawDot(int x, int y);
    // Back to white.
    void Clear();
    // What the preview shows now (client size).
    const QImage& Picture() const { return m_picture; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QImage m_picture;
};

class CSignPadDlg : public DeviceDialog<CQXDialog>
{
public:
    static constexpr int kTemplateId = 107;
    static constexpr int kDefaultTimeLimit = 30;
    static constexpr int kInputLen = 266;

    // Request steps (message 0x432 + step - 1): the signature request A1, the transfer request A2,
    // the preview's repaint after the pad's reset.
    static constexpr int kStepSignRequest = 1;
    static constexpr int kStepTransferRequest = 2;
    static constexpr int kStepRepaint = 3;

    // Receiver detail codes: family 100 the signature answer B2, ACK, NAK, ESC; family 200 the
    // LRC mismatch, an undefined frame, the user's exit.
    static constexpr int kCodeSignAnswer = 5;
    static constexpr int kCodeAck = 6;
    static constexpr int kCodeNak = 7;
    static constexpr int kCodeEsc = 8;
    static constexpr int kCodeLrc = 9;
    static constexpr int kCodeUndefined = 10;
    static constexpr int kCodeUserExit = 11;

    // Control ids.
    static constexpr int kIdClose = 1001;
    static constexpr int kIdPreview = 1003;
    static constexpr int kIdConfirm = 1006;
    static constexpr int kIdBar = 1007;
    static constexpr int kIdLine1 = 1008;
    static constexpr int kIdExit = 1009;
    static constexpr int kIdLine2 = 1010;

    // The signature answer B2: 16-byte product field at 4, the 2-byte length at 20, data at 22.
    static constexpr int kAnswerProductAt = 4;
    static constexpr int kAnswerLengthAt = 20;
    static constexpr int kAnswerDataAt = 22;
    static constexpr int kAnswerFixedLen = 20; // L = n + 20
    // The longest signature taken: every consumer of the record takes 1536 bytes of data.
    static constexpr int kMaxSignData = 1536;

    explicit CSignPadDlg(QWidget* parent = nullptr);
    ~CSignPadDlg() override;

    // The job reset: settings 2 and 3 to 1 (setting 1 stays), the bitmap and the point count
    // cleared, the time limit 30.
    void InitVar() override;

    // The controls, for owners and tests that look at what the dialog shows.
    CQXStatic* PromptLine1() const { return m_screen.line1; }
    CQXStatic* PromptLine2() const { return m_screen.line2; }
    CSignPreview* Preview() const { return m_preview; }
    QProgressBar* ProgressBar() const { return m_screen.progress; }
    CQXButton* ConfirmButton() const { return m_screen.confirm; }
    CQXButton* ExitButton() const { return m_screen.exit; }
    CQXButton* CloseButton() const { return m_screen.close; }

    // The signature bitmap (kSignImageSize bytes) and the points set in it since the last reset.
    const BYTE* Bitmap() const { return m_bitmap; }
    int PointCount() const { return m_nPointCount; }

protected:
    BOOL OnInitDialog() override;

    const DeviceDialogConfig& Config() const override;
    const DeviceDialogTexts& Texts() const override;
    // No job kind: the dialog numbers its own steps.
    bool AcceptsKind(int /*kind*/) const override { return true; }
    // The signature request carries the pad's key text: without it nothing is sent.
    bool AcceptsJob() override;
    int FirstRequestStep() const override { return kStepSignRequest; }
    void OnRequestStep(int step, int device) override;
    bool ParseAnswer(int device, int code) override;
    void OnMainProcess(int family, int detail) override;
    FrameClass ClassifyFrame(int device, const FrameAssembly& recv) override;
    void OnCountdownPosition(int position) override;
    bool JobPreTranslateKey(const QKeyEvent& key) override;

private:
    void ClearSignature();
    // One short frame of the signature stream: a point or an event.
    void OnPadShortFrame(const BYTE* frame);
    void OnSignpadSignReq();
    void OnSignpadSignSendReq();
    // Builds the A1 text into data; false (nothing built) without the key text.
    bool BuildSignRequest(FrameData& data);
    // The signature answer in the kept frame into the record, the process-wide copy and the file.
    bool SetSignRes(int device);
    void WriteSignFile();

    void OnBnClickedBtnSign();
    void OnBnClickedBtnExit();
    void OnBnClickedBtnClose();
    void PostUserExit();

    BYTE m_bitmap[kSignImageSize];
    int m_nPointCount = 0;

    SignScreenControls m_screen;
    CSignPreview* m_preview = nullptr;
};
