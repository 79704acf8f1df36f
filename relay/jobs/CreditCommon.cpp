/*
 * Holds the shared machinery of the credit card jobs. Free functions build device and server
 * requests and fill the work record from device and server answers; CCreditJobBase runs the steps
 * that call them. Credit() rebuilds a CreditJobData view over the job's own buffers on every call.
 * Card steps write the source, entry kind and card data into the work record, and SetCvmChoice
 * then sets its PIN and signature flags. Later steps read those flags: the PIN pad sets the PIN
 * flag to 'Y', SetSignData sets the signature flag to 'Y', MakeCreditAuth reads them to fill the
 * telegram, and SetCreditRes sets the EMV flag that decides whether EMV after-processing runs.
 */
#include "relay/jobs/CreditCommon.h"

#include "platform/Clock.h"
#include "relay/core/CommonFn.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/core/SerialProc.h"
#include "relay/core/SharedRecords.h"
#include "relay/devices/MessageSelectDlg.h"
#include "relay/devices/PadAblity1TrDlg.h"
#include "relay/devices/ReaderCardDlg.h"
#include "relay/devices/ReaderAblityDlg.h"
#include "relay/devices/SignPadDlg.h"
#include "relay/devices/SignScreenDlg.h"
#include "relay/jobs/AntiCancel.h"
#include "relay/jobs/JobBase.h"
#include "relay/jobs/JobHead.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Gives the "Class::method" form used as the log source.
std::string LogName(const CreditJobData& d, const char* method)
{
    return std::string(d.ClassName) + "::" + method;
}

// Yields a blank for a missing request or an offset past its end, so a short request reads as
// blank fields.
char RequestChar(const CreditJobData& d, int offset)
{
    return d.Request && offset < d.RequestLength ? d.Request[offset] : ' ';
}

// The text at `at`, the rest of the field as it was (blank in a blank-filled input).
void PutText(char* out, int at, const char* text)
{
    std::memcpy(out + at, text, std::strlen(text));
}

// Digits of a non-negative value, zero-filled to width (written by hand: the value may exceed int).
void PutDigits(char* out, int64_t value, int width)
{
    // Digits are filled from the right, and digits beyond the width are dropped; for example,
    // 12345 at width 3 writes "345".
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

// Writes the answer slot's software version and serial number into the work record, where
// MakeCreditAuth copies them into the head.
void CopySlotIdentity(const CreditJobData& d)
{
    CJobBase::GetSlotSwVersion(d.AnswerSlot, d.Work + kCwrSwVersion);
    CJobBase::GetSlotSerialNo(d.AnswerSlot, d.Work + kCwrSerialNo);
}

// 'Y' always asks for a signature, and 'R' does so only when the form has SignOnReuseKbn set. 'N'
// never asks. Any other value, including an 'R' without that setting, asks only when the total is
// above kSignFreeAmount.
char SignByKbn(const CreditJobData& d)
{
    const char kbn = RequestChar(d, kPcrSignKbn);
    if (kbn == 'Y' || (kbn == 'R' && d.Form->SignOnReuseKbn))
        return 'C';
    if (kbn == 'N')
        return 'N';
    return d.TotalAmount > kSignFreeAmount ? 'C' : 'N';
}

} // namespace

// A value out of range writes nothing, so the caller's field keeps its earlier contents.
bool PutCreditAmount(char* out, int64_t value)
{
    if (value < 0 || value > kMaxCreditAmount)
        return false;
    PutDigits(out, value, kPcrAmountWidth);
    return true;
}

// Returns 0 for a missing request or one too short for the code field.
int GetTelegramCode(const char* request, int requestLength)
{
    if (!request || requestLength < kPcrMsgTypeWidth)
        return 0;
    return GFDigitsToInt(request + kPcrMsgType, kPcrMsgTypeWidth);
}

// Sums the amount, tax and service fields, each kPcrAmountWidth digits long; for example, 1000 +
// 100 + 0 gives 1100. A request that cannot hold the service field gives 0.
int64_t GetTotalAmount(const char* request, int requestLength)
{
    if (!request || requestLength < kPcrService + kPcrAmountWidth)
        return 0;
    int64_t total = 0;
    for (int at : {kPcrAmount, kPcrTax, kPcrService})
        total += GFDigitsToInt(request + at, kPcrAmountWidth);
    return total;
}

// Approval is 1 only for codes 1010 to 1012; every other code counts as a cancellation or other
// request.
void SetTelegramCode(CreditJobData& d)
{
    d.TelegramCode = GetTelegramCode(d.Request, d.RequestLength);
    d.Approval = d.TelegramCode >= 1010 && d.TelegramCode <= 1012 ? 1 : 0;
    d.TotalAmount = GetTotalAmount(d.Request, d.RequestLength);
}

// Layout: a 2-character request code, the mode, an approval flag ('0' approval, '1' other), 14
// characters of the current time, a 12-digit total, and the terminal ID at offset 30.
int MakeMsrCardReq(const CreditJobData& d, const char* requestCode, char mode, char* out)
{
    std::memset(out, ' ', kMsrCardReqLen);
    std::memcpy(out, requestCode, 2);
    out[2] = mode;
    out[3] = d.Approval == 1 ? '0' : '1';
    char now[15];
    GFGetNowTime(now);
    std::memcpy(out + 4, now, 14);
    PutDigits(out + 18, d.TotalAmount, 12);
    CopyRequestField(out + 30, d.Request, d.RequestLength, kPcrTid, kPcrTidWidth);
    return kMsrCardReqLen;
}

// The first two track characters give the data's length in digits; for example, "37" copies 37
// characters to out + 2. The length is capped so the copy fits after the prefix.
int MakeCardEncReq(const CreditJobData& d, char* out)
{
    std::memset(out, ' ', kCardEncReqLen);
    CopyRequestField(out, d.Request, d.RequestLength, kPcrTrack2, 2);
    // When the request cannot hold those two digits, n is 0 and only the blank-filled record is
    // sent.
    int n = d.Request && d.RequestLength >= kPcrTrack2 + 2 ? GFDigitsToInt(d.Request + kPcrTrack2, 2) : 0;
    if (n > kCardEncReqLen - 2)
        n = kCardEncReqLen - 2;
    if (n > 0)
        CopyRequestField(out + 2, d.Request, d.RequestLength, kPcrTrack2 + 2, n);
    return kCardEncReqLen;
}

// Marks the source 'E' and takes the entry kind from the request's WCC. When the answer is too
// short, the certificate number and card data keep what they held. The function always returns 1.
int SetMsrCardEnc(CreditJobData& d, const char* answer, int answerLength)
{
    char* w = d.Work;
    w[kCwrSource] = 'E';
    w[kCwrEntryKind] = RequestChar(d, kPcrWcc);
    CopySlotIdentity(d);
    if (answerLength >= kCraCertNoWidth + kCwrCardDataWidth) {
        std::memcpy(w + kCwrCertNo, answer, kCwrCertNoWidth);
        std::memcpy(w + kCwrCardData, answer + kCwrCertNoWidth, kCwrCardDataWidth);
    }
    SetCvmChoice(d);
    return 1;
}

// Marks the source 'N' and the entry kind 'S', and takes the card data from the request's track
// field.
int SetPosCardData(CreditJobData& d)
{
    char* w = d.Work;
    w[kCwrSource] = 'N';
    w[kCwrEntryKind] = 'S';
    CopyRequestField(w + kCwrCardData, d.Request, d.RequestLength, kPcrTrack2, kPcrTrack2Width);
    // A slot of 0 means no certified reader was found; the identity and certificate number are
    // then left as they were.
    d.AnswerSlot = CJobBase::FindCertifiedSlot();
    if (d.AnswerSlot != 0) {
        CopySlotIdentity(d);
        CJobBase::GetSlotCertNo(d.AnswerSlot, w + kCwrCertNo);
    }
    SetCvmChoice(d);
    return 1;
}

// Rejects an answer shorter than a full card answer, and a chip block longer than the work record
// can hold, before anything is written to the work record.
int SetMsrIcCardReq(CreditJobData& d, const char* answer, int answerLength, const char* logName)
{
    const std::string fn = LogName(d, logName);
    if (!answer || answerLength < kCraLen) {
        GFSetErrMsg(8204, "리더기 IC카드 응답 데이터 길이 오류"_cp, d.ErrRecord);
        return 0;
    }
    // the work field holds 1020 characters of EMV data: a longer chip block cannot be sent whole
    if (answer[kCraChip] == 'Y' && GFDigitsToInt(answer + kCraEmv, 4) > kCwrEmvMaxData) {
        GFSetErrMsg(8202, "리더기 IC카드 개시 응답 전문(EMV데이터) 체크 오류"_cp, d.ErrRecord);
        return 0;
    }
    char* w = d.Work;
    w[kCwrSource] = 'M';
    CopySlotIdentity(d);
    std::memcpy(w + kCwrCertNo, answer + kCraCertNo, kCraCertNoWidth);
    const char entry = answer[kCraEntry];
    const bool codeCards = d.Form->CodeCardRules;
    // With code card rules on, 'Q' and 'B' are both stored as 'Q' and 'K' is stored as 'A'; every
    // other entry kind is stored as given.
    w[kCwrEntryKind] = !codeCards ? entry : (entry == 'Q' || entry == 'B') ? 'Q' : entry == 'K' ? 'A' : entry;
    std::memcpy(w + kCwrFlags, answer + kCraFlags, kCraFlagsWidth);
    std::memcpy(w + kCwrCardData, answer + kCraCardData, kCraCardDataWidth);
    std::memcpy(w + kCwrSecond, answer + kCraSecond, kCraSecondWidth);
    std::memcpy(w + kCwrEmv, answer + kCraEmv, kCwrEmvWidth);
    // App cards and barcodes need at least 16 characters of card data and an EMV field whose
    // length reads exactly 21; either failure stops the read with 8204.
    if (codeCards && (entry == 'Q' || entry == 'B' || entry == 'K')) {
        // an app card or barcode: encrypted data and a 21-character code
        if (GFDigitsToInt(answer + kCraCardData, 2) < 16) {
            GFSetErrMsg(8204, "암호화 카드 정보 데이터 오류"_cp, d.ErrRecord);
            return 0;
        }
        if (GFDigitsToInt(w + kCwrEmv, 4) != 21) {
            GFSetErrMsg(8204, "App카드 바코드 데이터 오류"_cp, d.ErrRecord);
            return 0;
        }
    }
    // The request itself is rewritten, so the head MakeCreditAuth builds and the PIN choice below
    // both see the UnionPay code: 1010 becomes 1012 and 1050 becomes 1052.
    if (answer[kCraUnionPay] == 'P' && d.Request && d.RequestLength >= kPcrMsgTypeWidth) {
        if (d.TelegramCode == 1010) {
            std::memcpy(d.Request + kPcrMsgType, "1012", 4);
            d.TelegramCode = 1012;
            QXLOG('I', fn.c_str(), "신용승인 -> 해외 은련승인 변환 완료"_cp);
        } else if (d.TelegramCode == 1050) {
            std::memcpy(d.Request + kPcrMsgType, "1052", 4);
            d.TelegramCode = 1052;
            QXLOG('I', fn.c_str(), "신용취소 -> 해외 은련취소 변환 완료"_cp);
        }
    }
    if (codeCards && entry == 'S' && answer[kCraUnionPay] == 'x')
        std::memcpy(w + kCwrCardData, "00", 2);
    SetCvmChoice(d);
    return 1;
}

// Keeps at most kChoiceKeptWidth characters of the answer, on a field blanked first.
CreditChoiceForm SetMsrIcCardReqChoice(CreditJobData& d, const char* answer, int answerLength, int labelCheck)
{
    char* w = d.Work;
    std::memset(w + kCwrChoice, ' ', kCwrChoiceWidth);
    const int n = answerLength < kChoiceKeptWidth ? answerLength : kChoiceKeptWidth;
    if (answer && n > 0)
        std::memcpy(w + kCwrChoice, answer, static_cast<size_t>(n));
    // An answer starting with 'F' is a fallback: the application is marked 'F' and no label list
    // is shown.
    if (w[kCwrChoice] == 'F') {
        w[kCwrApplication] = 'F';
        return CreditChoiceForm::Fallback;
    }
    // With label checking off, the first application is taken at once; the caller still receives
    // Label.
    if (labelCheck == 0) {
        QXLOG('I', LogName(d, "SetMsrIcCardReqChoice").c_str(), "카드 멀티 AID Default 처리"_cp);
        w[kCwrApplication] = '1';
    }
    return CreditChoiceForm::Label;
}

int MakeLabelSelectReq(CreditJobData& d, char* out)
{
    // An empty list means no valid count; the first application is then chosen without asking.
    const int length = MakeLabelSelectList(d.Work + kCwrChoice, out);
    if (length == 0)
        d.Work[kCwrApplication] = '1';
    return length;
}

int MakeLabelSelectList(const char* choice, char* out)
{
    // The count is the low nibble of its character, so '3' gives 3; only 1 to 10 entries are
    // accepted.
    const int count = choice[kChoiceCount] & 0x0F;
    if (count < 1 || count > 10)
        return 0;
    std::memset(out, ' ', kLabelSelectReqLen);
    // Layout: a 2-digit count, a 64-character title at offset 2, then one 64-character line per
    // entry from offset 66.
    PutDigits(out, count, 2);
    QXFIELD(out + 2, 64 + 1, "%-64.64s", "카드 AID 선택"_cp);
    // each entry's last 16 characters are its label
    for (int i = 0; i < count; ++i)
        std::memcpy(out + 66 + 64 * i, choice + kChoiceEntries + kChoiceEntryWidth * i + 1, kChoiceLabelWidth);
    return kLabelSelectReqLen;
}

// The telegram code and the source are tested first; the UnionPay, chip and CVM fields matter only
// for a reader read ('M').
void SetCvmChoice(CreditJobData& d)
{
    char* w = d.Work;
    const int code = d.TelegramCode;
    const char source = w[kCwrSource];
    const bool unionPay = w[kCwrUnionPay] == 'P';
    const bool chip = w[kCwrChip] == 'Y';
    const char cvm = w[kCwrCvm];
    char pin = 'N';
    char sign = SignByKbn(d);
    // Code 1060 never asks for a PIN; its signature comes from SignByKbn.
    if (code == 1060) {
        pin = 'N';
    } else if (source == 'E' || (source == 'M' && !unionPay)) {
        pin = (code == 1012 || code == 1052) ? 'C' : 'N';
    } else if (source == 'M' && !chip) {
        pin = 'C';
    } else if (source == 'M') {
        // a UnionPay chip: the card's own verification choice decides both
        pin = (cvm == '2' || cvm == '3') ? 'C' : 'N';
        sign = (cvm == '1' || cvm == '3') ? 'C' : 'N';
    }
    // 'C' means the step will ask; the PIN and sign steps overwrite these flags with 'Y' once they
    // hold data.
    w[kCwrPinFlag] = pin;
    w[kCwrSignFlag] = sign;
}

int MakePadPinReq(const CreditJobData& d, char* out)
{
    std::memset(out, ' ', kPadPinReqLen);
    // The 19 characters after the first character of the second track field, followed by "0206".
    std::memcpy(out, d.Work + kCwrSecond + 1, 19);
    std::memcpy(out + 19, "0206", 4);
    char amount[40];
    GFFormatAmount(amount, sizeof amount, static_cast<double>(d.TotalAmount));
    const size_t len = std::strlen(amount);
    // When the formatted amount ends with '.', that dot is dropped before "원" is appended.
    if (len > 0 && amount[len - 1] == '.')
        amount[len - 1] = '\0';
    QXFIELD(out + 23, 64 + 1, "%s원"_cp, amount);
    // The three prompt lines start 64 apart, at 87, 151 and 215, and the form's 2-character tail
    // goes at 279.
    PutText(out, 87, "핀번호 입력"_cp);
    PutText(out, 151, "고객 비밀번호는"_cp);
    PutText(out, 215, "안전하게 처리 됨"_cp);
    std::memcpy(out + 279, d.Form->PinReqTail, 2);
    return kPadPinReqLen;
}

int MakeSignReq(const CreditJobData& d, bool onPad, char* out)
{
    // An amount outside 0 to kMaxSignAmount stops here with 8202, and the caller sees length 0.
    if (d.TotalAmount < 0 || d.TotalAmount > kMaxSignAmount) {
        GFSetErrMsg(8202, "서명 요청 금액 오류"_cp, d.ErrRecord);
        return 0;
    }
    std::memset(out, ' ', kSignReqLen);
    // The pad's request starts with '0', and both requests carry a 9-digit amount.
    out[0] = onPad ? '0' : ' ';
    PutDigits(out + 1, d.TotalAmount, 9);
    if (!onPad)
        return kSignReqLen;
    // A pad without prompts is sent only the form's request length.
    if (!d.Form->PadSignPrompts)
        return d.Form->PadSignReqLen;
    PutText(out, 138, "고객의 서명은"_cp);
    PutText(out, 202, "안전하게 처리 됨"_cp);
    return kSignReqLen;
}

int SetSignData(CreditJobData& d, const char* record)
{
    const char* length = record + kSignDataLengthOffset;
    // The length field must be four digits and no more than the work record holds; otherwise the
    // copies below would run past the signature field.
    for (int i = 0; i < 4; ++i) {
        if (length[i] < '0' || length[i] > '9') {
            GFSetErrMsg(8202, "패드 응답 데이터 서명 길이 오류"_cp, d.ErrRecord);
            return 0;
        }
    }
    if (GFDigitsToInt(length, 4) > kCwrSignDataWidth) {
        GFSetErrMsg(8202, "패드 응답 데이터 서명 길이 오류"_cp, d.ErrRecord);
        return 0;
    }
    // the held record may be the source itself ("R"): copy through a local record
    char copy[kSignDataRecordSize];
    std::memcpy(copy, record, sizeof copy);
    std::memcpy(SignDataRecord, copy, sizeof copy);
    char* w = d.Work;
    // 'Y' tells MakeCreditAuth to send the signature.
    w[kCwrSignFlag] = 'Y';
    std::memcpy(w + kCwrSignProduct, copy + kSignDataProductOffset, kCwrSignProductWidth);
    std::memcpy(w + kCwrSignLength, copy + kSignDataLengthOffset, 4);
    std::memcpy(w + kCwrSignData, copy + kSignDataDataOffset, kCwrSignDataWidth);
    // The local copy held signature data, so it is wiped before returning.
    GFWipeBuffer(copy, sizeof copy);
    return 1;
}

int MakePadFailChoiceMsg(char* out)
{
    // A fixed question for the pad: a 2-digit header, four 64-character lines, a 32-character
    // button list and two answer keys ("YN").
    std::memset(out, ' ', kPadFailChoiceLen);
    PutDigits(out, 10, 2);
    QXFIELD(out + 2, 65, "%-64.64s", "서명패드 응답없음"_cp);
    QXFIELD(out + 66, 65, "%-64.64s", "전표에 직접 서명을 받으세요."_cp);
    QXFIELD(out + 130, 65, "%-64.64s", "");
    QXFIELD(out + 194, 65, "%-64.64s", "거래를 계속 진행하시겠습니까?"_cp);
    QXFIELD(out + 258, 33, "%-32.32s", "예|아니오|"_cp);
    QXFIELD(out + 290, 4, "%-3.3s", "YN");
    return kPadFailChoiceLen;
}

int MakeCreditAuth(const CreditJobData& d, const char* pcMacAddress, char* send)
{
    const char* w = d.Work;
    // Only the fixed part is blank-filled; the variable part after the first separator is written
    // field by field and counted in at.
    std::memset(send, ' ', kCatFixedLen);
    char certNo[17];
    std::memcpy(certNo, w + kCwrCertNo, 16);
    certNo[16] = '\0';
    MsgHeadSource head;
    // The code and terminal ID are left null when the request cannot hold them.
    head.Code = d.RequestLength >= kPcrMsgTypeWidth ? d.Request + kPcrMsgType : nullptr;
    head.TerminalId = d.RequestLength >= kPcrTid + kPcrTidWidth ? d.Request + kPcrTid : nullptr;
    head.Slot = 0;
    head.CertNo = certNo;
    WriteMsgCommonHead(send, head);
    std::memcpy(send + kHeadSwVersion, w + kCwrSwVersion, kHeadSwVersionWidth);
    std::memcpy(send + kHeadSerialNo, w + kCwrSerialNo, kHeadSerialNoWidth);

    struct RequestCopy
    {
        int to, from, width;
    };
    static constexpr RequestCopy kCopies[] = {
        {kCatInstallment, kPcrInstallment, 2}, {kCatAmount, kPcrAmount, 9},       {kCatTax, kPcrTax, 9},
        {kCatService, kPcrService, 9},         {kCatCurrency, kPcrCurrency, 3},   {kCatTransDate, kPcrTransDate, 6},
        {kCatAuthority, kPcrAuthority, 12},    {kCatOrgAuthNo, kPcrOrgAuthNo, 12}, {kCatMediaCode, kPcrMediaCode, 2},
        {kCatServiceCode, kPcrServiceCode, 8}, {kCatNoTax, kPcrNoTax, 9},         {kCatOilInfo, kPcrOilInfo, 24},
        {kCatSiteBizNo, kPcrSiteBizNo, 10},    {kCatAddInfo1, kPcrAddInfo1, 32},  {kCatAddInfo2, kPcrAddInfo2, 128},
    };
    for (const auto& c : kCopies)
        CopyRequestField(send + c.to, d.Request, d.RequestLength, c.from, c.width);
    send[kCatEntryKind] = w[kCwrEntryKind];
    std::memcpy(send + kCatCardData, w + kCwrCardData, kCwrCardDataWidth);
    std::memcpy(send + kCatChip, w + kCwrChip, kCwrChipWidth);
    send[kCatFlag22] = w[kCwrFlag22];
    // A PIN taken from the pad ('Y') sends 2 characters from offset 2 of its answer and 16 from
    // offset 4; otherwise the request's own PIN field is sent.
    if (w[kCwrPinFlag] == 'Y') {
        std::memcpy(send + kCatPin, w + kCwrPinAnswer + 2, 2);
        std::memcpy(send + kCatPin + 2, w + kCwrPinAnswer + 4, 16);
    } else {
        CopyRequestField(send + kCatPin, d.Request, d.RequestLength, kPcrPinNo, kPcrPinNoWidth);
    }
    std::memcpy(send + kCatPosUniqueNo, w + kCwrPosUniqueNo, kCwrPosUniqueNoWidth);

    // Three FS-separated parts follow: the signature, the EMV data and the MAC address, then CR.
    // Without a signature or chip data the tail is FS FS FS, 42 MAC characters and CR, so at
    // returns kCatFirstFs + 46.
    int at = kCatFirstFs;
    send[at++] = 0x1C;
    if (w[kCwrSignFlag] == 'Y') {
        // A declared length larger than the field is capped to the field's width.
        int length = GFDigitsToInt(w + kCwrSignLength, 4);
        if (length > kCwrSignDataWidth)
            length = kCwrSignDataWidth;
        // Copies the product field and the 4 characters after it, which is where SetSignData put
        // the length.
        std::memcpy(send + at, w + kCwrSignProduct, kCwrSignProductWidth + 4);
        at += kCwrSignProductWidth + 4;
        std::memcpy(send + at, w + kCwrSignData, static_cast<size_t>(length));
        at += length;
    }
    send[at++] = 0x1C;
    // EMV data go only with a chip read from the reader: the 4-digit length followed by at most
    // kCwrEmvMaxData characters.
    if (w[kCwrSource] == 'M' && w[kCwrChip] == 'Y') {
        int n = GFDigitsToInt(w + kCwrEmv, 4);
        if (n > kCwrEmvMaxData)
            n = kCwrEmvMaxData;
        std::memcpy(send + at, w + kCwrEmv, static_cast<size_t>(4 + n));
        at += 4 + n;
    }
    send[at++] = 0x1C;
    QXFIELD(send + at, kCatPcMacWidth + 1, "%-42.42s", pcMacAddress ? pcMacAddress : "");
    at += kCatPcMacWidth;
    send[at++] = '\r';
    return at;
}

int SetCreditRes(CreditJobData& d, const char* answer, int answerLength, int emvCheck)
{
    // A refused answer long enough to hold a reply code sets the error from its code and message,
    // with the message clipped to what the answer holds. A missing or shorter answer is reported
    // as 8202.
    if (!answer || answerLength < kAnsReply + kAnsReplyWidth || !IsAnswerSuccess(answer)) {
        if (answer && answerLength >= kAnsReply + kAnsReplyWidth)
            GFSetErrMsg(answer + kAnsReply, kAnsReplyWidth, answer + kAnsMessage,
                        std::min(kAnsMessageWidth, std::max(0, answerLength - kAnsMessage)), d.ErrRecord);
        else
            GFRejectMsg(d.ErrRecord, 8202);
        return 0;
    }
    if (d.Form->LogTidOnAnswer)
        UpdateLogTid(answer, answerLength);
    char* w = d.Work;
    // The EMV flag and issuer data are reset on every success, so a previous answer cannot trigger
    // EMV after-processing.
    w[kCwrEmvFlag] = 'N';
    std::memset(w + kCwrIssuerEmv, ' ', kCwrIssuerEmvWidth);
    // Issuer data are kept only when EMV checking is on, the answer is long enough, and its FCDO
    // flag is 'Y'.
    if (emvCheck == 0 || answerLength < kCanEmvReply + 4 || answer[kCanEmvFcdo] != 'Y')
        return 1;
    // only a chip read has a transaction on the reader to finish: after a stripe, keyed or POS
    // card the issuer's data have no session to go to
    if (w[kCwrSource] != 'M' || w[kCwrChip] != 'Y')
        return 1;
    const char* field = answer + kCanEmvReply;
    // A blank or zero length, or one outside 1 to kCanEmvReplyMaxData, leaves the flag at 'N'.
    if (std::memcmp(field, "    ", 4) == 0 || std::memcmp(field, "0000", 4) == 0)
        return 1;
    const int n = GFDigitsToInt(field, 4);
    if (n < 1 || n > kCanEmvReplyMaxData)
        return 1;
    w[kCwrEmvFlag] = 'Y';
    // only what the answer holds; beyond its end the field counts as blanks
    const int available = answerLength - kCanEmvReply;
    std::memcpy(w + kCwrIssuerEmv, field,
                static_cast<size_t>(available < kCwrIssuerEmvWidth ? available : kCwrIssuerEmvWidth));
    return 1;
}

int MakeEmvAftProcReq(const CreditJobData& d, char* out)
{
    // Layout: the approval flag, "0000", then the issuer data kept by SetCreditRes.
    std::memset(out, ' ', kEmvAftProcReqLen);
    out[0] = d.Approval == 1 ? '0' : '1';
    std::memcpy(out + 1, "0000", 4);
    std::memcpy(out + 5, d.Work + kCwrIssuerEmv, kCwrIssuerEmvWidth);
    return kEmvAftProcReqLen;
}

// The request's message number goes into the answer, clipped to the room left. Track-2 characters
// are masked with '*' only up to the answer's length.
void MaskCreditAnswer(char* answer, int answerLength, const char* request, int requestLength)
{
    if (!answer)
        return;
    if (answerLength > kAnsMsgNo) {
        const int room = answerLength - kAnsMsgNo;
        CopyRequestField(answer + kAnsMsgNo, request, requestLength, kPcrMsgNo,
                         room < kPcrMsgNoWidth ? room : kPcrMsgNoWidth);
    }
    for (int i = kCanTrack2Mask; i < kCanTrack2Mask + kCanTrack2MaskWidth && i < answerLength; ++i)
        answer[i] = '*';
}

void UpdateLogTid(const char* answer, int answerLength)
{
    // The log terminal ID is changed only when the answer holds the whole field and it differs
    // from the current one.
    if (answer && answerLength >= kAnsTid + kAnsTidWidth &&
        std::memcmp(answer + kAnsTid, EnvRegConfig.LOG_TID, kAnsTidWidth) != 0)
        SetLogTid(answer + kAnsTid);
}

// The shared record must carry the mark at its fixed offset; the slot and the card answer are then
// read from it at fixed offsets.
int SetTotalEasyPayCard(CreditJobData& d, const char* share)
{
    if (!share) {
        GFSetErrMsg(8204, "통합간편결제 버퍼 NULL Error"_cp, d.ErrRecord);
        return 0;
    }
    if (share[kEasyPayShareMarkOffset] != kEasyPayShareMark) {
        GFSetErrMsg(8204, "통합간편결제 공유 데이터 Error"_cp, d.ErrRecord);
        return 0;
    }
    d.AnswerSlot = GFDigitsToInt(share + kEasyPayShareSlotOffset, kEasyPayShareSlotWidth);
    // the record holds the card answer at a fixed shift
    return SetMsrIcCardReq(d, share + kEasyPayShareCardAnswerOffset, kEasyPayShareCardAnswerSize,
                           "SetTotalEasyPayCard");
}

namespace {

// the pad needs a moment after the reader's session on the same device
constexpr int kPadAfterReaderMs = 250;
// seconds the reader waits for the card after a fallback start
constexpr int kFallbackTimeLimit = 30;

} // namespace

// Each step number is 1-based and is used as an index into StepMessages, so every step in the set
// must fall within the config's step count.
CCreditJobBase::CCreditJobBase(HWND owner, const JobClassConfig& config, const CreditForm& form,
                               const CreditJobSteps& steps)
    : CJobBase(owner, config), m_form(form), m_steps(steps)
{
    MapMessage(config.StepMessages[steps.OpenTr - 1], &CCreditJobBase::OnMsgOpenTrReq);
    MapMessage(config.StepMessages[steps.Pin - 1], &CCreditJobBase::OnMsgPadPinReq);
    MapMessage(config.StepMessages[steps.Auth - 1], &CCreditJobBase::OnMsgAuthReq);
    MapMessage(config.StepMessages[steps.EmvAftProc - 1], &CCreditJobBase::OnMsgEmvAftProcReq);
    MapMessage(config.StepMessages[steps.PosRes - 1], &CCreditJobBase::OnMsgPosResReq);
}

CCreditJobBase::~CCreditJobBase() = default;

// Clears the kind and the credit view between jobs.
void CCreditJobBase::ResetExtras()
{
    m_nKind = 0;
    m_credit = CreditJobData{};
}

// Rebuilds the view from the job's current buffers, lengths and slot on every call. A step that
// changes m_nAnswerSlot must call this again, as CardEncStep does, so CopySlotIdentity sees the
// new slot.
CreditJobData& CCreditJobBase::Credit()
{
    m_credit.Form = &m_form;
    m_credit.ClassName = m_cfg.ClassName;
    m_credit.Work = m_szWorkRecord;
    m_credit.Request = m_pReqMsg;
    m_credit.RequestLength = m_nReqLen;
    m_credit.AnswerSlot = m_nAnswerSlot;
    m_credit.ErrRecord = m_szErrMsg;
    return m_credit;
}

// The device's output starts with an error record; it is copied out and terminated.
void CCreditJobBase::TakeDeviceRecord()
{
    std::memcpy(m_szErrMsg, m_szDevOut, kErrMsgRecordLen);
    m_szErrMsg[kErrMsgRecordLen] = '\0';
}

// Stops with 8202 before any step when the request is too short for the fixed offsets.
void CCreditJobBase::BeginSteps()
{
    // the job reads the request at fixed offsets up to SIGNKBN and its CR
    if (m_nReqLen < kPcrLen) {
        SetError(8202, "신용 요청 전문 길이 오류"_cp);
        PostMessage(WM_DLG_JOB_END, 0, 0);
        return;
    }
    CreditJobData& d = Credit();
    SetTelegramCode(d);
    QXLOG('I', Fn("SetTelegramCode").c_str(), "전문구분[%d] 승인구분[%d]"_cp, d.TelegramCode, d.Approval);
    // A negative result ends the job, 1 goes straight to entry mode, and anything else opens the
    // transaction first.
    const int r =
        GetAntiCancelChk(kAntiCancelCredit, m_pReqMsg, m_nReqLen, m_szWorkRecord + kCwrPosUniqueNo, m_szErrMsg);
    if (r < 0) {
        PostMessage(WM_DLG_JOB_END, 0, 0);
        return;
    }
    PostStep(r == 1 ? m_steps.EntryMode : m_steps.OpenTr);
}

LRESULT CCreditJobBase::OnMsgOpenTrReq(WPARAM, LPARAM)
{
    ::OnMsgOpenTrReq(*this, kAntiCancelCredit, m_steps.OpenTr);
    return 0;
}

// Only code 1060 takes its card data from the request; it then goes to the sign step when a
// signature is due, and otherwise to approval.
bool CCreditJobBase::PosCardDataStep()
{
    CreditJobData& d = Credit();
    if (d.TelegramCode != 1060)
        return false;
    SetPosCardData(d);
    m_nAnswerSlot = d.AnswerSlot;
    ReportStep(m_szWorkRecord[kCwrSignFlag] == 'C' ? m_steps.Sign : m_steps.Auth, 1);
    return true;
}

void CCreditJobBase::CardEncStep(CSerialProc* reader, int answerSlot)
{
    m_nDevInLen = MakeCardEncReq(Credit(), m_szDevIn);
    const int result = RunReaderStep(CReaderAblityDlg::kKindCardEnc, reader, 1, 1, 1);
    // The request held card data, so it is wiped whatever the reader answered.
    GFWipeBuffer(m_szDevIn, static_cast<size_t>(m_nDevInLen));
    if (result != IDOK) {
        TakeDeviceRecord();
        ReportStep(m_steps.EntryMode, 0);
        return;
    }
    m_nAnswerSlot = answerSlot;
    SetMsrCardEnc(Credit(), m_szDevOut, m_pAblityDlg->m_nOutLen);
    ReportStep(m_steps.Pin, 1);
}

// The dialog is created on first use and reused afterwards; its output is cleared before each run.
int CCreditJobBase::RunReaderStep(int kind, CSerialProc* serial, int setting1, int setting2, int setting3)
{
    if (!m_pAblityDlg)
        m_pAblityDlg = std::make_unique<CReaderAblityDlg>();
    std::memset(m_szDevOut, 0, sizeof m_szDevOut);
    return RunReaderAblityTr(*m_pAblityDlg, serial, m_szDevIn, m_nDevInLen, m_szDevOut, kind, setting1, setting2,
                             setting3);
}

int RunReaderAblityTr(CReaderAblityDlg& dlg, CSerialProc* serial, char* in, int inLen, char* out, int jobKind,
                      int setting1, int setting2, int setting3)
{
    // The serial port is attached only for the modal run and detached afterwards.
    dlg.m_pSerial[0] = serial;
    dlg.InitVar();
    dlg.m_pInData = in;
    dlg.m_nInLen = inLen;
    dlg.m_pOutData = out;
    dlg.m_nJobKind = jobKind;
    dlg.m_nSetting1 = setting1;
    dlg.m_nSetting2 = setting2;
    dlg.m_nSetting3 = setting3;
    dlg.SetShowFlag(0);
    const int result = dlg.DoModal();
    dlg.m_pSerial[0] = nullptr;
    return result;
}

int RunLabelSelectTr(CMessageSelectDlg& dlg, CSerialProc* pad, bool sameDevice, char* in, char* out)
{
    // the pad needs a moment after the reader's session on the same device
    if (sameDevice)
        qx::SleepMs(kSelectAfterReaderMs);
    dlg.m_pSerial[0] = pad;
    dlg.InitVar();
    dlg.m_pInData = in;
    dlg.m_nInLen = kLabelSelectReqLen;
    dlg.m_pOutData = out;
    // On a separate device both settings are 1, on the reader's own device 0.
    dlg.m_nSetting1 = sameDevice ? 0 : 1;
    dlg.m_nSetting2 = sameDevice ? 0 : 1;
    dlg.m_nSetting3 = 1;
    dlg.m_nTitleMode = 0;
    dlg.SetShowFlag(1);
    const int result = dlg.DoModal();
    dlg.m_pSerial[0] = nullptr;
    return result;
}

int RunPadAblityTr(CPadAblity1TrDlg& dlg, CSerialProc* pad, bool sameDevice, char* in, int inLen, char* out,
                   int jobKind)
{
    dlg.m_pSerial[0] = pad;
    dlg.InitVar();
    dlg.m_pInData = in;
    dlg.m_nInLen = inLen;
    dlg.m_pOutData = out;
    dlg.m_nJobKind = jobKind;
    dlg.m_nSetting1 = sameDevice ? 0 : 1;
    dlg.m_nSetting2 = sameDevice ? 0 : 1;
    dlg.m_nSetting3 = 1;
    dlg.SetShowFlag(1);
    const int result = dlg.DoModal();
    dlg.m_pSerial[0] = nullptr;
    return result;
}

// Waits the given pause, if any, before the pad dialog opens.
int RunSignPadTr(CSignPadDlg& dlg, CSerialProc* pad, char* in, int inLen, char* out, int setting1, int setting2,
                 int pauseMs)
{
    dlg.m_pSerial[0] = pad;
    dlg.m_nSetting1 = setting1; // the pad dialog's reset keeps setting 1
    dlg.InitVar();
    dlg.m_pInData = in;
    dlg.m_nInLen = inLen;
    dlg.m_pOutData = out;
    dlg.m_nSetting1 = setting1;
    dlg.m_nSetting2 = setting2;
    dlg.m_nSetting3 = 1;
    dlg.SetShowFlag(1);
    if (pauseMs > 0)
        qx::SleepMs(pauseMs);
    const int result = dlg.DoModal();
    dlg.m_pSerial[0] = nullptr;
    return result;
}

// Runs the IC card read after a fallback start with its own time limit, and detaches every serial
// slot once it returns.
int RunFallbackReadTr(CReaderCardDlg& dlg, char* in, int inLen, char* out, char* errRecord)
{
    dlg.InitVar();
    dlg.m_pInData = in;
    dlg.m_nInLen = inLen;
    dlg.m_pOutData = out;
    dlg.m_nJobKind = CReaderCardDlg::kKindIcCard;
    dlg.m_nSetting1 = 0;
    dlg.m_nSetting2 = 0;
    dlg.m_nSetting3 = 1;
    dlg.SetShowFlag(0);
    dlg.m_nTimeLimit = kFallbackTimeLimit;
    dlg.m_nScreenMode = 0;
    const int result = dlg.DoModal();
    for (auto*& serial : dlg.m_pSerial)
        serial = nullptr;
    // On failure, the dialog's output is the error record.
    if (result != IDOK) {
        std::memcpy(errRecord, out, kErrMsgRecordLen);
        errRecord[kErrMsgRecordLen] = '\0';
        return 0;
    }
    // only card data may follow a fallback start: a second choice answer is no card
    if (dlg.m_nOutLen != kCraLen) {
        GFSetErrMsg(8301, "리더기 IC카드 라벨/폴백 응답 처리 작업구분 오류"_cp, errRecord);
        return 0;
    }
    return 1;
}

// kSignScreenOwnDelay keeps the dialog's own auto delay.
int RunSignScreenTr(CSignScreenDlg& dlg, char* in, int inLen, char* out, int autoDelay)
{
    dlg.InitVar();
    dlg.m_pInData = in;
    dlg.m_nInLen = inLen;
    dlg.m_pOutData = out;
    if (autoDelay != kSignScreenOwnDelay)
        dlg.m_nAutoDelay = autoDelay;
    dlg.SetShowFlag(1);
    return dlg.DoModal();
}

LRESULT CCreditJobBase::OnMsgPadPinReq(WPARAM, LPARAM)
{
    // Only a 'C' flag asks for a PIN; every other value goes on to the sign step.
    if (m_szWorkRecord[kCwrPinFlag] != 'C') {
        ReportStep(m_steps.Sign, 1);
        return 0;
    }
    CSerialProc* pad = PinPadSerial();
    // A PIN that is due but has no pad stops the transaction with 9999.
    if (!pad) {
        SetError(9999, "핀거래 서명패드 미사용 거래중지"_cp);
        ReportStep(m_steps.Pin, 0);
        return 0;
    }
    if (!m_pPadDlg)
        m_pPadDlg = std::make_unique<CPadAblity1TrDlg>();
    CPadAblity1TrDlg& dlg = *m_pPadDlg;
    const bool sameDevice = PadIsReader();
    if (sameDevice)
        qx::SleepMs(kPadAfterReaderMs);
    m_nDevInLen = MakePadPinReq(Credit(), m_szDevIn);
    std::memset(m_szDevOut, 0, sizeof m_szDevOut);
    const int result =
        RunPadAblityTr(dlg, pad, sameDevice, m_szDevIn, m_nDevInLen, m_szDevOut, CPadAblity1TrDlg::kKindPinEnc);
    GFWipeBuffer(m_szDevIn, static_cast<size_t>(m_nDevInLen));
    if (result != IDOK) {
        TakeDeviceRecord();
        ReportStep(m_steps.Pin, 0);
        return 0;
    }
    // 'Y' makes MakeCreditAuth send the pad's PIN block instead of the request's PIN field.
    m_szWorkRecord[kCwrPinFlag] = 'Y';
    std::memcpy(m_szWorkRecord + kCwrPinAnswer, m_szDevOut, kCwrPinAnswerWidth);
    // The PIN block now lives in the work record, so the device output is wiped.
    GFWipeBuffer(m_szDevOut, kCwrPinAnswerWidth);
    ReportStep(m_steps.Sign, 1);
    return 0;
}

int CCreditJobBase::TakeSignData()
{
    // The device output is wiped after parsing, whether or not it passed.
    const int r = SetSignData(Credit(), m_szDevOut);
    GFWipeBuffer(m_szDevOut, kSignDataRecordSize);
    return r;
}

int CCreditJobBase::RunSignScreen()
{
    if (!m_pSignScreenDlg)
        m_pSignScreenDlg = std::make_unique<CSignScreenDlg>();
    CSignScreenDlg& dlg = *m_pSignScreenDlg;
    // A sign request of length 0 already carries its error, so the screen is not shown.
    const int length = MakeSignReq(Credit(), false, m_szDevIn);
    if (length == 0)
        return 0;
    std::memset(m_szDevOut, 0, sizeof m_szDevOut);
    if (RunSignScreenTr(dlg, m_szDevIn, length, m_szDevOut) != IDOK) {
        TakeDeviceRecord();
        return 0;
    }
    return TakeSignData();
}

int CCreditJobBase::RunSignPad(CSerialProc* pad, bool noAnswerAsks)
{
    if (!m_pSignPadDlg)
        m_pSignPadDlg = std::make_unique<CSignPadDlg>();
    CSignPadDlg& dlg = *m_pSignPadDlg;
    const int length = MakeSignReq(Credit(), true, m_szDevIn);
    if (length == 0)
        return 0;
    const bool sameDevice = PadIsReader();
    std::memset(m_szDevOut, 0, sizeof m_szDevOut);
    const int result = RunSignPadTr(dlg, pad, m_szDevIn, length, m_szDevOut, sameDevice ? 0 : 1,
                                    m_steps.SignPadSetting2, sameDevice ? kPadAfterReaderMs : 0);
    if (result == IDOK)
        return TakeSignData();
    // When the caller allows it, a pad that gave no answer (8210) is returned as kSignPadNoAnswer
    // for the caller to decide, without taking the error record.
    if (noAnswerAsks && GFDigitsToInt(m_szDevOut, 4) == 8210)
        return kSignPadNoAnswer;
    TakeDeviceRecord();
    return 0;
}

LRESULT CCreditJobBase::OnMsgAuthReq(WPARAM, LPARAM)
{
    const int r = ServerExchange([this](char* send) { return MakeCreditAuth(Credit(), EnvRegConfig.LOG_MACADR, send); },
                                 m_cfg.DeadlineText);
    // the telegram carried the card data, PIN block and signature
    GFWipeBuffer(m_szSendBuf, sizeof m_szSendBuf);
    // A failed exchange and a refused or unreadable answer both fail the approval step.
    if (r != kExchangeOk || SetCreditRes(Credit(), m_szRecvBuf, m_nRecvLen, EnvRegConfig.EMV_CHECK) != 1) {
        ReportStep(m_steps.Auth, 0);
        return 0;
    }
    std::memcpy(m_szAnswer, m_szRecvBuf, sizeof m_szAnswer);
    m_nAnswerLen = m_nRecvLen;
    ReportStep(JobAdvance(), 1);
    return 0;
}

LRESULT CCreditJobBase::OnMsgEmvAftProcReq(WPARAM, LPARAM)
{
    // Without issuer EMV data there is nothing for the reader to finish, so the step is skipped.
    if (m_szWorkRecord[kCwrEmvFlag] != 'Y') {
        ReportStep(JobAdvance(), 1);
        return 0;
    }
    m_nDevInLen = MakeEmvAftProcReq(Credit(), m_szDevIn);
    const int result =
        RunReaderStep(CReaderAblityDlg::kKindEmvAftproc, ChipReaderSerial(), 0, m_steps.EmvAftProcSetting2, 1);
    // the approval stands whatever the reader says
    if (result != IDOK)
        QXLOG('W', Fn("OnMsgEmvAftProcReq").c_str(), "EMV 후처리 실패[%4.4s] 승인 유지"_cp, m_szDevOut);
    ReportStep(JobAdvance(), 1);
    return 0;
}

LRESULT CCreditJobBase::OnMsgPosResReq(WPARAM, LPARAM)
{
    // Masking and the message number go into the answer before it is handed to the POS.
    MaskCreditAnswer(m_szAnswer, m_nAnswerLen, m_pReqMsg, m_nReqLen);
    UpdateLogTid(m_szAnswer, m_nAnswerLen);
    ReportStep(m_steps.PosRes, SetResponse(m_szAnswer, m_nAnswerLen) ? 1 : 0);
    return 0;
}
