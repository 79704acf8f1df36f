#include "relay/devices/DeviceFrame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Bytes(const BYTE* b, int n)
{
    return std::string(reinterpret_cast<const char*>(b), static_cast<size_t>(n));
}

const std::string kAck("\x02\x00\x02\x06\x03\x07", 6);
const std::string kNak("\x02\x00\x02\x15\x03\x14", 6);
const std::string kEsc("\x02\x00\x02\x1B\x03\x1A", 6);
const std::string kEot("\x02\x00\x02\x04\x03\x05", 6);
const std::string kInit("\x02\x00\x04\xA0\x30\x37\x03\xA0", 8);
// E0 10 10 "IC CARD START": L = 17, LRC worked out by hand.
const std::string kIcEvent("\x02\x00\x11\xE0\x10\x10IC CARD START\x03\xAC", 21);
// E0 07 07 with the three data bytes "ABC": L = 7.
const std::string kShortAnswer("\x02\x00\x07\xE0\x07\x07"
                               "ABC\x03\xA4",
                               11);

} // namespace

// The control frames and the initialisation frame are the devices' bytes exactly, and the builder
// writes a request with its length and check byte.
TEST(DeviceFrame, CodecVectors)
{
    EXPECT_EQ(Bytes(kFrameAck, kControlFrameLen), kAck);
    EXPECT_EQ(Bytes(kFrameNak, kControlFrameLen), kNak);
    EXPECT_EQ(Bytes(kFrameEsc, kControlFrameLen), kEsc);
    EXPECT_EQ(Bytes(kFrameEot, kControlFrameLen), kEot);
    EXPECT_EQ(Bytes(kFrameInit, kInitFrameLen), kInit);

    // kind-1 request at 2026-12-15 09:30:00: L = 18 (0x12), 22 bytes, LRC 0xFA
    const std::string info("\x02\x00\x12\xE0\x01\x01"
                           "20261215093000"
                           "\x03\xFA",
                           22);
    SendFrame frame;
    const BYTE cmd[3] = {0xE0, 0x01, 0x01};
    ASSERT_EQ(frame.Build(cmd, 3, "20261215093000", 14), 22);
    EXPECT_EQ(Bytes(frame.m_szData, frame.m_nCount), info);

    // an EOT built the same way is the control frame
    const BYTE eot = 0x04;
    ASSERT_EQ(frame.Build(&eot, 1, nullptr, 0), 6);
    EXPECT_EQ(Bytes(frame.m_szData, frame.m_nCount), kEot);

    // 2048 bytes at most: 2042 data bytes after one command byte fit, one more does not
    const std::string big(2042, 'x');
    EXPECT_EQ(frame.Build(cmd, 1, big.data(), static_cast<int>(big.size())), 2048);
    EXPECT_EQ(frame.m_szData[1], 0x07);
    EXPECT_EQ(frame.m_szData[2], 0xFC);
    EXPECT_EQ(frame.Build(cmd, 1, (big + "y").data(), static_cast<int>(big.size()) + 1), 0);
}

namespace {

struct Assembled
{
    std::vector<std::string> frames; // complete frames in order
    std::vector<bool> lrcOk;
    int skipped = 0;
    bool full = false; // the buffer filled up without a frame
    int state = 0;     // state after the last byte
    int count = 0;
};

// Feeds bytes as the receiver does: a complete frame is checked and the assembly reset.
Assembled Assemble(const std::string& bytes)
{
    Assembled out;
    FrameAssembly a;
    for (char c : bytes) {
        if (a.IsFull()) {
            out.full = true;
            break;
        }
        switch (a.Feed(static_cast<BYTE>(c))) {
        case FrameAssembly::Fed::Skipped:
            ++out.skipped;
            break;
        case FrameAssembly::Fed::Complete: {
            BYTE got = 0;
            BYTE want = 0;
            out.lrcOk.push_back(a.CheckLrc(got, want));
            out.frames.push_back(Bytes(a.m_szBuffer, a.m_nCount));
            a.Reset();
            break;
        }
        case FrameAssembly::Fed::Pending:
            break;
        }
    }
    out.state = a.m_nState;
    out.count = a.m_nCount;
    return out;
}

struct AssemblyRow
{
    const char* name;
    std::string bytes;
    std::vector<std::string> frames;
    std::vector<bool> lrcOk;
    int skipped;
    bool full;
    int state; // after the last byte
};

} // namespace

TEST(DeviceFrame, AssemblyTable)
{
    std::string badLrc = kAck;
    badLrc.back() = 0x08;
    const std::string lengthZero = std::string("\x02\x00\x00\x03\x03", 5) + std::string(40, '\x03');
    const std::string lengthOne = std::string("\x02\x00\x01\x03\x00", 5) + std::string(40, '\x00');
    const std::string oversize = std::string("\x02\x07\xFD", 3) + std::string(2100, 'z'); // L = 2045
    const AssemblyRow rows[] = {
        {"ack", kAck, {kAck}, {true}, 0, false, 0},
        {"junk before STX, each byte skipped", "\x11\x22\x33" + kAck, {kAck}, {true}, 3, false, 0},
        // the second STX is read as the length's high byte: L = 0x0200, nothing completes
        {"stray STX", "\x02" + kAck, {}, {}, 0, false, FrameAssembly::kLengthKnown},
        {"declared length 0 never completes", lengthZero, {}, {}, 0, false, FrameAssembly::kLengthKnown},
        {"declared length 1 never completes", lengthOne, {}, {}, 0, false, FrameAssembly::kLengthKnown},
        {"oversize fills the buffer", oversize, {}, {}, 0, true, FrameAssembly::kLengthKnown},
        {"two frames in one read", kAck + kShortAnswer, {kAck, kShortAnswer}, {true, true}, 0, false, 0},
        {"event frame before the answer", kIcEvent + kShortAnswer, {kIcEvent, kShortAnswer}, {true, true}, 0, false, 0},
        {"bad LRC", badLrc, {badLrc}, {false}, 0, false, 0},
        {"half a frame", kShortAnswer.substr(0, 7), {}, {}, 0, false, FrameAssembly::kLengthKnown},
    };
    for (const AssemblyRow& row : rows) {
        SCOPED_TRACE(row.name);
        const Assembled got = Assemble(row.bytes);
        EXPECT_EQ(got.frames, row.frames);
        EXPECT_EQ(got.lrcOk, row.lrcOk);
        EXPECT_EQ(got.skipped, row.skipped);
        EXPECT_EQ(got.full, row.full);
        EXPECT_EQ(got.state, row.state);
    }
}

// The assembly keeps its state between deliveries: a frame cut at any offset, or fed byte by
// byte, is the same frame; classification reads the finished frame.
TEST(DeviceFrame, SplitAtEveryOffsetAndClassify)
{
    for (size_t cut = 1; cut < kShortAnswer.size(); ++cut) {
        SCOPED_TRACE(cut);
        FrameAssembly a;
        int completes = 0;
        for (const std::string& piece : {kShortAnswer.substr(0, cut), kShortAnswer.substr(cut)}) {
            for (char c : piece)
                completes += a.Feed(static_cast<BYTE>(c)) == FrameAssembly::Fed::Complete;
        }
        ASSERT_EQ(completes, 1);
        EXPECT_EQ(Bytes(a.m_szBuffer, a.m_nCount), kShortAnswer);
    }

    struct ClassRow
    {
        const char* name;
        std::string frame;
        BYTE control;
    };
    const ClassRow rows[] = {
        {"ACK", kAck, kFrameAckByte}, {"NAK", kNak, kFrameNakByte}, {"ESC", kEsc, kFrameEscByte},
        {"EOT", kEot, kFrameEotByte}, {"answer", kShortAnswer, 0},  {"event", kIcEvent, 0},
    };
    for (const ClassRow& row : rows) {
        SCOPED_TRACE(row.name);
        FrameAssembly a;
        for (char c : row.frame)
            a.Feed(static_cast<BYTE>(c));
        BYTE got = 0;
        BYTE want = 0;
        ASSERT_TRUE(a.CheckLrc(got, want));
        EXPECT_EQ(a.m_nState, FrameAssembly::kLrcGood);
        EXPECT_EQ(a.ControlByte(), row.control);
        EXPECT_EQ(a.HasCommand(kCmdIcEvent, 3), row.frame == kIcEvent);
    }

    // the kept frame: data after a three-byte command runs to the ETX, zero beyond
    FrameAssembly a;
    for (char c : kShortAnswer)
        a.Feed(static_cast<BYTE>(c));
    KeptFrame kept;
    kept.Keep(a);
    const BYTE cmd[3] = {0xE0, 0x07, 0x07};
    EXPECT_TRUE(kept.HasCommand(cmd, 3));
    EXPECT_EQ(kept.DataLength(3), 3);
    EXPECT_EQ(kept.m_szData[kShortAnswer.size()], 0);

    // a frame kept before its end: the data never reach past the bytes held (less ETX and LRC),
    // whatever length the frame declared
    FrameAssembly half;
    const std::string declared("\x02\x01\x00\xE0\x07\x07"
                               "abcdef",
                               12); // L = 256, 6 bytes after the command
    for (char c : declared)
        half.Feed(static_cast<BYTE>(c));
    kept.Keep(half);
    EXPECT_EQ(kept.m_nLength, 256);
    EXPECT_EQ(kept.DataLength(3), 4);
}
