#include "relay/jobs/CustIdCommon.h"

#include "platform/CpLiteral.h"
#include "relay/core/CommonFn.h"
#include "relay/jobs/JobAmount.h"
#include "relay/jobs/JobBase.h"
#include "relay/jobs/JobHead.h"

#include <cstring>

namespace {

constexpr int kBodyShift = 58;
constexpr int kPadLineWidth = 64;

// "%-16.16s" of a text into a 64-character line whose rest stays blank.
void PutLine(char* out, const char* text)
{
    QXFIELD(out, 16, "%-16.16s", text);
}

// The software version and serial number of the slot whose device read or encrypted the number.
void TakeSlotIdentity(char* work, int slot)
{
    std::memset(work + kCiwSwVersion, ' ', kCiwSwVersionWidth + kCiwSerialNoWidth);
    CJobBase::GetSlotSwVersion(slot, work + kCiwSwVersion);
    CJobBase::GetSlotSerialNo(slot, work + kCiwSerialNo);
}

} // namespace

void MakeCustMsrOpenMsg(char* out, char approvalFlag, std::int64_t amount, const char* request, int requestLength)
{
    std::memset(out, ' ', kCiReaderPartLen);
    std::memcpy(out, "00", 2);
    out[2] = 'M';
    out[3] = approvalFlag;
    char now[15];
    GFGetNowTime(now);
    std::memcpy(out + 4, now, 14);
    PutAmountDigits(out + 18, amount, 12);
    CopyRequestField(out + 30, request, requestLength, kCirTid, kCirTidWidth);
}

void MakeCustPadOpenMsg(char* out, const char* head, std::int64_t amount, const char* line2)
{
    std::memset(out, ' ', kCiPadPartLen);
    std::memcpy(out, head, 3);
    char text[40];
    GFFormatAmount(text, sizeof text, static_cast<double>(amount < 0 ? 0 : amount));
    const size_t len = std::strlen(text);
    if (len > 0 && text[len - 1] == '.')
        text[len - 1] = '\0';
    QXFIELD(out + 3, 16, "금액:%-11.11s"_cp, text);
    PutLine(out + 3 + kPadLineWidth, line2);
    PutLine(out + 3 + 2 * kPadLineWidth, "개인정보 처리중"_cp);
    PutLine(out + 3 + 3 * kPadLineWidth, "잠시 기다리세요"_cp);
    std::memcpy(out + 3 + 4 * kPadLineWidth, "02", 2);
}

void MakeCustEncInput(const char* work, char* out)
{
    std::memset(out, ' ', kCiEncInputLen);
    int n = GFDigitsToInt(work + kCiwLength, 2);
    if (n > kCiKeyedMax)
        n = kCiKeyedMax;
    std::memcpy(out, work + kCiwLength, 2);
    if (n > 0)
        std::memcpy(out + 2, work + kCiwPlain, static_cast<size_t>(n));
}

bool TakeCardAnswer(char* work, const char* answer, int slot, int entryAt)
{
    if (GFDigitsToInt(answer + kCiCardLength, 2) < kCiMinEncrypted)
        return false;
    work[entryAt] = answer[kCiCardEntry] == 'S' ? 'S' : 'K';
    TakeSlotIdentity(work, slot);
    std::memcpy(work + kCiwCertNo, answer + kCiCardCertNo, kCiwCertNoWidth);
    std::memcpy(work + kCiwLength, answer + kCiCardLength, 2);
    std::memcpy(work + kCiwEncrypted, answer + kCiCardData, kCiwDataWidth);
    return true;
}

void TakeEncAnswer(char* work, const char* answer, int slot)
{
    TakeSlotIdentity(work, slot);
    std::memcpy(work + kCiwCertNo, answer + kCiEncCertNo, kCiwCertNoWidth);
    std::memcpy(work + kCiwLength, answer + kCiEncLength, 2);
    std::memcpy(work + kCiwEncrypted, answer + kCiEncData, kCiwDataWidth);
}

bool TakeKeyedNumber(char* work, const char* request, int requestLength)
{
    if (!request || requestLength < kCirTrack2 + 2)
        return false;
    const int n = GFDigitsToInt(request + kCirTrack2, 2);
    if (n < 1 || n > kCiKeyedMax || kCirTrack2 + 2 + n > requestLength)
        return false;
    std::memcpy(work + kCiwLength, request + kCirTrack2, 2);
    std::memcpy(work + kCiwPlain, request + kCirTrack2 + 2, static_cast<size_t>(n));
    return true;
}

void WriteCustIdHead(char* send, const char* work, const char* request, int requestLength)
{
    char certNo[kCiwCertNoWidth + 1] = {};
    std::memcpy(certNo, work + kCiwCertNo, kCiwCertNoWidth);
    MsgHeadSource head;
    head.Code = request;
    head.TerminalId = requestLength >= kCirTid + kCirTidWidth ? request + kCirTid : nullptr;
    head.CertNo = certNo;
    WriteMsgCommonHead(send, head);
    // the reader fields are those of the device that read or encrypted the number
    std::memcpy(send + kHeadSwVersion, work + kCiwSwVersion, kCiwSwVersionWidth);
    std::memcpy(send + kHeadSerialNo, work + kCiwSerialNo, kCiwSerialNoWidth);
    send[kCitEntry] = work[kCiwEntry] == 'S' ? 'S' : 'K';
    std::memcpy(send + kCitLength, work + kCiwLength, 2);
    std::memcpy(send + kCitData, work + kCiwEncrypted, kCiwDataWidth);
}

void CopyCustIdBody(char* send, const char* request, int requestLength, int from, int width)
{
    CopyRequestField(send + from + kBodyShift, request, requestLength, from, width);
}
