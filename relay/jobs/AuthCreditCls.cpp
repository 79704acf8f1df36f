/*
 * Runs the credit-card payment and cancellation job on an eleven-step machine built on
 * CCreditJobBase, with these handlers covering entry mode, card read, label choice, fallback,
 * application choice and signature. Each handler reports the next step explicitly through
 * ReportStep. kSuccessors gives a default successor only after the opening, the approval and the
 * after-processing. The chip reader is the device that answered the card read (m_nAnswerSlot), and
 * the PIN pad is the main pad. When the pad fails to answer for the signature, a confirmation on
 * the screen decides whether the job goes on without a signature or stops.
 */
#include "relay/jobs/AuthCreditCls.h"

#include "platform/Clock.h"
#include "relay/core/CommonFn.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/core/SerialProc.h"
#include "relay/core/SharedRecords.h"
#include "relay/devices/MessageConfirmDlg.h"
#include "relay/devices/MessageSelectDlg.h"
#include "relay/devices/ReaderAblityDlg.h"
#include "relay/devices/ReaderCardDlg.h"

#include <cstring>
#include <string>

namespace {

constexpr int kStepOpenTr = 1;
constexpr int kStepEntryMode = 2;
constexpr int kStepCardRead = 3;
constexpr int kStepLabel = 4;
constexpr int kStepFallback = 5;
constexpr int kStepChoiceCard = 6;
constexpr int kStepPin = 7;
constexpr int kStepSign = 8;
constexpr int kStepAuth = 9;
constexpr int kStepEmvAftProc = 10;
constexpr int kStepPosRes = 11;

// Steps 1 to 11 are mapped one to one to consecutive message ids.
constexpr UINT kStepMessages[] = {0x431, 0x432, 0x433, 0x434, 0x435, 0x436, 0x437, 0x438, 0x439, 0x43A, 0x43B};
// JobAdvance: the opening goes on with the entry, the approval with the after-processing, that with the answer
constexpr int kSuccessors[] = {2, 0, 0, 0, 0, 0, 0, 0, 10, 11, 0};

// A plain function rather than a lambda initialiser: clang 14 crashes on the lambda form.
JobClassConfig MakeCreditConfig()
{
    // Job code 1003, with the log texts used on start, null buffers, port errors and deadline.
    JobClassConfig c;
    c.ClassName = "CAuthCreditCls";
    c.JobCode = 1003;
    c.Result = JobResultMsg::Auth;
    c.Form = JobMainForm::Advance;
    c.StepCount = 11;
    c.StepMessages = kStepMessages;
    c.Successors = kSuccessors;
    c.NeedsDeadline = true;
    c.UsesDevices = true;
    c.StandAlonePadException = true;
    c.StartText = "신용결제 처리 Class 시작"_cp;
    c.NullPointerText = "신용 요청 송/수신 포인트 버퍼 NULL Error"_cp;
    c.PortOpenText = "신용 요청 Device장치 시리얼 통신 연결 Error"_cp;
    c.DeadlineText = "클레스 메시지 데몬 처리 전체 시간 초과 오류"_cp;
    return c;
}

const JobClassConfig& CreditConfig()
{
    // This is built once on first use and outlives every job that holds a reference to it.
    static const JobClassConfig config = MakeCreditConfig();
    return config;
}

// The step numbers let the shared base report this class's own steps.
constexpr CreditJobSteps kCreditSteps{.OpenTr = kStepOpenTr,
                                      .EntryMode = kStepEntryMode,
                                      .Pin = kStepPin,
                                      .Sign = kStepSign,
                                      .Auth = kStepAuth,
                                      .EmvAftProc = kStepEmvAftProc,
                                      .PosRes = kStepPosRes,
                                      .EmvAftProcSetting2 = 1,
                                      .SignPadSetting2 = 0};

// "예|아니오|" and the like without the blanks of its fixed field.
std::string TrimRight(const char* text, int width)
{
    // Exactly width bytes are copied, so a field with no terminator is still read safely.
    std::string s(text, static_cast<size_t>(width));
    // Trailing blanks and NULs are both removed, so a 32-character caption padded either way comes
    // back as its text alone.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
        s.pop_back();
    return s;
}

} // namespace

// Steps 1, 7, 9, 10 and 11 get no handler here; these six cover the rest.
CAuthCreditCls::CAuthCreditCls(HWND owner) : CCreditJobBase(owner, CreditConfig(), kCreditFormTill, kCreditSteps)
{
    MapMessage(kStepMessages[1], &CAuthCreditCls::OnMsgEntryModeReq);
    MapMessage(kStepMessages[2], &CAuthCreditCls::OnMsgMsrIcCardReq);
    MapMessage(kStepMessages[3], &CAuthCreditCls::OnMsgMsrLabelReq);
    MapMessage(kStepMessages[4], &CAuthCreditCls::OnMsgFallbackReq);
    MapMessage(kStepMessages[5], &CAuthCreditCls::OnMsgMsrChoiceCardReq);
    MapMessage(kStepMessages[7], &CAuthCreditCls::OnMsgPadSignReq);
}

CAuthCreditCls::~CAuthCreditCls() = default;

bool CAuthCreditCls::PadIsReader() const
{
    const int pad = FindMainPadSlot();
    // The main pad counts as the reader only when a pad is configured and it is the slot that
    // answered the card read.
    return pad != 0 && pad == m_nAnswerSlot;
}

CSerialProc* CAuthCreditCls::PinPadSerial() const
{
    return GetMainPadSerial();
}

CSerialProc* CAuthCreditCls::ChipReaderSerial() const
{
    return Serial(m_nAnswerSlot);
}

LRESULT CAuthCreditCls::OnMsgEntryModeReq(WPARAM, LPARAM)
{
    if (PosCardDataStep())
        return 0;
    // If PosCardDataStep took the step, the POS supplied the card data and nothing more is done
    // here.
    const char wcc = m_pReqMsg[kPcrWcc];
    // A blank WCC means a card read; '!' also goes to step 3, which handles the easy-payment
    // hand-over.
    if (wcc == ' ' || wcc == '!') {
        ReportStep(kStepCardRead, 1);
        return 0;
    }
    // a keyed card number: the certified reader encrypts it
    CSerialProc* serial = GetCertifiedSerial();
    // With no certified port, device 0 goes to CardEncStep.
    CardEncStep(serial, serial ? serial->m_nDevice : 0);
    return 0;
}

int CAuthCreditCls::CardAnswerStep(const char* answer, int length)
{
    // A result of 1 goes to PIN (step 7); any other value skips to the end.
    return SetMsrIcCardReq(Credit(), answer, length, "SetMsrIcCardReq") == 1 ? kStepPin : EndNowValue();
}

LRESULT CAuthCreditCls::OnMsgMsrIcCardReq(WPARAM, LPARAM)
{
    // The easy-payment hand-over reads no card; its result is both the success flag and the choice
    // between PIN and retrying step 3.
    if (m_pReqMsg[kPcrWcc] == '!') {
        CreditJobData& d = Credit();
        const int r = SetTotalEasyPayCard(d, m_pEasyPayShare);
        m_nAnswerSlot = d.AnswerSlot;
        ReportStep(r == 1 ? kStepPin : kStepCardRead, r);
        return 0;
    }
    if (!m_pCardDlg)
        m_pCardDlg = std::make_unique<CReaderCardDlg>();
    CReaderCardDlg& dlg = *m_pCardDlg;
    m_nDevInLen = MakeMsrCardReq(Credit(), "00", 'I', m_szDevIn);
    std::memset(m_szDevOut, 0, sizeof m_szDevOut);
    // Every slot that passes the capability rule may answer the read.
    for (int slot = 1; slot <= 3; ++slot)
        dlg.m_pSerial[slot - 1] = SetSerialCapability(slot);
    dlg.InitVar();
    dlg.m_pInData = m_szDevIn;
    dlg.m_nInLen = m_nDevInLen;
    dlg.m_pOutData = m_szDevOut;
    dlg.m_nJobKind = CReaderCardDlg::kKindIcCard;
    dlg.m_nSetting1 = 1;
    dlg.m_nSetting2 = 0; // the chip session stays open for the later reader steps
    dlg.m_nSetting3 = 0;
    dlg.SetShowFlag(1);
    dlg.m_nTimeLimit = EnvRegConfig.CARDWAITTIME;
    dlg.m_nScreenMode = 0;
    const int result = dlg.DoModal();
    // The ports are detached after the modal run, so the reused dialog holds no stale port.
    for (auto*& serial : dlg.m_pSerial)
        serial = nullptr;
    if (result != IDOK) {
        TakeDeviceRecord();
        ReportStep(kStepCardRead, 0);
        return 0;
    }
    m_nAnswerSlot = dlg.m_nAnswerDevice;
    const int length = dlg.m_nOutLen;
    // A full-length card answer goes straight to PIN; anything else is an application list or a
    // fallback request.
    if (length == kCraLen) {
        ReportStep(CardAnswerStep(m_szDevOut, length), 1);
        return 0;
    }
    // A fallback answer goes to step 5; every other choice goes to label selection (step 4).
    const CreditChoiceForm form = SetMsrIcCardReqChoice(Credit(), m_szDevOut, length, EnvRegConfig.LABEL_CHECK);
    ReportStep(form == CreditChoiceForm::Fallback ? kStepFallback : kStepLabel, 1);
    return 0;
}

LRESULT CAuthCreditCls::OnMsgMsrLabelReq(WPARAM, LPARAM)
{
    // With label checking switched off, the chosen application stays as it is.
    if (EnvRegConfig.LABEL_CHECK == 0) {
        ReportStep(kStepChoiceCard, 1);
        return 0;
    }
    char* input = m_szDevIn;
    // A request of length 0 means there are no labels to show.
    if (MakeLabelSelectReq(Credit(), input) == 0) {
        ReportStep(kStepChoiceCard, 1);
        return 0;
    }
    if (!m_pSelectDlg)
        m_pSelectDlg = std::make_unique<CMessageSelectDlg>();
    CSerialProc* pad = GetMainPadSerial();
    std::memset(m_szDevOut, 0, sizeof m_szDevOut);
    // The pad serves as the selection device only when it is open and is also the card reader.
    const int result = RunLabelSelectTr(*m_pSelectDlg, pad, pad && PadIsReader(), input, m_szDevOut);
    if (result != IDOK) {
        TakeDeviceRecord();
        ReportStep(kStepLabel, 0);
        return 0;
    }
    // The second output character is the selected application, which the later reader requests
    // use.
    m_szWorkRecord[kCwrApplication] = m_szDevOut[1];
    QXLOG('I', Fn("OnMsgMsrLabelReq").c_str(), "라벨처리 결과 : [%c]"_cp, m_szDevOut[1]);
    ReportStep(kStepChoiceCard, 1);
    return 0;
}

LRESULT CAuthCreditCls::OnMsgFallbackReq(WPARAM, LPARAM)
{
    if (!m_pCardDlg)
        m_pCardDlg = std::make_unique<CReaderCardDlg>();
    CReaderCardDlg& dlg = *m_pCardDlg;
    // Fallback reads use code "35" and the application chosen so far.
    m_nDevInLen = MakeMsrCardReq(Credit(), "35", m_szWorkRecord[kCwrApplication], m_szDevIn);
    std::memset(m_szDevOut, 0, sizeof m_szDevOut);
    for (int slot = 1; slot <= 3; ++slot)
        dlg.m_pSerial[slot - 1] = slot == m_nAnswerSlot ? Serial(slot) : nullptr;
    // Only the slot that answered the first read is given to the dialog, so the fallback stays on
    // that reader.
    if (RunFallbackReadTr(dlg, m_szDevIn, m_nDevInLen, m_szDevOut, m_szErrMsg) != 1) {
        ReportStep(kStepFallback, 0);
        return 0;
    }
    // A fallback answer goes through the same card-answer check as a direct read.
    ReportStep(CardAnswerStep(m_szDevOut, dlg.m_nOutLen), 1);
    return 0;
}

LRESULT CAuthCreditCls::OnMsgMsrChoiceCardReq(WPARAM, LPARAM)
{
    // Code "15" asks the reader to complete the chip read for the chosen application.
    m_nDevInLen = MakeMsrCardReq(Credit(), "15", m_szWorkRecord[kCwrApplication], m_szDevIn);
    if (RunReaderStep(CReaderAblityDlg::kKindIcComplete, Serial(m_nAnswerSlot), 0, 0, 1) != IDOK) {
        TakeDeviceRecord();
        ReportStep(kStepChoiceCard, 0);
        return 0;
    }
    // The answer length is taken from the capability dialog that ran the reader step.
    ReportStep(CardAnswerStep(m_szDevOut, m_pAblityDlg->m_nOutLen), 1);
    return 0;
}

LRESULT CAuthCreditCls::OnMsgPadSignReq(WPARAM, LPARAM)
{
    // A sign flag of 'N' skips the signature.
    if (m_szWorkRecord[kCwrSignFlag] == 'N') {
        ReportStep(kStepAuth, 1);
        return 0;
    }
    CreditJobData& d = Credit();
    // An amount above kMaxSignAmount fails step 8 with 8202 before any device is used.
    if (d.TotalAmount > kMaxSignAmount) {
        SetError(8202, "서명 요청 금액 오류"_cp);
        ReportStep(kStepSign, 0);
        return 0;
    }
    // A request marked 'R' reuses the signature held in the shared record when that record's flag
    // is 'Y'.
    if (m_pReqMsg[kPcrSignKbn] == 'R' && SignDataRecord[kSignDataFlagOffset] == 'Y') {
        if (SetSignData(d, SignDataRecord) != 1) {
            ReportStep(kStepSign, 0);
            return 0;
        }
        QXLOG('I', Fn("OnMsgPadSignReq").c_str(), "서명패드 재 사용으로 Skip 처리"_cp);
        ReportStep(kStepAuth, 1);
        return 0;
    }
    // RunPadSign returns the next step or 0; 0 reports step 8 as failed.
    const int next = RunPadSign();
    ReportStep(next != 0 ? next : kStepSign, next != 0 ? 1 : 0);
    return 0;
}

int CAuthCreditCls::RunPadSign()
{
    // no sign pad: the customer signs on the screen
    if (FindMainPadSlot() == 0)
        return RunSignScreen() == 1 ? kStepAuth : 0;
    // A null pad serial means the port did not open, so the code goes straight to the screen
    // choice.
    if (CSerialProc* pad = GetMainPadSerial()) {
        const int r = RunSignPad(pad, true);
        // Any answer other than "no answer" decides the step: 1 goes to the approval, anything
        // else fails.
        if (r != kSignPadNoAnswer)
            return r == 1 ? kStepAuth : 0;
    }
    // the pad did not answer, or its port is not open: the customer decides on the screen
    switch (GetPadFailChoice()) {
    // Continuing without a signature clears the sign flag, so later steps treat the job as
    // unsigned.
    case kPadFailContinue:
        m_szWorkRecord[kCwrSignFlag] = 'N';
        return kStepAuth;
    // No choice on the screen is an error of its own, kept apart from a stop.
    case kPadFailNotAnswered:
        SetError(8208, "사용자 화면 메세지 선택 처리 오류"_cp);
        return 0;
    // Both a stop and an unmatched answer end the job as stopped by the user.
    default:
        SetError(8208, "패드 고장으로 사용자 선택 거래중지 처리"_cp);
        return 0;
    }
}

int CAuthCreditCls::GetPadFailChoice()
{
    // The message starts with a two-digit time limit and carries a caption and three answer
    // letters at fixed offsets.
    char message[kPadFailChoiceLen];
    MakePadFailChoiceMsg(message);
    return RunScreenChoice(message);
}

int CAuthCreditCls::RunScreenChoice(const char* message)
{
    auto dlg = std::make_unique<CMessageConfirmDlg>();
    char out[kErrMsgBufferSize + 16] = {};
    // The first two characters are the time limit in seconds.
    const int limit = GFDigitsToInt(message, 2);
    dlg->InitVar();
    dlg->m_pInData = message + 2;
    dlg->m_nInLen = CMessageConfirmDlg::kInputLen;
    dlg->m_pOutData = out;
    dlg->m_nJobKind = CMessageConfirmDlg::kKindScreen;
    dlg->m_nSetting1 = 0;
    dlg->m_nSetting2 = 0;
    dlg->m_nSetting3 = 0;
    // A limit outside 1 to 99, such as "00", falls back to 10 seconds.
    dlg->m_nTimeLimit = limit >= 1 && limit <= 99 ? limit : 10;
    // The 32-character caption field starts at 258.
    dlg->m_strBtnCaption = TrimRight(message + 258, 32);
    // The three answer letters start at 290: the first means continue, the second stop.
    const std::string letters(message + 290, 3);
    dlg->SetAnswerLetters(letters);
    dlg->SetShowFlag(1);
    const int result = dlg->DoModal();
    // The dialog is destroyed here, but out is a local buffer and is still read below.
    dlg.reset();
    if (result != IDOK)
        return kPadFailNotAnswered;
    // The first output character is checked against the continue letter before the second is
    // checked against the stop letter.
    if (out[0] == letters[0])
        return kPadFailContinue;
    // An answer matching neither letter is returned as kPadFailOther.
    if (out[1] == letters[1])
        return kPadFailStop;
    return kPadFailOther;
}
