#include "tools/sim/DeviceSim.h"

#include "tests/fixtures/PadKeys.h"
#include "tests/fixtures/Pump.h"
#include "tests/fixtures/TestEnv.h"
#include "tests/tools/sim/DeviceHost.h"

#include <gtest/gtest.h>

namespace {

using qx::sim::DeviceFault;
using qx::sim::DeviceReply;
using qx::sim::DeviceSim;
using qx::sim::PadProfile;
using qx::sim::PadSelection;
using qx::test::DesHex;
using qx::test::DeviceFrameOf;
using qx::test::RawHost;

const std::string kAck("\x02\x00\x02\x06\x03\x07", 6);
const std::string kNak("\x02\x00\x02\x15\x03\x14", 6);
const std::string kEsc("\x02\x00\x02\x1B\x03\x1A", 6);
const std::string kEot("\x02\x00\x02\x04\x03\x05", 6);
const std::string kInit("\x02\x00\x04\xA0\x30\x37\x03\xA0", 8);
const std::string kFs = "\x1C";

// The ISO 9564-1 example: PIN 1234 with this card number gives the clear format-0 block below.
const std::string kIsoCard = "43219876543210987";
const std::string kIsoClearBlock = "0412AC89ABCDEF67";

// One display line of the pad: 16 bytes, blank-filled.
std::string Line(const std::string& text)
{
    std::string line = text.substr(0, 16);
    line.resize(16, ' ');
    return line;
}

// Request frames from the pad's layouts (command byte, then the fields in frame order).
// A4: card number, FS, "01", key text 16, parameters 2 and 2, lines 1-4 each with FS, parameter 2.
std::string PinRequest(const std::string& card, const std::string& keyText = qx::test::kPadEncWorkKey)
{
    return DeviceFrameOf("\xA4" + card + kFs + "01" + keyText + "02" + "06" + Line("50,000 KRW") + kFs +
                         Line("PIN PLEASE") + kFs + Line("") + kFs + Line("") + kFs + "02");
}
// A3: parameter 1, parameter 2, lines 1-4 each with FS, parameter 2.
const std::string kTextRequest = DeviceFrameOf("\xA3" + std::string("1") + "06" + Line("POINT PIN") + kFs + Line("") +
                                               kFs + Line("") + kFs + Line("") + kFs + "  ");
// A5: lines 1-4 each with FS, parameter 2.
const std::string kDisplayRequest =
    DeviceFrameOf("\xA5" + Line("THANK YOU") + kFs + Line("") + kFs + Line("") + kFs + Line("") + kFs + "00");
// A6: parameter 8, lines 1-3 with FS between.
const std::string kScoreRequest =
    DeviceFrameOf("\xA6" + std::string("00000005") + Line("HOW WAS IT") + kFs + Line("1 TO 5") + kFs + Line(""));
// A8: lines 1-4 each with FS; 16 bytes a line here, 28 in the confirmation's form (L = 118).
const std::string kPrintRequest =
    DeviceFrameOf("\xA8" + Line("RECEIPT?") + kFs + Line("") + kFs + Line("") + kFs + Line("") + kFs);
const std::string kConfirmPrintRequest = DeviceFrameOf("\xA8" + std::string(28, 'a') + kFs + std::string(28, 'b') +
                                                       kFs + std::string(28, 'c') + kFs + std::string(28, 'd') + kFs);
// AA: parameter 3, lines 1-3 with FS between.
const std::string kCurrencyRequest =
    DeviceFrameOf("\xAA" + std::string("USD") + Line("PAY IN KRW?") + kFs + Line("") + kFs + Line(""));
// A9: title 16, count 2, then item slots: items 1..n each with FS, FS alone up to nine slots.
std::string SelectRequest(const std::string& count, int items, int slotCount)
{
    std::string frame = "\xA9" + Line("ACCOUNTS") + count;
    for (int i = 1; i <= slotCount; ++i)
        frame += (i <= items ? Line("ITEM " + std::to_string(i)) : std::string()) + kFs;
    return DeviceFrameOf(frame);
}

// The B4 data for a PIN of the ISO example under the test working key, from the tests' own DES.
std::string PinAnswerData(const std::string& pinLength, const std::string& clearBlock)
{
    return pinLength + "01" + DesHex(true, qx::test::kPadWorkKey, clearBlock);
}

// A simulated sign pad on COM5 of the test's devices folder with a host holding its terminal.
class PadSimTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // a short customer, so the table tests do not wait long
        m_sim.EditProfile<PadProfile>([](PadProfile& p) { p.customerDelayMs = 20; });
        ASSERT_TRUE(m_sim.Start(5));
        m_host = std::make_unique<RawHost>(qx::test::Root() + "/devices/COM5");
        ASSERT_TRUE(m_host->IsOpen());
    }

    // Sends `request` and reads `size` bytes, then the initialisation as a probe: its ACK comes
    // next, so the pad wrote nothing more for the request (the probe would reset a waiting pad).
    std::string Exchange(const std::string& request, size_t size)
    {
        EXPECT_TRUE(m_host->Write(request));
        std::string got = size > 0 ? m_host->Read(size) : std::string();
        EXPECT_TRUE(m_host->Write(kInit));
        EXPECT_EQ(m_host->Read(kAck.size()), kAck);
        return got;
    }

    // The B-frame's data (between the command byte and the ETX) of the one answer to `request`.
    std::string AnswerData(const std::string& request, char command)
    {
        EXPECT_TRUE(m_host->Write(request));
        const std::string head = m_host->Read(4);
        if (head.size() != 4 || head[3] != command)
            return "(no " + std::to_string(static_cast<unsigned char>(command)) + " frame)";
        const size_t length = static_cast<unsigned char>(head[1]) * 256u + static_cast<unsigned char>(head[2]);
        const std::string rest = m_host->Read(length);
        return rest.size() == length ? rest.substr(0, length - 2) : std::string();
    }

    DeviceSim m_sim{std::make_unique<PadProfile>()};
    std::unique_ptr<RawHost> m_host;
};

TEST(PadProfile, DefaultKeyIsTheTestKeyMaterialsKek)
{
    EXPECT_EQ(PadProfile().kek, qx::test::kPadKek);
    // the fixture's pair itself: the working key encrypted under the KEK is the stored key text
    EXPECT_EQ(DesHex(true, qx::test::kPadKek, qx::test::kPadWorkKey), qx::test::kPadEncWorkKey);
}

TEST_F(PadSimTest, AnswersEachRequestFromTheLayout)
{
    m_sim.EditProfile<PadProfile>([](PadProfile& p) {
        p.text = "42";
        p.score = "09";
        p.print = "N";
        p.select = "03";
        p.currency = "USD";
    });
    EXPECT_EQ(kPrintRequest.size(), 74u);
    EXPECT_EQ(kConfirmPrintRequest.size(), 122u);
    struct Row
    {
        const char* name;
        std::string request;
        std::string answer;
    };
    const Row rows[] = {
        {"initialisation", kInit, kAck},
        {"PIN", PinRequest(kIsoCard), DeviceFrameOf("\xB4" + PinAnswerData("04", kIsoClearBlock))},
        {"plain number", kTextRequest,
         DeviceFrameOf("\xB3"
                       "0242")},
        {"message display", kDisplayRequest,
         DeviceFrameOf("\xB5"
                       "00")},
        {"score", kScoreRequest,
         DeviceFrameOf("\xB6"
                       "09")},
        {"receipt choice", kPrintRequest,
         DeviceFrameOf("\xB8"
                       "N")},
        {"receipt choice, 28-byte lines", kConfirmPrintRequest,
         DeviceFrameOf("\xB8"
                       "N")},
        {"choice of items", SelectRequest("03", 3, 9),
         DeviceFrameOf("\xB9"
                       "03")},
        {"currency", kCurrencyRequest,
         DeviceFrameOf("\xBA"
                       "USD")},
        {"EOT from the host", kEot, ""},
        {"unknown frame",
         DeviceFrameOf("\xA7"
                       "00"),
         ""},
        {"bad LRC", kScoreRequest.substr(0, kScoreRequest.size() - 1) + "\x7F", kNak},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Exchange(row.request, row.answer.size()), row.answer);
    }
}

TEST_F(PadSimTest, PinBlockIsFormat0UnderTheWorkingKeyOfTheKeyText)
{
    struct Row
    {
        const char* name;
        std::string pin;
        std::string request;
        std::string length;
        std::string clear; // the block decrypted under the test working key
    };
    const Row rows[] = {
        {"ISO example", "1234", PinRequest(kIsoCard), "04", kIsoClearBlock},
        // 06 12 34 56 FF FF FF FF xor 00 00 00 10 00 00 01 23 (digits 4 to 15 of the number)
        {"16 digits, six-digit PIN", "123456", PinRequest("9410010000001234"), "06", "06123446FFFFFEDC"},
        // the length nibble of twelve digits is C
        {"twelve-digit PIN", "123456789012", PinRequest(kIsoCard), "12", "0C12AC202CA20267"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_sim.EditProfile<PadProfile>([&](PadProfile& p) { p.pin = row.pin; });
        const std::string data = AnswerData(row.request, '\xB4');
        ASSERT_EQ(data.size(), 20u);
        EXPECT_EQ(data.substr(0, 4), row.length + "01");
        EXPECT_EQ(DesHex(false, qx::test::kPadWorkKey, data.substr(4)), row.clear);
    }

    // another key text decrypts to another working key: the block no longer opens to the PIN
    m_sim.EditProfile<PadProfile>([](PadProfile& p) { p.pin = "1234"; });
    const std::string wrong = AnswerData(PinRequest(kIsoCard, "0123456789ABCDEF"), '\xB4');
    ASSERT_EQ(wrong.size(), 20u);
    EXPECT_EQ(wrong.substr(0, 4), "0401");
    EXPECT_NE(DesHex(false, qx::test::kPadWorkKey, wrong.substr(4)), kIsoClearBlock);
    // nor under another KEK
    m_sim.EditProfile<PadProfile>([](PadProfile& p) { p.kek = "0000000000000000"; });
    EXPECT_NE(DesHex(false, qx::test::kPadWorkKey, AnswerData(PinRequest(kIsoCard), '\xB4').substr(4)), kIsoClearBlock);

    // a request the pad cannot read is refused
    const Row unreadable[] = {
        {"key text not hex", "1234", PinRequest(kIsoCard, "ZZZZ56789ABCDEF0"), "", ""},
        {"no FS after the card number", "1234", DeviceFrameOf("\xA4" + kIsoCard + "01" + qx::test::kPadEncWorkKey), "",
         ""},
        {"card number not digits", "1234", PinRequest("4321-9876"), "", ""},
    };
    for (const Row& row : unreadable) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Exchange(row.request, kNak.size()), kNak);
    }
}

TEST_F(PadSimTest, OwnFaultsGiveTheirMisanswers)
{
    const std::string pinData = PinAnswerData("04", kIsoClearBlock);
    struct Row
    {
        const char* name;
        std::string requestName;
        DeviceReply reply;
        std::string request;
        std::string bytes;
    };
    const Row rows[] = {
        {"ACK first", "pin", {.ackFirst = true}, PinRequest(kIsoCard), kAck + DeviceFrameOf("\xB4" + pinData)},
        {"wrong kind to the PIN",
         "pin",
         {.fault = DeviceFault::Own, .own = "wrongkind"},
         PinRequest(kIsoCard),
         DeviceFrameOf("\xB5"
                       "00")},
        {"wrong kind to the choice",
         "select",
         {.fault = DeviceFault::Own, .own = "wrongkind"},
         SelectRequest("02", 2, 9),
         DeviceFrameOf("\xB5"
                       "00")},
        {"count 00",
         "text",
         {.fault = DeviceFault::Own, .own = "badcount=00"},
         kTextRequest,
         DeviceFrameOf("\xB3"
                       "00123456")},
        {"count 50",
         "text",
         {.fault = DeviceFault::Own, .own = "badcount"},
         kTextRequest,
         DeviceFrameOf("\xB3"
                       "50123456")},
        {"count above what it carries",
         "text",
         {.fault = DeviceFault::Own, .own = "badcount=over"},
         kTextRequest,
         DeviceFrameOf("\xB3"
                       "07123456")},
        {"short PIN answer",
         "pin",
         {.fault = DeviceFault::Own, .own = "short"},
         PinRequest(kIsoCard),
         DeviceFrameOf("\xB4" + pinData.substr(0, 10))},
        {"reader fault: ESC", "print", {.fault = DeviceFault::Esc}, kPrintRequest, kEsc},
        {"reader fault: device error",
         "select",
         {.fault = DeviceFault::DeviceError, .errorMessage = "PAD BUSY"},
         SelectRequest("01", 1, 9),
         DeviceFrameOf("\xE0\xFE\xFE" + std::string("E1") + "PAD BUSY" + std::string(56, ' '))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_sim.ClearReplies();
        m_sim.SetReply(row.requestName, row.reply);
        EXPECT_EQ(Exchange(row.request, row.bytes.size()), row.bytes);
    }
}

TEST_F(PadSimTest, CustomerDelaysTheAnswerAndTheInitialisationResetsThePad)
{
    m_sim.EditProfile<PadProfile>([](PadProfile& p) { p.customerDelayMs = 1000; });
    const std::string answer = DeviceFrameOf("\xB6"
                                             "05");

    // the answer comes once the customer is done
    ASSERT_TRUE(m_host->Write(kScoreRequest));
    EXPECT_EQ(m_host->Read(answer.size(), 10000), answer);
    ASSERT_TRUE(m_sim.WaitForWritten(1, 5000));
    const auto received = m_sim.Received();
    ASSERT_FALSE(received.empty());
    EXPECT_GE(m_sim.Written().front().at - received.back().at, std::chrono::milliseconds(1000));

    // the host's initialisation while the customer is at it: ACK at once, the answer never comes
    m_sim.ClearReceived();
    ASSERT_TRUE(m_host->Write(kScoreRequest));
    ASSERT_TRUE(m_sim.WaitForReceived(1, qx::test::kHangBoundMs));
    ASSERT_TRUE(m_host->Write(kInit));
    EXPECT_EQ(m_host->Read(kAck.size()), kAck);
    EXPECT_EQ(m_host->Read(1, 2000), "");
    ASSERT_TRUE(m_sim.WaitForWritten(1, 5000));
    EXPECT_EQ(m_sim.Written().size(), 1u);

    // the request sent again after the pad's ACK: the customer goes on, one answer in all
    m_sim.SetReply("score", {.ackFirst = true});
    m_sim.ClearReceived();
    ASSERT_TRUE(m_host->Write(kScoreRequest));
    EXPECT_EQ(m_host->Read(kAck.size()), kAck);
    ASSERT_TRUE(m_host->Write(kScoreRequest));
    EXPECT_EQ(m_host->Read(answer.size(), 10000), answer);
    EXPECT_EQ(m_host->Read(1, 500), "");
    EXPECT_EQ(m_sim.Received().size(), 2u);
    ASSERT_TRUE(m_sim.WaitForWritten(2, 5000));
    EXPECT_EQ(m_sim.Written().size(), 2u);

    // the next request waits for the customer again
    m_sim.ClearReplies();
    m_sim.ClearReceived();
    ASSERT_TRUE(m_host->Write(kScoreRequest));
    EXPECT_EQ(m_host->Read(answer.size(), 10000), answer);
    ASSERT_TRUE(m_sim.WaitForWritten(1, 5000));
    EXPECT_GE(m_sim.Written().front().at - m_sim.Received().front().at, std::chrono::milliseconds(1000));
}

TEST_F(PadSimTest, ChoiceRequestIsReadBackItemByItem)
{
    struct Row
    {
        const char* name;
        std::string request;
        std::string count;
        size_t slotCount;
        size_t items;
        size_t unended;
    };
    std::string nineUnframed = "\xA9" + Line("ACCOUNTS") + "09";
    for (int i = 1; i <= 9; ++i)
        nineUnframed += Line("ITEM " + std::to_string(i));
    const Row rows[] = {
        {"count 0: nine FS", SelectRequest("00", 0, 9), "00", 9, 0, 0},
        {"count 3", SelectRequest("03", 3, 9), "03", 9, 3, 0},
        {"count 8", SelectRequest("08", 8, 9), "08", 9, 8, 0},
        {"count 9, each item with FS", SelectRequest("09", 9, 9), "09", 9, 9, 0},
        {"count 10, each item with FS", SelectRequest("10", 10, 10), "10", 10, 10, 0},
        {"count 9 without FS: one run the pad cannot split", DeviceFrameOf(nineUnframed), "09", 0, 0, 144},
    };
    EXPECT_EQ(rows[3].request.size(), 173u + 4u);
    EXPECT_EQ(rows[4].request.size(), 190u + 4u);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string answer = DeviceFrameOf("\xB9"
                                                 "01");
        EXPECT_EQ(Exchange(row.request, answer.size()), answer);
        PadSelection selection;
        m_sim.EditProfile<PadProfile>([&](PadProfile& p) { selection = p.selection; });
        EXPECT_EQ(selection.title, Line("ACCOUNTS"));
        EXPECT_EQ(selection.count, row.count);
        EXPECT_EQ(selection.itemSlots.size(), row.slotCount);
        const auto items = selection.Items();
        ASSERT_EQ(items.size(), row.items);
        for (size_t i = 0; i < items.size(); ++i)
            EXPECT_EQ(items[i], Line("ITEM " + std::to_string(i + 1)));
        EXPECT_EQ(selection.unended.size(), row.unended);
        // the same from the recorded frame
        PadSelection recorded;
        ASSERT_TRUE(qx::sim::DecodePadSelection(m_sim.Received().at(m_sim.Received().size() - 2).bytes, recorded));
        EXPECT_EQ(recorded.Items(), items);
    }
    PadSelection none;
    EXPECT_FALSE(qx::sim::DecodePadSelection(kScoreRequest, none));
}

} // namespace
