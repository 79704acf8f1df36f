// The credit-card payment and cancellation job of an unattended kiosk: the till's credit request,
// opening, approval telegram and answer, with the card read by the kiosk reader that holds the
// card, PIN and signature on the main pad or the screen, and the card released at the end of
// every road that touched it, failures included.
#pragma once

#include "relay/jobs/CreditCommon.h"

#include <memory>

class CKioskReaderDlg;

class CAuthCreditKioskCls : public CCreditJobBase
{
public:
    explicit CAuthCreditKioskCls(HWND owner);
    ~CAuthCreditKioskCls() override;

    // What the owner and tests read after a run.
    int CardReleased() const { return m_nCardReleased; }

protected:
    // Opens the kiosk reader and the main pad first.
    void BeginSteps() override;
    void ResetExtras() override;
    // the kiosk reader gets its initialisation before its port closes
    void BeforePortsClose() override;
    CSerialProc* PinPadSerial() const override;
    CSerialProc* ChipReaderSerial() const override;

private:
    LRESULT OnMsgEntryModeReq(WPARAM, LPARAM);
    LRESULT OnMsgKioskCardReq(WPARAM, LPARAM);
    LRESULT OnMsgPadSignReq(WPARAM, LPARAM);
    LRESULT OnMsgCardReleaseReq(WPARAM, LPARAM);

    // The kiosk reader's port (slot from FindKioskReaderSlot): 1 open, 0 not.
    int KioskPortOpen(int slot);
    // The main pad's port; its failure only leaves the job without a pad. Always 1.
    int MainPadPortOpen(int slot);
    // Opens the slot's serial object; inUseText is logged when the job holds one already.
    int SlotPortOpen(int slot, const char* method, const char* unsetText, const char* inUseText);

    CSerialProc* KioskSerial() const { return Serial(m_nKioskSlot); }
    CSerialProc* PadSerial() const { return Serial(m_nPadSlot); }

    // One run of the kiosk reader's dialog on the kiosk port (input m_szDevIn); the modal result.
    int RunKioskReader(int kind, int inLength, char* out, int timeLimit);
    // The signature on the pad or the screen: the next step, or 0 (failed, record written).
    int RunSign();

    int m_nKioskSlot = 0;
    int m_nPadSlot = 0;
    // the kiosk reader said the card is out of its slot (read through the stripe)
    int m_nCardReleased = 0;

    std::unique_ptr<CKioskReaderDlg> m_pKioskDlg;
};
