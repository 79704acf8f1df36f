/*
 * Runs the BL check as a six-step advance-form job: it gets card data from a reader, sends it to
 * the server and returns the masked answer. Each handler names its successor in ReportStep. Step 1
 * encrypts a keyed number and goes to 5, or goes to 2 when WCC is blank. Step 2 reads the card and
 * goes to 5, to 3 for a fallback read, or to 4 for the completion read. Steps 3 and 4 go to 5, and
 * 5 goes to 6. m_nAnswerSlot keeps later reads on the device that answered.
 */
#include "relay/jobs/AuthBLCheck.h"

#include "relay/core/CommonFn.h"
#include "relay/core/DeviceSlot.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/core/SerialProc.h"
#include "relay/devices/ReaderAblityDlg.h"
#include "relay/devices/ReaderCardDlg.h"
#include "relay/jobs/CreditCommon.h"
#include "relay/jobs/JobHead.h"

#include <cstring>

namespace {

constexpr int kStepEncReq = 1;
constexpr int kStepCardReq = 2;
constexpr int kStepFallbackReq = 3;
constexpr int kStepReaderReq = 4;
constexpr int kStepAuth = 5;
constexpr int kStepEndOperate = 6;

constexpr UINT kStepMessages[] = {0x432, 0x433, 0x434, 0x435, 0x436, 0x437};
// every step names its successor; these stand only for JobAdvance
constexpr int kSuccessors[] = {2, 5, 4, 5, 6, 0};

// Only a certified reader can encrypt or read the card: the start needs one whose port opened.
bool IsCertifiedDevice(const DeviceInfo& device)
{
    return device.IsCertified != 0;
}

JobClassConfig MakeBLCheckConfig()
{
    JobClassConfig c;
    c.ClassName = "CAuthBLCheck";
    c.JobCode = 1016;
    c.Result = JobResultMsg::Auth;
    c.Form = JobMainForm::Advance;
    c.StepCount = 6;
    c.StepMessages = kStepMessages;
    c.Successors = kSuccessors;
    c.NeedsDeadline = true;
    c.UsesDevices = true;
    c.PortCounts = IsCertifiedDevice;
    c.StartText = "BL체크 처리 Class 시작"_cp;
    c.NullPointerText = "BL체크 송/수신 포인트 버퍼 NULL Error"_cp;
    c.PortOpenText = "Device장치 시리얼 통신 연결 Error"_cp;
    c.DeadlineText = "클레스 메시지 데몬 처리 전체 시간 초과 오류"_cp;
    return c;
}

const JobClassConfig& BLCheckConfig()
{
    static const JobClassConfig config = MakeBLCheckConfig();
    return config;
}

} // namespace

CAuthBLCheck::CAuthBLCheck(HWND owner) : CJobBase(owner, BLCheckConfig())
{
    MapMessage(kStepMessages[0], &CAuthBLCheck::OnBLCheckEncReq);
    MapMessage(kStepMessages[1], &CAuthBLCheck::OnBLCheckCardReq);
    MapMessage(kStepMessages[2], &CAuthBLCheck::OnBLCheckFallbackReq);
    MapMessage(kStepMessages[3], &CAuthBLCheck::OnBLCheckReaderReq);
    MapMessage(kStepMessages[4], &CAuthBLCheck::OnBLCheckAuth);
    MapMessage(kStepMessages[5], &CAuthBLCheck::OnMsgEndOperate);
}

CAuthBLCheck::~CAuthBLCheck() = default;

void CAuthBLCheck::ResetExtras()
{
    // The base reset runs first; the total is cleared here and BeginSteps recomputes it for every
    // run.
    CJobBase::ResetExtras();
    m_nTotalAmount = 0;
}

void CAuthBLCheck::BeginSteps()
{
    // Computed once per run; every card-read message built afterwards carries it.
    m_nTotalAmount = GetTotalAmount(m_pReqMsg, m_nReqLen);
    QXLOG('I', Fn("GetBLTotalAmount").c_str(), "총 금액[%lld]"_cp, static_cast<long long>(m_nTotalAmount));
    PostStep(kStepEncReq);
}

// Callers pass "00" with mode 'I' for the first read. The fallback and completion reads pass "35"
// or "15" with the application character from the work record.
int CAuthBLCheck::MakeBLCardReadMsg(const char* requestCode, char mode, char* out) const
{
    // the check reads the card as an approval does ("0" at 3), with the request's total
    CreditJobData d;
    d.Request = m_pReqMsg;
    d.RequestLength = m_nReqLen;
    d.Approval = 1;
    d.TotalAmount = m_nTotalAmount;
    return MakeMsrCardReq(d, requestCode, mode, out);
}

// Runs a hidden dialog on one given serial port with the current device input, then detaches the
// port. The output length is taken from the dialog whatever DoModal returned, so callers check the
// returned result first.
int CAuthBLCheck::RunAblity(CSerialProc* serial, int kind, int setting1, int setting2, int setting3)
{
    if (!m_pAblityDlg)
        m_pAblityDlg = std::make_unique<CReaderAblityDlg>();
    CReaderAblityDlg& dlg = *m_pAblityDlg;
    std::memset(m_szDevOut, 0, sizeof m_szDevOut);
    dlg.hide();
    dlg.m_pSerial[0] = serial;
    dlg.InitVar();
    dlg.m_pInData = m_szDevIn;
    dlg.m_nInLen = m_nDevInLen;
    dlg.m_pOutData = m_szDevOut;
    dlg.m_nJobKind = kind;
    dlg.m_nSetting1 = setting1;
    dlg.m_nSetting2 = setting2;
    dlg.m_nSetting3 = setting3;
    dlg.SetShowFlag(0);
    const int result = dlg.DoModal();
    dlg.m_pSerial[0] = nullptr;
    m_nDevOutLen = dlg.m_nOutLen;
    return result;
}

LRESULT CAuthBLCheck::OnBLCheckEncReq(WPARAM, LPARAM)
{
    // A blank WCC means there is no keyed number, so the job goes straight to the card read.
    if (RequestChar(kPcrWcc) == ' ') {
        ReportStep(kStepCardReq, 1);
        return 0;
    }
    // the keyed number: TRACK2DATA's length and at most 72 of its characters
    CreditJobData d;
    d.Request = m_pReqMsg;
    d.RequestLength = m_nReqLen;
    m_nDevInLen = MakeCardEncReq(d, m_szDevIn);
    // The encryption runs on the certified reader's port rather than on a slot chosen from the
    // request.
    const int result = RunAblity(GetCertifiedSerial(), CReaderAblityDlg::kKindCardEnc, 1, 1, 1);
    // the input held the card number in clear
    GFWipeBuffer(m_szDevIn, static_cast<size_t>(m_nDevInLen));
    if (result != IDOK) {
        TakeDeviceRecord();
        ReportStep(kStepEncReq, 0);
        return 0;
    }
    // The answering device supplies the software version and serial number written into the
    // record.
    m_nAnswerSlot = m_pAblityDlg->m_nAnswerDevice;
    SetBLCardEnc(m_szDevOut, m_nDevOutLen);
    ReportStep(kStepAuth, 1);
    return 0;
}

void CAuthBLCheck::SetBLCardEnc(const char* answer, int answerLength)
{
    char* w = m_szWorkRecord;
    GetSlotSwVersion(m_nAnswerSlot, w + kBlwSwVersion);
    GetSlotSerialNo(m_nAnswerSlot, w + kBlwSerialNo);
    w[kBlwEntryKind] = RequestChar(kPcrWcc);
    // the dialog passes on only whole encryption answers (148 characters)
    if (answerLength >= kCraCertNoWidth + 2 + kBlwDataWidth) {
        // The answer holds the certificate number, a two-character length at 16 and the data from
        // 18. A shorter answer leaves those record fields as they were.
        std::memcpy(w + kBlwCertNo, answer, kBlwCertNoWidth);
        std::memcpy(w + kBlwDataLength, answer + 16, 2);
        std::memcpy(w + kBlwData, answer + 18, kBlwDataWidth);
    }
}

int CAuthBLCheck::SetBLCardRead(const char* answer, int answerLength)
{
    // The answer is accepted only when it is exactly kCraLen long and its length field is neither
    // "00" nor blanks. Otherwise the job gets 8204 and 0 is returned.
    const std::string fn = Fn("SetBLCardRead");
    // a second choice answer (after a fallback start) holds no card data
    if (answerLength != kCraLen || std::memcmp(answer + kCraCardData, "00", 2) == 0 ||
        std::memcmp(answer + kCraCardData, "  ", 2) == 0) {
        QXLOG('E', fn.c_str(), "카드 데이터 길이 오류: 응답 길이[%d]"_cp, answerLength);
        SetError(8204, "미지원 카드 정보 데이터 오류"_cp);
        return 0;
    }
    char* w = m_szWorkRecord;
    GetSlotSwVersion(m_nAnswerSlot, w + kBlwSwVersion);
    GetSlotSerialNo(m_nAnswerSlot, w + kBlwSerialNo);
    std::memcpy(w + kBlwCertNo, answer + kCraCertNo, kBlwCertNoWidth);
    w[kBlwEntryKind] = answer[kCraEntry];
    std::memcpy(w + kBlwDataLength, answer + kCraCardData, 2);
    std::memcpy(w + kBlwData, answer + kCraCardData + 2, kBlwDataWidth);
    return 1;
}

LRESULT CAuthBLCheck::OnBLCheckCardReq(WPARAM, LPARAM)
{
    if (!m_pCardDlg)
        m_pCardDlg = std::make_unique<CReaderCardDlg>();
    CReaderCardDlg& dlg = *m_pCardDlg;
    m_nDevInLen = MakeBLCardReadMsg("00", 'I', m_szDevIn);
    std::memset(m_szDevOut, 0, sizeof m_szDevOut);
    // The first read offers every slot's port and shows the dialog; all port pointers are cleared
    // after it closes.
    for (int slot = 1; slot <= kDeviceSlotCount; ++slot)
        dlg.m_pSerial[slot - 1] = SetSerialCapability(slot);
    dlg.InitVar();
    dlg.m_pInData = m_szDevIn;
    dlg.m_nInLen = m_nDevInLen;
    dlg.m_pOutData = m_szDevOut;
    dlg.m_nJobKind = CReaderCardDlg::kKindIcCard;
    dlg.m_nScreenMode = 0;
    dlg.m_nSetting1 = 1;
    dlg.m_nSetting2 = 1;
    dlg.m_nSetting3 = 1;
    dlg.SetShowFlag(1);
    const int result = dlg.DoModal();
    for (auto*& serial : dlg.m_pSerial)
        serial = nullptr;
    if (result != IDOK) {
        TakeDeviceRecord();
        ReportStep(kStepCardReq, 0);
        return 0;
    }
    m_nAnswerSlot = dlg.m_nAnswerDevice;
    m_nDevOutLen = dlg.m_nOutLen;
    // An answer of kCraLen is the card data itself; any other length is read as the application
    // choice.
    if (m_nDevOutLen == kCraLen) {
        // When the card data is rejected the step still reports 1, but names EndNowValue() as the
        // next step, carrying SetBLCardRead's 8204.
        ReportStep(SetBLCardRead(m_szDevOut, m_nDevOutLen) == 1 ? kStepAuth : EndNowValue(), 1);
        return 0;
    }
    // the application choice: the reader asks for a fallback read, or the first application is
    // taken (no choice is offered to the customer)
    const bool fallback = m_szDevOut[kChoiceKind] == 'F';
    m_szWorkRecord[kBlwApplication] = fallback ? 'F' : '1';
    QXLOG('I', Fn("OnBLCheckCardReq").c_str(), "어플리케이션 선택 응답[%c]"_cp, m_szWorkRecord[kBlwApplication]);
    ReportStep(fallback ? kStepFallbackReq : kStepReaderReq, 1);
    return 0;
}

LRESULT CAuthBLCheck::OnBLCheckFallbackReq(WPARAM, LPARAM)
{
    if (!m_pCardDlg)
        m_pCardDlg = std::make_unique<CReaderCardDlg>();
    CReaderCardDlg& dlg = *m_pCardDlg;
    m_nDevInLen = MakeBLCardReadMsg("35", m_szWorkRecord[kBlwApplication], m_szDevIn);
    std::memset(m_szDevOut, 0, sizeof m_szDevOut);
    dlg.hide();
    // The fallback read stays on the slot that answered step 2 and runs hidden.
    dlg.m_pSerial[0] = Serial(m_nAnswerSlot);
    dlg.m_pSerial[1] = nullptr;
    dlg.m_pSerial[2] = nullptr;
    dlg.InitVar();
    dlg.m_pInData = m_szDevIn;
    dlg.m_nInLen = m_nDevInLen;
    dlg.m_pOutData = m_szDevOut;
    dlg.m_nJobKind = CReaderCardDlg::kKindIcCard;
    dlg.m_nScreenMode = 0;
    dlg.m_nSetting1 = 0;
    dlg.m_nSetting2 = 1;
    dlg.m_nSetting3 = 1;
    dlg.SetShowFlag(0);
    const int result = dlg.DoModal();
    dlg.m_pSerial[0] = nullptr;
    if (result != IDOK) {
        TakeDeviceRecord();
        ReportStep(kStepFallbackReq, 0);
        return 0;
    }
    m_nDevOutLen = dlg.m_nOutLen;
    ReportStep(SetBLCardRead(m_szDevOut, m_nDevOutLen) == 1 ? kStepAuth : EndNowValue(), 1);
    return 0;
}

LRESULT CAuthBLCheck::OnBLCheckReaderReq(WPARAM, LPARAM)
{
    m_nDevInLen = MakeBLCardReadMsg("15", m_szWorkRecord[kBlwApplication], m_szDevIn);
    // The completion read runs through the reader dialog on the answering slot, and its output is
    // checked like a card read.
    if (RunAblity(Serial(m_nAnswerSlot), CReaderAblityDlg::kKindIcComplete, 0, 1, 1) != IDOK) {
        TakeDeviceRecord();
        ReportStep(kStepReaderReq, 0);
        return 0;
    }
    ReportStep(SetBLCardRead(m_szDevOut, m_nDevOutLen) == 1 ? kStepAuth : EndNowValue(), 1);
    return 0;
}

int CAuthBLCheck::MakeTcpBLCheck(const char* pcMacAddress, char* send) const
{
    const char* w = m_szWorkRecord;
    // The telegram is blank-filled up to kBltBlankLen before the head and fields are written over
    // it.
    std::memset(send, ' ', kBltBlankLen);
    char certNo[kBlwCertNoWidth + 1];
    // The certificate number is copied out and null-terminated because the head takes it as a
    // string.
    std::memcpy(certNo, w + kBlwCertNo, kBlwCertNoWidth);
    certNo[kBlwCertNoWidth] = '\0';
    MsgHeadSource head;
    // A request too short for the message type or terminal id gives the head a null pointer for
    // that field.
    head.Code = m_nReqLen >= kPcrMsgTypeWidth ? m_pReqMsg + kPcrMsgType : nullptr;
    head.TerminalId = m_nReqLen >= kPcrTid + kPcrTidWidth ? m_pReqMsg + kPcrTid : nullptr;
    head.Slot = 0;
    head.CertNo = certNo;
    WriteMsgCommonHead(send, head);
    std::memcpy(send + kHeadSwVersion, w + kBlwSwVersion, kHeadSwVersionWidth);
    std::memcpy(send + kHeadSerialNo, w + kBlwSerialNo, kHeadSerialNoWidth);
    send[kBltEntryKind] = w[kBlwEntryKind];
    std::memcpy(send + kBltDataLength, w + kBlwDataLength, 2);
    std::memcpy(send + kBltData, w + kBlwData, kBlwDataWidth);

    struct RequestCopy
    {
        int to, from, width;
    };
    static constexpr RequestCopy kCopies[] = {
        {kBltInstallment, kPcrInstallment, 2},
        {kBltAmount, kPcrAmount, 9},
        {kBltTax, kPcrTax, 9},
        {kBltService, kPcrService, 9},
        {kBltCurrency, kPcrCurrency, 3},
        {kBltTransDate, kPcrTransDate, 6},
        {kBltAuthority, kPcrAuthority, 12},
        {kBltOrgAuthNo, kPcrOrgAuthNo, 12},
        {kBltMediaCode, kPcrMediaCode, 2},
        {kBltServiceCode, kPcrServiceCode, 8},
        {kBltNoTax, kPcrNoTax, 9},
        {kBltPinNo, kPcrPinNo, 18},
        {kBltOilInfo, kPcrOilInfo, 24},
        {kBltSiteBizNo, kPcrSiteBizNo, 10},
        {kBltPosSerialNo, kPcrPosSerialNo, 16},
        {kBltAddInfo1, kPcrAddInfo1, 32},
        {kBltAddInfo2, kPcrAddInfo2, 128},
    };
    // Seventeen request fields are copied to fixed telegram offsets, each call given the request
    // length.
    for (const auto& c : kCopies)
        CopyRequestField(send + c.to, m_pReqMsg, m_nReqLen, c.from, c.width);
    // the check carries no chip data, whatever EMV_FCDO holds
    std::memcpy(send + kBltEmvFcdo, "N  ", 3);
    // Three 0x1C separators, the MAC address (empty when null) and the CR close the telegram,
    // whose returned length is always kBltLen.
    std::memset(send + kBltFs, 0x1C, 3);
    QXFIELD(send + kBltPcMac, kBltPcMacWidth + 1, "%-42.42s", pcMacAddress ? pcMacAddress : "");
    send[kBltCr] = '\r';
    return kBltLen;
}

LRESULT CAuthBLCheck::OnBLCheckAuth(WPARAM, LPARAM)
{
    // Unlike the opening exchange in the anti-cancel code, this one passes the deadline text.
    const int r = ServerExchange([this](char* send) { return MakeTcpBLCheck(EnvRegConfig.LOG_MACADR, send); },
                                 m_cfg.DeadlineText);
    // the telegram carried the encrypted card data
    GFWipeBuffer(m_szSendBuf, sizeof m_szSendBuf);
    if (r != kExchangeOk) {
        ReportStep(kStepAuth, 0);
        return 0;
    }
    // The whole receive buffer is copied up to the answer's size, and the answer length is the
    // received length.
    std::memcpy(m_szAnswer, m_szRecvBuf, sizeof m_szAnswer);
    m_nAnswerLen = m_nRecvLen;
    ReportStep(kStepEndOperate, 1);
    return 0;
}

LRESULT CAuthBLCheck::OnMsgEndOperate(WPARAM, LPARAM)
{
    // the POS's own number and the card number masked, each only within the answer
    if (m_nAnswerLen >= kAnsMsgNo + kAnsMsgNoWidth)
        CopyRequestField(m_szAnswer + kAnsMsgNo, m_pReqMsg, m_nReqLen, kPcrMsgNo, kPcrMsgNoWidth);
    // Masking stops at the answer's length, so a short answer is masked only as far as it reaches;
    // MSGNO is restored only when the answer can hold it.
    for (int i = kBlaMask; i < kBlaMask + kBlaMaskWidth && i < m_nAnswerLen; ++i)
        m_szAnswer[i] = '*';
    // Step 6 reports 1 only when SetResponse accepts the masked answer.
    ReportStep(kStepEndOperate, SetResponse(m_szAnswer, m_nAnswerLen) ? 1 : 0);
    return 0;
}
