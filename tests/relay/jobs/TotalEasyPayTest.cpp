// The integrated easy payment inside the process against the approval-server simulator and a
// simulated reader (and sign pad) on pseudo-terminals: the checks, the code or card read, the
// application choice, the service decision by card, EMV QR format or query, and the request
// telegram of the service it hands back. The telegrams are written here from their layouts.
#include "relay/jobs/TotalEasyPay.h"

#include "EasyPayJobSupport.h"
#include "relay/core/SharedRecords.h"
#include "relay/devices/CardMeansScreen.h"
#include "relay/devices/ReaderCardDlg.h"
#include "tests/fixtures/Pump.h"

#include <gtest/gtest.h>

#include <utility>

using namespace easypaytest;
using qx::sim::CardKind;
using qx::sim::DeviceSim;
using qx::sim::FepScript;
using qx::sim::PadProfile;
using qx::sim::ReaderProfile;

namespace {

// The POS request 8099, 1989 characters.
const Layout kRequest = {
    {"MSGTYPE", 4},      {"TID", 10},         {"MSGNO", 12},       {"TRANSTIME", 12},  {"WCC", 1},
    {"TRACK2DATA", 1024}, {"TRADEKIND", 4},   {"INSTALLMENT", 2},  {"AMOUNT", 9},      {"TAX", 9},
    {"SERVICE", 9},      {"MEDIACODE", 3},    {"CARDCONTAINIC", 1}, {"CURRENCY", 3},   {"AUTHORITY", 15},
    {"TRANSDATE", 6},    {"VANUNIQUENO", 12}, {"PAYKIND", 1},      {"NOTAX", 9},       {"SITEBIZNO", 10},
    {"POSRESERVED", 64}, {"PRODUCTNM", 50},   {"RESERVED1", 78},   {"RESERVED2", 128}, {"RESERVED3", 256},
    {"RESERVED4", 256},  {"CR", 1}};

// The query 8099, 326 characters: the head, "R", the entry kind, "00", the code, CR at 325.
const Layout kQuery = {{"CODE", 4},    {"TID", 10},  {"UNIQUENO", 12}, {"SWVERSION", 10}, {"SERIALNO", 10},
                       {"CERTNO", 16}, {"PROGRAMID", 16}, {"TIME", 12}, {"FILLER", 5},   {"PKTYPE", 1},
                       {"ENTRY", 1},   {"KIND", 2},  {"CODEDATA", 226}, {"CR", 1}};

const std::string kCode = "QX-EASY-CODE-0000001"; // 20 characters

std::string CodeField(const std::string& code)
{
    char length[8];
    std::snprintf(length, sizeof length, "%04zu", code.size());
    return length + code;
}

Values BaseRequest(const std::string& tradeKind = "1010", const std::string& code = kCode)
{
    return {{"MSGTYPE", "8099"},
            {"TID", kTid},
            {"MSGNO", kPosMsgNo},
            {"TRANSTIME", kPosTime},
            {"WCC", "Q"},
            {"TRACK2DATA", CodeField(code)},
            {"TRADEKIND", tradeKind},
            {"INSTALLMENT", "03"},
            {"AMOUNT", "000045000"},
            {"TAX", "000004500"},
            {"SERVICE", "000000500"},
            {"CARDCONTAINIC", "C"},
            {"CURRENCY", "410"},
            {"AUTHORITY", "AUTHORITY-00001"},
            {"TRANSDATE", "250101"},
            {"VANUNIQUENO", "VANUNIQUE001"},
            {"PAYKIND", "M"},
            {"NOTAX", "000000100"},
            {"SITEBIZNO", "2148612345"},
            {"POSRESERVED", "POSRESERVED-0123456789"},
            {"PRODUCTNM", "QX PRODUCT NAME"},
            {"RESERVED1", "RESERVED-ONE-0123456789-ABCDEFGHIJKLMNOP"},
            {"RESERVED2", "RESERVED-TWO"}};
}

Values Over(Values base, const Values& changes)
{
    for (const auto& [k, v] : changes)
        base[k] = v;
    return base;
}

// A telegram of `length` blanks with fields written at their offsets.
struct Golden
{
    explicit Golden(size_t length) : text(length, ' ') {}
    Golden& At(size_t offset, const std::string& value)
    {
        text.replace(offset, value.size(), value);
        return *this;
    }
    std::string text;
};

// The produced request telegrams, from the service table's rows. `v` is the 8099 request's
// values, `code` the code as the share carries it.
std::string Produced(const std::string& letters, bool pay, const Values& v, const std::string& code)
{
    const auto f = [&v](const char* name) {
        auto it = v.find(name);
        return Pad(it == v.end() ? "" : it->second, WidthOf(kRequest, name));
    };
    const std::string head = f("TID") + f("MSGNO") + f("TRANSTIME");
    const std::string wcc = f("WCC");
    const std::string bOrK = wcc == "Q" || wcc == "B" ? "B" : "K";
    if (letters == "KKO") {
        Golden g(657);
        g.At(0, pay ? "8040" : "8041").At(4, head).At(38, wcc).At(39, Pad(code, 24));
        g.At(63, "000" + f("AMOUNT")).At(75, "000" + f("TAX")).At(87, "000" + f("SERVICE")).At(99, "P");
        g.At(100, f("CURRENCY")).At(115, "000" + f("NOTAX"));
        if (!pay)
            g.At(127, "20" + f("TRANSDATE")).At(135, f("AUTHORITY").substr(0, 10)).At(145, "0").At(146, "01");
        g.At(154, f("INSTALLMENT")).At(224, f("POSRESERVED").substr(0, 12)).At(236, f("RESERVED1").substr(0, 32));
        return g.At(656, "\r").text;
    }
    if (letters == "SSG") {
        Golden g(625);
        g.At(0, pay ? "8030" : "8031").At(4, head).At(38, bOrK).At(39, Pad(code, 22));
        g.At(61, "000" + f("AMOUNT")).At(73, "000" + f("TAX")).At(85, "000" + f("SERVICE"));
        g.At(97, "000000000000").At(109, "P");
        if (!pay)
            g.At(110, f("PAYKIND")).At(111, f("AUTHORITY")).At(126, f("TRANSDATE")).At(132, f("VANUNIQUENO"));
        g.At(144, f("INSTALLMENT")).At(176, f("POSRESERVED").substr(0, 12)).At(188, f("RESERVED1").substr(0, 32));
        return g.At(624, "\r").text;
    }
    if (letters == "LPY") {
        Golden g(457);
        g.At(0, pay ? "8020" : "8021").At(4, head).At(38, bOrK).At(39, Pad(code, 24)).At(63, f("INSTALLMENT"));
        g.At(65, "000" + f("AMOUNT")).At(77, "000" + f("TAX")).At(89, "000" + f("SERVICE"));
        g.At(102, "000000000000").At(114, "P").At(115, f("CURRENCY")).At(130, "000" + f("NOTAX"));
        if (!pay)
            g.At(142, "20" + f("TRANSDATE")).At(150, f("AUTHORITY"));
        g.At(181, f("PRODUCTNM")).At(231, f("POSRESERVED").substr(0, 12)).At(243, f("RESERVED1").substr(0, 32));
        return g.At(456, "\r").text;
    }
    if (letters == "ZRP") {
        Golden g(397);
        g.At(0, pay ? "8050" : "8051").At(4, head).At(38, code.rfind("800", 0) == 0 ? "B" : "Q");
        g.At(39, Pad(code, 100)).At(139, "CPM");
        g.At(142, "000" + f("AMOUNT")).At(154, "000" + f("TAX")).At(166, "000" + f("SERVICE"));
        if (!pay)
            g.At(178, f("TRANSDATE")).At(184, f("AUTHORITY").substr(0, 12));
        g.At(196, "000" + f("NOTAX")).At(208, f("SITEBIZNO")).At(332, f("POSRESERVED").substr(0, 12));
        return g.At(396, "\r").text;
    }
    if (letters == "APP" || letters == "IC") {
        Golden g(517);
        g.At(0, pay ? "1010" : "1050").At(4, head);
        if (letters == "APP") {
            char length[8];
            std::snprintf(length, sizeof length, "%02zu", code.size() + 1);
            g.At(38, bOrK == "B" ? "Q" : "A").At(39, length + code + "=");
        } else {
            g.At(38, "!");
        }
        g.At(139, f("INSTALLMENT")).At(141, f("AMOUNT")).At(150, f("TAX")).At(159, f("SERVICE"));
        g.At(168, f("CURRENCY"));
        if (!pay)
            g.At(171, f("TRANSDATE")).At(177, f("AUTHORITY").substr(0, 12)).At(189, f("VANUNIQUENO"));
        g.At(214, f("NOTAX")).At(265, f("SITEBIZNO")).At(291, f("RESERVED1").substr(0, 32));
        g.At(387, f("POSRESERVED").substr(0, 12));
        return g.At(516, "\r").text;
    }
    if (letters == "ALP" || letters == "WXP" || letters == "LIQ") {
        Golden g(1024);
        g.At(0, pay ? "8066" : "8067").At(4, head).At(38, bOrK).At(39, Pad(code, 30));
        g.At(69, "000" + f("AMOUNT")).At(81, "000" + f("TAX")).At(93, "000" + f("SERVICE"));
        // the service's letters, also for a cancellation whose MEDIACODE is blank
        g.At(105, letters).At(108, "P").At(109, f("CURRENCY")).At(112, f("MSGNO")).At(124, "000" + f("NOTAX"));
        if (!pay)
            g.At(170, f("TRANSDATE")).At(176, f("AUTHORITY").substr(0, 12)).At(188, "0").At(189, "01");
        g.At(191, f("PRODUCTNM")).At(447, f("POSRESERVED").substr(0, 12));
        return g.At(1023, "\r").text;
    }
    // the UPay QR request of an EMV QR code
    Golden g(1442);
    g.At(0, "1014").At(4, head).At(38, "U").At(39, pay ? "A" : "C").At(40, Pad(CodeField(code), 1024));
    g.At(1064, f("INSTALLMENT")).At(1066, f("AMOUNT")).At(1075, f("TAX")).At(1084, f("SERVICE"));
    g.At(1093, f("CURRENCY"));
    if (!pay)
        g.At(1096, f("TRANSDATE")).At(1102, f("AUTHORITY").substr(0, 12)).At(1114, f("VANUNIQUENO"));
    g.At(1139, f("NOTAX")).At(1190, f("SITEBIZNO")).At(1216, f("RESERVED1").substr(0, 32));
    g.At(1312, f("POSRESERVED").substr(0, 12));
    return g.At(1441, "\r").text;
}

// The query for a code the POS gave: no reader identity.
std::string QueryOf(const std::string& entry, const std::string& code, const std::string& uniqueNo = kUniqueNo1)
{
    return Build(kQuery, {{"CODE", "8099"},
                          {"TID", kTid},
                          {"UNIQUENO", uniqueNo},
                          {"PROGRAMID", kProgramId},
                          {"TIME", kHeadTime},
                          {"PKTYPE", "R"},
                          {"ENTRY", entry},
                          {"KIND", "00"},
                          {"CODEDATA", code}});
}

// EMV QR texts of the reader's fuzz corpus (tests/fuzz/emvqr/corpus): a consumer-presented code,
// and one whose payload format reads "CPV02".
const std::string kEmvQrText =
    "hQVDUFYwMWExTwjUEAAAAUAQAFcLlBASNFZ4kBLSkS9fNAEBn2ACAQJjD58mCAECAwQFBgcInycBQGFnTwigAAADMwEBAVcTYlCUcAAAAB"
    "TTASEBEjRWeJASNF80AQBjQp8mCDxaHneQC00hnycBgJ8QIAYBCgOgAAAKAQAAAAAAEjRWeJCrze8AESIzRFVmd4iZnzYCACqCAhwAnzcE"
    "EjRWeGIuXyAMSE9ORy9HSUxET05HXy0Ea29lbl9QFWh0dHBzOi8vYmFuay5leGFtcGxlL2QFnwgCADA=";
const std::string kCpv02Text = "hQVDUFYwMmFNTwigAAADMwEBAVcLYhI0VniQEjTSUS9fNAEBn2AEESIzRGMpnyYIESIzRFVmd4ifJwGAnxAH"
                               "BgEKA6AAAJ82AgABggJ8AJ83BKvN7wE=";

// The card answer the simulated reader's chip card gives (1219 characters).
std::string ChipAnswer(const ReaderProfile& p)
{
    std::string a(1219, ' ');
    Put(a, 0, kReaderCert);
    a[16] = p.card.chipEntry;
    Put(a, 17, p.card.flags);
    Put(a, 23, p.card.encryptedCard);
    Put(a, 123, p.card.track2Info);
    Put(a, 163, p.card.emvData);
    return a;
}

std::string ShareRecord()
{
    return std::string(EasyPayShareData, kEasyPayShareRecordSize);
}

constexpr int kComPad = 44;

class TotalEasyPayTest : public EasyPayJobTest
{
protected:
    void SetUp() override
    {
        EasyPayJobTest::SetUp();
        EnvRegConfig.LABEL_CHECK = 1;
        EnvRegConfig.EASYICADDCHK = 0;
        std::memset(EasyPayShareData, 'Z', sizeof EasyPayShareData);
    }

    void TearDown() override
    {
        if (m_pad)
            m_pad->Stop();
        EasyPayJobTest::TearDown();
    }

    ReaderProfile& Reader() { return m_reader->Profile<ReaderProfile>(); }

    // The reader of slot 1 (IC, NFC, QR) holding this card.
    void CardReader(CardKind kind)
    {
        QrReader('K', kCode);
        m_reader->PresentCard(kind);
    }

    // The main sign pad on slot 2 choosing `select`.
    void SignPad(const std::string& select)
    {
        if (!m_pad) {
            m_pad = std::make_unique<DeviceSim>(std::make_unique<PadProfile>());
            ASSERT_TRUE(m_pad->Start(kComPad));
        }
        m_pad->EditProfile<PadProfile>([&](PadProfile& p) {
            p.customerDelayMs = 0;
            p.select = select;
        });
        SetSlot(2, SlotSetup{.Port = kComPad, .MainPad = 1, .Letters = "000S000"});
    }

    Outcome RunPay(const Values& request, char* share = EasyPayShareData)
    {
        return RunText(Build(kRequest, request), share);
    }

    Outcome RunText(const std::string& request, char* share = EasyPayShareData)
    {
        std::unique_ptr<CJobWnd> job = CreateJobWindow(JobClass::TotalEasyPay, m_owner.GetSafeHwnd());
        EXPECT_NE(job, nullptr);
        if (!job)
            return {};
        HandOver(*job, m_request, request, m_answer, m_deadline);
        job->m_pEasyPayShare = share;
        if (m_reader)
            m_reader->ClearReceived();
        return RunHandedOver(std::move(job));
    }

    // The data of the reader's first frame of this request name.
    std::string ReaderData(const std::string& name) const
    {
        for (const auto& f : m_reader->Received())
            if (f.stx && f.bytes.size() > 8 && m_reader->Profile<ReaderProfile>().RequestName(
                                                   f.bytes.substr(3, f.bytes.size() - 5)) == name)
                return f.bytes.substr(6, f.bytes.size() - 8);
        return {};
    }

    std::unique_ptr<DeviceSim> m_pad;
};

const char* const kServices[] = {"KKO", "SSG", "LPY", "ZRP", "APP", "ALP", "WXP", "LIQ"};

} // namespace

// Each service the query answer names gives that service's request telegram, for a payment and
// a cancellation; unknown letters are refused.
TEST_F(TotalEasyPayTest, QueryAnswerNamesTheProducedTelegram)
{
    std::vector<std::string> letters(std::begin(kServices), std::end(kServices));
    letters.push_back("XYZ");
    for (const std::string tradeKind : {"1010", "1050"}) {
        for (const std::string& l : letters) {
            SCOPED_TRACE(tradeKind + " " + l);
            GFSetTransUniqueState("QXTEST", 123);
            m_fep.ClearFields("8099");
            m_fep.SetField("8099", 136, l);
            const Values request = BaseRequest(tradeKind);
            const Outcome o = RunPay(request);
            ASSERT_EQ(o.Codes(), (std::vector<std::string>{"8099"}));
            EXPECT_EQ(o.received[0].telegram, QueryOf("Q", kCode));
            EXPECT_EQ(o.jobCode, 1017u);
            if (l == "XYZ") {
                EXPECT_EQ(o.ok, 0);
                EXPECT_EQ(o.answer, Record("8211", "데몬 서비스 미지원"_cp.str()));
                continue;
            }
            EXPECT_EQ(o.ok, 1) << o.answer;
            EXPECT_EQ(o.answer, Produced(l, tradeKind == "1010", request, kCode));
        }
    }
}

// A PayPro cancellation named by MEDIACODE needs no query; a blank MEDIACODE is queried and the
// produced cancellation carries the service's letters.
TEST_F(TotalEasyPayTest, PayProCancellations)
{
    const Values named = Over(BaseRequest("1050"), {{"MEDIACODE", "WXP"}});
    Outcome o = RunPay(named);
    EXPECT_TRUE(o.received.empty());
    ASSERT_EQ(o.ok, 1) << o.answer;
    EXPECT_EQ(o.answer, Produced("WXP", false, named, kCode));
    EXPECT_EQ(o.answer.substr(188, 3), "001");

    m_fep.SetField("8099", 136, "ALP");
    const Values blank = BaseRequest("1050");
    o = RunPay(blank);
    EXPECT_EQ(o.Codes(), (std::vector<std::string>{"8099"}));
    ASSERT_EQ(o.ok, 1) << o.answer;
    EXPECT_EQ(o.answer.substr(0, 4), "8067");
    EXPECT_EQ(o.answer.substr(105, 3), "ALP");
}

// Codes of 65 characters or more are EMV QR codes (a UPay QR request, no query) or refused;
// shorter ones are queried.
TEST_F(TotalEasyPayTest, EmvQrCodesAreRecognisedByTheirFormat)
{
    const std::string& emv = kEmvQrText;
    ASSERT_EQ(emv.size(), 292u);
    // the query names a service whose field takes 64 characters
    m_fep.SetField("8099", 136, "ZRP");
    struct Row
    {
        const char* name;
        std::string code;
        bool queried;
        std::string result; // "1014", or the record's code and text
    };
    const Row rows[] = {
        {"EMV QR", emv, false, "1014"},
        {"64 characters", std::string(64, 'A'), true, "8050"},
        {"65 characters, not EMV", std::string(65, 'A'), false, Record("8211", "ICQR 데이터 체크 오류"_cp.str())},
        {"another payload format", kCpv02Text, false, Record("8211", "ICQR 데이터 체크 오류"_cp.str())},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Values request = Over(BaseRequest(), {{"TRACK2DATA", CodeField(row.code)}});
        const Outcome o = RunPay(request);
        EXPECT_EQ(o.received.size(), row.queried ? 1u : 0u);
        if (row.result == "1014") {
            ASSERT_EQ(o.ok, 1) << o.answer;
            EXPECT_EQ(o.answer, Produced("UPQ", true, request, row.code));
        } else if (row.queried) {
            EXPECT_EQ(o.received[0].telegram, QueryOf("Q", row.code));
            EXPECT_EQ(o.answer.substr(0, 4), row.result);
        } else {
            EXPECT_EQ(o.ok, 0);
            EXPECT_EQ(o.answer, row.result);
        }
    }
    // the check decodes the first 21 characters: the odd last one is dropped, and what follows
    // them is not read
    std::string changed = emv;
    changed[20] = changed[20] == 'A' ? 'B' : 'A';
    changed[21] = '*';
    EXPECT_TRUE(ICQRCodeCheck(changed.data(), static_cast<int>(changed.size())));
    changed[4] = changed[4] == 'A' ? 'B' : 'A'; // within "CPV01"
    EXPECT_FALSE(ICQRCodeCheck(changed.data(), static_cast<int>(changed.size())));
}

// The request checks refuse before anything is read or sent.
TEST_F(TotalEasyPayTest, RequestChecks)
{
    struct Row
    {
        const char* name;
        Values changes;
        std::string record; // empty: accepted and queried
    };
    const Row rows[] = {
        {"trade kind 1020", {{"TRADEKIND", "1020"}}, Record("8201", "요청전문 거래구분 오류!"_cp.str())},
        {"MEDIACODE XYZ", {{"MEDIACODE", "XYZ"}}, Record("8201", "간편결제 지정 서비스 미 지원"_cp.str())},
        {"code of 7", {{"TRACK2DATA", CodeField("1234567")}}, Record("8201", "간편결제 바코드 데이터 Format 오류"_cp.str())},
        {"code of 8", {{"TRACK2DATA", CodeField("12345678")}}, ""},
        {"code of 1020", {{"TRACK2DATA", "1020" + std::string(1020, '7')}}, ""},
        {"code of 1021", {{"TRACK2DATA", "1021" + std::string(1020, '7')}},
         Record("8201", "간편결제 바코드 데이터 Format 오류"_cp.str())},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Outcome o = RunPay(Over(BaseRequest(), row.changes));
        if (row.record.empty()) {
            // the long code goes to the EMV check, the short one to the query
            EXPECT_EQ(o.received.size(), std::string(row.name) == "code of 8" ? 1u : 0u);
            continue;
        }
        EXPECT_EQ(o.ok, 0);
        EXPECT_TRUE(o.received.empty());
        EXPECT_EQ(o.answer, row.record);
    }
    // a KakaoPay code longer than its telegram's field is refused, nothing produced
    const Outcome o = RunPay(Over(BaseRequest(), {{"TRACK2DATA", CodeField(std::string(25, '9'))}}));
    EXPECT_EQ(o.ok, 0);
    EXPECT_EQ(o.answer, Record("8204", "QR코드 수신데이터 길이 Error"_cp.str()));
}

// Refusals of the start and of the query step: the share pointer, the deadline, the server.
TEST_F(TotalEasyPayTest, RefusalsAroundTheQuery)
{
    Outcome o = RunPay(BaseRequest(), nullptr);
    EXPECT_EQ(o.ok, 0);
    EXPECT_EQ(o.answer, Record("8204", "간편결제 요청 송/수신 포인트 버퍼 NULL Error"_cp.str()));

    m_deadline = "20250102030000";
    o = RunPay(BaseRequest());
    EXPECT_TRUE(o.received.empty());
    EXPECT_EQ(o.answer, Record("8107", "데몬 처리 전체 시간 초과 오류"_cp.str()));
    m_deadline = kDeadline;

    m_fep.SetAnswers("8099", {Reply("8001")});
    o = RunPay(BaseRequest());
    EXPECT_EQ(o.Codes(), (std::vector<std::string>{"8099"}));
    EXPECT_EQ(o.ok, 0);
    EXPECT_EQ(o.answer.substr(0, 4), "8001");

    // a lost answer: the query is never cancelled on the network
    m_fep.SetAnswers("8099", {Lost()});
    o = RunPay(BaseRequest());
    EXPECT_EQ(o.Codes(), (std::vector<std::string>{"8099"}));
    EXPECT_EQ(o.ok, 0);
}

// A blank WCC asks the reader; without a QR reader the job ends at once.
TEST_F(TotalEasyPayTest, BlankEntryWithoutQrPortIsRefused)
{
    SetSlot(1, SlotSetup{.Port = kComQr, .Letters = "I000CE0"});
    const Outcome o = RunPay(Over(BaseRequest(), {{"WCC", " "}, {"TRACK2DATA", ""}}));
    EXPECT_EQ(o.ok, 0);
    EXPECT_TRUE(o.received.empty());
    EXPECT_EQ(o.answer, Record("8300", "QR-Code 요청 리더기 시리얼 통신 연결 Error"_cp.str()));
}

// Whether a card may be presented with the code: the letters the card start offers and the
// payment-means screen.
TEST_F(TotalEasyPayTest, IcAcceptFlagShapesTheRead)
{
    struct Row
    {
        const char* name;
        bool kiosk;
        std::string contain;
        int addCheck;
        int accept;
    };
    const Row rows[] = {
        {"A", false, "A", 0, 1},         {"C", false, "C", 1, 0},
        {"other, setting 1", false, " ", 1, 1}, {"other, setting 0", false, " ", 0, 0},
        {"A with a kiosk reader", true, "A", 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EnvRegConfig.EASYICADDCHK = row.addCheck;
        QrReader('Q', kCode);
        m_reader->RemoveCard();
        m_reader->ClearReceived();
        // a kiosk reader's slot that does not open is no QR reader: the job still reads on slot 1
        SetSlot(3, row.kiosk ? SlotSetup{.Port = kComPad + 1, .Letters = "I000C0K"} : SlotSetup{});
        int screenMode = -1;
        std::vector<int> images;
        WhenReady present([] { return FindTopLevel<CReaderCardDlg>() != nullptr; },
                          [&] {
                              CReaderCardDlg* dlg = FindTopLevel<CReaderCardDlg>();
                              screenMode = dlg->m_nScreenMode;
                              images = dlg->Screen()->ImageIds();
                              m_reader->PresentCard(CardKind::Code);
                          });
        const Outcome o = RunPay(Over(BaseRequest(), {{"WCC", " "}, {"TRACK2DATA", ""}, {"CARDCONTAINIC", row.contain}}));
        EXPECT_EQ(o.ok, 1) << o.answer;
        EXPECT_EQ(screenMode, row.accept == 1 ? 0 : 4);
        // the QR form offers the code alone: IC and NFC are written off
        const std::string data = ReaderData("cardstart");
        ASSERT_GT(data.size(), 43u);
        EXPECT_EQ(data.substr(41, 3), row.accept == 1 ? "   " : "IN ");
        const std::vector<int> qrOnly{CardMeansScreen::kImageQr};
        EXPECT_EQ(images == qrOnly, row.accept == 0);
    }
}

// An IC card: a credit request with WCC "!" and blank track data, the card in the share for the
// credit job.
TEST_F(TotalEasyPayTest, IcCardLeavesItsDataInTheShare)
{
    CardReader(CardKind::Chip);
    const Values request = Over(BaseRequest(), {{"WCC", " "}, {"TRACK2DATA", ""}, {"CARDCONTAINIC", "A"}});
    const Outcome o = RunPay(request);
    EXPECT_TRUE(o.received.empty());
    ASSERT_EQ(o.ok, 1) << o.answer;
    EXPECT_EQ(o.answer, Produced("IC", true, request, ""));
    // the first read: "00", IC, payment, the time, the total, the terminal
    EXPECT_EQ(ReaderData("cardstart").substr(0, 40), "00I0" "20250102030405" "000000050000" + kTid);
    const std::string share = ShareRecord();
    EXPECT_EQ(share.substr(0, 23), "C01" + std::string(kSlotSw) + kSlotSerial);
    EXPECT_EQ(share.substr(23, 1219), ChipAnswer(Reader()));
    EXPECT_EQ(share.substr(1242), std::string(kEasyPayShareRecordSize - 1242, ' '));
    // beyond the record the buffer is the owner's
    EXPECT_EQ(EasyPayShareData[kEasyPayShareRecordSize], 'Z');
}

// The code the POS gives: slot "00", the reader fields blank, the entry kind and the code.
TEST_F(TotalEasyPayTest, GivenCodeShare)
{
    m_fep.SetField("8099", 136, "LPY");
    ASSERT_EQ(RunPay(Over(BaseRequest(), {{"WCC", "B"}})).ok, 1);
    std::string expected(kEasyPayShareRecordSize, ' ');
    Put(expected, 0, "C00");
    expected[39] = 'B';
    Put(expected, 186, CodeField(kCode));
    EXPECT_EQ(ShareRecord(), expected);
}

// The reader's choice answer: the application on the pad, "1" without the choice, or the
// fallback read.
TEST_F(TotalEasyPayTest, ChoiceAnswers)
{
    struct Row
    {
        const char* name;
        CardKind kind;
        int labelCheck;
        std::string cardAdd; // data bytes 0 to 2 of E0 04 03
        char chosen;         // share byte 1414
    };
    const Row rows[] = {
        {"choice on the pad", CardKind::ChoiceA, 1, "152", '2'},
        {"LABEL_CHECK 0", CardKind::ChoiceS, 0, "151", '1'},
        {"fallback", CardKind::Fallback, 1, "35F", 'F'},
    };
    SignPad("02");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EnvRegConfig.LABEL_CHECK = row.labelCheck;
        CardReader(row.kind);
        m_reader->ClearReceived();
        m_pad->ClearReceived();
        const Values request = Over(BaseRequest(), {{"WCC", " "}, {"TRACK2DATA", ""}, {"CARDCONTAINIC", "A"}});
        const Outcome o = RunPay(request);
        ASSERT_EQ(o.ok, 1) << o.answer;
        EXPECT_EQ(o.answer, Produced("IC", true, request, ""));
        m_reader->WaitForReceived(3, qx::test::kHangBoundMs);
        EXPECT_EQ(ReaderData("cardadd").substr(0, 3), row.cardAdd);
        const std::string share = ShareRecord();
        EXPECT_EQ(share[1414], row.chosen);
        EXPECT_EQ(share[1242], row.kind == CardKind::Fallback ? 'F' : row.kind == CardKind::ChoiceA ? 'A' : 'S');
        if (row.kind != CardKind::Fallback) {
            // the count and the numbered labels as the reader listed them
            EXPECT_EQ(share.substr(1243, 35), "21" + Pad("QX CREDIT", 16) + "2" + Pad("QX CHECK", 16));
        }
        // the card answer that followed the choice
        EXPECT_EQ(share.substr(0, 3), "C01");
    }
    // the pad showed the labels under the choice's title
    EXPECT_EQ(m_pad->Profile<PadProfile>().selection.count, "02");
    EXPECT_EQ(m_pad->Profile<PadProfile>().selection.Items(),
              (std::vector<std::string>{Pad("QX CREDIT", 16), Pad("QX CHECK", 16)}));
}
