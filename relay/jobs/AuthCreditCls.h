// The credit-card payment and cancellation job (1010 to 1012, 1050 to 1052, 1060): registers the
// POS against fraudulent cancellation when needed, gets the card data (card read, keyed number,
// the POS's own data or the easy-payment hand-over), the application choice, PIN and signature,
// sends the approval, finishes the chip transaction on the reader and answers the POS.
#pragma once

#include "relay/jobs/CreditCommon.h"

#include <memory>

class CReaderCardDlg;
class CMessageSelectDlg;

class CAuthCreditCls : public CCreditJobBase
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
    int AnswerSlot() const { return m_nAnswerSlot; }

protected:
    CSerialProc* PinPadSerial() const override;
    // The main pad read the card.
    bool PadIsReader() const override;
    CSerialProc* ChipReaderSerial() const override;

private:
    LRESULT OnMsgEntryModeReq(WPARAM, LPARAM);
    LRESULT OnMsgMsrIcCardReq(WPARAM, LPARAM);
    LRESULT OnMsgMsrLabelReq(WPARAM, LPARAM);
    LRESULT OnMsgFallbackReq(WPARAM, LPARAM);
    LRESULT OnMsgMsrChoiceCardReq(WPARAM, LPARAM);
    LRESULT OnMsgPadSignReq(WPARAM, LPARAM);

    // A card answer of a read (1219 characters) into the work record: the next step (7) or end-now.
    int CardAnswerStep(const char* answer, int length);
    // The signature step's device part; returns the step to go to, or 0 (failed, record written).
    int RunPadSign();
    int GetPadFailChoice();
    int RunScreenChoice(const char* message);

    std::unique_ptr<CReaderCardDlg> m_pCardDlg;
    std::unique_ptr<CMessageSelectDlg> m_pSelectDlg;
};
