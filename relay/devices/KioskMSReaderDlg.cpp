#include "relay/devices/KioskMSReaderDlg.h"

#include "relay/core/Log.h"
#include "relay/core/Messages.h"

namespace {

constexpr int kReleasePauseMs = 150;
constexpr int kCommandPauseMs = 50;

constexpr DeviceDialogConfig kConfig{
    "CKioskMSReaderDlg",
    "CKioskReaderDlg ",
    1,     // one port
    2,     // kind 2 only (AcceptsKind)
    1,     // running state
    0,     // no initialisation at the start
    0,     // no job limit: the time limit bounds the read
    true,  // countdown against the time limit
    true,  // the reading-mode letters stay as the caller set them
    false, // reader frame log
    false, // reader wording
    IDCANCEL,
    CKioskDlgBase::kCodeAck,
    CKioskDlgBase::kCodeNak,
    CKioskDlgBase::kCodeEsc,
    CKioskDlgBase::kCodeEot,
    CKioskDlgBase::kCodeLrc,
    CKioskDlgBase::kCodeDeviceError,
    CKioskDlgBase::kCodeUndefined,
    nullptr, // the kiosk receiver classifies
    0,
    false, // a port is needed
    true,  // the request messages are the dialog's own steps
    false, // no signature stream
};

} // namespace

CKioskMSReaderDlg::CKioskMSReaderDlg(QWidget* parent) : CKioskDlgBase(parent) {}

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
    switch (kRequestStepFirst + static_cast<UINT>(step - 1)) {
    case kMsgStatusReq:
        Kept(1).Clear();
        KioskCommandSend(kKioskStatus, kCommandPauseMs, kStepStatus, "Status Request Serial Write Error",
                         "Status Request 요청 완료"_cp);
        return;
    case kMsgCardRelease:
        KioskCommandSend(kKioskRelease, kReleasePauseMs, kStepRelease, "리더기 정보 요청 Serial Write Error"_cp,
                         "Card Release 요청 완료"_cp);
        return;
    case kMsgMsReadOn:
        KioskCommandSend(kKioskMsReadOn, kCommandPauseMs, kStepReadOn, "리더기 정보 요청 Serial Write Error"_cp,
                         "MS Data Read On 요청 완료"_cp);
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
    const DeviceDialogTexts& texts = Texts();
    const std::string fn = Fn("OnDlgMainProcess");
    if (family == kFamilyFrame) {
        if (m_nStep == kStepStatus) {
            if (detail != kCodePositive)
                return;
            if (m_nRemoval == 0) {
                if (IsCardInserted())
                    PostMessage(kMsgMsReadOn);
                else
                    PollAgain();
                return;
            }
            if (!IsCardRemoved()) {
                PollAgain();
                return;
            }
            if (IsMsDataReady()) {
                PostMessage(kMsgCardDataReq);
                return;
            }
            SetErrMsg(8301, "MS DATA 읽기 실패"_cp);
            PostJobEnd(0, 1);
            return;
        }
        if (m_nStep == kStepReadOn) {
            if (detail == kCodePositive)
                BeginCardRemoval();
            return;
        }
        if (m_nStep == kStepCardData) {
            if (detail == kCodeCard) {
                // the card data are always closed with EOT
                m_nSetting3 = 1;
                if (!SetMsrCardChip()) {
                    PostJobEnd(0, 1);
                    return;
                }
                m_nStep = kStepDone;
                m_nJobState = 0;
                EotMsrComSend();
                PostJobEnd(1, 1);
                return;
            }
            const bool refusal = detail == kCodeNak || detail == kCodeEsc || detail == kCodeEot;
            SetErrMsg(8301, refusal ? texts.answerRefused : texts.undefined);
            PostJobEnd(0, 1);
            return;
        }
        SetErrMsg(8301, texts.undefined);
        PostJobEnd(0, 1);
        return;
    }
    if (family == kFamilyFault) {
        switch (detail) {
        case kCodeLrc:
            SetErrMsg(8301, texts.lrc);
            break;
        case kCodeDeviceError:
            SetDeviceErrorRecord(1);
            break;
        case kCodeUndefined:
            SetErrMsg(8301, texts.undefined);
            break;
        case kCodeUserExit:
            SetErrMsg(8208, texts.userExit);
            break;
        default: // a negative answer, and anything else
            SetErrMsg(8301, "시리얼 응답 데이터 오류"_cp);
            break;
        }
        PostJobEnd(0, 1);
        return;
    }
    if (family == kFamilyTimeout) {
        LogReceiveState(detail);
        if (detail == static_cast<int>(kTimerAnswer1))
            SetErrMsg(8301, texts.answerTimeout);
        else
            SetErrMsg(8302, "기능 요청 사용자 입력 TIME-OUT 오류"_cp);
        PostJobEnd(0, 1);
        return;
    }
    QXLOG('W', fn.c_str(), "메인 미정의 수신:%ld"_cp, static_cast<long>(family));
}
