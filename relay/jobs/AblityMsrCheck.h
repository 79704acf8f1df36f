// The start-up job that asks one certified IC reader for its information (kind 1, job 1001) or
// runs its integrity self-check (kind 2, job 1002) and hands the reader's answer to its owner,
// which judges it. One reader exchange, no server exchange, no device-slot state of its own.
#pragma once

#include "relay/jobs/JobBase.h"

#include <memory>

class CReader1TrDlg;

class CAblityMsrCheck : public CJobBase
{
public:
    static constexpr int kKindInfo = 1;
    static constexpr int kKindIntegrity = 2;

    explicit CAblityMsrCheck(HWND owner);
    ~CAblityMsrCheck() override;

protected:
    void LogStart() override;
    void BeginSteps() override;
    // Origin back to 1 (a start-up job), kind and slot 0.
    void ResetExtras() override;
    int ReportedJobCode() const override { return m_nKind == kKindInfo ? 1001 : 1002; }
    UINT StepMessage(int k) const override;

private:
    LRESULT OnReaderInfo(WPARAM w, LPARAM l);
    LRESULT OnReaderIntegrity(WPARAM w, LPARAM l);
    LRESULT OnEndOperate(WPARAM w, LPARAM l);

    // The reader exchange of the dialog kind; reports the step's result.
    void RunReader(int dialogKind);

    std::unique_ptr<CReader1TrDlg> m_pReaderDlg;
};
