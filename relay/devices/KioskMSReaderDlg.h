// The stripe card read on a kiosk reader: asks the customer to insert the card, switches the
// reader's stripe reading on, asks the customer to pull the card out again (the stripe is read
// as it leaves the slot) and takes the card data as the 1219-byte card record. The cash-receipt,
// membership and point jobs run it; at their end they call InitMsrComSend.
#pragma once

#include "relay/devices/KioskCommon.h"

class CKioskMSReaderDlg : public CKioskDlgBase
{
public:
    // The one job kind: the stripe card read.
    static constexpr int kKindMsCardRead = 2;
    // Title kinds (m_nPayKind).
    static constexpr int kPayMembership = 1; // "멤버십 결제"
    static constexpr int kPayPoint = 2;      // "포인트 결제"; any other value "현금영수증 결제"

    // Request messages.
    static constexpr UINT kMsgStatusReq = 0x432;
    static constexpr UINT kMsgCardRelease = 0x433; // never posted by this dialog
    static constexpr UINT kMsgMsReadOn = 0x434;
    static constexpr UINT kMsgCardDataReq = 0x435;

    // Steps: what was sent last.
    static constexpr int kStepStatus = 1;
    static constexpr int kStepRelease = 2;
    static constexpr int kStepReadOn = 3;
    static constexpr int kStepCardData = 4;
    static constexpr int kStepDone = 5;

    explicit CKioskMSReaderDlg(QWidget* parent = nullptr);
    ~CKioskMSReaderDlg() override;

    // The window title; set by the caller before every run (InitVar leaves it).
    int m_nPayKind = 0;

protected:
    // always shown, whatever the show flag says
    BOOL OnInitDialog() override;
    const DeviceDialogConfig& Config() const override;
    bool AcceptsKind(int kind) const override { return kind == kKindMsCardRead; }
    void OnRequestStep(int step, int device) override;
    void OnMainProcess(int family, int detail) override;

    QString WindowTitle() const override;
    int LastCommandStep() const override { return kStepReadOn; }
    int DoneStep() const override { return kStepDone; }
    int CardReadKind() const override { return kKindMsCardRead; }
    void BeginJob() override;
};
