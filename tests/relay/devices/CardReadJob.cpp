/*
 * Runs a three-step card read in which each step is a window message: a card dialog polls up to
 * three serial slots with a fixed IC credit input, a follow-up reader dialog talks to the slot
 * that answered, and the last step hands that answer to SetResponse. Each handler ends with
 * ReportStep carrying 1 for success or 0 for failure. On failure, the first kErrMsgRecordLen bytes
 * of the device output become the error message. The answer slot, the device buffers and the
 * answer length carry data from one step to the next, so the steps must run in order.
 */
#include "CardReadJob.h"

#include "platform/CpLiteral.h"
#include "relay/core/CommonFn.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Messages.h"
#include "relay/core/SerialProc.h"
#include "relay/devices/ReaderAblityDlg.h"
#include "relay/devices/ReaderCardDlg.h"

#include <cstring>

namespace qx::devtest {

namespace {

constexpr UINT kMsgCardRead = 0x432;
constexpr UINT kMsgReaderStep = 0x433;
constexpr UINT kMsgAnswer = 0x434;
constexpr UINT kSteps[] = {kMsgCardRead, kMsgReaderStep, kMsgAnswer};

// StepMessages lists the three messages in step order, matching the MapMessage calls and the step
// numbers passed to ReportStep.
JobClassConfig MakeCardReadJobConfig()
{
    JobClassConfig c;
    c.ClassName = "CCardReadJob";
    c.JobCode = 9001;
    c.Result = JobResultMsg::Auth;
    c.Form = JobMainForm::Linear;
    c.StepCount = 3;
    c.StepMessages = kSteps;
    c.UsesDevices = true;
    c.NullPointerText = "송/수신 포인트 버퍼 NULL Error"_cp;
    c.PortOpenText = "리더기 시리얼 통신 연결 Error"_cp;
    return c;
}

const JobClassConfig& CardReadJobConfig()
{
    // Built once on first use and kept for the process, since the job base is given a reference to
    // it.
    static const JobClassConfig config = MakeCardReadJobConfig();
    return config;
}

} // namespace

CCardReadJob::CCardReadJob(HWND owner) : CJobBase(owner, CardReadJobConfig())
{
    MapMessage(kMsgCardRead, &CCardReadJob::OnCardRead);
    MapMessage(kMsgReaderStep, &CCardReadJob::OnReaderStep);
    MapMessage(kMsgAnswer, &CCardReadJob::OnAnswer);
}

CCardReadJob::~CCardReadJob() = default;

void CCardReadJob::ResetExtras()
{
    // -1 marks that no card read has finished in this run.
    m_nCardResult = -1;
    for (std::string& letters : m_readModeAfter)
        letters.clear();
    m_nFollowPort = 0;
    m_cardAnswer.clear();
}

void CCardReadJob::BeginSteps()
{
    PostStep(1);
}

LRESULT CCardReadJob::OnCardRead(WPARAM, LPARAM)
{
    if (!m_pCardDlg)
        m_pCardDlg = std::make_unique<CReaderCardDlg>();
    CReaderCardDlg& dlg = *m_pCardDlg;
    // the credit form of the first read: "00", IC, payment, time, amount, terminal id, blanks
    std::memset(m_szDevIn, ' ', CReaderCardDlg::kIcInputLen);
    std::memcpy(m_szDevIn, "00I0", 4);
    GFGetNowTime(m_szDevIn + 4);
    std::memcpy(m_szDevIn + 18, "000000001004", 12);
    std::memcpy(m_szDevIn + 30, "1234567890", 10);
    m_nDevInLen = CReaderCardDlg::kIcInputLen;
    std::memset(m_szDevOut, 0, sizeof m_szDevOut);

    for (int slot = 1; slot <= 3; ++slot)
        dlg.m_pSerial[slot - 1] = SetSerialCapability(slot);
    dlg.InitVar();
    dlg.m_pInData = m_szDevIn;
    dlg.m_nInLen = m_nDevInLen;
    dlg.m_pOutData = m_szDevOut;
    dlg.m_nJobKind = CReaderCardDlg::kKindIcCard;
    dlg.m_nScreenMode = 0;
    dlg.m_nTimeLimit = EnvRegConfig.CARDWAITTIME;
    dlg.m_nSetting1 = 1;
    dlg.m_nSetting2 = 0;
    dlg.m_nSetting3 = 0;
    dlg.SetShowFlag(1);
    m_nCardResult = dlg.DoModal();
    for (int slot = 1; slot <= 3; ++slot) {
        if (CSerialProc* serial = Serial(slot))
            m_readModeAfter[slot - 1].assign(serial->m_szReadMode, CSerialProc::kReadModeLength);
    }
    // A negative output length gives an empty answer instead of a huge size.
    m_cardAnswer.assign(m_szDevOut, static_cast<size_t>(dlg.m_nOutLen > 0 ? dlg.m_nOutLen : 0));
    if (m_nCardResult != IDOK) {
        std::memcpy(m_szErrMsg, m_szDevOut, kErrMsgRecordLen);
        m_szErrMsg[kErrMsgRecordLen] = '\0';
        ReportStep(1, 0);
        return 0;
    }
    // OnReaderStep reads this slot to choose its serial port.
    m_nAnswerSlot = dlg.m_nAnswerDevice;
    ReportStep(1, 1);
    return 0;
}

LRESULT CCardReadJob::OnReaderStep(WPARAM, LPARAM)
{
    if (!m_pAblityDlg)
        m_pAblityDlg = std::make_unique<CReaderAblityDlg>();
    CReaderAblityDlg& dlg = *m_pAblityDlg;
    std::memset(m_szDevOut, 0, sizeof m_szDevOut);
    CSerialProc* serial = Serial(m_nAnswerSlot);
    // With no serial for the slot, the port is recorded as 0 and the dialog gets a null serial.
    m_nFollowPort = serial ? serial->m_nDevice : 0;
    dlg.m_pSerial[0] = serial;
    dlg.InitVar();
    dlg.m_pInData = m_followInput.data();
    dlg.m_nInLen = static_cast<int>(m_followInput.size());
    dlg.m_pOutData = m_szDevOut;
    dlg.m_nJobKind = m_nFollowKind;
    dlg.m_nSetting1 = 0;
    dlg.m_nSetting2 = 1;
    dlg.m_nSetting3 = 1;
    dlg.SetShowFlag(0);
    const int result = dlg.DoModal();
    // The dialog is kept between runs, so the serial pointer is cleared and not held after this
    // step.
    dlg.m_pSerial[0] = nullptr;
    if (result != IDOK) {
        std::memcpy(m_szErrMsg, m_szDevOut, kErrMsgRecordLen);
        m_szErrMsg[kErrMsgRecordLen] = '\0';
        ReportStep(2, 0);
        return 0;
    }
    m_nAnswerLen = dlg.m_nOutLen;
    std::memcpy(m_szAnswer, m_szDevOut, static_cast<size_t>(m_nAnswerLen));
    ReportStep(2, 1);
    return 0;
}

LRESULT CCardReadJob::OnAnswer(WPARAM, LPARAM)
{
    // Step 3 succeeds only when SetResponse accepts the answer saved by step 2.
    ReportStep(3, SetResponse(m_szAnswer, m_nAnswerLen) ? 1 : 0);
    return 0;
}

} // namespace qx::devtest
