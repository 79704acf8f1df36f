/*
 * Runs the simulator program in pad mode through SimProgram and checks it from outside: options
 * set the customer's answers, the delay, the KEK, per-request faults and where frames are
 * recorded. After a READY line naming the COM number, a RawHost writes raw frames to the terminal
 * and reads back exact byte counts. SIGTERM or SIGINT ends the program with status 0, after which
 * the record is checked line by line and the terminal link must be gone; each bad option gives
 * status 2 and no READY line.
 */
#include "tests/fixtures/PadKeys.h"
#include "tests/fixtures/TestEnv.h"
#include "tests/tools/sim/DeviceHost.h"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

using qx::test::DesHex;
using qx::test::DeviceFrameOf;
using qx::test::RawHost;
using qx::test::SimProgram;

// The length is given explicitly because each frame holds a zero byte at index 1, where a plain
// C-string constructor would stop.
const std::string kAck("\x02\x00\x02\x06\x03\x07", 6);
const std::string kNak("\x02\x00\x02\x15\x03\x14", 6);
const std::string kEot("\x02\x00\x02\x04\x03\x05", 6);
const std::string kInit("\x02\x00\x04\xA0\x30\x37\x03\xA0", 8);
const std::string kFs = "\x1C";
// One blank display line, 16 bytes wide.
const std::string kLine(16, ' ');

// A4 of the ISO example's card number: card, FS, "01", key text, parameters, lines, parameter.
const std::string kPinRequest =
    DeviceFrameOf("\xA4" + std::string("43219876543210987") + kFs + "01" + qx::test::kPadEncWorkKey + "02" + "06" +
                  kLine + kFs + kLine + kFs + kLine + kFs + kLine + kFs + "02");
// A3: parameter 1, parameter 2, four lines each ended by FS, and a final two-blank parameter.
const std::string kTextRequest =
    DeviceFrameOf("\xA3" + std::string("1") + "06" + kLine + kFs + kLine + kFs + kLine + kFs + kLine + kFs + "  ");
// A6: an 8-digit parameter and three lines with FS only between them.
const std::string kScoreRequest = DeviceFrameOf("\xA6" + std::string("00000005") + kLine + kFs + kLine + kFs + kLine);
const std::string kPrintRequest = DeviceFrameOf("\xA8" + kLine + kFs + kLine + kFs + kLine + kFs + kLine + kFs);
// AA: a three-letter currency and three lines with FS between them.
const std::string kCurrencyRequest = DeviceFrameOf("\xAA" + std::string("USD") + kLine + kFs + kLine + kFs + kLine);
// A9: title, count 02, two 16-byte items each with FS, then seven FS alone to fill nine item
// slots.
const std::string kSelectRequest =
    DeviceFrameOf("\xA9" + kLine + "02" + "FIRST           " + kFs + "SECOND          " + kFs + std::string(7, kFs[0]));

std::string ReadFile(const std::string& path)
{
    // An unopened file yields an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> Lines(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> lines;
    // getline drops each newline and adds no empty entry after a final one, so the count equals
    // the number of recorded frames.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// "READY COM7 /dev/pts/3" -> "/dev/pts/3" when the COM number matches.
std::string TerminalOf(const std::string& ready, int com)
{
    const std::string prefix = "READY COM" + std::to_string(com) + " ";
    // Returns empty when the line does not start with the prefix, which the tests treat as
    // failure.
    return ready.rfind(prefix, 0) == 0 ? ready.substr(prefix.size()) : "";
}

TEST(QxsimPad, ServesItsLinkAsOptionedAndRecordsAtSigterm)
{
    const std::string devices = qx::test::Root() + "/pad-devices";
    const std::string record = qx::test::Root() + "/pad-record.txt";
    // Every customer answer is set by option, print requests get a NAK, display requests get the
    // wrongkind fault, and the customer answers without delay.
    SimProgram sim({"pad",      "--com",   "8",        "--devices", devices,     "--pin",   "567890",
                    "--text",   "42",      "--select", "02",        "--score",   "10",      "--currency",
                    "JPY",      "--delay", "0",        "--fault",   "print:nak", "--fault", "display:wrongkind",
                    "--record", record});
    ASSERT_TRUE(sim.Started());
    ASSERT_FALSE(TerminalOf(sim.ReadLine(), 8).empty());

    RawHost host(devices + "/COM8");
    ASSERT_TRUE(host.IsOpen());
    ASSERT_TRUE(host.Write(kInit));
    EXPECT_EQ(host.Read(6), kAck);
    // B4: "06", "01", the block that opens under the test working key to PIN 567890 with the card
    // (06 56 78 90 FF FF FF FF xor 00 00 98 76 54 32 10 98)
    ASSERT_TRUE(host.Write(kPinRequest));
    // The B4 answer is 26 bytes: 02 00 16 and B4, PIN length 06, 01, a 16-hex-digit block and two
    // more bytes.
    const std::string pin = host.Read(26);
    ASSERT_EQ(pin.size(), 26u);
    EXPECT_EQ(pin.substr(0, 8), std::string("\x02\x00\x16\xB4"
                                            "0601",
                                            8));
    // Decrypting the block under the test working key must give the clear format-0 block described
    // above.
    EXPECT_EQ(DesHex(false, qx::test::kPadWorkKey, pin.substr(8, 16)), "0656E0E6ABCDEF67");
    struct Row
    {
        const char* name;
        std::string request;
        std::string answer;
    };
    // Each option shows in its answer: --text 42 comes back as 0242, --select as 02, --score as
    // 10, --currency as JPY.
    const Row rows[] = {
        {"plain number", kTextRequest,
         DeviceFrameOf("\xB3"
                       "0242")},
        {"choice", kSelectRequest,
         DeviceFrameOf("\xB9"
                       "02")},
        {"score", kScoreRequest,
         DeviceFrameOf("\xB6"
                       "10")},
        {"currency", kCurrencyRequest,
         DeviceFrameOf("\xBA"
                       "JPY")},
        {"receipt choice refused", kPrintRequest, kNak},
        {"wrong kind to the display",
         DeviceFrameOf("\xA5" + kLine + kFs + kLine + kFs + kLine + kFs + kLine + kFs + "00"),
         DeviceFrameOf("\xB5"
                       "00")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(host.Write(row.request));
        // Reads exactly the answer's length, so any extra bytes would spoil the next row.
        EXPECT_EQ(host.Read(row.answer.size()), row.answer);
    }
    // the EOT gets nothing: the next frame's ACK comes first
    ASSERT_TRUE(host.Write(kEot + kInit));
    EXPECT_EQ(host.Read(6), kAck);
    host.Close();

    EXPECT_EQ(sim.EndWith(SIGTERM), 0);
    const auto lines = Lines(ReadFile(record));
    // Ten frames came from the host: initialisation, PIN, the six rows, EOT and the closing
    // initialisation, so lines[8] is the EOT.
    ASSERT_EQ(lines.size(), 10u);
    // The first line's time field is +0.000, followed by the frame in spaced hex.
    EXPECT_EQ(lines[0], "+0.000 02 00 04 A0 30 37 03 A0");
    EXPECT_NE(lines[1].find(" 02 00 70 A4 34 33 32 31"), std::string::npos);
    EXPECT_NE(lines[8].find(" 02 00 02 04 03 05"), std::string::npos);
    struct stat st
    {
    };
    // lstat failing shows that the COM8 link is removed when the program ends.
    EXPECT_NE(lstat((devices + "/COM8").c_str(), &st), 0);
}

TEST(QxsimPad, DefaultsAndTheCustomersDelay)
{
    // Without --devices the link is made in the test root's devices folder; every answer waits
    // 1000 ms, the text answer gets count 00, and PIN requests get an ACK first.
    SimProgram sim({"pad", "--com", "2", "--delay", "1000", "--kek", "0123456789ABCDEF", "--fault", "text:badcount=00",
                    "--fault", "pin:ackfirst"}); // $QX_DEVICES
    ASSERT_TRUE(sim.Started());
    ASSERT_FALSE(TerminalOf(sim.ReadLine(), 2).empty());
    RawHost host(qx::test::Root() + "/devices/COM2");
    struct Row
    {
        const char* name;
        std::string request;
        std::string answer;
    };
    // Unset options give the defaults: score 05, receipt Y, choice 01, currency KRW.
    const Row rows[] = {
        {"score", kScoreRequest,
         DeviceFrameOf("\xB6"
                       "05")},
        {"receipt choice", kPrintRequest,
         DeviceFrameOf("\xB8"
                       "Y")},
        {"choice", kSelectRequest,
         DeviceFrameOf("\xB9"
                       "01")},
        {"currency", kCurrencyRequest,
         DeviceFrameOf("\xBA"
                       "KRW")},
        {"count 00", kTextRequest,
         DeviceFrameOf("\xB3"
                       "00123456")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(host.Write(row.request));
        // nothing before the customer is done
        EXPECT_EQ(host.Read(1, 100), "");
        EXPECT_EQ(host.Read(row.answer.size(), 10000), row.answer);
    }
    // ACK at once; the request again goes on with the same customer; a block under another KEK
    ASSERT_TRUE(host.Write(kPinRequest));
    EXPECT_EQ(host.Read(6), kAck);
    // Sending the PIN request again after the ACK brings the B4 answer, with PIN length 04.
    ASSERT_TRUE(host.Write(kPinRequest));
    const std::string pin = host.Read(26, 10000);
    ASSERT_EQ(pin.size(), 26u);
    EXPECT_EQ(pin.substr(4, 4), "0401");
    // Under the KEK given by option the key text opens to another working key, so the block no
    // longer decrypts to the ISO example's clear block.
    EXPECT_NE(DesHex(false, qx::test::kPadWorkKey, pin.substr(8, 16)), "0412AC89ABCDEF67");
    ASSERT_TRUE(host.Write(kInit));
    EXPECT_EQ(host.Read(6), kAck);
    host.Close();
    // SIGINT also ends the program with status 0.
    EXPECT_EQ(sim.EndWith(SIGINT), 0);
    // the record on stdout: one line a frame
    EXPECT_EQ(Lines(sim.ReadRest()).size(), 8u);
}

TEST(QxsimPad, RefusesBadOptions)
{
    struct Row
    {
        const char* name;
        std::vector<std::string> args;
    };
    // Each row breaks one option; the program must print no READY line and end with status 2.
    const Row rows[] = {
        {"no COM number", {"pad"}},
        {"COM 257", {"pad", "--com", "257"}},
        {"PIN of three digits", {"pad", "--com", "3", "--pin", "123"}},
        {"PIN of thirteen digits", {"pad", "--com", "3", "--pin", "1234567890123"}},
        {"PIN not digits", {"pad", "--com", "3", "--pin", "12a4"}},
        {"KEK not hex", {"pad", "--com", "3", "--kek", "0123456789ABCDEG"}},
        {"KEK too short", {"pad", "--com", "3", "--kek", "0123"}},
        {"text of 50 digits", {"pad", "--com", "3", "--text", std::string(50, '1')}},
        {"empty text", {"pad", "--com", "3", "--text", ""}},
        {"print of two characters", {"pad", "--com", "3", "--print", "YN"}},
        {"select of one digit", {"pad", "--com", "3", "--select", "1"}},
        {"score not digits", {"pad", "--com", "3", "--score", "ab"}},
        {"currency of two characters", {"pad", "--com", "3", "--currency", "KR"}},
        {"delay not a number", {"pad", "--com", "3", "--delay", "soon"}},
        {"unknown fault", {"pad", "--com", "3", "--fault", "pin:explode"}},
        {"reader request name", {"pad", "--com", "3", "--fault", "info:nak"}},
        {"unknown bad count", {"pad", "--com", "3", "--fault", "text:badcount=99"}},
        {"missing value", {"pad", "--com"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SimProgram bad(row.args);
        EXPECT_EQ(bad.ReadLine(), "");
        EXPECT_EQ(bad.EndWith(0), 2);
    }
}

} // namespace
