// The credit-card payment and cancellation job (1010 to 1012, 1050 to 1052, 1060): registers the
// POS against fraudulent cancellation when needed, gets the card data (card read, keyed number,
// the POS's own data or the easy-payment hand-over), the application choice, PIN and signature,
// sends the approval, finishes the chip transaction on the reader and answers the POS.
#pragma once

#include "relay/jobs/CreditCommon.h"
#include "relay/jobs/JobBase.h"

#include <memory>

class CSignPadDlg;
class CPadAblity1TrDlg;
class CSignScreenDlg;
class CReaderCardDlg;
class CReaderAblityDlg;
class CMessageSelectDlg;

class CAuthCreditCls : public CJobBase
{
public:
    explicit CAuthCreditCls(HWND owner);
    ~CAuthCreditCls() override;

    // Results of GetPadFailChoice.
    static constexpr int kPadFailNotAnswered = 0;
    static constexpr int kPadFailContinue = 1;
    static constexpr int kPadFailStop = 2;
    static constexpr int kPadFailOther = 3;

    // What the owner and tests read after a run.
    int TelegramCode() const { return m_credit.TelegramCode; }
    int64_t TotalAmount() const { return m_credit.TotalAmount; }
    int AnswerSlot() const { return m_nAnswerSlot; }

protected:
    void BeginSteps() override;
    void ResetExtras() override;

private:
    LRESULT OnMsgOpenTrReq(WPARAM, LPARAM);
    LRESULT OnMsgEntryModeReq(WPARAM, LPARAM);
    LRESULT OnMsgMsrIcCardReq(WPARAM, LPARAM);
    LRESULT OnMsgMsrLabelReq(WPARAM, LPARAM);
    LRESULT OnMsgFallbackReq(WPARAM, LPARAM);
    LRESULT OnMsgMsrChoiceCardReq(WPARAM, LPARAM);
    LRESULT OnMsgPadPinReq(WPARAM, LPARAM);
    LRESULT OnMsgPadSignReq(WPARAM, LPARAM);
    LRESULT OnMsgAuthReq(WPARAM, LPARAM);
    LRESULT OnMsgEmvAftProcReq(WPARAM, LPARAM);
    LRESULT OnMsgPosResReq(WPARAM, LPARAM);

    // The builders' view of this job, refreshed before each use.
    CreditJobData& Credit();
    // One hidden reader step on a serial object: the device input (m_szDevIn, m_nDevInLen) to the
    // answer or the record in m_szDevOut; the modal result.
    int RunReaderStep(int kind, CSerialProc* serial, int setting1, int setting2, int setting3);
    // A card answer of a read (1219 characters) into the work record: the next step (7) or end-now.
    int CardAnswerStep(const char* answer, int length);
    // The device dialog's error record as the job's.
    void TakeDeviceRecord();
    // The signature step's device part; returns the step to go to, or 0 (failed, record written).
    int RunPadSign();
    int GetPadFailChoice();
    int RunScreenChoice(const char* message);
    // The dialog settings of a pad request: 0/0/1 after `pauseMs` when the pad read the card.
    bool PadIsReader() const;

    CreditJobData m_credit;

    std::unique_ptr<CSignPadDlg> m_pSignPadDlg;
    std::unique_ptr<CPadAblity1TrDlg> m_pPadDlg;
    std::unique_ptr<CSignScreenDlg> m_pSignScreenDlg;
    std::unique_ptr<CReaderCardDlg> m_pCardDlg;
    std::unique_ptr<CReaderAblityDlg> m_pAblityDlg;
    std::unique_ptr<CMessageSelectDlg> m_pSelectDlg;
};
