/*
 * Starts qxsim in "reader" mode on a COM number, takes its terminal from the READY line, and
 * writes device frames through RawHost on the COMn link in the devices directory. Each test
 * scripts the simulator by options, checks answers by byte offsets or declared lengths, then ends
 * it with a signal and expects exit code 0. The record, written to a file or to stdout, is checked
 * line by line after the exit. Invalid option sets must produce no READY line and exit code 2.
 */
#include "tests/fixtures/TestEnv.h"
#include "tests/tools/sim/DeviceHost.h"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace {

using qx::test::DeviceFrameOf;
using qx::test::RawHost;
using qx::test::SimProgram;

// The lengths are given because these frames contain NUL bytes, which would otherwise end the
// literal.
const std::string kAck("\x02\x00\x02\x06\x03\x07", 6);
const std::string kEsc("\x02\x00\x02\x1B\x03\x1A", 6);
const std::string kInit("\x02\x00\x04\xA0\x30\x37\x03\xA0", 8);
// Fixed 14-character value placed after the command bytes of the requests below.
const std::string kTime = "20261215093000";

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// getline drops each '\n'; a last line without one is still kept.
std::vector<std::string> Lines(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// "READY COM7 /dev/pts/3" -> "/dev/pts/3" when the COM number matches.
std::string TerminalOf(const std::string& ready, int com)
{
    const std::string prefix = "READY COM" + std::to_string(com) + " ";
    // Empty when the line is for another COM number or missing, which the tests assert against.
    return ready.rfind(prefix, 0) == 0 ? ready.substr(prefix.size()) : "";
}

TEST(QxsimReader, ServesItsLinkAsOptionedAndRecordsAtSigterm)
{
    const std::string devices = qx::test::Root() + "/sim-devices";
    const std::string record = qx::test::Root() + "/reader-record.txt";
    SimProgram sim({"reader", "--com", "7", "--devices", devices, "--integrity", "N", "--keyreq", "Y", "--fault",
                    "keysign:esc", "--record", record});
    ASSERT_TRUE(sim.Started());
    const std::string terminal = TerminalOf(sim.ReadLine(), 7);
    ASSERT_FALSE(terminal.empty());
    char target[256] = {};
    // The COMn entry must be a symlink to the printed terminal; readlink writes no terminating
    // NUL, so the buffer is zeroed and one byte is held back.
    ASSERT_GT(readlink((devices + "/COM7").c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(target, terminal);

    RawHost host(devices + "/COM7");
    ASSERT_TRUE(host.IsOpen());
    ASSERT_TRUE(host.Write(kInit));
    EXPECT_EQ(host.Read(6), kAck);
    // answer data starts at 6: the key-exchange request flag at 38, the integrity result at 16
    ASSERT_TRUE(host.Write(DeviceFrameOf("\xE0\x01\x01" + kTime)));
    EXPECT_EQ(host.Read(111).substr(6 + 38, 1), "Y");
    ASSERT_TRUE(host.Write(DeviceFrameOf("\xE0\x07\x01" + kTime)));
    EXPECT_EQ(host.Read(103).substr(6 + 16, 1), "N");
    // 4 command bytes + 656 data bytes plus one give a length field of 661, 02 95 in the frame, as
    // the last record line checks.
    ASSERT_TRUE(host.Write(DeviceFrameOf(std::string("\xE0\x09\x01\x01", 4) + std::string(656, 'K'))));
    // The keysign:esc fault makes this request get the fixed kEsc frame instead of an answer.
    EXPECT_EQ(host.Read(6), kEsc);
    host.Close();

    EXPECT_EQ(sim.EndWith(SIGTERM), 0);
    const auto lines = Lines(ReadFile(record));
    // One line per frame the host wrote, timed from the first at +0.000.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "+0.000 02 00 04 A0 30 37 03 A0");
    EXPECT_NE(lines[1].find(" 02 00 12 E0 01 01 32 30 32 36"), std::string::npos);
    EXPECT_NE(lines[2].find(" 02 00 12 E0 07 01 32 30 32 36"), std::string::npos);
    EXPECT_NE(lines[3].find(" 02 02 95 E0 09 01 01 4B"), std::string::npos);
    struct stat st
    {
    };
    // After SIGTERM the simulator has removed its COM7 link.
    EXPECT_NE(lstat((devices + "/COM7").c_str(), &st), 0);
}

TEST(QxsimReader, WritesTheFramesToStdoutWithoutARecordFile)
{
    SimProgram sim({"reader", "--com", "2"}); // $QX_DEVICES
    ASSERT_TRUE(sim.Started());
    ASSERT_FALSE(TerminalOf(sim.ReadLine(), 2).empty());
    RawHost host(qx::test::Root() + "/devices/COM2");
    // A stray byte before a frame is recorded as "55 junk" and does not stop the frame behind it
    // from being acknowledged.
    ASSERT_TRUE(host.Write(std::string("\x55", 1) + kInit));
    EXPECT_EQ(host.Read(6), kAck);
    host.Close();
    EXPECT_EQ(sim.EndWith(SIGINT), 0);
    // each line: "+SECONDS" since the first frame, then the bytes
    const auto lines = Lines(sim.ReadRest());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "+0.000 55 junk");
    EXPECT_EQ(lines[1].substr(0, 1), "+");
    // The second time may not be zero, so only the bytes after the first blank are compared.
    EXPECT_EQ(lines[1].substr(lines[1].find(' ')), " 02 00 04 A0 30 37 03 A0");
}

TEST(QxsimReader, CardOptionsShapeTheCardStarts)
{
    const std::string fs = "\x1C";
    const std::string tail = kTime + "000000015000" + "1234567890" + fs + std::string(32, ' ');
    const std::string cardStart = DeviceFrameOf(std::string("\xE0\x04\x01") + "00I0" + tail);
    const std::string fallbackRead = DeviceFrameOf(std::string("\xE0\x04\x03") + "35F0" + tail);
    const std::string icStart = DeviceFrameOf("\xE0\x10\x10"
                                              "IC CARD START");
    const std::string fallback = DeviceFrameOf(std::string("\xE0\x04\x02") + "F" + fs + fs);
    {
        SimProgram sim({"reader", "--com", "3", "--card", "fallback", "--card-after", "100", "--event", "icstart",
                        "--fault", "cashpick:esc"});
        ASSERT_FALSE(TerminalOf(sim.ReadLine(), 3).empty());
        RawHost host(qx::test::Root() + "/devices/COM3");
        ASSERT_TRUE(host.Write(cardStart));
        // With a fallback card and the icstart event, one card start yields two frames, the event
        // and then the fallback, read as one block of their combined size.
        EXPECT_EQ(host.Read(icStart.size() + fallback.size(), 10000), icStart + fallback);
        // the stripe record: command, then data byte 20 "N"
        ASSERT_TRUE(host.Write(fallbackRead));
        const std::string head = host.Read(3);
        ASSERT_EQ(head.size(), 3u);
        const std::string record =
            host.Read(static_cast<unsigned char>(head[1]) * 256u + static_cast<unsigned char>(head[2]) + 1);
        ASSERT_GT(record.size(), 3u + 21u);
        EXPECT_EQ(record.substr(0, 3), "\xE0\x04\x04");
        EXPECT_EQ(record[3 + 20], 'N');
        ASSERT_TRUE(host.Write(DeviceFrameOf(std::string("\xE0\x12\x05") + "01" + fs + std::string(32, ' '))));
        // --fault cashpick:esc makes this request get kEsc.
        EXPECT_EQ(host.Read(6), kEsc);
        host.Close();
        EXPECT_EQ(sim.EndWith(SIGTERM), 0);
    }
    {
        SimProgram sim({"reader", "--com", "3", "--card", "none"});
        ASSERT_FALSE(TerminalOf(sim.ReadLine(), 3).empty());
        RawHost host(qx::test::Root() + "/devices/COM3");
        // no card: the start gets nothing, the initialisation behind it its ACK
        ASSERT_TRUE(host.Write(cardStart + kInit));
        EXPECT_EQ(host.Read(6), kAck);
        host.Close();
        EXPECT_EQ(sim.EndWith(SIGTERM), 0);
    }
}

// The data of one answer frame read by its declared length (between the command bytes and the ETX).
std::string AnswerData(RawHost& host)
{
    const std::string head = host.Read(3);
    if (head.size() != 3)
        return {};
    const size_t length = static_cast<unsigned char>(head[1]) * 256u + static_cast<unsigned char>(head[2]);
    const std::string rest = host.Read(length + 1);
    return rest.size() == length + 1 && length >= 4 ? rest.substr(3, length - 4) : std::string();
}

TEST(QxsimReader, UnionPayCodeAndCapabilityOptionsShapeTheRecords)
{
    const std::string fs = "\x1C";
    const std::string cardStart = DeviceFrameOf(std::string("\xE0\x04\x01") + "00I0" + kTime + "000000015000" +
                                                "1234567890" + fs + std::string(32, ' '));
    struct Row
    {
        const char* name;
        std::vector<std::string> options;
        std::string capability; // information record bytes 39 to 48
        std::string fixed;      // card record data bytes 16 to 22
        std::string part3;      // the last part of the card record
    };
    const Row rows[] = {
        {"UnionPay stripe, both",
         {"--card", "unionpay", "--cvm", "3", "--read", "stripe"},
         "IN0000CE00",
         "SP30N00",
         ""},
        {"QR code on a QR reader",
         {"--card", "code", "--entry", "Q", "--code", "QRTEXT", "--code-length", "21", "--card-length", "16",
          "--capability", "INQ000CE00"},
         "INQ000CE00",
         "QN10N00",
         "0021QRTEXT"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = {"reader", "--com", "5"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        SimProgram sim(args);
        ASSERT_FALSE(TerminalOf(sim.ReadLine(), 5).empty());
        RawHost host(qx::test::Root() + "/devices/COM5");
        ASSERT_TRUE(host.Write(DeviceFrameOf("\xE0\x01\x01" + kTime)));
        // The first row gets the default for its options; the second gives the 10 letters with
        // --capability.
        EXPECT_EQ(AnswerData(host).substr(39, 10), row.capability);
        ASSERT_TRUE(host.Write(cardStart));
        const std::string data = AnswerData(host);
        ASSERT_GT(data.size(), 23u);
        EXPECT_EQ(data.substr(16, 7), row.fixed);
        // parts 0 to 3, each ended by FS; part 1 opens with its 2-digit length
        const std::string parts = data.substr(23);
        // Positions of the first three FS; part 0 lies before p1.
        const size_t p1 = parts.find(fs), p2 = parts.find(fs, p1 + 1), p3 = parts.find(fs, p2 + 1);
        ASSERT_NE(p3, std::string::npos);
        const std::string part1 = parts.substr(p1 + 1, p2 - p1 - 1);
        // A part 1 of "05ABCDE" has size 7 = 2 + 5.
        EXPECT_EQ(part1.size(), 2 + std::stoul(part1.substr(0, 2)));
        // Part 3 carries the --code-length value as four digits before the code text, though
        // QRTEXT has 6 characters.
        EXPECT_EQ(parts.substr(p3 + 1), row.part3 + fs);
        host.Close();
        EXPECT_EQ(sim.EndWith(SIGTERM), 0);
    }
}

TEST(QxsimReader, ChoiceCardListsTheGivenLabels)
{
    const std::string fs = "\x1C";
    const std::string cardStart = DeviceFrameOf(std::string("\xE0\x04\x01") + "00I0" + kTime + "000000015000" +
                                                "1234567890" + fs + std::string(32, ' '));
    SimProgram sim({"reader", "--com", "4", "--card", "choice-s", "--labels", "QX VISA,QX MASTER,QX LOCAL"});
    ASSERT_FALSE(TerminalOf(sim.ReadLine(), 4).empty());
    RawHost host(qx::test::Root() + "/devices/COM4");
    ASSERT_TRUE(host.Write(cardStart));
    // E0 04 02: the kind, FS, the count and the numbered 16-character labels, FS
    const std::string head = host.Read(3);
    ASSERT_EQ(head.size(), 3u);
    const std::string rest =
        host.Read(static_cast<unsigned char>(head[1]) * 256u + static_cast<unsigned char>(head[2]) + 1);
    ASSERT_GT(rest.size(), 5u);
    EXPECT_EQ(rest.substr(0, 3), "\xE0\x04\x02");
    // The count, then each label numbered from 1 and padded to 16 characters.
    const std::string list = "3" + std::string("1QX VISA         ") + "2QX MASTER       " + "3QX LOCAL        ";
    // size - 5 drops the 3 command bytes and the two bytes after the data.
    EXPECT_EQ(rest.substr(3, rest.size() - 5), "S" + fs + list + fs);
    host.Close();
    EXPECT_EQ(sim.EndWith(SIGTERM), 0);
}

TEST(QxsimReader, RefusesBadOptions)
{
    struct Row
    {
        const char* name;
        std::vector<std::string> args;
    };
    const Row rows[] = {
        {"no COM number", {"reader"}},
        {"COM 0", {"reader", "--com", "0"}},
        {"COM 257", {"reader", "--com", "257"}},
        {"unknown fault", {"reader", "--com", "3", "--fault", "info:explode"}},
        {"unknown request name", {"reader", "--com", "3", "--fault", "pay:nak"}},
        {"fault without a name", {"reader", "--com", "3", "--fault", "nak"}},
        {"integrity not Y or N", {"reader", "--com", "3", "--integrity", "X"}},
        {"missing value", {"reader", "--com"}},
        {"unknown card", {"reader", "--com", "3", "--card", "gold"}},
        {"card delay not a number", {"reader", "--com", "3", "--card-after", "soon"}},
        {"card delay without a card", {"reader", "--com", "3", "--card", "none", "--card-after", "100"}},
        {"unknown event", {"reader", "--com", "3", "--event", "nfc"}},
        {"verification choice 4", {"reader", "--com", "3", "--card", "unionpay", "--cvm", "4"}},
        {"verification choice without UnionPay", {"reader", "--com", "3", "--cvm", "2"}},
        {"read neither chip nor stripe", {"reader", "--com", "3", "--card", "unionpay", "--read", "nfc"}},
        {"entry letter X", {"reader", "--com", "3", "--card", "code", "--entry", "X"}},
        {"code with a chip card", {"reader", "--com", "3", "--code", "ABC"}},
        {"stated length of five digits", {"reader", "--com", "3", "--card", "code", "--code-length", "10000"}},
        {"card-data length 97", {"reader", "--com", "3", "--card", "code", "--card-length", "97"}},
        {"65 capability letters", {"reader", "--com", "3", "--capability", std::string(65, 'I')}},
        {"labels with a chip card", {"reader", "--com", "3", "--labels", "QX CREDIT"}},
        {"ten labels", {"reader", "--com", "3", "--card", "choice-a", "--labels", "1,2,3,4,5,6,7,8,9,10"}},
        {"a 17-character label", {"reader", "--com", "3", "--card", "choice-s", "--labels", std::string(17, 'L')}},
        {"an empty label", {"reader", "--com", "3", "--card", "choice-s", "--labels", "QX CREDIT,"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SimProgram bad(row.args);
        EXPECT_EQ(bad.ReadLine(), "");
        // EndWith(0) sends no signal and only waits for the rejected run to exit.
        EXPECT_EQ(bad.EndWith(0), 2);
    }
}

} // namespace
