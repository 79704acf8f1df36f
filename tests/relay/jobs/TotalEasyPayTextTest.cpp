// The request telegrams the integrated easy payment hands on to each service's job, checked byte
// for byte against the services' own request layouts.
#include "relay/jobs/TotalEasyPayText.h"

#include "EasyPayJobSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace easypaytest;

namespace {

// The 8099 request (1989 characters).
constexpr size_t kReqLen = 1989;
// Offsets into the 8099 request. Each is the running sum of the widths before it in
// kRequest8099Layout: TID follows the four-character MSGTYPE at 4, MSGNO follows the ten-character
// TID at 14, and so on down to CR at 1988, the last of 1989 characters.
constexpr size_t kReqTid = 4;
constexpr size_t kReqMsgNo = 14;
constexpr size_t kReqTransTime = 26;
constexpr size_t kReqWcc = 38;
constexpr size_t kReqTrack2 = 39;
// TRADEKIND is four wide at 1063, right after the 1024-wide TRACK2DATA that starts at 39 (39 +
// 1024 = 1063); Request writes a message code such as 1010 or 1050 there.
constexpr size_t kReqTradeKind = 1063;
constexpr size_t kReqInstallment = 1067;
constexpr size_t kReqAmount = 1069;
constexpr size_t kReqTax = 1078;
constexpr size_t kReqService = 1087;
constexpr size_t kReqMediaCode = 1096;
// CURRENCY sits at 1100, not 1099, because a one-character field (CARDCONTAINIC) between the
// three-wide MEDIACODE at 1096 and CURRENCY is left blank.
constexpr size_t kReqCurrency = 1100;
constexpr size_t kReqAuthority = 1103;
constexpr size_t kReqTransDate = 1118;
constexpr size_t kReqVanUniqueNo = 1124;
constexpr size_t kReqPayKind = 1136;
constexpr size_t kReqNoTax = 1137;
constexpr size_t kReqSiteBizNo = 1146;
constexpr size_t kReqPosReserved = 1156;
constexpr size_t kReqProductNm = 1220;
constexpr size_t kReqReserved1 = 1270;
constexpr size_t kReqCr = 1988;

// The share record (1415 characters).
constexpr size_t kShareLen = 1415;
// In the share record the entry letter sits at 39, and the code block at 186 holds four length
// digits followed by the code; Share fills both.
constexpr size_t kShareEntryKind = 39;
constexpr size_t kShareCodeBlock = 186;

// Distinct values, so that each golden telegram shows which request field each of its fields was
// taken from.
const std::string kMsgNo = "POS000000077";
const std::string kTransTime = "250102030405";
// The services take 10, 12 or 15 characters of this value: the 8040 golden takes AUTH123456, the
// 8050, 8066 and credit goldens take AUTH12345678, and the 8030 and 8020 goldens take all fifteen.
const std::string kAuthority = "AUTH12345678901"; // 15
// Six digits, as the 8099 request and the six-wide TRANSDATE fields carry it; kDate8 puts 20 in
// front for the eight-wide TRANSDATE of 8040 and 8020.
const std::string kTransDate = "250101";
const std::string kVanNo = "VAN000000001";
const std::string kSiteBiz = "1112233333";
// Only the first twelve characters (POSRSV000001, kept as kPosRsv12) reach any golden telegram, so
// the tail after them shows that nothing more is copied.
const std::string kPosReserved = "POSRSV000001-rest-of-pos-reserved";
const std::string kProduct = "PRODUCT NAME";
// Its first 32 characters end at ...IJKL. The 11-character tail after them appears in no golden,
// because the goldens use only kRsv1_32.
const std::string kReserved1 = "RESERVED1-0123456789ABCDEFGHIJKL-not-copied";

// Builds a complete 1989-character 8099 request with fixed amounts (AMOUNT 10000, TAX 1000,
// SERVICE 500 and NOTAX 200, all nine digits), so that every golden can be derived from it.
// INSTALLMENT and NOTAX can be overridden with blanks.
std::string Request(const char* tradeKind, const std::string& installment = "03",
                    const std::string& noTax = "000000200")
{
    // Blanks fill every span that no Put writes, for example the rest of RESERVED1 after its 43
    // characters and everything up to CR.
    std::string r(kReqLen, ' ');
    Put(r, 0, "8099");
    Put(r, kReqTid, kTid);
    Put(r, kReqMsgNo, kMsgNo);
    Put(r, kReqTransTime, kTransTime);
    Put(r, kReqWcc, "Q");
    // The goldens carry kCode from the share record and never CODE from this field, which shows
    // that the code handed on is not taken from the request's TRACK2DATA.
    Put(r, kReqTrack2, "0016CODE");
    Put(r, kReqTradeKind, tradeKind);
    Put(r, kReqInstallment, installment);
    Put(r, kReqAmount, "000010000");
    Put(r, kReqTax, "000001000");
    Put(r, kReqService, "000000500");
    // MEDIACODE stays blank, so in the PayPro cancellation test the PAYKIND letters can come only
    // from the service argument.
    Put(r, kReqMediaCode, "   ");
    Put(r, kReqCurrency, "KRW");
    Put(r, kReqAuthority, kAuthority);
    Put(r, kReqTransDate, kTransDate);
    Put(r, kReqVanUniqueNo, kVanNo);
    Put(r, kReqPayKind, "M");
    Put(r, kReqNoTax, noTax);
    Put(r, kReqSiteBizNo, kSiteBiz);
    Put(r, kReqPosReserved, kPosReserved);
    Put(r, kReqProductNm, kProduct);
    Put(r, kReqReserved1, kReserved1);
    // The carriage return occupies the last position, 1988.
    r[kReqCr] = '\r';
    return r;
}

// A share record holding a code the POS gave or the reader read.
std::string Share(char kind, const std::string& code)
{
    // Starts from 1415 blanks with C00 at the start; the kind goes to 39 and the length-prefixed
    // code to 186.
    std::string s(kShareLen, ' ');
    Put(s, 0, "C00");
    s[kShareEntryKind] = kind;
    char length[5];
    // Four zero-padded digits of the code length, so 16 gives 0016; the five-byte buffer holds
    // those four digits and the terminator.
    std::snprintf(length, sizeof length, "%04zu", code.size());
    Put(s, kShareCodeBlock, std::string(length) + code);
    return s;
}

// Holds what one MakeTotalEasyPayText call returned: its length, error code and error text, plus
// the telegram copied out of the output buffer.
struct Built
{
    int length = 0;
    int errCode = 0;
    std::string errText;
    std::string text;
};

// Calls MakeTotalEasyPayText with the request and share data, the service and a trade kind (1 for
// payment and 2 for cancellation in these tests). The output buffer is 16 bytes longer than
// kTotalEasyPayTextMax so that overruns can be seen.
Built Make(const std::string& request, int service, int tradeKind, const std::string& share)
{
    char out[kTotalEasyPayTextMax + 16];
    // 0x7F fills the buffer, so the byte just past the returned length shows whether anything was
    // written beyond the telegram.
    std::memset(out, 0x7F, sizeof out);
    const TotalEasyPayText r = MakeTotalEasyPayText(request.data(), service, tradeKind, share.data(), out);
    Built b;
    b.length = r.length;
    b.errCode = r.errCode;
    // A null error text becomes an empty string, so the string comparisons need no null check.
    b.errText = r.errText ? r.errText : "";
    // On a refusal the length is 0, nothing is copied and text stays empty.
    if (r.length > 0) {
        b.text.assign(out, static_cast<size_t>(r.length));
        // nothing written past the telegram
        EXPECT_EQ(out[r.length], 0x7F);
    }
    return b;
}

// Sixteen characters fit the narrowest code field here, the 22-wide TRACK2DATA of 8030, so every
// service takes this code whole.
const std::string kCode = "1234567890123456"; // 16 characters
// The eight-digit date 20250101, for the eight-wide TRANSDATE of 8040 and 8020.
const std::string kDate8 = "20" + kTransDate;
const std::string kPosRsv12 = kPosReserved.substr(0, 12);
// The 32 leading characters of RESERVED1 that 8040, 8030, 8020 and both credit forms carry.
const std::string kRsv1_32 = kReserved1.substr(0, 32);

// The services' request layouts.
const Layout kKakaoPayReq = {{"MSGTYPE", 4},     {"TID", 10},         {"MSGNO", 12},
                             {"TRANSTIME", 12},  {"BARCODETYPE", 1},  {"BARCODEDATA", 24},
                             {"AMOUNT", 12},     {"TAX", 12},         {"SERVICE", 12},
                             {"DEVICETYPE", 1},  {"CURRENCY", 3},     {"SHOPCODE", 12},
                             {"NOTAX", 12},      {"TRANSDATE", 8},    {"AUTHORITY", 10},
                             {"CANCELTYPE", 1},  {"CANCELREASON", 2}, {"MSGOPTION", 12},
                             {"POSADDINFO", 64}, {"RESERVED", 432},   {"CR", 1}};
// Each layout lists field names and widths in telegram order. This one sums to 625, the width
// kRequest8030Layout states.
const Layout kSSGPayReq = {{"MSGTYPE", 4},    {"TID", 10},        {"MSGNO", 12},       {"TRANSTIME", 12},
                           {"WCC", 1},        {"TRACK2DATA", 22}, {"AMOUNT", 12},      {"TAX", 12},
                           {"SERVICE", 12},   {"ENURIAMT", 12},   {"DEVICEKIND", 1},   {"PAYKIND", 1},
                           {"AUTHORITY", 15}, {"TRANSDATE", 6},   {"VANUNIQUENO", 12}, {"POSRESERVED", 32},
                           {"RESERVED1", 64}, {"RESERVED2", 128}, {"RESERVED3", 256},  {"CR", 1}};
// Sums to 457; INSTALLMENT sits at 63 and NOTAX at 130, the offsets BlankInstallmentAndNoTax
// reads.
const Layout kLPayReq = {
    {"MSGTYPE", 4},     {"TID", 10},        {"MSGNO", 12},       {"TRANSTIME", 12},   {"WCC", 1},
    {"TRACK2DATA", 24}, {"INSTALLMENT", 2}, {"AMOUNT", 12},      {"TAX", 12},         {"SERVICE", 12},
    {"TYPEKIND", 1},    {"ENURIAMT", 12},   {"DEVICEKIND", 1},   {"CURRENCY", 3},     {"STORECODE", 12},
    {"NOTAX", 12},      {"TRANSDATE", 8},   {"AUTHORITY", 15},   {"POSSERIALNO", 16}, {"PRODUCTNM", 50},
    {"RESERVED1", 64},  {"RESERVED2", 128}, {"POSRESERVED", 32}, {"SIGNKBN", 1},      {"CR", 1}};
// Sums to 397, with a 100-wide TRACK2DATA and NOTAX under the name NOTAXAMT.
const Layout kZeroPayReq = {
    {"MSGTYPE", 4},      {"TID", 10},        {"MSGNO", 12},    {"TRANSTIME", 12}, {"WCC", 1},
    {"TRACK2DATA", 100}, {"PAYMENTTYPE", 3}, {"AMOUNT", 12},   {"TAX", 12},       {"SERVICE", 12},
    {"TRANSDATE", 6},    {"AUTHORITY", 12},  {"NOTAXAMT", 12}, {"SITEBIZNO", 10}, {"STORERANDOMDATA", 50},
    {"RESERVED1", 64},   {"RESERVED2", 64},  {"CR", 1}};
// The credit request's fields after TRACK2DATA (1010 and, after QRCODEDATA, 1014).
const Layout kCreditTail = {{"INSTALLMENT", 2}, {"AMOUNT", 9},     {"TAX", 9},         {"SERVICE", 9},
                            {"CURRENCY", 3},    {"TRANSDATE", 6},  {"AUTHORITY", 12},  {"ORGAUTHNO", 12},
                            {"EMV_FCDO", 3},    {"MEDIACODE", 2},  {"SERVICECODE", 8}, {"NOTAX", 9},
                            {"PINNO", 18},      {"OILINFO", 24},   {"SITEBIZNO", 10},  {"POSSERIALNO", 16},
                            {"ADDINFO1", 32},   {"ADDINFO2", 128}, {"RESERVED", 64},   {"SIGNKBN", 1},
                            {"CR", 1}};
// Appends b's fields to a copy of a, so the credit layout and the QR layout share one tail.
Layout Concat(Layout a, const Layout& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// The 1010/1050 credit request: 139 characters up to the end of the 100-wide TRACK2DATA, plus the
// 378-character tail, making 517.
const Layout kCreditReq = Concat(
    {{"MSGTYPE", 4}, {"TID", 10}, {"MSGNO", 12}, {"TRANSTIME", 12}, {"WCC", 1}, {"TRACK2DATA", 100}}, kCreditTail);
// The 1014 QR request: TRADEKIND and a 1024-wide QRCODEDATA replace TRACK2DATA, giving 1064 + 378
// = 1442.
const Layout kUPayQrReq = Concat(
    {{"MSGTYPE", 4}, {"TID", 10}, {"MSGNO", 12}, {"TRANSTIME", 12}, {"WCC", 1}, {"TRADEKIND", 1}, {"QRCODEDATA", 1024}},
    kCreditTail);
// Sums to 1024. PAYKIND sits at 105 and NOTAX at 124, after the 30-wide TRACK2DATA and three
// twelve-digit amounts.
const Layout kPayProReq = {{"MSGTYPE", 4},       {"TID", 10},        {"MSGNO", 12},        {"TRANSTIME", 12},
                           {"WCC", 1},           {"TRACK2DATA", 30}, {"AMOUNT", 12},       {"TAX", 12},
                           {"SERVICE", 12},      {"PAYKIND", 3},     {"DEVICETYPE", 1},    {"CURRENCY", 3},
                           {"SHOPODERCODE", 12}, {"NOTAX", 12},      {"EXCHANGERATE", 24}, {"SITEBIZNO", 10},
                           {"TRANSDATE", 6},     {"AUTHORITY", 12},  {"CANCELTYPE", 1},    {"CANCELREASON", 2},
                           {"BRANDNAME", 256},   {"RESERVED", 512},  {"POSRESERVED", 64},  {"CR", 1}};

// The four fields every service telegram starts with: the message code the caller picks, then TID,
// MSGNO and TRANSTIME taken from the request.
Values Head(const char* code)
{
    return {{"MSGTYPE", code}, {"TID", kTid}, {"MSGNO", kMsgNo}, {"TRANSTIME", kTransTime}};
}

// Builds the 8040/8041 golden. The nine-digit amounts are widened to twelve with leading zeros
// (000010000 becomes 000000010000), and the cancellation fields are filled only when cancelling.
std::string KakaoPay(bool cancel)
{
    Values v = Head(cancel ? "8041" : "8040");
    v["BARCODETYPE"] = "Q";
    v["BARCODEDATA"] = kCode;
    v["AMOUNT"] = "000000010000";
    v["TAX"] = "000000001000";
    v["SERVICE"] = "000000000500";
    v["DEVICETYPE"] = "P";
    v["CURRENCY"] = "KRW";
    v["NOTAX"] = "000000000200";
    if (cancel) {
        v["TRANSDATE"] = kDate8;
        // AUTHORITY is ten wide here, so it takes only AUTH123456.
        v["AUTHORITY"] = kAuthority.substr(0, 10);
        v["CANCELTYPE"] = "0";
        v["CANCELREASON"] = "01";
    }
    // MSGOPTION begins at 148, so the installment lands at 154, where BlankInstallmentAndNoTax
    // looks for it.
    v["MSGOPTION"] = "      03"; // the installment at its seventh character
    // 44 characters: the twelve POS reserved characters followed by the 32 RESERVED1 characters,
    // inside the 432-wide RESERVED.
    v["RESERVED"] = kPosRsv12 + kRsv1_32;
    return Build(kKakaoPayReq, v);
}

// The 8030 layout has no INSTALLMENT, CURRENCY or NOTAX, so the installment goes to the start of
// POSRESERVED at 144 and NOTAX is not carried.
std::string SSGPay(bool cancel)
{
    Values v = Head(cancel ? "8031" : "8030");
    // A share of kind Q comes out as B here, as the EntryKinds rows also show.
    v["WCC"] = "B";
    v["TRACK2DATA"] = kCode;
    v["AMOUNT"] = "000000010000";
    v["TAX"] = "000000001000";
    v["SERVICE"] = "000000000500";
    v["ENURIAMT"] = "000000000000";
    v["DEVICEKIND"] = "P";
    if (cancel) {
        v["PAYKIND"] = "M";
        // This AUTHORITY is fifteen wide and takes the whole value.
        v["AUTHORITY"] = kAuthority;
        v["TRANSDATE"] = kTransDate;
        v["VANUNIQUENO"] = kVanNo;
    }
    v["POSRESERVED"] = "03";
    v["RESERVED1"] = kPosRsv12 + kRsv1_32;
    return Build(kSSGPayReq, v);
}

// Builds the 8020/8021 golden, with its own INSTALLMENT field and a twelve-digit NOTAX.
std::string LPay(bool cancel)
{
    Values v = Head(cancel ? "8021" : "8020");
    v["WCC"] = "B";
    v["TRACK2DATA"] = kCode;
    v["INSTALLMENT"] = "03";
    v["AMOUNT"] = "000000010000";
    v["TAX"] = "000000001000";
    v["SERVICE"] = "000000000500";
    v["ENURIAMT"] = "000000000000";
    v["DEVICEKIND"] = "P";
    v["CURRENCY"] = "KRW";
    v["NOTAX"] = "000000000200";
    if (cancel) {
        v["TRANSDATE"] = kDate8;
        v["AUTHORITY"] = kAuthority;
    }
    v["PRODUCTNM"] = kProduct;
    v["RESERVED1"] = kPosRsv12 + kRsv1_32;
    return Build(kLPayReq, v);
}

// Builds the 8050/8051 golden: PAYMENTTYPE CPM, NOTAX carried as NOTAXAMT, and only the twelve POS
// reserved characters, placed in RESERVED2; nothing of RESERVED1 goes here.
std::string ZeroPay(bool cancel)
{
    Values v = Head(cancel ? "8051" : "8050");
    // With kCode the letter stays Q; the EntryKinds rows show other codes turning Q into B and B
    // into Q.
    v["WCC"] = "Q";
    v["TRACK2DATA"] = kCode;
    v["PAYMENTTYPE"] = "CPM";
    v["AMOUNT"] = "000000010000";
    v["TAX"] = "000000001000";
    v["SERVICE"] = "000000000500";
    if (cancel) {
        v["TRANSDATE"] = kTransDate;
        v["AUTHORITY"] = kAuthority.substr(0, 12);
    }
    v["NOTAXAMT"] = "000000000200";
    v["SITEBIZNO"] = kSiteBiz;
    v["RESERVED2"] = kPosRsv12;
    return Build(kZeroPayReq, v);
}

// The credit fields both credit forms share.
void CreditTail(Values& v, bool cancel)
{
    v["INSTALLMENT"] = "03";
    v["AMOUNT"] = "000010000";
    v["TAX"] = "000001000";
    v["SERVICE"] = "000000500";
    v["CURRENCY"] = "KRW";
    if (cancel) {
        v["TRANSDATE"] = kTransDate;
        v["AUTHORITY"] = kAuthority.substr(0, 12);
        // On cancellation the request's VANUNIQUENO goes to ORGAUTHNO.
        v["ORGAUTHNO"] = kVanNo;
    }
    v["NOTAX"] = "000000200";
    v["SITEBIZNO"] = kSiteBiz;
    v["ADDINFO1"] = kRsv1_32;
    v["ADDINFO2"] = std::string(64, ' ') + kPosRsv12;
}

// MSGTYPE is 1010 or 1050 depending on cancel. An IC read sends WCC ! and leaves TRACK2DATA blank;
// otherwise WCC is Q and the track is carried.
std::string Credit(bool cancel, bool ic)
{
    Values v = Head(cancel ? "1050" : "1010");
    v["WCC"] = ic ? "!" : "Q";
    if (!ic)
        v["TRACK2DATA"] = "17" + kCode + "=";
    CreditTail(v, cancel);
    return Build(kCreditReq, v);
}

std::string UPayQr(bool cancel)
{
    // The QR form is always 1014; payment and cancellation differ only in TRADEKIND A or C and in
    // the cancellation fields.
    Values v = Head("1014");
    v["WCC"] = "U";
    v["TRADEKIND"] = cancel ? "C" : "A";
    // The QR code with its own four-digit length, 0016 for the 16-character code.
    v["QRCODEDATA"] = "0016" + kCode;
    CreditTail(v, cancel);
    return Build(kUPayQrReq, v);
}

// Builds the 8066/8067 golden shared by the three PayPro services, which differ only in the three
// letters written to PAYKIND.
std::string PayPro(bool cancel, const std::string& letters)
{
    Values v = Head(cancel ? "8067" : "8066");
    v["WCC"] = "B";
    v["TRACK2DATA"] = kCode;
    v["AMOUNT"] = "000000010000";
    v["TAX"] = "000000001000";
    v["SERVICE"] = "000000000500";
    v["PAYKIND"] = letters;
    v["DEVICETYPE"] = "P";
    v["CURRENCY"] = "KRW";
    // SHOPODERCODE repeats the request's MSGNO.
    v["SHOPODERCODE"] = kMsgNo;
    v["NOTAX"] = "000000000200";
    if (cancel) {
        v["TRANSDATE"] = kTransDate;
        v["AUTHORITY"] = kAuthority.substr(0, 12);
        v["CANCELTYPE"] = "0";
        v["CANCELREASON"] = "01";
    }
    v["BRANDNAME"] = kProduct;
    // Only the twelve POS reserved characters go to RESERVED, and PRODUCTNM becomes BRANDNAME.
    v["RESERVED"] = kPosRsv12;
    return Build(kPayProReq, v);
}

} // namespace

// Letters map to a service only in upper case and exactly as listed; unknown letters, lower case,
// blanks and a null pointer all give kTepNone.
TEST(TotalEasyPayText, ServiceLetters)
{
    struct Row
    {
        const char* letters;
        int service;
    } rows[] = {{"KKO", kTepKakaoPay}, {"SSG", kTepSSGPay},    {"LPY", kTepLPay},      {"ZRP", kTepZeroPay},
                {"APP", kTepAppCard},  {"ALP", kTepPayProAlp}, {"WXP", kTepPayProWxp}, {"LIQ", kTepPayProLiq},
                {"XYZ", kTepNone},     {"kko", kTepNone},      {"   ", kTepNone}};
    for (const Row& row : rows)
        EXPECT_EQ(TotalEasyPayServiceFromLetters(row.letters), row.service) << row.letters;
    EXPECT_EQ(TotalEasyPayServiceFromLetters(nullptr), kTepNone);
}

// Every service, paid and cancelled: the telegram its own job reads.
TEST(TotalEasyPayText, GoldenTelegrams)
{
    struct Row
    {
        const char* name;
        int service;
        std::function<std::string(bool)> golden;
    } rows[] = {
        {"KakaoPay", kTepKakaoPay, KakaoPay},
        {"SSGPay", kTepSSGPay, SSGPay},
        {"LPay", kTepLPay, LPay},
        {"ZeroPay", kTepZeroPay, ZeroPay},
        {"app card", kTepAppCard, [](bool c) { return Credit(c, false); }},
        {"PayPro ALP", kTepPayProAlp, [](bool c) { return PayPro(c, "ALP"); }},
        {"PayPro WXP", kTepPayProWxp, [](bool c) { return PayPro(c, "WXP"); }},
        {"PayPro LIQ", kTepPayProLiq, [](bool c) { return PayPro(c, "LIQ"); }},
        {"UPay QR", kTepUPayQr, UPayQr},
        {"IC card", kTepCreditIc, [](bool c) { return Credit(c, true); }},
    };
    // Each row runs twice: a payment with request code 1010 and trade kind 1, then a cancellation
    // with 1050 and 2, both with a share of kind Q holding kCode.
    for (const Row& row : rows) {
        for (const bool cancel : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (cancel ? " cancellation" : " payment"));
            const Built b = Make(Request(cancel ? "1050" : "1010"), row.service, cancel ? 2 : 1, Share('Q', kCode));
            const std::string golden = row.golden(cancel);
            EXPECT_EQ(b.errCode, 0);
            // The lengths must match before the byte loop runs; the loop then stops at the first
            // differing offset and reports it.
            ASSERT_EQ(b.length, static_cast<int>(golden.size()));
            for (size_t i = 0; i < golden.size(); ++i)
                ASSERT_EQ(b.text[i], golden[i]) << "at " << i;
        }
    }
}

// The entry letter each service's job expects, by what the customer presented.
TEST(TotalEasyPayText, EntryKinds)
{
    // Each row gives a service, the share's kind and code, and the text expected from offset 38
    // on, that is, the entry letter and what follows it.
    struct Row
    {
        int service;
        char shareKind;
        std::string code;
        const char* entry; // bytes 38 on
    } rows[] = {
        {kTepKakaoPay, 'K', kCode, "K"},
        {kTepSSGPay, 'Q', kCode, "B"},
        {kTepSSGPay, 'K', kCode, "K"},
        {kTepLPay, 'K', kCode, "K"},
        {kTepPayProWxp, 'Q', kCode, "B"},
        {kTepPayProWxp, 'K', kCode, "K"},
        {kTepZeroPay, 'Q', "8001234567", "B8001234567"},
        {kTepZeroPay, 'B', "7001234567", "Q7001234567"},
        {kTepAppCard, 'B', "12345", "Q06"},
        {kTepAppCard, 'K', "12345", "A0612345="},
    };
    // Only as many characters as the expected text are compared. For an app card read by barcode,
    // Q06 checks the letter and the track's two length digits (5 + 1 = 6) but not the code.
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.service) + " " + row.shareKind);
        const Built b = Make(Request("1010"), row.service, 1, Share(row.shareKind, row.code));
        ASSERT_GT(b.length, 0);
        EXPECT_EQ(b.text.substr(38, std::strlen(row.entry)), row.entry);
    }
}

// A cancellation named only by MEDIACODE (blank in the request) still carries the service's letters:
// the PayPro job refuses a blank PAYKIND.
TEST(TotalEasyPayText, PayProCancellationCarriesTheServiceLetters)
{
    // MEDIACODE is blanked again explicitly, so the letters ALP can only come from the service
    // argument.
    std::string request = Request("1050");
    Put(request, kReqMediaCode, "   ");
    const Built b = Make(request, kTepPayProAlp, 2, Share('Q', kCode));
    // 1024 is the full 8067 request. PAYKIND sits at 105, that is 39 + 30 for TRACK2DATA + 36 for
    // the three amounts.
    ASSERT_EQ(b.length, 1024);
    EXPECT_EQ(b.text.substr(0, 4), "8067");
    EXPECT_EQ(b.text.substr(105, 3), "ALP");
}

// Blank INSTALLMENT goes as "00" where the service's job reads two digits; a NOTAX beginning with
// blanks goes as twelve "0" to LPay and PayPro.
TEST(TotalEasyPayText, BlankInstallmentAndNoTax)
{
    // INSTALLMENT is two blanks and NOTAX nine blanks. The rows give where each service's telegram
    // holds them, with 0 meaning not checked: installment at 154 (MSGOPTION), 144 (POSRESERVED)
    // and 63, and NOTAX at 130 and 124.
    const std::string request = Request("1010", "  ", "         ");
    struct Row
    {
        int service;
        size_t installmentAt;
        size_t noTaxAt; // 0: not checked
    } rows[] = {{kTepKakaoPay, 154, 0}, {kTepSSGPay, 144, 0}, {kTepLPay, 63, 130}, {kTepPayProLiq, 0, 124}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.service);
        const Built b = Make(request, row.service, 1, Share('Q', kCode));
        ASSERT_GT(b.length, 0);
        if (row.installmentAt) {
            EXPECT_EQ(b.text.substr(row.installmentAt, 2), "00");
        }
        if (row.noTaxAt) {
            EXPECT_EQ(b.text.substr(row.noTaxAt, 12), "000000000000");
        }
    }
}

// A code longer than the service's code field is refused: a cut code would pay with another code.
TEST(TotalEasyPayText, CodeLongerThanTheField)
{
    struct Row
    {
        int service;
        size_t width;
    } rows[] = {{kTepKakaoPay, 24}, {kTepSSGPay, 22}, {kTepLPay, 24}, {kTepPayProAlp, 30}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.service);
        // A code exactly as wide as the field passes and is copied whole; one more character is
        // refused with 8204 and a length of 0.
        const std::string fits(row.width, '7');
        const Built ok = Make(Request("1010"), row.service, 1, Share('Q', fits));
        ASSERT_GT(ok.length, 0);
        EXPECT_EQ(ok.text.substr(39, row.width), fits);
        const Built b = Make(Request("1010"), row.service, 1, Share('Q', fits + "8"));
        EXPECT_EQ(b.length, 0);
        EXPECT_EQ(b.errCode, 8204);
        EXPECT_EQ(b.errText, "QR코드 수신데이터 길이 Error"_cp);
    }
}

TEST(TotalEasyPayText, UnknownService)
{
    // Service numbers outside the known set (here 0, 11 and -1) are refused with 8211, and no
    // telegram is produced.
    for (const int service : {0, 11, -1}) {
        const Built b = Make(Request("1010"), service, 1, Share('Q', kCode));
        EXPECT_EQ(b.length, 0);
        EXPECT_EQ(b.errCode, 8211);
        EXPECT_EQ(b.errText, "통합 간편결제 서비스 코드 오류"_cp);
    }
}
