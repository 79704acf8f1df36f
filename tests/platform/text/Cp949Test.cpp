/*
 * Tests the qx conversions between UTF-8 or QString and CP949 in both directions. The first test
 * round-trips one shared table of sample texts. Other tests check that Qt's windows-949 decoder
 * exists, that U+FFFD replaces bad or cut CP949 input, that '?' replaces bad or unencodable UTF-8,
 * and that long input converts whole. Each table-driven loop wraps its row in SCOPED_TRACE, so a
 * failure names the row.
 */
#include "platform/Cp949.h"

#include <QString>
#include <QStringDecoder>
#include <gtest/gtest.h>

namespace {

// Reinterprets the char8_t bytes as char without re-encoding, keeping the size (zero for the empty
// row), because the qx functions and the comparisons work on std::string.
std::string U8(std::u8string_view s)
{
    return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

// One sample text given in both encodings; name labels the trace.
struct TextRow
{
    const char* name;
    std::u8string_view utf8;
    std::string_view cp949;
};

// CP949 bytes from the code page's table; 0x8C63 is a UHC pair outside KS X 1001.
const TextRow kTexts[] = {
    {"ascii", u8"ABC 123", "ABC 123"},
    {"hangul", u8"완료", "\xBF\xCF\xB7\xE1"},
    {"uhcPair", u8"똠", "\x8C\x63"},
    {"mixed", u8"금액:1,000", "\xB1\xDD\xBE\xD7:1,000"},
    {"empty", u8"", ""},
};

} // namespace

TEST(Cp949, RoundTripsKnownText)
{
    for (const TextRow& row : kTexts) {
        SCOPED_TRACE(row.name);
        // Each row is checked four ways, so the std::string path and the QString display path must
        // both match the same table in both directions.
        EXPECT_EQ(qx::Utf8ToCp949(U8(row.utf8)), row.cp949);
        EXPECT_EQ(qx::Cp949ToUtf8(row.cp949), U8(row.utf8));
        EXPECT_EQ(qx::Cp949ToQString(row.cp949), QString::fromUtf8(U8(row.utf8)));
        EXPECT_EQ(qx::QStringToCp949(QString::fromUtf8(U8(row.utf8))), row.cp949);
    }
}

TEST(Cp949, QtDecoderNamedWindows949HoldsUhc)
{
    // The display path depends on this decoder; ICU's "CP949" (IBM-949) would fail on 0x8C63.
    QStringDecoder decoder("windows-949");
    // ASSERT stops the test here if Qt lacks the codec, so the following check never runs against
    // an invalid decoder.
    ASSERT_TRUE(decoder.isValid());
    EXPECT_EQ(qx::Cp949ToQString("\x8C\x63"), QStringView(u"똠").toString());
}

TEST(Cp949, BadOrCutSequencesAreSubstitutedNotDropped)
{
    struct Row
    {
        const char* name;
        std::string_view cp949;
        std::u8string_view utf8;
    };
    // Each expected output keeps the valid part and puts one U+FFFD where the bad part was. In
    // leadThenBlank, the space after the lead byte is not taken as a trail byte, so " x" survives.
    const Row rows[] = {
        {"cutTrailingLead", "\xBF\xCF\xBF", u8"완\uFFFD"},
        {"loneLead", "\xBF", u8"\uFFFD"},
        {"leadThenBlank", "\x81 x", u8"\uFFFD x"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(qx::Cp949ToUtf8(row.cp949), U8(row.utf8));
        // Both decoders must give the same substituted text for each row.
        EXPECT_EQ(qx::Cp949ToQString(row.cp949), QString::fromUtf8(U8(row.utf8)));
    }
    // A byte no table holds (the display decoder maps 0x80 to U+0080 of its own accord).
    EXPECT_EQ(qx::Cp949ToUtf8("A\x80"
                              "B"),
              U8(u8"A\uFFFDB"));
}

TEST(Cp949, BadOrUnencodableUtf8BecomesQuestionMark)
{
    struct Row
    {
        const char* name;
        std::string utf8;
        std::string_view cp949;
    };
    // Each byte of an invalid sequence gives its own '?': two for overlong, three for surrogate. A
    // sequence cut off at the end gives one '?'. In cutThenText, the cut sequence gives one '?'
    // and the following character is still encoded.
    const Row rows[] = {
        {"cutAtEnd", "A\xEC\x99", "A?"}, // first two bytes of U+C644
        {"invalidByte",
         "A\xFF"
         "B",
         "A?B"},
        {"overlong",
         "A\xC0\xAF"
         "B",
         "A??B"},
        {"surrogate",
         "A\xED\xA0\x80"
         "B",
         "A???B"},
        {"notInCp949", U8(u8"A\U0001F600B"), "A?B"}, // one '?' for the whole character
        {"cutThenText", std::string("\xEC\x99") + U8(u8"완"), "?\xBF\xCF"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(qx::Utf8ToCp949(row.utf8), row.cp949);
    }
    // On the QString path, a character outside the BMP (a surrogate pair in UTF-16) also becomes a
    // single '?'.
    EXPECT_EQ(qx::QStringToCp949(QStringView(u"A\U0001F600").toString()), "A?");
}

TEST(Cp949, LongTextCrossesConversionBuffers)
{
    std::string utf8;
    std::string cp949;
    // 3000 repetitions make 9000 UTF-8 bytes and 6000 CP949 bytes, and both directions must match
    // over the full length.
    for (int i = 0; i < 3000; ++i) {
        utf8 += U8(u8"완");
        cp949 += "\xBF\xCF";
    }
    EXPECT_EQ(qx::Utf8ToCp949(utf8), cp949);
    EXPECT_EQ(qx::Cp949ToUtf8(cp949), utf8);
}
