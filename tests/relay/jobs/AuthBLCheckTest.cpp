// The card BL check job inside the process: a simulated IC reader and sign pad on
// pseudo-terminals, the approval-server simulator on loopback, the job created through the job
// factory. Each road checks the telegram the server received (golden from the layout tables
// below), the frames the reader got, and what the POS receives.
#include "relay/jobs/AuthBLCheck.h"

#include "JobTestSupport.h"
#include "platform/Clock.h"
#include "platform/CpLiteral.h"
#include "relay/core/CommonFn.h"
#include "relay/core/DeviceSlot.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Log.h"
#include "relay/jobs/JobRegistry.h"
#include "tests/fixtures/Pump.h"
#include "tools/sim/ApprovalServerSim.h"
#include "tools/sim/DeviceSim.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace jobtest;
using qx::sim::ApprovalServerSim;
using qx::sim::CardKind;
using qx::sim::DeviceFault;
using qx::sim::DeviceReply;
using qx::sim::DeviceSim;
using qx::sim::FepFault;
using qx::sim::FepScript;
using qx::sim::PadProfile;
using qx::sim::ReaderProfile;

namespace {

// Ports for the reader and pad simulators. Slot 1 uses the reader and slot 2 uses the sign pad.
constexpr int kComReader = 41;
constexpr int kComPad = 42;
const std::string kKeyedNumber = "9410010000005678";

// PosCreditRequest (517 characters), field by field.
struct PosRequest
{
    // A blank means the card is read by the reader. 'K' means a keyed number given in track2 as a
    // two-digit length followed by the digits.
    char wcc = ' ';
    std::string track2;
    std::string amount = "000045000";
    std::string tax = "000004500";
    std::string service = "000000500";

    // The three amounts default to 45000 + 4500 + 500 = 50000. The reader input expects that sum
    // as "000000050000".
    std::string Text() const
    {
        std::string r = "1070" + kTid + kPosMsgNo + "250102030000";
        r += wcc;
        r += Pad(track2, 100);
        r += "03" + amount + tax + service + "410" + "250102" + Pad("AUTH-ORG", 12) + Pad("ORGAUTH-NO", 12);
        r += "Y01" + std::string("MC") + "SVCCODE8" + "000000000" + "PINNO-OF-THE-POS18" + Pad("OIL-INFO", 24);
        r += "2148612345" + Pad("POS-SERIAL", 16) + Pad("ADDINFO-ONE", 32) + Pad("ADDINFO-TWO", 128);
        r += Pad("", 64) + "Y" + "\r";
        return r;
    }
};

// BLCheckTelegram (555 characters) from its layout: the head, entry kind, card data (length and
// data, 100), the request's fields with "N" and two blanks in place of EMV_FCDO, three FS, the
// MAC address text and CR.
std::string Telegram(const PosRequest& r, const std::string& uniqueNo, char entry, const std::string& cardData)
{
    std::string t = "1070" + kTid + uniqueNo + kSwVersion + kSerialNo + kReaderCert + "QXVELABROKER2107" + kHeadTime +
                    "     " + "R";
    t += entry;
    t += Pad(cardData, 100);
    t += "03" + r.amount + r.tax + r.service + "410" + "250102" + Pad("AUTH-ORG", 12) + Pad("ORGAUTH-NO", 12);
    t += "N  " + std::string("MC") + "SVCCODE8" + "000000000" + "PINNO-OF-THE-POS18" + Pad("OIL-INFO", 24);
    t += "2148612345" + Pad("POS-SERIAL", 16) + Pad("ADDINFO-ONE", 32) + Pad("ADDINFO-TWO", 128);
    t += kFS + kFS + kFS + Pad(kMac, 42) + "\r";
    return t;
}

// CreditAnswer (1115 characters) as the server sends it for 1070.
std::string CreditAnswer()
{
    // Starts from 1115 blanks. It fills only the head, the reply code "0000" with its message at
    // 96, and the 20-character card number field at 526, then puts CR in the last position.
    std::string a(1115, ' ');
    Put(a, 0, "1070" + kTid + "SRV000000001");
    Put(a, 96, "0000" + Pad("정상"_cp.str(), 36));
    Put(a, 526, Pad("9410010000001234", 20));
    a[1114] = '\r';
    return a;
}

// What the POS gets: its MSGNO, and ten "*" over TRACK2DATA's characters 7 to 16.
std::string PosAnswer()
{
    std::string a = CreditAnswer();
    Put(a, 14, kPosMsgNo);
    Put(a, 532, "**********");
    return a;
}

// Makes the reader answer with these exact bytes instead of its profile's answer.
DeviceReply Exact(const std::string& bytes)
{
    DeviceReply reply;
    reply.fault = DeviceFault::Exact;
    reply.exactBytes = bytes;
    return reply;
}

// Names each received frame with the profile's request name. It looks at the bytes from 3 onward
// without the last two. Frames without STX or shorter than 5 bytes become "junk".
std::vector<std::string> FrameNames(const DeviceSim& sim, const qx::sim::DeviceProfile& profile)
{
    std::vector<std::string> names;
    for (const auto& f : sim.Received())
        names.push_back(f.stx && f.bytes.size() >= 5 ? profile.RequestName(f.bytes.substr(3, f.bytes.size() - 5))
                                                     : "junk");
    return names;
}

// The data bytes of the first frame of a name (after STX, length and three command bytes).
std::string DataOf(const DeviceSim& sim, const qx::sim::DeviceProfile& profile, const std::string& name)
{
    // Returns the data of the first frame with the given name, starting after the three command
    // bytes and without the last two bytes. If no such frame arrived, it returns an empty string.
    for (const auto& f : sim.Received())
        if (f.stx && f.bytes.size() > 8 && profile.RequestName(f.bytes.substr(3, f.bytes.size() - 5)) == name)
            return f.bytes.substr(6, f.bytes.size() - 8);
    return {};
}

class AuthBLCheckTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        ::setenv("QX_TIME_SCALE", "0.2", 1);
        SetLogThreshold(50);
        ASSERT_TRUE(m_fep.Start(0));
        UseServer(m_fep.Port());
        UseCreditSettings(kMac);
        qx::SetFixedNowLocal(2025, 1, 2, 3, 4, 5);
        ClearDeviceSlots();
        ASSERT_TRUE(m_reader.Start(kComReader));
        ASSERT_TRUE(m_pad.Start(kComPad));
        RegisterJobClasses();
        m_reader.PresentCard(CardKind::Chip);
        // Slot 1 is the certified reader with its own certificate, version and serial. Slot 2 is
        // the main sign pad. Each road starts with a chip card presented and a normal 1070 answer
        // scripted.
        SetSlot(1, SlotSetup{.Port = kComReader,
                             .Letters = "I000CE0",
                             .CertNo = "####SLOTCERT0001",
                             .SwVersion = kSwVersion.c_str(),
                             .SerialNo = kSerialNo.c_str()});
        SetSlot(2, SlotSetup{.Port = kComPad, .MainPad = 1, .Letters = "000S000"});
        m_fep.SetAnswer("1070", Body(CreditAnswer()));
        GFSetTransUniqueState("QXTEST", 123);
    }

    void TearDown() override
    {
        m_reader.Stop();
        m_pad.Stop();
        m_fep.Stop();
        ClearDeviceSlots();
        qx::ResetClock();
        // Clears the job factory that RegisterJobClasses filled in SetUp.
        SetJobFactory({});
    }

    static FepScript Body(const std::string& body)
    {
        FepScript script;
        script.body = body;
        return script;
    }

    ReaderProfile& Reader() { return m_reader.Profile<ReaderProfile>(); }

    struct Outcome
    {
        int ok = -1;
        std::string answer;
        std::vector<std::string> telegrams;
        Names reader;
        Names pad;
    };

    // Runs one job through the factory and collects its result, answer and new telegrams. After
    // destroying the job, it waits up to the hang bound for `readerFrames` frames and pumps 20 ms
    // more. Frames the reader receives after the result are then included in the names.
    Outcome Run(const PosRequest& request, size_t readerFrames)
    {
        m_reader.ClearReceived();
        m_pad.ClearReceived();
        const size_t before = m_fep.Received().size();
        std::unique_ptr<CJobWnd> job = CreateJobWindow(JobClass::AuthBLCheck, m_owner.GetSafeHwnd());
        EXPECT_NE(job, nullptr);
        HandOver(*job, m_request, request.Text(), m_answer, m_deadline);
        Outcome o;
        o.ok = StartAndAwaitResult(*job, m_owner, 1016u, 30000);
        o.answer = AnswerOf(*job, m_answer);
        o.telegrams = TelegramsSince(m_fep, before);
        // Destroying the job first lets it finish talking to the reader before the frames are
        // named.
        job.reset();
        m_reader.WaitForReceived(readerFrames, qx::test::kHangBoundMs);
        qx::test::PumpFor(20);
        o.reader = FrameNames(m_reader, Reader());
        o.pad = FrameNames(m_pad, m_pad.Profile<PadProfile>());
        return o;
    }

    ApprovalServerSim m_fep;
    DeviceSim m_reader;
    DeviceSim m_pad{std::make_unique<PadProfile>()};
    RecordingOwner m_owner;
    std::string m_request;
    std::string m_deadline = kDeadline;
    char m_answer[kJobAnswerSize];
};

} // namespace

TEST_F(AuthBLCheckTest, Roads)
{
    struct Road
    {
        const char* name;
        std::function<void(AuthBLCheckTest&, PosRequest&)> setup;
        Names reader;
        // the reader input's head (code, mode, "0") of the request the road ends with, and its name
        const char* lastRequest;
        const char* inputHead;
        // telegram: entry kind and card data; empty entry: no telegram, the record below
        char entry;
        std::function<std::string(AuthBLCheckTest&)> cardData;
        std::string record;
    };
    // Chip roads expect the simulator's encrypted card text as the telegram's card data.
    const auto readerCard = [](AuthBLCheckTest& f) { return f.Reader().card.encryptedCard; };
    const std::string unsupported = Record("8204", "미지원 카드 정보 데이터 오류"_cp.str());
    // a choice answer from its layout: the kind "F" alone
    const std::string choiceFrame = qx::sim::MakeDeviceFrame(std::string("\xE0\x04\x02", 3) + "F");
    // Each road's reader list is the full frame sequence. inputHead is compared against the start
    // of the data of the last request named. An empty head, as on the keyed road, checks nothing.
    const Road roads[] = {
        {"keyed number: encrypted by the certified reader",
         [](AuthBLCheckTest&, PosRequest& r) {
             r.wcc = 'K';
             // Two-digit length "16", then the 16 digits.
             r.track2 = "16" + kKeyedNumber;
         },
         {"init", "cardenc", "eot", "init"},
         "cardenc",
         "",
         'K',
         [](AuthBLCheckTest&) { return "32" + qx::sim::ScrambleHex(kKeyedNumber); },
         {}},
        {"card answer",
         [](AuthBLCheckTest&, PosRequest&) {},
         {"init", "cardstart", "eot", "init"},
         "cardstart",
         "00I0",
         'I',
         readerCard,
         {}},
        {"choice \"F\": the fallback read on the same reader",
         [](AuthBLCheckTest& f, PosRequest&) { f.m_reader.PresentCard(CardKind::Fallback); },
         {"init", "cardstart", "eot", "init", "cardadd", "eot", "init"},
         "cardadd",
         "35F0",
         'S',
         readerCard,
         {}},
        {"other choice: the first application, no choice on screen",
         [](AuthBLCheckTest& f, PosRequest&) { f.m_reader.PresentCard(CardKind::ChoiceA); },
         {"init", "cardstart", "eot", "init", "cardadd", "eot", "init"},
         "cardadd",
         "15"
         "10",
         'I',
         readerCard,
         {}},
        {"fallback read answering a choice: no telegram",
         [choiceFrame](AuthBLCheckTest& f, PosRequest&) {
             // The fallback card asks for a second read ("cardadd"). That read is answered with a
             // choice frame, which the job refuses as unsupported.
             f.m_reader.PresentCard(CardKind::Fallback);
             f.m_reader.SetReply("cardadd", Exact(choiceFrame));
         },
         {"init", "cardstart", "eot", "init", "cardadd", "eot", "init"},
         "cardadd",
         "35F0",
         0,
         {},
         unsupported},
        {"card data length \"00\": no telegram",
         [](AuthBLCheckTest& f, PosRequest&) {
             // A card data length of "00", and in the next road two blanks, both end with 8204 and
             // no telegram.
             f.m_reader.EditProfile<ReaderProfile>([](ReaderProfile& p) { p.card.encryptedCard = "00"; });
         },
         {"init", "cardstart", "eot", "init"},
         "cardstart",
         "00I0",
         0,
         {},
         unsupported},
        {"card data length blank: no telegram",
         [](AuthBLCheckTest& f, PosRequest&) {
             f.m_reader.EditProfile<ReaderProfile>([](ReaderProfile& p) { p.card.encryptedCard = "  "; });
         },
         {"init", "cardstart", "eot", "init"},
         "cardstart",
         "00I0",
         0,
         {},
         unsupported},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        m_reader.ClearReplies();
        // Restores the card data from a default-constructed profile. A length edited by one road
        // does not carry into the next.
        m_reader.EditProfile<ReaderProfile>([](ReaderProfile& p) {
            const ReaderProfile fresh;
            p.card = fresh.card;
        });
        m_reader.PresentCard(CardKind::Chip);
        PosRequest request;
        road.setup(*this, request);
        const Outcome o = Run(request, road.reader.size());
        EXPECT_EQ(o.reader, road.reader);
        // No road sends anything to the sign pad.
        EXPECT_TRUE(o.pad.empty());
        const std::string input = DataOf(m_reader, Reader(), road.lastRequest);
        EXPECT_EQ(input.substr(0, std::string(road.inputHead).size()), road.inputHead);
        if (road.entry == 0) {
            EXPECT_EQ(o.ok, 0);
            EXPECT_EQ(o.answer, road.record);
            EXPECT_TRUE(o.telegrams.empty());
            continue;
        }
        // For card reads the input holds the 14-digit local time at 4, the 12-digit total at 18
        // and the terminal id at 30. The keyed road sends "cardenc" instead, which has another
        // layout.
        if (std::string(road.lastRequest) != "cardenc") {
            // the card-read input: local time, the total, the terminal id
            ASSERT_GE(input.size(), 40u);
            EXPECT_EQ(input.substr(4, 36), "20250102030405" + std::string("000000050000") + kTid);
        }
        EXPECT_EQ(o.ok, 1);
        ASSERT_EQ(o.telegrams.size(), 1u);
        // The unique number is read from the telegram itself, after the 4-character code and
        // 10-character terminal id. The rest of the telegram is compared exactly, whatever numbers
        // earlier roads used.
        const std::string uniqueNo = o.telegrams[0].substr(14, 12);
        EXPECT_EQ(o.telegrams[0], Telegram(request, uniqueNo, road.entry, road.cardData(*this)));
        EXPECT_EQ(o.answer, PosAnswer());
    }
}

TEST_F(AuthBLCheckTest, KeyedNumberReachesTheReaderAtMost72Characters)
{
    PosRequest request;
    request.wcc = 'K';
    // An 80-digit number with length "80", more than the reader dialog accepts.
    request.track2 = "80" + std::string(80, '7');
    const Outcome o = Run(request, 1);
    // the reader dialog refuses a number longer than 40 before anything of it is sent
    EXPECT_EQ(o.ok, 0);
    EXPECT_EQ(o.answer.substr(0, 4), "8202");
    EXPECT_TRUE(o.telegrams.empty());
    for (const std::string& name : o.reader)
        EXPECT_NE(name, "cardenc");
}

TEST_F(AuthBLCheckTest, Failures)
{
    struct Case
    {
        const char* name;
        std::function<void(AuthBLCheckTest&)> setup;
        std::string record;
        size_t telegrams;
    };
    const Case cases[] = {
        {"a stand-alone sign pad only",
         [](AuthBLCheckTest&) {
             // Moving the pad into slot 1 and clearing slot 2 leaves no reader. The job fails with
             // 8300 before any telegram.
             SetSlot(1, SlotSetup{.Port = kComPad, .MainPad = 1, .Letters = "000S000"});
             SetSlot(2, SlotSetup{});
         },
         Record("8300", "Device장치 시리얼 통신 연결 Error"_cp.str()), 0},
        {"the certified reader's port does not open",
         [](AuthBLCheckTest&) { SetSlot(1, SlotSetup{.Port = 49, .Letters = "I000CE0"}); },
         Record("8300", "Device장치 시리얼 통신 연결 Error"_cp.str()), 0},
        {"deadline reached", [](AuthBLCheckTest& f) { f.m_deadline = "20250102030410"; },
         Record("8107", "클레스 메시지 데몬 처리 전체 시간 초과 오류"_cp.str()), 0},
        {"lost answer: no cancel follows",
         [](AuthBLCheckTest& f) {
             // The server closes the connection early, so the job ends with 8405. Exactly one
             // telegram arrives, which shows no cancel is sent afterwards.
             FepScript script;
             script.fault = FepFault::EarlyClose;
             f.m_fep.SetAnswer("1070", script);
         },
         Record("8405", GFErrText(8405)), 1},
        {"refused by the server",
         [](AuthBLCheckTest& f) {
             std::string refusal = CreditAnswer();
             Put(refusal, 96, "7001" + Pad("분실카드"_cp.str(), 36));
             f.m_fep.SetAnswer("1070", Body(refusal));
         },
         Record("7001", "분실카드"_cp.str()), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.setup(*this);
        // A reader frame count of 0 means Run does not wait for reader frames.
        const Outcome o = Run(PosRequest{}, 0);
        EXPECT_EQ(o.ok, 0);
        EXPECT_EQ(o.answer, c.record);
        EXPECT_EQ(o.telegrams.size(), c.telegrams);
        // reset what the case changed
        SetSlot(1, SlotSetup{.Port = kComReader,
                             .Letters = "I000CE0",
                             .CertNo = "####SLOTCERT0001",
                             .SwVersion = kSwVersion.c_str(),
                             .SerialNo = kSerialNo.c_str()});
        SetSlot(2, SlotSetup{.Port = kComPad, .MainPad = 1, .Letters = "000S000"});
        m_deadline = kDeadline;
        m_fep.SetAnswer("1070", Body(CreditAnswer()));
        m_reader.PresentCard(CardKind::Chip);
    }
}

TEST_F(AuthBLCheckTest, TotalBeyondTheSignedRangeStaysPositive)
{
    std::unique_ptr<CJobWnd> job = CreateJobWindow(JobClass::AuthBLCheck, m_owner.GetSafeHwnd());
    auto* bl = dynamic_cast<CAuthBLCheck*>(job.get());
    ASSERT_NE(bl, nullptr);
    PosRequest request;
    // 3 × 999999999 = 2999999997, which is above 2147483647, the largest 32-bit signed value.
    request.amount = request.tax = request.service = "999999999";
    request.wcc = 'K';
    request.track2 = "16" + kKeyedNumber;
    HandOver(*job, m_request, request.Text(), m_answer, m_deadline);
    EXPECT_EQ(StartAndAwaitResult(*job, m_owner, 1016u, 30000), 1);
    // The total is held as a 64-bit value, so it stays 2999999997 instead of turning negative.
    EXPECT_EQ(bl->TotalAmount(), 2999999997LL);
    char input[72];
    ASSERT_EQ(bl->MakeBLCardReadMsg("00", 'I', input), 72);
    // The 72-character input puts the 12-digit total at 18, after the 4-character head and the
    // 14-digit time. Here that is "002999999997".
    EXPECT_EQ(std::string(input + 18, 12), "002999999997");
}
