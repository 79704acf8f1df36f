// The job window of job 1000: the key exchange of one certified IC reader with the approval
// server, relaying key material server -> reader -> server -> reader in four steps (8060, mutual
// authentication, 8061, IPEK apply); the reader's confirmation is the answer.
#pragma once

#include "relay/jobs/JobBase.h"

#include <memory>

class CReader1TrDlg;

class CAblityKeyChange : public CJobBase
{
public:
    explicit CAblityKeyChange(HWND owner);
    ~CAblityKeyChange() override;

    // The key material between the steps (KeyExchangeRecord, 4096 bytes).
    const char* KeyRecord() const { return m_szWorkRecord; }

protected:
    void LogStart() override;
    void BeginSteps() override;
    // Origin back to 1 (a start-up job), slot 0.
    void ResetExtras() override;

private:
    LRESULT OnFepKeySign(WPARAM w, LPARAM l);
    LRESULT OnMsrKeySign(WPARAM w, LPARAM l);
    LRESULT OnFepKeyIpek(WPARAM w, LPARAM l);
    LRESULT OnMsrKeyIpek(WPARAM w, LPARAM l);
    LRESULT OnEndOperate(WPARAM w, LPARAM l);

    // One hidden reader run on the slot's port with the key record as input; true on IDOK (the
    // output in m_szDevOut), else the dialog's record is the job's.
    bool RunReader(int dialogKind, int inputLen, int s1, int s2, int s3);

    std::unique_ptr<CReader1TrDlg> m_pReaderDlg;
};
