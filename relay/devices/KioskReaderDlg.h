// The kiosk reader of the kiosk credit job: reads the card, the chip first and the stripe when
// the chip cannot be used (kind 1); releases the card and waits until the customer has taken it
// (kind 3); checks whether a card is in the slot (kind 4, run hidden).
#pragma once

#include "relay/devices/KioskCommon.h"

class CKioskReaderDlg : public CKioskDlgBase
{
public:
    // Job kinds.
    static constexpr int kKindCardRead = 1;
    static constexpr int kKindStripeOnly = 2; // accepted, but no kiosk reader job: fails at the first status
    static constexpr int kKindCardRelease = 3;
    static constexpr int kKindPresence = 4;

    // Request messages.
    static constexpr UINT kMsgStatusReq = 0x432;
    static constexpr UINT kMsgIcPowerOn = 0x433;
    static constexpr UINT kMsgCardRelease = 0x434;
    static constexpr UINT kMsgMsReadOn = 0x435; // never posted by this dialog
    static constexpr UINT kMsgCardDataReq = 0x436;

    // Steps: what was sent last.
    static constexpr int kStepStatus = 1;
    static constexpr int kStepPowerOn = 2;
    static constexpr int kStepRelease = 3;
    static constexpr int kStepReadOn = 4;
    static constexpr int kStepCardData = 5;
    static constexpr int kStepDone = 6;

    static constexpr int kPowerOnAnswerSec = 12;
    static constexpr int kReleaseDelayMs = 300; // kind 3: the release goes out this long after the start

    explicit CKioskReaderDlg(QWidget* parent = nullptr);
    ~CKioskReaderDlg() override;

    // InitVar of the kiosk dialogs, plus the fallback flag 0.
    void InitVar() override;

    // After a card read: the card data came through the stripe, so the card is out of the slot
    // already (no release is due). Kind 3 starts with it set.
    bool CardReleased() const { return m_nRemoval == 1; }

    // 1 once the reader asked for the stripe (E0 04 02): the card-data request is then E0 04 03.
    int m_nFallback = 0;

protected:
    const DeviceDialogConfig& Config() const override;
    void OnRequestStep(int step, int device) override;
    void OnMainProcess(int family, int detail) override;

    QString WindowTitle() const override;
    int LastCommandStep() const override { return kStepReadOn; }
    int DoneStep() const override { return kStepDone; }
    int CardReadKind() const override { return kKindCardRead; }
    bool TakesChoice() const override { return true; }
    bool ExitIgnored() const override { return m_nJobKind == kKindCardRelease; }
    void BeginJob() override;

private:
    void OnStatusAnswer();
};
