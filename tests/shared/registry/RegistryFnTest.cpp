/*
 * Checks the registry helpers GFGetRegString, GFGetRegDword, GFSetRegString and GFSetRegDword
 * against the process-wide SettingsStore. Each table row plants raw typed bytes under its own
 * value name with SetValue, calls a helper, and compares the result or the bytes read back through
 * QueryValue. Reads turn text into the part before its first zero, binary into hex and a DWORD
 * into decimal. Writes happen only when the held value reads as empty text, or when forced. A
 * spawned child points the store at a path that cannot be created and checks that every helper
 * then gives 0 or an empty string.
 */
#include "shared/common/RegistryFn.h"

#include "platform/SettingsStore.h"
#include "tests/fixtures/TestEnv.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>

namespace {

using qx::RegValue;
using namespace std::string_literals;

qx::SettingsStore& Store()
{
    return qx::SettingsStore::Process();
}

// Returns the raw stored value, or nullopt when QueryValue reports anything but Ok, so an expected
// nullopt means the name was never written.
std::optional<RegValue> Stored(const std::string& key, const std::string& name)
{
    RegValue v;
    if (Store().QueryValue(key, name, v) != qx::StoreStatus::Ok)
        return std::nullopt;
    return v;
}

const std::string kKey = kRegKeyInfo;

TEST(RegistryFnRead, ValuesReadByTheirType)
{
    struct Row
    {
        const char* name;
        std::optional<RegValue> stored; // none: the value is absent
        std::string text;
        DWORD number;
    };
    // Each row uses its own value name, so rows never see one another's values; text is what
    // GFGetRegString must return and number what GFGetRegDword must return. Text types read up to
    // the first zero byte, and a 512-character text reads as empty while 511 still reads;
    // non-DWORD types give 0 as a number. DWORD bytes are little-endian, so 01 02 03 04 gives
    // 0x04030201, printed as 67305985; an all-ones DWORD prints as -1 because the text is signed.
    const Row rows[] = {
        {"absent", std::nullopt, "", 0},
        {"emptyText", RegValue{REG_SZ, "\0"s}, "", 0},
        {"text", RegValue{REG_SZ, "SERVER\0"s}, "SERVER", 0},
        {"textUpToFirstZero", RegValue{REG_SZ, "ab\0cd\0"s}, "ab", 0},
        {"textWithoutTerminator", RegValue{REG_SZ, "abc"s}, "abc", 0},
        {"expandText", RegValue{REG_EXPAND_SZ, "%HOME%\0"s}, "%HOME%", 0},
        {"text511", RegValue{REG_SZ, std::string(511, 'x') + '\0'}, std::string(511, 'x'), 0},
        {"text512", RegValue{REG_SZ, std::string(512, 'x') + '\0'}, "", 0},
        {"binary", RegValue{REG_BINARY, "\x0a\xff"s}, "0aff", 0},
        {"binaryEmpty", RegValue{REG_BINARY, ""s}, "", 0},
        {"dwordSeven", RegValue{REG_DWORD, "\x07\0\0\0"s}, "7", 7},
        {"dwordZeroIsNotEmpty", RegValue{REG_DWORD, "\0\0\0\0"s}, "0", 0},
        {"dwordHighBitPrintsNegative", RegValue{REG_DWORD, "\xff\xff\xff\xff"s}, "-1", 0xFFFFFFFFu},
        {"dwordLittleEndian", RegValue{REG_DWORD, "\x01\x02\x03\x04"s}, "67305985", 0x04030201u},
        {"bigEndianTypeReadLittleEndian", RegValue{REG_DWORD_BIG_ENDIAN, "\x07\0\0\0"s}, "7", 7},
        {"otherType", RegValue{7, "a\0\0"s}, "", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The absent row writes nothing, so both reads must fall back to an empty string and 0.
        if (row.stored) {
            ASSERT_EQ(Store().SetValue(kKey, row.name, *row.stored), qx::StoreStatus::Ok);
        }
        EXPECT_EQ(GFGetRegString(kKey, row.name), row.text);
        EXPECT_EQ(GFGetRegDword(kKey, row.name), row.number);
    }
    // A key that does not exist reads the same as a missing value.
    EXPECT_EQ(GFGetRegString("SOFTWARE\\NOSUCHKEY", "text"), "");
    EXPECT_EQ(GFGetRegDword("SOFTWARE\\NOSUCHKEY", "dwordSeven"), 0u);
}

TEST(RegistryFnSet, StringWrittenOnlyWhenEmptyOrForced)
{
    struct Row
    {
        const char* name;
        std::optional<RegValue> before;
        const char* text;
        int length;
        int force;
        int result;
        std::optional<RegValue> after;
    };
    // A value is written only when the held one reads as empty text through GFGetRegString, or
    // when force is 1; a held DWORD zero reads as "0", so it is kept. The result is 1 even when
    // nothing is written. The text is cut or zero-padded to length bytes and a terminator is
    // added, so "ab" with length 5 stores a, b and four zeros. A negative length returns 0 and
    // writes nothing, even when forced.
    const Row rows[] = {
        {"absent", std::nullopt, "abc", 3, 0, 1, RegValue{REG_SZ, "abc\0"s}},
        {"emptyText", RegValue{REG_SZ, "\0"s}, "abc", 3, 0, 1, RegValue{REG_SZ, "abc\0"s}},
        {"typeThatReadsEmpty", RegValue{7, "zz\0\0"s}, "abc", 3, 0, 1, RegValue{REG_SZ, "abc\0"s}},
        {"heldTextKept", RegValue{REG_SZ, "old\0"s}, "abc", 3, 0, 1, RegValue{REG_SZ, "old\0"s}},
        {"heldTextForced", RegValue{REG_SZ, "old\0"s}, "abc", 3, 1, 1, RegValue{REG_SZ, "abc\0"s}},
        {"heldDwordZeroKept", RegValue{REG_DWORD, "\0\0\0\0"s}, "abc", 3, 0, 1, RegValue{REG_DWORD, "\0\0\0\0"s}},
        {"shorterTextZeroFilled", std::nullopt, "ab", 5, 0, 1, RegValue{REG_SZ, "ab\0\0\0\0"s}},
        {"cutToLength", std::nullopt, "abcdef", 3, 0, 1, RegValue{REG_SZ, "abc\0"s}},
        {"lengthZero", std::nullopt, "abc", 0, 0, 1, RegValue{REG_SZ, "\0"s}},
        {"highBytesKept", std::nullopt, "\xc7\xd1\xb1\xdb", 4, 0, 1, RegValue{REG_SZ, "\xc7\xd1\xb1\xdb\0"s}},
        {"negativeLength", std::nullopt, "abc", -1, 1, 0, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.before) {
            ASSERT_EQ(Store().SetValue(kKey, row.name, *row.before), qx::StoreStatus::Ok);
        }
        EXPECT_EQ(GFSetRegString(REG_SZ, kKey, row.name, row.text, row.length, row.force), row.result);
        EXPECT_EQ(Stored(kKey, row.name), row.after);
    }
}

TEST(RegistryFnSet, FreshKeyIsCreatedAndWritten)
{
    // This key does not exist beforehand, so the first write must create it.
    const std::string key = "SOFTWARE\\PEXON\\VELAPOSSECUREDM\\POSINFO";
    ASSERT_EQ(Store().KeyExists(key), qx::StoreStatus::Absent);
    // A forced write of empty text with length 0 still returns 1 and leaves a value that reads as
    // empty.
    EXPECT_EQ(GFSetRegString(REG_SZ, key, "POSINFO1", "", 0, 1), 1);
    EXPECT_EQ(GFSetRegDword(REG_DWORD, key, "POSCOUNT", 25, 0), 1);
    // Key paths and value names match without regard to case: the lowercase path is found, and
    // "poscount" reads the value written as "POSCOUNT".
    EXPECT_EQ(Store().KeyExists("software\\pexon\\velapossecuredm\\posinfo"), qx::StoreStatus::Ok);
    EXPECT_EQ(GFGetRegString(key, "POSINFO1"), "");
    EXPECT_EQ(GFGetRegDword(key, "poscount"), 25u);
}

TEST(RegistryFnSet, DwordWrittenOnlyWhenEmptyOrForced)
{
    const std::string key = "SOFTWARE\\PEXON\\VELAPOSSECUREDM\\DEVICEINFO1";
    struct Row
    {
        const char* name;
        std::optional<RegValue> before;
        DWORD type;
        DWORD value;
        int force;
        std::optional<RegValue> after;
    };
    // As with strings, the DWORD is written only when the held value reads as empty text or force
    // is 1, so held text "x" and a held number both stay. REG_DWORD_BIG_ENDIAN stores the high
    // byte first, so 0x01020304 becomes the bytes 01 02 03 04.
    const Row rows[] = {
        {"absent", std::nullopt, REG_DWORD, 11721, 0, RegValue{REG_DWORD, "\xc9\x2d\0\0"s}},
        {"emptyText", RegValue{REG_SZ, "\0"s}, REG_DWORD, 7, 0, RegValue{REG_DWORD, "\x07\0\0\0"s}},
        {"heldNumberKept", RegValue{REG_DWORD, "\x05\0\0\0"s}, REG_DWORD, 7, 0, RegValue{REG_DWORD, "\x05\0\0\0"s}},
        {"heldNumberForced", RegValue{REG_DWORD, "\x05\0\0\0"s}, REG_DWORD, 7, 1, RegValue{REG_DWORD, "\x07\0\0\0"s}},
        {"heldTextKept", RegValue{REG_SZ, "x\0"s}, REG_DWORD, 7, 0, RegValue{REG_SZ, "x\0"s}},
        {"bigEndianStoredHighByteFirst", std::nullopt, REG_DWORD_BIG_ENDIAN, 0x01020304, 0,
         RegValue{REG_DWORD_BIG_ENDIAN, "\x01\x02\x03\x04"s}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.before) {
            ASSERT_EQ(Store().SetValue(key, row.name, *row.before), qx::StoreStatus::Ok);
        }
        EXPECT_EQ(GFSetRegDword(row.type, key, row.name, row.value, row.force), 1);
        EXPECT_EQ(Stored(key, row.name), row.after);
    }
    // The read rule takes the stored bytes little-endian whatever the type.
    EXPECT_EQ(GFGetRegDword(key, "bigEndianStoredHighByteFirst"), 0x04030201u);
}

// The store lies in a folder that cannot be created (its parent is a plain file).
QX_TEST_CHILD(UnreachableStore)
{
    std::string blocker = qx::test::Root() + "/blocker";
    std::ofstream(blocker) << "not a folder";
    // Each check below adds 1 to the returned count when a write, forced or not, does not return
    // 0, or when a read does not give an empty string or 0.
    setenv("QX_REGISTRY", (blocker + "/sub/registry.db").c_str(), 1);
    int fails = 0;
    fails += GFSetRegString(REG_SZ, kKey, "LOG_LEVEL", "INFOM", 5, 1) != 0;
    fails += GFSetRegString(REG_SZ, kKey, "LOG_LEVEL", "INFOM", 5, 0) != 0;
    fails += GFSetRegDword(REG_DWORD, kKey, "LOG_SAVE", 7, 1) != 0;
    fails += GFGetRegString(kKey, "LOG_LEVEL") != "";
    fails += GFGetRegDword(kKey, "LOG_SAVE") != 0;
    return fails;
}

TEST(RegistryFnSet, FailedWriteReportsZero)
{
    // The checks run in a spawned child so the QX_REGISTRY change stays out of this process;
    // WaitChild must report 0, the count the child returns when all five checks hold.
    pid_t pid = qx::test::SpawnChild("UnreachableStore");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(qx::test::WaitChild(pid), 0);
}

} // namespace
