/*
 * Runs one device function per job, chosen by m_nKind, and hands the POS a fixed-width answer.
 * BeginSteps checks the kind and opens the port the kind needs, then starts step 1. Step 1 is the
 * kind's handler, picked through StepMessage, which builds a dialog input from the request, runs
 * one modal device dialog (or probes each configured device) and fills m_szAnswer. AnswerBuilt
 * records the answer length for step 2, and OnMsgEndOperate then passes the answer to SetResponse
 * and wipes it. Each dialog is created on first use, and its serial pointer is cleared after
 * DoModal so it never keeps a port that DevicePortOpen may delete.
 */
#include "relay/jobs/AblityAuth.h"

#include "platform/Clock.h"
#include "relay/core/CommonFn.h"
#include "relay/core/DeviceSlot.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/core/SerialProc.h"
#include "relay/core/SharedRecords.h"
#include "relay/devices/KioskReaderDlg.h"
#include "relay/devices/MessageConfirmDlg.h"
#include "relay/devices/PadCustInfoDlg.h"
#include "relay/devices/Reader1TrDlg.h"
#include "relay/devices/ReaderCardDlg.h"
#include "relay/devices/SignPadDlg.h"
#include "relay/devices/SignScreenDlg.h"
#include "relay/jobs/CreditCommon.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// The window messages of the steps, mapped to their handlers in the constructor and looked up
// through kStepMessages.
constexpr UINT kMsgCustInfo = 0x432;
constexpr UINT kMsgKioskStatus = 0x433;
constexpr UINT kMsgSign = 0x434;
constexpr UINT kMsgPrintChoice = 0x435;
constexpr UINT kMsgQrRead = 0x436;
constexpr UINT kMsgDevStatus = 0x437;
constexpr UINT kMsgEndOperate = 0x438;

// Request fields.
constexpr int kReqAmountAt = 2;
// Request layout of the amount-bearing kinds: the 9-digit amount sits at offset 2 and the display
// text follows it at 11.
constexpr int kReqAmountWidth = 9;
constexpr int kReqDispMsgAt = 11; // PC: DISPMSG; PS: DISPMSG1, then 2 to 4 every 16
constexpr int kReqDispMsgWidth = 16;
constexpr int kReqCTimeAt = 2;
constexpr int kReqMsgAt = 4; // PP: MSG1 to MSG4, 64 each
constexpr int kReqFreeTextAt = 2;
// Every fixed request is first copied into a buffer this wide, blank-filled, so fields past a
// short request read as blanks instead of past its end.
constexpr int kReqCopyWidth = 277; // the longest fixed request (PP)

// Pad text of PC (offsets in the 261 bytes after the 72 reader bytes).
constexpr int kPadReaderLen = 72;
// The pad text runs 3 + 4 × 64 + 2 = 261 bytes: the code, four 64-byte lines, then the 2-byte tail
// at 259.
constexpr int kPadCodeAt = 0;
constexpr int kPadLine1At = 3;
constexpr int kPadLineWidth = 64;
constexpr int kPadLine2At = 67;
constexpr int kPadLine3At = 131;
constexpr int kPadLine4At = 195;
constexpr int kPadTailAt = 259;

// Signature input of PS and SN.
constexpr int kSignModeAt = 0;
// The signature input runs 1 + 9 + 4 × 64 = 266 bytes: the mode, the amount and four display
// lines.
constexpr int kSignAmountAt = 1;
constexpr int kSignLine1At = 10;
constexpr int kSignLineWidth = 64;
constexpr int kSignLineCount = 4;

// QR read input.
constexpr int kQrCodeAt = 0;
// The QR input is a 4-character code, the 14-digit time at 4, the 12-digit amount at 18 and ten
// zeros at 30, blank up to 72.
constexpr int kQrTimeAt = 4;
constexpr int kQrAmountAt = 18;
constexpr int kQrZerosAt = 30;
// The reading mode of the QR pad: IC and NFC excluded, the QR interface alone.
constexpr char kQrReadMode[] = "IN   1  ";

// The QR pad's card record: entry kind, 4-digit length, the code.
constexpr int kQrOutEntryAt = 16;
// The entry kind, the 4-digit length and the data begin at these offsets of the QR pad's output
// record; the data may be cut short by the record's actual length.
constexpr int kQrOutLenAt = 163;
constexpr int kQrOutDataAt = 167;

// CustInfoAnswer: the length digits and the number.
constexpr int kCustOutLenAt = 18;
// Offsets in the customer-number dialog's output: 2 length digits, then the number.
constexpr int kCustOutDataAt = 20;

// Reader information answer.
constexpr int kInfoCertAt = 0;
// Fields of the reader information answer that GetDeviceStatus copies into the list entry: 16, 10,
// 10 and 10 bytes.
constexpr int kInfoSwAt = 16;
constexpr int kInfoSerialAt = 26;
constexpr int kInfoLettersAt = 39;

// At most five devices fit the list answer: 3 + 5 × 61 = 308 bytes, well inside the 1025-byte
// answer.
constexpr int kDevListMax = 5;
constexpr int kPrintCountdownDefault = 10;
constexpr int kPortPauseMs = 100;
constexpr int kDevStatusPauseMs = 100;

// Indexed by kind - 1. The signature kinds 3 and 4 share one handler, which tells them apart by
// m_nKind.
constexpr UINT kStepMessages[] = {kMsgCustInfo, kMsgKioskStatus, kMsgSign,      kMsgSign,
                                  kMsgPrintChoice, kMsgQrRead, kMsgDevStatus};

// A plain function rather than a lambda initialiser: clang 14 crashes on the lambda form.
JobClassConfig MakeAblityAuthConfig()
{
    // StepCount 2 matches StepMessage: step 1 is the kind's handler, step 2 is the hand-over to
    // the owner.
    JobClassConfig c;
    c.ClassName = "CAblityAuth";
    c.JobCode = 1055;
    c.Result = JobResultMsg::ByOrigin;
    c.Form = JobMainForm::Linear;
    c.StepCount = 2; // the kind's function, the answer hand-over
    c.NullPointerText = "데몬 기능 명령 요청 송/수신 버퍼 NULL Error"_cp;
    c.PortOpenText = "데몬 기능 명령 요청 시리얼 통신 연결 Error"_cp;
    return c;
}

const JobClassConfig& AblityAuthConfig()
{
    // Built once on first call; every job object shares this one config.
    static const JobClassConfig config = MakeAblityAuthConfig();
    return config;
}

// Digits of a non-negative value into a fixed field (cut on the left beyond width).
void PutNumber(char* out, int value, int width)
{
    // Fills from the right, so 12000 at width 9 gives "000012000". Digits above the width are
    // dropped, so the value must be non-negative and fit.
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

// A CP949 text blank-padded and cut to width, never taken as a format.
void PutText(char* out, const char* text, int width)
{
    // The text is copied with memcpy, never passed as a format, so a "%" in it stays a character.
    // "AB" at width 4 gives "AB  "; a longer text is cut at width bytes.
    const int n = static_cast<int>(std::strlen(text));
    std::memset(out, ' ', static_cast<size_t>(width));
    std::memcpy(out, text, static_cast<size_t>(std::min(n, width)));
}

bool ValidKind(int kind)
{
    // Only kinds 1 to 7 have a step message; BeginSteps rejects anything else before StepMessage
    // indexes kStepMessages.
    return kind >= CAblityAuth::kKindCustInfo && kind <= CAblityAuth::kKindDevStatus;
}

} // namespace

// Each step message is routed to its handler here. The origin starts as internal, the same value
// ResetExtras restores.
CAblityAuth::CAblityAuth(HWND owner) : CJobBase(owner, AblityAuthConfig())
{
    MapMessage(kMsgCustInfo, &CAblityAuth::OnAblityCustInfo);
    MapMessage(kMsgKioskStatus, &CAblityAuth::OnAblityKioskStatus);
    MapMessage(kMsgSign, &CAblityAuth::OnAblitySign);
    MapMessage(kMsgPrintChoice, &CAblityAuth::OnAblityPrintChoice);
    MapMessage(kMsgQrRead, &CAblityAuth::OnAblityQrRead);
    MapMessage(kMsgDevStatus, &CAblityAuth::OnAblityDevStatus);
    MapMessage(kMsgEndOperate, &CAblityAuth::OnMsgEndOperate);
    m_nOrigin = kJobOriginInternal;
}

CAblityAuth::~CAblityAuth()
{
    // Releases the dialogs in a fixed order inside the destructor body, before the base class is
    // torn down.
    m_pSignPadDlg.reset();
    m_pSignScreenDlg.reset();
    m_pCardDlg.reset();
    m_pKioskDlg.reset();
    m_pCustInfoDlg.reset();
    m_pConfirmDlg.reset();
    m_pReaderDlg.reset();
}

void CAblityAuth::ResetExtras()
{
    // Clears the kind and the port slot so that a reused job object opens its ports afresh.
    m_nKind = 0;
    m_nOrigin = kJobOriginInternal;
    m_nPortSlot = 0;
}

void CAblityAuth::LogStart()
{
    QXLOG('I', Fn("OnDlgJobStart").c_str(), "데몬 기능 처리 Class 시작[작업종류:%d]"_cp, m_nKind);
}

int CAblityAuth::ReportedJobCode() const
{
    // The reported code follows the kind. Kind 7 and any unknown kind fall to 1055, the config's
    // own job code.
    switch (m_nKind) {
    case kKindCustInfo:
        return 1050;
    case kKindKioskStatus:
        return 1051;
    case kKindSign:
    case kKindSignFree:
        // the main window's result handler takes 1050 to 1055 only
        return 1052;
    case kKindPrintChoice:
        return 1053;
    case kKindQrRead:
        return 1054;
    default:
        return 1055;
    }
}

UINT CAblityAuth::StepMessage(int k) const
{
    // Kind 6, for example, reads index 5 and gives kMsgQrRead. Step 2 is always the end-operate
    // message; any other step gives 0.
    if (k == 1)
        return ValidKind(m_nKind) ? kStepMessages[m_nKind - 1] : 0;
    return k == 2 ? kMsgEndOperate : 0;
}

void CAblityAuth::BeginSteps()
{
    const std::string fn = Fn("OnDlgJobStart");
    // An invalid kind ends the job at once with error 8204, and no port is opened.
    if (!ValidKind(m_nKind)) {
        SetError(8204, "데몬 기능 명령 요청 구분 오류"_cp);
        PostMessage(WM_DLG_JOB_END, 0, 0);
        return;
    }
    // The kiosk check and the QR read cannot run without their dedicated device, so a missing slot
    // or a port that will not open ends the job with 8300.
    if (m_nKind == kKindKioskStatus || m_nKind == kKindQrRead) {
        const int slot = m_nKind == kKindKioskStatus ? FindFirstSlotKiosk() : FindQrPadSlot();
        if (slot == 0) {
            SetError(8300, m_nKind == kKindKioskStatus ? "키오스크 전용 리더기 시리얼 통신 Device 없음"_cp
                                                        : "QR패드 시리얼 통신 Device 없음"_cp);
            PostMessage(WM_DLG_JOB_END, 0, 0);
            return;
        }
        if (!DevicePortOpen(slot)) {
            SetError(8300, m_cfg.PortOpenText);
            PostMessage(WM_DLG_JOB_END, 0, 0);
            return;
        }
    } else if (m_nKind != kKindDevStatus) {
        OpenPadPort();
    }
    PostStep(1);
}

void CAblityAuth::OpenPadPort()
{
    const std::string fn = Fn("OnDlgJobStart");
    // Slot 0 means no pad is configured, and the port slot stays 0 so Port() gives no serial
    // object.
    const int slot = FindMainPadSlot();
    if (slot == 0) {
        QXLOG('W', fn.c_str(), "패드 시리얼 통신 Device 생성 Skip 예외 처리"_cp);
        return;
    }
    if (!DevicePortOpen(slot))
        QXLOG('W', fn.c_str(), "Device[%d] 패드 포트 Open 실패. 예외 처리 진행"_cp, slot);
}

int CAblityAuth::DevicePortOpen(int slot)
{
    const std::string fn = Fn("DevicePortOpen");
    DeviceInfo device;
    // A Load result other than 1 means the slot has no serial device configured.
    if (device.Load(slot) != 1) {
        QXLOG('W', fn.c_str(), "Device[%d] 시리얼 미사용"_cp, slot);
        return 0;
    }
    auto& serial = m_pSerial[slot - 1];
    // The slot's earlier serial object is deleted, and the port is given a pause before it is
    // reopened.
    if (serial) {
        serial.reset();
        qx::SleepMs(kPortPauseMs);
    }
    // The job's port slot is cleared first, so a failed open never leaves Port() naming this slot.
    if (m_nPortSlot == slot)
        m_nPortSlot = 0;
    auto created = std::make_unique<CSerialProc>(slot);
    if (!created->Open(device.Port, device.BaudRate)) {
        QXLOG('E', fn.c_str(), "Device[%d] 시리얼 Open Error!  Port:[%ld], Bauud:[%ld]"_cp, slot,
              static_cast<long>(device.Port), static_cast<long>(device.BaudRate));
        return 0;
    }
    // Only on success does the new object replace the slot's entry and become the job's port. A
    // port opened earlier on another slot stays in m_pSerial but is no longer Port().
    serial = std::move(created);
    m_nPortSlot = slot;
    QXLOG('I', fn.c_str(), "Device[%d:%ld] 시리얼 통신 클래스 생성 완료"_cp, slot, static_cast<long>(device.Port));
    return 1;
}

void CAblityAuth::RequestCopy(char* out, int width) const
{
    // The buffer is blanked first; CopyRequestField then fills what the request holds, so a short
    // request leaves the tail as blanks.
    std::memset(out, ' ', static_cast<size_t>(width));
    CopyRequestField(out, m_pReqMsg, m_nReqLen, 0, width);
}

void CAblityAuth::AnswerBuilt(int length)
{
    // Kept for OnMsgEndOperate, which sends exactly this many bytes of m_szAnswer.
    m_nAnswerLen = length;
    ReportStep(1, 1);
}

// ---- dialog inputs and answers -----------------------------------------------------------------

int CAblityAuth::GetAblityAmount(const char* request, int requestLength, char* text, int textSize)
{
    // The field starts blank, so a request shorter than offset 11 still yields a full 9-character
    // field for GFDigitsToInt.
    char digits[kReqAmountWidth];
    std::memset(digits, ' ', sizeof digits);
    CopyRequestField(digits, request, requestLength, kReqAmountAt, kReqAmountWidth);
    const int amount = GFDigitsToInt(digits, kReqAmountWidth);
    if (text && textSize > 0) {
        // When text is null or textSize is 0, only the number is returned; the Make*Msg callers
        // other than the pad text use it that way.
        GFFormatAmount(text, static_cast<size_t>(textSize), amount);
        // the shown amount has no final "."
        const size_t n = std::strlen(text);
        if (n > 0 && text[n - 1] == '.')
            text[n - 1] = '\0';
    }
    return amount;
}

int CAblityAuth::MakePadCustInfoMsg(const char* request, int requestLength, char* out)
{
    // This copy lets DISPMSG be read at its fixed offset even when the request ends before it.
    char req[kReqCopyWidth];
    std::memset(req, ' ', sizeof req);
    CopyRequestField(req, request, requestLength, 0, kReqCopyWidth);
    char amountText[64];
    const int amount = GetAblityAmount(request, requestLength, amountText, sizeof amountText);

    std::memset(out, ' ', kAblityPadTextLen);
    std::memcpy(out + kPadCodeAt, "124", 3);
    // DISPMSG goes in as it stands: a "%" in it is a character, never a format
    if (amount == 0) {
        std::memcpy(out + kPadLine1At, req + kReqDispMsgAt, kReqDispMsgWidth);
        QXFIELD(out + kPadLine2At, kPadLineWidth, "%-16.16s", "식별정보 입력"_cp.c_str());
    } else {
        QXFIELD(out + kPadLine1At, kPadLineWidth, "%s원"_cp, amountText);
        std::memcpy(out + kPadLine2At, req + kReqDispMsgAt, kReqDispMsgWidth);
    }
    QXFIELD(out + kPadLine3At, kPadLineWidth, "%-16.16s", "개인정보 처리중"_cp.c_str());
    QXFIELD(out + kPadLine4At, kPadLineWidth, "%-16.16s", "잠시 기다리세요"_cp.c_str());
    std::memcpy(out + kPadTailAt, "02", 2);
    return kAblityPadTextLen;
}

int CAblityAuth::MakeSignReqMsg(const char* request, int requestLength, char* out)
{
    char req[kReqCopyWidth];
    std::memset(req, ' ', sizeof req);
    CopyRequestField(req, request, requestLength, 0, kReqCopyWidth);
    const int amount = GetAblityAmount(request, requestLength);
    std::memset(out, ' ', kAblitySignInputLen);
    // Mode '1' goes with a zero amount and '0' with any other, and the 9-digit amount follows
    // either way.
    out[kSignModeAt] = amount == 0 ? '1' : '0';
    PutNumber(out + kSignAmountAt, amount, kReqAmountWidth);
    // The request's four 16-byte display texts, from 11 at steps of 16, each start a 64-byte line;
    // the rest of each line stays blank.
    for (int i = 0; i < kSignLineCount; ++i)
        std::memcpy(out + kSignLine1At + i * kSignLineWidth, req + kReqDispMsgAt + i * kReqDispMsgWidth,
                    kReqDispMsgWidth);
    return kAblitySignInputLen;
}

int CAblityAuth::MakeSignFreeMsg(const char* request, int requestLength, char* out)
{
    std::memset(out, ' ', kAblitySignInputLen);
    // A free signature always has mode '1' and a zero amount, whatever the request holds.
    out[kSignModeAt] = '1';
    PutNumber(out + kSignAmountAt, 0, kReqAmountWidth);
    // A request with nothing past offset 2 gives four blank lines.
    if (!request || requestLength <= kReqFreeTextAt)
        return kAblitySignInputLen;
    // the texts run up to the CR, or to the request's end when it has none
    int end = kReqFreeTextAt;
    // The search for the end stops at the first CR; without one, it stops at requestLength.
    while (end < requestLength && request[end] != '\r')
        ++end;
    int pos = kReqFreeTextAt;
    const auto putLine = [&](int line, int from, int to) {
        const int n = std::min(to - from, kSignLineWidth);
        if (n > 0)
            std::memcpy(out + kSignLine1At + line * kSignLineWidth, request + from, static_cast<size_t>(n));
    };
    // lines 1 to 3 end at their FS; a missing one leaves its line blank and the search goes on
    // from where it stood
    for (int line = 0; line < kSignLineCount - 1; ++line) {
        const void* fs = std::memchr(request + pos, 0x1C, static_cast<size_t>(end - pos));
        if (!fs)
            continue;
        const int at = static_cast<int>(static_cast<const char*>(fs) - request);
        putLine(line, pos, at);
        pos = at + 1;
    }
    // The last line takes whatever follows the last FS found, or the whole text when none was
    // found.
    putLine(kSignLineCount - 1, pos, end);
    return kAblitySignInputLen;
}

int CAblityAuth::MakeQrReadMsg(const char* request, int requestLength, char* out)
{
    const int amount = GetAblityAmount(request, requestLength);
    std::memset(out, ' ', kAblityQrInputLen);
    // The rest of the 72 bytes stays blank.
    std::memcpy(out + kQrCodeAt, "35I0", 4);
    char now[15];
    // The buffer holds 15 bytes; only its 14 time digits go into the input.
    GFGetNowTime(now);
    std::memcpy(out + kQrTimeAt, now, 14);
    PutNumber(out + kQrAmountAt, amount, 12);
    std::memcpy(out + kQrZerosAt, "0000000000", 10);
    return kAblityQrInputLen;
}

int CAblityAuth::SetAblityCustInfoRes(const char* output, char* answer)
{
    // the length states what CUSTINFO carries, never more than its 49 characters
    const int count = std::clamp(GFDigitsToInt(output + kCustOutLenAt, 2), 0, kAblityCustInfoWidth);
    // Layout 2 + 49 + CR = 52. For length digits "12", the 12 characters at 20 are copied, with
    // blanks up to the CR at 51.
    std::memset(answer, ' ', kAblityCustAnswerLen);
    PutNumber(answer + kAblityCustLenAt, count, 2);
    std::memcpy(answer + kAblityCustInfoAt, output + kCustOutDataAt, static_cast<size_t>(count));
    answer[kAblityCustAnswerLen - 1] = '\r';
    return kAblityCustAnswerLen;
}

int CAblityAuth::SetAblitySignRes(const char* record, char* answer)
{
    // The length digits are clamped to 0–1536, so a larger stated length can never overrun
    // SIGNDATA.
    const int count = std::clamp(GFDigitsToInt(record + kSignDataLengthOffset, 4), 0, kAblitySignDataWidth);
    std::memset(answer, ' ', kAblitySignAnswerLen);
    // 16 + 4 + 1536 + CR = 1557 bytes, and SIGNLEN states the clamped count, not the record's raw
    // digits.
    std::memcpy(answer + kAblitySignProductAt, record + kSignDataProductOffset, 16);
    PutNumber(answer + kAblitySignLenAt, count, 4);
    std::memcpy(answer + kAblitySignDataAt, record + kSignDataDataOffset, static_cast<size_t>(count));
    answer[kAblitySignAnswerLen - 1] = '\r';
    return kAblitySignAnswerLen;
}

int CAblityAuth::SetAblityQrRes(const char* output, int outLength, char* answer)
{
    // at most the field's 1020 characters, and only what the reader's record holds
    const int held = std::max(0, outLength - kQrOutDataAt);
    // With outLength 200, held is 33. Length digits "0050" then copy only 33 characters, and
    // QRCODELEN says 0033.
    const int count = std::clamp(GFDigitsToInt(output + kQrOutLenAt, 4), 0, std::min(kAblityQrDataWidth, held));
    std::memset(answer, ' ', kAblityQrAnswerLen);
    // The WCC byte is the entry kind the pad reported, taken as it stands.
    answer[kAblityQrWccAt] = output[kQrOutEntryAt];
    PutNumber(answer + kAblityQrLenAt, count, 4);
    std::memcpy(answer + kAblityQrDataAt, output + kQrOutDataAt, static_cast<size_t>(count));
    answer[kAblityQrAnswerLen - 1] = '\r';
    return kAblityQrAnswerLen;
}

// ---- the kinds' steps --------------------------------------------------------------------------

LRESULT CAblityAuth::OnAblityCustInfo(WPARAM, LPARAM)
{
    std::memset(m_szDevOut, 0, sizeof m_szDevOut);
    // The first 72 bytes of the input stay blank for the reader part; the 261-byte pad text
    // follows them.
    std::memset(m_szDevIn, ' ', CPadCustInfoDlg::kInputLen);
    MakePadCustInfoMsg(m_pReqMsg, m_nReqLen, m_szDevIn + kPadReaderLen);
    m_nDevInLen = CPadCustInfoDlg::kInputLen;
    if (!m_pCustInfoDlg)
        m_pCustInfoDlg = std::make_unique<CPadCustInfoDlg>();
    CPadCustInfoDlg& dlg = *m_pCustInfoDlg;
    // Only the first serial entry is used. It may be null when the pad port did not open.
    dlg.m_pSerial[0] = Port();
    dlg.m_pSerial[1] = nullptr;
    dlg.m_pSerial[2] = nullptr;
    dlg.InitVar();
    dlg.m_pInData = m_szDevIn;
    dlg.m_nInLen = m_nDevInLen;
    dlg.m_pOutData = m_szDevOut;
    dlg.m_nAllPads = 1;
    dlg.m_nSetting1 = 1;
    dlg.m_nSetting2 = 1;
    dlg.m_nSetting3 = 1;
    dlg.SetShowFlag(1);
    const int result = dlg.DoModal();
    // The pointer is cleared after the dialog, so it does not hold a port that DevicePortOpen or
    // the destructor may delete.
    dlg.m_pSerial[0] = nullptr;
    if (result != IDOK) {
        // Any result other than IDOK fails step 1; TakeDeviceRecord runs first, before the failure
        // is reported.
        TakeDeviceRecord();
        ReportStep(1, 0);
        return 0;
    }
    const int length = SetAblityCustInfoRes(m_szDevOut, m_szAnswer);
    // the customer's number stays only in the answer
    GFWipeBuffer(m_szDevOut, CPadCustInfoDlg::kAnswerLen);
    AnswerBuilt(length);
    return 0;
}

LRESULT CAblityAuth::OnAblityKioskStatus(WPARAM, LPARAM)
{
    std::memset(m_szDevOut, 0, sizeof m_szDevOut);
    // The presence check sends no input, so the input is zeroed and its length is 0.
    std::memset(m_szDevIn, 0, sizeof m_szDevIn);
    m_nDevInLen = 0;
    if (!m_pKioskDlg)
        m_pKioskDlg = std::make_unique<CKioskReaderDlg>();
    CKioskReaderDlg& dlg = *m_pKioskDlg;
    dlg.m_pSerial[0] = Port();
    dlg.InitVar();
    dlg.m_pInData = m_szDevIn;
    dlg.m_nInLen = 0;
    dlg.m_pOutData = m_szDevOut;
    dlg.m_nJobKind = CKioskReaderDlg::kKindPresence;
    dlg.m_nSetting1 = 0;
    dlg.m_nSetting2 = 0;
    dlg.m_nSetting3 = 0;
    dlg.SetShowFlag(0);
    const int result = dlg.DoModal();
    dlg.m_pSerial[0] = nullptr;
    if (result != IDOK) {
        // whatever the cause, the POS reads "0000" with a blank message and the failure result
        QXFIELD(m_szErrMsg, sizeof m_szErrMsg, "%-4.4s%-64.64s%c", "0000", " ", '\r');
        m_szErrMsg[kErrMsgRecordLen] = '\0';
        ReportStep(1, 0);
        return 0;
    }
    // The success answer is the four characters alone, without CR, unlike every other kind.
    std::memcpy(m_szAnswer, "0000", 4);
    AnswerBuilt(4);
    return 0;
}

LRESULT CAblityAuth::OnAblitySign(WPARAM, LPARAM)
{
    std::memset(m_szDevOut, 0, sizeof m_szDevOut);
    m_nDevInLen = m_nKind == kKindSignFree ? MakeSignFreeMsg(m_pReqMsg, m_nReqLen, m_szDevIn)
                                           : MakeSignReqMsg(m_pReqMsg, m_nReqLen, m_szDevIn);
    int result = 0;
    // With the pad port open, the signature is taken on the pad; otherwise the screen dialog is
    // used, which gets no serial object.
    if (CSerialProc* pad = Port()) {
        if (!m_pSignPadDlg)
            m_pSignPadDlg = std::make_unique<CSignPadDlg>();
        result = RunSignPadTr(*m_pSignPadDlg, pad, m_szDevIn, m_nDevInLen, m_szDevOut, 1, 1, 0);
    } else {
        if (!m_pSignScreenDlg)
            m_pSignScreenDlg = std::make_unique<CSignScreenDlg>();
        result = RunSignScreenTr(*m_pSignScreenDlg, m_szDevIn, 0, m_szDevOut, 1);
    }
    if (result != IDOK) {
        TakeDeviceRecord();
        ReportStep(1, 0);
        return 0;
    }
    const int length = SetAblitySignRes(m_szDevOut, m_szAnswer);
    // Only the record's size is wiped, since the rest of the device output was zeroed before the
    // dialog ran.
    GFWipeBuffer(m_szDevOut, kSignDataRecordSize);
    AnswerBuilt(length);
    return 0;
}

LRESULT CAblityAuth::OnAblityPrintChoice(WPARAM, LPARAM)
{
    char req[kReqCopyWidth];
    RequestCopy(req, kReqCopyWidth);
    std::memset(m_szDevOut, 0, sizeof m_szDevOut);
    // The 256 bytes from offset 4 are MSG1 to MSG4, 64 each, taken from the blank-filled copy so
    // that a short request gives blank lines.
    std::memcpy(m_szDevIn, req + kReqMsgAt, kAblityConfirmInputLen);
    m_nDevInLen = kAblityConfirmInputLen;
    const int ctime = GFDigitsToInt(req + kReqCTimeAt, 2);
    if (!m_pConfirmDlg)
        m_pConfirmDlg = std::make_unique<CMessageConfirmDlg>();
    CMessageConfirmDlg& dlg = *m_pConfirmDlg;
    dlg.m_pSerial[0] = Port();
    dlg.InitVar();
    dlg.m_pInData = m_szDevIn;
    dlg.m_nInLen = m_nDevInLen;
    dlg.m_pOutData = m_szDevOut;
    dlg.m_nJobKind = CMessageConfirmDlg::kKindPad;
    dlg.m_nSetting1 = 1;
    dlg.m_nSetting2 = 1;
    dlg.m_nSetting3 = 1;
    // CTIME "00", blanks or anything outside 1–99 falls back to a 10-second countdown.
    dlg.m_nTimeLimit = ctime >= 1 && ctime <= 99 ? ctime : kPrintCountdownDefault;
    dlg.m_strBtnCaption = "미출력|출력|"_cp.str();
    dlg.SetAnswerLetters("NP");
    dlg.SetShowFlag(1);
    const int result = dlg.DoModal();
    dlg.m_pSerial[0] = nullptr;
    if (result != IDOK) {
        TakeDeviceRecord();
        ReportStep(1, 0);
        return 0;
    }
    std::memset(m_szAnswer, ' ', kAblityPrintAnswerLen);
    // PRINTCHK is the dialog's first output byte, followed by 16 blanks and CR.
    m_szAnswer[0] = m_szDevOut[0];
    m_szAnswer[kAblityPrintAnswerLen - 1] = '\r';
    AnswerBuilt(kAblityPrintAnswerLen);
    return 0;
}

LRESULT CAblityAuth::OnAblityQrRead(WPARAM, LPARAM)
{
    std::memset(m_szDevOut, 0, sizeof m_szDevOut);
    m_nDevInLen = MakeQrReadMsg(m_pReqMsg, m_nReqLen, m_szDevIn);
    CSerialProc* qrPad = Port();
    // The reading mode is set before the dialog opens so that the pad reads only through its QR
    // interface.
    if (qrPad)
        std::memcpy(qrPad->m_szReadMode, kQrReadMode, CSerialProc::kReadModeLength);
    if (!m_pCardDlg)
        m_pCardDlg = std::make_unique<CReaderCardDlg>();
    CReaderCardDlg& dlg = *m_pCardDlg;
    dlg.m_pSerial[0] = qrPad;
    dlg.m_pSerial[1] = nullptr;
    dlg.m_pSerial[2] = nullptr;
    dlg.InitVar();
    dlg.m_pInData = m_szDevIn;
    dlg.m_nInLen = m_nDevInLen;
    dlg.m_pOutData = m_szDevOut;
    dlg.m_nJobKind = CReaderCardDlg::kKindIcCard;
    dlg.m_nScreenMode = 7;
    dlg.m_nSetting1 = 1;
    dlg.m_nSetting2 = 1;
    dlg.m_nSetting3 = 1;
    dlg.SetShowFlag(1);
    const int result = dlg.DoModal();
    dlg.m_pSerial[0] = nullptr;
    if (result != IDOK) {
        TakeDeviceRecord();
        ReportStep(1, 0);
        return 0;
    }
    // The dialog's output length bounds what SetAblityQrRes copies, even when the length digits
    // claim more.
    const int length = SetAblityQrRes(m_szDevOut, dlg.m_nOutLen, m_szAnswer);
    GFWipeBuffer(m_szDevOut, sizeof m_szDevOut);
    AnswerBuilt(length);
    return 0;
}

int CAblityAuth::GetDeviceStatus(int slot, char* entry)
{
    const std::string fn = Fn("GetDeviceStatus");
    DeviceInfo device;
    // The Load result is not checked here; the caller passes only slots whose Load returned 1.
    device.Load(slot);
    std::memset(entry, ' ', kDevEntryLen);
    // Fills the entry's mark letter, its 2-digit port and its 12-byte state text, leaving the
    // other fields blank.
    const auto mark = [&](char letter, const char* state) {
        entry[kDevEntryMarkAt] = letter;
        char port[16];
        std::snprintf(port, sizeof port, "%02d", device.Port);
        std::memcpy(entry + kDevEntryPortAt, port, 2);
        PutText(entry + kDevEntryStateAt, state, 12);
    };
    // A port that does not open marks the entry 'E' and counts as not answered.
    if (!DevicePortOpen(slot)) {
        mark('E', "연결실패"_cp);
        return 0;
    }
    CSerialProc* serial = Serial(slot);
    // A fresh reader dialog for each device, released again below.
    m_pReaderDlg = std::make_unique<CReader1TrDlg>();
    char now[15];
    GFGetNowTime(now);
    std::memset(m_szDevIn, 0, sizeof m_szDevIn);
    std::memcpy(m_szDevIn, now, 14);
    m_nDevInLen = 14;
    std::memset(m_szDevOut, 0, sizeof m_szDevOut);
    int answered = 0;
    // The presence probe alone decides the result. A device that answers it returns 1 and is
    // marked 'S' even when the information request fails.
    if (m_pReaderDlg->RunKind(serial, m_szDevIn, m_nDevInLen, m_szDevOut, CReader1TrDlg::kKindProbe, 1, 0, 0) != IDOK) {
        QXLOG('W', fn.c_str(), "Device[%d] 응답 없음"_cp, slot);
        mark('E', "응답없음"_cp);
    } else {
        answered = 1;
        // The same time input is sent again for the information request; only the output is
        // cleared.
        std::memset(m_szDevOut, 0, sizeof m_szDevOut);
        if (m_pReaderDlg->RunKind(serial, m_szDevIn, m_nDevInLen, m_szDevOut, CReader1TrDlg::kKindInfo, 0, 1, 1) ==
            IDOK) {
            mark('S', "정상동작"_cp);
            std::memcpy(entry + kDevEntryCertAt, m_szDevOut + kInfoCertAt, 16);
            std::memcpy(entry + kDevEntrySwAt, m_szDevOut + kInfoSwAt, 10);
            std::memcpy(entry + kDevEntrySerialAt, m_szDevOut + kInfoSerialAt, 10);
            std::memcpy(entry + kDevEntryLettersAt, m_szDevOut + kInfoLettersAt, 10);
        } else {
            mark('S', "정보없음"_cp);
        }
    }
    // each device gets a dialog and a port of its own
    m_pReaderDlg.reset();
    // Closing the slot's port here means the next device starts without it, and the port slot is
    // cleared if it named this slot.
    m_pSerial[slot - 1].reset();
    if (m_nPortSlot == slot)
        m_nPortSlot = 0;
    return answered;
}

LRESULT CAblityAuth::OnAblityDevStatus(WPARAM, LPARAM)
{
    std::memset(m_szAnswer, ' ', kAblityListAnswerLen);
    int configured = 0;
    int answered = 0;
    // Unconfigured slots are skipped. The loop stops after five configured devices, so any beyond
    // the fifth are not listed.
    for (int slot = 1; slot <= kDeviceSlotCount && configured < kDevListMax; ++slot) {
        DeviceInfo device;
        if (device.Load(slot) != 1)
            continue;
        answered += GetDeviceStatus(slot, m_szAnswer + kAblityListEntriesAt + configured * kDevEntryLen);
        ++configured;
        // A pause after each probed device, before the next port opens.
        qx::SleepMs(kDevStatusPauseMs);
    }
    // Three configured devices with two answering give 'E' and count "03". No configured device at
    // all also gives 'E', with count "00".
    m_szAnswer[kAblityListStatusAt] = configured > 0 && answered == configured ? 'S' : 'E';
    PutNumber(m_szAnswer + kAblityListCountAt, configured, 2);
    m_szAnswer[kAblityListAnswerLen - 1] = '\r';
    AnswerBuilt(kAblityListAnswerLen);
    return 0;
}

LRESULT CAblityAuth::OnMsgEndOperate(WPARAM, LPARAM)
{
    // A failed hand-over reports step 2 as failed, but the answer is wiped either way.
    const bool ok = SetResponse(m_szAnswer, m_nAnswerLen);
    // what the customer entered or showed is in the owner's buffer now
    GFWipeBuffer(m_szAnswer, sizeof m_szAnswer);
    ReportStep(2, ok ? 1 : 0);
    return 0;
}
