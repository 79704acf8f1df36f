#include "relay/devices/KioskReaderDlg.h"

#include "platform/Clock.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"

namespace {

constexpr int kReleasePauseMs = 150;
constexpr int kCommandPauseMs = 50;

constexpr DeviceDialogConfig kConfig{
    "CKioskReaderDlg",
    "CKioskReaderDlg ",
    1,     // one port
    4,     // kinds 1 to 4
    1,     // running state
    0,     // no initialisation at the start
    0,     // no job limit: the time limit bounds the run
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
        Kept(1).Clear();
        KioskCommandSend(kKioskStatus, kCommandPauseMs, kStepStatus, "Status Request Serial Write Error",
                         "Status Request 요청 완료"_cp);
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
        KioskCommandSend(kKioskRelease, kReleasePauseMs, kStepRelease, "리더기 정보 요청 Serial Write Error"_cp,
                         "Card Release 요청 완료"_cp);
        return;
    case kMsgMsReadOn:
        KioskCommandSend(kKioskMsReadOn, kCommandPauseMs, kStepReadOn, "리더기 정보 요청 Serial Write Error"_cp,
                         "MS Data Read On 요청 완료"_cp);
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
            if (detail == kCodeChoice) {
                // the chip is given up: the stripe is read as the card comes out
                m_nFallback = 1;
                BeginCardRemoval();
                return;
            }
            SetErrMsg(8301, detail == kCodeNak || detail == kCodeEsc || detail == kCodeEot ? texts.answerRefused
                                                                                          : texts.undefined);
            PostJobEnd(0, 1);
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
        switch (detail) {
        case kCodeLrc:
            SetErrMsg(8301, texts.lrc);
            break;
        case kCodeDeviceError:
            SetDeviceErrorRecord(1);
            break;
        case kCodeUndefined:
            SetErrMsg(8301, "미정의 데이터 수신 오류"_cp);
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
        if (m_nJobKind == kKindCardRelease) {
            // a release whose time runs out counts as done
            QXLOG('W', fn.c_str(), "배출 요청 TIME-OUT 발생[%d]"_cp, detail);
            PostJobEnd(1, 1);
            return;
        }
        LogReceiveState(detail);
        if (detail == static_cast<int>(kTimerAnswer1))
            SetErrMsg(8301, texts.answerTimeout);
        else
            SetErrMsg(8302, texts.jobTimeout);
        PostJobEnd(0, 1);
        return;
    }
    QXLOG('W', fn.c_str(), "메인 미정의 수신:%ld"_cp, static_cast<long>(family));
}
