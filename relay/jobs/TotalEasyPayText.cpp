#include "relay/jobs/TotalEasyPayText.h"

#include "relay/core/CommonFn.h"

#include <cstring>

namespace {

// The 8099 request (1989 characters): the fields the produced telegrams take.
constexpr int kTreqHead = 4; // TID, MSGNO, TRANSTIME: bytes 4 to 37
constexpr int kTreqHeadWidth = 34;
constexpr int kTreqMsgNo = 14;
constexpr int kTreqMsgNoWidth = 12;
constexpr int kTreqInstallment = 1067;
constexpr int kTreqAmount = 1069;
constexpr int kTreqTax = 1078;
constexpr int kTreqService = 1087;
constexpr int kTreqAmountWidth = 9;
constexpr int kTreqCurrency = 1100;
constexpr int kTreqAuthority = 1103;
constexpr int kTreqTransDate = 1118;
constexpr int kTreqTransDateWidth = 6;
constexpr int kTreqVanUniqueNo = 1124;
constexpr int kTreqVanUniqueNoWidth = 12;
constexpr int kTreqPayKind = 1136;
constexpr int kTreqNoTax = 1137;
constexpr int kTreqSiteBizNo = 1146;
constexpr int kTreqSiteBizNoWidth = 10;
constexpr int kTreqPosReserved = 1156;
constexpr int kTreqPosReservedCopy = 12; // its first 12 characters travel
constexpr int kTreqProductNm = 1220;
constexpr int kTreqProductNmWidth = 50;
constexpr int kTreqReserved1 = 1270;
constexpr int kTreqReserved1Copy = 32; // its first 32 characters travel

// The share record: entry kind, then the 4-digit length and the code (or the card's EMV data).
constexpr int kShareEntryKind = 39;
constexpr int kShareCodeBlock = 186;
constexpr int kShareCodeLength = 186;
constexpr int kShareCode = 190;
constexpr int kShareCodeBlockWidth = 1024;
constexpr int kShareCodeMax = kShareCodeBlockWidth - 4;

// How a telegram's entry kind is written.
enum class EntryRule {
    ShareKind,     // the share's entry kind as it is
    BarcodeOrApp,  // "B" for a QR or barcode ("Q", "B"), else "K"
    ZeroPayPrefix, // "B" for a code beginning "800", else "Q"
    CreditCode,    // "Q" for a QR or barcode, else "A"
    CreditIc,      // "!": the card data travel in the share
    UPayQr,        // "U", then "A" payment or "C" cancellation
};

// How the code is written at CodeAt.
enum class CodeForm {
    Plain,      // the code, at most CodeWidth characters
    CreditLen,  // "%02d" of L + 1, the code, "=" in CodeWidth characters
    None,       // nothing (the IC card)
    ShareBlock, // the share's length and code as they are (1024)
};

// One produced telegram: where each of its fields lies (-1: the telegram has no such field).
struct ProducedLayout
{
    const char* PayCode;
    const char* CancelCode;
    int Length;
    EntryRule Entry;
    CodeForm Form;
    int CodeAt;
    int CodeWidth;
    int Installment;
    bool InstallmentDefault; // "00" when the request's is blank
    int Amount;
    int Tax;
    int Service;
    int NoTax;
    bool AmountsPadded;  // "000" + the request's nine characters (else the nine as they are)
    bool NoTaxZeroBlank; // twelve "0" when NOTAX begins with three blanks
    int Enuri;           // twelve "0"
    int DeviceKind;      // "P"
    int Currency;
    int ShopOrder; // the request's MSGNO
    int PayKind;   // the service's letters
    int SiteBizNo;
    int ProductNm;
    int PosReserved;
    int Reserved1;
    // cancellation rows
    int TransDate;
    bool TransDateCentury; // "20" + TRANSDATE (8)
    int Authority;
    int AuthorityWidth;
    int VanUniqueNo;
    int SsgPayKind;       // the request's PAYKIND
    int CancelType;       // "0", then CANCELREASON "01"
    int PaymentType = -1; // "CPM": the customer presents the code
};

// clang-format off
constexpr ProducedLayout kKakaoPay{
    "8040", "8041", 657, EntryRule::ShareKind, CodeForm::Plain, 39, 24,
    154, true, 63, 75, 87, 115, true, false,
    -1, 99, 100, -1, -1, -1, -1, 224, 236,
    127, true, 135, 10, -1, -1, 145};
constexpr ProducedLayout kSSGPay{
    "8030", "8031", 625, EntryRule::BarcodeOrApp, CodeForm::Plain, 39, 22,
    144, true, 61, 73, 85, -1, true, false,
    97, 109, -1, -1, -1, -1, -1, 176, 188,
    126, false, 111, 15, 132, 110, -1};
constexpr ProducedLayout kLPay{
    "8020", "8021", 457, EntryRule::BarcodeOrApp, CodeForm::Plain, 39, 24,
    63, true, 65, 77, 89, 130, true, true,
    102, 114, 115, -1, -1, -1, 181, 231, 243,
    142, true, 150, 15, -1, -1, -1};
constexpr ProducedLayout kZeroPay{
    "8050", "8051", 397, EntryRule::ZeroPayPrefix, CodeForm::Plain, 39, 100,
    -1, false, 142, 154, 166, 196, true, false,
    -1, -1, -1, -1, -1, 208, -1, 332, -1,
    178, false, 184, 12, -1, -1, -1, 139};
constexpr ProducedLayout kCreditApp{
    "1010", "1050", 517, EntryRule::CreditCode, CodeForm::CreditLen, 39, 100,
    139, false, 141, 150, 159, 214, false, false,
    -1, -1, 168, -1, -1, 265, -1, 387, 291,
    171, false, 177, 12, 189, -1, -1};
constexpr ProducedLayout kCreditIc{
    "1010", "1050", 517, EntryRule::CreditIc, CodeForm::None, 39, 100,
    139, false, 141, 150, 159, 214, false, false,
    -1, -1, 168, -1, -1, 265, -1, 387, 291,
    171, false, 177, 12, 189, -1, -1};
constexpr ProducedLayout kUPayQr{
    "1014", "1014", 1442, EntryRule::UPayQr, CodeForm::ShareBlock, 40, 1024,
    1064, false, 1066, 1075, 1084, 1139, false, false,
    -1, -1, 1093, -1, -1, 1190, -1, 1312, 1216,
    1096, false, 1102, 12, 1114, -1, -1};
constexpr ProducedLayout kPayPro{
    "8066", "8067", 1024, EntryRule::BarcodeOrApp, CodeForm::Plain, 39, 30,
    -1, false, 69, 81, 93, 124, true, true,
    -1, 108, 109, 112, 105, -1, 191, 447, -1,
    170, false, 176, 12, -1, -1, 188};
// clang-format on

struct ServiceRow
{
    int Service;
    const char* Letters;
    const ProducedLayout* Layout;
};

constexpr ServiceRow kServices[] = {
    {kTepKakaoPay, "KKO", &kKakaoPay},   {kTepSSGPay, "SSG", &kSSGPay},     {kTepLPay, "LPY", &kLPay},
    {kTepZeroPay, "ZRP", &kZeroPay},     {kTepAppCard, "APP", &kCreditApp}, {kTepPayProAlp, "ALP", &kPayPro},
    {kTepPayProWxp, "WXP", &kPayPro},    {kTepPayProLiq, "LIQ", &kPayPro},  {kTepUPayQr, nullptr, &kUPayQr},
    {kTepCreditIc, nullptr, &kCreditIc},
};

void Put(char* out, int at, const char* text, int width)
{
    if (at >= 0)
        std::memcpy(out + at, text, static_cast<size_t>(width));
}

void PutAmount(char* out, int at, const char* request, int from, bool padded)
{
    if (at < 0)
        return;
    if (padded) {
        std::memcpy(out + at, "000", 3);
        at += 3;
    }
    std::memcpy(out + at, request + from, kTreqAmountWidth);
}

TotalEasyPayText Failure(int code, const char* text)
{
    TotalEasyPayText result;
    result.errCode = code;
    result.errText = text;
    return result;
}

} // namespace

int TotalEasyPayServiceFromLetters(const char* letters3)
{
    if (!letters3)
        return kTepNone;
    for (const ServiceRow& row : kServices) {
        if (row.Letters && std::memcmp(row.Letters, letters3, 3) == 0)
            return row.Service;
    }
    return kTepNone;
}

TotalEasyPayText MakeTotalEasyPayText(const char* request, int service, int tradeKind, const char* share, char* out)
{
    const ServiceRow* row = nullptr;
    for (const ServiceRow& r : kServices) {
        if (r.Service == service)
            row = &r;
    }
    if (!row || !request || !share || !out)
        return Failure(8211, "통합 간편결제 서비스 코드 오류"_cp);
    const ProducedLayout& t = *row->Layout;
    const bool cancel = tradeKind == 2;
    const char kind = share[kShareEntryKind];
    const bool qrOrBarcode = kind == 'Q' || kind == 'B';
    int codeLength = GFDigitsToInt(share + kShareCodeLength, 4);
    if (codeLength > kShareCodeMax)
        codeLength = kShareCodeMax;
    const char* code = share + kShareCode;

    // a cut code is another code: nothing is sent rather than the wrong one
    const int codeRoom = t.Form == CodeForm::CreditLen ? t.CodeWidth - 3 : t.CodeWidth;
    if ((t.Form == CodeForm::Plain || t.Form == CodeForm::CreditLen) && codeLength > codeRoom)
        return Failure(8204, "QR코드 수신데이터 길이 Error"_cp);

    std::memset(out, ' ', static_cast<size_t>(t.Length));
    std::memcpy(out, cancel ? t.CancelCode : t.PayCode, 4);
    std::memcpy(out + kTreqHead, request + kTreqHead, kTreqHeadWidth);

    switch (t.Entry) {
    case EntryRule::ShareKind:
        out[38] = kind;
        break;
    case EntryRule::BarcodeOrApp:
        out[38] = qrOrBarcode ? 'B' : 'K';
        break;
    case EntryRule::ZeroPayPrefix:
        out[38] = codeLength >= 3 && std::memcmp(code, "800", 3) == 0 ? 'B' : 'Q';
        break;
    case EntryRule::CreditCode:
        out[38] = qrOrBarcode ? 'Q' : 'A';
        break;
    case EntryRule::CreditIc:
        out[38] = '!';
        break;
    case EntryRule::UPayQr:
        out[38] = 'U';
        out[39] = cancel ? 'C' : 'A';
        break;
    }
    switch (t.Form) {
    case CodeForm::Plain:
        std::memcpy(out + t.CodeAt, code, static_cast<size_t>(codeLength));
        break;
    case CodeForm::CreditLen:
        QXFIELD(out + t.CodeAt, 2, "%02d", codeLength + 1);
        std::memcpy(out + t.CodeAt + 2, code, static_cast<size_t>(codeLength));
        out[t.CodeAt + 2 + codeLength] = '=';
        break;
    case CodeForm::ShareBlock:
        std::memcpy(out + t.CodeAt, share + kShareCodeBlock, kShareCodeBlockWidth);
        break;
    case CodeForm::None:
        break;
    }

    if (t.Installment >= 0) {
        const bool blank = std::memcmp(request + kTreqInstallment, "  ", 2) == 0;
        Put(out, t.Installment, t.InstallmentDefault && blank ? "00" : request + kTreqInstallment, 2);
    }
    PutAmount(out, t.Amount, request, kTreqAmount, t.AmountsPadded);
    PutAmount(out, t.Tax, request, kTreqTax, t.AmountsPadded);
    PutAmount(out, t.Service, request, kTreqService, t.AmountsPadded);
    if (t.NoTaxZeroBlank && std::memcmp(request + kTreqNoTax, "   ", 3) == 0)
        Put(out, t.NoTax, "000000000000", 12);
    else
        PutAmount(out, t.NoTax, request, kTreqNoTax, t.AmountsPadded);
    Put(out, t.Enuri, "000000000000", 12);
    Put(out, t.DeviceKind, "P", 1);
    Put(out, t.PaymentType, "CPM", 3);
    Put(out, t.Currency, request + kTreqCurrency, 3);
    Put(out, t.ShopOrder, request + kTreqMsgNo, kTreqMsgNoWidth);
    // the service's own letters, for a cancellation too: a blank MEDIACODE would be refused there
    if (row->Letters)
        Put(out, t.PayKind, row->Letters, 3);
    Put(out, t.SiteBizNo, request + kTreqSiteBizNo, kTreqSiteBizNoWidth);
    Put(out, t.ProductNm, request + kTreqProductNm, kTreqProductNmWidth);
    Put(out, t.PosReserved, request + kTreqPosReserved, kTreqPosReservedCopy);
    Put(out, t.Reserved1, request + kTreqReserved1, kTreqReserved1Copy);

    if (cancel) {
        if (t.TransDateCentury) {
            Put(out, t.TransDate, "20", 2);
            Put(out, t.TransDate + 2, request + kTreqTransDate, kTreqTransDateWidth);
        } else {
            Put(out, t.TransDate, request + kTreqTransDate, kTreqTransDateWidth);
        }
        Put(out, t.Authority, request + kTreqAuthority, t.AuthorityWidth);
        Put(out, t.VanUniqueNo, request + kTreqVanUniqueNo, kTreqVanUniqueNoWidth);
        Put(out, t.SsgPayKind, request + kTreqPayKind, 1);
        Put(out, t.CancelType, "001", 3);
    }
    out[t.Length - 1] = '\r';

    TotalEasyPayText result;
    result.length = t.Length;
    return result;
}
