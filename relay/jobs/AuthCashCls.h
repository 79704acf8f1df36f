// The cash receipt job (5010, 5050) and the membership job (4010, 4050, 4080): one machine that
// identifies the customer (a number keyed at the POS, the kiosk reader's stripe read, the
// customer-identification dialog for a cash receipt, the card dialog for membership), has a clear
// number encrypted by the certified reader, sends the approval and answers the POS with part of
// the identification masked.
#pragma once

#include "relay/jobs/JobBase.h"

#include <cstdint>
#include <memory>

class CKioskMSReaderDlg;
class CPadCustInfoDlg;
class CReaderAblityDlg;
class CReaderCardDlg;

// What differs between the two classes of the machine.
struct CashJobForm
{
    // Membership: the card dialog instead of the customer-identification dialog, the 72-character
    // reader input, its 429-byte telegram, the answer's TRACK2DATA always masked, no LogTid.
    bool Member = false;
};

// The approval answer as the POS gets it, in place and each field only within the answer's length:
// the request's MSGNO; TRACK2DATA's 9th to 17th characters masked (membership always, a cash
// receipt when more than 13 of its 20 characters are used); a cash receipt's terminal id becomes
// the log's.
void SetCashAnswerRes(const CashJobForm& form, char* answer, int answerLength, const char* request,
                      int requestLength);

class CCashJobBase : public CJobBase
{
public:
    // What the owner and tests read after a run: the slot whose device read or encrypted the number.
    int CardSlot() const { return m_nCardSlot; }

protected:
    // config and form: objects that outlive every job of the class.
    CCashJobBase(HWND owner, const JobClassConfig& config, const CashJobForm& form);
    ~CCashJobBase() override;

    void BeginSteps() override;
    void ResetExtras() override;
    // the kiosk reader, when this job used it, gets its initialisation before its port closes
    void BeforePortsClose() override;

private:
    LRESULT OnCustInfoRead(WPARAM, LPARAM);
    LRESULT OnMsrCardEnc(WPARAM, LPARAM);
    LRESULT OnCashAuth(WPARAM, LPARAM);
    LRESULT OnEndOperate(WPARAM, LPARAM);

    // The identification input (reader part, and the pad part for a cash receipt); its length.
    int MakeCustInput();
    // The dialogs of the identification; the modal result, the answer in m_szDevOut.
    int RunKioskRead(int slot, int inLength);
    int RunCustInfo();
    int RunCardRead();
    // The answers into the work record; each reports the step.
    void SetMsrCardRes(const char* answer, int length);
    void SetCustInfoRes(const char* answer);
    // The serial object the customer-identification dialog gets for a slot: the capability rule,
    // and a stand-alone sign pad, on which the customer keys the number, as it is.
    CSerialProc* CustInfoSerial(int slot);

    int MakeTcpAuthCash(char* send) const;
    int MakeTcpAuthMember(char* send) const;
    // The request's code as a number; the total (cash receipt) or AMOUNT (4010, 4050) for the reader.
    int RequestCode() const;
    std::int64_t ReaderAmount() const;

    const CashJobForm& m_form;
    int m_nCardSlot = 0;
    std::unique_ptr<CPadCustInfoDlg> m_pCustDlg;
    std::unique_ptr<CReaderCardDlg> m_pCardDlg;
    std::unique_ptr<CReaderAblityDlg> m_pAblityDlg;
    std::unique_ptr<CKioskMSReaderDlg> m_pKioskDlg;
};

class CAuthCashCls : public CCashJobBase
{
public:
    explicit CAuthCashCls(HWND owner);
};

class CAuthMemberCls : public CCashJobBase
{
public:
    explicit CAuthMemberCls(HWND owner);
};
