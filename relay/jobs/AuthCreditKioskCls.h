// The credit-card payment and cancellation job of an unattended kiosk: the till's credit request,
// opening, approval telegram and answer, with the card read by the kiosk reader that holds the
// card, PIN and signature on the main pad or the screen, and the card released at the end of
// every road that touched it, failures included.
#pragma once

#include "relay/jobs/CreditCommon.h"
#include "relay/jobs/JobBase.h"

#include <memory>

class CSignPadDlg;
class CPadAblity1TrDlg;
class CSignScreenDlg;
class CReaderAblityDlg;
class CKioskReaderDlg;

class CAuthCreditKioskCls : public CJobBase
{
public:
    explicit CAuthCreditKioskCls(HWND owner);
    ~CAuthCreditKioskCls() override;

    // What the owner and tests read after a run.
    int TelegramCode() const { return m_credit.TelegramCode; }
    int64_t TotalAmount() const { return m_credit.TotalAmount; }
    int CardReleased() const { return m_nCardReleased; }

protected:
    void BeginSteps() override;
    void ResetExtras() override;
    // the kiosk reader gets its initialisation before its port closes
    void BeforePortsClose() override;

private:
    LRESULT OnMsgOpenTrReq(WPARAM, LPARAM);
    LRESULT OnMsgEntryModeReq(WPARAM, LPARAM);
    LRESULT OnMsgKioskCardReq(WPARAM, LPARAM);
    LRESULT OnMsgPadPinReq(WPARAM, LPARAM);
    LRESULT OnMsgPadSignReq(WPARAM, LPARAM);
    LRESULT OnMsgAuthReq(WPARAM, LPARAM);
    LRESULT OnMsgEmvAftProcReq(WPARAM, LPARAM);
    LRESULT OnMsgCardReleaseReq(WPARAM, LPARAM);
    LRESULT OnMsgPosResReq(WPARAM, LPARAM);

    // The kiosk reader's port (slot from FindKioskReaderSlot): 1 open, 0 not.
    int KioskPortOpen(int slot);
    // The main pad's port; its failure only leaves the job without a pad. Always 1.
    int MainPadPortOpen(int slot);
    // Opens the slot's serial object; inUseText is logged when the job holds one already.
    int SlotPortOpen(int slot, const char* method, const char* unsetText, const char* inUseText);

    CSerialProc* KioskSerial() const { return Serial(m_nKioskSlot); }
    CSerialProc* PadSerial() const { return Serial(m_nPadSlot); }

    CreditJobData& Credit();
    // One hidden reader step on the kiosk reader (m_szDevIn to m_szDevOut); the modal result.
    int RunReaderStep(int kind, int setting1, int setting2, int setting3);
    void TakeDeviceRecord();
    // The signature on the pad or the screen: the next step, or 0 (failed, record written).
    int RunSign();

    CreditJobData m_credit;
    int m_nKioskSlot = 0;
    int m_nPadSlot = 0;
    // the kiosk reader said the card is out of its slot (read through the stripe)
    int m_nCardReleased = 0;

    std::unique_ptr<CSignPadDlg> m_pSignPadDlg;
    std::unique_ptr<CPadAblity1TrDlg> m_pPadDlg;
    std::unique_ptr<CSignScreenDlg> m_pSignScreenDlg;
    std::unique_ptr<CReaderAblityDlg> m_pAblityDlg;
    std::unique_ptr<CKioskReaderDlg> m_pKioskDlg;
};
