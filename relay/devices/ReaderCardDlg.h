// The card read of the payment jobs: shows the payment-means screen and asks every attached card
// reader (device slots 1 to 3) at once to read a card; the first reader whose answer parses wins,
// gets the EOT, and every other reader gets the closing initialisation.
#pragma once

#include "relay/devices/DeviceDialog.h"

#include <memory>

class CardMeansScreen;

class CReaderCardDlg : public DeviceDialog<CDialog>
{
public:
    // Job kinds.
    static constexpr int kKindIcCard = 1; // IC card start (or the additional start of a fallback read)
    static constexpr int kKindCashIc = 2; // cash-IC (bank card) start
    // Input the kinds read.
    static constexpr int kIcInputLen = 72;
    static constexpr int kCashIcInputLen = 46;
    // Answer lengths (the IC card data answer is the 1219-byte CardReadRecord).
    static constexpr int kChoiceAnswerLen = 204;
    static constexpr int kChoicePartMax = 170;
    static constexpr int kCashIcAnswerLen = 54;
    static constexpr int kCashIcFsWithin = 19; // the FS of the cash-IC answer lies in its first 19 bytes
    static constexpr int kDefaultTimeLimit = 30;
    // Input byte 2: "F" asks for the additional start (fallback), "M" shows the MS card.
    static constexpr int kInputModeAt = 2;

    // Receiver detail codes, family 100: answer a of device d is 5 (d - 1) + a, the "IC CARD START"
    // event of device d is 5 d, the ACK of device d is 15 + d.
    static constexpr int kAnswerChoice = 1;  // E0 04 02
    static constexpr int kAnswerCard = 2;    // E0 04 04
    static constexpr int kAnswerCashM = 3;   // E0 12 02
    static constexpr int kAnswerCashN = 4;   // E0 12 06
    static constexpr int kAnswerIcStart = 5; // E0 10 10 "IC CARD START"
    static constexpr int DetailOf(int device, int answer) { return 5 * (device - 1) + answer; }
    static constexpr int AckOf(int device) { return 15 + device; }
    static constexpr int kCodeNak = 19;
    static constexpr int kCodeEsc = 20;
    static constexpr int kCodeEot = 21;
    // Family 200.
    static constexpr int kCodeLrc = 22;
    static constexpr int kCodeDeviceError = 23;
    static constexpr int kCodeUndefined = 24;
    static constexpr int kCodeUserExit = 25; // exit button, window close, Esc while KEY_EVNET is set

    explicit CReaderCardDlg(QWidget* parent = nullptr);
    ~CReaderCardDlg() override;

    // The reset of the job members, plus the time limit 30 and screen mode 0; the pictures and the
    // font of the previous run are released.
    void InitVar() override;

    // 0 payment prompt (1 to 6: the jobs' own payment kinds), 7 QR or barcode read.
    int m_nScreenMode = 0;

    // The payment-means screen.
    CardMeansScreen* Screen() const { return m_pScreen.get(); }

protected:
    BOOL OnInitDialog() override;
    // keys and the window manager's close reach the main step as the exit button does
    void JobUserExit() override { PostUserExit(); }
    void OnClose() override;

    const DeviceDialogConfig& Config() const override;
    const DeviceDialogTexts& Texts() const override;
    void OnRequestStep(int kind, int device) override;
    bool ParseAnswer(int device, int code) override;
    void OnMainProcess(int family, int detail) override;
    FrameClass ClassifyFrame(int device, const FrameAssembly& recv) override;
    void OnCountdownPosition(int position) override;
    bool JobPreTranslateKey(const QKeyEvent& key) override;
    void CloseRun(int result) override;

private:
    void OnMsrCardIcemvReq(int device);
    void OnMsrCardCashicReq(int device);
    bool SetMsrCardChoice(int device);
    bool SetMsrCardChip(int device);
    bool SetCashICRes(int device, int code);
    // The exit button, the window close and Esc (with KEY_EVNET set) end the read as the user's exit.
    void OnBnClickedBtnExit();
    void PostUserExit();

    // Device whose error frame came first in this run: its kept frame gives the record.
    int m_nErrorDevice = 0;
    std::unique_ptr<CardMeansScreen> m_pScreen;
};
