#include "relay/devices/KioskReaderDlg.h"

#include "platform/Clock.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"

namespace {

constexpr DeviceDialogConfig kConfig = CKioskDlgBase::KioskConfig("CKioskReaderDlg", 4); // kinds 1 to 4

} // namespace

CKioskReaderDlg::CKioskReaderDlg(QWidget* parent) : CKioskDlgBase(parent) {}

CKioskReaderDlg::~CKioskReaderDlg() = default;

void CKioskReaderDlg::InitVar()
{
    CKioskDlgBase::InitVar();
    m_nFallback = 0;
}

const DeviceDialogConfig& CKioskReaderDlg::Config() const
{
    return kConfig;
}

QString CKioskReaderDlg::WindowTitle() const
{
    return QStringLiteral("신용카드 결제");
}

void CKioskReaderDlg::BeginJob()
{
    // a release starts with the card to be taken out; every other job with the slot to be filled
    m_nRemoval = m_nJobKind == kKindCardRelease ? 1 : 0;
    ShowCardPrompt();
    if (m_nJobKind == kKindCardRelease) {
        qx::SleepMs(kReleaseDelayMs);
        PostMessage(kMsgCardRelease);
    } else {
        PostMessage(kMsgStatusReq);
    }
}

void CKioskReaderDlg::OnRequestStep(int step, int /*device*/)
{
    switch (kRequestStepFirst + static_cast<UINT>(step - 1)) {
    case kMsgStatusReq:
        StatusRequestSend(kStepStatus);
        return;
    case kMsgIcPowerOn: {
        // the power-on takes its time: 12 seconds for the answer
        m_Send.Clear();
        const BYTE function = static_cast<BYTE>(kKioskIcPowerOn);
        const int built = m_Send.Build(kKioskCommand, 3, &function, 1);
        qx::SleepMs(kCommandPauseMs);
        if (built <= 0 || !SerialMsrComSend(kPowerOnAnswerSec)) {
            SetErrMsg(8301, "리더기 정보 요청 Serial Write Error"_cp);
            PostJobEnd(0, 1);
            return;
        }
        m_nStep = kStepPowerOn;
        QXLOG('I', Fn("OnKioskICPowerOn").c_str(), "IC Power On 요청 완료"_cp);
        return;
    }
    case kMsgCardRelease:
        CardReleaseSend(kStepRelease);
        return;
    case kMsgMsReadOn:
        MsReadOnSend(kStepReadOn);
        return;
    case kMsgCardDataReq:
        CardDataSend(m_nFallback == 1, kStepCardData);
        return;
    default:
        return;
    }
}

void CKioskReaderDlg::OnStatusAnswer()
{
    switch (m_nJobKind) {
    case kKindCardRead:
        if (m_nRemoval == 0) {
            if (IsCardInserted()) {
                PostMessage(kMsgIcPowerOn);
            } else if (IsMsDataReady()) {
                // swiped, or pulled through without staying in: the stripe is read
                m_nRemoval = 1;
                PostMessage(kMsgCardDataReq);
            } else {
                PollAgain();
            }
            return;
        }
        OnRemovalStatus(kMsgCardDataReq);
        return;
    case kKindCardRelease:
        if (IsCardRemoved())
            PostJobEnd(1, 1);
        else
            PollAgain();
        return;
    case kKindPresence:
        // an empty slot ends without a record of its own
        PostJobEnd(IsCardInserted() ? 1 : 0, 0);
        return;
    default:
        SetErrMsg(8301, Texts().undefined);
        PostJobEnd(0, 1);
        return;
    }
}

void CKioskReaderDlg::OnMainProcess(int family, int detail)
{
    const DeviceDialogTexts& texts = Texts();
    const std::string fn = Fn("OnDlgMainProcess");
    if (family == kFamilyFrame) {
        switch (m_nStep) {
        case kStepStatus:
            if (detail == kCodePositive)
                OnStatusAnswer();
            return;
        case kStepPowerOn:
            if (detail == kCodePositive && m_nJobKind == kKindCardRead)
                PostMessage(kMsgCardDataReq);
            return;
        case kStepRelease:
            if (detail == kCodePositive && m_nJobKind == kKindCardRelease)
                PollAgain();
            return;
        case kStepCardData:
            if (detail == kCodeChoice) {
                // the chip is given up: the stripe is read as the card comes out
                m_nFallback = 1;
                BeginCardRemoval();
                return;
            }
            OnCardDataAnswer(detail);
            return;
        default:
            SetErrMsg(8301, texts.undefined);
            PostJobEnd(0, 1);
            return;
        }
    }
    if (family == kFamilyFault) {
        if (detail == kCodeNegative && m_nStep == kStepPowerOn && m_nJobKind == kKindCardRead) {
            // the chip cannot be used: the stripe is read when the customer pulls the card out
            BeginCardRemoval();
            return;
        }
        EndOnFault(detail, "미정의 데이터 수신 오류"_cp);
        return;
    }
    if (family == kFamilyTimeout) {
        if (m_nJobKind == kKindCardRelease) {
            // a release whose time runs out counts as done
            QXLOG('W', fn.c_str(), "배출 요청 TIME-OUT 발생[%d]"_cp, detail);
            PostJobEnd(1, 1);
            return;
        }
        EndOnTimeout(detail, texts.jobTimeout);
        return;
    }
    QXLOG('W', fn.c_str(), "메인 미정의 수신:%ld"_cp, static_cast<long>(family));
}
