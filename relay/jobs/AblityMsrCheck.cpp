/*
 * Runs a two-step linear job that asks the reader for either its information or its integrity
 * check, chosen by m_nKind. StepMessage maps step 1 to one of two messages by that kind. Both
 * handlers share RunReader, which gives the reader the current time as input and keeps its output
 * as the answer. Step 2 hands that answer to SetResponse.
 */
#include "relay/jobs/AblityMsrCheck.h"

#include "relay/core/CommonFn.h"
#include "relay/core/DeviceSlot.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/core/SerialProc.h"
#include "relay/devices/Reader1TrDlg.h"

#include <cstring>

namespace {

constexpr UINT kMsgReaderInfo = 0x432;
constexpr UINT kMsgReaderIntegrity = 0x433;
constexpr UINT kMsgEndOperate = 0x434;

// A plain function rather than a lambda initialiser: clang 14 crashes on the lambda form.
JobClassConfig MakeMsrCheckConfig()
{
    JobClassConfig c;
    c.ClassName = "CAblityMsrCheck";
    c.JobCode = 1001;
    c.Result = JobResultMsg::ByOrigin;
    c.Form = JobMainForm::Linear;
    c.StepCount = 2; // the reader step, the answer hand-over
    c.NullPointerText = "리더기 정보 요청 송/수신 포인트 버퍼 NULL Error"_cp;
    c.PortOpenText = "리더기 정보/무결성 요청 리더기 시리얼 통신 연결 Error"_cp;
    return c;
}

const JobClassConfig& MsrCheckConfig()
{
    static const JobClassConfig config = MakeMsrCheckConfig();
    return config;
}

} // namespace

CAblityMsrCheck::CAblityMsrCheck(HWND owner) : CJobBase(owner, MsrCheckConfig())
{
    MapMessage(kMsgReaderInfo, &CAblityMsrCheck::OnReaderInfo);
    MapMessage(kMsgReaderIntegrity, &CAblityMsrCheck::OnReaderIntegrity);
    MapMessage(kMsgEndOperate, &CAblityMsrCheck::OnEndOperate);
    m_nOrigin = kJobOriginInternal;
}

CAblityMsrCheck::~CAblityMsrCheck()
{
    m_pReaderDlg.reset();
}

void CAblityMsrCheck::ResetExtras()
{
    m_nKind = 0;
    m_nSlot = 0;
    m_nOrigin = kJobOriginInternal;
}

void CAblityMsrCheck::LogStart()
{
    QXLOG('I', Fn("OnDlgJobStart").c_str(), "리더기 정보/무결성 처리 Class 시작[%d:%d]"_cp, m_nKind, m_nOrigin);
}

// Step 1 depends on the kind and step 2 is the end message; any other step number yields 0.
UINT CAblityMsrCheck::StepMessage(int k) const
{
    if (k == 1)
        return m_nKind == kKindInfo ? kMsgReaderInfo : kMsgReaderIntegrity;
    return k == 2 ? kMsgEndOperate : 0;
}

void CAblityMsrCheck::BeginSteps()
{
    // The kind is checked before the port is opened, so a bad kind ends the job with 8204 without
    // touching the port.
    if (m_nKind != kKindInfo && m_nKind != kKindIntegrity) {
        SetError(8204, "리더기 기능 요청 구분 오류"_cp);
        PostMessage(WM_DLG_JOB_END, 0, 0);
        return;
    }
    if (!DeviceSlotPortOpen('W')) {
        SetError(8300, m_cfg.PortOpenText);
        PostMessage(WM_DLG_JOB_END, 0, 0);
        return;
    }
    PostStep(1);
}

LRESULT CAblityMsrCheck::OnReaderInfo(WPARAM, LPARAM)
{
    RunReader(CReader1TrDlg::kKindInfo);
    return 0;
}

LRESULT CAblityMsrCheck::OnReaderIntegrity(WPARAM, LPARAM)
{
    RunReader(CReader1TrDlg::kKindIntegrity);
    return 0;
}

void CAblityMsrCheck::RunReader(int dialogKind)
{
    // The port is looked up once; the dialog gets it as is, even when null, and m_nSlot is taken
    // from it only when it is non-null.
    CSerialProc* serial = Serial(m_nSlot);
    if (!m_pReaderDlg)
        m_pReaderDlg = std::make_unique<CReader1TrDlg>();
    // the reader gets the time of this step, not the time the owner put into the request
    std::memset(m_szDevIn, 0, sizeof m_szDevIn);
    GFGetNowTime(m_szDevIn);
    // Only the first 14 characters of what GFGetNowTime wrote count as input.
    m_nDevInLen = 14;
    std::memset(m_szDevOut, 0, sizeof m_szDevOut);
    m_nDevOutLen = 0;

    CReader1TrDlg& dlg = *m_pReaderDlg;
    // On IDOK m_nSlot becomes the device the serial object reports, and the dialog's output
    // becomes the answer for step 2.
    if (dlg.RunKind(serial, m_szDevIn, m_nDevInLen, m_szDevOut, dialogKind, 1, 1, 1) == IDOK) {
        if (serial)
            m_nSlot = serial->m_nDevice;
        m_nAnswerLen = dlg.m_nOutLen;
        std::memcpy(m_szAnswer, m_szDevOut, static_cast<size_t>(m_nAnswerLen));
        ReportStep(1, 1);
        return;
    }
    // On failure the first kErrMsgRecordLen bytes of output become the null-terminated error
    // record.
    std::memcpy(m_szErrMsg, m_szDevOut, kErrMsgRecordLen);
    m_szErrMsg[kErrMsgRecordLen] = '\0';
    ReportStep(1, 0);
}

LRESULT CAblityMsrCheck::OnEndOperate(WPARAM, LPARAM)
{
    ReportStep(2, SetResponse(m_szAnswer, m_nAnswerLen) ? 1 : 0);
    return 0;
}
