/*
 * Runs the stripe card read on a kiosk reader. BeginJob shows the insert prompt and posts the
 * status request. OnRequestStep turns each posted request into a kiosk command and records its
 * step in m_nStep. OnMainProcess then routes every classified answer by that step: a card in the
 * slot switches stripe reading on, and the read-on answer starts the removal phase. Polling
 * continues until the card is out with its stripe read, and then the card-data request fetches the
 * record. Faults and time-outs end the job through the shared base helpers.
 */
#include "relay/devices/KioskMSReaderDlg.h"

#include "relay/core/Log.h"
#include "relay/core/Messages.h"

namespace {

// kind 2 only (AcceptsKind)
constexpr DeviceDialogConfig kConfig = CKioskDlgBase::KioskConfig("CKioskMSReaderDlg", 2);

} // namespace

CKioskMSReaderDlg::CKioskMSReaderDlg(QWidget* parent) : CKioskDlgBase(parent)
{
    // resource 348: the 9-point shell font
    SetDialogFont(ShellDlgFont(9));
}

CKioskMSReaderDlg::~CKioskMSReaderDlg() = default;

BOOL CKioskMSReaderDlg::OnInitDialog()
{
    SetShowFlag(1);
    return CKioskDlgBase::OnInitDialog();
}

const DeviceDialogConfig& CKioskMSReaderDlg::Config() const
{
    return kConfig;
}

QString CKioskMSReaderDlg::WindowTitle() const
{
    switch (m_nPayKind) {
    case kPayMembership:
        return QStringLiteral("멤버십 결제");
    case kPayPoint:
        return QStringLiteral("포인트 결제");
    default:
        return QStringLiteral("현금영수증 결제");
    }
}

void CKioskMSReaderDlg::BeginJob()
{
    m_nRemoval = 0;
    ShowCardPrompt();
    PostMessage(kMsgStatusReq);
}

void CKioskMSReaderDlg::OnRequestStep(int step, int /*device*/)
{
    // Turns the 1-based step into a message id counted from kRequestStepFirst; an id matching none
    // of the four messages sends nothing.
    switch (kRequestStepFirst + static_cast<UINT>(step - 1)) {
    case kMsgStatusReq:
        StatusRequestSend(kStepStatus);
        return;
    case kMsgCardRelease:
        CardReleaseSend(kStepRelease);
        return;
    case kMsgMsReadOn:
        MsReadOnSend(kStepReadOn);
        return;
    case kMsgCardDataReq:
        CardDataSend(false, kStepCardData);
        return;
    default:
        return;
    }
}

void CKioskMSReaderDlg::OnMainProcess(int family, int detail)
{
    if (family == kFamilyFrame) {
        if (m_nStep == kStepStatus) {
            // Any frame other than a "P" answer is dropped here, and no further poll is scheduled.
            if (detail != kCodePositive)
                return;
            if (m_nRemoval == 0) {
                if (IsCardInserted())
                    PostMessage(kMsgMsReadOn);
                else
                    PollAgain();
                return;
            }
            // In the removal phase, a card still in the slot polls again, and a card that is out
            // with its stripe read posts the card-data request.
            OnRemovalStatus(kMsgCardDataReq);
            return;
        }
        if (m_nStep == kStepReadOn) {
            if (detail == kCodePositive)
                BeginCardRemoval();
            return;
        }
        if (m_nStep == kStepCardData) {
            OnCardDataAnswer(detail);
            return;
        }
        // A frame arriving at any other step, such as kStepRelease or kStepDone, ends the job with
        // 8301.
        SetErrMsg(8301, Texts().undefined);
        PostJobEnd(0, 1);
        return;
    }
    if (family == kFamilyFault) {
        EndOnFault(detail, Texts().undefined);
        return;
    }
    if (family == kFamilyTimeout) {
        EndOnTimeout(detail, "기능 요청 사용자 입력 TIME-OUT 오류"_cp);
        return;
    }
    // Any other family is only logged, and the run goes on.
    QXLOG('W', Fn("OnDlgMainProcess").c_str(), "메인 미정의 수신:%ld"_cp, static_cast<long>(family));
}
