#include "relay/core/PosTelegramLog.h"

#include "relay/core/CommonFn.h"
#include "relay/core/Log.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace telegramlog {

namespace {

void MaskInto(char* copy, int logged, const MaskRange& r)
{
    if (r.first < 0 || r.count <= 0 || r.first >= logged)
        return;
    const long long end = std::min<long long>(logged, static_cast<long long>(r.first) + r.count);
    std::memset(copy + r.first, '*', static_cast<size_t>(end - r.first));
}

} // namespace

int TelegramCode(const char* data, int length)
{
    if (!data || length < 4)
        return -1;
    return GFDigitsToInt(data, 4);
}

bool HasTextAt(const char* data, int length, int at, std::string_view text)
{
    if (!data || at < 0 || static_cast<long long>(at) + static_cast<long long>(text.size()) > length)
        return false;
    return std::memcmp(data + at, text.data(), text.size()) == 0;
}

void DumpMasked(const char* function, const char* title, const char* data, int length, int copySize,
                std::span<const MaskRange> ranges, std::span<const CodeMask> byCode, int code)
{
    if (!data || length < 1)
        return;
    const int logged = copySize > 0 ? std::min(length, copySize) : length;
    const size_t size = copySize > 0 ? static_cast<size_t>(copySize) : static_cast<size_t>(length) + 1;
    std::vector<char> copy(size, '\0');
    std::memcpy(copy.data(), data, static_cast<size_t>(logged));
    for (const MaskRange& r : ranges)
        MaskInto(copy.data(), logged, r);
    for (const CodeMask& m : byCode) {
        if (code >= m.firstCode && code <= m.lastCode)
            MaskInto(copy.data(), logged, m.range);
    }
    QXLOG_DATA('N', function, title, copy.data(), logged);
    GFWipeBuffer(copy.data(), copy.size());
}

} // namespace telegramlog

namespace poslog {

namespace {

using telegramlog::CodeMask;
using telegramlog::DumpMasked;
using telegramlog::MaskRange;

// Answers and the other telegrams go through a copy of the command block's answer size.
constexpr int kAnswerCopySize = 2048;

// Card data (TRACK2DATA after its 2-digit length) and the PIN block after its 2-character head.
constexpr MaskRange kReqCredit[] = {{41, 98}, {225, 16}};
constexpr MaskRange kReqCash[] = {{41, 98}};
// The membership request's PINNO (166, 18) as well: no PIN reaches the log.
constexpr MaskRange kReqMember[] = {{41, 98}, {166, 18}};
constexpr MaskRange kReqPoint[] = {{41, 98}, {183, 16}};
// The credit request of a KakaoPay card payment (SERVICECODE "KKO") carries the customer's code in
// ADDINFO2 (its characters 38 to 61).
constexpr int kReqServiceCodeAt = 206;
constexpr MaskRange kReqKakaoCode = {360, 24};

// The card number in the answer's TRACK2DATA, its first 8 characters left readable.
constexpr MaskRange kResCredit[] = {{534, 12}};
constexpr MaskRange kResCash[] = {{457, 14}};
constexpr MaskRange kResMember[] = {{478, 12}};
constexpr MaskRange kResPoint[] = {{487, 12}};
// CARDNUM in part, and the customer's code the job writes back into BARCODEDATA (902, 37).
constexpr MaskRange kResKakao[] = {{227, 31}, {902, 37}};

// Requests of the other codes: the customer's card, QR or barcode data and the PIN.
constexpr CodeMask kEtcRequest[] = {
    {1014, 1014, {40, 1024}}, // QRCODEDATA
    {1014, 1014, {1148, 18}}, // PINNO
    {8020, 8021, {39, 24}},   // TRACK2DATA (barcode)
    {8030, 8031, {39, 22}},   // TRACK2DATA (barcode)
    {8036, 8036, {39, 22}},   // TRACK2DATA (barcode)
    {8040, 8043, {39, 24}},   // BARCODEDATA
    {8046, 8047, {39, 24}},   // BARCODEDATA
    {8050, 8051, {39, 100}},  // TRACK2DATA (QR or barcode)
    {8053, 8053, {39, 100}},  // TRACK2DATA (QR or barcode)
    {8056, 8057, {39, 30}},   // the customer's code
    {8066, 8067, {39, 30}},   // TRACK2DATA (code)
    {8099, 8099, {39, 1024}}, // TRACK2DATA (code or card data)
};

// Answers of the other codes that carry card or code data.
constexpr CodeMask kEtcAnswer[] = {
    {1014, 1014, {526, 20}}, // TRACK2DATA of the credit answer layout
    {8020, 8021, {294, 24}}, // TRACK2DATA
    {8030, 8031, {174, 22}}, // TRACK2DATA
    {8050, 8051, {411, 37}}, // the code the job writes back into RESERVED2
    {8053, 8053, {411, 37}}, // the code the job writes back into RESERVED2
    {8066, 8067, {248, 30}}, // TRACK2DATA
};

void Request(const char* function, const char* telegram, int length, std::span<const MaskRange> ranges)
{
    DumpMasked(function, "POS요청전문"_cp, telegram, length, 0, ranges);
}

void Answer(const char* function, const char* telegram, int length, std::span<const MaskRange> ranges)
{
    DumpMasked(function, "POS응답전문"_cp, telegram, length, kAnswerCopySize, ranges);
}

} // namespace

void DmReqLogCredit(const char* telegram, int length)
{
    MaskRange ranges[] = {kReqCredit[0], kReqCredit[1], kReqKakaoCode};
    const bool kakao = telegramlog::HasTextAt(telegram, length, kReqServiceCodeAt, "KKO");
    Request("CQXVelaBrokerDlg::DmReqLogCredit", telegram, length, std::span<const MaskRange>(ranges, kakao ? 3 : 2));
}

void DmReqLogCash(const char* telegram, int length)
{
    Request("CQXVelaBrokerDlg::DmReqLogCash", telegram, length, kReqCash);
}

void DmReqLogMember(const char* telegram, int length)
{
    Request("CQXVelaBrokerDlg::DmReqLogMember", telegram, length, kReqMember);
}

void DmReqLogPoint(const char* telegram, int length)
{
    Request("CQXVelaBrokerDlg::DmReqLogPoint", telegram, length, kReqPoint);
}

void DmResLogCredit(const char* telegram, int length)
{
    Answer("CQXVelaBrokerDlg::DmResLogCredit", telegram, length, kResCredit);
}

void DmResLogCash(const char* telegram, int length)
{
    Answer("CQXVelaBrokerDlg::DmResLogCash", telegram, length, kResCash);
}

void DmResLogMember(const char* telegram, int length)
{
    Answer("CQXVelaBrokerDlg::DmResLogMember", telegram, length, kResMember);
}

void DmResLogPoint(const char* telegram, int length)
{
    Answer("CQXVelaBrokerDlg::DmResLogPoint", telegram, length, kResPoint);
}

void DmResLogKakao(const char* telegram, int length)
{
    Answer("CQXVelaBrokerDlg::DmResLogKakao", telegram, length, kResKakao);
}

void DmMsgLogEtc(const char* telegram, int length, int direction)
{
    const int code = telegramlog::TelegramCode(telegram, length);
    if (direction == 1)
        DumpMasked("CQXVelaBrokerDlg::DmMsgLogEtc", "POS요청전문"_cp, telegram, length, kAnswerCopySize, {},
                   kEtcRequest, code);
    else
        DumpMasked("CQXVelaBrokerDlg::DmMsgLogEtc", "POS응답전문"_cp, telegram, length, kAnswerCopySize, {}, kEtcAnswer,
                   code);
}

void LogPosTelegram(const char* telegram, int length, int kind)
{
    const bool request = kind == 1;
    switch (telegramlog::TelegramCode(telegram, length)) {
    case 1010:
    case 1011:
    case 1012:
    case 1050:
    case 1051:
    case 1052:
    case 1060:
    case 1070:
        return request ? DmReqLogCredit(telegram, length) : DmResLogCredit(telegram, length);
    case 3010:
    case 3011:
    case 3050:
    case 3051:
    case 3080:
        return request ? DmReqLogPoint(telegram, length) : DmResLogPoint(telegram, length);
    case 3081:
        return request ? DmReqLogPoint(telegram, length) : DmMsgLogEtc(telegram, length, 0);
    case 4010:
    case 4050:
    case 4080:
        return request ? DmReqLogMember(telegram, length) : DmResLogMember(telegram, length);
    case 5010:
    case 5050:
        return request ? DmReqLogCash(telegram, length) : DmResLogCash(telegram, length);
    case 8040:
    case 8041:
    case 8042:
    case 8043:
        return request ? DmMsgLogEtc(telegram, length, 1) : DmResLogKakao(telegram, length);
    default:
        return DmMsgLogEtc(telegram, length, request ? 1 : 0);
    }
}

} // namespace poslog
