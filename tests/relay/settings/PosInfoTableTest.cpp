/*
 * Tests the in-memory POS info table and its copy in the settings store. Each entry holds a
 * 10-byte terminal id, a 16-byte unique number, a 42-byte device number and a 1-byte option, all
 * space-padded with no terminators. SavePosInfoTable writes them as POSINFO texts plus POSCOUNT,
 * and LoadPosInfoTable splits those texts back at fixed positions. The helpers build fields at
 * exactly these widths, so their data() pointers serve as the fixed-size buffers the add, get, set
 * and find calls take, and SetUp blanks the table before each test.
 */
#include "relay/core/PosInfoTable.h"

#include "relay/core/Settings.h"
#include "tests/relay/settings/SettingsStoreUtil.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

using namespace settingstest;

namespace {

const std::string kKey = kRegKeyPosInfo;

struct Fields
{
    std::string tid, uniqueNo, deviceNo, option;
};

// Pads with spaces, then cuts to width: Pad("T3", 10) gives T3 and eight spaces, and a longer text
// loses its tail.
std::string Pad(const std::string& s, std::size_t width)
{
    return (s + std::string(width, ' ')).substr(0, width);
}

Fields Make(const std::string& tid, const std::string& uniqueNo, const std::string& deviceNo, const std::string& opt)
{
    return {Pad(tid, 10), Pad(uniqueNo, 16), Pad(deviceNo, 42), Pad(opt, 1)};
}

int Add(const Fields& f)
{
    return AddPosInfoEntry(f.tid.data(), f.uniqueNo.data(), f.deviceNo.data(), f.option.data());
}

Fields EntryOf(int index)
{
    const PosInfoEntry& e = PosInfoTable[index];
    return {std::string(e.TerminalId, 10), std::string(e.PosUniqueNo, 16), std::string(e.PosDeviceNo, 42),
            std::string(e.Option, 1)};
}

void ExpectFields(const Fields& got, const Fields& want)
{
    EXPECT_EQ(got.tid, want.tid);
    EXPECT_EQ(got.uniqueNo, want.uniqueNo);
    EXPECT_EQ(got.deviceNo, want.deviceNo);
    EXPECT_EQ(got.option, want.option);
}

// A free table is spaces in every byte of every entry, separators included, not just blank fields.
bool AllFree()
{
    for (const PosInfoEntry& e : PosInfoTable)
        if (std::string(reinterpret_cast<const char*>(&e), sizeof e) != std::string(sizeof e, ' '))
            return false;
    return true;
}

class PosInfoTest : public ::testing::Test
{
protected:
    void SetUp() override { BlankPosInfoTable(); }
};

} // namespace

TEST_F(PosInfoTest, FreshInstallationIsEmpty)
{
    LoadPosInfoTable(); // key absent
    EXPECT_TRUE(AllFree());
    CreateRegistryDefaults();
    LoadPosInfoTable();
    EXPECT_TRUE(AllFree());
    // With nothing stored the count is zero, so even index 0 is out of reach.
    EXPECT_EQ(GetPosInfoEntry(0, nullptr, nullptr, nullptr, nullptr), -1);
}

TEST_F(PosInfoTest, SaveWritesTheRegistryFormAndLoadRestoresIt)
{
    const Fields rows[] = {
        Make("1000000001", "UNIQUE0000000001", "DEVICE-A", "Y"),
        Make("1000000002", "UNIQUE0000000002", std::string(42, 'D'), "N"),
        Make("T3", "U3", "D3", " "),
    };
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Add(rows[i]), i);
    EXPECT_TRUE(SavePosInfoTable());

    // Unique number before device number in the stored text.
    EXPECT_EQ(Stored(kKey, "POSINFO1"), Sz("1000000001UNIQUE0000000001DEVICE-A" + std::string(34, ' ') + "Y"));
    EXPECT_EQ(Stored(kKey, "POSINFO2"), Sz("1000000002UNIQUE0000000002" + std::string(42, 'D') + "N"));
    // T3 and U3 are padded to 10 and 16; D3 takes 40 spaces to reach 42, and the blank option adds
    // one more, hence 41.
    EXPECT_EQ(Stored(kKey, "POSINFO3"), Sz("T3        U3              D3" + std::string(41, ' ')));
    EXPECT_EQ(Stored(kKey, "POSINFO4"), Sz(""));
    EXPECT_EQ(Stored(kKey, "POSINFO25"), Sz(""));
    // POSCOUNT counts the three entries added, while unused slots are stored as empty texts.
    EXPECT_EQ(Stored(kKey, "POSCOUNT"), Dword(3));

    PosInfoEntry saved[kPosInfoCount];
    std::memcpy(saved, PosInfoTable, sizeof saved);
    BlankPosInfoTable();
    LoadPosInfoTable();
    // A save and load round trip restores the table byte for byte, separators included.
    EXPECT_EQ(std::memcmp(saved, PosInfoTable, sizeof saved), 0);

    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Buffers start as '#', so any byte the call leaves unwritten shows in the comparison.
        Fields out{std::string(10, '#'), std::string(16, '#'), std::string(42, '#'), "#"};
        EXPECT_EQ(GetPosInfoEntry(i, out.tid.data(), out.uniqueNo.data(), out.deviceNo.data(), out.option.data()), i);
        ExpectFields(out, rows[i]);
    }
    // The count is the stored one: an unsaved fourth entry is not reached.
    EXPECT_EQ(Add(Make("T4", "U4", "D4", "4")), 3);
    std::string tid(10, '#');
    EXPECT_EQ(GetPosInfoEntry(3, tid.data(), nullptr, nullptr, nullptr), -1);
    // A rejected index writes nothing to the output buffer.
    EXPECT_EQ(tid, std::string(10, '#'));
    EXPECT_EQ(GetPosInfoEntry(-1, nullptr, nullptr, nullptr, nullptr), -1);

    // Clearing blanks memory only.
    ClearPosInfoTable();
    EXPECT_TRUE(AllFree());
    EXPECT_EQ(Stored(kKey, "POSCOUNT"), Dword(3));
}

TEST_F(PosInfoTest, SaveIsAllOrNothing)
{
    Add(Make("1000000001", "UNIQUE0000000001", "DEVICE-A", "1"));
    ASSERT_TRUE(SavePosInfoTable());
    const auto first = Stored(kKey, "POSINFO1");

    // A second entry saved while another program holds a write transaction on the store: neither
    // the entry nor the count is written, memory keeps both entries, and a later save takes them.
    Add(Make("1000000002", "UNIQUE0000000002", "DEVICE-B", "1"));
    PosInfoEntry inMemory[kPosInfoCount];
    std::memcpy(inMemory, PosInfoTable, sizeof inMemory);
    // A second handle on the same store file. Inside its Batch it holds the write transaction, so
    // SavePosInfoTable running there cannot write.
    qx::SettingsStore other(Store().Path());
    bool saved = true;
    ASSERT_EQ(other.Batch([&] {
        saved = SavePosInfoTable();
        return true;
    }),
              qx::StoreStatus::Ok);
    // The save reports failure rather than writing part of the table.
    EXPECT_FALSE(saved);
    EXPECT_EQ(Stored(kKey, "POSINFO1"), first);
    EXPECT_EQ(Stored(kKey, "POSINFO2"), Sz(""));
    EXPECT_EQ(Stored(kKey, "POSCOUNT"), Dword(1));
    // A failed save leaves memory as it was, so the retry below has both entries to write.
    EXPECT_EQ(std::memcmp(inMemory, PosInfoTable, sizeof inMemory), 0);

    EXPECT_TRUE(SavePosInfoTable());
    EXPECT_EQ(Stored(kKey, "POSINFO2"), Sz("1000000002UNIQUE0000000002DEVICE-B" + std::string(34, ' ') + "1"));
    EXPECT_EQ(Stored(kKey, "POSCOUNT"), Dword(2));
}

TEST_F(PosInfoTest, StoredTextsSplitAtFixedPositions)
{
    struct Row
    {
        const char* name;
        std::string stored;
        Fields expected;
    };
    // 10 + 16 + 42 + 1 = 69 characters: one full entry text with every field at its width.
    const std::string full = "ABCDEFGHIJ0123456789ABCDEF" + Pad("device number", 42) + "O";
    const Row rows[] = {
        {"full", full, Make("ABCDEFGHIJ", "0123456789ABCDEF", "device number", "O")},
        {"whiteSpaceAround", " \t" + full + "  \r\n", Make("ABCDEFGHIJ", "0123456789ABCDEF", "device number", "O")},
        {"longerIsCut", full + "EXTRA", Make("ABCDEFGHIJ", "0123456789ABCDEF", "device number", "O")},
        {"short", "TID12", Make("TID12", "", "", "")},
        {"endsInUniqueNo", "ABCDEFGHIJ0123", Make("ABCDEFGHIJ", "0123", "", "")},
        {"onlyBlanks", std::string(69, ' '), Make("", "", "", "")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Put(kKey, "POSINFO2", Sz(row.stored));
        // Filling with 'x' makes visible any byte the loader leaves alone.
        std::memset(PosInfoTable, 'x', sizeof PosInfoTable);
        LoadPosInfoTable();
        ExpectFields(EntryOf(1), row.expected);
        // An all-space text leaves Sep1 a space, and any other text leaves the 'x' fill in the
        // separator.
        EXPECT_EQ(PosInfoTable[1].Sep1, row.stored.find_first_not_of(' ') == std::string::npos ? ' ' : 'x')
            << "separators are kept";
        // Entry 0 reads back as blank fields despite the 'x' fill.
        ExpectFields(EntryOf(0), Make("", "", "", ""));
    }
}

TEST_F(PosInfoTest, AddFillsTheFirstFreeEntryUntilFull)
{
    for (int i = 0; i < kPosInfoCount; ++i)
        EXPECT_EQ(Add(Make(std::to_string(1000 + i), "U", "D", "O")), i);
    PosInfoEntry full[kPosInfoCount];
    std::memcpy(full, PosInfoTable, sizeof full);
    // A full table reports 26 and stays unchanged.
    EXPECT_EQ(Add(Make("NEW", "U", "D", "O")), 26);
    EXPECT_EQ(std::memcmp(full, PosInfoTable, sizeof full), 0);

    // A freed entry in the middle is the next one filled.
    std::memset(PosInfoTable[7].TerminalId, ' ', 10);
    EXPECT_EQ(Add(Make("NEW", "U", "D", "O")), 7);
    const Fields f = Make("X", "U", "D", "O");
    EXPECT_EQ(AddPosInfoEntry(nullptr, f.uniqueNo.data(), f.deviceNo.data(), f.option.data()), -1);
    EXPECT_EQ(AddPosInfoEntry(f.tid.data(), f.uniqueNo.data(), f.deviceNo.data(), nullptr), -1);
}

TEST_F(PosInfoTest, FindComparesAllTenBytesAndSkipsFreeEntries)
{
    Add(Make("1234567890", "UNIQUE-A", "D", "O"));
    // Padding makes this id 123456789 and a space, which the trailingBlank row matches.
    Add(Make("123456789", "UNIQUE-B", "D", "O"));
    Add(Make("ABCDEFGHIJ", "UNIQUE-C", "D", "O"));
    // Same id as entry 0; the search returns the first match, index 0.
    Add(Make("1234567890", "UNIQUE-DUPLICATE", "D", "O"));

    struct Row
    {
        const char* name;
        std::string tid;
        int index;
    };
    const Row rows[] = {
        {"exact", "1234567890", 0},
        {"trailingBlank", "123456789 ", 1},
        {"digitAgainstBlank", "1234567891", -1},
        {"upperCase", "ABCDEFGHIJ", 2},
        {"lowerCase", "abcdefghij", -1},
        {"blankMatchesNoFreeEntry", std::string(10, ' '), -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string out(16, '#');
        EXPECT_EQ(FindPosInfoByTid(row.tid.data(), out.data()), row.index);
        // On a match the 16-byte unique number is copied out; with no match the buffer stays
        // untouched.
        EXPECT_EQ(out, row.index < 0 ? std::string(16, '#') : EntryOf(row.index).uniqueNo);
    }
    EXPECT_EQ(FindPosInfoByTid("1234567890", nullptr), 0);
    EXPECT_EQ(FindPosInfoByTid(nullptr, nullptr), -1);
}

TEST_F(PosInfoTest, SetOverwritesOnlyValidIndexes)
{
    const Fields f = Make("SETTID", "SETUNIQUE", "SETDEVICE", "S");
    const char* a[] = {f.tid.data(), f.uniqueNo.data(), f.deviceNo.data(), f.option.data()};
    EXPECT_EQ(SetPosInfoEntry(24, a[0], a[1], a[2], a[3]), 24);
    ExpectFields(EntryOf(24), f);
    PosInfoEntry before[kPosInfoCount];
    std::memcpy(before, PosInfoTable, sizeof before);
    for (int index : {25, -1}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(SetPosInfoEntry(index, a[0], a[1], a[2], a[3]), -1);
    }
    EXPECT_EQ(SetPosInfoEntry(0, a[0], nullptr, a[2], a[3]), -1);
    // Rejected calls leave the whole table as it was.
    EXPECT_EQ(std::memcmp(before, PosInfoTable, sizeof before), 0);
}
