// The visible dialog that runs one request on the sign pad: the PIN (returned encrypted), a plain
// number, a message, a satisfaction score, the receipt choice, a choice among up to ten items or
// the home currency. It shows what is asked and the countdown while the customer acts on the pad.
#pragma once

#include "relay/devices/DeviceDialog.h"
#include "shared/ui/QXDialog.h"

class CQXButton;
class CQXStatic;
class QProgressBar;

class CPadAblity1TrDlg : public DeviceDialog<CQXDialog>
{
public:
    static constexpr int kTemplateId = 106;

    // Job kinds (request step message 0x432 + kind - 1).
    static constexpr int kKindPinEnc = 1;       // A4 -> B4
    static constexpr int kKindPlainText = 2;    // A3 -> B3
    static constexpr int kKindDisplay = 3;      // A5 -> B5
    static constexpr int kKindCustScore = 4;    // A6 -> B6
    static constexpr int kKindReceiptPrint = 5; // A8 -> B8
    static constexpr int kKindMsgChoice = 6;    // A9 -> B9
    static constexpr int kKindCurrency = 7;     // AA -> BA

    // Input the kinds read (callers pass these lengths; the input length member is not read).
    static constexpr int kPinEncInputLen = 281;
    static constexpr int kPlainTextInputLen = 261;
    static constexpr int kDisplayInputLen = 258;
    static constexpr int kCustScoreInputLen = 200;
    static constexpr int kReceiptPrintInputLen = 256;
    static constexpr int kMsgChoiceInputLen = 706;
    static constexpr int kCurrencyInputLen = 195;

    // Output lengths of the kinds.
    static constexpr int kPinEncAnswerLen = 20;
    static constexpr int kPlainTextAnswerLen = 51;
    static constexpr int kDisplayAnswerLen = 64;
    static constexpr int kCustScoreAnswerLen = 2;
    static constexpr int kReceiptPrintAnswerLen = 1;
    static constexpr int kMsgChoiceAnswerLen = 2;
    static constexpr int kCurrencyAnswerLen = 3;

    // Choice items at most, and the largest plain number.
    static constexpr int kMaxChoiceItems = 10;
    static constexpr int kMaxPlainText = 49;
    static constexpr int kDefaultTimeLimit = 30;

    // Receiver detail codes: family 100 the answers B4 .. BA (1 to 7 in kind order), ACK, NAK, ESC;
    // family 200 the LRC mismatch, an undefined frame, the user's exit.
    static constexpr int kCodeAck = 8;
    static constexpr int kCodeNak = 9;
    static constexpr int kCodeEsc = 10;
    static constexpr int kCodeLrc = 11;
    static constexpr int kCodeUndefined = 12;
    static constexpr int kCodeUserExit = 13;

    // Control ids of the close ("X") and exit ("종료") buttons.
    static constexpr int kIdClose = 1001;
    static constexpr int kIdExit = 1009;

    explicit CPadAblity1TrDlg(QWidget* parent = nullptr);
    ~CPadAblity1TrDlg() override;

    // Show flag 1, and the window shown at once when a run is already on (the argument is not read).
    void SetShowWindow(int unused);

    // The controls, for owners and tests that look at what the dialog shows.
    CQXStatic* ProcessText() const { return m_text; }
    QProgressBar* ProgressBar() const { return m_progress; }
    CQXButton* CloseButton() const { return m_close; }
    CQXButton* ExitButton() const { return m_exit; }

    // The processing text of a kind (empty for another kind).
    static QString ProcessTextOf(int kind);

protected:
    BOOL OnInitDialog() override;

    const DeviceDialogConfig& Config() const override;
    const DeviceDialogTexts& Texts() const override;
    // The PIN request carries the pad's key text: without it the job is refused before anything
    // is sent.
    bool AcceptsJob() override;
    void OnRequestStep(int kind, int device) override;
    bool ParseAnswer(int device, int code) override;
    int PauseBeforeEot(int /*code*/) const override { return 0; }
    void OnMainProcess(int family, int detail) override;
    void OnCountdownPosition(int position) override;
    bool JobPreTranslateKey(const QKeyEvent& key) override;

private:
    // The window, its images, the text, the bar and the buttons by the screen class.
    void Layout(int screenInfo);
    void OnBnClickedBtnClose();
    void OnBnClickedBtnExit();
    void PostUserExit();

    // The request of the job kind built into data; false with the 8202 record when the input
    // cannot make one (empty card number, too many choice items, no key text).
    bool BuildRequest(int kind, BYTE* data, int& dataLength);

    bool SetPadPinEnc(int device);
    bool SetPadPlanTex(int device);
    bool SetPadDisplay(int device);
    bool SetPadCustScore(int device);
    bool SetPadReceiptPrint(int device);
    bool SetPadMsgChoice(int device);
    bool SetPadCurrency(int device);
    // The answer must be the job kind's, and carry `need` data bytes: else the kind's record.
    bool CheckAnswer(int need);

    CQXStatic* m_text = nullptr;
    QProgressBar* m_progress = nullptr;
    CQXButton* m_close = nullptr;
    CQXButton* m_exit = nullptr;
};
