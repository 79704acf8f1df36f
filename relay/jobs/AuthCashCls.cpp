/*
 * Runs the cash-receipt job (CAuthCashCls) and the membership job (CAuthMemberCls) on one
 * four-step machine in CCashJobBase, with CashJobForm::Member as the only difference. Step 1 gets
 * the customer's identification into m_szWorkRecord, from a number keyed at the POS, the kiosk
 * reader, or a dialog. Step 2 is reached only for a clear number, which the certified reader
 * encrypts. Step 3 builds the telegram from the work record and the request and exchanges it with
 * the server. Step 4 rewrites the answer in place for the POS. Each step ends with ReportStep,
 * naming the next step or the one that failed.
 */
#include "relay/jobs/AuthCashCls.h"

#include "platform/CpLiteral.h"
#include "relay/core/CommonFn.h"
#include "relay/core/DeviceSlot.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/core/SerialProc.h"
#include "relay/devices/KioskMSReaderDlg.h"
#include "relay/devices/PadCustInfoDlg.h"
#include "relay/devices/ReaderAblityDlg.h"
#include "relay/devices/ReaderCardDlg.h"
#include "relay/jobs/CreditCommon.h"
#include "relay/jobs/CustIdCommon.h"
#include "relay/jobs/JobAmount.h"
#include "relay/jobs/JobHead.h"

#include <cstdio>
#include <cstring>

namespace {

// Step numbers are 1-based; StepMessages and kSuccessors below are indexed by step minus one.
constexpr int kStepCustInfo = 1;
constexpr int kStepCardEnc = 2;
constexpr int kStepAuth = 3;
constexpr int kStepEnd = 4;

// JobAdvance: identification -> encryption -> approval -> answer
constexpr int kSuccessors[] = {2, 3, 4, 0};
// The two jobs share the first three step messages and differ only in the one for the last step.
constexpr UINT kCashMessages[] = {0x432, 0x433, 0x434, 0x43B};
constexpr UINT kMemberMessages[] = {0x432, 0x433, 0x434, 0x435};

// POS cash-receipt request (382) and membership request (371): the fields read here.
constexpr int kCashAmount = 139;
constexpr int kCashTax = 148;
constexpr int kCashService = 157;
// Each amount field is nine characters wide, so 139, 148 and 157 are back to back.
constexpr int kAmountWidth = 9;

// The request fields the telegrams copy (each to its offset + 58): cash receipt 440, membership 429.
constexpr CustIdField kCashBody[] = {
    {139, 9},   // AMOUNT
    {148, 9},   // TAX
    {157, 9},   // SERVICE
    {166, 1},   // AUTH_TYPE
    {167, 6},   // TRANSDATE
    {173, 12},  // AUTHORITY
    {185, 1},   // CANCELCODE
    {186, 9},   // NOTAX
    {195, 10},  // SITEBIZNO
    {205, 48},  // ADDINFO1, ADDINFO2
    {253, 128}, // ADDINFO3
    {381, 1},   // CR
};
// The telegram length the cash-receipt body is written into; the membership body below uses 429.
constexpr int kCashTelegramLen = 440;
constexpr CustIdField kMemberBody[] = {
    {139, 9},   // AMOUNT
    {148, 6},   // TRANSDATE
    {154, 12},  // AUTHORITY
    {166, 18},  // PINNO
    {184, 10},  // SITEBIZNO
    {194, 48},  // ADDINFO1, ADDINFO2
    {242, 128}, // ADDINFO3
    {370, 1},   // CR
};
constexpr int kMemberTelegramLen = 429;

// The answers' TRACK2DATA (20) and its 9th to 17th characters.
constexpr int kCashAnsTrack2 = 451;
constexpr int kMemberAnsTrack2 = 470;
constexpr int kTrack2Width = 20;
// Index 8 from the start of TRACK2DATA is its 9th character, so the mask covers the 9th to 17th.
constexpr int kTrack2MaskFrom = 8;
constexpr int kTrack2MaskWidth = 9;
// A cash-receipt TRACK2DATA of at most this many characters (a phone number) stays readable.
constexpr int kCashTrack2Readable = 13;

// The customer-identification answer (118).
constexpr int kCustAnsEntry = 0;
constexpr int kCustAnsMark = 1;
constexpr int kCustAnsCertNo = 2;
// The answer keeps a two-digit length at 18 and the data from 20; the entry kind is at 0, the mark
// at 1 and the certificate number from 2.
constexpr int kCustAnsLength = 18;
constexpr int kCustAnsData = 20;

// Builds one class's configuration: job code 1005 for a cash receipt and 1006 for membership, plus
// the log texts and messages for each.
JobClassConfig MakeCashConfig(bool member)
{
    JobClassConfig c;
    c.ClassName = member ? "CAuthMemberCls" : "CAuthCashCls";
    c.JobCode = member ? 1006 : 1005;
    c.Result = JobResultMsg::Auth;
    c.Form = JobMainForm::Advance;
    c.StepCount = 4;
    c.StepMessages = member ? kMemberMessages : kCashMessages;
    c.Successors = kSuccessors;
    c.NeedsDeadline = true;
    c.UsesDevices = true;
    c.StandAlonePadException = true;
    c.StartText = member ? "맴버십 처리 Class 시작"_cp : "현금영수증 처리 Class 시작"_cp;
    c.NullPointerText =
        member ? "맴버십 요청 송/수신 포인트 버퍼 NULL Error"_cp : "현금영수증 요청 송/수신 포인트 버퍼 NULL Error"_cp;
    c.PortOpenText = member ? "맴버십 요청 리더기 시리얼 통신 연결 Error"_cp
                            : "현금영수증 요청 Device 장치 시리얼 통신 연결 Error"_cp;
    c.DeadlineText = "클레스 메시지 데몬 처리 전체 시간 초과 오류"_cp;
    return c;
}

const JobClassConfig& CashConfig()
{
    // A function-local static is built on first use and lives to the end of the program, which the
    // config reference held by the base needs.
    static const JobClassConfig config = MakeCashConfig(false);
    return config;
}

const JobClassConfig& MemberConfig()
{
    static const JobClassConfig config = MakeCashConfig(true);
    return config;
}

// These forms have namespace lifetime, so the m_form reference in every job stays valid.
constexpr CashJobForm kCashForm{};
constexpr CashJobForm kMemberForm{.Member = true};

} // namespace

// The handlers are bound through config.StepMessages, so each class's own message ids reach the
// same four methods.
CCashJobBase::CCashJobBase(HWND owner, const JobClassConfig& config, const CashJobForm& form)
    : CJobBase(owner, config), m_form(form)
{
    MapMessage(config.StepMessages[0], &CCashJobBase::OnCustInfoRead);
    MapMessage(config.StepMessages[1], &CCashJobBase::OnMsrCardEnc);
    MapMessage(config.StepMessages[2], &CCashJobBase::OnCashAuth);
    MapMessage(config.StepMessages[3], &CCashJobBase::OnEndOperate);
}

CCashJobBase::~CCashJobBase() = default;

void CCashJobBase::ResetExtras()
{
    CJobBase::ResetExtras();
    // The slot is cleared for each run, so CardSlot() never reports a device from an earlier job.
    m_nCardSlot = 0;
}

void CCashJobBase::BeginSteps()
{
    PostStep(kStepCustInfo);
}

void CCashJobBase::BeforePortsClose()
{
    // The kiosk reader dialog, if one was made, gets its reset before the ports close.
    InitCustKioskReader(*this, m_pKioskDlg.get());
}

int CCashJobBase::RequestCode() const
{
    return GetTelegramCode(m_pReqMsg, m_nReqLen);
}

std::int64_t CCashJobBase::ReaderAmount() const
{
    // A cash receipt gives the reader the sum of AMOUNT, TAX and SERVICE; membership gives AMOUNT
    // only for codes 4010 and 4050, and 0 for any other code, such as 4080.
    if (!m_form.Member)
        return SumRequestAmounts(m_pReqMsg, m_nReqLen, {kCashAmount, kCashTax, kCashService}, kAmountWidth);
    const int code = RequestCode();
    if (code != 4010 && code != 4050)
        return 0;
    return SumRequestAmounts(m_pReqMsg, m_nReqLen, {kCashAmount}, kAmountWidth);
}

CSerialProc* CCashJobBase::CustInfoSerial(int slot)
{
    // The capability rule is tried first; without it, a slot loaded as a signing device that is
    // not certified still gets its port, so the customer can key the number there.
    if (CSerialProc* serial = SetSerialCapability(slot))
        return serial;
    DeviceInfo device;
    if (device.Load(slot) == 1 && device.HasSign && !device.IsCertified)
        return Serial(slot);
    return nullptr;
}

int CCashJobBase::MakeCustInput()
{
    // A cancellation code (5050 or 4050) sets the reader's flag to '1'; every other request sends
    // '0'.
    const int cancelCode = m_form.Member ? 4050 : 5050;
    const std::int64_t amount = ReaderAmount();
    std::memset(m_szDevIn, ' ', kCiCustInputLen);
    MakeCustMsrOpenMsg(m_szDevIn, RequestCode() == cancelCode ? '1' : '0', amount, m_pReqMsg, m_nReqLen);
    // Membership sends only the reader part; a cash receipt appends the pad's open message right
    // after it, so the input is kCiCustInputLen long.
    if (m_form.Member)
        return kCiReaderPartLen;
    MakeCustPadOpenMsg(m_szDevIn + kCiReaderPartLen, "113", amount, "식별정보 입력"_cp);
    return kCiCustInputLen;
}

int CCashJobBase::RunKioskRead(int slot, int inLength)
{
    // Each dialog is created once and reused on later runs of the same job object.
    if (!m_pKioskDlg)
        m_pKioskDlg = std::make_unique<CKioskMSReaderDlg>();
    const int payKind = m_form.Member ? CKioskMSReaderDlg::kPayMembership : 0;
    const int result = RunCustKioskRead(*m_pKioskDlg, Serial(slot), m_szDevIn, inLength, m_szDevOut, payKind);
    m_nDevOutLen = m_pKioskDlg->m_nOutLen;
    return result;
}

int CCashJobBase::RunCustInfo()
{
    if (!m_pCustDlg)
        m_pCustDlg = std::make_unique<CPadCustInfoDlg>();
    CPadCustInfoDlg& dlg = *m_pCustDlg;
    // Slots 1 to 3 fill the dialog's three port entries; any slot that fails both rules in
    // CustInfoSerial gets null.
    for (int slot = 1; slot <= 3; ++slot)
        dlg.m_pSerial[slot - 1] = CustInfoSerial(slot);
    dlg.InitVar();
    dlg.m_pInData = m_szDevIn;
    dlg.m_nInLen = kCiCustInputLen;
    dlg.m_pOutData = m_szDevOut;
    dlg.m_nSetting1 = 1;
    dlg.m_nSetting2 = 1;
    dlg.m_nSetting3 = 1;
    dlg.SetShowFlag(1);
    dlg.m_nTimeLimit = EnvRegConfig.CARDWAITTIME;
    const int result = dlg.DoModal();
    // The port pointers are cleared after the modal run, so the dialog keeps no port for the next
    // run.
    for (auto*& serial : dlg.m_pSerial)
        serial = nullptr;
    m_nDevOutLen = dlg.m_nOutLen;
    // The answering device becomes the card slot only on IDOK; on failure the previous value
    // stays.
    if (result == IDOK)
        m_nCardSlot = dlg.m_nAnswerDevice;
    return result;
}

int CCashJobBase::RunCardRead()
{
    if (!m_pCardDlg)
        m_pCardDlg = std::make_unique<CReaderCardDlg>();
    CReaderCardDlg& dlg = *m_pCardDlg;
    const int result = RunCustCardRead(*this, dlg, m_szDevIn, m_szDevOut, 2);
    m_nDevOutLen = dlg.m_nOutLen;
    if (result == IDOK)
        m_nCardSlot = dlg.m_nAnswerDevice;
    return result;
}

LRESULT CCashJobBase::OnCustInfoRead(WPARAM, LPARAM)
{
    QXLOG('I', Fn("OnCustInfoRead").c_str(), "고객 식별정보 처리"_cp);
    // A 'K' in the request's WCC means the POS already holds the keyed number, so no device is
    // used.
    if (RequestChar(kCirWcc) == 'K') {
        // A keyed number of the wrong length fails step 1 with error 8202.
        if (!TakeKeyedNumber(m_szWorkRecord, m_pReqMsg, m_nReqLen)) {
            SetError(8202, "KEY-IN 정보 길이 오류"_cp);
            ReportStep(kStepCustInfo, 0);
            return 0;
        }
        m_szWorkRecord[kCiwEntry] = 'K';
        m_szWorkRecord[kCiwForm] = 'N';
        // Both branches go on to encryption: membership names step 2 directly, and a cash receipt
        // reaches it through step 1's successor.
        ReportStep(m_form.Member ? kStepCardEnc : JobAdvance(), 1);
        return 0;
    }
    const int inLength = MakeCustInput();
    std::memset(m_szDevOut, 0, sizeof m_szDevOut);
    // A configured kiosk reader takes precedence over both dialogs for either job.
    const int kiosk = FindKioskReaderSlot();
    int result = 0;
    if (kiosk != 0) {
        result = RunKioskRead(kiosk, inLength);
        if (result == IDOK)
            m_nCardSlot = kiosk;
    } else {
        result = m_form.Member ? RunCardRead() : RunCustInfo();
    }
    // On any result other than IDOK the device's own error record is kept, and step 1 is reported
    // as failed.
    if (result != IDOK) {
        TakeDeviceRecord();
        ReportStep(kStepCustInfo, 0);
        return 0;
    }
    // Kiosk and card-dialog answers share the card-answer layout; only the cash-receipt pad dialog
    // gives the customer-identification layout.
    if (kiosk != 0 || m_form.Member)
        SetMsrCardRes(m_szDevOut, m_nDevOutLen);
    else
        SetCustInfoRes(m_szDevOut);
    // the customer's number or card data are in the work record now
    GFWipeBuffer(m_szDevOut, sizeof m_szDevOut);
    return 0;
}

void CCashJobBase::SetMsrCardRes(const char* answer, int length)
{
    // only the card answer carries card data: an application list is none
    if (length != kCiCardAnswerLen || !TakeCardAnswer(m_szWorkRecord, answer, m_nCardSlot, kCiwEntry)) {
        // A wrong-sized answer, or one TakeCardAnswer rejects, sets 8204 and skips ahead to the
        // end rather than retrying the read.
        SetError(8204, "암호화 카드 정보 데이터 오류"_cp);
        ReportStep(EndNowValue(), 1);
        return;
    }
    m_szWorkRecord[kCiwForm] = 'E';
    ReportStep(kStepAuth, 1);
}

void CCashJobBase::SetCustInfoRes(const char* answer)
{
    char* w = m_szWorkRecord;
    // A mark other than 'E' means a clear keyed number, which still needs the encryption step.
    if (answer[kCustAnsMark] != 'E') {
        // a number keyed on the pad or the screen goes to the encryption with its "="
        const int n = GFDigitsToInt(answer + kCustAnsLength, 2);
        // A length of 0, or one that leaves no room for the '=', fails the read with 8202.
        if (n < 1 || n + 1 > kCiKeyedMax) {
            SetError(8202, "KEY-IN 정보 길이 오류"_cp);
            ReportStep(kStepCustInfo, 0);
            return;
        }
        w[kCiwEntry] = answer[kCustAnsEntry];
        w[kCiwForm] = answer[kCustAnsMark];
        char length[3];
        // A three-byte buffer takes the two digits and the terminator; only the two digits are
        // copied.
        std::snprintf(length, sizeof length, "%02d", n + 1);
        std::memcpy(w + kCiwLength, length, 2);
        std::memcpy(w + kCiwPlain, answer + kCustAnsData, static_cast<size_t>(n));
        w[kCiwPlain + n] = '=';
        ReportStep(JobAdvance(), 1);
        return;
    }
    // An encrypted answer shorter than kCiMinEncrypted ends the job with 8204.
    if (GFDigitsToInt(answer + kCustAnsLength, 2) < kCiMinEncrypted) {
        SetError(8204, "암호화 카드 정보 데이터 오류"_cp);
        ReportStep(EndNowValue(), 1);
        return;
    }
    // Any entry other than 'S' is recorded as 'K'.
    w[kCiwEntry] = answer[kCustAnsEntry] == 'S' ? 'S' : 'K';
    w[kCiwForm] = 'E';
    // The version and serial fields are blanked first, so a slot that returns less leaves spaces
    // rather than old data.
    std::memset(w + kCiwSwVersion, ' ', kCiwSwVersionWidth + kCiwSerialNoWidth);
    GetSlotSwVersion(m_nCardSlot, w + kCiwSwVersion);
    GetSlotSerialNo(m_nCardSlot, w + kCiwSerialNo);
    std::memcpy(w + kCiwCertNo, answer + kCustAnsCertNo, kCiwCertNoWidth);
    std::memcpy(w + kCiwLength, answer + kCustAnsLength, 2);
    std::memcpy(w + kCiwEncrypted, answer + kCustAnsData, kCiwDataWidth);
    ReportStep(kStepAuth, 1);
}

LRESULT CCashJobBase::OnMsrCardEnc(WPARAM, LPARAM)
{
    std::memset(m_szDevOut, 0, sizeof m_szDevOut);
    if (!m_pAblityDlg)
        m_pAblityDlg = std::make_unique<CReaderAblityDlg>();
    // The clear number in the work record goes to the certified reader.
    const int result = RunCustEncDlg(*m_pAblityDlg, GetCertifiedSerial(), m_szWorkRecord, m_szDevIn, m_szDevOut);
    if (result != IDOK) {
        TakeDeviceRecord();
        ReportStep(kStepCardEnc, 0);
        return 0;
    }
    // After encryption the card slot becomes the certified reader's slot, not the one that read
    // the number.
    m_nCardSlot = FindCertifiedSlot();
    m_szWorkRecord[kCiwForm] = 'E';
    TakeEncAnswer(m_szWorkRecord, m_szDevOut, m_nCardSlot);
    ReportStep(JobAdvance(), 1);
    return 0;
}

int CCashJobBase::MakeTcpAuthCash(char* send) const
{
    return WriteCustIdTelegram(send, kCashTelegramLen, kCashBody, m_szWorkRecord, m_pReqMsg, m_nReqLen);
}

int CCashJobBase::MakeTcpAuthMember(char* send) const
{
    return WriteCustIdTelegram(send, kMemberTelegramLen, kMemberBody, m_szWorkRecord, m_pReqMsg, m_nReqLen);
}

LRESULT CCashJobBase::OnCashAuth(WPARAM, LPARAM)
{
    // The form chooses the body layout and length at send time; the deadline text goes to the
    // exchange for its timeout error.
    const int r = ServerExchange(
        [this](char* send) { return m_form.Member ? MakeTcpAuthMember(send) : MakeTcpAuthCash(send); },
        m_cfg.DeadlineText);
    if (r != kExchangeOk) {
        ReportStep(kStepAuth, 0);
        return 0;
    }
    // The answer is copied out of the receive buffer, so the final step works on its own copy.
    std::memcpy(m_szAnswer, m_szRecvBuf, static_cast<size_t>(m_nRecvLen));
    m_nAnswerLen = m_nRecvLen;
    ReportStep(JobAdvance(), 1);
    return 0;
}

void SetCashAnswerRes(const CashJobForm& form, char* a, int length, const char* request, int requestLength)
{
    // MSGNO comes back from the request only when the answer is long enough to hold it.
    if (length >= kCirMsgNo + kCirMsgNoWidth)
        CopyRequestField(a + kCirMsgNo, request, requestLength, kCirMsgNo, kCirMsgNoWidth);
    const int track2 = form.Member ? kMemberAnsTrack2 : kCashAnsTrack2;
    bool mask = form.Member;
    // For a cash receipt the trailing blanks of TRACK2DATA are counted off: 11 used characters
    // stay readable, while 16 (more than 13) get masked.
    if (!mask && length >= track2 + kTrack2Width) {
        int used = kTrack2Width;
        while (used > 0 && a[track2 + used - 1] == ' ')
            --used;
        mask = used > kCashTrack2Readable;
    }
    // The loop also stops at the answer's length, so a short answer is masked only as far as it
    // reaches.
    for (int i = track2 + kTrack2MaskFrom; mask && i < track2 + kTrack2MaskFrom + kTrack2MaskWidth && i < length; ++i)
        a[i] = '*';
    // Only a cash receipt takes its terminal id into the log.
    if (!form.Member)
        UpdateLogTid(a, length);
}

LRESULT CCashJobBase::OnEndOperate(WPARAM, LPARAM)
{
    SetCashAnswerRes(m_form, m_szAnswer, m_nAnswerLen, m_pReqMsg, m_nReqLen);
    // Step 4 reports success only when SetResponse accepts the answer.
    ReportStep(kStepEnd, SetResponse(m_szAnswer, m_nAnswerLen) ? 1 : 0);
    return 0;
}

// The two classes differ only in the configuration and form they pass to the shared base.
CAuthCashCls::CAuthCashCls(HWND owner) : CCashJobBase(owner, CashConfig(), kCashForm) {}

CAuthMemberCls::CAuthMemberCls(HWND owner) : CCashJobBase(owner, MemberConfig(), kMemberForm) {}
