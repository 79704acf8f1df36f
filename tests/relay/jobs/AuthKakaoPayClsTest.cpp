// The KakaoPay job inside the process against the approval-server simulator: the payment, its
// completion, the card branch's credit request, the POS's option to take either answer at once,
// and the code read on a simulated QR reader. Telegrams and the credit request are written here
// from their layouts.
#include "relay/jobs/AuthKakaoPayCls.h"

#include "EasyPayJobSupport.h"
#include "shared/common/RegistryFn.h"
#include "tests/fixtures/LogLines.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

using namespace easypaytest;
using qx::sim::FepScript;

namespace {

// The POS request, 657 characters.
const Layout kRequestLayout = {
    {"MSGTYPE", 4},     {"TID", 10},         {"MSGNO", 12},    {"TRANSTIME", 12},  {"BARCODETYPE", 1},
    {"BARCODEDATA", 24}, {"AMOUNT", 12},     {"TAX", 12},      {"SERVICE", 12},    {"DEVICETYPE", 1},
    {"CURRENCY", 3},    {"SHOPCODE", 12},    {"NOTAX", 12},    {"TRANSDATE", 8},   {"AUTHORITY", 10},
    {"CANCELTYPE", 1},  {"CANCELREASON", 2}, {"MSGOPTION", 12}, {"POSADDINFO", 64}, {"RESERVED", 432},
    {"CR", 1}};
// The request fields the telegrams carry in the same order (BARCODEDATA through CANCELREASON).
const Layout kTelegramBody = {{"BARCODEDATA", 24}, {"AMOUNT", 12},   {"TAX", 12},          {"SERVICE", 12},
                              {"DEVICETYPE", 1},   {"CURRENCY", 3},  {"SHOPCODE", 12},     {"NOTAX", 12},
                              {"TRANSDATE", 8},    {"AUTHORITY", 10}, {"CANCELTYPE", 1},   {"CANCELREASON", 2}};
// The payment telegram 8040/8041 and the completion 8042/8043, 715 characters each.
Layout PaymentLayout()
{
    // The payment telegram is the head from WithHead, the one-character ENTRY, the 109 characters
    // of kTelegramBody, then RESERVED, BLANK and CR. At 715 in all, the head takes 96, so ENTRY
    // sits at 96, the body runs from 97 to 205, and offset 206 follows it.
    Layout l = WithHead({{"ENTRY", 1}});
    l.insert(l.end(), kTelegramBody.begin(), kTelegramBody.end());
    l.insert(l.end(), {{"RESERVED", 432}, {"BLANK", 76}, {"CR", 1}});
    return l;
}
Layout CompletionLayout()
{
    Layout l = WithHead({{"ENTRY", 1}});
    l.insert(l.end(), kTelegramBody.begin(), kTelegramBody.end());
    // REFERENCE takes 12 of the payment's 76 blank characters, leaving 64, so the completion keeps
    // the payment's length of 715 and its reference starts at offset 206, right after the body.
    l.insert(l.end(), {{"REFERENCE", 12}, {"RESERVED", 432}, {"BLANK", 64}, {"CR", 1}});
    return l;
}
// Built once at start-up; kTelegramBody is defined earlier in this same file, so it is already
// filled when these calls read it.
const Layout kPayment = PaymentLayout();
const Layout kCompletion = CompletionLayout();
// The answer, 940 characters.
const Layout kAnswer = WithAnswerHead({{"PAYMENTTYPE", 1},  {"VANUNIQUENO", 12}, {"AMOUNT", 12},    {"DISCOUNT", 12},
                                       {"ISSUERCD", 4},     {"ISSUER", 20},      {"ACQUIERCD", 4},  {"ACQUIER", 20},
                                       {"CARDNUM", 100},    {"TRID", 16},        {"CARDPREFIX", 8}, {"MEMBERBARCODE", 16},
                                       {"MEMBERNUM", 20},   {"NOTIFICATION", 50}, {"RESERVED", 470}, {"BARCODETYPE", 1},
                                       {"BARCODEDATA", 37}, {"CR", 1}});
// The POS credit request, 517 characters.
const Layout kCredit = {{"MSGTYPE", 4},     {"TID", 10},      {"MSGNO", 12},      {"TRANSTIME", 12},
                        {"WCC", 1},         {"TRACK2DATA", 100}, {"INSTALLMENT", 2}, {"AMOUNT", 9},
                        {"TAX", 9},         {"SERVICE", 9},   {"CURRENCY", 3},    {"TRANSDATE", 6},
                        {"AUTHORITY", 12},  {"ORGAUTHNO", 12}, {"EMV_FCDO", 3},   {"MEDIACODE", 2},
                        {"SERVICECODE", 8}, {"NOTAX", 9},     {"PINNO", 18},      {"OILINFO", 24},
                        {"SITEBIZNO", 10},  {"POSSERIALNO", 16}, {"ADDINFO1", 32}, {"ADDINFO2", 128},
                        {"RESERVED", 64},   {"SIGNKBN", 1},   {"CR", 1}};

// Twenty-four characters, the full width of BARCODEDATA, so no padding hides a cut code.
const std::string kCode = "281006012345678901234567";
// 432 characters, the width of RESERVED, cycling A to Z so that any slice the job copies out shows
// where it came from: the credit request's ADDINFO2 ends with characters 0 to 11 and ADDINFO1
// holds 12 to 43.
const std::string kReserved = [] {
    std::string r;
    for (int i = 0; i < 432; ++i)
        r += static_cast<char>('A' + i % 26);
    return r;
}();
// Both numbers are 16 characters, the width of POSSERIALNO in the credit request.
const std::string kAfsNumber = "POSUNIQUE0000042";
const std::string kDefaultNumber = "DEFAULTPOSNO0001";
// What the server's card answers carry.
const std::string kCardNum = "5310120000005678";
// TRID is 16 characters, the prefix 8 and the VAN number 12; ADDINFO2 starts with them in that
// order, 36 characters in all.
const std::string kTrId = "TRID000000000042";
const std::string kPrefix = "53101200";
const std::string kVan = "VAN000000042";

// MSGOPTION, POSADDINFO and CR are not set here and are left to Build; each test changes only what
// it needs through Over.
Values BaseRequest(const std::string& code)
{
    return {{"MSGTYPE", code},        {"TID", kTid},           {"MSGNO", kPosMsgNo},     {"TRANSTIME", kPosTime},
            {"BARCODETYPE", "Q"},     {"BARCODEDATA", kCode},  {"AMOUNT", "000000010000"}, {"TAX", "000000001000"},
            {"SERVICE", "000000000000"}, {"DEVICETYPE", "1"},  {"CURRENCY", "KRW"},      {"SHOPCODE", "SHOP00000001"},
            {"NOTAX", "000000000500"}, {"TRANSDATE", "20250101"}, {"AUTHORITY", "AUTH000001"}, {"CANCELTYPE", "1"},
            {"CANCELREASON", "01"},   {"RESERVED", kReserved}};
}

// Takes the base by value and writes every change over it, adding keys the base lacks, so the
// caller's maps are left untouched.
Values Over(Values base, const Values& changes)
{
    for (const auto& [k, v] : changes)
        base[k] = v;
    return base;
}

// A telegram of the job from the request's values: the head, the entry kind, the request's body.
std::string TelegramOf(const Layout& layout, const Values& request, const std::string& code, const std::string& uniqueNo,
                       const Values& more = {})
{
    // ENTRY is the request's BARCODETYPE, so a row that changes the entry kind changes the
    // telegram too.
    Values v{{"CODE", code},           {"TID", kTid},        {"UNIQUENO", uniqueNo}, {"PROGRAMID", kProgramId},
             {"TIME", kHeadTime},      {"PKTYPE", "R"},      {"ENTRY", request.at("BARCODETYPE")}};
    // Fields the request lacks go in as empty strings, and Build fills them.
    for (const LayoutField& f : kTelegramBody)
        v[f.name] = request.count(f.name) ? request.at(f.name) : "";
    v["RESERVED"] = request.at("RESERVED");
    // The extra values are applied last, so they can override any field set above, such as a
    // completion's reference or the reader's identity.
    return Build(layout, Over(v, more));
}

class KakaoPayJobTest : public EasyPayJobTest
{
protected:
    // The server's answers to this code carry these fields (by their names in the answer layout).
    void AnswerFields(const std::string& code, const Values& fields)
    {
        // Each value is padded to its field's width in kAnswer and written at that field's offset,
        // so the rest of the simulated answer keeps its earlier contents.
        for (const auto& [name, value] : fields)
            m_fep.SetField(code, OffsetOf(kAnswer, name), Pad(value, WidthOf(kAnswer, name)));
    }

    void DefaultPosNumber(bool provisioned)
    {
        // With the five-character "SHORT" the credit request's POSSERIALNO stays blank, as the row
        // without a provisioned number expects; the 16-character kDefaultNumber is copied there.
        const std::string no = provisioned ? kDefaultNumber : "SHORT";
        GFSetRegString(REG_SZ, kRegKeyInfo, "DEFAULTPOSUNIQUENO", no.c_str(), static_cast<int>(no.size()), 1);
    }
};

// The POS's answer of a money payment: the completion's answer with the POS's number, entry kind
// and code written in.
void ExpectPosAnswer(const std::string& answer, const std::string& code, const std::string& entry,
                     const std::string& barcode)
{
    // 940 characters, as the answer layout gives; MSGNO must be the POS's own.
    ASSERT_EQ(answer.size(), 940u);
    EXPECT_EQ(FieldOf(kAnswer, answer, "MSGTYPE"), code);
    EXPECT_EQ(FieldOf(kAnswer, answer, "MSGNO"), kPosMsgNo);
    EXPECT_EQ(FieldOf(kAnswer, answer, "REPLY"), "0000");
    EXPECT_EQ(FieldOf(kAnswer, answer, "BARCODETYPE"), entry);
    // The answer's BARCODEDATA is 37 wide, so a code of 24 characters comes back padded with 13
    // blanks.
    EXPECT_EQ(FieldOf(kAnswer, answer, "BARCODEDATA"), Pad(barcode, 37));
    EXPECT_EQ(answer.back(), '\r');
}

} // namespace

// The golden telegrams: 8040 as the POS asked, then 8042 with the payment answer's reference.
TEST_F(KakaoPayJobTest, MoneyPaymentIsCompletedWithTheAnswersReference)
{
    // The payment's answer says money (M) and carries the VAN number that the completion must
    // repeat as its REFERENCE.
    AnswerFields("8040", {{"PAYMENTTYPE", "M"}, {"VANUNIQUENO", kVan}});
    // Characters 6 and 7 of MSGOPTION carry the installment months, as the credit test shows with
    // INSTALLMENT 03; MSGOPTION is not in kTelegramBody, so it does not change these telegrams.
    const Values request = Over(BaseRequest("8040"), {{"MSGOPTION", "      03    "}});
    const Outcome o = Run(JobClass::AuthKakaoPay, Build(kRequestLayout, request));
    ASSERT_EQ(o.Codes(), (std::vector<std::string>{"8040", "8042"}));
    EXPECT_EQ(o.received[0].telegram, TelegramOf(kPayment, request, "8040", kUniqueNo1));
    // The completion is the second exchange, so it takes the second unique number, and its body
    // repeats the request's.
    EXPECT_EQ(o.received[1].telegram, TelegramOf(kCompletion, request, "8042", kUniqueNo2, {{"REFERENCE", kVan}}));
    EXPECT_EQ(o.ok, 1);
    // 1012 is the job code for an answer to the POS; a card answer gives 1090 instead.
    EXPECT_EQ(o.jobCode, 1012u);
    ExpectPosAnswer(o.answer, "8042", "Q", kCode);
}

TEST_F(KakaoPayJobTest, PaymentTable)
{
    const Values card = {{"PAYMENTTYPE", "C"}, {"VANUNIQUENO", kVan}, {"CARDNUM", kCardNum}, {"TRID", kTrId},
                         {"CARDPREFIX", kPrefix}};
    struct Row
    {
        const char* name;
        std::string code;
        Values request;                              // over the base request
        std::map<std::string, Values> answerFields;  // per code
        std::map<std::string, std::vector<FepScript>> scripts;
        bool defaultNumber;
        std::vector<std::string> codes;              // at the server
        int ok;
        WPARAM jobCode;
        std::function<void(const std::string& answer, const std::vector<qx::sim::FepReceived>&)> check;
    };
    // Each row holds the POS's message type, its changes to the base request, the answer fields
    // and scripts for each message type, whether a default POS number is provisioned, the types
    // the server sees in order, the expected ok flag and job code, and a check on the answer and
    // the received telegrams.
    const Row rows[] = {
        {"cancellation by money is completed with 8043", "8041", {},
         {{"8041", {{"PAYMENTTYPE", "M"}, {"VANUNIQUENO", kVan}}}}, {}, true, {"8041", "8043"}, 1, 1012,
         [](const std::string& answer, const auto& received) {
             ExpectPosAnswer(answer, "8043", "Q", kCode);
             // Offset 206 is REFERENCE in the completion layout: the 96-character head, ENTRY and
             // the 109-character body come before it.
             EXPECT_EQ(received[1].telegram.substr(206, 12), kVan);
         }},
        {"POSDIV with a card answer: one exchange, the answer to the POS", "8040", {{"MSGOPTION", "POSDIV"}},
         {{"8040", card}}, {}, true, {"8040"}, 1, 1012,
         [](const std::string& answer, const auto&) {
             // When MSGOPTION starts with POSDIV, the job sends neither a completion nor a credit
             // request; the server's card answer goes back with the POS's number and code.
             ExpectPosAnswer(answer, "8040", "Q", kCode);
             EXPECT_EQ(FieldOf(kAnswer, answer, "PAYMENTTYPE"), "C");
         }},
        {"POSDIV with money: no completion", "8041", {{"MSGOPTION", "POSDIV03"}},
         {{"8041", {{"PAYMENTTYPE", "M"}}}}, {}, true, {"8041"}, 1, 1012,
         [](const std::string& answer, const auto&) { ExpectPosAnswer(answer, "8041", "Q", kCode); }},
        {"a payment means that is neither", "8040", {}, {{"8040", {{"PAYMENTTYPE", "X"}}}}, {}, true, {"8040"}, 0,
         1012,
         [](const std::string& answer, const auto&) {
             // X is neither money nor card, so the job ends after the one exchange with a record
             // of code 8204.
             EXPECT_EQ(answer, Record("8204", "응답전문 결제수단 값 Error"_cp.str()));
         }},
        {"the payment refused", "8040", {}, {{"8040", {{"MESSAGE", "REFUSED BY THE ISSUER"}}}},
         {{"8040", {Reply("8001")}}}, true, {"8040"}, 0, 1012,
         [](const std::string& answer, const auto&) { EXPECT_EQ(answer, Record("8001", "REFUSED BY THE ISSUER")); }},
        {"the completion refused", "8040", {},
         {{"8040", {{"PAYMENTTYPE", "M"}}}, {"8042", {{"MESSAGE", "COMPLETION REFUSED"}}}},
         {{"8042", {Reply("8002")}}}, true, {"8040", "8042"}, 0, 1012,
         [](const std::string& answer, const auto&) { EXPECT_EQ(answer, Record("8002", "COMPLETION REFUSED")); }},
        {"the completion's answer lost: the link's one 8044", "8040", {}, {{"8040", {{"PAYMENTTYPE", "M"}}}},
         {{"8042", {Lost()}}}, true, {"8040", "8042", "8044"}, 0, 1012,
         [](const std::string& answer, const auto& received) {
             EXPECT_EQ(answer, Record("8402", GFErrText(8402)));
             // The 8044 telegram is the lost 8042 telegram with only its first four characters,
             // the message type, replaced.
             EXPECT_EQ(received[2].telegram, "8044" + received[1].telegram.substr(4));
         }},
        {"a POS completion with its code: MSGOPTION is the reference", "8042",
         {{"MSGOPTION", "REFERENCE042"}, {"BARCODETYPE", "B"}}, {}, {}, true, {"8042"}, 1, 1012,
         [](const std::string& answer, const auto& received) {
             // A POS that sends 8042 itself skips the payment. The single exchange takes the first
             // unique number at offset 14, MSGOPTION becomes REFERENCE at 206, and BARCODETYPE B
             // comes back as the entry kind.
             ExpectPosAnswer(answer, "8042", "B", kCode);
             EXPECT_EQ(received[0].telegram.substr(206, 12), "REFERENCE042");
             EXPECT_EQ(received[0].telegram.substr(14, 12), kUniqueNo1);
         }},
        {"a card number of 99 characters", "8040", {},
         {{"8040", Over(card, {{"CARDNUM", std::string(99, '9')}})}}, {}, true, {"8040"}, 0, 1012,
         [](const std::string& answer, const auto&) {
             // TRACK2DATA is 100 wide, a two-digit length followed by the number, so 98 is the
             // longest card number that fits; 99 is refused after the exchange.
             EXPECT_EQ(answer, Record("8204", "응답전문 카드번호 데이터 Error"_cp.str()));
         }},
        {"an amount past the credit request's nine digits", "8040", {{"AMOUNT", "001000000000"}},
         {{"8040", card}}, {}, true, {"8040"}, 0, 1012,
         [](const std::string& answer, const auto&) {
             // 001000000000 is ten significant digits and the credit request's AMOUNT holds nine,
             // so a card answer with this amount ends in 8202.
             EXPECT_EQ(answer, Record("8202", "요청 금액 범위 오류"_cp.str()));
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Resetting the unique-number state lets every row start again at kUniqueNo1.
        GFSetTransUniqueState("QXTEST", 123);
        // Fields and scripts of all four codes are cleared, so nothing set for one row reaches the
        // next.
        for (const char* code : {"8040", "8041", "8042", "8043"}) {
            m_fep.ClearFields(code);
            m_fep.SetAnswers(code, {});
        }
        for (const auto& [code, fields] : row.answerFields)
            AnswerFields(code, fields);
        for (const auto& [code, scripts] : row.scripts)
            m_fep.SetAnswers(code, scripts);
        DefaultPosNumber(row.defaultNumber);
        const Outcome o = Run(JobClass::AuthKakaoPay, Build(kRequestLayout, Over(BaseRequest(row.code), row.request)));
        EXPECT_EQ(o.Codes(), row.codes);
        EXPECT_EQ(o.ok, row.ok);
        EXPECT_EQ(o.jobCode, row.jobCode);
        // The checks read received by position, so they run only when the exchanges match in
        // number and order.
        if (o.Codes() == row.codes)
            row.check(o.answer, o.received);
    }
}

// A card answer: the owner gets 1090 and the 517-character credit request in place of an answer.
// The deadline passes while the money payment is answered: the completion is never sent, and its
// refusal is reported as the payment step's (state 3, step 2, failure).
TEST_F(KakaoPayJobTest, DeadlineBeforeTheCompletionIsReportedAsThePaymentStep)
{
    AnswerFields("8040", {{"PAYMENTTYPE", "M"}, {"VANUNIQUENO", kVan}});
    // The flag is shared with the callback, so the clock jumps only on the first 8040 the server
    // receives: exchange returns the old value, and every later call sees true.
    auto moved = std::make_shared<std::atomic<bool>>(false);
    m_fep.SetOnReceived([moved](const qx::sim::FepReceived& r) {
        if (r.code == "8040" && !moved->exchange(true))
            qx::AdvanceClock(std::chrono::hours(2));
    });
    const char* const report = "OnDlgMainProcess Start[3, 2:0]";
    // Counted before and after the run, so reports logged by earlier tests are not counted.
    const size_t before = qx::test::LogCount(report);
    const Outcome o = Run(JobClass::AuthKakaoPay, Build(kRequestLayout, BaseRequest("8040")));
    // Cleared at once, so the clock jump cannot reach a later run.
    m_fep.SetOnReceived({});
    EXPECT_EQ(o.Codes(), std::vector<std::string>{"8040"});
    EXPECT_EQ(o.ok, 0);
    // The two-hour jump passes the job's overall deadline, so the completion is never sent.
    EXPECT_EQ(o.answer, Record("8107", "데몬 처리 전체 시간 초과 오류"_cp.str()));
    EXPECT_EQ(qx::test::LogCount(report), before + 1);
}

TEST_F(KakaoPayJobTest, CardAnswerBecomesTheCreditRequest)
{
    struct Row
    {
        const char* name;
        std::string code;
        Values request;
        bool defaultNumber;
        Values answerFields; // over the card answer's
        Values expected;     // over the expected request's
    };
    // TRID (16), the card prefix (8), the VAN number (12), the entry kind, the 24-character code,
    // three blanks and the first 12 characters of RESERVED make 76 of ADDINFO2's 128.
    const std::string addInfo2 = kTrId + kPrefix + kVan + "Q" + kCode + "   " + kReserved.substr(0, 12);
    const Row rows[] = {
        {"payment with AFS and three months", "8040",
         {{"MSGOPTION", "      03    "}, {"POSADDINFO", "AFS" + kAfsNumber}}, true, {},
         {{"INSTALLMENT", "03"}, {"POSSERIALNO", kAfsNumber}, {"RESERVED", "AFS"}}},
        {"payment without AFS: the provisioned number", "8040", {}, true, {}, {{"POSSERIALNO", kDefaultNumber}}},
        {"payment without AFS or a provisioned number: blanks", "8040", {}, false, {}, {}},
        {"cancellation: 1050 with the payment's date and approval", "8041", {{"MSGOPTION", "      00    "}}, true, {},
         {{"MSGTYPE", "1050"}, {"TRANSDATE", "250101"}, {"AUTHORITY", "AUTH000001"}, {"POSSERIALNO", kDefaultNumber}}},
        {"a card number of 98 characters fills TRACK2DATA", "8040", {}, false,
         {{"CARDNUM", std::string(97, '4') + "5"}}, {{"TRACK2DATA", "98" + std::string(97, '4') + "5"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears what earlier rows wrote for this code; then the card answer (C) is set, with this
        // row's changes written over it.
        m_fep.ClearFields(row.code);
        AnswerFields(row.code, Over({{"PAYMENTTYPE", "C"}, {"VANUNIQUENO", kVan}, {"CARDNUM", kCardNum},
                                     {"TRID", kTrId}, {"CARDPREFIX", kPrefix}},
                                    row.answerFields));
        DefaultPosNumber(row.defaultNumber);
        const Outcome o = Run(JobClass::AuthKakaoPay, Build(kRequestLayout, Over(BaseRequest(row.code), row.request)));
        EXPECT_EQ(o.Codes(), std::vector<std::string>{row.code});
        EXPECT_EQ(o.ok, 1);
        // A card answer gives 1090, and the answer to the POS is the credit request itself.
        EXPECT_EQ(o.jobCode, 1090u);
        // The 12-digit amounts lose three leading digits to fit nine (000000010000 becomes
        // 000010000), and the card number gets its two-digit length in front (16 for kCardNum).
        // The cancellation row turns 1010 into 1050 and cuts TRANSDATE 20250101 to 250101.
        const Values expected = Over({{"MSGTYPE", "1010"},
                                      {"TID", kTid},
                                      {"MSGNO", kPosMsgNo},
                                      {"TRANSTIME", kPosTime},
                                      {"WCC", "O"},
                                      {"TRACK2DATA", "16" + kCardNum},
                                      {"INSTALLMENT", "00"},
                                      {"AMOUNT", "000010000"},
                                      {"TAX", "000001000"},
                                      {"SERVICE", "000000000"},
                                      {"CURRENCY", "KRW"},
                                      {"SERVICECODE", "KKO"},
                                      {"NOTAX", "000000500"},
                                      {"ADDINFO1", kReserved.substr(12, 32)},
                                      {"ADDINFO2", addInfo2}},
                                     row.expected);
        EXPECT_EQ(o.answer, Build(kCredit, expected));
    }
}

// A card answer cut before CARDNUM: what it lacks goes into the credit request as blanks.
TEST_F(KakaoPayJobTest, CardAnswerCutBeforeTheCardNumber)
{
    const Values request = BaseRequest("8040");
    FepScript cut;
    // The full answer is cut at CARDNUM's offset, so CARDNUM and everything after it is missing
    // from what the server sends.
    cut.body = Build(kAnswer, {{"MSGTYPE", "8040"}, {"TID", kTid}, {"REPLY", "0000"}, {"PAYMENTTYPE", "C"},
                               {"VANUNIQUENO", kVan}})
                   .substr(0, OffsetOf(kAnswer, "CARDNUM"));
    m_fep.SetAnswers("8040", {cut});
    DefaultPosNumber(false);
    const Outcome o = Run(JobClass::AuthKakaoPay, Build(kRequestLayout, request));
    EXPECT_EQ(o.ok, 1);
    EXPECT_EQ(o.jobCode, 1090u);
    ASSERT_EQ(o.answer.size(), 517u);
    // Missing fields must come out as blanks, not as NUL characters.
    EXPECT_EQ(o.answer.find('\0'), std::string::npos);
    // With no card number, the length prefix is 00 and the rest of the 100 characters are blank.
    EXPECT_EQ(FieldOf(kCredit, o.answer, "TRACK2DATA"), Pad("00", 100));
    // TRID and the card prefix lie past the cut, so the first 24 characters are blank; the VAN
    // number, which lies before the cut, follows them.
    EXPECT_EQ(FieldOf(kCredit, o.answer, "ADDINFO2").substr(0, 36), Pad("", 24) + kVan);
}

// The code read on the QR reader: 16 to 24 characters of the kinds Q, B, K; a POS completion whose
// code is read still takes MSGOPTION as its reference.
TEST_F(KakaoPayJobTest, CodeReadOnTheReader)
{
    struct Row
    {
        const char* name;
        std::string code;
        char entry;
        size_t length;
        std::string error; // empty: accepted
    };
    const std::string length = "QR코드 수신데이터 길이 Error"_cp.str();
    // Both bounds are inclusive: 16 and 24 are accepted, 15 and 25 refused.
    const Row rows[] = {
        {"15 characters", "8040", 'Q', 15, length},
        {"16 characters", "8040", 'Q', 16, ""},
        {"24 characters", "8040", 'B', 24, ""},
        {"25 characters", "8040", 'Q', 25, length},
        {"a foreign entry kind", "8040", 'I', 20, "QR코드 외 데이터 수신 Error"_cp.str()},
        {"a POS completion whose code is read", "8042", 'K', 20, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GFSetTransUniqueState("QXTEST", 123);
        std::string code;
        // Digits cycling 0 to 9, so any cut or shift of the read code shows.
        for (size_t i = 0; i < row.length; ++i)
            code += static_cast<char>('0' + i % 10);
        // The reader is loaded with the entry kind and code before the run; the request's blank
        // BARCODETYPE and empty BARCODEDATA make the job read it.
        QrReader(row.entry, code);
        AnswerFields("8040", {{"PAYMENTTYPE", "M"}, {"VANUNIQUENO", kVan}});
        // MSGOPTION matters only to the 8042 row, where it becomes the completion's REFERENCE.
        const Values request = Over(BaseRequest(row.code), {{"BARCODETYPE", " "}, {"BARCODEDATA", ""},
                                                            {"MSGOPTION", "REFERENCE042"}});
        const Outcome o = Run(JobClass::AuthKakaoPay, Build(kRequestLayout, request));
        if (!row.error.empty()) {
            EXPECT_EQ(o.ok, 0);
            EXPECT_EQ(o.answer, Record("8204", row.error));
            // Refused codes never reach the server.
            EXPECT_TRUE(o.received.empty());
            continue;
        }
        EXPECT_EQ(o.ok, 1);
        // The telegram must carry the reader's entry kind and code in place of the POS's blank
        // ones.
        const Values read = Over(request, {{"BARCODETYPE", std::string(1, row.entry)}, {"BARCODEDATA", code}});
        // The reader's identity fills SWVERSION, SERIALNO and CERTNO, which stay blank when there
        // is no reader.
        const Values identity = {{"SWVERSION", kSlotSw}, {"SERIALNO", kSlotSerial}, {"CERTNO", "####QXREADER0001"}};
        if (row.code == "8042") {
            ASSERT_EQ(o.Codes(), std::vector<std::string>{"8042"});
            EXPECT_EQ(o.received[0].telegram,
                      TelegramOf(kCompletion, read, "8042", kUniqueNo1, Over(identity, {{"REFERENCE", "REFERENCE042"}})));
        } else {
            ASSERT_EQ(o.Codes(), (std::vector<std::string>{"8040", "8042"}));
            // A code read for 8040 still runs both exchanges; only the payment telegram is
            // compared here.
            EXPECT_EQ(o.received[0].telegram, TelegramOf(kPayment, read, "8040", kUniqueNo1, identity));
        }
        // In both cases the POS gets the completion's answer with the code as read.
        ExpectPosAnswer(o.answer, "8042", std::string(1, row.entry), code);
    }
}

// Only a blank entry kind needs a QR reader; the POS's code goes without one.
TEST_F(KakaoPayJobTest, StartNeedsAReaderOnlyForABlankEntryKind)
{
    // QrReader is not called here, so a blank entry kind finds no reader and ends in 8300 before
    // any exchange.
    const Outcome blank = Run(JobClass::AuthKakaoPay, Build(kRequestLayout, Over(BaseRequest("8040"), {{"BARCODETYPE", " "}})));
    EXPECT_EQ(blank.ok, 0);
    EXPECT_EQ(blank.answer, Record("8300", "KaKaoPay 요청 리더기 시리얼 통신 연결 Error"_cp.str()));
    EXPECT_TRUE(blank.received.empty());

    AnswerFields("8040", {{"PAYMENTTYPE", "M"}});
    // With the POS's own code in the request, no reader is asked, and both the payment and the
    // completion go through.
    const Outcome given = Run(JobClass::AuthKakaoPay, Build(kRequestLayout, BaseRequest("8040")));
    EXPECT_EQ(given.ok, 1);
    ASSERT_EQ(given.Codes(), (std::vector<std::string>{"8040", "8042"}));
    // no reader: a blank identity
    EXPECT_EQ(given.received[0].telegram.substr(26, 36), std::string(36, ' '));
}
