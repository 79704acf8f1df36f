// The SSGPay job inside the process against the approval-server simulator: the means query, the
// money payment and the card payment in the credit format with its signature, the confirmation and
// its outcome in the answer, cancellations, the POS's own confirmation, the code read on a
// simulated QR reader and the opening of an unregistered terminal id. Telegrams are written here
// from their layouts.
#include "relay/jobs/AuthSSGPayCls.h"

#include "EasyPayJobSupport.h"
#include "relay/core/PosInfoTable.h"
#include "relay/core/SharedRecords.h"
#include "relay/devices/SignScreenDlg.h"
#include "tests/fixtures/PadKeys.h"
#include "tools/sim/SSGPayAnswers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

using namespace easypaytest;
using qx::sim::FepReceived;
using qx::sim::FepScript;

namespace {

// The POS request, 625 characters.
const Layout kRequest = {{"MSGTYPE", 4},   {"TID", 10},        {"MSGNO", 12},      {"TRANSTIME", 12},
                         {"WCC", 1},       {"TRACK2DATA", 22}, {"AMOUNT", 12},     {"TAX", 12},
                         {"SERVICE", 12},  {"ENURIAMT", 12},   {"DEVICEKIND", 1},  {"PAYKIND", 1},
                         {"AUTHORITY", 15}, {"TRANSDATE", 6},  {"VANUNIQUENO", 12}, {"POSRESERVED", 32},
                         {"RESERVED1", 64}, {"RESERVED2", 128}, {"RESERVED3", 256}, {"CR", 1}};
// The request fields the query, payment and confirmation carry after the entry kind.
const Layout kBody = {{"TRACK2DATA", 22}, {"AMOUNT", 12}, {"TAX", 12}, {"SERVICE", 12}, {"ENURIAMT", 12}};
// Builds the layout shared by the query, payment and confirmation: WithHead's head with a
// one-character ENTRY, then kBody's five request fields, then the caller's tail, in that order, so
// each field's position depends on everything inserted before it.
Layout WithBody(const Layout& rest)
{
    // ENTRY comes before TRACK2DATA; TelegramValues fills it from the request's WCC, so every
    // telegram carries the request's entry kind unless a case overrides it.
    Layout l = WithHead({{"ENTRY", 1}});
    l.insert(l.end(), kBody.begin(), kBody.end());
    l.insert(l.end(), rest.begin(), rest.end());
    return l;
}
// The means query 8035 (649), the payment 8030/8031 (770), the confirmation 8036 (683).
const Layout kQuery = WithBody({{"DEVICEKIND", 1}, {"BLANK", 480}, {"CR", 1}});
// QUERYINFO 40 and QUERYDETAIL 59 have the widths of kQueryInfo and kQueryDetail; the money
// payment expects them copied from the 8035 answer, while a cancellation leaves them empty.
const Layout kPay = WithBody({{"PAYKIND", 1},     {"DEVICEKIND", 1},   {"QUERYINFO", 40},   {"AUTHORITY", 15},
                              {"TRANSDATE", 6},   {"QUERYDETAIL", 59}, {"BLANK", 32},       {"RESERVED1", 64},
                              {"RESERVED2", 128}, {"RESERVED3", 256},  {"CR", 1}});
// The confirmation's AUTHORITY, TRANSDATE and RECEIPTNO come from the payment answer's message
// field; AUTHKIND is "A" after a payment and "C" after a cancellation in the cases below.
const Layout kConfirm = WithBody({{"AUTHKIND", 1},
                                  {"PAYKIND", 1},
                                  {"AUTHORITY", 15},
                                  {"TRANSDATE", 6},
                                  {"RECEIPTNO", 12},
                                  {"BLANK", 480},
                                  {"CR", 1}});
// The credit-format approval 1010/1060 without a signature (554).
const Layout kCredit = WithHead({{"ENTRY", 1},        {"CARDDATA", 42},   {"BLANK1", 58},      {"INSTALLMENT", 2},
                                 {"AMOUNT", 9},       {"TAX", 9},         {"SERVICE", 9},      {"CURRENCY", 3},
                                 {"TRANSDATE", 6},    {"AUTHORITY", 12},  {"VANUNIQUENO", 12}, {"BLANK2", 5},
                                 {"SERVICECODE", 3},  {"BLANK3", 5},      {"NOTAX", 9},        {"BLANK4", 52},
                                 {"POSUNIQUENO", 16}, {"ADDINFO", 32},    {"BARCODE", 22},     {"CODEINFO", 9},
                                 {"BLANK5", 33},      {"RESERVED", 12},   {"BLANK6", 52},      {"FS1", 1},
                                 {"FS2", 1},          {"MAC", 42},        {"CR", 1}});
// The opening 8072 (669).
const Layout kOpening = WithHead({{"BUSINESSNO", 10}, {"POSDEVICENO", 42}, {"SITESTARTDAY", 8}, {"RESERVED", 512},
                                  {"CR", 1}});
// The money answer (456): the message field is 60 wide.
const Layout kMoneyAnswer = {{"MSGTYPE", 4},      {"TID", 10},          {"MSGNO", 12},       {"SWVERSION", 10},
                             {"HWMODELNO", 10},   {"READERNO", 32},     {"TRANSTIME", 12},   {"FILLER", 5},
                             {"PKTYPE", 1},       {"REPCODE", 4},       {"REPMSG", 60},      {"PAYKIND", 1},
                             {"PAYTOTAMT", 12},   {"WCC", 1},           {"TRACK2DATA", 22},  {"MONEYREAMT", 12},
                             {"ACCOUNTCODE", 3},  {"RECEIPTPRINT", 22}, {"ACCOUNTNM", 30},   {"RESERVED1", 64},
                             {"RESERVED2", 128},  {"CR", 1}};

// Exactly 22 characters, the full width of TRACK2DATA, so the code is never padded or cut in the
// telegrams.
const std::string kCode = "9350123456789012345678";
// 16 digits; with the "16" before it and padding to 40, it forms the PAYINFO part the query answer
// returns.
const std::string kPan = "9410020000005678";
// What the money answers carry in their message field: approval number, date, receipt number.
const std::string kMoneyAuthority = "SSGAUTH00000042";
// These 15 + 6 + 12 characters, with the six-character "030405" between date and receipt, make the
// 39 characters Reset writes into each money answer's message field.
const std::string kMoneyDate = "250102";
const std::string kMoneyReceipt = "SSGRCPT00042";
// What the credit answers carry there.
const std::string kCardAuthority = "CRDAUTH00042";
// The card authority is 12 characters, so the credit answers' message prefix is 12 + 6 + 6 + 12 =
// 36 characters.
const std::string kCardDate = "250103";
const std::string kCardReceipt = "CRDRCPT00042";

// Fills a field with a cycling run of characters starting at base, so a field that is shifted, cut
// or taken from the wrong offset shows in the comparison, which a field of blanks would not.
std::string Pattern(char base, size_t width)
{
    std::string r;
    for (size_t i = 0; i < width; ++i)
        r += static_cast<char>(base + i % 26);
    return r;
}
// Widths 64, 128 and 256 match RESERVED1 to RESERVED3 of the request; CreditGolden also expects
// slices of kReserved1 in the credit approval.
const std::string kReserved1 = Pattern('A', 64);
const std::string kReserved2 = Pattern('a', 128);
const std::string kReserved3 = Pattern('A', 256);
// The query answer's kept parts: PAYINFO 40 at 161, the codes 8 at 213, PAYDETAIL 59 at 221.
const std::string kQueryInfo = Pad("16" + kPan, 40);
// The eight codes at offset 213; the credit approval's nine-character CODEINFO is these codes
// followed by the request's WCC.
const std::string kQueryCodes = "01020304";
// Fills QUERYDETAIL's 59 characters, which the answer holds at 221.
const std::string kQueryDetail = Pattern('k', 59);

// The field values of a 625-character request whose MSGTYPE is code; cases change single fields
// with Over. PAYKIND starts empty and is set only by the cancellation rows.
Values BaseRequest(const std::string& code)
{
    // WCC "B" is the entry kind every telegram repeats in ENTRY; a code read on the reader as "Q"
    // also goes out as "B".
    return {{"MSGTYPE", code},         {"TID", kTid},
            {"MSGNO", kPosMsgNo},      {"TRANSTIME", kPosTime},
            {"WCC", "B"},              {"TRACK2DATA", kCode},
            {"AMOUNT", "000000010000"}, {"TAX", "000000001000"},
            {"SERVICE", "000000000000"}, {"ENURIAMT", "000000000000"},
            {"DEVICEKIND", "1"},       {"PAYKIND", ""},
            {"AUTHORITY", "ORGAUTH00000001"}, {"TRANSDATE", "250101"},
            {"VANUNIQUENO", "VANUNIQUE001"}, {"POSRESERVED", "03"},
            {"RESERVED1", kReserved1}, {"RESERVED2", kReserved2},
            {"RESERVED3", kReserved3}};
}

// base is taken by value, so the shared values stay unchanged; each change overwrites an existing
// field or adds a new one, such as the reader identity in the code-read case.
Values Over(Values base, const Values& changes)
{
    for (const auto& [k, v] : changes)
        base[k] = v;
    return base;
}

// The unique number of the n-th telegram in a case. Reset sets the state to ("QXTEST", 123), so n
// = 0 gives "QXTEST000123" and n = 2 gives "QXTEST000125"; the padding assumes 123 + n has at most
// six digits.
std::string UniqueNo(int n)
{
    const std::string digits = std::to_string(123 + n);
    return "QXTEST" + std::string(6 - digits.size(), '0') + digits;
}

// The head and the request's body as every SSGPay telegram carries them (no reader identity).
Values TelegramValues(const Values& request, const std::string& code, int uniqueNo)
{
    // The head fields every telegram carries; PKTYPE "R" is fixed, and ENTRY comes from the
    // request's WCC.
    Values v{{"CODE", code},      {"TID", kTid},      {"UNIQUENO", UniqueNo(uniqueNo)}, {"PROGRAMID", kProgramId},
             {"TIME", kHeadTime}, {"PKTYPE", "R"},    {"ENTRY", request.at("WCC")}};
    // Copies TRACK2DATA, AMOUNT, TAX, SERVICE and ENURIAMT unchanged; at() throws if the request
    // lacks one, and BaseRequest holds all five.
    for (const LayoutField& f : kBody)
        v[f.name] = request.at(f.name);
    return v;
}

// A stroke across the screen's drawing area: the screen completes by itself after it.
std::unique_ptr<WhenReady> StrokeOnScreen()
{
    // The first lambda is the readiness check and the second the action; the screen test keeps the
    // returned object in a local for the whole run, so the stroke can happen while the job waits.
    return std::make_unique<WhenReady>(
        [] {
            // The null check keeps the check false until the signature screen exists, and IsTaking
            // keeps it false until the screen accepts input.
            auto* dlg = FindTopLevel<CSignScreenDlg>();
            return dlg && dlg->IsTaking();
        },
        [] { StrokeAcross(FindTopLevel<CSignScreenDlg>()->DrawingArea()); });
}

// The pad simulator's port, handed to slot 2 by UsePad.
constexpr int kComPad = 53;

class SSGPayJobTest : public EasyPayJobTest
{
protected:
    // The base SetUp comes first, then the credit settings and pad keys; the POS info table is
    // blanked and given one entry for kTid, so the terminal counts as registered unless a case
    // blanks the table again.
    void SetUp() override
    {
        EasyPayJobTest::SetUp();
        UseCreditSettings(kMac);
        ASSERT_TRUE(qx::test::ProvisionPadKeys());
        ClearSignDataRecord();
        BlankPosInfoTable();
        // A negative result means the entry was not added; the MAC is padded to 42, the width of
        // POSDEVICENO in the opening.
        ASSERT_GE(AddPosInfoEntry(kTid.c_str(), kPosNo.c_str(), Pad(kMac, 42).c_str(), "1"), 0);
        Reset();
    }

    // The pad is stopped only if a case called UsePad; the signature record is cleared before the
    // base teardown so no case sees another's signature.
    void TearDown() override
    {
        if (m_pad)
            m_pad->Stop();
        ClearSignDataRecord();
        EasyPayJobTest::TearDown();
    }

    // Every case starts from the simulator's defaults with known fields in the answers.
    void Reset()
    {
        // Restarting the unique state makes each case's first telegram UniqueNo(0), which the
        // golden telegrams assume.
        GFSetTransUniqueState("QXTEST", 123);
        // Clears the scripted answers and fields of each code the cases script, so a refusal or
        // lost answer set by one row does not reach the next.
        for (const char* code : {"8030", "8031", "8035", "8036", "1010", "1060", "8072"}) {
            m_fep.ClearFields(code);
            m_fep.SetAnswers(code, {});
        }
        // The three kept parts of the query answer at 161, 213 and 221; offset 160, just before
        // PAYINFO, is left for the means letter.
        m_fep.SetField("8035", 161, kQueryInfo);
        m_fep.SetField("8035", 213, kQueryCodes);
        m_fep.SetField("8035", 221, kQueryDetail);
        // A 39-character prefix at offset 100, the start of the 60-wide message field, so the
        // character after it sits at 139, where the money answer's confirmation flag is checked.
        for (const char* code : {"8030", "8031"})
            m_fep.SetField(code, 100, kMoneyAuthority + kMoneyDate + "030405" + kMoneyReceipt);
        // The credit answers get their own prefix, so a confirmation built from a card payment
        // differs from one built from a money payment.
        for (const char* code : {"1010", "1060"})
            m_fep.SetField(code, 100, kCardAuthority + kCardDate + "030405" + kCardReceipt);
    }

    // Writes the means letter at 160 of the query answer; "C" sends the payment down the credit
    // path (1010), and without it the first case expects PAYKIND "M".
    void Means(const std::string& letter) { m_fep.SetField("8035", 160, letter); }

    // Creates the pad simulator once per test and reuses it; each call assigns slot 2 again with
    // MainPad set, and a zero customer delay keeps the signature from slowing the run.
    void UsePad()
    {
        if (!m_pad) {
            m_pad = std::make_unique<qx::sim::DeviceSim>(std::make_unique<qx::sim::PadProfile>());
            ASSERT_TRUE(m_pad->Start(kComPad));
            m_pad->EditProfile<qx::sim::PadProfile>([](qx::sim::PadProfile& p) { p.customerDelayMs = 0; });
        }
        SetSlot(2, SlotSetup{.Port = kComPad, .MainPad = 1, .Letters = "000S000"});
    }

    // Builds the 625-character request from the values and runs it as an AuthSSGPay job.
    Outcome RunSsg(const Values& request) { return Run(JobClass::AuthSSGPay, Build(kRequest, request)); }

    std::unique_ptr<qx::sim::DeviceSim> m_pad;
};

// The golden credit approval of a payment whose query named the card, without a signature.
std::string CreditGolden(const Values& request, int uniqueNo)
{
    // ENTRY is overridden to "O", so the credit approval does not repeat the request's WCC, while
    // CODEINFO still ends with it.
    Values v = TelegramValues(request, "1010", uniqueNo);
    v["ENTRY"] = "O";
    // "00" plus the 40-character query info fills CARDDATA's 42 characters.
    v["CARDDATA"] = "00" + kQueryInfo;
    v["INSTALLMENT"] = "03";
    // The 12-digit request amounts lose their first three digits to fit nine: "000000045000"
    // becomes "000045000".
    v["AMOUNT"] = request.at("AMOUNT").substr(3);
    v["TAX"] = request.at("TAX").substr(3);
    v["SERVICE"] = request.at("SERVICE").substr(3);
    v["CURRENCY"] = "KRW";
    v["SERVICECODE"] = "SSG";
    v["NOTAX"] = "000000000";
    v["POSUNIQUENO"] = kPosNo;
    // ADDINFO is characters 12 to 43 of RESERVED1, and RESERVED below is its first 12.
    v["ADDINFO"] = kReserved1.substr(12, 32);
    v["BARCODE"] = kCode;
    v["CODEINFO"] = kQueryCodes + request.at("WCC");
    v["RESERVED"] = kReserved1.substr(0, 12);
    v["FS1"] = kFS;
    v["FS2"] = kFS;
    v["MAC"] = kMac;
    return Build(kCredit, v);
}

} // namespace

// A money payment: the query, the payment with the query's parts, the confirmation from the
// payment's answer; the POS gets the payment's answer with its MSGNO and "Y".
TEST_F(SSGPayJobTest, MoneyPaymentIsQueriedApprovedAndConfirmed)
{
    // The default means letter leads to the money path.
    const Values request = BaseRequest("8030");
    const Outcome o = RunSsg(request);
    // Query, payment, confirmation, in that order and nothing more; the checks below index
    // received by this order.
    ASSERT_EQ(o.Codes(), (std::vector<std::string>{"8035", "8030", "8036"}));
    // Unique numbers 0, 1 and 2 follow the order in which the telegrams were sent.
    EXPECT_EQ(o.received[0].telegram, Build(kQuery, Over(TelegramValues(request, "8035", 0), {{"DEVICEKIND", "1"}})));
    EXPECT_EQ(o.received[1].telegram,
              Build(kPay, Over(TelegramValues(request, "8030", 1),
                               {{"PAYKIND", "M"}, {"DEVICEKIND", "1"}, {"QUERYINFO", kQueryInfo},
                                {"QUERYDETAIL", kQueryDetail}, {"RESERVED1", kReserved1},
                                {"RESERVED2", kReserved2}, {"RESERVED3", kReserved3}})));
    EXPECT_EQ(o.received[2].telegram,
              Build(kConfirm, Over(TelegramValues(request, "8036", 2),
                                   {{"AUTHKIND", "A"}, {"PAYKIND", "M"}, {"AUTHORITY", kMoneyAuthority},
                                    {"TRANSDATE", kMoneyDate}, {"RECEIPTNO", kMoneyReceipt}})));
    EXPECT_EQ(o.ok, 1);
    EXPECT_EQ(o.jobCode, 1015u);
    // 456 characters is the sum of kMoneyAnswer's widths.
    ASSERT_EQ(o.answer.size(), 456u);
    EXPECT_EQ(FieldOf(kMoneyAnswer, o.answer, "MSGTYPE"), "8030");
    EXPECT_EQ(FieldOf(kMoneyAnswer, o.answer, "MSGNO"), kPosMsgNo);
    EXPECT_EQ(FieldOf(kMoneyAnswer, o.answer, "REPCODE"), "0000");
    // Position 139 is 100 + 39, the character right after the 39-character prefix in the message
    // field: "Y" marks a confirmation that was answered.
    EXPECT_EQ(o.answer[139], 'Y');
    EXPECT_EQ(o.answer.back(), '\r');
}

// The query names the card: a credit approval of 554 characters at 50000 (no signature), the
// confirmation from the credit answer, the answer masked like every credit answer.
TEST_F(SSGPayJobTest, CardMeansAt50000IsACreditApprovalWithoutSignature)
{
    Means("C");
    // 45000 + 5000 comes to 50000, the highest total the title says needs no signature.
    const Values request = Over(BaseRequest("8030"), {{"AMOUNT", "000000045000"}, {"TAX", "000000005000"}});
    const Outcome o = RunSsg(request);
    ASSERT_EQ(o.Codes(), (std::vector<std::string>{"8035", "1010", "8036"}));
    EXPECT_EQ(o.received[1].telegram, CreditGolden(request, 1));
    EXPECT_EQ(o.received[2].telegram,
              Build(kConfirm, Over(TelegramValues(request, "8036", 2),
                                   {{"AUTHKIND", "A"}, {"PAYKIND", "C"}, {"AUTHORITY", kCardAuthority},
                                    {"TRANSDATE", kCardDate}, {"RECEIPTNO", kCardReceipt}})));
    EXPECT_EQ(o.ok, 1);
    // The credit answer to the POS is 1115 characters, longer than the 554-character telegram.
    ASSERT_EQ(o.answer.size(), 1115u);
    EXPECT_EQ(o.answer.substr(0, 4), "1010");
    EXPECT_EQ(o.answer.substr(14, 12), kPosMsgNo);
    // the simulator's card number with its 9th to 17th characters masked
    EXPECT_EQ(o.answer.substr(526, 20), Pad(std::string(qx::sim::kSimCardNumberText).substr(0, 8) + "*********", 20));
    EXPECT_EQ(o.answer[202], 'Y');
}

// Above 50000 the customer signs on the main pad, else on the screen; the signature goes between
// the two FS of the credit approval and into the process-wide record.
TEST_F(SSGPayJobTest, CardMeansAbove50000IsSigned)
{
    Means("C");
    // One won more than the previous case, 50001 in all, so a signature is taken.
    const Values request = Over(BaseRequest("8030"), {{"AMOUNT", "000000045001"}, {"TAX", "000000005000"}});
    const std::string golden = CreditGolden(request, 1);
    // The golden approval is 554 characters; from 510 the tail holds 44 of them: the second FS,
    // the 42-character MAC and the CR, so the signature goes between the two FS.
    const std::string tail = golden.substr(510); // FS, MAC, CR

    UsePad();
    const Outcome pad = RunSsg(request);
    ASSERT_EQ(pad.Codes(), (std::vector<std::string>{"8035", "1010", "8036"}));
    const auto& p = m_pad->Profile<qx::sim::PadProfile>();
    char length[8];
    // Four digits of signature length: 300 bytes would read "0300".
    std::snprintf(length, sizeof length, "%04zu", p.signData.size());
    EXPECT_EQ(pad.received[1].telegram, golden.substr(0, 510) + p.signProduct + length + p.signData + tail);
    EXPECT_EQ(pad.ok, 1);
    EXPECT_EQ(SignDataRecord[0], 'Y');

    // An empty slot 2 takes the main pad away, so the same request is signed on the screen.
    SetSlot(2, SlotSetup{});
    ClearSignDataRecord();
    Reset();
    Means("C");
    // Must exist before RunSsg starts, since the job waits on the screen inside the run.
    auto stroke = StrokeOnScreen();
    const Outcome screen = RunSsg(request);
    ASSERT_EQ(screen.Codes(), (std::vector<std::string>{"8035", "1010", "8036"}));
    const std::string& t = screen.received[1].telegram;
    EXPECT_EQ(screen.ok, 1);
    ASSERT_GT(t.size(), 530u);
    EXPECT_EQ(t.substr(0, 510), golden.substr(0, 510));
    // The first 510 characters are checked apart; 510 to 525 holds 16 characters before the
    // four-digit length at 526.
    const int signLength = std::atoi(t.substr(526, 4).c_str());
    ASSERT_GT(signLength, 0);
    EXPECT_EQ(t.substr(530 + static_cast<size_t>(signLength)), tail);
    EXPECT_EQ(SignDataRecord[0], 'Y');
}

TEST_F(SSGPayJobTest, RequestTable)
{
    struct Row
    {
        const char* name;
        std::string code;
        Values request; // over the base request
        std::function<void()> setup;
        std::vector<std::string> codes; // at the server
        int ok;
        std::function<void(const std::string& answer, const std::vector<FepReceived>&, const Values& request)> check;
    };
    // Returns a setup closure that scripts a single answer with the given response code and fills
    // the 60-character message field; the expected record carries just "REFUSED".
    const auto refuse = [this](const std::string& code, const std::string& reply) {
        return [=, this] {
            FepScript script;
            script.responseCode = reply;
            m_fep.SetAnswers(code, {script});
            m_fep.SetField(code, 100, Pad("REFUSED", 60));
        };
    };
    const auto none = [] {};
    // Each row names the request code, the field changes, a setup, the codes the server must see
    // in order, the expected ok and a check of the answer and telegrams.
    const Row rows[] = {
        {"cancellation by money: no query, the original approval in the telegram", "8031", {{"PAYKIND", "M"}}, none,
         {"8031", "8036"}, 1,
         [](const std::string& answer, const auto& received, const Values& request) {
             // A cancellation sends no query, so it is unique number 0 and carries the original
             // approval and date from the request.
             EXPECT_EQ(received[0].telegram,
                       Build(kPay, Over(TelegramValues(request, "8031", 0),
                                        {{"PAYKIND", "M"}, {"DEVICEKIND", "1"}, {"AUTHORITY", "ORGAUTH00000001"},
                                         {"TRANSDATE", "250101"}, {"RESERVED1", kReserved1},
                                         {"RESERVED2", kReserved2}, {"RESERVED3", kReserved3}})));
             EXPECT_EQ(FieldOf(kConfirm, received[1].telegram, "AUTHKIND"), "C");
             EXPECT_EQ(answer.substr(0, 4), "8031");
             EXPECT_EQ(answer[139], 'Y');
         }},
        {"cancellation by card: 1060 with the original approval", "8031", {{"PAYKIND", "C"}}, none, {"1060", "8036"}, 1,
         [](const std::string& answer, const auto& received, const Values&) {
             // 554 characters means no signature; the 15-character original AUTHORITY is cut to
             // the credit field's 12.
             const std::string& t = received[0].telegram;
             ASSERT_EQ(t.size(), 554u);
             EXPECT_EQ(FieldOf(kCredit, t, "TRANSDATE"), "250101");
             EXPECT_EQ(FieldOf(kCredit, t, "AUTHORITY"), "ORGAUTH00000");
             EXPECT_EQ(FieldOf(kCredit, t, "VANUNIQUENO"), "VANUNIQUE001");
             // With no query there are no codes, so CODEINFO is just the WCC "B" padded to nine.
             EXPECT_EQ(FieldOf(kCredit, t, "CODEINFO"), "B        ");
             EXPECT_EQ(FieldOf(kConfirm, received[1].telegram, "AUTHKIND") + FieldOf(kConfirm, received[1].telegram, "PAYKIND"), "CC");
             EXPECT_EQ(answer.substr(0, 4), "1060");
             EXPECT_EQ(answer[202], 'Y');
         }},
        {"cancellation with an unknown means", "8031", {{"PAYKIND", "X"}}, none, {}, 0,
         [](const std::string& answer, const auto&, const Values&) {
             EXPECT_EQ(answer, Record("8201", "요청전문 결제수단 오류!"_cp.str()));
         }},
        {"an unknown code", "8032", {}, none, {}, 0,
         [](const std::string& answer, const auto&, const Values&) {
             EXPECT_EQ(answer, Record("8201", "요청전문 업무구분코드 오류!"_cp.str()));
         }},
        {"the POS's confirmation: only 8036, from the request", "8036",
         {{"DEVICEKIND", "A"}, {"PAYKIND", "M"}, {"VANUNIQUENO", "RECEIPT00042"}}, none, {"8036"}, 1,
         [](const std::string& answer, const auto& received, const Values& request) {
             EXPECT_EQ(received[0].telegram,
                       Build(kConfirm, Over(TelegramValues(request, "8036", 0),
                                            {{"AUTHKIND", "A"}, {"PAYKIND", "M"}, {"AUTHORITY", "ORGAUTH00000001"},
                                             {"TRANSDATE", "250101"}, {"RECEIPTNO", "RECEIPT00042"}})));
             ASSERT_EQ(answer.size(), 353u);
             EXPECT_EQ(answer.substr(0, 4), "8036");
             EXPECT_EQ(answer.substr(14, 12), kPosMsgNo);
         }},
        {"the POS's confirmation refused", "8036", {}, refuse("8036", "8001"), {"8036"}, 0,
         [](const std::string& answer, const auto&, const Values&) { EXPECT_EQ(answer, Record("8001", "REFUSED")); }},
        {"a refused confirmation leaves the approval with N", "8030", {}, refuse("8036", "8001"),
         {"8035", "8030", "8036"}, 1,
         [](const std::string& answer, const auto&, const Values&) {
             // A refused confirmation does not undo the payment: ok stays 1, REPCODE at 96 stays
             // "0000" and the flag at 139 becomes "N".
             ASSERT_EQ(answer.size(), 456u);
             EXPECT_EQ(answer.substr(96, 4), "0000");
             EXPECT_EQ(answer[139], 'N');
         }},
        {"a silent confirmation: no cancel, the approval with N", "8030", {},
         [this] { m_fep.SetAnswers("8036", {Lost()}); }, {"8035", "8030", "8036"}, 1,
         [](const std::string& answer, const auto&, const Values&) { EXPECT_EQ(answer[139], 'N'); }},
        {"the query refused: its 60-character message", "8030", {},
         [this] {
             FepScript s;
             s.responseCode = "8100";
             m_fep.SetAnswers("8035", {s});
             // 56 + 4 fills all 60 characters, so the record proves the whole message width is
             // read, "TAIL" included.
             m_fep.SetField("8035", 100, Pad("QUERY REFUSED", 56) + "TAIL");
         },
         {"8035"}, 0,
         [](const std::string& answer, const auto&, const Values&) {
             EXPECT_EQ(answer, Record("8100", Pad("QUERY REFUSED", 56) + "TAIL"));
         }},
        {"the query's answer lost: no cancel", "8030", {}, [this] { m_fep.SetAnswers("8035", {Lost()}); },
         {"8035"}, 0, [](const std::string&, const auto&, const Values&) {}},
        {"a query answer cut at 200 bytes: blanks in the payment", "8030", {},
         [this] {
             FepScript cut;
             // Cut at 200: PAYINFO at 161 keeps 39 of its 40 characters and the detail at 221 is
             // missing; the payment must hold blanks there, not NUL bytes.
             cut.body = qx::sim::SSGPayQueryAnswer(Build(kQuery, {{"CODE", "8035"}, {"TID", kTid}})).substr(0, 200);
             m_fep.SetAnswers("8035", {cut});
         },
         {"8035", "8030", "8036"}, 1,
         [](const std::string&, const auto& received, const Values&) {
             const std::string& t = received[1].telegram;
             EXPECT_EQ(t.find('\0'), std::string::npos);
             EXPECT_EQ(FieldOf(kPay, t, "QUERYINFO"), kQueryInfo.substr(0, 39) + " ");
             EXPECT_EQ(FieldOf(kPay, t, "QUERYDETAIL"), std::string(59, ' '));
         }},
        {"a card amount past nine digits: no approval", "8030", {{"AMOUNT", "001000000000"}},
         [this] { Means("C"); }, {"8035"}, 0,
         [](const std::string& answer, const auto&, const Values&) {
             EXPECT_EQ(answer, Record("8202", "요청 금액 범위 오류"_cp.str()));
         }},
        {"the payment's answer lost: the link's one 8039", "8030", {},
         [this] { m_fep.SetAnswers("8030", {Lost()}); }, {"8035", "8030", "8039"}, 0,
         [](const std::string& answer, const auto& received, const Values&) {
             EXPECT_EQ(answer, Record("8402", GFErrText(8402)));
             // After a lost answer the link sends one 8039 whose body equals the payment's from
             // the fifth character on.
             EXPECT_EQ(received[2].telegram, "8039" + received[1].telegram.substr(4));
         }},
        {"the card approval's answer lost: the link's one 1090", "8030", {},
         [this] {
             Means("C");
             m_fep.SetAnswers("1010", {Lost()});
         },
         {"8035", "1010", "1090"}, 0,
         [](const std::string& answer, const auto& received, const Values&) {
             EXPECT_EQ(answer, Record("8402", GFErrText(8402)));
             // The same holds for a card approval, cancelled with 1090.
             EXPECT_EQ(received[2].telegram, "1090" + received[1].telegram.substr(4));
         }},
        {"the POS confirmation's answer lost: no cancel", "8036", {},
         [this] { m_fep.SetAnswers("8036", {Lost()}); }, {"8036"}, 0,
         [](const std::string&, const auto&, const Values&) {}},
    };
    // Reset runs before the row's setup, so setup changes apply on top of the defaults.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reset();
        row.setup();
        const Values request = Over(BaseRequest(row.code), row.request);
        const Outcome o = RunSsg(request);
        EXPECT_EQ(o.Codes(), row.codes);
        EXPECT_EQ(o.ok, row.ok);
        EXPECT_EQ(o.jobCode, 1015u);
        // The check runs only when the codes match, so the indexes it reads into received exist.
        if (o.Codes() == row.codes)
            row.check(o.answer, o.received, request);
    }
}

// The code read on the QR reader: 16 to 22 characters; a read "Q" goes on as "B". Without a QR
// reader only a code the POS holds starts (WCC "Q" too), also for a confirmation.
TEST_F(SSGPayJobTest, CodeReadOnTheReader)
{
    // length is the code the reader presents; sent is the ENTRY value the accepted rows expect in
    // the telegrams.
    struct Row
    {
        const char* name;
        std::string wcc; // the request's
        char entry;      // the reader's
        size_t length;
        std::string error; // empty: accepted
        std::string sent;  // the entry kind the telegrams carry
    };
    const std::string length = "QR코드 수신데이터 길이 Error"_cp.str();
    // 15 and 23 characters fall outside 16 to 22 and are refused; a "K" read is passed on
    // unchanged, a "Q" as "B".
    const Row rows[] = {
        {"15 characters", " ", 'Q', 15, length, ""},
        {"16 characters", " ", 'Q', 16, "", "B"},
        {"22 characters", " ", 'K', 22, "", "K"},
        {"23 characters", " ", 'Q', 23, length, ""},
        {"WCC Q is still read", "Q", 'Q', 20, "", "B"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reset();
        std::string code;
        // Digits cycle 0 to 9, so a 16-character code is "0123456789012345".
        for (size_t i = 0; i < row.length; ++i)
            code += static_cast<char>('0' + i % 10);
        QrReader(row.entry, code);
        // An empty TRACK2DATA leaves the reader as the only source of the code; WCC "Q" does not
        // stop the reading.
        const Values request = Over(BaseRequest("8030"), {{"WCC", row.wcc}, {"TRACK2DATA", ""}});
        const Outcome o = RunSsg(request);
        if (!row.error.empty()) {
            EXPECT_EQ(o.ok, 0);
            // A refused length ends the job before any telegram is sent.
            EXPECT_EQ(o.answer, Record("8204", row.error));
            EXPECT_TRUE(o.received.empty());
            continue;
        }
        EXPECT_EQ(o.ok, 1);
        ASSERT_EQ(o.Codes(), (std::vector<std::string>{"8035", "8030", "8036"}));
        const Values read = Over(request, {{"WCC", row.sent}, {"TRACK2DATA", code}});
        // Unlike TelegramValues alone, a code from the reader adds the slot's identity: software
        // version, serial number and certificate number.
        EXPECT_EQ(o.received[0].telegram,
                  Build(kQuery, Over(TelegramValues(read, "8035", 0), {{"DEVICEKIND", "1"}, {"SWVERSION", kSlotSw},
                                                                      {"SERIALNO", kSlotSerial},
                                                                      {"CERTNO", "####QXREADER0001"}})));
    }
}

// No QR reader is set up, so the job can start only with a code in the request.
TEST_F(SSGPayJobTest, StartWithoutAQrReaderNeedsTheCodeInTheRequest)
{
    const std::string refused = Record("8300", "QR-Code 요청 리더기 시리얼 통신 연결 Error"_cp.str());
    for (const char* code : {"8030", "8036"}) {
        SCOPED_TRACE(code);
        // A blank WCC without a reader is refused with 8300 before any telegram, for a payment and
        // for the POS's confirmation alike.
        const Outcome o = RunSsg(Over(BaseRequest(code), {{"WCC", " "}}));
        EXPECT_EQ(o.ok, 0);
        EXPECT_EQ(o.answer, refused);
        EXPECT_TRUE(o.received.empty());
    }
    Reset();
    // WCC "Q" with the code in the request starts without a reader; the confirmation sends only
    // 8036.
    const Outcome q = RunSsg(Over(BaseRequest("8036"), {{"WCC", "Q"}}));
    EXPECT_EQ(q.ok, 1);
    EXPECT_EQ(q.Codes(), std::vector<std::string>{"8036"});
}

// An unregistered terminal id: the opening first, with a blank reader identity, the MAC address,
// the date and the request's last character; its number then goes into the card approval.
TEST_F(SSGPayJobTest, UnregisteredTidOpensFirst)
{
    // With the table blank, kTid has no entry, so the opening goes first and takes unique number
    // 0.
    BlankPosInfoTable();
    Means("C");
    const Values request = BaseRequest("8030");
    const Outcome o = RunSsg(request);
    ASSERT_EQ(o.Codes(), (std::vector<std::string>{"8072", "8035", "1010", "8036"}));
    EXPECT_EQ(o.received[0].telegram,
              Build(kOpening, {{"CODE", "8072"}, {"TID", kTid}, {"UNIQUENO", UniqueNo(0)}, {"PROGRAMID", kProgramId},
                               {"TIME", kHeadTime}, {"PKTYPE", "R"}, {"POSDEVICENO", kMac},
                               {"SITESTARTDAY", "20250102"}}));
    // The card approval takes its POS number from the simulator's answer to the opening, not from
    // kPosNo.
    EXPECT_EQ(FieldOf(kCredit, o.received[2].telegram, "POSUNIQUENO"), qx::sim::kSimPosNaturalNo);
    EXPECT_EQ(o.ok, 1);
}
