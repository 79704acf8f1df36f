// A job that runs the card dialogs the way the payment jobs run them: the card read inside a job
// step on the ports SetSerialCapability gives (time limit CARDWAITTIME), then one reader step on
// the answering slot's port alone, then the hand-over of both answers.
#pragma once

#include "relay/jobs/JobBase.h"

#include <memory>
#include <string>

class CReaderCardDlg;
class CReaderAblityDlg;

namespace qx::devtest {

class CCardReadJob : public CJobBase
{
public:
    explicit CCardReadJob(HWND owner);
    ~CCardReadJob() override;

    // The reader step after the read (a CReaderAblityDlg kind) and its input.
    int m_nFollowKind = 4;
    std::string m_followInput;

    // What the test looks at after a run.
    int m_nCardResult = -1;              // the card dialog's modal result
    std::string m_readModeAfter[3];      // each port's reading-mode letters after the card read
    int m_nFollowPort = 0;               // device number of the port the reader step ran on
    std::string m_cardAnswer;            // the card dialog's output

protected:
    void BeginSteps() override;
    void ResetExtras() override;

private:
    LRESULT OnCardRead(WPARAM, LPARAM);
    LRESULT OnReaderStep(WPARAM, LPARAM);
    LRESULT OnAnswer(WPARAM, LPARAM);

    std::unique_ptr<CReaderCardDlg> m_pCardDlg;
    std::unique_ptr<CReaderAblityDlg> m_pAblityDlg;
};

} // namespace qx::devtest
