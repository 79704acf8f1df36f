/*
 * Runs the reader's payment-time functions as hidden modal jobs of kinds 1 to 7: IC completion,
 * card-number and message encryption, EMV post-processing, and three cash steps (account list,
 * account choice, completion). Each request step reads fixed-offset fields of the caller's input,
 * refuses a length out of range with 8202 before anything is sent, and builds the frame data with
 * FrameData, adding the time and FS separators itself. Each answer parser first passes
 * CheckAnswer, which uses the ParserOf table to compare the running kind and the three-byte answer
 * head, then lays the data into its kind's blank-filled output layout. The cash list, and a cash
 * completion with PIN, carry the pad's key text: AcceptsJob refuses the job with 8204 when none is
 * provisioned, and each request step reads the key again and wipes its local copy.
 */
#include "relay/devices/ReaderAblityDlg.h"

#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/devices/CardReadRecord.h"
#include "relay/devices/DevPad.h"

#include <cstring>

namespace {

constexpr BYTE kCmdIcCompleteReq[3] = {0xE0, 0x04, 0x03};
constexpr BYTE kCmdCardEncReq[3] = {0xE0, 0x02, 0x01};
constexpr BYTE kCmdMsgEncReq[3] = {0xE0, 0x03, 0x01};
constexpr BYTE kCmdEmvAftprocReq[3] = {0xE0, 0x05, 0x01};
constexpr BYTE kCmdCashMultiBankReq[3] = {0xE0, 0x12, 0x03};
constexpr BYTE kCmdCashMultiPickReq[3] = {0xE0, 0x12, 0x05};
constexpr BYTE kCmdCashCompleteReq[3] = {0xE0, 0x12, 0x07};

// Answer time-outs of the requests (seconds); the IC completion has none (job limit only).
constexpr int kIcCompleteTimeoutSec = 0;
constexpr int kCardEncTimeoutSec = 5;
constexpr int kMsgEncTimeoutSec = 5;
constexpr int kEmvTimeoutSec = 7;
constexpr int kCashTimeoutSec = 7;

constexpr int kTimeTextLen = 14;
// The field that carries the key text opens with these two characters.
constexpr char kKeyFieldHead[] = "01";

// Input layouts (offset, width) of the request data.
// Kind 1: the 72-byte input of the card read's IC request; its time (4, 14) is not read.
constexpr int kIcInCode = 0, kIcInCodeW = 2;
// Kind 1 layout: code 0-1, application 2, flag 3, the unused time 4-17, amount 18-29, other 30-39,
// tail 40-71.
constexpr int kIcInApp = 2;
constexpr int kIcInFlag = 3;
constexpr int kIcInAmount = 18, kIcInAmountW = 12;
constexpr int kIcInOther = 30, kIcInOtherW = 10;
constexpr int kIcInTail = 40, kIcInTailW = 32;
// Kind 2: card-number length (1 to 40), the number, 32 further bytes.
constexpr int kEncInLen = 0;
// Kind 2: two length digits at 0-1, the card field at 2-41, sent whole whatever the length, and
// the tail at 42-73.
constexpr int kEncInCard = 2, kEncInCardW = 40;
constexpr int kEncInTail = 42, kEncInTailW = 32;
constexpr int kEncCardMax = 40;
// Kind 3: message length m (1 to 252), the message, 32 further bytes.
constexpr int kMsgInLen = 0;
// Kind 3: four length digits at 0-3, then the message from 4; at most 252 bytes, so it ends by
// 255, and the tail always sits at 256-287.
constexpr int kMsgInText = 4;
constexpr int kMsgInTail = 256, kMsgInTailW = 32;
constexpr int kMsgMax = 252;
// Kind 4: result flag, 4 bytes, EMV data length e (1 to 396), the data, 32 further bytes.
constexpr int kEmvInFlag = 0;
// Kind 4: flag at 0, code at 1-4, four length digits at 5-8, data from 9 of up to 396 bytes
// (ending by 404), and the tail at 405-436.
constexpr int kEmvInCode = 1, kEmvInCodeW = 4;
constexpr int kEmvInLen = 5;
constexpr int kEmvInData = 9;
constexpr int kEmvInTail = 405, kEmvInTailW = 32;
constexpr int kEmvMax = 396;
// Kind 5: card-data length k (at most 19), the card data, the PIN head and block, 32 further bytes.
constexpr int kBankInLen = 0;
// Kind 5: card data from 2 (up to 19 bytes, ending by 20), PIN head at 21-22, PIN block at 23-38,
// tail at 39-70.
constexpr int kBankInCard = 2;
constexpr int kBankInPinHead = 21, kPinHeadW = 2;
constexpr int kBankInPinBlock = 23, kPinBlockW = 16;
constexpr int kBankInTail = 39, kBankInTailW = 32;
// Kind 6: the chosen account, 32 further bytes.
constexpr int kPickInChoice = 0, kPickInChoiceW = 2;
constexpr int kPickInTail = 2, kPickInTailW = 32;
// Kind 7: terminal id, PIN skip ("00": the PIN field is sent), card-data length j (at most 19) and
// data, the PIN head and block, two 32-byte fields.
constexpr int kDoneInTid = 0, kDoneInTidW = 10;
constexpr int kDoneInSkip = 10, kDoneInSkipW = 2;
constexpr int kDoneInLen = 12;
constexpr int kDoneInCard = 14;
constexpr int kDoneInPinHead = 33;
constexpr int kDoneInPinBlock = 35;
constexpr int kDoneInField1 = 51, kDoneInField1W = 32;
constexpr int kDoneInField2 = 83, kDoneInField2W = 32;
constexpr int kCashCardMax = 19;

// Answer layouts (offsets in the output; data offsets count after the three command bytes).
constexpr int kMsgOutHead = 16;     // data bytes 0-15
// Part 1 is placed in two pieces, its first 4 bytes at 16 and the rest at 20, so together it runs
// unbroken from output byte 16.
constexpr int kMsgOutPartHead = 16; // the first 4 bytes of part 1 ...
constexpr int kMsgOutCipher = 20;   // ... and the rest of it, the encrypted message
constexpr int kMsgPartMin = 4, kMsgPartMax = 269;
// EMV output: the flag at byte 0, part 1 (1 to 48 bytes) from byte 1, and the last part (1 to 32
// bytes) from byte 49, ending by byte 80.
constexpr int kEmvOutPart1 = 1, kEmvOutPart1Max = 48;
constexpr int kEmvOutLast = 49, kEmvOutLastMax = 32;
// Account list output: the two count digits at 0-1, then the accounts from byte 2, each
// kAccountWidth bytes wide.
constexpr int kBankOutCount = 0, kBankCountW = 2;
constexpr int kBankOutAccounts = 2;
// Account choice output: a kind letter at 0, a two-digit length at 1-2, and the part from byte 3,
// up to 18 bytes.
constexpr int kPickOutKind = 0;
constexpr int kPickOutLen = 1;
constexpr int kPickOutData = 3;
constexpr int kPickPartMax = 18;

// Each entry holds an answer head, how many of its bytes are compared, and the detail code that
// ParseAnswer then receives.
constexpr DeviceAnswer kAnswers[] = {
    {{0xE0, 0x04, 0x04, 0}, 3, CReaderAblityDlg::kCodeIcComplete},
    {{0xE0, 0x02, 0x02, 0}, 3, CReaderAblityDlg::kCodeCardEnc},
    {{0xE0, 0x03, 0x03, 0}, 3, CReaderAblityDlg::kCodeMsgEnc},
    {{0xE0, 0x05, 0x05, 0}, 3, CReaderAblityDlg::kCodeEmvAftproc},
    {{0xE0, 0x12, 0x04, 0}, 3, CReaderAblityDlg::kCodeCashMultiBank},
    {{0xE0, 0x12, 0x06, 0}, 3, CReaderAblityDlg::kCodeCashMultiPick},
    {{0xE0, 0x12, 0x08, 0}, 3, CReaderAblityDlg::kCodeCashComplete},
};

constexpr DeviceDialogConfig kConfig{
    "CReaderAblityDlg",
    "",
    1,     // one port
    7,     // kinds 1..7
    1,     // running state
    3,     // initialisation answer time-out (s)
    10000, // job limit (ms)
    false, // no countdown
    false, // reading-mode letters blanked at the end
    false, // reader frame log
    false, // reader wording
    IDCANCEL,
    CReaderAblityDlg::kCodeAck,
    CReaderAblityDlg::kCodeNak,
    CReaderAblityDlg::kCodeEsc,
    CReaderAblityDlg::kCodeEot,
    CReaderAblityDlg::kCodeLrc,
    CReaderAblityDlg::kCodeDeviceError,
    CReaderAblityDlg::kCodeUndefined,
    kAnswers,
    static_cast<int>(sizeof kAnswers / sizeof kAnswers[0]),
    false, // a port is needed
    false, // request steps by job kind
    false, // no signature stream
};

// The texts of one answer kind's parser (CP949).
struct ParserTexts
{
    int code;
    int kind;
    const BYTE* command;
    const char* wrongKind;
    const char* wrongCommand;
};

const ParserTexts& ParserOf(int code)
{
    // The heads repeat the kAnswers heads in the same order, so CheckAnswer compares the head that
    // the code was matched by.
    static const BYTE cmds[7][3] = {{0xE0, 0x04, 0x04}, {0xE0, 0x02, 0x02}, {0xE0, 0x03, 0x03}, {0xE0, 0x05, 0x05},
                                    {0xE0, 0x12, 0x04}, {0xE0, 0x12, 0x06}, {0xE0, 0x12, 0x08}};
    static const ParserTexts table[] = {
        {CReaderAblityDlg::kCodeIcComplete, CReaderAblityDlg::kKindIcComplete, cmds[0],
         "리더기 IC카드 완료 응답 처리 작업구분 오류"_cp, "리더기 IC카드 완료 응답 전문 체크 오류"_cp},
        {CReaderAblityDlg::kCodeCardEnc, CReaderAblityDlg::kKindCardEnc, cmds[1],
         "리더기 카드번호 암호화 응답 처리 작업구분 오류"_cp, "리더기 카드번호 암호화 응답 전문 체크 오류"_cp},
        {CReaderAblityDlg::kCodeMsgEnc, CReaderAblityDlg::kKindMsgEnc, cmds[2],
         "리더기 메시지 암호화 응답 처리 작업구분 오류"_cp, "리더기 메시지 암호화 응답 전문 체크 오류"_cp},
        {CReaderAblityDlg::kCodeEmvAftproc, CReaderAblityDlg::kKindEmvAftproc, cmds[3],
         "리더기 IC 후처리 응답 처리 작업구분 오류"_cp, "리더기 IC 후처리 응답 전문 체크 오류"_cp},
        {CReaderAblityDlg::kCodeCashMultiBank, CReaderAblityDlg::kKindCashMultiBank, cmds[4],
         "리더기 CASH 복수계좌 정보 응답 처리 작업구분 오류"_cp, "리더기 CASH 복수계좌 정보 응답 전문 체크 오류"_cp},
        {CReaderAblityDlg::kCodeCashMultiPick, CReaderAblityDlg::kKindCashMultiPick, cmds[5],
         "리더기 현금IC 개시 응답 처리 작업구분 오류"_cp, "리더기 현금IC 개시 응답 전문 체크 오류"_cp},
        {CReaderAblityDlg::kCodeCashComplete, CReaderAblityDlg::kKindCashComplete, cmds[6],
         "리더기 CASH 완료 응답 처리 작업구분 오류"_cp, "리더기 CASH 완료 응답 전문 체크 오류"_cp},
    };
    for (const ParserTexts& p : table) {
        if (p.code == code)
            return p;
    }
    // An unknown code falls back to the IC completion's texts; ParseAnswer passes only the seven
    // known codes.
    return table[0];
}

// The reader dialogs' texts, with this dialog's own words for an undefined main step.
DeviceDialogTexts AblityTexts()
{
    DeviceDialogTexts t = DeviceDialogTexts::Reader();
    // Only the undefined-main-step text is replaced; every other reader text stays as it is.
    t.mainUndefined = "클래스 메인 처리 미정의 수신 오류"_cp;
    return t;
}

// The bytes of data[from..from+count) into out, blanks where the data has none.
void CopyData(BYTE* out, const BYTE* data, int dataLength, int from, int count)
{
    // With dataLength 10, from 0 and count 16, 10 bytes are copied and 6 blanks remain; a from at
    // or past the data's end gives n of zero or below and all blanks.
    std::memset(out, ' ', static_cast<std::size_t>(count));
    const int n = dataLength - from < count ? dataLength - from : count;
    if (n > 0)
        std::memcpy(out, data + from, static_cast<std::size_t>(n));
}

} // namespace

CReaderAblityDlg::CReaderAblityDlg(QWidget* parent) : DeviceDialog<CDialog>(parent) {}

CReaderAblityDlg::~CReaderAblityDlg() = default;

const DeviceDialogConfig& CReaderAblityDlg::Config() const
{
    return kConfig;
}

const DeviceDialogTexts& CReaderAblityDlg::Texts() const
{
    // The texts are built on the first call and shared by every later one.
    static const DeviceDialogTexts texts = AblityTexts();
    return texts;
}

bool CReaderAblityDlg::NeedsKeyText() const
{
    // The account list always sends the key text; the completion sends it only when its skip field
    // is "00", the same test that OnMsrCashCompletereq uses.
    if (m_nJobKind == kKindCashMultiBank)
        return true;
    return m_nJobKind == kKindCashComplete && std::memcmp(m_pInData + kDoneInSkip, "00", kDoneInSkipW) == 0;
}

bool CReaderAblityDlg::AcceptsJob()
{
    if (NeedsKeyText()) {
        char key[kPadKeyTextLen];
        // The key is read here only to learn that one is provisioned and is wiped at once; the
        // request step reads it again when it builds the frame.
        const bool provisioned = CDevPad::GetPadKeyText(key);
        GFWipeBuffer(key, sizeof key);
        if (!provisioned) {
            // the account list and the completion cannot be sent without the pad's key text
            SetErrMsg(8204, GFErrText(8204));
            return false;
        }
    }
    // The init time-out is logged only when setting 1 asks for the initialisation.
    if (m_nSetting1 == 1)
        QXLOG('I', Fn("OnDlgJobStart").c_str(), "리더기 초기화 처리[%d]"_cp, Config().initTimeoutSec);
    return true;
}

void CReaderAblityDlg::OnRequestStep(int kind, int /*device*/)
{
    switch (kind) {
    case kKindIcComplete:
        OnMsrIcCompleteReq();
        break;
    case kKindCardEnc:
        OnMsrCardEncReq();
        break;
    case kKindMsgEnc:
        OnMsrMsgEncReq();
        break;
    case kKindEmvAftproc:
        OnMsrIcEmvAftproc();
        break;
    case kKindCashMultiBank:
        OnMsrCashMultiBank();
        break;
    case kKindCashMultiPick:
        OnMsrCashMultiPick();
        break;
    case kKindCashComplete:
        OnMsrCashCompletereq();
        break;
    default:
        break;
    }
}

void CReaderAblityDlg::RefuseRequest(const char* text)
{
    // Error 8202 is set and the job end is posted, so no request goes out for an input whose
    // length is out of range.
    SetErrMsg(8202, text);
    PostJobEnd(0, 1);
}

void CReaderAblityDlg::OnMsrIcCompleteReq()
{
    const char* in = m_pInData;
    FrameData d;
    d.Put(in + kIcInCode, kIcInCodeW);
    d.Put(in + kIcInApp, 1);
    d.Put(in + kIcInFlag, 1);
    // The reader gets the current time here, not the input's own time at 4-17.
    d.Time();
    d.Put(in + kIcInAmount, kIcInAmountW);
    d.Put(in + kIcInOther, kIcInOtherW);
    d.Fs();
    d.Put(in + kIcInTail, kIcInTailW); // as given: no reading-mode letters here
    SendRequest(1, kCmdIcCompleteReq, 3, d.Data(), d.Count(), kIcCompleteTimeoutSec,
                "리더기 IC카드 개시 요청 Serial Write Error"_cp, "리더기 IC카드 완료 요청 완료"_cp);
}

void CReaderAblityDlg::OnMsrCardEncReq()
{
    const char* in = m_pInData;
    // "16" passes, while "00" and "41" are refused; only the digits are checked, and the 40-byte
    // card field goes out whole.
    const int n = GFDigitsToInt(in + kEncInLen, 2);
    if (n < 1 || n > kEncCardMax) {
        RefuseRequest("리더기 송신 전문 카드번호 길이 오류"_cp);
        return;
    }
    FrameData d;
    d.Time();
    // The two length digits go out as read, after the time.
    d.Put(in + kEncInLen, 2);
    d.Put(in + kEncInCard, kEncInCardW);
    d.Put(in + kEncInTail, kEncInTailW);
    SendRequest(1, kCmdCardEncReq, 3, d.Data(), d.Count(), kCardEncTimeoutSec,
                "리더기 카드번호 암호화 요청 Serial Write Error"_cp, "리더기 카드번호 암호화 요청 완료"_cp);
}

void CReaderAblityDlg::OnMsrMsgEncReq()
{
    const char* in = m_pInData;
    // With "0100", input bytes 4-103 are sent, then FS and the tail read from 256, whatever m is.
    const int m = GFDigitsToInt(in + kMsgInLen, 4);
    if (m < 1 || m > kMsgMax) {
        RefuseRequest("리더기 송신 전문 메시지 길이 오류"_cp);
        return;
    }
    FrameData d;
    d.Time();
    d.Fs();
    d.Put(in + kMsgInLen, 4);
    d.Put(in + kMsgInText, m);
    d.Fs();
    d.Put(in + kMsgInTail, kMsgInTailW);
    SendRequest(1, kCmdMsgEncReq, 3, d.Data(), d.Count(), kMsgEncTimeoutSec,
                "리더기 메시지 암호화 요청 Serial Write Error"_cp, "리더기 메시지 암호화 요청 완료"_cp);
}

void CReaderAblityDlg::OnMsrIcEmvAftproc()
{
    const char* in = m_pInData;
    // With "0200", data bytes 9-208 are sent; 0 or more than 396 is refused.
    const int e = GFDigitsToInt(in + kEmvInLen, 4);
    if (e < 1 || e > kEmvMax) {
        RefuseRequest("리더기 IC 후처리 요청 길이 오류"_cp);
        return;
    }
    FrameData d;
    d.Time();
    d.Put(in + kEmvInFlag, 1);
    d.Put(in + kEmvInCode, kEmvInCodeW);
    d.Fs();
    d.Put(in + kEmvInLen, 4);
    d.Put(in + kEmvInData, e);
    d.Fs();
    d.Put(in + kEmvInTail, kEmvInTailW);
    SendRequest(1, kCmdEmvAftprocReq, 3, d.Data(), d.Count(), kEmvTimeoutSec,
                "리더기 IC 후처리 요청 Serial Write Error"_cp, "리더기 IC 후처리 요청 완료"_cp);
}

void CReaderAblityDlg::OnMsrCashMultiBank()
{
    const char* in = m_pInData;
    // a longer length would send bytes of the PIN field as card data
    const int k = GFDigitsToInt(in + kBankInLen, 2);
    // There is no lower bound: "00" sends no card bytes, and the FS follows at once.
    if (k > kCashCardMax) {
        RefuseRequest("리더기 송신 전문 카드정보 길이 오류"_cp);
        return;
    }
    char key[kPadKeyTextLen];
    // A missing key ends the job with 8204 here as well, even though AcceptsJob checked.
    if (!CDevPad::GetPadKeyText(key)) {
        SetErrMsg(8204, GFErrText(8204));
        PostJobEnd(0, 1);
        return;
    }
    FrameData d;
    d.Put(in + kBankInCard, k);
    d.Fs();
    // The key field is "01" and the key text, followed by the PIN head and block, and closed by
    // FS.
    d.Put(kKeyFieldHead, 2);
    d.Put(key, kPadKeyTextLen);
    // The local key array is wiped as soon as it has been put into the frame data.
    GFWipeBuffer(key, sizeof key);
    d.Put(in + kBankInPinHead, kPinHeadW);
    d.Put(in + kBankInPinBlock, kPinBlockW);
    d.Fs();
    d.Put(in + kBankInTail, kBankInTailW);
    SendRequest(1, kCmdCashMultiBankReq, 3, d.Data(), d.Count(), kCashTimeoutSec,
                "리더기 CASH 복수계좌 정보 요청 Serial Write Error"_cp, "리더기 CASH 복수계좌 정보 요청 완료"_cp);
}

void CReaderAblityDlg::OnMsrCashMultiPick()
{
    const char* in = m_pInData;
    FrameData d;
    // This kind has no length to check: the choice, FS, then the tail.
    d.Put(in + kPickInChoice, kPickInChoiceW);
    d.Fs();
    d.Put(in + kPickInTail, kPickInTailW);
    SendRequest(1, kCmdCashMultiPickReq, 3, d.Data(), d.Count(), kCashTimeoutSec,
                "리더기 CASH 복수계좌 정보 요청 Serial Write Error"_cp, "리더기 CASH 복수계좌 정보 요청 완료"_cp);
}

void CReaderAblityDlg::OnMsrCashCompletereq()
{
    const char* in = m_pInData;
    const int j = GFDigitsToInt(in + kDoneInLen, 2);
    if (j > kCashCardMax) {
        RefuseRequest("리더기 송신 전문 카드정보 길이 오류"_cp);
        return;
    }
    // "00" means the PIN field is sent; any other value leaves it out, so skip "01" gives time,
    // tid, "01", FS, card, FS, FS, field 1, FS, field 2.
    const bool withPin = std::memcmp(in + kDoneInSkip, "00", kDoneInSkipW) == 0;
    FrameData d;
    d.Time();
    d.Put(in + kDoneInTid, kDoneInTidW);
    d.Put(in + kDoneInSkip, kDoneInSkipW);
    d.Fs();
    d.Put(in + kDoneInCard, j);
    d.Fs();
    if (withPin) {
        char key[kPadKeyTextLen];
        // The same 8204 end as in the account list.
        if (!CDevPad::GetPadKeyText(key)) {
            SetErrMsg(8204, GFErrText(8204));
            PostJobEnd(0, 1);
            return;
        }
        d.Put(kKeyFieldHead, 2);
        d.Put(key, kPadKeyTextLen);
        GFWipeBuffer(key, sizeof key);
        d.Put(in + kDoneInPinHead, kPinHeadW);
        d.Put(in + kDoneInPinBlock, kPinBlockW);
    }
    d.Fs();
    d.Put(in + kDoneInField1, kDoneInField1W);
    d.Fs();
    d.Put(in + kDoneInField2, kDoneInField2W);
    SendRequest(1, kCmdCashCompleteReq, 3, d.Data(), d.Count(), kCashTimeoutSec,
                "리더기 CASH 완료 요청 Serial Write Error"_cp, "리더기 CASH 완료 요청 완료"_cp);
}

bool CReaderAblityDlg::ParseAnswer(int device, int code)
{
    switch (code) {
    case kCodeIcComplete:
        return SetMsrIcCompleteRes(device);
    case kCodeCardEnc:
        return SetMsrCardEncRes(device);
    case kCodeMsgEnc:
        return SetMsrMsgEncRes(device);
    case kCodeEmvAftproc:
        return SetMsrEmvAftprocRes(device);
    case kCodeCashMultiBank:
        return SetCashMultiBankRes(device);
    case kCodeCashMultiPick:
        return SetCashMultiPickRes(device);
    case kCodeCashComplete:
        return SetCashCompleteRes(device);
    default:
        // A detail code outside the seven answers is refused with 8301.
        SetErrMsg(8301, Texts().undefined);
        return false;
    }
}

const BYTE* CReaderAblityDlg::AnswerData() const
{
    // Data starts after the three command bytes, and its length is counted the same way.
    return Kept(1).m_szData + kFrameDataOffset;
}

int CReaderAblityDlg::AnswerDataLength() const
{
    return Kept(1).DataLength(3);
}

bool CReaderAblityDlg::CheckAnswer(int code)
{
    const ParserTexts& p = ParserOf(code);
    // The kind is checked first and then the head; each failure sets 8301 with its own text.
    if (m_nJobKind != p.kind) {
        SetErrMsg(8301, p.wrongKind);
        return false;
    }
    if (!Kept(1).HasCommand(p.command, 3)) {
        SetErrMsg(8301, p.wrongCommand);
        return false;
    }
    return true;
}

bool CReaderAblityDlg::SetMsrIcCompleteRes(int device)
{
    if (!CheckAnswer(kCodeIcComplete))
        return false;
    // BuildCardReadRecord writes the record into m_szResult and names the first part that fails;
    // each failure is reported as 8202 with that part named in the text.
    switch (BuildCardReadRecord(AnswerData(), AnswerDataLength(), kIcCompleteRule, m_szResult)) {
    case CardRecordCheck::Ok:
        break;
    case CardRecordCheck::Part1:
        SetErrMsg(8202, "리더기 IC카드 완료 응답 전문(암호화카드) 체크 오류"_cp);
        return false;
    case CardRecordCheck::Part2:
        SetErrMsg(8202, "리더기 IC카드 완료 응답 전문(Track2정보) 체크 오류"_cp);
        return false;
    case CardRecordCheck::Emv:
        SetErrMsg(8202, "리더기 IC카드 완료 응답 전문(EMV데이터) 체크 오류"_cp);
        return false;
    }
    SetResult(m_szResult, kIcCompleteAnswerLen, device);
    QXLOG('I', Fn("SetMsrIcCompleteRes").c_str(), "리더기 IC카드 완료 응답 전문 Set[길이:%d]"_cp, m_nResultLen);
    return true;
}

bool CReaderAblityDlg::SetMsrCardEncRes(int device)
{
    if (!CheckAnswer(kCodeCardEnc))
        return false;
    // every byte goes on to the approval server: a short answer is not completed with blanks
    if (AnswerDataLength() < kCardEncMinData) {
        SetErrMsg(8301, ParserOf(kCodeCardEnc).wrongCommand);
        return false;
    }
    // The first kCardEncAnswerLen data bytes are copied, with blanks wherever the data stops
    // short.
    CopyData(m_szResult, AnswerData(), AnswerDataLength(), 0, kCardEncAnswerLen);
    SetResult(m_szResult, kCardEncAnswerLen, device);
    QXLOG('I', Fn("SetMsrCardEncRes").c_str(), "리더기 카드번호 암호화 응답 전문 Set[길이:%d]"_cp, m_nResultLen);
    return true;
}

bool CReaderAblityDlg::SetMsrMsgEncRes(int device)
{
    if (!CheckAnswer(kCodeMsgEnc))
        return false;
    const BYTE* data = AnswerData();
    const int length = AnswerDataLength();
    int start = 0;
    int part = 0;
    // The memcpy below takes four bytes from the part, so a part shorter than 4, longer than 269
    // or not found is refused with 8202.
    if (!FindClosedPart(data, length, 0, 1, start, part) || part < kMsgPartMin || part > kMsgPartMax) {
        SetErrMsg(8202, "리더기 메시지 암호화 응답 암호화 전문 체크 오류"_cp);
        return false;
    }
    std::memset(m_szResult, ' ', kMsgEncAnswerLen);
    CopyData(m_szResult, data, length, 0, kMsgOutHead);
    // A part of 100 bytes puts its first 4 at 16-19 and the other 96 at 20-115.
    std::memcpy(m_szResult + kMsgOutPartHead, data + start, kMsgPartMin);
    std::memcpy(m_szResult + kMsgOutCipher, data + start + kMsgPartMin, static_cast<std::size_t>(part - kMsgPartMin));
    SetResult(m_szResult, kMsgEncAnswerLen, device);
    QXLOG('I', Fn("SetMsrMsgEncRes").c_str(), "리더기 메시지 암호화 응답 전문 Set[길이:%d]"_cp, m_nResultLen);
    return true;
}

bool CReaderAblityDlg::SetMsrEmvAftprocRes(int device)
{
    if (!CheckAnswer(kCodeEmvAftproc))
        return false;
    const BYTE* data = AnswerData();
    const int length = AnswerDataLength();
    // a missing or longer part leaves its place blank: the caller goes on either way
    std::memset(m_szResult, ' ', kEmvAftprocAnswerLen);
    // The flag byte comes from data byte 0, and stays blank when the data is empty.
    CopyData(m_szResult, data, length, 0, 1);
    int start = 0;
    int part = 0;
    // Without part 1, both places stay blank and the answer is still accepted.
    if (FindClosedPart(data, length, 0, 1, start, part)) {
        if (part >= 1 && part <= kEmvOutPart1Max)
            std::memcpy(m_szResult + kEmvOutPart1, data + start, static_cast<std::size_t>(part));
        // the last part runs from the second FS to the ETX
        const int from = start + part + 1;
        // With start 2, part 10 and length 40, from is 13 (past the FS after part 1), and the last
        // 27 bytes go to output 49-75.
        const int last = length - from;
        if (last >= 1 && last <= kEmvOutLastMax)
            std::memcpy(m_szResult + kEmvOutLast, data + from, static_cast<std::size_t>(last));
    }
    SetResult(m_szResult, kEmvAftprocAnswerLen, device);
    QXLOG('I', Fn("SetMsrEmvAftprocRes").c_str(), "리더기 IC 후처리 응답 전문 Set[길이:%d]"_cp, m_nResultLen);
    return true;
}

bool CReaderAblityDlg::SetCashMultiBankRes(int device)
{
    if (!CheckAnswer(kCodeCashMultiBank))
        return false;
    const BYTE* data = AnswerData();
    const int length = AnswerDataLength();
    std::memset(m_szResult, ' ', kCashMultiBankAnswerLen);
    // The count is read from the first two data bytes, which are blank when the data is shorter.
    CopyData(m_szResult + kBankOutCount, data, length, 0, kBankCountW);
    int count = GFDigitsToInt(reinterpret_cast<const char*>(m_szResult + kBankOutCount), kBankCountW);
    // A count of "15" becomes 12, and "12" is written over the digits.
    if (count > kMaxAccounts) {
        // only twelve fit: the count says what the output carries
        count = kMaxAccounts;
        std::memcpy(m_szResult + kBankOutCount, "12", kBankCountW);
    }
    for (int i = 0; i < count; ++i) {
        int start = 0;
        int part = 0;
        // Account i is part i counted after the count field and goes to 2 + kAccountWidth × i; a
        // missing, empty or over-wide part leaves its slot blank.
        if (FindClosedPart(data, length, kBankCountW, i, start, part) && part >= 1 && part <= kAccountWidth)
            std::memcpy(m_szResult + kBankOutAccounts + kAccountWidth * i, data + start,
                        static_cast<std::size_t>(part));
    }
    SetResult(m_szResult, kCashMultiBankAnswerLen, device);
    QXLOG('I', Fn("SetCashMultiBankRes").c_str(), "리더기 CASH 복수계좌 정보 응답 전문 Set[길이:%d]"_cp, m_nResultLen);
    return true;
}

bool CReaderAblityDlg::SetCashMultiPickRes(int device)
{
    if (!CheckAnswer(kCodeCashMultiPick))
        return false;
    const BYTE* data = AnswerData();
    int start = 0;
    int part = 0;
    // Part 0 is counted from the data's start; a part over 18 bytes is refused with 8202, while an
    // empty part passes.
    if (!FindClosedPart(data, AnswerDataLength(), 0, 0, start, part) || part > kPickPartMax) {
        SetErrMsg(8202, ParserOf(kCodeCashMultiPick).wrongCommand);
        return false;
    }
    std::memset(m_szResult, ' ', kCashMultiPickAnswerLen);
    m_szResult[kPickOutKind] = 'N';
    // The length becomes two digits: part 7 gives "07", and part 18 gives "18".
    m_szResult[kPickOutLen] = static_cast<BYTE>('0' + part / 10);
    m_szResult[kPickOutLen + 1] = static_cast<BYTE>('0' + part % 10);
    // Part 0 copies nothing and leaves the data place blank.
    if (part > 0)
        std::memcpy(m_szResult + kPickOutData, data + start, static_cast<std::size_t>(part));
    SetResult(m_szResult, kCashMultiPickAnswerLen, device);
    QXLOG('I', Fn("SetCashMultiPickRes").c_str(), "리더기 현금IC 개시 응답 전문 Set[길이:%d]"_cp, m_nResultLen);
    return true;
}

bool CReaderAblityDlg::SetCashCompleteRes(int device)
{
    if (!CheckAnswer(kCodeCashComplete))
        return false;
    // the job sends all 181 bytes on to the approval server
    if (AnswerDataLength() < kCashCompleteMinData) {
        SetErrMsg(8301, ParserOf(kCodeCashComplete).wrongCommand);
        return false;
    }
    std::memset(m_szResult, ' ', kCashCompleteAnswerLen);
    // Exactly kCashCompleteMinData bytes are copied; the rest of the answer length stays blank.
    CopyData(m_szResult, AnswerData(), AnswerDataLength(), 0, kCashCompleteMinData);
    SetResult(m_szResult, kCashCompleteAnswerLen, device);
    QXLOG('I', Fn("SetCashCompleteRes").c_str(), "리더기 CASH 완료 응답 전문 Set[길이:%d]"_cp, m_nResultLen);
    return true;
}
