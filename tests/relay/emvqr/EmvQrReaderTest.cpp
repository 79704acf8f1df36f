/*
 * Tests CEmvQrReader::Parse by feeding it Base64 QR texts built from hand-assembled
 * tag-length-value payloads. Each test checks the result code, the chosen application kind, the
 * track-2 text and the rebuilt, re-encoded card application data. Hex turns readable byte lists
 * into bytes, App wraps objects in a 61 template, and Qr Base64-encodes a payload with the
 * product's own encoder. ParseWith runs Parse into guard-filled heap buffers and keeps the outputs
 * only on success. On failure it checks that both lengths were set to zero.
 */
#include "relay/jobs/EmvQrReader.h"

#include "relay/core/CommonFn.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// "85 05 43 ..." to bytes.
std::string Hex(const char* text)
{
    std::string bytes;
    int high = -1;
    for (const char* p = text; *p; ++p) {
        const char c = *p;
        // Only digits and uppercase A to F count, so spaces and any other character are skipped. A
        // lowercase digit would be dropped rather than read.
        int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (v < 0)
            continue;
        if (high < 0) {
            high = v;
        } else {
            // The first nibble of a pair is the high one, so "8 5" gives 0x85. A single nibble
            // left at the end is dropped.
            bytes += char(high << 4 | v);
            high = -1;
        }
    }
    return bytes;
}

// Input helpers: an application template around the given objects, and the QR text of a payload.
std::string App(const std::string& content)
{
    // The template length is one byte. For kUpiFull the content is 10 + 13 + 4 + 7 + 43 = 77
    // bytes, which gives the 61 4D seen in the rebuild test.
    return std::string(1, '\x61') + char(content.size()) + content;
}

std::string Qr(const std::string& payload)
{
    // Base64 needs 4 characters per started 3 bytes, which is at most 4 * (n + 2) / 3. The extra 8
    // is slack. For a 79-byte payload the buffer is 116 and the text 108.
    std::vector<char> text(4 * (payload.size() + 2) / 3 + 8);
    // The returned count is used as the text length, so no terminator is needed in the result.
    const int n = GFBase64Encode(payload.data(), int(payload.size()), text.data(), int(text.size()));
    return std::string(text.data(), std::size_t(n));
}

// Tag 85, length 5, ASCII "CPV01"; the result test shows any other format value gives 5.
const std::string kFormat = Hex("85 05 43 50 56 30 31");
const std::string kAidUpi1 = Hex("4F 08 A0 00 00 03 33 01 01 01");
const std::string kAidUpi2 = Hex("4F 08 A0 00 00 03 33 01 01 02");
const std::string kAidUpi3 = Hex("4F 08 A0 00 00 03 33 01 01 03");
// BC card identifier; the selection test shows it loses to any UnionPay template in the same
// payload.
const std::string kAidBc = Hex("4F 08 D4 10 00 00 01 40 10 00");
const std::string kAidOther = Hex("4F 08 A0 00 00 00 04 10 10 10");
// Tag 57 with 11 bytes: 16 PAN digits, separator D, expiry 2512 and one pad nibble F.
const std::string kTrack2 = Hex("57 0B 62 12 34 56 78 90 12 34 D2 51 2F");
const std::string kTrack2Bc = Hex("57 0B 94 10 12 34 56 78 90 12 D2 91 2F");
const std::string kPanSeq = Hex("5F 34 01 01");
const std::string k9F60 = Hex("9F 60 04 11 22 33 44");
const std::string kIccBody = Hex("9F 26 08 11 22 33 44 55 66 77 88 9F 27 01 80 9F 10 07 06 01 0A 03 A0 00 00 "
                                 "9F 36 02 00 01 82 02 7C 00 9F 37 04 AB CD EF 01");
// The 63 length 0x29 is 41, the byte count of kIccBody: 11 + 4 + 10 + 5 + 4 + 7.
const std::string kIcc = Hex("63 29") + kIccBody;
const std::string kUpiFull = App(kAidUpi1 + kTrack2 + kPanSeq + k9F60 + kIcc);
const std::string kBcFull = App(kAidBc + kTrack2Bc + kPanSeq + kIcc);

// The pad nibble F comes out as a NUL inside the reported length. That makes 22 characters for the
// 22 nibbles of kTrack2.
const std::string kTrack2Text = std::string("6212345678901234=2512") + '\0';
const std::string kTrack2TextBc = std::string("9410123456789012=2912") + '\0';

struct Parsed
{
    int Result = 0;
    std::string Kind;
    std::string CardApp;
    std::string Track2;
};

// Buffers of exactly the documented sizes, on the heap, so a write past them is caught.
Parsed ParseWith(CEmvQrReader& reader, const std::string& text)
{
    // Filling with '#' makes an unwritten terminator show as a failure instead of passing by
    // chance on zeroed memory.
    std::vector<char> kind(CEmvQrReader::kAppKindSize, '#');
    // One byte beyond the maximum text length leaves room for the terminator checked below.
    std::vector<char> cardApp(CEmvQrReader::kCardAppTextMax + 1, '#');
    std::vector<char> track2(CEmvQrReader::kTrack2TextMax + 1, '#');
    int cardAppLength = -1;
    int track2Length = -1;
    Parsed parsed;
    parsed.Result = reader.Parse(text.data(), int(text.size()), kind.data(), cardApp.data(), &cardAppLength,
                                 track2.data(), &track2Length);
    if (parsed.Result == CEmvQrReader::kParseOk) {
        // The kind is three letters and a NUL, so kAppKindSize must be at least 4.
        EXPECT_EQ(kind[3], '\0');
        EXPECT_EQ(cardApp[std::size_t(cardAppLength)], '\0');
        parsed.Kind.assign(kind.data(), 3);
        parsed.CardApp.assign(cardApp.data(), std::size_t(cardAppLength));
        parsed.Track2.assign(track2.data(), std::size_t(track2Length));
    } else {
        // On a failed parse both lengths must be reset from the -1 they start at, not left
        // untouched.
        EXPECT_EQ(cardAppLength, 0);
        EXPECT_EQ(track2Length, 0);
    }
    return parsed;
}

// A fresh reader per call, so no earlier parse can influence the result; the reuse test covers the
// shared case.
Parsed ParseText(const std::string& text)
{
    CEmvQrReader reader;
    return ParseWith(reader, text);
}

std::string Decode(const std::string& text)
{
    // Decoded data is at most three quarters of the text, so text.size() + 1 is always enough.
    std::vector<char> bytes(text.size() + 1);
    const int n = GFBase64Decode(text.data(), int(text.size()), bytes.data(), int(bytes.size()));
    return std::string(bytes.data(), std::size_t(n));
}

// Comparing hex strings makes a mismatch print as readable byte lists.
std::string ToHex(const std::string& bytes)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
        out += ' ';
    }
    return out;
}

} // namespace

TEST(EmvQrReaderResult, EachPayloadGivesItsResult)
{
    // Result 2 (the rebuilt data gave no Base64 text) cannot be reached: the rebuilt data is at
    // most 153 bytes and always encodes.
    const std::string track2Of20 = Hex("57 14") + std::string(20, '\x11');
    // The 9F10 value is 33 bytes, one more than the 32-byte 9F10 the consumer-presented test
    // accepts.
    const std::string iad33 = Hex("63 2E 9F 10 21") + std::string(33, '\x22') + Hex("9F 27 01 80 9F 36 02 00 01");
    struct Row
    {
        const char* Name;
        std::string Text;
        int Expected;
    };
    // As the rows show: 1 means success. 3 means text that is not Base64, empty, or decodes beyond
    // the buffer. 4 means a first tag other than 85. 5 means a format object other than exactly
    // CPV01. 6 means no usable application template. 7 means a malformed or unacceptable template.
    // 8 means the chosen template has no track-2. 1364 'A' characters decode to 1023 zero bytes
    // and 1368 decode to 1026, which separates 3 from 4.
    const Row rows[] = {
        {"complete UnionPay template", Qr(kFormat + kUpiFull), 1},
        {"common data and a short template are passed over", Qr(kFormat + Hex("62 05 5F 2D 02 6B 6F 61 00") + kUpiFull),
         1},
        {"text is not Base64", "QR*CODE!", 3},
        {"blank inside the text", "hQVD UFYwMQ==", 3},
        {"empty text", "", 3},
        {"decodes to 1026 bytes, more than the payload buffer", std::string(1368, 'A'), 3},
        {"1023 bytes fit the buffer, then the tag is wrong", std::string(1364, 'A'), 4},
        {"first tag 86", Qr(Hex("86 05 43 50 56 30 31") + kUpiFull), 4},
        {"format CPV02", Qr(Hex("85 05 43 50 56 30 32") + kUpiFull), 5},
        {"format CPV0 with length 4", Qr(Hex("85 04 43 50 56 30") + kUpiFull), 5},
        {"format CPV01 and one more byte", Qr(Hex("85 06 43 50 56 30 31 00") + kUpiFull), 5},
        {"format value cut by the end of the payload", Qr(Hex("85 05 43 50")), 5},
        {"only the format tag", Qr(Hex("85")), 5},
        {"format object only", Qr(kFormat), 6},
        {"common data template only", Qr(kFormat + Hex("62 05 5F 2D 02 6B 6F")), 6},
        {"template after a transparent template is not scanned", Qr(kFormat + Hex("64 03 9F 08 00") + kUpiFull), 6},
        {"tag 50 in the only template", Qr(kFormat + App(kAidUpi1 + Hex("50 03 55 50 49") + kTrack2 + kIcc)), 7},
        {"tag 50 beside an acceptable template", Qr(kFormat + kUpiFull + App(kAidBc + Hex("50 02 42 43") + kTrack2Bc)),
         7},
        {"tag 9F02 inside 63", Qr(kFormat + App(kAidUpi1 + kTrack2 + Hex("63 09 9F 02 06 00 00 00 00 10 00"))), 7},
        {"application not accepted", Qr(kFormat + App(kAidOther + kTrack2 + kPanSeq + kIcc)), 7},
        {"identifier equal in 7 bytes only",
         Qr(kFormat + App(Hex("4F 07 A0 00 00 03 33 01 01") + kTrack2 + kPanSeq + kIcc)), 7},
        {"identifier of 4 bytes", Qr(kFormat + App(Hex("4F 04 A0 00 00 03") + kTrack2 + kIcc)), 7},
        {"track-2 of 20 bytes", Qr(kFormat + App(kAidUpi1 + track2Of20 + kIcc)), 7},
        {"9F10 of 33 bytes", Qr(kFormat + App(kAidUpi1 + kTrack2 + iad33)), 7},
        {"5F34 of 2 bytes", Qr(kFormat + App(kAidUpi1 + kTrack2 + Hex("5F 34 02 00 01") + kIcc)), 7},
        // 57 claims 11 bytes, the template holds 2 of them; the rest follows outside it
        {"length byte runs past the template",
         Qr(kFormat + Hex("61 0E") + kAidUpi1 + Hex("57 0B 62 12 34 56 78 90 12 34 D2 51 2F")), 7},
        {"63 runs past the template", Qr(kFormat + App(kAidUpi1 + kTrack2 + Hex("63 30") + kIccBody)), 7},
        {"object runs past 63", Qr(kFormat + App(kAidUpi1 + kTrack2 + Hex("63 05 9F 26 08 11 22"))), 7},
        {"template runs past the payload", Qr(kFormat + Hex("61 4D") + kAidUpi1 + kTrack2), 7},
        {"template length byte missing", Qr(kFormat + Hex("61")), 7},
        {"chosen template without track-2", Qr(kFormat + App(kAidUpi1 + kPanSeq + k9F60 + kIcc)), 8},
    };
    // SCOPED_TRACE puts the row name into every failure message of the iteration.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(ParseText(row.Text).Result, row.Expected);
    }
}

// The rows pin these rules: a UnionPay template wins even when it comes later, and among templates
// of one kind the first wins. Unaccepted templates are passed over. An identifier longer than 8
// bytes counts when its first 8 bytes match, while 7 matching bytes give result 7 in the result
// test.
TEST(EmvQrReaderSelection, UnionPayBeforeBcCard)
{
    const std::string upiTrack2 = Hex("57 0B 62 99 88 77 66 55 44 33 D2 61 2F");
    struct Row
    {
        const char* Name;
        std::string Payload;
        const char* Kind;
        std::string Track2;
    };
    const Row rows[] = {
        {"BC card first, UnionPay second", kFormat + kBcFull + kUpiFull, "UPI", kTrack2Text},
        {"not accepted first, BC card second", kFormat + App(kAidOther + kTrack2 + kIcc) + kBcFull, "BCC",
         kTrack2TextBc},
        {"BC card only", kFormat + kBcFull, "BCC", kTrack2TextBc},
        {"UnionPay A000000333010102", kFormat + App(kAidUpi2 + kTrack2 + kIcc), "UPI", kTrack2Text},
        {"UnionPay A000000333010103", kFormat + App(kAidUpi3 + kTrack2 + kIcc), "UPI", kTrack2Text},
        {"first of two UnionPay templates", kFormat + kUpiFull + App(kAidUpi2 + upiTrack2 + kIcc), "UPI", kTrack2Text},
        {"first of two BC card templates", kFormat + kBcFull + App(kAidBc + kTrack2 + kIcc), "BCC", kTrack2TextBc},
        {"identifier longer than 8 bytes beginning with an accepted one",
         kFormat + App(Hex("4F 09 A0 00 00 03 33 01 01 01 07") + kTrack2 + kIcc), "UPI", kTrack2Text},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        const Parsed parsed = ParseText(Qr(row.Payload));
        ASSERT_EQ(parsed.Result, 1);
        EXPECT_EQ(parsed.Kind, row.Kind);
        EXPECT_EQ(parsed.Track2, row.Track2);
    }
}

// The rebuilt data holds the format object and only the chosen template. Its objects come in the
// fixed order 4F, 57, 5F34, 9F60, 63, whatever their input order. A missing 9F60, 5F34 or 9F10 is
// written with length 0, and the enclosing lengths are recomputed. Dropping 9F60 04 11 22 33 44 (7
// bytes) for 9F 60 00 (3 bytes) turns 61 4D (77) into 61 49 (73).
TEST(EmvQrReaderRebuild, TemplateBytesAndBase64)
{
    const std::string complete = "85 05 43 50 56 30 31 61 4D 4F 08 A0 00 00 03 33 01 01 01 "
                                 "57 0B 62 12 34 56 78 90 12 34 D2 51 2F 5F 34 01 01 9F 60 04 11 22 33 44 "
                                 "63 29 9F 26 08 11 22 33 44 55 66 77 88 9F 27 01 80 "
                                 "9F 10 07 06 01 0A 03 A0 00 00 9F 36 02 00 01 82 02 7C 00 9F 37 04 AB CD EF 01";
    const char* completeBase64 = "hQVDUFYwMWFNTwigAAADMwEBAVcLYhI0VniQEjTSUS9fNAEBn2AEESIzRGMpnyYIESIzRFVmd4ifJwG"
                                 "AnxAHBgEKA6AAAJ82AgABggJ8AJ83BKvN7wE=";
    struct Row
    {
        const char* Name;
        std::string Payload;
        std::string Expected;
        const char* Base64;
    };
    // In the last row, 63 grows from 0x1F (31) to 0x22 (34) by the added 9F 10 00. The 61 length
    // becomes 10 + 13 + 3 + 7 + 2 + 34 = 69, which is 0x45.
    const Row rows[] = {
        {"complete template carried unchanged", kFormat + kUpiFull, Hex(complete.c_str()), completeBase64},
        {"objects in another order come back in template order",
         kFormat + App(kIcc + k9F60 + kPanSeq + kTrack2 + kAidUpi1), Hex(complete.c_str()), completeBase64},
        {"only the chosen template", kFormat + kBcFull + kUpiFull, Hex(complete.c_str()), completeBase64},
        {"no 9F60: 9F 60 00 added and the 61 length 3 more", kFormat + App(kAidUpi1 + kTrack2 + kPanSeq + kIcc),
         Hex("85 05 43 50 56 30 31 61 49 4F 08 A0 00 00 03 33 01 01 01 "
             "57 0B 62 12 34 56 78 90 12 34 D2 51 2F 5F 34 01 01 9F 60 00 "
             "63 29 9F 26 08 11 22 33 44 55 66 77 88 9F 27 01 80 "
             "9F 10 07 06 01 0A 03 A0 00 00 9F 36 02 00 01 82 02 7C 00 9F 37 04 AB CD EF 01"),
         "hQVDUFYwMWFJTwigAAADMwEBAVcLYhI0VniQEjTSUS9fNAEBn2AAYymfJggRIjNEVWZ3iJ8nAYCfEAcGAQoDoAAAnzYCAAGCAnwAnzcE"
         "q83vAQ=="},
        {"no 5F34 and no 9F10: empty objects, 61 and 63 lengths agree with the content",
         kFormat + App(kAidUpi1 + kTrack2 + k9F60 +
                       Hex("63 1F 9F 26 08 11 22 33 44 55 66 77 88 9F 27 01 80 9F 36 02 00 01 82 02 7C 00 "
                           "9F 37 04 AB CD EF 01")),
         Hex("85 05 43 50 56 30 31 61 45 4F 08 A0 00 00 03 33 01 01 01 "
             "57 0B 62 12 34 56 78 90 12 34 D2 51 2F 5F 34 00 9F 60 04 11 22 33 44 "
             "63 22 9F 26 08 11 22 33 44 55 66 77 88 9F 27 01 80 "
             "9F 10 00 9F 36 02 00 01 82 02 7C 00 9F 37 04 AB CD EF 01"),
         "hQVDUFYwMWFFTwigAAADMwEBAVcLYhI0VniQEjTSUS9fNACfYAQRIjNEYyKfJggRIjNEVWZ3iJ8nAYCfEACfNgIAAYICfACfNwSrze8B"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        const Parsed parsed = ParseText(Qr(row.Payload));
        ASSERT_EQ(parsed.Result, 1);
        EXPECT_EQ(parsed.CardApp, row.Base64);
        // Checking both the Base64 text and its decoded bytes shows that the encoding and the
        // content each match.
        EXPECT_EQ(ToHex(Decode(parsed.CardApp)), ToHex(row.Expected));
    }
}

TEST(EmvQrReaderTrack2, TextFromTrack2Bytes)
{
    struct Row
    {
        const char* Name;
        std::string Track2;
        std::string Text;
    };
    // Each nibble gives one character: D becomes '=' and a pad F a NUL. A 13-byte field gives 26
    // characters, the last a NUL. A 19-byte field without pad gives 38 characters and no NUL.
    const Row rows[] = {
        {"16 digits, expiry, one pad nibble", Hex("57 0B 62 12 34 56 78 90 12 34 D2 51 2F"),
         std::string("6212345678901234=2512") + '\0'},
        {"17 digits, expiry, service code, pad", Hex("57 0D 62 12 34 56 78 90 12 34 5D 25 12 10 1F"),
         std::string("62123456789012345=2512101") + '\0'},
        {"19 bytes without pad", Hex("57 13 62 50 94 70 00 00 00 14 D3 01 21 01 12 34 56 78 90 12 34"),
         "6250947000000014=301210112345678901234"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        const Parsed parsed = ParseText(Qr(kFormat + App(kAidUpi1 + row.Track2 + kIcc)));
        ASSERT_EQ(parsed.Result, 1);
        EXPECT_EQ(parsed.Track2, row.Text);
        EXPECT_EQ(parsed.Track2.size(), row.Text.size());
    }
}

// A consumer-presented code as a wallet shows it: a BC card application and a UnionPay one, a common
// data template (cardholder name, language, issuer URL) and a common transparent template.
TEST(EmvQrReaderConsumerPresented, TwoApplicationsWithCommonData)
{
    // The expected rebuild shows the common templates 62 and 64 and the BC card template dropped.
    // The UnionPay template gains an empty 9F60, and its 32-byte 9F10 is kept whole.
    const std::string qr =
        "hQVDUFYwMWExTwjUEAAAAUAQAFcLlBASNFZ4kBLSkS9fNAEBn2ACAQJjD58mCAECAwQFBgcInycBQGFnTwigAAADMwEBAVcTYlCUcAAAAB"
        "TTASEBEjRWeJASNF80AQBjQp8mCDxaHneQC00hnycBgJ8QIAYBCgOgAAAKAQAAAAAAEjRWeJCrze8AESIzRFVmd4iZnzYCACqCAhwAnzc"
        "EEjRWeGIuXyAMSE9ORy9HSUxET05HXy0Ea29lbl9QFWh0dHBzOi8vYmFuay5leGFtcGxlL2QFnwgCADA=";
    const Parsed parsed = ParseText(qr);
    ASSERT_EQ(parsed.Result, 1);
    EXPECT_EQ(parsed.Kind, "UPI");
    EXPECT_EQ(parsed.Track2, "6250947000000014=301210112345678901234");
    EXPECT_EQ(parsed.CardApp,
              "hQVDUFYwMWFqTwigAAADMwEBAVcTYlCUcAAAABTTASEBEjRWeJASNF80AQCfYABjQp8mCDxaHneQC00hnycBgJ8QIAYBCgOgAAAKAQ"
              "AAAAAAEjRWeJCrze8AESIzRFVmd4iZnzYCACqCAhwAnzcEEjRWeA==");
    EXPECT_EQ(
        ToHex(Decode(parsed.CardApp)),
        ToHex(Hex("85 05 43 50 56 30 31 61 6A 4F 08 A0 00 00 03 33 01 01 01 "
                  "57 13 62 50 94 70 00 00 00 14 D3 01 21 01 12 34 56 78 90 12 34 5F 34 01 00 9F 60 00 "
                  "63 42 9F 26 08 3C 5A 1E 77 90 0B 4D 21 9F 27 01 80 9F 10 20 "
                  "06 01 0A 03 A0 00 00 0A 01 00 00 00 00 00 12 34 56 78 90 AB CD EF 00 11 22 33 44 55 66 77 88 99 "
                  "9F 36 02 00 2A 82 02 1C 00 9F 37 04 12 34 56 78")));
}

// One reader is parsed three times. Each parse must reflect only its own text: the kind changes
// with the payload, and a template without track-2 gives 8 even though the previous parse produced
// one.
TEST(EmvQrReaderReuse, NothingOfOneParseReachesTheNext)
{
    CEmvQrReader reader;
    const Parsed first = ParseWith(reader, Qr(kFormat + kUpiFull));
    ASSERT_EQ(first.Result, 1);
    EXPECT_EQ(first.Kind, "UPI");
    const Parsed second = ParseWith(reader, Qr(kFormat + kBcFull));
    ASSERT_EQ(second.Result, 1);
    EXPECT_EQ(second.Kind, "BCC");
    EXPECT_EQ(second.Track2, kTrack2TextBc);
    // no track-2 this time: the last one's text must not count
    EXPECT_EQ(ParseWith(reader, Qr(kFormat + App(kAidUpi1 + kIcc))).Result, 8);
}
