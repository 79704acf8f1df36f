// The point job (3010, 3011, 3050, 3051, 3080, 3081): the customer's card read on the kiosk or IC
// reader, a number keyed at the POS or, for the member query 3081, entered on the sign pad; a
// clear number encrypted by the certified reader, the point PIN on the pad when a point use needs
// one, one approval and the server's answer to the POS.
#pragma once

#include "relay/jobs/JobBase.h"

#include <cstdint>
#include <memory>

class CKioskMSReaderDlg;
class CPadAblity1TrDlg;
class CPadCustInfoDlg;
class CReaderAblityDlg;
class CReaderCardDlg;

// A point answer (3010 to 3080) as the job keeps it: TRACK2DATA's 9th to 17th characters masked,
// only within the answer's length.
void MaskPointAnswer(char* answer, int answerLength);

class CAuthPointCls : public CJobBase
{
public:
    explicit CAuthPointCls(HWND owner);
    ~CAuthPointCls() override;

    // What the owner and tests read after a run.
    int RequestCode() const { return m_nRequestCode; }
    int AnswerSlot() const { return m_nAnswerSlot; }

protected:
    void BeginSteps() override;
    void ResetExtras() override;
    // the kiosk reader, when this job used it, gets its initialisation before its port closes
    void BeforePortsClose() override;

private:
    LRESULT OnAuthpointCustinfo(WPARAM, LPARAM);
    LRESULT OnAuthpointCardinfo(WPARAM, LPARAM);
    LRESULT OnAuthpointEncreq(WPARAM, LPARAM);
    LRESULT OnAuthpointPinreq(WPARAM, LPARAM);
    LRESULT OnAuthpointAuth(WPARAM, LPARAM);
    LRESULT OnMsgEndOperate(WPARAM, LPARAM);

    // A number keyed at the POS into the work record, reported (3, 1), or 8202 and (step, 0).
    void KeyedNumberStep(int step);
    // The member number of the pad's answer ("%02d" length at 18, the digits from 20), grouped with
    // "-" and ended by "=": 1, or 0 with the record written.
    int SetPadCustInfo(const char* answer);
    // The amount shown and given to the reader: AMOUNT, USEPOINT or 0 by the code.
    std::int64_t GetMsgPayTotAmt() const;
    // The point use needs the PIN: 3011 with PINNO and POINTTYPE blank.
    bool NeedsPointPin() const;
    // The pad's plain-text answer into the job's PINNO: "00", the digits, blanks.
    void SetPadPlanTxt(const char* answer);
    int MakeTcpAuthPoint(char* send) const;

    int m_nRequestCode = 0;
    // PINNO as the PIN step made it (the POS's request stays as it came); wiped at the end
    char m_szPinNo[18];
    bool m_bPinTaken = false;

    std::unique_ptr<CPadAblity1TrDlg> m_pPadDlg;
    std::unique_ptr<CPadCustInfoDlg> m_pCustDlg;
    std::unique_ptr<CReaderCardDlg> m_pCardDlg;
    std::unique_ptr<CReaderAblityDlg> m_pAblityDlg;
    std::unique_ptr<CKioskMSReaderDlg> m_pKioskDlg;
};
