// The ZeroPay job inside the process against the approval-server simulator: the payment, the
// cancellation and its 8053 follow-up, the POS's answer, the link's network cancel and the code
// read on a simulated QR reader. The telegram is written here from its layout.
#include "relay/jobs/AuthZeroPayCls.h"

#include "EasyPayJobSupport.h"

#include <gtest/gtest.h>

using namespace easypaytest;
using qx::sim::FepScript;

namespace {

// The POS request, 397 characters, and the fields the telegram carries after the entry kind.
const Layout kBody = {{"TRACK2DATA", 100}, {"PAYMENTTYPE", 3}, {"AMOUNT", 12},         {"TAX", 12},
                      {"SERVICE", 12},     {"TRANSDATE", 6},   {"AUTHORITY", 12},      {"NOTAXAMT", 12},
                      {"SITEBIZNO", 10},   {"STORERANDOMDATA", 50}, {"RESERVED1", 64},
                      {"RESERVED2", 64},   {"CR", 1}};
Layout RequestLayout()
{
    Layout l = {{"MSGTYPE", 4}, {"TID", 10}, {"MSGNO", 12}, {"TRANSTIME", 12}, {"WCC", 1}};
    l.insert(l.end(), kBody.begin(), kBody.end());
    return l;
}
Layout TelegramLayout()
{
    Layout l = WithHead({{"WCC", 1}});
    l.insert(l.end(), kBody.begin(), kBody.end());
    return l;
}
const Layout kRequest = RequestLayout();
const Layout kTelegram = TelegramLayout();
// The answer, 643 characters.
const Layout kAnswer = WithAnswerHead(
    {{"MERCHANTNO", 15}, {"ISSUERCD", 4},     {"ISSUERNM", 20},   {"ACQUIERCD", 4},  {"ACQUIERNM", 20},
     {"REFUNDAMOUNT", 12}, {"STOREFEES", 12}, {"ORGANCODE", 3},   {"USERORGCODE", 20}, {"SUBORGCODE", 10},
     {"SPECNUM", 20},    {"ADDINFO", 20},     {"STORERANDOMDATA", 50}, {"RESERVED1", 64}, {"RESERVED2", 64},
     {"PRINTMSG1", 28},  {"PRINTMSG2", 28},   {"PRINTMSG3", 28},  {"PRINTMSG4", 28}, {"PRINTMSG5", 28},
     {"PRINTMSG6", 28},  {"CR", 1}});

const std::string kCode = "ZP-QR-0123456789-ABCDEFGHIJKLMNOPQRSTUVWXYZ";

Values BaseRequest(const std::string& code)
{
    return {{"MSGTYPE", code},          {"TID", kTid},          {"MSGNO", kPosMsgNo},       {"TRANSTIME", kPosTime},
            {"WCC", "Q"},               {"TRACK2DATA", kCode},  {"PAYMENTTYPE", "ZP1"},     {"AMOUNT", "000000020000"},
            {"TAX", "000000002000"},    {"SERVICE", "000000000000"}, {"TRANSDATE", "250101"}, {"AUTHORITY", "AUTH00000001"},
            {"NOTAXAMT", "000000000000"}, {"SITEBIZNO", "2148612345"}, {"STORERANDOMDATA", "RANDOM-OF-THE-STORE"},
            {"RESERVED1", "FIRST RESERVED"}, {"RESERVED2", "SECOND RESERVED"}};
}

Values Over(Values base, const Values& changes)
{
    for (const auto& [k, v] : changes)
        base[k] = v;
    return base;
}

std::string TelegramOf(const Values& request, const std::string& code, const std::string& uniqueNo,
                       const Values& identity = {})
{
    Values v = Over(request, {{"CODE", code}, {"UNIQUENO", uniqueNo}, {"PROGRAMID", kProgramId}, {"TIME", kHeadTime},
                              {"PKTYPE", "R"}});
    return Build(kTelegram, Over(v, identity));
}

// What the POS gets: the server's answer with its own MSGNO and, at 410, the entry kind and the
// code's first 37 characters.
void ExpectPosAnswer(const std::string& answer, const std::string& code, const std::string& entry,
                     const std::string& barcode)
{
    ASSERT_EQ(answer.size(), 643u);
    EXPECT_EQ(FieldOf(kAnswer, answer, "MSGTYPE"), code);
    EXPECT_EQ(FieldOf(kAnswer, answer, "MSGNO"), kPosMsgNo);
    EXPECT_EQ(FieldOf(kAnswer, answer, "REPLY"), "0000");
    EXPECT_EQ(FieldOf(kAnswer, answer, "RESERVED2").substr(0, 38), entry + Pad(barcode, 100).substr(0, 37));
    EXPECT_EQ(answer.back(), '\r');
}

using Codes = std::vector<std::string>;

class ZeroPayJobTest : public EasyPayJobTest
{
};

} // namespace

TEST_F(ZeroPayJobTest, Table)
{
    struct Row
    {
        const char* name;
        std::string code;
        std::map<std::string, std::vector<FepScript>> scripts;
        Codes codes;
        int ok;
        std::string record; // the failure's code
    };
    const Row rows[] = {
        {"payment approved", "8050", {}, {"8050"}, 1, ""},
        {"cancellation held with 0100: the 8053 follow-up answers", "8051", {{"8051", {Reply("0100")}}},
         {"8051", "8053"}, 1, ""},
        {"the follow-up refused", "8051", {{"8051", {Reply("0100")}}, {"8053", {Reply("8003")}}}, {"8051", "8053"}, 0,
         "8003"},
        {"a payment answered 0100 is refused", "8050", {{"8050", {Reply("0100")}}}, {"8050"}, 0, "0100"},
        {"the POS's own 8053 gets no follow-up", "8053", {{"8053", {Reply("0100")}}}, {"8053"}, 0, "0100"},
        {"the payment's answer lost: the link's one 8054", "8050", {{"8050", {Lost()}}}, {"8050", "8054"}, 0,
         "8402"},
        {"the cancellation's answer lost: no network cancel", "8051", {{"8051", {Lost()}}}, {"8051"}, 0, "8405"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GFSetTransUniqueState("QXTEST", 123);
        for (const char* code : {"8050", "8051", "8053"})
            m_fep.SetAnswers(code, {});
        for (const auto& [code, scripts] : row.scripts)
            m_fep.SetAnswers(code, scripts);
        const Values request = BaseRequest(row.code);
        const Outcome o = Run(JobClass::AuthZeroPay, Build(kRequest, request));
        ASSERT_EQ(o.Codes(), row.codes);
        EXPECT_EQ(o.ok, row.ok);
        EXPECT_EQ(o.jobCode, 1010u);
        // the golden telegram, then the follow-up or the network cancel of the same body
        EXPECT_EQ(o.received[0].telegram, TelegramOf(request, row.code, kUniqueNo1));
        if (row.codes.size() > 1 && row.codes[1] == "8053") {
            EXPECT_EQ(o.received[1].telegram, TelegramOf(request, "8053", kUniqueNo2));
        }
        if (row.codes.size() > 1 && row.codes[1] == "8054") {
            EXPECT_EQ(o.received[1].telegram, "8054" + o.received[0].telegram.substr(4));
        }
        if (row.ok == 1) {
            ExpectPosAnswer(o.answer, row.code, "Q", kCode);
        } else {
            EXPECT_EQ(o.answer.substr(0, 4), row.record) << o.answer;
        }
    }
}

TEST_F(ZeroPayJobTest, RefusalsBeforeAnyExchange)
{
    // the request's last byte goes as the telegram's, which the link requires to be CR
    const Outcome noCr = Run(JobClass::AuthZeroPay, Build(kRequest, Over(BaseRequest("8050"), {{"CR", " "}})));
    EXPECT_EQ(noCr.ok, 0);
    EXPECT_EQ(noCr.answer.substr(0, 4), "8202");
    EXPECT_TRUE(noCr.received.empty());

    const Outcome blank = Run(JobClass::AuthZeroPay, Build(kRequest, Over(BaseRequest("8050"), {{"WCC", " "}})));
    EXPECT_EQ(blank.ok, 0);
    EXPECT_EQ(blank.answer, Record("8300", "ZeroPay 요청 리더기 시리얼 통신 연결 Error"_cp.str()));
    EXPECT_TRUE(blank.received.empty());
}

// The code read on the QR reader: an app card's "K" goes as "B"; a code longer than TRACK2DATA
// is refused, not cut.
TEST_F(ZeroPayJobTest, CodeRead)
{
    struct Row
    {
        const char* name;
        char entry;
        size_t length;
        std::string sent; // the entry kind at the server; empty: refused
    };
    const Row rows[] = {
        {"a QR code", 'Q', 40, "Q"},
        {"an app card's K as B", 'K', 20, "B"},
        {"100 characters", 'B', 100, "B"},
        {"101 characters", 'Q', 101, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GFSetTransUniqueState("QXTEST", 123);
        std::string code;
        for (size_t i = 0; i < row.length; ++i)
            code += static_cast<char>('A' + i % 26);
        QrReader(row.entry, code);
        const Values request = Over(BaseRequest("8050"), {{"WCC", " "}, {"TRACK2DATA", ""}});
        const Outcome o = Run(JobClass::AuthZeroPay, Build(kRequest, request));
        if (row.sent.empty()) {
            EXPECT_EQ(o.ok, 0);
            EXPECT_EQ(o.answer, Record("8204", "QR코드 수신데이터 길이 Error"_cp.str()));
            EXPECT_TRUE(o.received.empty());
            // nothing of the code reached the request
            EXPECT_EQ(RequestAfter(LengthOf(kRequest)).substr(38, 101), Pad("", 101));
            continue;
        }
        ASSERT_EQ(o.Codes(), Codes{"8050"});
        const Values read = Over(request, {{"WCC", row.sent}, {"TRACK2DATA", code}});
        EXPECT_EQ(o.received[0].telegram,
                  TelegramOf(read, "8050", kUniqueNo1,
                             {{"SWVERSION", kSlotSw}, {"SERIALNO", kSlotSerial}, {"CERTNO", "####QXREADER0001"}}));
        EXPECT_EQ(o.ok, 1);
        ExpectPosAnswer(o.answer, "8050", row.sent, code);
    }
}
