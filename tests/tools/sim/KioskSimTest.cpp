/*
 * Drives the kiosk card reader simulation three ways: the KioskProfile alone, answering the
 * command bytes of a request; a DeviceSim on COM6 that a RawHost talks to through its terminal,
 * with the fixture setting card, slot and customer delays through EditProfile; and the simulator
 * program run as a child process with options. Each test sends raw frames, compares the first
 * frame read back byte for byte, and often checks the profile's slot afterwards. ExpectNothingMore
 * ends a sequence by sending the initialisation and expecting its ACK, which fails if an earlier
 * answer left extra bytes unread. Customer must be called before the request it is meant to shape.
 */
#include "tools/sim/KioskProfile.h"

#include "tests/fixtures/Pump.h"
#include "tests/fixtures/TestEnv.h"
#include "tests/tools/sim/DeviceHost.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <thread>

namespace {

using qx::sim::DeviceFault;
using qx::sim::DeviceReply;
using qx::sim::DeviceSim;
using qx::sim::KioskCard;
using qx::sim::KioskProfile;
using qx::sim::KioskSlot;
using qx::test::DeviceFrameOf;
using qx::test::HexBytes;
using qx::test::RawHost;
using qx::test::SimProgram;
using Clock = std::chrono::steady_clock;

// Short frames: ReadFrame takes the declared length from bytes 1-2, here 2, and reads one byte
// more than that, so each of these is 3 + 3 = 6 bytes, the size Read(6) takes in the last test.
const std::string kAck = HexBytes("02 00 02 06 03 07");
const std::string kNak = HexBytes("02 00 02 15 03 14");
const std::string kInit = HexBytes("02 00 04 A0 30 37 03 A0");

// The host's kiosk commands, byte for byte as the layout gives them.
const std::string kStatus = HexBytes("02 00 05 E1 50 44 53 03 A0");
const std::string kRelease = HexBytes("02 00 05 E1 50 44 45 03 B6");
const std::string kReadOn = HexBytes("02 00 05 E1 50 44 4D 03 BE");
const std::string kPowerOn = HexBytes("02 00 05 E1 50 44 52 03 A1");

// Card-data request, L = 77: E0 04 01 (or 03), "35", "I", "0", time 14, amount 12, 10 bytes, FS,
// 32 bytes.
const std::string kFs = "\x1C";
// The fields come to 4 + 14 + 12 + 10 + 1 + 32 = 73 bytes, or 76 with the three command bytes, and
// the frame declares 77 (0x4D, checked in the card-data test): one more than command and data,
// just as the 18 bytes of a kiosk answer declare 19.
const std::string kRequestFields =
    std::string("35I0") + "20261215093000" + "000000050000" + "1234567890" + kFs + std::string(32, ' ');
// The first request and the one sent after a fallback differ only in the third command byte; the
// card-data test sends the second once the card has been pulled and gets the stripe record.
const std::string kCardData = DeviceFrameOf("\xE0\x04\x01" + kRequestFields);
const std::string kCardDataAfterFallback = DeviceFrameOf("\xE0\x04\x03" + kRequestFields);

// Kiosk answer: E1 "PD", the result at frame byte 6, then bytes 7-20, one number (0 or 1) each.
// `ones` names the frame offsets holding 1.
std::string KioskAnswer(char result, std::initializer_list<int> ones)
{
    // Offsets 7-20 map to indexes 0-13 by subtracting 7, so every entry of ones must lie in 7-20;
    // offsets left out stay 0. For example {7, 8, 20} sets indexes 0, 1 and 13.
    std::string status(14, '\0');
    for (int at : ones)
        status[static_cast<size_t>(at - 7)] = 1;
    // E1, P, D, the result letter and 14 status bytes make 18 bytes, which frame to the 23 bytes
    // the table test asserts.
    return DeviceFrameOf(std::string("\xE1PD") + result + status);
}

// The card records of the fields the tests set: command, certification number 16, entry letter
// (frame byte 22), flags 6 (the chip flag at frame byte 26), then part 0 (empty), the encrypted
// card, the track-2 information and the EMV data, each ended by FS.
const std::string kCertNo = "TDR-R210QXK00001";
const std::string kEncryptedCard = "16ABCDEFGHIJKLMNOP";
const std::string kTrack2 = "TRACK2INFO";
const std::string kEmv = "0004EMV1";
const std::string kChipRecord =
    DeviceFrameOf("\xE0\x04\x04" + kCertNo + "I" + "N10Y00" + kFs + kEncryptedCard + kFs + kTrack2 + kFs + kEmv + kFs);
const std::string kStripeRecord =
    DeviceFrameOf("\xE0\x04\x04" + kCertNo + "S" + "N10N00" + kFs + kEncryptedCard + kFs + kTrack2 + kFs + kFs);
// The fallback answer carries only F and two empty parts, with no card data.
const std::string kFallbackAnswer = DeviceFrameOf("\xE0\x04\x02" + std::string("F") + kFs + kFs);
// The no-data answer: the E0 FE FE header, code 01 and a message padded to 64 bytes (12 + 52).
const std::string kNoCardData =
    DeviceFrameOf("\xE0\xFE\xFE" + std::string("01") + "NO CARD DATA" + std::string(52, ' '));

std::string ReadFile(const std::string& path)
{
    // An unopened file yields an empty string, so a missing record fails the find checks instead
    // of throwing.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The one frame the host reads first, by its declared length (an ACK before an answer would be
// that frame).
std::string ReadFrame(RawHost& host)
{
    const std::string head = host.Read(3);
    // A short read returns what arrived, so the caller's comparison fails instead of reading on.
    if (head.size() != 3)
        return head;
    // The length is big-endian in bytes 1-2 and one byte more than it is read: 02 00 13 gives 19,
    // so 20 more bytes follow, 23 for a kiosk answer.
    const size_t length = static_cast<unsigned char>(head[1]) * 256u + static_cast<unsigned char>(head[2]);
    return head + host.Read(length + 1);
}

// A simulated kiosk reader on COM6 of the test's devices folder with a host holding its
// terminal; the customer acts only when told to.
class KioskSimTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The profile is set before Start so the device comes up with an empty slot and no timed
        // customer; an ASSERT failure here skips the test body.
        Customer(KioskCard::Chip, KioskSlot::Empty);
        ASSERT_TRUE(m_sim.Start(6));
        // The simulator exposes COM6 under the test root's devices folder, and the host opens it
        // as its terminal.
        m_host = std::make_unique<RawHost>(qx::test::Root() + "/devices/COM6");
        ASSERT_TRUE(m_host->IsOpen());
    }

    void Customer(KioskCard card, KioskSlot slot)
    {
        // Each call rewrites card, slot and customer data, so a table row never inherits the
        // previous row's slot, and the card fields match the constants the expected records are
        // built from.
        m_sim.EditProfile<KioskProfile>([&](KioskProfile& k) {
            k.SetCard(card);
            k.SetSlot(slot);
            // -1 for all three delays keeps the customer still: the slot changes only through
            // requests, explicit Insert or Take, or a delay a test sets afterwards.
            k.insertAfterMs = k.pullAfterMs = k.takeAfterMs = -1;
            k.reader.card.encryptedCard = kEncryptedCard;
            k.reader.card.track2Info = kTrack2;
            k.reader.card.emvData = kEmv;
        });
    }

    KioskSlot Slot()
    {
        KioskSlot slot{};
        // The slot is read through EditProfile, the same access the tests use for edits, instead
        // of being kept in the fixture.
        m_sim.EditProfile<KioskProfile>([&](KioskProfile& k) { slot = k.Slot(); });
        return slot;
    }

    // Sends `request` and returns the one frame that comes first.
    std::string Ask(const std::string& request)
    {
        // EXPECT rather than ASSERT because the method returns a value; after a failed write it
        // still reads, and the frame comparison then fails.
        EXPECT_TRUE(m_host->Write(request));
        return ReadFrame(*m_host);
    }

    // Nothing more was written: the initialisation's ACK is the next thing the host reads.
    void ExpectNothingMore() { EXPECT_EQ(Ask(kInit), kAck); }

    // Owns the kiosk profile; tests reach it only through EditProfile<KioskProfile>.
    DeviceSim m_sim{std::make_unique<KioskProfile>()};
    std::unique_ptr<RawHost> m_host;
};

// Uses the profile without a device: Answer gets only the command bytes, substr(3, 4), that is E1,
// P, D and the letter. The default profile reports a card in at the first status without any
// Insert call.
TEST(KioskProfile, ByDefaultAChipCardGoesInAtTheFirstStatusRequest)
{
    KioskProfile kiosk;
    // the command bytes of the host's frame, as the simulator hands them over
    EXPECT_EQ(kiosk.Answer(kStatus.substr(3, 4)), KioskAnswer('P', {7, 8, 20}));
    EXPECT_EQ(kiosk.Answer(kPowerOn.substr(3, 4)), KioskAnswer('P', {7, 8, 9, 20}));
}

TEST_F(KioskSimTest, EachKioskCommandGetsOneAnswerFromTheLayout)
{
    struct Row
    {
        const char* name;
        KioskCard card;
        KioskSlot slot;
        std::string request;
        std::string answer;
        KioskSlot after;
    };
    // Each row sets card and slot, sends one command and names both the answer and the slot
    // afterwards; an 'N' answer leaves the slot as it was, while power-on moves Inserted to
    // Powered and release moves Powered to Ejected.
    const Row rows[] = {
        {"status, empty", KioskCard::Chip, KioskSlot::Empty, kStatus, KioskAnswer('P', {}), KioskSlot::Empty},
        {"status, card in", KioskCard::Chip, KioskSlot::Inserted, kStatus, KioskAnswer('P', {7, 8, 20}),
         KioskSlot::Inserted},
        {"status, stripe data", KioskCard::Pull, KioskSlot::PulledStripe, kStatus, KioskAnswer('P', {10}),
         KioskSlot::PulledStripe},
        {"status, out without stripe", KioskCard::PullNoStripe, KioskSlot::PulledNoStripe, kStatus,
         KioskAnswer('P', {}), KioskSlot::PulledNoStripe},
        {"status, swiped", KioskCard::Swipe, KioskSlot::Swiped, kStatus, KioskAnswer('P', {10}), KioskSlot::Swiped},
        {"power-on, chip", KioskCard::Chip, KioskSlot::Inserted, kPowerOn, KioskAnswer('P', {7, 8, 9, 20}),
         KioskSlot::Powered},
        {"power-on, chip refused", KioskCard::ChipRefused, KioskSlot::Inserted, kPowerOn, KioskAnswer('N', {7, 8, 20}),
         KioskSlot::Inserted},
        {"power-on, stripe card", KioskCard::Pull, KioskSlot::Inserted, kPowerOn, KioskAnswer('N', {7, 8, 20}),
         KioskSlot::Inserted},
        {"power-on, empty", KioskCard::Chip, KioskSlot::Empty, kPowerOn, KioskAnswer('N', {}), KioskSlot::Empty},
        {"release, card in", KioskCard::Chip, KioskSlot::Powered, kRelease, KioskAnswer('P', {20}), KioskSlot::Ejected},
        {"release, empty", KioskCard::None, KioskSlot::Empty, kRelease, KioskAnswer('P', {}), KioskSlot::Empty},
        {"read-on", KioskCard::Pull, KioskSlot::Inserted, kReadOn, KioskAnswer('P', {7, 8, 11, 20}),
         KioskSlot::Inserted},
        {"unknown letter", KioskCard::Chip, KioskSlot::Inserted, DeviceFrameOf("\xE1PDX"), KioskAnswer('N', {7, 8, 20}),
         KioskSlot::Inserted},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Customer(row.card, row.slot);
        const std::string answer = Ask(row.request);
        EXPECT_EQ(answer, row.answer);
        // ASSERT ends the test on a short answer before the header substring is compared.
        ASSERT_EQ(answer.size(), 23u);
        EXPECT_EQ(answer.substr(0, 6), HexBytes("02 00 13 E1 50 44"));
        EXPECT_EQ(Slot(), row.after);
    }
    // One probe after all rows shows that no row's command produced a second frame.
    ExpectNothingMore();
}

TEST_F(KioskSimTest, CustomerActionsShowAtTheNextStatusRequest)
{
    // a chip card: in, powered, read, released, taken
    EXPECT_EQ(Ask(kStatus), KioskAnswer('P', {}));
    // Insert does not move the slot at once: it stays Empty until the next status request shows
    // the card.
    m_sim.EditProfile<KioskProfile>([](KioskProfile& k) { k.Insert(); });
    EXPECT_EQ(Slot(), KioskSlot::Empty);
    EXPECT_EQ(Ask(kStatus), KioskAnswer('P', {7, 8, 20}));
    EXPECT_EQ(Ask(kPowerOn), KioskAnswer('P', {7, 8, 9, 20}));
    EXPECT_EQ(Ask(kCardData), kChipRecord);
    EXPECT_EQ(Ask(kRelease), KioskAnswer('P', {20}));
    // After release the status still reports offset 20 until the customer takes the card; Take
    // leaves the slot Ejected and the next status shows nothing.
    EXPECT_EQ(Ask(kStatus), KioskAnswer('P', {20}));
    m_sim.EditProfile<KioskProfile>([](KioskProfile& k) { k.Take(); });
    EXPECT_EQ(Slot(), KioskSlot::Ejected);
    EXPECT_EQ(Ask(kStatus), KioskAnswer('P', {}));

    // the stripe is read while the card leaves: asked by the read-on, pulled, its data read once
    Customer(KioskCard::Pull, KioskSlot::Inserted);
    // With pull delay 0 the pull follows the read-on at once, yet the slot still reads Inserted
    // right after the read-on answer; the pull shows at the next status, with offsets 10 and 11.
    m_sim.EditProfile<KioskProfile>([](KioskProfile& k) { k.pullAfterMs = 0; });
    EXPECT_EQ(Ask(kReadOn), KioskAnswer('P', {7, 8, 11, 20}));
    EXPECT_EQ(Slot(), KioskSlot::Inserted);
    EXPECT_EQ(Ask(kStatus), KioskAnswer('P', {10, 11}));
    EXPECT_EQ(Ask(kCardData), kStripeRecord);
    // Reading the card data clears offset 10 and leaves 11, so the stripe data is served once.
    EXPECT_EQ(Ask(kStatus), KioskAnswer('P', {11}));

    // a card whose stripe cannot be read leaves no data
    Customer(KioskCard::PullNoStripe, KioskSlot::Inserted);
    m_sim.EditProfile<KioskProfile>([](KioskProfile& k) { k.pullAfterMs = 0; });
    // The stripe-less card refuses power-on, and with pull delay 0 the next status already shows
    // an empty slot with no stripe data.
    EXPECT_EQ(Ask(kPowerOn), KioskAnswer('N', {7, 8, 20}));
    EXPECT_EQ(Ask(kStatus), KioskAnswer('P', {}));
    EXPECT_EQ(Slot(), KioskSlot::PulledNoStripe);
    EXPECT_EQ(Ask(kCardData), kNoCardData);
    ExpectNothingMore();
}

TEST_F(KioskSimTest, DelaysCountFromWhenTheCustomerIsAsked)
{
    // generous delays: only their lower bounds are checked
    constexpr int kInsertMs = 600;
    constexpr int kTakeMs = 600;
    Customer(KioskCard::Chip, KioskSlot::Empty);
    m_sim.EditProfile<KioskProfile>([](KioskProfile& k) {
        k.insertAfterMs = kInsertMs;
        k.takeAfterMs = kTakeMs;
    });
    // status requests until the slot shows `answer` (10 s at most)
    auto pollUntil = [&](const std::string& answer) {
        // 200 tries with a 50 ms sleep between them give at least 10 s before giving up.
        for (int i = 0; i < 200; ++i) {
            if (Ask(kStatus) == answer)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    auto msSince = [](Clock::time_point from) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count();
    };
    // Measured from before the first status request, so the elapsed time can only exceed the
    // simulator's own count; only the lower bound is checked.
    const auto asked = Clock::now();
    ASSERT_TRUE(pollUntil(KioskAnswer('P', {7, 8, 20})));
    EXPECT_GE(msSince(asked), kInsertMs);
    EXPECT_EQ(Ask(kPowerOn), KioskAnswer('P', {7, 8, 9, 20}));
    // Taken before the release is sent, for the same reason.
    const auto released = Clock::now();
    EXPECT_EQ(Ask(kRelease), KioskAnswer('P', {20}));
    ASSERT_TRUE(pollUntil(KioskAnswer('P', {})));
    EXPECT_GE(msSince(released), kTakeMs);
    EXPECT_EQ(Slot(), KioskSlot::Empty);
}

TEST_F(KioskSimTest, CardDataRequestIsAnsweredAtOnceFromTheSlot)
{
    struct Row
    {
        const char* name;
        KioskCard card;
        KioskSlot slot;
        std::string request;
        std::string answer;
    };
    // No pull or power-on runs here: each answer depends only on the slot at the moment of the
    // request, and an unpowered chip or an empty slot both give the no-data answer.
    const Row rows[] = {
        {"chip powered", KioskCard::Chip, KioskSlot::Powered, kCardData, kChipRecord},
        {"swiped", KioskCard::Swipe, KioskSlot::Swiped, kCardData, kStripeRecord},
        {"pulled with stripe", KioskCard::ChipRefused, KioskSlot::PulledStripe, kCardData, kStripeRecord},
        {"fallback chip", KioskCard::Fallback, KioskSlot::Powered, kCardData, kFallbackAnswer},
        {"chip not powered", KioskCard::Chip, KioskSlot::Inserted, kCardData, kNoCardData},
        {"empty", KioskCard::None, KioskSlot::Empty, kCardData, kNoCardData},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Customer(row.card, row.slot);
        EXPECT_EQ(Ask(row.request), row.answer);
    }
    // the chip record's bytes as the host reads them: entry "I" at 22, chip flag "Y" at 26
    EXPECT_EQ(kChipRecord.substr(22, 1), "I");
    EXPECT_EQ(kChipRecord.substr(26, 1), "Y");
    // The request's declared length, 77, as worked out for the fields above.
    EXPECT_EQ(kCardData.substr(0, 3), HexBytes("02 00 4D"));

    // fallback: the customer is asked to pull, the stripe is read, E0 04 03 takes it
    Customer(KioskCard::Fallback, KioskSlot::Powered);
    // With pull delay 0 the pull follows the fallback answer at once, so the next status already
    // shows stripe data at offset 10.
    m_sim.EditProfile<KioskProfile>([](KioskProfile& k) { k.pullAfterMs = 0; });
    EXPECT_EQ(Ask(kCardData), kFallbackAnswer);
    EXPECT_EQ(Ask(kStatus), KioskAnswer('P', {10}));
    // The follow-up request with third byte 03 then gets the stripe record.
    EXPECT_EQ(Ask(kCardDataAfterFallback), kStripeRecord);
    ExpectNothingMore();
}

TEST_F(KioskSimTest, IcReaderFramesCarryTheKioskLetters)
{
    const std::string time = "20261215093000";
    // The information request carries the 14-character time; its answer is 111 bytes, with data
    // from frame byte 6.
    const std::string info = Ask(DeviceFrameOf("\xE0\x01\x01" + time));
    ASSERT_EQ(info.size(), 111u);
    EXPECT_EQ(info.substr(3, 3), HexBytes("E0 01 01"));
    // data from frame byte 6: certification number 0-15, letters 39-48: IC, certified, kiosk
    EXPECT_EQ(info.substr(6, 8), "TDR-R210");
    EXPECT_EQ(info.substr(6 + 39, 10), "I00000C0K0");
    EXPECT_EQ(Ask(DeviceFrameOf("\xE0\x07\x01" + time)).substr(3, 4), HexBytes("E0 07 07") + "T");
    // The E0 05 request carries 40 zero characters; only the answer's command bytes are checked.
    EXPECT_EQ(Ask(DeviceFrameOf("\xE0\x05\x01" + std::string(40, '0'))).substr(3, 3), HexBytes("E0 05 05"));
    const std::string number = "9410010000001234";
    // The E0 02 request: time, length 16, card number and 24 blanks.
    EXPECT_EQ(Ask(DeviceFrameOf("\xE0\x02\x01" + time + "16" + number + std::string(24, ' '))).substr(3, 3),
              HexBytes("E0 02 02"));
    // the host's EOT gets nothing
    ASSERT_TRUE(m_host->Write(HexBytes("02 00 02 04 03 05")));
    ExpectNothingMore();
}

TEST_F(KioskSimTest, FaultsReplaceTheAnswerOfTheirRequest)
{
    Customer(KioskCard::Chip, KioskSlot::Inserted);
    const std::string powered = KioskAnswer('P', {7, 8, 9, 20});
    // Complementing the last byte makes it differ from the true check byte whatever that byte is.
    const std::string badLrc =
        powered.substr(0, powered.size() - 1) + static_cast<char>(~static_cast<unsigned char>(powered.back()));
    struct Row
    {
        const char* name;
        const char* request;
        DeviceReply reply;
        std::string frame;
        std::string expected; // "" nothing
        KioskSlot after;
    };
    // Silence and BadLrc change only the bytes written back, so release still ejects and power-on
    // still powers; the negative, NAK and ACK-only rows leave the slot Inserted.
    const Row rows[] = {
        {"negative status", "status", qx::sim::KioskNegativeReply(), kStatus, KioskAnswer('N', {7, 8, 20}),
         KioskSlot::Inserted},
        {"negative power-on keeps the chip off", "poweron", qx::sim::KioskNegativeReply(), kPowerOn,
         KioskAnswer('N', {7, 8, 20}), KioskSlot::Inserted},
        {"silent release: the card goes out, its answer is lost",
         "release",
         {.fault = DeviceFault::Silence},
         kRelease,
         "",
         KioskSlot::Ejected},
        {"NAK to the read-on", "readon", {.fault = DeviceFault::Nak}, kReadOn, kNak, KioskSlot::Inserted},
        {"ACK only to the card data",
         "cardstart",
         {.fault = DeviceFault::AckOnly},
         kCardData,
         kAck,
         KioskSlot::Inserted},
        {"bad check byte", "poweron", {.fault = DeviceFault::BadLrc}, kPowerOn, badLrc, KioskSlot::Powered},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from a fresh inserted card and clears earlier replies, so only this
        // row's fault applies.
        Customer(KioskCard::Chip, KioskSlot::Inserted);
        m_sim.ClearReplies();
        m_sim.SetReply(row.request, row.reply);
        // Counting received frames first lets the wait below tell when this frame, not an earlier
        // one, has been taken.
        const size_t received = m_sim.Received().size();
        if (row.expected.empty())
            ASSERT_TRUE(m_host->Write(row.frame));
        else
            EXPECT_EQ(Ask(row.frame), row.expected);
        // the fault holds until the device has taken the frame
        ASSERT_TRUE(m_sim.WaitForReceived(received + 1, qx::test::kHangBoundMs));
        // Cleared before the probe so the initialisation in ExpectNothingMore gets a plain ACK.
        m_sim.ClearReplies();
        EXPECT_EQ(Slot(), row.after);
        // The probe's ACK also shows the fault wrote nothing after its replacement answer.
        ExpectNothingMore();
    }
}

TEST(QxsimKiosk, ServesTheCardItIsGivenAndRecordsAtSigterm)
{
    const std::string devices = qx::test::Root() + "/kiosk-devices";
    const std::string record = qx::test::Root() + "/kiosk-record.txt";
    // A swiped card inserted at once, a NAK in place of the release answer, and a record file;
    // none of the fixture's settings apply to this program.
    SimProgram sim({"kiosk", "--com", "8", "--devices", devices, "--card", "swipe", "--insert-after", "0", "--fault",
                    "release:nak", "--record", record});
    ASSERT_TRUE(sim.Started());
    // rfind at position 0 checks that the first stdout line starts with READY COM8 and a space.
    ASSERT_EQ(sim.ReadLine().rfind("READY COM8 ", 0), 0u);

    RawHost host(devices + "/COM8");
    ASSERT_TRUE(host.IsOpen());
    ASSERT_TRUE(host.Write(kStatus));
    // Kiosk answers are 23 bytes, so a fixed read suffices; the card-data answer varies in length
    // and is read with ReadFrame.
    EXPECT_EQ(host.Read(23), KioskAnswer('P', {10}));
    ASSERT_TRUE(host.Write(kCardData));
    const std::string stripe = ReadFrame(host);
    // More than 29 bytes ensures the offsets 22 and 26 checked next exist.
    ASSERT_GT(stripe.size(), 29u);
    EXPECT_EQ(stripe.substr(3, 3), HexBytes("E0 04 04"));
    EXPECT_EQ(stripe.substr(22, 1), "S");
    EXPECT_EQ(stripe.substr(26, 1), "N");
    ASSERT_TRUE(host.Write(kRelease));
    // release:nak replaces the release answer with the 6-byte NAK.
    EXPECT_EQ(host.Read(6), kNak);
    host.Close();

    // SIGTERM ends the program with status 0, after which its record is read.
    EXPECT_EQ(sim.EndWith(SIGTERM), 0);
    const std::string lines = ReadFile(record);
    // Each recorded frame appears as spaced hex after a leading field and ends with a newline; the
    // card-data line is matched by its first bytes only.
    EXPECT_NE(lines.find(" 02 00 05 E1 50 44 53 03 A0\n"), std::string::npos);
    EXPECT_NE(lines.find(" 02 00 4D E0 04 01 33 35 49 30"), std::string::npos);
    EXPECT_NE(lines.find(" 02 00 05 E1 50 44 45 03 B6\n"), std::string::npos);

    // An unknown card name ends the program with status 2.
    SimProgram bad({"kiosk", "--com", "8", "--card", "magnetic"});
    EXPECT_EQ(bad.EndWith(0), 2);
}

} // namespace
