#include "relay/core/SharedRecords.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::string Pad(std::string s, size_t width)
{
    s.resize(width, ' ');
    return s;
}

// A card answer of a reader, 1219 bytes: certification number 16, entry letter, bytes 17 to 22,
// card data 100 at 23, the second field 40 at 123, the 4-digit length and EMV data from 163.
const std::string kCardAnswer = Pad("####QXREADER0001"
                                    "I"
                                    "N10Y00" +
                                        Pad("32ABCDEF", 100) + Pad("16TRACK2INFO", 40) + "0008EMV-DATA",
                                    1219);

// The record as its layout table gives it, over a share filled with 'Z' beyond the record.
struct Field
{
    size_t at;
    std::string text;
};

std::string ShareAfter(const std::vector<Field>& fields)
{
    std::string share(kEasyPayShareDataSize, 'Z');
    share.replace(0, 1415, std::string(1415, ' '));
    for (const Field& f : fields)
        share.replace(f.at, f.text.size(), f.text);
    return share;
}

TEST(EasyPayShare, WriterLaysOutTheCardReadAndThePosCode)
{
    struct Row
    {
        const char* name;
        bool (*write)(char* share);
        std::string share;
    };
    const Row rows[] = {
        {"card read on slot 2",
         [](char* share) { return WriteEasyPayShareCard(share, kCardAnswer, 2, "QXR1000001", "SN00000001"); },
         ShareAfter({{0, "C"}, {1, "02"}, {3, "QXR1000001"}, {13, "SN00000001"}, {23, kCardAnswer}})},
        // the identity is blank-padded and cut to its 10 bytes
        {"card read, short and long identity",
         [](char* share) { return WriteEasyPayShareCard(share, kCardAnswer, 13, "V1", "SERIAL-NUMBER-12"); },
         ShareAfter({{0, "C"}, {1, "13"}, {3, "V1"}, {13, "SERIAL-NUM"}, {23, kCardAnswer}})},
        {"code the POS gave",
         [](char* share) { return WriteEasyPayShareCode(share, 'Q', "0021QX-APPCARD-0000000001"); },
         ShareAfter({{0, "C"}, {1, "00"}, {39, "Q"}, {186, "0021QX-APPCARD-0000000001"}})},
        {"code longer than its field",
         [](char* share) { return WriteEasyPayShareCode(share, 'B', std::string(1100, '7')); },
         ShareAfter({{0, "C"}, {1, "00"}, {39, "B"}, {186, std::string(1024, '7')}})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // an earlier record's bytes do not survive the blank fill
        std::string share(kEasyPayShareDataSize, 'Z');
        ASSERT_TRUE(row.write(share.data()));
        EXPECT_EQ(share, row.share);
    }
    // the card answer lies where the credit job reads it: entry letter, card data, EMV length
    std::string share(kEasyPayShareDataSize, ' ');
    ASSERT_TRUE(WriteEasyPayShareCard(share.data(), kCardAnswer, 1, "", ""));
    EXPECT_EQ(share.substr(kEasyPayShareEntryOffset, 1), "I");
    EXPECT_EQ(share.substr(kEasyPayShareChipOffset, 1), "Y");
    EXPECT_EQ(share.substr(kEasyPayShareCardDataOffset, 8), "32ABCDEF");
    EXPECT_EQ(share.substr(kEasyPayShareCodeOffset, 12), "0008EMV-DATA");
}

TEST(EasyPayShare, WriterRefusesWhatIsNoCardReadAndLeavesTheShare)
{
    struct Row
    {
        const char* name;
        std::string answer;
        int slot;
    };
    const Row rows[] = {
        {"choice answer", Pad("A2", 204), 1},
        {"one byte too long", kCardAnswer + " ", 1},
        {"slot 100", kCardAnswer, 100},
        {"slot -1", kCardAnswer, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string share(kEasyPayShareDataSize, 'Z');
        EXPECT_FALSE(WriteEasyPayShareCard(share.data(), row.answer, row.slot, "QXR1000001", "SN00000001"));
        EXPECT_EQ(share, std::string(kEasyPayShareDataSize, 'Z'));
    }
    EXPECT_FALSE(WriteEasyPayShareCard(nullptr, kCardAnswer, 1, "", ""));
    EXPECT_FALSE(WriteEasyPayShareCode(nullptr, 'K', "0004CODE"));
}

} // namespace
