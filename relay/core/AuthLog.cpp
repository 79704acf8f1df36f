#include "relay/core/AuthLog.h"

#include "platform/CpLiteral.h"
#include "relay/core/PosTelegramLog.h"

namespace authlog {

namespace {

using telegramlog::CodeMask;
using telegramlog::DumpMasked;
using telegramlog::MaskRange;

// An approval telegram is the 96-byte head, then the job's fields; an answer frame puts 20 bytes
// of frame head before the telegram.
constexpr int kFrameHead = 20;

constexpr MaskRange kReqCredit[] = {{99, 98}, {283, 16}};
// The credit telegram's signature block (present when the first FS at 509 is not followed by FS).
constexpr int kCreditFirstFs = 509;
constexpr int kCreditSignLength = 526;
constexpr int kCreditSignData = 530;
// Credit-format approvals of the simple payments carry the customer's code in ADDINFO2: the
// KakaoPay card payment (SERVICECODE "KKO") at its characters 38 to 61, the SSGPay card payment
// ("SSG") in its first 22 characters.
constexpr int kCreditServiceCode = 264;
constexpr MaskRange kReqKakaoCode = {418, 24};
constexpr MaskRange kReqSSGPayCode = {381, 22};
constexpr MaskRange kReqCash[] = {{99, 98}};
// The membership telegram's PINNO (224, 18) as well: no PIN reaches the log.
constexpr MaskRange kReqMember[] = {{99, 98}, {224, 18}};
constexpr MaskRange kReqPoint[] = {{99, 98}, {241, 16}};
constexpr MaskRange kReqCashICAuth[] = {{137, 130}, {299, 14}};
constexpr MaskRange kReqCashICQry[] = {{101, 130}, {263, 14}};
// The reader's authentication answer that 8061 carries at 96 (status 2, then 10 and 512 bytes of
// key material), both key fields whole.
constexpr MaskRange kReqKeyDukpt[] = {{98, 10}, {108, 512}};

// The other requests carry the customer's code or card data right after the entry kind.
constexpr CodeMask kReqEtc[] = {
    {8020, 8022, {97, 24}},  // LPay barcode
    {8030, 8031, {97, 22}},  // SSGPay barcode
    {8035, 8036, {97, 22}},  // SSGPay query and confirmation: the barcode
    {8039, 8039, {97, 22}},  // SSGPay network cancel
    {8040, 8044, {97, 24}},  // KakaoPay barcode
    {8046, 8049, {97, 24}},  // Alipay barcode
    {8050, 8054, {97, 100}}, // ZeroPay QR or barcode
    {8056, 8059, {97, 30}},  // WeChat Pay code
    {8066, 8069, {97, 30}},  // PayPro code
    {8099, 8099, {99, 226}}, // easy-payment query: the code
};

constexpr MaskRange kResCredit[] = {{554, 11}};
constexpr MaskRange kResCash[] = {{479, 11}};
constexpr MaskRange kResMember[] = {{498, 11}};
constexpr MaskRange kResPoint[] = {{507, 11}};
// Key material of the key-exchange answers at the telegram offsets of their layouts
// (relay/devices/KeyExchange.h, above the core): the 8060 signature (152, 128) and key data
// (280, 512), the 8061 IPEK data (140, 256). Key information, key id and KSN stay readable.
constexpr MaskRange kResKeyChange[] = {{kFrameHead + 152, 128}, {kFrameHead + 280, 512}};
constexpr MaskRange kResKeyDukpt[] = {{kFrameHead + 140, 256}};
// CARDNUM in part, and BARCODEDATA (telegram 902, 37).
constexpr MaskRange kResKakaoPay[] = {{247, 32}, {kFrameHead + 902, 37}};
constexpr MaskRange kResSSGPayQuery[] = {{183, 16}};
// The answer's TRACK2DATA (telegram 294, 24) as well.
constexpr MaskRange kResLPay[] = {{346, 11}, {kFrameHead + 294, 24}};

// Other answers that carry the customer's code in TRACK2DATA.
constexpr CodeMask kResEtc[] = {
    {8030, 8031, {kFrameHead + 174, 22}}, // SSGPay
    {8066, 8069, {kFrameHead + 248, 30}}, // PayPro
};

void Request(const char* function, const char* telegram, int length, std::span<const MaskRange> ranges,
             std::span<const CodeMask> byCode = {})
{
    DumpMasked(function, "데몬요청전문"_cp, telegram, length, 0, ranges, byCode,
               telegramlog::TelegramCode(telegram, length));
}

void Answer(const char* function, const char* frame, int length, std::span<const MaskRange> ranges,
            std::span<const CodeMask> byCode = {}, int code = -1)
{
    DumpMasked(function, "서버응답전문"_cp, frame, length, 0, ranges, byCode, code);
}

} // namespace

void DmReqLogCredit(const char* telegram, int length)
{
    // the signature block after the first FS: product field, 4-digit length, then the data
    int signLength = 0;
    bool signBlock = false;
    if (telegram && length > kCreditSignData && telegram[kCreditFirstFs] == 0x1C && telegram[kCreditFirstFs + 1] != 0x1C) {
        signBlock = true;
        for (int i = kCreditSignLength; i < kCreditSignLength + 4; ++i)
            signLength = signLength * 10 + (telegram[i] & 0x0F);
    }
    // the block between the FS after the signature block and the next FS: the chip data of a card,
    // or the card-application data of a QR code, which carries the card's track-2 data
    MaskRange chip{0, 0};
    if (telegram && length > kCreditFirstFs && telegram[kCreditFirstFs] == 0x1C) {
        const int fs = signBlock ? kCreditSignData + signLength : kCreditFirstFs + 1;
        if (fs >= 0 && fs < length && telegram[fs] == 0x1C) {
            int end = fs + 1;
            while (end < length && telegram[end] != 0x1C)
                ++end;
            chip = {fs + 1, end - fs - 1};
        }
    }
    MaskRange ranges[5] = {kReqCredit[0], kReqCredit[1]};
    size_t count = 2;
    if (telegramlog::HasTextAt(telegram, length, kCreditServiceCode, "KKO"))
        ranges[count++] = kReqKakaoCode;
    else if (telegramlog::HasTextAt(telegram, length, kCreditServiceCode, "SSG"))
        ranges[count++] = kReqSSGPayCode;
    if (signLength > 0)
        ranges[count++] = {kCreditSignData, signLength};
    if (chip.count > 0)
        ranges[count++] = chip;
    Request("CAuthProc::DmReqLogCredit", telegram, length, std::span<const MaskRange>(ranges, count));
}

void DmReqLogCash(const char* telegram, int length)
{
    Request("CAuthProc::DmReqLogCash", telegram, length, kReqCash);
}

void DmReqLogMember(const char* telegram, int length)
{
    Request("CAuthProc::DmReqLogMember", telegram, length, kReqMember);
}

void DmReqLogPoint(const char* telegram, int length)
{
    Request("CAuthProc::DmReqLogPoint", telegram, length, kReqPoint);
}

void DmReqLogCashICAuth(const char* telegram, int length)
{
    Request("CAuthProc::DmReqLogCashICAuth", telegram, length, kReqCashICAuth);
}

void DmReqLogCashICQry(const char* telegram, int length)
{
    Request("CAuthProc::DmReqLogCashICQry", telegram, length, kReqCashICQry);
}

void DmReqLogKeyDukpt(const char* telegram, int length)
{
    Request("CAuthProc::DmReqLogKeyDukpt", telegram, length, kReqKeyDukpt);
}

void DmReqLogEtc(const char* telegram, int length)
{
    Request("CAuthProc::DmReqLogEtc", telegram, length, {}, kReqEtc);
}

void DmResMsgWrite(const char* frame, int length)
{
    const int code = length >= kFrameHead + 4 ? telegramlog::TelegramCode(frame + kFrameHead, 4) : -1;
    switch (code) {
    case 1010:
    case 1011:
    case 1012:
    case 1014:
    case 1050:
    case 1051:
    case 1052:
    case 1060:
    case 1070:
        return Answer("CAuthProc::DmResLogCredit", frame, length, kResCredit);
    case 3010:
    case 3011:
    case 3050:
    case 3051:
    case 3080:
        return Answer("CAuthProc::DmResLogPoint", frame, length, kResPoint);
    case 4010:
    case 4050:
    case 4080:
        return Answer("CAuthProc::DmResLogMember", frame, length, kResMember);
    case 5010:
    case 5050:
        return Answer("CAuthProc::DmResLogCash", frame, length, kResCash);
    case 8020:
    case 8021:
        return Answer("CAuthProc::DmResLogLPay", frame, length, kResLPay);
    case 8035:
        return Answer("CAuthProc::DmResLogSSGPayQuery", frame, length, kResSSGPayQuery);
    case 8040:
    case 8041:
    case 8042:
    case 8043:
        return Answer("CAuthProc::DmResLogKakaoPay", frame, length, kResKakaoPay);
    case 8060:
        return Answer("CAuthProc::DmResLogKeyChange", frame, length, kResKeyChange);
    case 8061:
        return Answer("CAuthProc::DmResLogKeyDukpt", frame, length, kResKeyDukpt);
    default:
        return Answer("CAuthProc::DmResLogEtc", frame, length, {}, kResEtc, code);
    }
}

} // namespace authlog
