/*
 * Tests the device simulator against frames built by hand from the layout, both through a RawHost
 * on the simulator's terminal link and through the product's termios serial port. A test first
 * sets up the simulator: profile fields, presented or removed cards, named, queued or raw replies.
 * It then writes host frames and compares the bytes that come back byte for byte. The simulator's
 * Received and Written records are used to check how frames were split, which writes were
 * delivered and their timing. DeviceSimTest runs the simulator on COM4 and DeviceSimPortTest on
 * COM6. In both fixtures an initialisation frame sent last serves as a probe: its ACK marks the
 * end of everything the device wrote for the earlier request.
 */
#include "tools/sim/DeviceSim.h"

#include "platform/SerialPort.h"
#include "tests/fixtures/Pump.h"
#include "tests/fixtures/TestEnv.h"
#include "tests/tools/sim/DeviceHost.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using qx::sim::CardEvent;
using qx::sim::CardKind;
using qx::sim::DeviceFault;
using qx::sim::DeviceReply;
using qx::sim::DeviceSim;
using qx::sim::ReaderProfile;
using qx::test::DeviceFrameOf;
using qx::test::HexBytes;
using qx::test::RawHost;

// The one-byte control frames: length 00 02 counts the command byte and ETX, and the check byte
// XORs the length bytes, command and ETX but not STX, e.g. ACK: 00 ^ 02 ^ 06 ^ 03 = 07 and NAK: 00
// ^ 02 ^ 15 ^ 03 = 14.
const std::string kAck = HexBytes("02 00 02 06 03 07");
const std::string kNak = HexBytes("02 00 02 15 03 14");
const std::string kEsc = HexBytes("02 00 02 1B 03 1A");
const std::string kEot = HexBytes("02 00 02 04 03 05");
const std::string kInit = HexBytes("02 00 04 A0 30 37 03 A0");

// A 14-digit time that every request below carries, so answers that echo it can be written out in
// full.
const std::string kTime = "20261215093000";
// Three command bytes and 14 time digits make 17 bytes; with ETX the declared length is 18 (00
// 12), as the formatted line in RecordsJunkBadFramesAndCutFrames shows.
const std::string kInfoRequest = DeviceFrameOf("\xE0\x01\x01" + kTime);
const std::string kIntegrityRequest = DeviceFrameOf("\xE0\x07\x01" + kTime);
// The two key-exchange requests differ in the fourth byte and in the size of the filler after it
// (656 and 260 bytes).
const std::string kKeySignRequest = DeviceFrameOf(std::string("\xE0\x09\x01\x01", 4) + std::string(656, 'K'));
const std::string kKeyIpekRequest = DeviceFrameOf(std::string("\xE0\x09\x01\x02", 4) + std::string(260, 'P'));

// The default information record: certification number, software version, serial number, key
// version, key-exchange request flag, capability letters and blanks to 103 bytes.
const std::string kInfoRecord =
    std::string("####QXREADER0001") + "QXR1000001" + "SN00000001" + "01" + "N" + "IN0000CE00" + std::string(54, ' ');
// The record is 16 + 10 + 10 + 2 + 1 + 10 + 54 = 103 bytes, so the declared length is 3 + 103 + 1
// = 107 (0x6B) and the whole frame is 111 bytes, as checked in AnswersEachRequestAsTheReaderDoes.
const std::string kInfoAnswer = DeviceFrameOf("\xE0\x01\x01" + kInfoRecord);

// Card requests, data in frame order. Card start: transaction code, mode letter, payment flag,
// time, amount 12, terminal id 10, FS, 32 bytes (L = 77). Cash-IC start: 2, 2, time, terminal
// id, FS, 32 (L = 65).
const std::string kFs = "\x1C";
// The same certification number that opens kInfoRecord; every card record starts with it.
const std::string kCertNo = "####QXREADER0001";
// The 69 bytes shared by the card-start forms: time 14, amount 12, terminal id 10, FS and 32
// blanks.
const std::string kStartTail = kTime + "000000015000" + "1234567890" + kFs + std::string(32, ' ');
// 3 command bytes + 4 + 69 = 76, L = 77, frame 81; the three forms differ only in the third
// command byte and the four leading characters.
const std::string kCardStart = DeviceFrameOf(std::string("\xE0\x04\x01") + "00I0" + kStartTail);
const std::string kFallbackRead = DeviceFrameOf(std::string("\xE0\x04\x03") + "35F0" + kStartTail);
const std::string kCompletion = DeviceFrameOf(std::string("\xE0\x04\x03") + "1510" + kStartTail);
// 3 + 4 + 14 + 10 + 1 + 32 = 64 data bytes, L = 65, frame 69.
const std::string kCashStart =
    DeviceFrameOf(std::string("\xE0\x12\x01") + "3500" + kTime + "1234567890" + kFs + std::string(32, ' '));

// The card answers of the fields the card tests set: the record's 23 fixed bytes, then part 0
// (empty), the encrypted card, the track-2 information and the EMV data, each ended by FS.
const std::string kEncryptedCard = "16ABCDEFGHIJKLMNOP";
// The fixed part is 16 + 1 + 6 = 23 bytes; the FS right after the flags closes the empty part 0.
// The stripe record has 'S' and an 'N' in the flags, and its EMV part is empty.
const std::string kChipRecord = DeviceFrameOf("\xE0\x04\x04" + kCertNo + "I" + "K10Y00" + kFs + kEncryptedCard + kFs +
                                              "TRACK2INFO" + kFs + "0004EMV1" + kFs);
const std::string kStripeRecord =
    DeviceFrameOf("\xE0\x04\x04" + kCertNo + "S" + "K10N00" + kFs + kEncryptedCard + kFs + "TRACK2INFO" + kFs + kFs);
// Choice: kind, FS, count digit, 17-byte entries (number and 16-byte label), FS.
const std::string kChoiceList = std::string("2") + "1VISA CREDIT     " + "2LOCAL DEBIT     ";
const std::string kCashCard = "1234567890123456";

// Fills the profile so that the simulator's card answers equal kChipRecord, kStripeRecord, the
// choice list and the cash answers above; the flags and labels must match the hand-built frames.
void SetCardFields(ReaderProfile& p)
{
    p.card.encryptedCard = kEncryptedCard;
    p.card.track2Info = "TRACK2INFO";
    p.card.emvData = "0004EMV1";
    p.card.flags = "K10Y00";
    p.card.labels = {"VISA CREDIT", "LOCAL DEBIT"};
    p.card.cashCardData = kCashCard;
}

// The parts of a card answer's data after its fixed bytes: each run of bytes ended by FS.
std::vector<std::string> PartsOf(const std::string& data)
{
    // Bytes after the last FS form no part, and data without an FS gives an empty vector, e.g.
    // "A", FS, FS, "B" gives {"A", ""} and drops "B".
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t fs = data.find(kFs); fs != std::string::npos; fs = data.find(kFs, from)) {
        parts.push_back(data.substr(from, fs - from));
        from = fs + 1;
    }
    return parts;
}

// Process CPU time over all of its threads, in seconds; ts starts zeroed, so a failed
// clock_gettime reads as 0.
double CpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// E.g. com 4 gives Root() + "/devices/COM4", the link Start(4) makes.
std::string LinkOf(int com)
{
    return qx::test::Root() + "/devices/COM" + std::to_string(com);
}

// A simulated reader on COM4 of the test's devices folder with a host holding its terminal.
class DeviceSimTest : public ::testing::Test
{
protected:
    // Start makes the COM4 link before RawHost can open it; a failed ASSERT here ends the test
    // before the body runs.
    void SetUp() override
    {
        ASSERT_TRUE(m_sim.Start(4));
        m_host = std::make_unique<RawHost>(LinkOf(4));
        ASSERT_TRUE(m_host->IsOpen());
    }

    // Sends `request`, then the initialisation as a probe: everything the device wrote for the
    // request arrives before the probe's ACK, so nothing is left unread and no wait is guessed.
    std::string Exchange(const std::string& request, size_t answerSize)
    {
        // One write carries both frames, so the probe's ACK is the last thing the device sends;
        // reading exactly answerSize + 6 bytes leaves nothing behind for the next exchange. An
        // answerSize of 0 with an empty request just waits for the probe's ACK.
        EXPECT_TRUE(m_host->Write(request + kInit));
        return m_host->Read(answerSize + kAck.size());
    }

    // Sends `request` and returns the data of the one answer frame (between the command bytes
    // and the ETX), read by its declared length.
    std::string AnswerData(const std::string& request)
    {
        // Unlike Exchange there is no probe: the frame's own length says how much to read, which
        // suits answers whose size the test does not know beforehand.
        EXPECT_TRUE(m_host->Write(request));
        const std::string head = m_host->Read(3);
        if (head.size() != 3)
            return {};
        // The two length bytes are big-endian: e.g. kChipRecord has 63 data bytes after its 3
        // command bytes, so 00 43 gives 67 (command, data and ETX).
        const size_t length = static_cast<unsigned char>(head[1]) * 256u + static_cast<unsigned char>(head[2]);
        const std::string rest = m_host->Read(length + 1);
        // The rest read is length + 1 bytes (the check byte included); substr skips the 3 command
        // bytes and keeps length − 4 bytes, e.g. 67 − 4 = 63 data bytes. A short read or a length
        // under 4 gives an empty string.
        return rest.size() == length + 1 && length >= 4 ? rest.substr(3, length - 4) : std::string();
    }

    DeviceSim m_sim;
    std::unique_ptr<RawHost> m_host;
};

// Compares the simulator's own encoder with the hand-written frames, so both sides of the tests
// agree on the layout.
TEST(DeviceFrame, EncoderGivesTheControlAndInitialisationFrames)
{
    EXPECT_EQ(qx::sim::MakeDeviceFrame("\x06"), kAck);
    EXPECT_EQ(qx::sim::MakeDeviceFrame("\x15"), kNak);
    EXPECT_EQ(qx::sim::MakeDeviceFrame("\xA0"
                                       "07"),
              kInit);
}

// Rows with an empty answer (host EOT, unknown command) expect the probe's ACK alone, so the
// device must have written nothing for them.
TEST_F(DeviceSimTest, AnswersEachRequestAsTheReaderDoes)
{
    // 16 + 1 + 14 + 64 = 95 bytes, giving a 103-byte answer frame (6 head bytes, 95, ETX and
    // check).
    const std::string integrity = std::string("####QXREADER0001") + "Y" + kTime + std::string(64, ' ');
    struct Row
    {
        const char* name;
        std::string request;
        std::string answer;
    };
    const Row rows[] = {
        {"initialisation", kInit, kAck},
        {"information", kInfoRequest, kInfoAnswer},
        {"integrity", kIntegrityRequest, DeviceFrameOf("\xE0\x07\x07" + integrity)},
        {"key-exchange IPEK", kKeyIpekRequest, HexBytes("02 00 05 E0 09 09 02 03 E4")},
        {"EOT from the host", kEot, ""},
        {"unknown frame", DeviceFrameOf("\xE0\x55\x55"), ""},
        {"bad LRC", kInfoRequest.substr(0, kInfoRequest.size() - 1) + "\x7F", kNak},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Exchange(row.request, row.answer.size()), row.answer + kAck);
    }

    // layout checks beyond the frame builder: declared lengths and the result character
    EXPECT_EQ(kInfoAnswer.size(), 111u);
    EXPECT_EQ(kInfoAnswer.substr(0, 6), HexBytes("02 00 6B E0 01 01"));
    EXPECT_EQ(integrity.size(), 95u);

    // 533 bytes: length 02 11 = 529 covers 528 command and data bytes plus ETX, and STX, the two
    // length bytes and the check byte add 4.
    const std::string keySign = Exchange(kKeySignRequest, 533);
    ASSERT_EQ(keySign.size(), 533u + kAck.size());
    EXPECT_EQ(keySign.substr(0, 7), HexBytes("02 02 11 E0 09 09 01"));
    // Rebuilding the frame from its own command and data bytes checks its declared length and
    // check byte without knowing the 525 data bytes after the command.
    EXPECT_EQ(keySign.substr(0, 533), DeviceFrameOf(keySign.substr(3, 528)));

    m_sim.EditProfile<qx::sim::ReaderProfile>([](qx::sim::ReaderProfile& p) {
        p.integrityResult = 'N';
        p.SetKeyRequest('Y');
    });
    // 6 skips STX, the length and the 3 command bytes; 16 skips the certification number, reaching
    // the result character.
    EXPECT_EQ(Exchange(kIntegrityRequest, 103).substr(6 + 16, 1), "N");
    // Record offset 38 = 16 + 10 + 10 + 2 is the key-exchange request flag, which
    // SetKeyRequest('Y') changes.
    EXPECT_EQ(Exchange(kInfoRequest, 111).substr(6 + 38, 1), "Y");
}

TEST_F(DeviceSimTest, FaultsGiveTheirBytesInTheirWrites)
{
    // Inverting every bit of the last byte makes the check byte differ from the XOR while the
    // frame keeps its size.
    std::string badLrc = kInfoAnswer;
    badLrc.back() = static_cast<char>(~static_cast<unsigned char>(badLrc.back()));
    // 3 command bytes + 2 + 12 + 52 blanks = 69, L = 70, frame 74.
    const std::string deviceError = DeviceFrameOf("\xE0\xFE\xFE"
                                                  "E7"
                                                  "CARD REMOVED" +
                                                  std::string(52, ' '));
    ASSERT_EQ(deviceError.size(), 74u);

    struct Row
    {
        const char* name;
        DeviceReply reply;
        std::string bytes;
        std::vector<size_t> writes; // size of each write the device made
    };
    // Each row's write sizes follow from the 111-byte answer: offsets {50, 3} cut at 3 and 50,
    // giving 3, 47 and 111 − 50 = 61; a split with no offsets gives 111 single bytes; junk adds 3
    // (114) and merged adds the 6-byte ACK (117).
    const Row rows[] = {
        {"silence", {.fault = DeviceFault::Silence}, "", {}},
        {"NAK", {.fault = DeviceFault::Nak}, kNak, {6}},
        {"ESC", {.fault = DeviceFault::Esc}, kEsc, {6}},
        {"EOT", {.fault = DeviceFault::Eot}, kEot, {6}},
        {"ACK only", {.fault = DeviceFault::AckOnly}, kAck, {6}},
        {"bad LRC", {.fault = DeviceFault::BadLrc}, badLrc, {111}},
        {"junk before STX", {.fault = DeviceFault::JunkBeforeStx}, "\x11\x22\x33" + kInfoAnswer, {114}},
        {"split at offsets",
         {.fault = DeviceFault::Split, .splitAt = {50, 3}, .pauseMs = 150},
         kInfoAnswer,
         {3, 47, 61}},
        {"split byte by byte", {.fault = DeviceFault::Split, .pauseMs = 0}, kInfoAnswer, std::vector<size_t>(111, 1)},
        {"merged", {.fault = DeviceFault::Merged}, kAck + kInfoAnswer, {117}},
        {"ACK first", {.ackFirst = true}, kAck + kInfoAnswer, {6, 111}},
        {"delayed NAK after ACK", {.fault = DeviceFault::Nak, .delayMs = 50, .ackFirst = true}, kAck + kNak, {6, 6}},
        {"device error",
         {.fault = DeviceFault::DeviceError, .errorCode = "E7", .errorMessage = "CARD REMOVED"},
         deviceError,
         {74}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // ClearReceived also empties the written record, which the size list at the end of the
        // loop depends on; the queued reply then serves only the next request.
        m_sim.ClearReceived();
        m_sim.QueueReply(row.reply);
        ASSERT_TRUE(m_host->Write(kInfoRequest));
        std::vector<size_t> chunks;
        const std::string got = m_host->Read(row.bytes.size(), 5000, &chunks);
        EXPECT_EQ(got, row.bytes);
        if (row.reply.fault == DeviceFault::Split && row.reply.pauseMs > 0) {
            // the pieces are far enough apart that the first arrives on its own
            ASSERT_FALSE(chunks.empty());
            EXPECT_LT(chunks.front(), row.bytes.size());
        }
        // the probe's ACK comes after every write of the reply
        EXPECT_EQ(Exchange("", 0), kAck);
        // The record of a write can come after its bytes, so this waits for the reply's writes
        // plus the probe's ACK before reading the record.
        ASSERT_TRUE(m_sim.WaitForWritten(row.writes.size() + 1, 5000));
        std::vector<size_t> writes;
        for (const auto& w : m_sim.Written()) {
            EXPECT_TRUE(w.delivered);
            writes.push_back(w.bytes.size());
        }
        ASSERT_FALSE(writes.empty());
        // Once the probe's ACK is removed, only the reply's writes remain, in order.
        writes.pop_back(); // the probe's ACK
        EXPECT_EQ(writes, row.writes);
    }
}

TEST_F(DeviceSimTest, QueuedRepliesComeFirstAndTheHostsEotTakesNone)
{
    // Queued replies are used in order by the frames that take a reply, ahead of the named "info"
    // reply: the first info request gets NAK, the host's EOT takes nothing, the initialisation
    // gets the queued EOT and the second info request gets ESC.
    m_sim.QueueReply({.fault = DeviceFault::Nak});
    m_sim.QueueReply({.fault = DeviceFault::Eot});
    m_sim.SetReply("info", {.fault = DeviceFault::Esc});

    // Four frames in one write; 18 bytes are read back, three 6-byte frames.
    ASSERT_TRUE(m_host->Write(kInfoRequest + kEot + kInit + kInfoRequest));
    EXPECT_EQ(m_host->Read(18), kNak + kEot + kEsc);

    m_sim.ClearReplies();
    EXPECT_EQ(Exchange(kInfoRequest, kInfoAnswer.size()), kInfoAnswer + kAck);
}

TEST_F(DeviceSimTest, RecordsJunkBadFramesAndCutFrames)
{
    // The last byte is replaced, so the check fails while the length stays valid.
    const std::string badLrc = kInfoRequest.substr(0, kInfoRequest.size() - 1) + "\x7F";
    ASSERT_TRUE(m_host->Write("\xAA\xBB" + kInit));
    ASSERT_EQ(m_host->Read(6), kAck);
    ASSERT_TRUE(m_host->Write(badLrc + kEot));
    ASSERT_EQ(m_host->Read(6), kNak);
    // a frame cut by the host's close is kept as a bad frame
    ASSERT_TRUE(m_host->Write(HexBytes("02 00 12 E0 01")));
    // Waiting for the four complete records first makes the cut frame the fifth, recorded only
    // when the close ends it.
    ASSERT_TRUE(m_sim.WaitForReceived(4, qx::test::kHangBoundMs));
    m_host->Close();
    // The host's close is what ends the cut frame, so the simulator records it only now.
    ASSERT_TRUE(m_sim.WaitForReceived(5, qx::test::kHangBoundMs));

    const auto frames = m_sim.Received();
    ASSERT_EQ(frames.size(), 5u);
    struct Expect
    {
        std::string bytes;
        bool stx;
        bool lrcOk;
    };
    const Expect expected[] = {
        {"\xAA\xBB", false, false},
        {kInit, true, true},
        {badLrc, true, false},
        {kEot, true, true},
        {HexBytes("02 00 12 E0 01"), true, false},
    };
    // Records keep arrival order and their times never go backwards.
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].bytes, expected[i].bytes);
        EXPECT_EQ(frames[i].stx, expected[i].stx);
        EXPECT_EQ(frames[i].lrcOk, expected[i].lrcOk);
        if (i > 0) {
            EXPECT_GE(frames[i].at, frames[i - 1].at);
        }
    }

    // Each line is "+" and the time since the first frame, then the bytes in hex, with "junk" or
    // "bad-lrc" added; the first frame's offset is +0.000.
    std::istringstream text(qx::sim::FormatHostFrames(frames));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "+0.000 AA BB junk");
    const std::string tails[] = {"", " 02 00 04 A0 30 37 03 A0",
                                 " 02 00 12 E0 01 01 32 30 32 36 31 32 31 35 30 39 33 30 30 30 03 7F bad-lrc",
                                 " 02 00 02 04 03 05", " 02 00 12 E0 01 bad-lrc"};
    // Lines from the second one on have an offset that varies, so only the start sign and the text
    // after the first space are compared; tails[0] is not used.
    for (size_t i = 1; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        EXPECT_EQ(lines[i].rfind('+', 0), 0u);
        EXPECT_EQ(lines[i].substr(lines[i].find(' ')), tails[i]);
    }

    m_sim.ClearReceived();
    EXPECT_TRUE(m_sim.Received().empty());
    EXPECT_EQ(qx::sim::FormatHostFrames({}), "");
}

TEST_F(DeviceSimTest, UnaskedFramesGoOutAtOnceEvenBeforeAPendingAnswer)
{
    // A frame the device sends unasked, written as it stands by SendRaw.
    const std::string icEvent = DeviceFrameOf("\xE0\x10\x10"
                                              "IC CARD START");
    m_sim.SetReply("info", {.delayMs = 300});
    ASSERT_TRUE(m_host->Write(kInfoRequest));
    // The request is taken first, so its 300 ms delay is already running when the unasked frame is
    // sent, and the frame must arrive ahead of the answer.
    ASSERT_TRUE(m_sim.WaitForReceived(1, qx::test::kHangBoundMs));
    m_sim.SendRaw(icEvent);
    EXPECT_EQ(m_host->Read(icEvent.size() + kInfoAnswer.size()), icEvent + kInfoAnswer);
}

TEST_F(DeviceSimTest, EachCardAnswersItsStartsFromTheLayout)
{
    // Checks the declared lengths of the hand-built starts: 81 and 69 bytes.
    EXPECT_EQ(kCardStart.size(), 81u);
    EXPECT_EQ(kCashStart.size(), 69u);
    m_sim.EditProfile<ReaderProfile>(SetCardFields);
    struct Row
    {
        const char* name;
        CardKind kind;
        std::string request;
        std::string answer;
    };
    // The answer depends on the presented kind and the request: a choice card answers a start with
    // its list (E0 04 02), but answers a completion with the chip record; a fallback answers with
    // an empty list, then a fallback read with the stripe record; the cash kinds answer E0 12 06
    // or E0 12 02.
    const Row rows[] = {
        {"chip", CardKind::Chip, kCardStart, kChipRecord},
        {"stripe", CardKind::Stripe, kCardStart, kStripeRecord},
        {"choice A", CardKind::ChoiceA, kCardStart,
         DeviceFrameOf(std::string("\xE0\x04\x02") + "A" + kFs + kChoiceList + kFs)},
        {"choice S", CardKind::ChoiceS, kCardStart,
         DeviceFrameOf(std::string("\xE0\x04\x02") + "S" + kFs + kChoiceList + kFs)},
        {"completion after a choice", CardKind::ChoiceA, kCompletion, kChipRecord},
        {"fallback", CardKind::Fallback, kCardStart, DeviceFrameOf(std::string("\xE0\x04\x02") + "F" + kFs + kFs)},
        {"read after the fallback", CardKind::Fallback, kFallbackRead, kStripeRecord},
        {"cash, one account", CardKind::CashOne, kCashStart, DeviceFrameOf("\xE0\x12\x06" + kCashCard + kFs)},
        {"cash, several accounts", CardKind::CashMany, kCashStart, DeviceFrameOf("\xE0\x12\x02" + kCashCard + kFs)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_sim.PresentCard(row.kind);
        EXPECT_EQ(Exchange(row.request, row.answer.size()), row.answer + kAck);
    }
}

TEST_F(DeviceSimTest, UnionPayAndCodeCardsAnswerTheirRecords)
{
    m_sim.EditProfile<ReaderProfile>(SetCardFields);
    // data bytes 16 to 22: entry letter, 17 "P" UnionPay, 18 the verification choice, 20 the chip flag
    const std::string unionPayChip = DeviceFrameOf("\xE0\x04\x04" + kCertNo + "I" + "P20Y00" + kFs + kEncryptedCard +
                                                   kFs + "TRACK2INFO" + kFs + "0004EMV1" + kFs);
    const std::string unionPayStripe = DeviceFrameOf("\xE0\x04\x04" + kCertNo + "S" + "P30N00" + kFs + kEncryptedCard +
                                                     kFs + "TRACK2INFO" + kFs + kFs);
    // a code: no chip data, part 3 its stated 4-digit length and the text
    const std::string code = "QX-APPCARD-0000000001";
    // The code is 21 characters long, so part 3 reads "0021" and then the code.
    const std::string appCard = DeviceFrameOf("\xE0\x04\x04" + kCertNo + "K" + "K10N00" + kFs + kEncryptedCard + kFs +
                                              "TRACK2INFO" + kFs + "0021" + code + kFs);
    // "QRDATA" in the simulator's scrambling (each byte XOR 0x5A in hex), cut to the 10 bytes stated
    const std::string qr = DeviceFrameOf("\xE0\x04\x04" + kCertNo + "Q" + "K10N00" + kFs + "10" + "0B081E1B0E" + kFs +
                                         "TRACK2INFO" + kFs + "0021QRDATA" + kFs);
    struct Row
    {
        const char* name;
        std::function<void(ReaderProfile&)> edit;
        CardKind kind;
        std::string request;
        std::string answer;
    };
    // Each row's edit runs after the loop resets unionPayChip and unionPayCvm, so the stripe row's
    // changes do not carry into the rows after it.
    const Row rows[] = {
        {"UnionPay chip, PIN", [](ReaderProfile&) {}, CardKind::UnionPay, kCardStart, unionPayChip},
        {"UnionPay chip, chosen application", [](ReaderProfile&) {}, CardKind::UnionPay, kCompletion, unionPayChip},
        {"UnionPay stripe, both",
         [](ReaderProfile& p) {
             p.card.unionPayChip = false;
             p.card.unionPayCvm = '3';
         },
         CardKind::UnionPay, kCardStart, unionPayStripe},
        {"app card", [](ReaderProfile&) {}, CardKind::Code, kCardStart, appCard},
        {"QR code, lengths stated apart from the data",
         [](ReaderProfile& p) {
             p.card.codeEntry = 'Q';
             p.card.codeText = "QRDATA";
             p.card.codeStatedLength = 21;
             p.card.codeCardLength = 10;
         },
         CardKind::Code, kCardStart, qr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Captures row by reference: the profile is edited within this iteration, while row is
        // alive.
        m_sim.EditProfile<ReaderProfile>([&](ReaderProfile& p) {
            p.card.unionPayChip = true;
            p.card.unionPayCvm = '2';
            row.edit(p);
        });
        m_sim.PresentCard(row.kind);
        EXPECT_EQ(Exchange(row.request, row.answer.size()), row.answer + kAck);
    }
}

TEST_F(DeviceSimTest, CapabilityLettersGoIntoTheInformationRecord)
{
    struct Row
    {
        const char* letters;
        std::string at39; // bytes 39 to 102 of the record
    };
    // The capability letters start at record byte 39 (16 + 10 + 10 + 2 + 1) and blanks fill the
    // rest to 103 bytes, i.e. 64 bytes in all, e.g. 9 letters and 55 blanks.
    const Row rows[] = {
        {"INQ000CE00", "INQ000CE00" + std::string(54, ' ')},
        {"", std::string(64, ' ')}, // a reader that reports none
        {"I0000SCE0", "I0000SCE0" + std::string(55, ' ')},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.letters);
        m_sim.EditProfile<ReaderProfile>([&](ReaderProfile& p) { p.SetCapability(row.letters); });
        // The first 39 bytes of the default record stay the same; only the capability area
        // changes.
        const std::string record = kInfoRecord.substr(0, 39) + row.at39;
        EXPECT_EQ(Exchange(kInfoRequest, kInfoAnswer.size()), DeviceFrameOf("\xE0\x01\x01" + record) + kAck);
    }
}

TEST_F(DeviceSimTest, DefaultCardAnswersKeepTheHostsBounds)
{
    // No SetCardFields here: the default profile's answer is checked against the bounds of the
    // layout, not exact bytes.
    const std::string data = AnswerData(kCardStart);
    ASSERT_GT(data.size(), 23u);
    EXPECT_EQ(data.substr(0, 17), kCertNo + "I");
    // Data byte 20 is the chip flag of the flags that follow the entry letter.
    EXPECT_EQ(data[20], 'Y');
    const auto parts = PartsOf(data.substr(23));
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0], "");
    // part 1 opens with its 2-digit length, part 3 with its 4-digit length
    ASSERT_GE(parts[1].size(), 3u);
    EXPECT_LE(parts[1].size(), 98u);
    // The 2-digit prefix equals the bytes that follow it, e.g. "16" followed by 16 bytes; the
    // upper bound of 98 leaves at most 96.
    EXPECT_EQ(std::stoul(parts[1].substr(0, 2)), parts[1].size() - 2);
    EXPECT_GE(parts[2].size(), 1u);
    EXPECT_LE(parts[2].size(), 39u);
    ASSERT_GE(parts[3].size(), 5u);
    EXPECT_EQ(std::stoul(parts[3].substr(0, 4)), parts[3].size() - 4);

    m_sim.PresentCard(CardKind::ChoiceS);
    const auto list = PartsOf(AnswerData(kCardStart));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], "S");
    ASSERT_FALSE(list[1].empty());
    EXPECT_EQ(list[1].size(), 1 + 17u * static_cast<size_t>(list[1][0] - '0'));
    // 1 + 17 × n ≤ 170 allows at most 9 entries, since 10 entries would need 171 bytes.
    EXPECT_LE(list[1].size(), 170u);
}

TEST_F(DeviceSimTest, CardStartsStaySilentWithoutACardOfTheirKind)
{
    struct Row
    {
        const char* name;
        bool cardIn;
        CardKind kind;
        std::string request;
    };
    // RemoveCard after PresentCard leaves the kind set but no card in; the last two rows have a
    // card in, but not of the kind the start needs.
    const Row rows[] = {
        {"no card, card start", false, CardKind::Chip, kCardStart},
        {"no card, additional start", false, CardKind::Fallback, kFallbackRead},
        {"no card, cash-IC start", false, CardKind::CashOne, kCashStart},
        {"cash card, card start", true, CardKind::CashMany, kCardStart},
        {"chip card, cash-IC start", true, CardKind::Chip, kCashStart},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The card's kind is set first; RemoveCard below then takes the card out for the rows that
        // need none.
        m_sim.PresentCard(row.kind);
        if (!row.cardIn)
            m_sim.RemoveCard();
        m_sim.ClearReceived();
        // the probe's ACK is the only write: neither an answer nor an ACK for the start
        EXPECT_EQ(Exchange(row.request, 0), kAck);
        ASSERT_TRUE(m_sim.WaitForWritten(1, 5000));
        EXPECT_EQ(m_sim.Written().size(), 1u);
    }
}

TEST_F(DeviceSimTest, PresentedCardAnswersTheWaitingStart)
{
    m_sim.EditProfile<ReaderProfile>(SetCardFields);
    const std::string icStart = DeviceFrameOf("\xE0\x10\x10"
                                              "IC CARD START");
    struct Row
    {
        const char* name;
        DeviceReply reply;
        CardEvent event;
        std::string atOnce; // what the host gets before the card comes
        std::string later;
    };
    const Row rows[] = {
        {"answer when the card comes", {}, CardEvent::None, "", kChipRecord},
        {"ACK at once, answer when the card comes", {.ackFirst = true}, CardEvent::None, kAck, kChipRecord},
        {"event first", {}, CardEvent::IcCardStart, "", icStart + kChipRecord},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_sim.RemoveCard();
        m_sim.ClearReceived();
        // A named "cardstart" reply still waits for the card: ackFirst sends the ACK at once, but
        // the record comes only with the card.
        m_sim.SetReply("cardstart", row.reply);
        ASSERT_TRUE(m_host->Write(kCardStart));
        ASSERT_TRUE(m_sim.WaitForReceived(1, qx::test::kHangBoundMs));
        // an early answer would be read here in place of the later bytes, or be left before the probe's ACK
        EXPECT_EQ(m_host->Read(row.atOnce.size()), row.atOnce);
        // The event given with the card goes out ahead of the record it releases.
        m_sim.PresentCard(CardKind::Chip, row.event);
        EXPECT_EQ(m_host->Read(row.later.size()), row.later);
        EXPECT_EQ(Exchange("", 0), kAck);
    }
    m_sim.ClearReplies();

    // another frame from the host ends the wait: a card that comes afterwards answers nothing
    m_sim.RemoveCard();
    // The probe in the same write ends the wait, so the card presented next answers nothing, as
    // the following lone ACK shows.
    EXPECT_EQ(Exchange(kCardStart, 0), kAck);
    m_sim.PresentCard(CardKind::Chip);
    EXPECT_EQ(Exchange("", 0), kAck);

    // a card that comes by itself a while after the start, then stays in
    m_sim.RemoveCard();
    // With cardAfterMs the card comes by itself 300 ms after the start; the 10 s read bound covers
    // it.
    m_sim.EditProfile<ReaderProfile>([](ReaderProfile& p) { p.cardAfterMs = 300; });
    m_sim.ClearReceived();
    ASSERT_TRUE(m_host->Write(kCardStart));
    EXPECT_EQ(m_host->Read(kChipRecord.size(), 10000), kChipRecord);
    // the writer records a write just after making it: wait for the record, find it by its bytes
    const auto answerWrite = [&] {
        const auto writes = m_sim.Written();
        const auto it =
            std::find_if(writes.begin(), writes.end(), [](const auto& w) { return w.bytes == kChipRecord; });
        return it == writes.end() ? std::optional<qx::sim::DeviceWrite>() : *it;
    };
    // Polls the record for up to 500 × 10 ms = 5 s.
    for (int i = 0; i < 500 && !answerWrite(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(answerWrite());
    // The answer's write time minus the start's arrival time must be at least the 300 ms set in
    // cardAfterMs.
    EXPECT_GE(answerWrite()->at - m_sim.Received().front().at, std::chrono::milliseconds(300));
    // The card stays in after coming by itself, so the next start is answered at once.
    EXPECT_EQ(Exchange(kCardStart, kChipRecord.size()), kChipRecord + kAck);
}

TEST_F(DeviceSimTest, EventFrameGoesOnceAsItsOwnWriteBeforeTheStartAnswer)
{
    m_sim.EditProfile<ReaderProfile>(SetCardFields);
    const std::string cashAnswer = DeviceFrameOf("\xE0\x12\x06" + kCashCard + kFs);
    struct Row
    {
        const char* name;
        CardEvent event;
        std::string frame;
        CardKind kind;
        std::string request;
        std::string answer;
    };
    const Row rows[] = {
        {"IC CARD START", CardEvent::IcCardStart,
         DeviceFrameOf("\xE0\x10\x10"
                       "IC CARD START"),
         CardKind::Chip, kCardStart, kChipRecord},
        {"IC event without text", CardEvent::Ic, DeviceFrameOf("\xE0\x10\x10"), CardKind::Stripe, kCardStart,
         kStripeRecord},
        {"MS event", CardEvent::Ms, DeviceFrameOf("\xE0\x11\x11"), CardKind::CashOne, kCashStart, cashAnswer},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Setting the event with the card makes the event frame go out once, on the next matching
        // start.
        m_sim.PresentCard(row.kind, row.event);
        m_sim.ClearReceived();
        EXPECT_EQ(Exchange(row.request, row.frame.size() + row.answer.size()), row.frame + row.answer + kAck);
        ASSERT_TRUE(m_sim.WaitForWritten(3, 5000));
        const auto writes = m_sim.Written();
        // Three writes: the event, the start's answer and the probe's ACK, each a write of its
        // own.
        ASSERT_EQ(writes.size(), 3u);
        EXPECT_EQ(writes[0].bytes, row.frame);
        EXPECT_EQ(writes[1].bytes, row.answer);
        // the host asks again after the event: this time the answer alone
        EXPECT_EQ(Exchange(row.request, row.answer.size()), row.answer + kAck);
        // every write recorded before the next row forgets them
        ASSERT_TRUE(m_sim.WaitForWritten(5, 5000));
    }
}

TEST_F(DeviceSimTest, ProcessingRequestsGetTheirAnswerLayouts)
{
    const std::string number = "9410010000001234";
    m_sim.EditProfile<ReaderProfile>([](ReaderProfile& p) {
        p.card.cashCardData = kCashCard;
        p.card.accounts = {"ACCOUNT-ONE", "ACCOUNT-TWO"};
        // The tail of 16 'K' and 16 'M' is copied to the end of the card-number encryption answer.
        p.cardEncTail = std::string(16, 'K') + std::string(16, 'M');
        p.emvAfterResult = '1';
        p.emvAfterData = "ISSUERSCRIPT";
        p.emvAfterTail = "TAIL";
        p.cashCompleteAnswer = "001" + std::string(132, 'B') + kCertNo + kTime + std::string(16, 'Z');
    });
    // the "encrypted" forms: each byte XOR 0x5A in hex
    const std::string scrambledNumber = "636E6B6A6A6B6A6A6A6A6A6A6B68696E";
    const std::string pad32(32, ' ');
    struct Row
    {
        const char* name;
        std::string request;
        std::string answer;
    };
    // Card-number encryption request: 3 + 14 + 2 + 16 + 24 + 32 = 91 data bytes. Message
    // encryption answers "0005HELLO" with "0010" and 10 hex digits. The account pick "02" keeps
    // the first 14 digits of the cash card and ends with the picked number, giving
    // "1234567890123402".
    const Row rows[] = {
        {"card-number encryption", DeviceFrameOf("\xE0\x02\x01" + kTime + "16" + number + std::string(24, ' ') + pad32),
         DeviceFrameOf("\xE0\x02\x02" + kCertNo + "32" + scrambledNumber + std::string(66, ' ') + std::string(16, 'K') +
                       std::string(16, 'M'))},
        {"message encryption", DeviceFrameOf("\xE0\x03\x01" + kTime + kFs + "0005HELLO" + kFs + pad32),
         DeviceFrameOf("\xE0\x03\x03" + kCertNo + kFs + "0010121F161615" + kFs)},
        {"EMV after-processing", DeviceFrameOf("\xE0\x05\x01" + kTime + "0" + "0000" + kFs + "0004ABCD" + kFs + pad32),
         DeviceFrameOf(std::string("\xE0\x05\x05") + "1" + kFs + "ISSUERSCRIPT" + kFs + "TAIL")},
        {"multi-account information",
         DeviceFrameOf("\xE0\x12\x03" + kCashCard + kFs + "01" + std::string(16, 'D') + "00" + std::string(16, 'P') +
                       kFs + pad32),
         DeviceFrameOf(std::string("\xE0\x12\x04") + "02" + "ACCOUNT-ONE" + kFs + "ACCOUNT-TWO" + kFs)},
        {"account pick", DeviceFrameOf(std::string("\xE0\x12\x05") + "02" + kFs + pad32),
         DeviceFrameOf(std::string("\xE0\x12\x06") + "1234567890123402" + kFs)},
        {"cash-IC completion",
         DeviceFrameOf("\xE0\x12\x07" + kTime + "1234567890" + "01" + kFs + kCashCard + kFs + pad32 + kFs + pad32),
         DeviceFrameOf(std::string("\xE0\x12\x08") + "001" + std::string(132, 'B') + kCertNo + kTime +
                       std::string(16, 'Z'))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Exchange(row.request, row.answer.size()), row.answer + kAck);
    }
    // The answer's data is 16 + 2 + 32 + 66 + 16 + 16 = 148 bytes, and the plain card number must
    // not appear in it.
    EXPECT_EQ(rows[0].request.size(), 96u); // L = 92
    EXPECT_EQ(rows[0].answer.size(), 6u + 148u + 2u);
    EXPECT_EQ(rows[0].answer.find(number), std::string::npos);
    // 3 + 132 + 16 + 14 + 16 = 181: the whole cashCompleteAnswer comes back as the data.
    EXPECT_EQ(rows[5].answer.size(), 6u + 181u + 2u);
}

TEST_F(DeviceSimTest, ScriptedRepliesReachTheCardRequests)
{
    // The length is given because the bytes contain 0x00, which would end a C string; the frame
    // declares 9 bytes but carries 8 and no ETX or check.
    const std::string malformed("\x02\x00\x09\xE0\x04\x04short", 11);
    struct Row
    {
        const char* name;
        bool cardIn;
        std::string requestName; // SetReply for this name; empty: queued
        DeviceReply reply;
        std::string request;
        std::string bytes;
    };
    // A named reply is used by the request of that name; an empty name queues the reply for the
    // next request instead.
    const Row rows[] = {
        {"NAK to the card-number encryption",
         true,
         "cardenc",
         {.fault = DeviceFault::Nak},
         DeviceFrameOf("\xE0\x02\x01" + kTime + "041234" + std::string(68, ' ')),
         kNak},
        {"ESC to the account pick",
         true,
         "cashpick",
         {.fault = DeviceFault::Esc},
         DeviceFrameOf(std::string("\xE0\x12\x05") + "01" + kFs + std::string(32, ' ')),
         kEsc},
        {"exact bytes for the card start",
         true,
         "",
         {.fault = DeviceFault::Exact, .exactBytes = malformed},
         kCardStart,
         malformed},
        {"a refusal needs no card", false, "cardstart", {.fault = DeviceFault::Eot}, kCardStart, kEot},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_sim.ClearReplies();
        m_sim.PresentCard(CardKind::Chip);
        if (!row.cardIn)
            m_sim.RemoveCard();
        // ClearReplies at the top of each row drops what the row before set or left queued.
        if (row.requestName.empty())
            m_sim.QueueReply(row.reply);
        else
            m_sim.SetReply(row.requestName, row.reply);
        EXPECT_EQ(Exchange(row.request, row.bytes.size()), row.bytes + kAck);
    }

    // exact bytes stand for the answer: they wait for the card too
    m_sim.ClearReplies();
    m_sim.RemoveCard();
    // Exact bytes take the place of the answer, so with no card in they are held until
    // PresentCard.
    m_sim.QueueReply({.fault = DeviceFault::Exact, .exactBytes = malformed});
    m_sim.ClearReceived();
    ASSERT_TRUE(m_host->Write(kCardStart));
    ASSERT_TRUE(m_sim.WaitForReceived(1, qx::test::kHangBoundMs));
    m_sim.PresentCard(CardKind::Chip);
    EXPECT_EQ(m_host->Read(malformed.size()), malformed);
}

// The product's termios port against the simulator: exclusive opens, closes between jobs.
class DeviceSimPortTest : public ::testing::Test
{
protected:
    // COM6 is the port number that each test passes to port->Open.
    void SetUp() override { ASSERT_TRUE(m_sim.Start(6)); }

    // Writes and reads through the port until n bytes came (the port does not block).
    std::string Exchange(qx::SerialPort& port, const std::string& request, size_t n)
    {
        // The port does not block: Read can return 0 or less when nothing has come yet, hence the
        // 5 ms sleeps until n bytes or kHangBoundMs.
        EXPECT_EQ(port.Write(request.data(), static_cast<int>(request.size())), static_cast<int>(request.size()));
        std::string got;
        char buffer[2048];
        const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(qx::test::kHangBoundMs);
        while (got.size() < n && std::chrono::steady_clock::now() < bound) {
            // Reads at most what is still missing, so bytes beyond n stay in the port.
            const int r = port.Read(buffer, static_cast<int>(std::min(sizeof buffer, n - got.size())));
            if (r > 0)
                got.append(buffer, static_cast<size_t>(r));
            else
                usleep(5000);
        }
        return got;
    }

    DeviceSim m_sim;
};

// Opens the simulator's terminal as an ordinary user would: root is never refused an exclusive
// terminal, so a root test drops to "nobody" first. 0 opened, 1 busy, 2 other failure.
QX_TEST_CHILD(OpenDeviceAsUser)
{
    // _exit: the leak check at exit cannot inspect a process that changed its user
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
        _exit(3);
    // O_NONBLOCK keeps the open from waiting, and an exclusive terminal held by another process
    // fails with EBUSY; 65534 is the id the comment above calls "nobody".
    const int fd = open(args.at(0).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        _exit(0);
    }
    // Exit code 3 (failed drop of the user) matches none of 0, 1 or 2.
    _exit(errno == EBUSY ? 1 : 2);
}

TEST_F(DeviceSimPortTest, HostReopensExclusivelyAndReadsNoStaleAnswer)
{
    // Lets the child, which no longer runs as root, open the terminal.
    chmod(m_sim.DevicePath().c_str(), 0666); // for the unprivileged child
    auto port = qx::CreateTermiosSerialPort();
    ASSERT_TRUE(port->Open(6, 9600));
    EXPECT_EQ(Exchange(*port, kInit, 6), kAck);
    // The port holds the terminal exclusively, so the child's open is busy: 1.
    EXPECT_EQ(qx::test::WaitChild(qx::test::SpawnChild("OpenDeviceAsUser", {m_sim.DevicePath()})), 1);

    // the host leaves before the delayed answer: a closed port loses it
    m_sim.ClearReceived();
    m_sim.SetReply("info", {.delayMs = 500});
    ASSERT_EQ(port->Write(kInfoRequest.data(), static_cast<int>(kInfoRequest.size())),
              static_cast<int>(kInfoRequest.size()));
    // the answer's delay runs from the request: close once it was taken
    ASSERT_TRUE(m_sim.WaitForReceived(1, qx::test::kHangBoundMs));
    port->Close();
    ASSERT_TRUE(m_sim.WaitForWritten(1, qx::test::kHangBoundMs));
    // The delayed answer was written after the close, so the record marks it as not delivered.
    EXPECT_FALSE(m_sim.Written().front().delivered);
    // Once closed, the terminal is free again: the child's open gets 0.
    EXPECT_EQ(qx::test::WaitChild(qx::test::SpawnChild("OpenDeviceAsUser", {m_sim.DevicePath()})), 0);

    ASSERT_TRUE(port->Open(6, 9600));
    EXPECT_EQ(Exchange(*port, kInit, 6), kAck);
    // The reopened port gets the ACK and a fresh answer, and not the 111-byte answer lost while it
    // was closed.
    EXPECT_EQ(Exchange(*port, kInfoRequest, kInfoAnswer.size()), kInfoAnswer);
    port->Close();
}

// An answer still due when the frames of one run are forgotten goes out first, to the closed port,
// so a host that opens the port again at once does not read it (here the reopened host would get
// the late ACK before its own answer).
TEST_F(DeviceSimPortTest, AnswerDueWhenTheRunIsForgottenMissesTheNextOpen)
{
    m_sim.SetReply("init", {.delayMs = 300});
    auto port = qx::CreateTermiosSerialPort();
    ASSERT_TRUE(port->Open(6, 9600));
    ASSERT_EQ(port->Write(kInit.data(), static_cast<int>(kInit.size())), static_cast<int>(kInit.size()));
    ASSERT_TRUE(m_sim.WaitForReceived(1, qx::test::kHangBoundMs));
    port->Close();
    // Forgetting the run makes the initialisation's answer, still due, go out now, while the port
    // is closed.
    m_sim.ClearReceived();
    m_sim.ClearReplies();

    ASSERT_TRUE(port->Open(6, 9600));
    EXPECT_EQ(Exchange(*port, kInfoRequest, kInfoAnswer.size()), kInfoAnswer);
    port->Close();
}

TEST_F(DeviceSimPortTest, IdleSimulatorDoesNotSpin)
{
    auto port = qx::CreateTermiosSerialPort();
    ASSERT_TRUE(port->Open(6, 9600));
    EXPECT_EQ(Exchange(*port, kInit, 6), kAck);
    struct Row
    {
        const char* name;
        bool hostOpen;
    };
    // The first row holds the port open, and the second closes it for the rest of the test.
    for (const Row& row : {Row{"host holds the port", true}, Row{"host closed the port", false}}) {
        SCOPED_TRACE(row.name);
        if (!row.hostOpen)
            port->Close();
        // a resource check, not a timing one: a spinning thread would use the whole second
        const double before = CpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // The simulator works inside this test process, so CPU time above 0.3 s in one idle second
        // would show a thread busy while idle.
        EXPECT_LT(CpuSeconds() - before, 0.3);
    }
}

TEST(DeviceSimStart, LinksTheTerminalAndRemovesItsOwnLink)
{
    const std::string link = LinkOf(9);
    mkdir((qx::test::Root() + "/devices").c_str(), 0700);
    // A stale link pointing nowhere: Start must replace it with its own link.
    ASSERT_EQ(symlink("/nonexistent/old-device", link.c_str()), 0);

    DeviceSim sim;
    // Port numbers 0 and 257 are refused; a second Start on a running simulator fails too.
    EXPECT_FALSE(sim.Start(0));
    EXPECT_FALSE(sim.Start(257));
    // mkdir above ignores its result because the folder may already exist.
    ASSERT_TRUE(sim.Start(9)); // $QX_DEVICES
    EXPECT_FALSE(sim.Start(9));
    EXPECT_EQ(sim.DevicePath().rfind("/dev/pts/", 0), 0u);
    // readlink does not add a terminating NUL, so the zeroed buffer and size − 1 leave one.
    char target[256] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(target, sim.DevicePath());

    // a folder that does not exist yet is made
    DeviceSim other;
    const std::string folder = qx::test::Root() + "/more/devices";
    // A second simulator makes "more/devices", a folder that does not exist yet, and its link.
    ASSERT_TRUE(other.Start(1, folder));
    RawHost host(folder + "/COM1");
    ASSERT_TRUE(host.IsOpen());
    ASSERT_TRUE(host.Write(kInit));
    EXPECT_EQ(host.Read(6), kAck);

    sim.Stop();
    struct stat st
    {
    };
    // Stop removes the link that Start made.
    EXPECT_NE(lstat(link.c_str(), &st), 0);
    other.Stop();
    // A second Stop on a stopped simulator is allowed.
    other.Stop();
    EXPECT_NE(lstat((folder + "/COM1").c_str(), &st), 0);

    // a stopped simulator starts again on a new terminal
    ASSERT_TRUE(sim.Start(9));
    RawHost again(link);
    ASSERT_TRUE(again.Write(kInit));
    EXPECT_EQ(again.Read(6), kAck);
}

} // namespace
