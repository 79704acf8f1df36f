/*
 * Tests the CommonFn helpers: fixed-layout error records and the reject table, the log line a
 * reject writes, the transaction unique-number sequence and its registry copy, bounded field
 * printf, digit parsing, amount formatting and padding, clock-based deadlines, hex and Base64
 * conversion, byte and field searches, and LRC. Most tests run a table of rows against an output
 * buffer prefilled with a marker, so any byte written past the expected end shows as a mismatch.
 * The log and sequence tests first set shared process state (log threshold, fixed clock,
 * unique-number state) and then read it back through files, the registry or getters.
 */
#include "relay/core/CommonFn.h"

#include "platform/Clock.h"
#include "relay/core/Log.h"

#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace {

// CP949 of the table texts, from the code page's table.
const std::string kText8205 = "\xC8\xAD\xB8\xE9 \xC3\xB3\xB8\xAE \xC0\xFC\xC3\xBC TIME-OUT \xBF\xC0\xB7\xF9";
const std::string kText8300 = "\xBD\xC3\xB8\xAE\xBE\xF3 \xC5\xEB\xBD\xC5 OPEN ERROR";
const std::string kText9999 = "\xB9\xCC \xC1\xA4\xC0\xC7 \xBF\xC0\xB7\xF9";
const std::string kTitleErr = "\xBF\xC0\xB7\xF9 \xB8\xDE\xBD\xC3\xC1\xF6";
const std::string kHan = "\xC7\xD1"; // one syllable, two bytes

// Appends blanks up to width, e.g. Pad("x", 64) is "x" plus 63 spaces; every caller passes a
// string no longer than width.
std::string Pad(const std::string& s, size_t width)
{
    return s + std::string(width - s.size(), ' ');
}

// A 70-byte buffer filled with a marker, so that writes past the record show.
struct Record
{
    // 80 marker bytes leave room past the 70-byte record, so the byte after the terminator can be
    // checked.
    char bytes[80];
    Record() { std::memset(bytes, '#', sizeof bytes); }
    // 69 bytes are the 4-byte code, the 64-byte message and the CR; byte 69 is checked separately
    // for the terminator.
    std::string Text() const { return std::string(bytes, 69); }
};

std::string ReadFile(const std::string& path)
{
    // Binary mode keeps the "\r\n" that the log assertions compare byte for byte.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

// Every record is a 4-byte code, a 64-byte message padded with blanks, a CR and a zero, with
// nothing written at byte 70.
TEST(CommonFnErrMsg, RecordsHaveTheFixedLayout)
{
    // 70 bytes, 6 more than the message field holds, so the cut at 64 shows.
    std::string longAscii(70, 'x');
    std::string hangul33;
    // 33 two-byte syllables are 66 bytes; the 64-byte cut lands exactly after the 32nd syllable.
    for (int i = 0; i < 33; ++i)
        hangul33 += kHan;
    const std::string oddHangul = "A" + hangul33; // the 64-byte cut splits a syllable
    const std::string server36 = Pad("APPROVAL REFUSED", 36);
    const std::string device64(64, 'M');
    struct Row
    {
        const char* name;
        std::function<void(char*)> write;
        std::string expected;
    };
    // Codes above four digits or below zero become 9999; string codes shorter than four characters
    // are left-filled with '0' ("AB" gives "00AB"); a code length of 0 takes four characters; the
    // message stops at its given length or at an embedded zero, whichever comes first.
    const Row rows[] = {
        {"code8205", [](char* o) { GFSetErrMsg(8205, GFErrText(8205), o); }, "8205" + Pad(kText8205, 64) + "\r"},
        {"success", [](char* o) { GFSetErrMsg(0, "", o); }, "0000" + std::string(64, ' ') + "\r"},
        {"cutAt64", [&](char* o) { GFSetErrMsg(8202, longAscii.c_str(), o); }, "8202" + std::string(64, 'x') + "\r"},
        {"hangulCut", [&](char* o) { GFSetErrMsg(8202, hangul33.c_str(), o); }, "8202" + hangul33.substr(0, 64) + "\r"},
        {"byteCut", [&](char* o) { GFSetErrMsg(8202, oddHangul.c_str(), o); }, "8202" + oddHangul.substr(0, 64) + "\r"},
        {"codeTooLarge", [](char* o) { GFSetErrMsg(12345, "x", o); }, "9999" + Pad("x", 64) + "\r"},
        {"negativeCode", [](char* o) { GFSetErrMsg(-1, "x", o); }, "9999" + Pad("x", 64) + "\r"},
        {"server", [&](char* o) { GFSetErrMsg("7001", 4, server36.c_str(), 36, o); },
         "7001" + server36 + std::string(28, ' ') + "\r"},
        {"deviceTwoChars", [&](char* o) { GFSetErrMsg("AB", 2, device64.c_str(), 64, o); }, "00AB" + device64 + "\r"},
        {"codeLengthZeroMeansFour", [](char* o) { GFSetErrMsg("12345", 0, "m", 1, o); }, "1234" + Pad("m", 64) + "\r"},
        {"unterminatedMessage", [](char* o) { GFSetErrMsg("E1", 2, "ABCDEF", 3, o); }, "00E1" + Pad("ABC", 64) + "\r"},
        {"zeroEndsMessage", [](char* o) { GFSetErrMsg("9", 1, "AB\0CD", 5, o); }, "0009" + Pad("AB", 64) + "\r"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh Record per row keeps one row's bytes from satisfying the next row's checks.
        Record r;
        row.write(r.bytes);
        EXPECT_EQ(r.Text(), row.expected);
        EXPECT_EQ(r.bytes[69], '\0');
        EXPECT_EQ(r.bytes[70], '#');
    }
}

// Codes missing from the table (8210, 8200, 0, -5) give code 9999 with the table's 9999 text; the
// return value is always the 69-byte record length.
TEST(CommonFnErrMsg, RejectMsgUsesTheStandardTable)
{
    struct Row
    {
        int code;
        std::string expected;
    };
    const Row rows[] = {
        {8205, "8205" + Pad(kText8205, 64) + "\r"}, {8300, "8300" + Pad(kText8300, 64) + "\r"},
        {8210, "9999" + Pad(kText9999, 64) + "\r"}, {8200, "9999" + Pad(kText9999, 64) + "\r"},
        {0, "9999" + Pad(kText9999, 64) + "\r"},    {-5, "9999" + Pad(kText9999, 64) + "\r"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        Record r;
        EXPECT_EQ(GFRejectMsg(r.bytes, row.code), 69);
        EXPECT_EQ(r.Text(), row.expected);
        EXPECT_EQ(r.bytes[69], '\0');
    }
}

TEST(CommonFnErrMsg, RecordIsLoggedAtLevelW)
{
    // Threshold 20 lets the W record through; the threshold of 10 below does not, as the unchanged
    // file shows.
    SetLogThreshold(20);
    // The fixed clock makes the log file name 20250304 and the timestamp 05:06:07:008 predictable,
    // the last argument appearing as milliseconds.
    qx::SetFixedNowLocal(2025, 3, 4, 5, 6, 7, 8);
    Record r;
    GFRejectMsg(r.bytes, 8300);
    const std::string log = ReadFile(LogFilePath("20250304"));
    // Only the start and end of the file are compared, so anything earlier runs wrote into the
    // same day's file does not matter.
    const std::string head = "$[25/03/04 05:06:07:008 W][" + Pad("GFRejectMsg", 48) + " ";
    ASSERT_EQ(log.compare(0, head.size(), head), 0) << log;
    // "(0069)" is the record length in four digits, followed by the title padded to 24 bytes and
    // the record itself.
    const std::string tail = "];(0069) " + Pad(kTitleErr, 24) + " " + r.Text() + "\r\n";
    ASSERT_GE(log.size(), tail.size());
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail);

    SetLogThreshold(10); // below W: nothing more
    GFRejectMsg(r.bytes, 8300);
    EXPECT_EQ(ReadFile(LogFilePath("20250304")), log);
}

TEST(CommonFnTransUniqueNo, SequenceWrapsAndRegistryFollows)
{
    struct Step
    {
        const char* name;
        DWORD counter;
        const char* expected; // 12 characters
        DWORD next;
    };
    // Output is the prefix blank-padded or cut to 6 bytes plus the counter in six digits. Values
    // above 999999 are replaced by 1 before use (1234567 prints 000001); after 999991 or more the
    // next value is 1, otherwise counter plus one (999990 then 999991). The registry value always
    // equals the in-memory next value.
    const Step steps[] = {
        {"ordinary", 5, "PFX   000005", 6},
        {"lastBeforeWrap", 999990, "PFX   999990", 999991},
        {"usedOnceThenOne", 999991, "PFX   999991", 1},
        {"absentValue", 0, "PFX   000000", 1},
        {"aboveSixDigits", 1234567, "PFX   000001", 2},
        {"topOfRange", 999999, "PFX   999999", 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        GFSetTransUniqueState("PFX", s.counter);
        char out[16];
        std::memset(out, '#', sizeof out);
        GFTransUniqueNo(out);
        EXPECT_EQ(std::string(out, 12), s.expected);
        EXPECT_EQ(out[12], '#'); // no terminator
        EXPECT_EQ(GFGetTransUniqueCounter(), s.next);
        EXPECT_EQ(GFGetRegDword(kRegKeyInfo, "TRANSUNIQUENO"), s.next);
    }
    // The sequence continues from memory, with or without an output.
    GFSetTransUniqueState("12345678", 999990);
    // A null output still consumes 999990, so the next call prints 999991 and the one after wraps
    // to 000001, leaving 2 in memory and the registry.
    GFTransUniqueNo(nullptr);
    char out[12];
    GFTransUniqueNo(out);
    EXPECT_EQ(std::string(out, 12), "123456999991");
    GFTransUniqueNo(out);
    EXPECT_EQ(std::string(out, 12), "123456000001");
    EXPECT_EQ(GFGetRegDword(kRegKeyInfo, "TRANSUNIQUENO"), 2u);
}

TEST(CommonFnFields, FieldPrintfCopiesOnlyWhatFits)
{
    char buf[16];
    std::memset(buf, '#', sizeof buf);
    // "%-4.4s" gives "abcd" and "%03d" gives "007": 7 bytes written at buf+2 with no terminator,
    // the rest keeping its marker.
    EXPECT_EQ(GFFieldPrintf(buf + 2, sizeof buf - 2, "%-4.4s%03d", "abcdef", 7), 7);
    EXPECT_EQ(std::string(buf, 16), "##abcd007#######");

    std::memset(buf, '#', sizeof buf);
    // The 4-byte CP949 text, ':' and "1,0 " make exactly 9 bytes, so byte 9 stays '#'.
    EXPECT_EQ(QXFIELD(buf, 9, "%s:%-4.4s"_cp, "\xB1\xDD\xBE\xD7", "1,0"), 9);
    EXPECT_EQ(std::string(buf, 10), "\xB1\xDD\xBE\xD7:1,0 #");
    EXPECT_EQ(QXFIELD(buf, 7, "%s",
                      "\xB1\xDD\xBE\xD7"
                      "abcd"),
              -1); // 8 bytes into 7: refused
    // The refused call left the buffer exactly as the previous call wrote it.
    EXPECT_EQ(std::string(buf, 10), "\xB1\xDD\xBE\xD7:1,0 #");

    const std::string big(1536, 'z');
    std::string dest(2000, '#');
    EXPECT_EQ(GFFieldPrintf(dest.data(), dest.size(), "%s", big.c_str()), -1); // over the scratch buffer
    // One byte shorter fits, so the limit is 1535 bytes of formatted output whatever the
    // destination size.
    EXPECT_EQ(GFFieldPrintf(dest.data(), dest.size(), "%s", big.c_str() + 1), 1535);
}

TEST(CommonFnFields, FieldPrintfWritesCp949Formats)
{
    char buf[32];
    std::memset(buf, '#', sizeof buf);
    // "금액:%-11.11s": the label is five CP949 bytes, the amount is blank-padded to 11.
    EXPECT_EQ(QXFIELD(buf, sizeof buf, "금액:%-11.11s"_cp, "1,000"), 16);
    // Byte 16 keeps its marker: the result has no terminator.
    EXPECT_EQ(std::string(buf, 17), "\xB1\xDD\xBE\xD7:1,000      #");
}

TEST(CommonFnNumbers, DigitsAmountsAndPadding)
{
    // Blanks inside the field are passed over, so "0 12" and "  7" read as 12 and 7; a zero length
    // gives 0.
    EXPECT_EQ(GFDigitsToInt("0 12", 4), 12);
    EXPECT_EQ(GFDigitsToInt("  7", 3), 7);
    EXPECT_EQ(GFDigitsToInt("000123456", 9), 123456);
    EXPECT_EQ(GFDigitsToInt("12", 0), 0);
    EXPECT_EQ(GFDigitsToInt("99999999999999999999", 20) != 0, true); // wraps, no overflow trap

    struct AmountRow
    {
        double amount;
        const char* expected;
    };
    // Thousands are grouped with commas, a minus sign is kept, and a '.' always ends the text.
    const AmountRow amounts[] = {
        {-1000, "-1,000."}, {999, "999."}, {0, "0."}, {1234567, "1,234,567."}, {100000, "100,000."}, {-5, "-5."},
    };
    for (const AmountRow& row : amounts) {
        SCOPED_TRACE(row.amount);
        char out[32];
        EXPECT_STREQ(GFFormatAmount(out, sizeof out, row.amount), row.expected);
    }
    char small[6];
    // "1,234,567." needs 10 bytes plus the zero, more than 6, so the result is an empty string
    // instead of a cut number.
    EXPECT_STREQ(GFFormatAmount(small, sizeof small, 1234567), ""); // does not fit: empty
    // "999." and its zero take 5 of the 6 bytes.
    EXPECT_STREQ(GFFormatAmount(small, sizeof small, 999), "999.");

    struct PadRow
    {
        const char* text;
        int width;
        char fill;
        const char* expected;
    };
    // When the width is smaller than the text, or the text is empty, the result is an empty
    // string; otherwise the fill character goes on the left up to the width.
    const PadRow pads[] = {
        {"12", 5, '0', "00012"}, {"12", 1, '0', ""}, {"", 3, '0', ""}, {"abc", 3, ' ', "abc"}, {"7", 3, ' ', "  7"},
    };
    for (const PadRow& row : pads) {
        SCOPED_TRACE(row.text);
        char out[16];
        std::memset(out, '#', sizeof out);
        EXPECT_STREQ(GFPadLeft(out, row.width, row.text, row.fill), row.expected);
    }
}

TEST(CommonFnTime, NowTimeAndDeadlineFollowThePlatformClock)
{
    qx::SetFixedNowLocal(2025, 1, 31, 23, 59, 55);
    char now[16];
    std::memset(now, '#', sizeof now);
    // Fourteen digits, year to second, terminated.
    EXPECT_STREQ(GFGetNowTime(now), "20250131235955");
    struct Row
    {
        const char* deadline;
        int reached;
    };
    // A deadline counts as reached when it is no more than 10 seconds after now, past deadlines
    // included; the first two rows cross midnight and a month end to show the comparison uses full
    // times.
    const Row rows[] = {
        {"20250201000006", 0}, // 11 seconds ahead (across midnight)
        {"20250201000005", 1}, // exactly 10 seconds ahead
        {"20250131235955", 1}, // now
        {"20250131120000", 1}, // past
        {"20260101000000", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.deadline);
        EXPECT_EQ(GFCheckDeadline(row.deadline), row.reached);
    }
}

TEST(CommonFnHex, ConvertsBothWaysAndRefusesSmallOutput)
{
    unsigned char bin[4];
    std::memset(bin, 0xEE, sizeof bin);
    // Upper and lower case digits both parse; six hex characters give 3 bytes.
    EXPECT_EQ(GFHexToBin(bin, sizeof bin, "0aFf19", 6), 3);
    EXPECT_EQ(bin[0], 0x0A);
    EXPECT_EQ(bin[1], 0xFF);
    EXPECT_EQ(bin[2], 0x19);
    EXPECT_EQ(bin[3], 0xEE); // no terminator

    std::memset(bin, 0xEE, sizeof bin);
    // Three bytes do not fit in 2, so 0 is returned and nothing is written.
    EXPECT_EQ(GFHexToBin(bin, 2, "0aFf19", 6), 0);
    EXPECT_EQ(bin[0], 0xEE);

    const unsigned char bytes[] = {0x0A, 0xFF, 0x19, 0x00};
    char hex[10];
    std::memset(hex, '#', sizeof hex);
    // Output is uppercase, two characters per byte, with no terminator: byte 8 keeps its marker.
    EXPECT_EQ(GFBinToHex(hex, sizeof hex, bytes, 4), 8);
    EXPECT_EQ(std::string(hex, 9), "0AFF1900#");
    std::memset(hex, '#', sizeof hex);
    // Eight characters need 8 bytes; 7 is refused with nothing written.
    EXPECT_EQ(GFBinToHex(hex, 7, bytes, 4), 0);
    EXPECT_EQ(hex[0], '#');
}

TEST(CommonFnBase64, Rfc4648VectorsBothWays)
{
    struct Row
    {
        const char* plain;
        const char* encoded;
    };
    const Row rows[] = {{"", ""},
                        {"f", "Zg=="},
                        {"fo", "Zm8="},
                        {"foo", "Zm9v"},
                        {"foob", "Zm9vYg=="},
                        {"fooba", "Zm9vYmE="},
                        {"foobar", "Zm9vYmFy"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.plain);
        const int plainLen = static_cast<int>(std::strlen(row.plain));
        const int encLen = static_cast<int>(std::strlen(row.encoded));
        char enc[16];
        std::memset(enc, '#', sizeof enc);
        // The count excludes the terminator, which STREQ shows is written.
        EXPECT_EQ(GFBase64Encode(row.plain, plainLen, enc, sizeof enc), encLen);
        EXPECT_STREQ(enc, row.encoded);
        char dec[16];
        std::memset(dec, '#', sizeof dec);
        EXPECT_EQ(GFBase64Decode(row.encoded, encLen, dec, sizeof dec), plainLen);
        EXPECT_STREQ(dec, row.plain);
    }
    // Every byte value survives the round trip.
    unsigned char all[256];
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<unsigned char>(i);
    char enc[400];
    int n = GFBase64Encode(all, 256, enc, sizeof enc);
    // 256 bytes form 86 three-byte groups (the last one partial), times 4 characters, giving 344.
    EXPECT_EQ(n, 344);
    unsigned char back[260];
    EXPECT_EQ(GFBase64Decode(enc, n, back, sizeof back), 256);
    EXPECT_EQ(std::memcmp(all, back, 256), 0);
}

TEST(CommonFnBase64, DecodeRules)
{
    struct Row
    {
        const char* name;
        const char* text;
        int outSize;
        int expected;
        const char* bytes;
    };
    // Missing padding is accepted, a single trailing character is dropped ("Zm9vY" gives "foo"),
    // the first '=' ends decoding, and blanks, line breaks, characters outside the standard
    // alphabet or too small an output make the whole call return 0.
    const Row rows[] = {
        {"unpaddedTwo", "Zm9vYg", 16, 4, "foob"},           {"unpaddedThree", "Zm9vYmE", 16, 5, "fooba"},
        {"loneFinalChar", "Zm9vY", 16, 3, "foo"},           {"stopsAtPad", "Zg==Zm9v", 16, 1, "f"},
        {"padFirstInGroupEnds", "Zm9v=Zm9v", 16, 3, "foo"}, {"blank", "Zm9v YmFy", 16, 0, nullptr},
        {"lineBreak", "Zm9v\nYmFy", 16, 0, nullptr},        {"crLf", "Zm9vYmFy\r\n", 16, 0, nullptr},
        {"outsideAlphabet", "Zm9v*mFy", 16, 0, nullptr},    {"urlSafeAlphabet", "Zm9v-_Fy", 16, 0, nullptr},
        {"outputTooSmall", "Zm9vYmFy", 6, 0, nullptr}, // six bytes need seven with the zero
        {"outputJustFits", "Zm9vYmFy", 7, 6, "foobar"},     {"empty", "", 16, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        char out[16];
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(GFBase64Decode(row.text, static_cast<int>(std::strlen(row.text)), out, row.outSize), row.expected);
        if (row.bytes) {
            EXPECT_STREQ(out, row.bytes);
        }
        // With outSize below 16, the byte at outSize keeps its marker; with the full buffer even
        // byte 15 ends as zero, so the decoder clears its whole output area, failures included.
        EXPECT_EQ(out[row.outSize < 16 ? row.outSize : 15], row.outSize < 16 ? '#' : '\0');
    }
    char enc[9];
    std::memset(enc, '#', sizeof enc);
    // On refusal the output is set to an empty string, but bytes beyond the given size are
    // untouched.
    EXPECT_EQ(GFBase64Encode("foobar", 6, enc, 8), 0); // needs 9 with the zero
    EXPECT_EQ(enc[0], '\0');
    EXPECT_EQ(enc[8], '#');
}

TEST(CommonFnSearch, BytesFieldsAndLrc)
{
    const char buf[] = "a\x1C"
                       "b\x1C"
                       "c=d";
    const int len = 7;
    int offset = -1;
    EXPECT_EQ(GFFindFieldChar(buf, len, 2, '=', offset), 2);
    EXPECT_EQ(offset, 4);
    offset = -1;
    EXPECT_EQ(GFFindFieldChar(buf, len, 3, '=', offset), 0);
    // When the character is not found the result is 0 and offset keeps its old value.
    EXPECT_EQ(offset, -1);
    EXPECT_EQ(GFFindFieldChar(buf, len, 0, 'b', offset), 3);
    EXPECT_EQ(offset, 0);
    // The search starts at the given index, so the 'a' at index 0 is not seen.
    EXPECT_EQ(GFFindFieldChar(buf, len, 1, 'a', offset), 0); // only the rest is searched

    // Positions are one-based with 0 for not found: the separator at index 1 gives 2, the 'd' at
    // index 6 gives 7 and is missed when only 6 bytes are searched.
    EXPECT_EQ(GFFindFS(buf, len), 2);
    EXPECT_EQ(GFFindFS(buf, 1), 0);
    EXPECT_EQ(GFFindByte(buf, 'd', len), 7);
    EXPECT_EQ(GFFindByte(buf, 'd', 6), 0);
    // A byte above 0x7F is found when passed as the int 0xFF.
    EXPECT_EQ(GFFindByte("\xFF", 0xFF, 1), 1);

    // Device control frames: LRC over the length bytes through ETX (ACK 02 00 02 06 03 07,
    // NAK 02 00 02 15 03 14, initialisation 02 00 04 A0 30 37 03 A0).
    const unsigned char ack[] = {0x00, 0x02, 0x06, 0x03};
    const unsigned char nak[] = {0x00, 0x02, 0x15, 0x03};
    const unsigned char init[] = {0x00, 0x04, 0xA0, 0x30, 0x37, 0x03};
    // The LRC is the XOR of the bytes: 0x00^0x02^0x06^0x03 = 0x07; for init,
    // 0x04^0xA0^0x30^0x37^0x03 = 0xA0.
    EXPECT_EQ(GFGetLRC(ack, 4), 0x07);
    EXPECT_EQ(GFGetLRC(nak, 4), 0x14);
    EXPECT_EQ(GFGetLRC(init, 6), 0xA0);
}
