// The cash IC parts of the simulators: the approval server's cash IC answers by their layouts,
// the cash card with a settable account count, and the reader that is also the sign pad (in
// process and as `qxsim reader --pad`).
#include "tools/sim/ApprovalServerSim.h"
#include "tools/sim/DeviceSim.h"

#include "tests/fixtures/PadKeys.h"
#include "tests/fixtures/TestEnv.h"
#include "tests/tools/sim/DeviceHost.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace {

using qx::sim::CardKind;
using qx::sim::DeviceSim;
using qx::sim::ReaderPadProfile;
using qx::test::DeviceFrameOf;
using qx::test::RawHost;
using qx::test::SimProgram;

// Equals DeviceFrameOf of the single byte 0x06: length 2 (command plus ETX), ETX, then the check
// byte 0x00^0x02^0x06^0x03 = 0x07.
const std::string kAck("\x02\x00\x02\x06\x03\x07", 6);
// Equals DeviceFrameOf("\xA0" "07"); its check byte is 0x00^0x04^0xA0^0x30^0x37^0x03 = 0xA0.
const std::string kInit("\x02\x00\x04\xA0\x30\x37\x03\xA0", 8);
const std::string kFs = "\x1C";
const std::string kCard = "9410010000001234";

// Pads with blanks to the width, and cuts text that is longer, so every padded field keeps its
// fixed width.
std::string Padded(std::string text, size_t width)
{
    text.resize(width, ' ');
    return text;
}

// One expected stretch of an answer: the text that must sit at this offset.
struct Field
{
    size_t at;
    std::string text;
};

// A cash IC telegram: code, TID, unique number, blanks to 96 and a body, final CR.
std::string Request(const char* code, size_t size)
{
    // Code (4), TID (10) and unique number (12) make the 26-byte head that each answer must echo;
    // the size counts the final CR.
    std::string t = std::string(code) + "TID0000077" + "QXTEST000321";
    t.resize(size - 1, ' ');
    return t + "\r";
}

// The request frame of the pad's PIN (A4) with the test key text, and of its choice (A9).
std::string PinRequest()
{
    // After the A4 command come the card, a separator, "01", the work key text, "0206", then four
    // 16-byte padded prompts each closed by a separator, and "02".
    return DeviceFrameOf("\xA4" + kCard + kFs + "01" + std::string(qx::test::kPadEncWorkKey) + "0206" +
                         Padded("AMOUNT", 16) + kFs + Padded("PIN", 16) + kFs + Padded("", 16) + kFs +
                         Padded("", 16) + kFs + "02");
}

std::string SelectRequest()
{
    // "02" gives two choices; the loop adds seven more empty separators, so the frame carries nine
    // separators in all.
    std::string frame = "\xA9" + Padded("ACCOUNTS", 16) + "02" + Padded("ONE", 16) + kFs + Padded("TWO", 16) + kFs;
    for (int i = 2; i < 9; ++i)
        frame += kFs;
    return DeviceFrameOf(frame);
}

// Reads one whole device frame (STX, 2-byte length, that many bytes, the check byte).
std::string ReadFrame(RawHost& host)
{
    // Stops early on a short head, returning what came, so the caller's comparisons fail rather
    // than block.
    const std::string head = host.Read(3);
    if (head.size() < 3)
        return head;
    // The length is big-endian and counts command, data and ETX; one more byte is read for the
    // check byte, so a kAck head (length 2) reads 3 more bytes, 6 in total.
    const size_t length = (static_cast<unsigned char>(head[1]) << 8) | static_cast<unsigned char>(head[2]);
    return head + host.Read(length + 1);
}

} // namespace

// Each code's answer must keep its size, echo the 26-byte head and hold the listed field texts at
// their offsets.
TEST(CashIcSim, DefaultAnswersFollowTheirLayouts)
{
    struct Row
    {
        const char* code;
        size_t requestSize;
        size_t size;
        std::vector<Field> fields;
    };
    // 8080/8081/8086: SHOPNO 136, SHOPCODE 151, ISSCODE 155, ISSNAME 158, BUYCODE 178, BUYNAME 181,
    // ACCOUNTNO 201, SHOPTELNO 221, SHOPNAME 235, FILLER1 255, FILLER2 319, PRINTMSG1-6 from 383, CR 551
    const std::vector<Field> auth = {{96, "0000"},
                                     {136, "CASHSHOP0000001"},
                                     {151, "0201"},
                                     {155, "031"},
                                     {158, Padded("QX ISSUE BANK", 20)},
                                     {178, "032"},
                                     {181, Padded("QX BUY BANK", 20)},
                                     {201, Padded("110-***-****01", 20)},
                                     {221, Padded("0215880000", 14)},
                                     {235, Padded("QX CASH SHOP", 20)},
                                     {255, Padded("CASHIC FILLER ONE", 64)},
                                     {319, Padded("CASHIC FILLER TWO", 64)},
                                     {383, Padded("CASHIC PRINT LINE 1", 28)},
                                     {523, Padded("CASHIC PRINT LINE 6", 28)},
                                     {551, "\r"}};
    // 8084: ... ISSNAME 158, SIGNAMT 178, MODEAMT 179, OUTAMT 191, ACCOUNTNO 203, SHOPTELNO 223,
    // SHOPNAME 237, FILLER1 257, FILLER2 321, PRINTMSG1-6 from 385, CR 553
    const std::vector<Field> query = {{96, "0000"},
                                      {158, Padded("QX QUERY BANK", 20)},
                                      {178, "N"},
                                      {179, "000000012000"},
                                      {191, "000000034000"},
                                      {203, Padded("220-***-****02", 20)},
                                      {237, Padded("QX CASH QUERY", 20)},
                                      {257, Padded("CASHIC QUERY FILLER ONE", 64)},
                                      {385, Padded("CASHIC PRINT LINE 1", 28)},
                                      {553, "\r"}};
    // 8085's 169 bytes are the 136-byte head, a 32-digit random value at 136 and the CR at 168.
    const Row rows[] = {
        {"8080", 484, 552, auth}, {"8081", 484, 552, auth},   {"8086", 484, 552, auth},
        {"8084", 416, 554, query}, {"8085", 236, 169, {{96, "0000"}, {168, "\r"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        const std::string request = Request(row.code, row.requestSize);
        const std::string answer = qx::sim::DefaultAnswer(request);
        // A size mismatch stops the row, since the substr checks that follow assume the layout's
        // length.
        ASSERT_EQ(answer.size(), row.size);
        EXPECT_EQ(answer.substr(0, 26), request.substr(0, 26));
        for (const Field& f : row.fields)
            EXPECT_EQ(answer.substr(f.at, f.text.size()), f.text) << "at " << f.at;
    }
    // the random value: 32 hex digits at 136, a new one for each request
    const std::string first = qx::sim::DefaultAnswer(Request("8085", 236)).substr(136, 32);
    // Both requests are byte for byte the same, so any difference can come only from the server's
    // own random value.
    const std::string second = qx::sim::DefaultAnswer(Request("8085", 236)).substr(136, 32);
    EXPECT_EQ(first.find_first_not_of("0123456789ABCDEF"), std::string::npos) << first;
    EXPECT_NE(first, second);
}

TEST(CashIcSim, AccountCountShapesTheAccountList)
{
    // 1 and 2 take five zeros and 12 takes four, so each account is 10 + 6 = 16 characters; for 12
    // the last is "1101234567000012", the text looked for in the reader test.
    for (int count : {1, 2, 12}) {
        SCOPED_TRACE(count);
        qx::sim::ReaderCard card;
        card.SetAccountCount(count);
        ASSERT_EQ(card.accounts.size(), static_cast<size_t>(count));
        for (const std::string& account : card.accounts)
            EXPECT_EQ(account.size(), 16u);
        EXPECT_EQ(card.accounts.back(), "1101234567" + std::string(count < 10 ? "00000" : "0000") +
                                            std::to_string(count));
    }
}

// The combined device: the pad's requests come without an initialisation, between the reader's,
// each answered by its own part.
TEST(CashIcSim, ReaderThatIsAlsoThePad)
{
    // One simulator holds both the reader and the pad parts; EditProfile sets them before Start so
    // the first request already sees the card and the pad choice.
    DeviceSim sim(std::make_unique<ReaderPadProfile>());
    sim.EditProfile<ReaderPadProfile>([](ReaderPadProfile& p) {
        p.reader.PresentCard(CardKind::CashMany);
        p.reader.card.SetAccountCount(12);
        p.pad.customerDelayMs = 50;
        p.pad.select = "02";
    });
    // The device appears as COM23 under the given directory, the path the host opens next.
    ASSERT_TRUE(sim.Start(23, qx::test::Root() + "/cash-devices"));
    RawHost host(qx::test::Root() + "/cash-devices/COM23");
    ASSERT_TRUE(host.IsOpen());
    ASSERT_TRUE(host.Write(kInit));
    EXPECT_EQ(host.Read(6), kAck);
    // The cash start command; the reader answers with the card number and a separator.
    ASSERT_TRUE(host.Write(DeviceFrameOf("\xE0\x12\x01" "3500" "20261215093000" "TERMINAL01" + kFs +
                                         "0000000050000")));
    EXPECT_EQ(ReadFrame(host), DeviceFrameOf("\xE0\x12\x02" + kCard + kFs));
    ASSERT_TRUE(host.Write(PinRequest()));
    const std::string pin = ReadFrame(host);
    // Head of 3, command B4, 20 bytes of PIN data, then ETX and the check byte.
    ASSERT_EQ(pin.size(), 3u + 1 + 20 + 2);
    EXPECT_EQ(pin.substr(3, 5), "\xB4" "0401");
    // The cash accounts request carries the card, "01", 34 bytes of PIN text and 32 blanks.
    ASSERT_TRUE(host.Write(DeviceFrameOf("\xE0\x12\x03" + kCard + kFs + "01" + std::string(34, 'P') + kFs +
                                         std::string(32, ' '))));
    const std::string accounts = ReadFrame(host);
    ASSERT_GT(accounts.size(), 8u);
    // The count "12" follows the command, matching SetAccountCount(12).
    EXPECT_EQ(accounts.substr(3, 5), "\xE0\x12\x04" "12");
    EXPECT_NE(accounts.find("1101234567000012" + kFs), std::string::npos);
    ASSERT_TRUE(host.Write(SelectRequest()));
    // The answer carries the profile's pad.select value "02".
    EXPECT_EQ(ReadFrame(host), DeviceFrameOf("\xB9" "02"));
    host.Close();

    std::vector<std::string> names;
    const ReaderPadProfile& profile = sim.Profile<ReaderPadProfile>();
    // Cutting 3 bytes in front (STX and length) and 2 behind (ETX and check byte) leaves command
    // and data, from which RequestName names each frame.
    for (const auto& f : sim.Received())
        names.push_back(profile.RequestName(f.bytes.substr(3, f.bytes.size() - 5)));
    // Only one init shows, so the pad's requests run without their own initialisation, in the
    // order sent.
    EXPECT_EQ(names, (std::vector<std::string>{"init", "cashstart", "pin", "cashaccounts", "select"}));
    sim.Stop();
}

TEST(CashIcSim, QxsimReaderWithPadAndAccounts)
{
    const std::string devices = qx::test::Root() + "/qxsim-cash";
    SimProgram sim({"reader", "--com", "24", "--devices", devices, "--pad", "--card", "cash-many", "--accounts", "12",
                    "--fault", "select:esc"});
    ASSERT_TRUE(sim.Started());
    // An rfind at position 0 that returns 0 checks that the line starts with the ready text.
    ASSERT_EQ(sim.ReadLine().rfind("READY COM24 ", 0), 0u);
    RawHost host(devices + "/COM24");
    ASSERT_TRUE(host.IsOpen());
    // No init frame is written first here; the accounts request is sent as the first frame.
    ASSERT_TRUE(host.Write(DeviceFrameOf("\xE0\x12\x03" + kCard + kFs + "01" + std::string(34, 'P') + kFs +
                                         std::string(32, ' '))));
    const std::string accounts = ReadFrame(host);
    EXPECT_EQ(accounts.substr(3, 5), "\xE0\x12\x04" "12");
    ASSERT_TRUE(host.Write(PinRequest()));
    EXPECT_EQ(ReadFrame(host).substr(3, 5), "\xB4" "0401");
    // the pad's request names take faults too
    ASSERT_TRUE(host.Write(SelectRequest()));
    // The select:esc fault replaces the pad's select answer with a frame of the single byte 0x1B;
    // its check byte is 0x00^0x02^0x1B^0x03 = 0x1A.
    EXPECT_EQ(host.Read(6), std::string("\x02\x00\x02\x1B\x03\x1A", 6));
    host.Close();
    // A SIGTERM must end the program with exit status 0.
    EXPECT_EQ(sim.EndWith(SIGTERM), 0);

    // refusals: --accounts without a card of several accounts, or out of range
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"reader", "--com", "25", "--devices", devices, "--accounts", "2"},
          std::vector<std::string>{"reader", "--com", "25", "--devices", devices, "--card", "cash-many", "--accounts",
                                   "0"}}) {
        SimProgram refused(args);
        ASSERT_TRUE(refused.Started());
        // EndWith(0) sends no signal and only waits; both refusals must exit by themselves with
        // status 2.
        EXPECT_EQ(refused.EndWith(0), 2);
    }
}
