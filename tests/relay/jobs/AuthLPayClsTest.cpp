// The LPay job inside the process against the approval-server simulator, with a QR reader and a
// sign pad simulated on pseudo-terminals: the approval telegram of payment and cancellation, the
// signature by SIGNKBN, the opening of an unregistered terminal, the code read and the refusals.
// Telegrams are written here from their layouts.
#include "relay/jobs/AuthLPayCls.h"

#include "EasyPayJobSupport.h"
#include "relay/core/PosInfoTable.h"
#include "relay/core/SharedRecords.h"
#include "tests/fixtures/PadKeys.h"

#include <gtest/gtest.h>

using namespace easypaytest;
using qx::sim::FepScript;
using qx::sim::PadProfile;

namespace {

constexpr int kComPad = 44;
const std::string kFs = "\x1C";

// The POS request, 457 characters.
const Layout kRequestLayout = {
    {"MSGTYPE", 4},     {"TID", 10},        {"MSGNO", 12},       {"TRANSTIME", 12},   {"WCC", 1},
    {"TRACK2DATA", 24}, {"INSTALLMENT", 2}, {"AMOUNT", 12},      {"TAX", 12},         {"SERVICE", 12},
    {"TYPEKIND", 1},    {"ENURIAMT", 12},   {"DEVICEKIND", 1},   {"CURRENCY", 3},     {"STORECODE", 12},
    {"NOTAX", 12},      {"TRANSDATE", 8},   {"AUTHORITY", 15},   {"POSSERIALNO", 16}, {"PRODUCTNM", 50},
    {"RESERVED1", 64},  {"RESERVED2", 128}, {"POSRESERVED", 32}, {"SIGNKBN", 1},      {"CR", 1}};
// The request fields the approval telegram carries in the same order after its head.
const Layout kBody = {{"WCC", 1},        {"TRACK2DATA", 24}, {"INSTALLMENT", 2}, {"AMOUNT", 12},    {"TAX", 12},
                      {"SERVICE", 12},   {"TYPEKIND", 1},    {"ENURIAMT", 12},   {"DEVICEKIND", 1}, {"CURRENCY", 3},
                      {"STORECODE", 12}, {"NOTAX", 12},      {"TRANSDATE", 8},   {"AUTHORITY", 15}};
const Layout kTail = {{"PRODUCTNM", 50}, {"RESERVED1", 64}, {"RESERVED2", 128}};
// The approval telegram up to its first FS (524 characters); the signature block and CR follow.
Layout TelegramLayout()
{
    Layout l = WithHead(kBody);
    l.insert(l.end(), {{"POSUNIQUENO", 16}, {"PCMAC", 42}});
    l.insert(l.end(), kTail.begin(), kTail.end());
    l.push_back({"FS", 1});
    return l;
}
const Layout kTelegram = TelegramLayout();
// The answer, 531 characters.
const Layout kAnswer = WithAnswerHead({});
constexpr size_t kAnswerMessage = 100; // REPMSG, 60 characters

const std::string kCode = "LPAY12345678901234567890"; // 24
const std::string kRequestSerial = "REQUESTSERIAL001";

Values BaseRequest(const std::string& code)
{
    return {{"MSGTYPE", code},
            {"TID", kTid},
            {"MSGNO", kPosMsgNo},
            {"TRANSTIME", kPosTime},
            {"WCC", "B"},
            {"TRACK2DATA", kCode},
            {"INSTALLMENT", "00"},
            {"AMOUNT", "000000010000"},
            {"TAX", "000000001000"},
            {"SERVICE", "000000000000"},
            {"TYPEKIND", "1"},
            {"ENURIAMT", "000000000000"},
            {"DEVICEKIND", "P"},
            {"CURRENCY", "KRW"},
            {"STORECODE", "STORE0000001"},
            {"NOTAX", "000000000500"},
            {"TRANSDATE", "20250101"},
            {"AUTHORITY", "AUTH00000000001"},
            {"POSSERIALNO", kRequestSerial},
            {"PRODUCTNM", "LPAY PRODUCT"},
            {"RESERVED1", "RESERVED-ONE"},
            {"RESERVED2", "RESERVED-TWO"},
            {"POSRESERVED", "POS-OWN"},
            {"SIGNKBN", "N"}};
}

Values Over(Values base, const Values& changes)
{
    for (const auto& [k, v] : changes)
        base[k] = v;
    return base;
}

// The approval telegram from the request's values: the head, the request's fields (the
// cancellation's date and approval only for 8021), the table's POS number, the MAC address, the
// signature block when given, CR.
std::string TelegramOf(const Values& request, const std::string& code, const std::string& signBlock = "",
                       const Values& more = {})
{
    Values v{{"CODE", code},      {"TID", kTid},   {"UNIQUENO", kUniqueNo1}, {"PROGRAMID", kProgramId},
             {"TIME", kHeadTime}, {"PKTYPE", "R"}, {"POSUNIQUENO", kPosNo},  {"PCMAC", kMac},
             {"FS", kFs}};
    for (const Layout* part : {&kBody, &kTail})
        for (const LayoutField& f : *part)
            v[f.name] = request.count(f.name) ? request.at(f.name) : "";
    if (code != "8021") {
        v["TRANSDATE"] = "";
        v["AUTHORITY"] = "";
    }
    return Build(kTelegram, Over(v, more)) + signBlock + "\r";
}

class LPayJobTest : public EasyPayJobTest
{
protected:
    void SetUp() override
    {
        EasyPayJobTest::SetUp();
        std::snprintf(EnvRegConfig.LOG_MACADR, sizeof EnvRegConfig.LOG_MACADR, "%s", kMac.c_str());
        EnvRegConfig.ANTICANKIND = 1;
        ASSERT_TRUE(qx::test::ProvisionPadKeys());
        BlankPosInfoTable();
        ASSERT_GE(AddPosInfoEntry(kTid.c_str(), kPosNo.c_str(), Pad(kMac, 42).c_str(), "1"), 0);
        ClearSignDataRecord();
    }

    void TearDown() override
    {
        m_pad.Stop();
        ClearSignDataRecord();
        EnvRegConfig.ANTICANKIND = 0;
        EasyPayJobTest::TearDown();
    }

    // The main sign pad in slot 2.
    void UsePad()
    {
        if (!m_padStarted) {
            ASSERT_TRUE(m_pad.Start(kComPad));
            m_pad.EditProfile<PadProfile>([](PadProfile& p) { p.customerDelayMs = 0; });
            m_padStarted = true;
        }
        SetSlot(2, SlotSetup{.Port = kComPad, .MainPad = 1, .Letters = "000S000"});
    }
    // What the pad's signature goes as: product (16), length (4), data.
    std::string PadSignBlock()
    {
        const PadProfile& p = m_pad.Profile<PadProfile>();
        char length[8];
        std::snprintf(length, sizeof length, "%04zu", p.signData.size());
        return p.signProduct + length + p.signData;
    }

    qx::sim::DeviceSim m_pad{std::make_unique<PadProfile>()};
    bool m_padStarted = false;
};

// A held signature record: flag "Y", product, length, data.
std::string HeldRecord(const std::string& product, const std::string& data)
{
    char length[8];
    std::snprintf(length, sizeof length, "%04zu", data.size());
    std::string r = "Y" + Pad(product, 16) + length + data;
    r.resize(kSignDataRecordSize, ' ');
    return r;
}

} // namespace

// The golden telegrams of a payment and a cancellation: the request's POSSERIALNO never reaches
// the server, the registered number does; the POS gets the answer with its own MSGNO.
TEST_F(LPayJobTest, PaymentAndCancellationTelegrams)
{
    for (const char* code : {"8020", "8021"}) {
        SCOPED_TRACE(code);
        GFSetTransUniqueState("QXTEST", 123);
        const Values request = BaseRequest(code);
        const Outcome o = Run(JobClass::AuthLPay, Build(kRequestLayout, request));
        ASSERT_EQ(o.Codes(), std::vector<std::string>{code});
        const std::string& t = o.received[0].telegram;
        EXPECT_EQ(t, TelegramOf(request, code));
        EXPECT_EQ(t.size(), 525u);
        EXPECT_EQ(t.find(kRequestSerial), std::string::npos);
        EXPECT_EQ(o.ok, 1);
        EXPECT_EQ(o.jobCode, 1018u);
        ASSERT_EQ(o.answer.size(), 531u);
        EXPECT_EQ(FieldOf(kAnswer, o.answer, "MSGTYPE"), code);
        EXPECT_EQ(FieldOf(kAnswer, o.answer, "MSGNO"), kPosMsgNo);
        EXPECT_EQ(FieldOf(kAnswer, o.answer, "REPLY"), "0000");
        EXPECT_EQ(o.answer.back(), '\r');
    }
    // the cancellation's fields sit at 200 and 208
    const std::string cancel = TelegramOf(BaseRequest("8021"), "8021");
    EXPECT_EQ(cancel.substr(200, 23), "20250101AUTH00000000001");
    EXPECT_EQ(TelegramOf(BaseRequest("8020"), "8020").substr(200, 23), std::string(23, ' '));
}

// SIGNKBN: "N" never, "Y" always, blank above 50,000, "R" the held signature without a dialog.
TEST_F(LPayJobTest, SignatureBySignKbn)
{
    const std::string held = HeldRecord("HELD-PRODUCT-001", "HELD-SIGNATURE-DATA");
    struct Row
    {
        const char* name;
        const char* signKbn;
        const char* amount;
        bool holdRecord; // a signature of an earlier payment is held
        enum { None, Pad, Held } signature;
    };
    const Row rows[] = {
        {"N above 50,000", "N", "000000060000", false, Row::None},
        {"blank at exactly 50,000", " ", "000000049000", false, Row::None}, // with TAX 1,000
        {"blank at 50,001", " ", "000000049001", false, Row::Pad},
        {"Y at 11,000", "Y", "000000010000", false, Row::Pad},
        {"R with a held signature", "R", "000000060000", true, Row::Held},
        {"R without one", "R", "000000010000", false, Row::Pad},
    };
    UsePad();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GFSetTransUniqueState("QXTEST", 123);
        ClearSignDataRecord();
        if (row.holdRecord)
            std::memcpy(SignDataRecord, held.data(), kSignDataRecordSize);
        m_pad.ClearReceived();
        const Values request = Over(BaseRequest("8020"), {{"SIGNKBN", row.signKbn}, {"AMOUNT", row.amount}});
        const Outcome o = Run(JobClass::AuthLPay, Build(kRequestLayout, request));
        ASSERT_EQ(o.Codes(), std::vector<std::string>{"8020"});
        EXPECT_EQ(o.ok, 1);
        const std::string& t = o.received[0].telegram;
        switch (row.signature) {
        case Row::None:
            EXPECT_EQ(t, TelegramOf(request, "8020"));
            EXPECT_EQ(t.size(), 525u);
            EXPECT_EQ(t[524], '\r');
            EXPECT_TRUE(m_pad.Received().empty());
            break;
        case Row::Pad:
            EXPECT_EQ(t, TelegramOf(request, "8020", PadSignBlock()));
            EXPECT_FALSE(m_pad.Received().empty());
            // the process keeps it for the next "R"
            EXPECT_EQ(SignDataRecord[0], 'Y');
            break;
        case Row::Held:
            EXPECT_EQ(t, TelegramOf(request, "8020", held.substr(1, 16 + 4 + 19)));
            EXPECT_TRUE(m_pad.Received().empty());
            // the record is kept for a further reuse
            EXPECT_EQ(std::string(SignDataRecord, 40), held.substr(0, 40));
            break;
        }
    }
}

// A held record whose length is no four digits is refused before anything is sent.
TEST_F(LPayJobTest, HeldSignatureWithABrokenLength)
{
    std::string held = HeldRecord("HELD-PRODUCT-001", "DATA");
    held.replace(17, 4, "12A4");
    std::memcpy(SignDataRecord, held.data(), kSignDataRecordSize);
    const Outcome o = Run(JobClass::AuthLPay, Build(kRequestLayout, Over(BaseRequest("8020"), {{"SIGNKBN", "R"}})));
    EXPECT_EQ(o.ok, 0);
    EXPECT_EQ(o.answer, Record("8202", "패드 응답 데이터 서명 길이 오류"_cp.str()));
    EXPECT_TRUE(o.received.empty());
}

// Refusals: the server's code with its 60-character message; the answer lost: the link's one 8022;
// no QR reader for a blank WCC: 8300 before any exchange.
TEST_F(LPayJobTest, Failures)
{
    const std::string message = "LPAY REFUSED: BALANCE TOO LOW FOR THIS PAYMENT, TRY ANOTHER."; // 60
    ASSERT_EQ(message.size(), 60u);
    m_fep.SetField("8020", kAnswerMessage, message);
    m_fep.SetAnswers("8020", {Reply("8001")});
    const Outcome refused = Run(JobClass::AuthLPay, Build(kRequestLayout, BaseRequest("8020")));
    EXPECT_EQ(refused.ok, 0);
    EXPECT_EQ(refused.answer, Record("8001", message));

    m_fep.ClearFields("8020");
    m_fep.SetAnswers("8020", {Lost()});
    const Outcome lost = Run(JobClass::AuthLPay, Build(kRequestLayout, BaseRequest("8020")));
    ASSERT_EQ(lost.Codes(), (std::vector<std::string>{"8020", "8022"}));
    EXPECT_EQ(lost.received[1].telegram, "8022" + lost.received[0].telegram.substr(4));
    EXPECT_EQ(lost.ok, 0);
    EXPECT_EQ(lost.answer, Record("8402", GFErrText(8402)));

    m_fep.SetAnswers("8020", {});
    const Outcome noReader = Run(JobClass::AuthLPay, Build(kRequestLayout, Over(BaseRequest("8020"), {{"WCC", " "}})));
    EXPECT_EQ(noReader.ok, 0);
    EXPECT_EQ(noReader.answer, Record("8300", "QR-Code 요청 리더기 시리얼 통신 연결 Error"_cp.str()));
    EXPECT_TRUE(noReader.received.empty());
}

// An unregistered terminal id opens first; the opening's number goes into the approval.
TEST_F(LPayJobTest, UnregisteredTerminalOpensFirst)
{
    BlankPosInfoTable();
    const Values request = BaseRequest("8020");
    const Outcome o = Run(JobClass::AuthLPay, Build(kRequestLayout, request));
    ASSERT_EQ(o.Codes(), (std::vector<std::string>{"8072", "8020"}));
    const std::string& open = o.received[0].telegram;
    ASSERT_EQ(open.size(), 669u);
    // no reader identity, the MAC address, the date, blanks, the request's CR
    EXPECT_EQ(open.substr(26, 36), std::string(36, ' '));
    EXPECT_EQ(open.substr(106, 42), Pad(kMac, 42));
    EXPECT_EQ(open.substr(148, 8), "20250102");
    EXPECT_EQ(open.substr(156, 512), std::string(512, ' '));
    EXPECT_EQ(open[668], '\r');
    EXPECT_EQ(o.received[1].telegram.substr(223, 16), qx::sim::kSimPosNaturalNo);
    EXPECT_EQ(o.ok, 1);
}

// The code read on the QR reader: 12 to 24 characters; a QR code goes to the server as "B", an app
// code as "K".
TEST_F(LPayJobTest, CodeReadOnTheReader)
{
    struct Row
    {
        char entry;
        size_t length;
        bool accepted;
        const char* wcc;
    };
    const Row rows[] = {
        {'Q', 11, false, ""},
        {'Q', 12, true, "B"},
        {'K', 24, true, "K"},
        {'B', 25, false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.length);
        GFSetTransUniqueState("QXTEST", 123);
        std::string code;
        for (size_t i = 0; i < row.length; ++i)
            code += static_cast<char>('0' + i % 10);
        QrReader(row.entry, code);
        const Values request = Over(BaseRequest("8020"), {{"WCC", " "}, {"TRACK2DATA", ""}});
        const Outcome o = Run(JobClass::AuthLPay, Build(kRequestLayout, request));
        if (!row.accepted) {
            EXPECT_EQ(o.ok, 0);
            EXPECT_EQ(o.answer, Record("8204", "QR코드 수신데이터 길이 Error"_cp.str()));
            EXPECT_TRUE(o.received.empty());
            continue;
        }
        ASSERT_EQ(o.Codes(), std::vector<std::string>{"8020"});
        const Values read = Over(request, {{"WCC", row.wcc}, {"TRACK2DATA", code}});
        EXPECT_EQ(
            o.received[0].telegram,
            TelegramOf(read, "8020", "", {{"SWVERSION", kSlotSw}, {"SERIALNO", kSlotSerial}, {"CERTNO", kReaderCert}}));
        EXPECT_EQ(o.ok, 1);
    }
}
