/*
 * Exercises the settings store through its status-returning API: values keep their type and raw
 * bytes, key and value names compare case-insensitively in ASCII only, enumeration follows
 * creation order, deleting a key takes its whole subtree, and batches and Update commit together
 * or not at all. Most cases get a private store file from the OwnStore fixture. The concurrency,
 * durability and file tests instead use the process-wide store from Store() and spawn
 * QX_TEST_CHILD bodies that reach the same file. Many results are read back through a second
 * connection or another process, so what is asserted is what reached the file rather than what one
 * connection remembers.
 */
#include "platform/SettingsStore.h"

#include "tests/fixtures/TestEnv.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using qx::RegNamedValue;
using qx::RegValue;
using qx::StoreStatus;
using namespace std::string_literals;

// Process-wide store shared by the child bodies and by the tests that check their work; parent and
// children meet in the same file only through it.
qx::SettingsStore& Store()
{
    return qx::SettingsStore::Process();
}

// Collects value names in the order EnumValues reports them. A non-Ok status is recorded as a test
// failure but still returns whatever names were filled, so callers compare against an exact
// expected order.
std::vector<std::string> ValueNames(qx::SettingsStore& store, const std::string& key)
{
    std::vector<RegNamedValue> values;
    EXPECT_EQ(store.EnumValues(key, values), StoreStatus::Ok);
    std::vector<std::string> names;
    for (const auto& v : values)
        names.push_back(v.name);
    return names;
}

// Same as ValueNames but for subkey names; the order returned is what CreationOrderKeptOnOverwrite
// checks.
std::vector<std::string> Subkeys(qx::SettingsStore& store, const std::string& key)
{
    std::vector<std::string> names;
    EXPECT_EQ(store.EnumSubkeys(key, names), StoreStatus::Ok);
    return names;
}

// A store file of the test's own, so the cases do not see each other's keys.
class OwnStore : public ::testing::Test
{
protected:
    // A file named after the running test under the test root, so each case starts from a store no
    // other case has written; other connections reach it through m_store.Path().
    qx::SettingsStore m_store{qx::test::Root() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                              ".db"};
};
using SettingsStoreValues = OwnStore;
using SettingsStoreKeys = OwnStore;
using SettingsStoreEnumeration = OwnStore;
using SettingsStoreUpdate = OwnStore;
using SettingsStoreBatch = OwnStore;

// Returns the permission bits including setuid, setgid and sticky (masked with 07777), or -1 when
// stat fails, so a missing file fails a mode comparison instead of matching.
int Mode(const std::string& path)
{
    struct stat st
    {
    };
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

TEST_F(SettingsStoreValues, KeepTypeAndExactBytes)
{
    // All 256 byte values including zero and bytes above 0x7f, so any text handling or truncation
    // of binary data would show in the comparison.
    std::string allBytes;
    for (int i = 0; i < 256; ++i)
        allBytes += static_cast<char>(i);
    struct Row
    {
        const char* name;
        RegValue value;
    };
    // String kinds with embedded and trailing zero bytes, an empty binary, a raw type number and
    // the largest 32-bit type: the store must hand back type and data exactly as given rather than
    // interpret them.
    const Row rows[] = {
        {"text", {REG_SZ, "\xc7\xd1\xb1\xdb\0tail\0"s}},
        {"expand", {REG_EXPAND_SZ, "\0\0"s}},
        {"binary", {REG_BINARY, allBytes}},
        {"empty", {REG_BINARY, ""s}},
        {"dword", {REG_DWORD, "\xff\0\0\x80"s}},
        {"dwordBe", {REG_DWORD_BIG_ENDIAN, "\0\0\0\x07"s}},
        {"multi", {7, "a\0b\0\0"s}},
        {"oddType", {0xFFFFFFFFu, "x"s}},
    };
    const std::string key = "SOFTWARE\\PEXON\\VELAPOSSECUREDM\\INFO";
    for (const Row& row : rows)
        ASSERT_EQ(m_store.SetValue(key, row.name, row.value), StoreStatus::Ok) << row.name;
    // Read back through a second connection: the bytes are in the file, not in a cache.
    qx::SettingsStore other(m_store.Path());
    // Comparing whole RegValue objects checks type and data together; the row name in the message
    // tells which one differed.
    for (const Row& row : rows) {
        RegValue got;
        ASSERT_EQ(other.QueryValue(key, row.name, got), StoreStatus::Ok) << row.name;
        EXPECT_EQ(got, row.value) << row.name;
    }
}

TEST_F(SettingsStoreKeys, ExistAndCompareCaseInsensitively)
{
    // A fresh store has only the root, so SOFTWARE is Absent until something creates it.
    EXPECT_EQ(m_store.KeyExists(""), StoreStatus::Ok); // the root
    EXPECT_EQ(m_store.KeyExists("SOFTWARE"), StoreStatus::Absent);
    bool created = false;
    // The optional flag tells whether CreateKey made the key; the second call differs only in
    // case, finds the existing key and reports false.
    ASSERT_EQ(m_store.CreateKey("Software\\Pexon\\Info", &created), StoreStatus::Ok);
    EXPECT_TRUE(created);
    ASSERT_EQ(m_store.CreateKey("SOFTWARE\\PEXON\\INFO", &created), StoreStatus::Ok);
    EXPECT_FALSE(created);
    EXPECT_EQ(m_store.KeyExists("software\\PEXON"), StoreStatus::Ok);           // parents are created too
    EXPECT_EQ(Subkeys(m_store, "SOFTWARE"), std::vector<std::string>{"Pexon"}); // spelling of creation kept

    // Two writes whose value names differ only in case land on one value: the second replaces the
    // data, while the listed name keeps the first spelling.
    ASSERT_EQ(m_store.SetValue("SOFTWARE\\PEXON\\INFO", "LogLevel", {REG_SZ, "A\0"s}), StoreStatus::Ok);
    ASSERT_EQ(m_store.SetValue("software\\pexon\\info", "LOGLEVEL", {REG_SZ, "B\0"s}), StoreStatus::Ok);
    EXPECT_EQ(ValueNames(m_store, "Software\\Pexon\\Info"), std::vector<std::string>{"LogLevel"});
    RegValue got;
    ASSERT_EQ(m_store.QueryValue("SOFTWARE\\PEXON\\INFO", "loglevel", got), StoreStatus::Ok);
    EXPECT_EQ(got.data, "B\0"s);

    // 0x81 0x41 and 0x81 0x61 are two different Hangul syllables: only ASCII letters fold.
    ASSERT_EQ(m_store.CreateKey("\x81\x41"), StoreStatus::Ok);
    EXPECT_EQ(m_store.KeyExists("\x81\x61"), StoreStatus::Absent);
    ASSERT_EQ(m_store.SetValue("\x81\x41", "\x81\x41", {REG_DWORD, "\1\0\0\0"s}), StoreStatus::Ok);
    EXPECT_EQ(m_store.QueryValue("\x81\x41", "\x81\x61", got), StoreStatus::Absent);

    // A leading, trailing or doubled separator gives an empty path component, which makes the path
    // invalid and returns Failed rather than Absent.
    for (const char* bad : {"\\SOFTWARE", "SOFTWARE\\", "SOFTWARE\\\\PEXON"})
        EXPECT_EQ(m_store.CreateKey(bad), StoreStatus::Failed) << bad;
}

TEST_F(SettingsStoreEnumeration, CreationOrderKeptOnOverwrite)
{
    const std::string key = "SOFTWARE\\PEXON\\VELAPOSSECUREDM\\INFO";
    // Three values are created in order; SERVER_IP's overwrite changes its type but keeps its
    // place, SERVER_PORT loses its place when deleted and goes to the end, after LOG_SAVE, when
    // made again.
    for (const char* name : {"SERVER_IP", "SERVER_PORT", "SCREENINFO"})
        ASSERT_EQ(m_store.SetValue(key, name, {REG_SZ, "1\0"s}), StoreStatus::Ok);
    ASSERT_EQ(m_store.SetValue(key, "SERVER_IP", {REG_DWORD, "\2\0\0\0"s}), StoreStatus::Ok);
    ASSERT_EQ(m_store.DeleteValue(key, "server_port"), StoreStatus::Ok);
    // A second delete of the same name finds nothing and is Absent, not Ok.
    EXPECT_EQ(m_store.DeleteValue(key, "server_port"), StoreStatus::Absent);
    ASSERT_EQ(m_store.SetValue(key, "LOG_SAVE", {REG_DWORD, "\7\0\0\0"s}), StoreStatus::Ok);
    ASSERT_EQ(m_store.SetValue(key, "SERVER_PORT", {REG_DWORD, "\1\0\0\0"s}), StoreStatus::Ok);
    EXPECT_EQ(ValueNames(m_store, key),
              (std::vector<std::string>{"SERVER_IP", "SCREENINFO", "LOG_SAVE", "SERVER_PORT"}));

    // INFO already exists from the SetValue calls above, so it stays first even though the loop
    // creates it again.
    for (const char* sub : {"INFO", "DEVICEINFO1", "DEVICEINFO2", "INTEGRITY", "POSINFO"})
        ASSERT_EQ(m_store.CreateKey("SOFTWARE\\PEXON\\VELAPOSSECUREDM\\" + std::string(sub)), StoreStatus::Ok);
    EXPECT_EQ(Subkeys(m_store, "SOFTWARE\\PEXON\\VELAPOSSECUREDM"),
              (std::vector<std::string>{"INFO", "DEVICEINFO1", "DEVICEINFO2", "INTEGRITY", "POSINFO"}));
}

TEST_F(SettingsStoreKeys, DeleteTakesSubkeysAndOnlyThem)
{
    // Siblings whose paths start with the same characters must survive.
    for (const char* key : {"P\\DEV", "P\\DEV\\SLOT", "P\\DEV\\SLOT\\X", "P\\DEV2", "P\\DEV]", "P\\DEVA"})
        ASSERT_EQ(m_store.SetValue(key, "V", {REG_DWORD, "\1\0\0\0"s}), StoreStatus::Ok) << key;
    // Deleting with different case removes the key and every descendant; siblings sharing the text
    // DEV (DEV2, DEV], DEVA) show the match is on whole path components, not on a text prefix.
    ASSERT_EQ(m_store.DeleteKey("p\\dev"), StoreStatus::Ok);
    for (const char* gone : {"P\\DEV", "P\\DEV\\SLOT", "P\\DEV\\SLOT\\X"})
        EXPECT_EQ(m_store.KeyExists(gone), StoreStatus::Absent) << gone;
    for (const char* kept : {"P\\DEV2", "P\\DEV]", "P\\DEVA"}) {
        RegValue v;
        EXPECT_EQ(m_store.QueryValue(kept, "V", v), StoreStatus::Ok) << kept;
    }
    EXPECT_EQ(Subkeys(m_store, "P"), (std::vector<std::string>{"DEV2", "DEV]", "DEVA"}));
    // A key made again starts empty: no value of the old one comes back.
    ASSERT_EQ(m_store.CreateKey("P\\DEV\\SLOT"), StoreStatus::Ok);
    EXPECT_TRUE(ValueNames(m_store, "P\\DEV\\SLOT").empty());
    // A missing key is Absent, while the root can never be deleted and returns Failed.
    EXPECT_EQ(m_store.DeleteKey("P\\NONE"), StoreStatus::Absent);
    EXPECT_EQ(m_store.DeleteKey(""), StoreStatus::Failed);
}

TEST_F(SettingsStoreUpdate, LeavingAloneWritesNothing)
{
    // Starts true so the later check proves Update cleared it.
    bool written = true;
    // Returning nullopt means leave the value as it is; current is empty because the key has never
    // existed.
    auto keep = [](const std::optional<RegValue>& current) -> std::optional<RegValue> {
        EXPECT_FALSE(current);
        return std::nullopt;
    };
    ASSERT_EQ(m_store.Update("SOFTWARE\\NEW", "X", keep, &written), StoreStatus::Ok);
    EXPECT_FALSE(written);
    // An Update that writes nothing must not create the key either.
    EXPECT_EQ(m_store.KeyExists("SOFTWARE\\NEW"), StoreStatus::Absent);
}

// Increments one DWORD through the atomic update, from two threads of this process.
QX_TEST_CHILD(Incrementer)
{
    // Each of the two threads does count/2 updates, so with 200 from the parent each thread does
    // 100; an odd count would drop one.
    int count = std::stoi(args.at(0));
    // Reads a missing value, or one not 4 bytes long, as 0, adds one and returns it as a 4-byte
    // DWORD in host byte order; Update applies it to the stored value as one read-and-write step.
    auto bump = [](const std::optional<RegValue>& current) -> std::optional<RegValue> {
        DWORD n = 0;
        if (current && current->data.size() == 4)
            std::memcpy(&n, current->data.data(), 4);
        ++n;
        return RegValue{REG_DWORD, std::string(reinterpret_cast<const char*>(&n), 4)};
    };
    // Counts updates that failed or wrote nothing; any such update makes the child exit 1.
    std::atomic<int> failures = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < count / 2; ++i) {
                bool written = false;
                // Both threads go through the same process-wide connection, so this also checks
                // that Update keeps each increment under sharing within one process.
                if (Store().Update("SOFTWARE\\PEXON\\VELAPOSSECUREDM\\INFO", "TRANSUNIQUENO", bump, &written) !=
                        StoreStatus::Ok ||
                    !written)
                    ++failures;
            }
        });
    for (auto& t : threads)
        t.join();
    return failures == 0 ? 0 : 1;
}

// Writes values named <prefix><i> into one key.
QX_TEST_CHILD(Writer)
{
    // Arguments are the prefix, then the count; value i holds the decimal text of i with a
    // terminating zero byte, which the parent checks for the last one.
    const std::string& prefix = args.at(0);
    int count = std::stoi(args.at(1));
    for (int i = 0; i < count; ++i) {
        std::string n = std::to_string(i);
        if (Store().SetValue("SOFTWARE\\PEXON\\VELAPOSSECUREDM\\POSINFO", prefix + n, {REG_SZ, n + '\0'}) !=
            StoreStatus::Ok)
            return 1;
    }
    return 0;
}

TEST(SettingsStoreConcurrency, TwoProcessesLoseNoIncrement)
{
    // Two children each do 200 increments of one counter, so 400 comes out only if no
    // read-modify-write of either child was overwritten by the other.
    constexpr int kEach = 200;
    pid_t a = qx::test::SpawnChild("Incrementer", {std::to_string(kEach)});
    pid_t b = qx::test::SpawnChild("Incrementer", {std::to_string(kEach)});
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_EQ(qx::test::WaitChild(a, 60000), 0);
    EXPECT_EQ(qx::test::WaitChild(b, 60000), 0);
    RegValue v;
    ASSERT_EQ(Store().QueryValue("SOFTWARE\\PEXON\\VELAPOSSECUREDM\\INFO", "TRANSUNIQUENO", v), StoreStatus::Ok);
    ASSERT_EQ(v.data.size(), 4u);
    DWORD n = 0;
    std::memcpy(&n, v.data.data(), 4);
    EXPECT_EQ(n, 2u * kEach);
}

TEST(SettingsStoreConcurrency, TwoProcessesWritingDistinctValuesLoseNone)
{
    // Each writer creates 150 differently named values, so the key must list 300 and both last
    // values must hold their text.
    constexpr int kEach = 150;
    pid_t a = qx::test::SpawnChild("Writer", {"A", std::to_string(kEach)});
    pid_t b = qx::test::SpawnChild("Writer", {"B", std::to_string(kEach)});
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_EQ(qx::test::WaitChild(a, 60000), 0);
    EXPECT_EQ(qx::test::WaitChild(b, 60000), 0);
    std::vector<RegNamedValue> values;
    ASSERT_EQ(Store().EnumValues("SOFTWARE\\PEXON\\VELAPOSSECUREDM\\POSINFO", values), StoreStatus::Ok);
    EXPECT_EQ(values.size(), 2u * kEach);
    for (const char* prefix : {"A", "B"}) {
        RegValue v;
        std::string last = std::to_string(kEach - 1);
        ASSERT_EQ(Store().QueryValue("SOFTWARE\\PEXON\\VELAPOSSECUREDM\\POSINFO", prefix + last, v), StoreStatus::Ok);
        EXPECT_EQ(v.data, last + '\0');
    }
}

// Reads a 4-byte value as a DWORD in host byte order; any other length gives 0.
DWORD DwordOf(const RegValue& v)
{
    DWORD n = 0;
    if (v.data.size() == 4)
        std::memcpy(&n, v.data.data(), 4);
    return n;
}

// Encodes n as a REG_DWORD of 4 bytes in host byte order, the inverse of DwordOf.
RegValue Dword(DWORD n)
{
    return {REG_DWORD, std::string(reinterpret_cast<const char*>(&n), 4)};
}

TEST_F(SettingsStoreBatch, WritesLandTogetherOrNotAtAll)
{
    const std::string key = "SOFTWARE\\PEXON\\VELAPOSSECUREDM\\INFO";
    ASSERT_EQ(m_store.SetValue(key, "OLD", Dword(1)), StoreStatus::Ok);
    // A second connection to the same file plays the outside reader throughout this test.
    qx::SettingsStore other(m_store.Path());
    ASSERT_TRUE(other.Open()); // opening writes the schema: not while the batch holds the write lock
    RegValue v;

    // Another connection sees none of the batch before its commit, all of it after.
    StoreStatus seenInside = StoreStatus::Ok;
    // Batch returns according to the callback's bool: true commits every write in it, false
    // discards all of them and makes Batch return Failed.
    ASSERT_EQ(m_store.Batch([&] {
        bool ok = m_store.SetValue(key, "SERVER_IP", {REG_SZ, "127.0.0.1\0"s}) == StoreStatus::Ok &&
                  m_store.SetValue(key, "SERVER_PORT", Dword(11721)) == StoreStatus::Ok &&
                  m_store.DeleteValue(key, "OLD") == StoreStatus::Ok;
        // the batch's own reads see its writes
        ok = ok && m_store.QueryValue(key, "SERVER_PORT", v) == StoreStatus::Ok && DwordOf(v) == 11721;
        // Captured rather than asserted here, so the comparison with Absent runs after Batch has
        // returned.
        seenInside = other.QueryValue(key, "SERVER_IP", v);
        return ok;
    }),
              StoreStatus::Ok);
    EXPECT_EQ(seenInside, StoreStatus::Absent);
    // After the commit OLD is gone, and the two new values are listed in the order they were
    // created.
    EXPECT_EQ(ValueNames(other, key), (std::vector<std::string>{"SERVER_IP", "SERVER_PORT"}));

    // fn refuses: nothing of it is stored.
    EXPECT_EQ(m_store.Batch([&] {
        EXPECT_EQ(m_store.SetValue(key, "LOG_SAVE", Dword(7)), StoreStatus::Ok);
        EXPECT_EQ(m_store.CreateKey("SOFTWARE\\PEXON\\NEWKEY"), StoreStatus::Ok);
        // Deleting the key itself inside a refused batch shows that even a subtree removal is
        // undone.
        EXPECT_EQ(m_store.DeleteKey(key), StoreStatus::Ok);
        return false;
    }),
              StoreStatus::Failed);
    EXPECT_EQ(ValueNames(other, key), (std::vector<std::string>{"SERVER_IP", "SERVER_PORT"}));
    EXPECT_EQ(other.KeyExists("SOFTWARE\\PEXON\\NEWKEY"), StoreStatus::Absent);
}

TEST_F(SettingsStoreBatch, InnerBatchAndFailedStepUndoOnlyThemselves)
{
    const std::string key = "SOFTWARE\\PEXON\\VELAPOSSECUREDM\\INFO";
    // Starts from 1 on a missing value, so two calls inside the batch leave N at 2.
    auto bump = [](const std::optional<RegValue>& current) -> std::optional<RegValue> {
        return Dword(current ? DwordOf(*current) + 1 : 1);
    };
    ASSERT_EQ(m_store.Batch([&] {
        EXPECT_EQ(m_store.SetValue(key, "A", Dword(1)), StoreStatus::Ok);
        // The inner batch's false undoes only B; the outer batch carries on and still commits its
        // own writes.
        EXPECT_EQ(m_store.Batch([&] {
            EXPECT_EQ(m_store.SetValue(key, "B", Dword(2)), StoreStatus::Ok);
            return false;
        }),
                  StoreStatus::Failed);
        // An Absent delete and a Failed write to an invalid path inside the batch do not abort it:
        // only the callback's return decides.
        EXPECT_EQ(m_store.DeleteValue(key, "NONE"), StoreStatus::Absent);
        EXPECT_EQ(m_store.SetValue("BAD\\\\PATH", "C", Dword(3)), StoreStatus::Failed);
        EXPECT_EQ(m_store.Update(key, "N", bump), StoreStatus::Ok);
        EXPECT_EQ(m_store.Update(key, "N", bump), StoreStatus::Ok);
        // ignored while the batch runs: closing would roll it back
        m_store.Close();
        return true;
    }),
              StoreStatus::Ok);
    qx::SettingsStore other(m_store.Path());
    // A and N remain; B from the rolled-back inner batch and C from the invalid path never appear.
    EXPECT_EQ(ValueNames(other, key), (std::vector<std::string>{"A", "N"}));
    RegValue v;
    ASSERT_EQ(other.QueryValue(key, "N", v), StoreStatus::Ok);
    EXPECT_EQ(DwordOf(v), 2u);
}

TEST(SettingsStoreFile, UnopenableStoreFailsBatch)
{
    // A regular file where a folder is needed makes the store path impossible to create.
    std::string blocker = qx::test::Root() + "/blocker";
    std::ofstream(blocker) << "not a folder";
    qx::SettingsStore store(blocker + "/pexon/registry.db");
    bool ran = false;
    // Batch fails before running the callback when the store cannot be opened, so ran stays false.
    EXPECT_EQ(store.Batch([&] { return ran = true; }), StoreStatus::Failed);
    EXPECT_FALSE(ran);
}

// Reads two counters and writes both one higher in one batch, `count` times.
QX_TEST_CHILD(BatchIncrementer)
{
    // Reading both counters and writing both back within one batch must not interleave with the
    // other child's batch; a lost update shows as a counter below 300.
    int count = std::stoi(args.at(0));
    const std::string key = "SOFTWARE\\PEXON\\VELAPOSSECUREDM\\INFO";
    for (int i = 0; i < count; ++i) {
        StoreStatus st = Store().Batch([&] {
            for (const char* name : {"FIRST", "SECOND"}) {
                RegValue v;
                StoreStatus got = Store().QueryValue(key, name, v);
                // Absent means the counter does not exist yet and starts it at 1; only Failed
                // aborts the batch.
                if (got == StoreStatus::Failed)
                    return false;
                if (Store().SetValue(key, name, Dword(got == StoreStatus::Ok ? DwordOf(v) + 1 : 1)) != StoreStatus::Ok)
                    return false;
            }
            return true;
        });
        if (st != StoreStatus::Ok)
            return 1;
    }
    return 0;
}

TEST(SettingsStoreConcurrency, TwoProcessesBatchingReadThenWriteLoseNothing)
{
    constexpr int kEach = 150;
    pid_t a = qx::test::SpawnChild("BatchIncrementer", {std::to_string(kEach)});
    pid_t b = qx::test::SpawnChild("BatchIncrementer", {std::to_string(kEach)});
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_EQ(qx::test::WaitChild(a, 60000), 0);
    EXPECT_EQ(qx::test::WaitChild(b, 60000), 0);
    for (const char* name : {"FIRST", "SECOND"}) {
        RegValue v;
        ASSERT_EQ(Store().QueryValue("SOFTWARE\\PEXON\\VELAPOSSECUREDM\\INFO", name, v), StoreStatus::Ok);
        EXPECT_EQ(DwordOf(v), 2u * kEach) << name;
    }
}

// Commits values one by one and in a batch, then dies at once: no clean close, the WAL stays.
QX_TEST_CHILD(CommitThenDie)
{
    // Three single commits leave TRANSUNIQUENO at 3; the batch then adds LAST_A as 4 and LAST_B as
    // 5.
    const std::string key = "SOFTWARE\\PEXON\\VELAPOSSECUREDM\\INFO";
    for (DWORD n = 1; n <= 3; ++n)
        if (Store().SetValue(key, "TRANSUNIQUENO", Dword(n)) != StoreStatus::Ok)
            return 1;
    auto pair = [&] {
        return Store().SetValue(key, "LAST_A", Dword(4)) == StoreStatus::Ok &&
               Store().SetValue(key, "LAST_B", Dword(5)) == StoreStatus::Ok;
    };
    if (Store().Batch(pair) != StoreStatus::Ok)
        return 1;
    // SIGKILL ends the process with no destructors and no store close, so the return below is not
    // reached and the parent sees status 128 plus SIGKILL.
    std::raise(SIGKILL);
    return 2;
}

TEST(SettingsStoreDurability, CommitSurvivesKillOfTheWriter)
{
    pid_t child = qx::test::SpawnChild("CommitThenDie");
    ASSERT_GT(child, 0);
    ASSERT_EQ(qx::test::WaitChild(child, 60000), 128 + SIGKILL);
    // The child wrote through Store(); its file is read back here at DefaultPath().
    const std::string path = qx::SettingsStore::DefaultPath();
    // the commits are in the WAL the killed process left behind
    EXPECT_TRUE(std::filesystem::exists(path + "-wal"));
    qx::SettingsStore reader(path);
    const std::string key = "SOFTWARE\\PEXON\\VELAPOSSECUREDM\\INFO";
    const std::pair<const char*, DWORD> expected[] = {{"TRANSUNIQUENO", 3}, {"LAST_A", 4}, {"LAST_B", 5}};
    // Each value must be the last committed one: 3 for the counter rather than 1 or 2, and both
    // values from the batch.
    for (auto [name, want] : expected) {
        RegValue v;
        ASSERT_EQ(reader.QueryValue(key, name, v), StoreStatus::Ok) << name;
        EXPECT_EQ(DwordOf(v), want) << name;
    }
    // and the store goes on taking writes
    EXPECT_EQ(reader.SetValue(key, "TRANSUNIQUENO", Dword(4)), StoreStatus::Ok);
}

// Opens the store, reads one value (Ok or Absent both do) and closes it cleanly: as the last
// connection it folds the WAL back into the file and removes it, unless another holds the file.
QX_TEST_CHILD(ReadAndClose)
{
    RegValue v;
    // The argument is the value name; exit 0 means found, 3 absent and 1 failed, so the parent can
    // tell a missing value from a broken store.
    const StoreStatus status = Store().QueryValue("SOFTWARE\\PEXON\\VELAPOSSECUREDM\\INFO", args.at(0), v);
    Store().Close();
    return status == StoreStatus::Ok ? 0 : status == StoreStatus::Absent ? 3 : 1;
}

// A second connection of the same process opening the file must not take the first one's locks
// away: otherwise another program's clean close removes the WAL under it, and its later commits
// reach nobody.
TEST(SettingsStoreFile, SecondConnectionKeepsTheFirstOnesCommitsVisible)
{
    const std::string path = qx::SettingsStore::DefaultPath();
    const std::string key = "SOFTWARE\\PEXON\\VELAPOSSECUREDM\\INFO";
    // first writes and keeps its connection open; second then opens the same file from this
    // process, which is the situation the test guards.
    qx::SettingsStore first(path);
    ASSERT_EQ(first.SetValue(key, "BEFORE", Dword(1)), StoreStatus::Ok);
    qx::SettingsStore second(path);
    ASSERT_TRUE(second.Open());

    // The child reads BEFORE and closes cleanly while both connections of this process stay open.
    pid_t closer = qx::test::SpawnChild("ReadAndClose", {"BEFORE"});
    ASSERT_GT(closer, 0);
    ASSERT_EQ(qx::test::WaitChild(closer, 60000), 0);

    // A commit made by first after the child's clean close must still be visible to a new process;
    // exit 3 from the reader would mean AFTER was not found.
    ASSERT_EQ(first.SetValue(key, "AFTER", Dword(2)), StoreStatus::Ok);
    pid_t reader = qx::test::SpawnChild("ReadAndClose", {"AFTER"});
    ASSERT_GT(reader, 0);
    EXPECT_EQ(qx::test::WaitChild(reader, 60000), 0) << "the first connection's commit after the other's close";
}

TEST(SettingsStoreFile, PrivateAndClosedOnExec)
{
    // The default place, in a configuration folder that does not exist yet.
    std::string config = qx::test::Root() + "/fresh-config";
    // Both variables are saved and restored around DefaultPath, so only that one call sees the
    // fresh configuration folder.
    std::string savedRegistry = std::getenv("QX_REGISTRY");
    std::string savedConfig = std::getenv("XDG_CONFIG_HOME");
    unsetenv("QX_REGISTRY");
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    std::string path = qx::SettingsStore::DefaultPath();
    setenv("QX_REGISTRY", savedRegistry.c_str(), 1);
    setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
    // With QX_REGISTRY unset, the default path is built under XDG_CONFIG_HOME.
    ASSERT_EQ(path, config + "/pexon/registry.db");

    qx::SettingsStore store(path);
    // The first write creates the missing folder and the store, WAL and shared-memory files; the
    // checks then expect 0700 on the folder and 0600 on each file.
    ASSERT_EQ(store.SetValue("SOFTWARE\\PEXON", "SHANDLE", {REG_DWORD, "\1\0\0\0"s}), StoreStatus::Ok);
    EXPECT_EQ(Mode(config + "/pexon"), 0700);
    EXPECT_EQ(Mode(path), 0600);
    EXPECT_EQ(Mode(path + "-wal"), 0600);
    EXPECT_EQ(Mode(path + "-shm"), 0600);

    // Every descriptor of the store file, its WAL and its shared memory is close-on-exec.
    int seen = 0;
    // Walks this process's open descriptors and keeps those whose link target starts with the
    // store path, which also covers the -wal and -shm files.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (ec || target.rfind(path, 0) != 0)
            continue;
        ++seen;
        int flags = fcntl(std::stoi(entry.path().filename().string()), F_GETFD);
        EXPECT_TRUE(flags >= 0 && (flags & FD_CLOEXEC)) << target;
    }
    // At least two matching descriptors must be found, so the loop cannot pass by finding none.
    EXPECT_GE(seen, 2);

    // A clean close folds the WAL back; the next use opens the store again.
    store.Close();
    EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
    RegValue v;
    // The query after Close opens the store again on demand.
    EXPECT_EQ(store.QueryValue("SOFTWARE\\PEXON", "SHANDLE", v), StoreStatus::Ok);
}

TEST(SettingsStoreFile, UnopenableStoreFailsEveryOperation)
{
    std::string blocker = qx::test::Root() + "/blocker";
    std::ofstream(blocker) << "not a folder";
    qx::SettingsStore store(blocker + "/pexon/registry.db");
    // Open reports false, and every operation afterwards returns Failed rather than Absent or Ok.
    EXPECT_FALSE(store.Open());
    RegValue v;
    std::vector<RegNamedValue> values;
    std::vector<std::string> keys;
    auto write = [](const std::optional<RegValue>&) -> std::optional<RegValue> { return RegValue{REG_SZ, "x"}; };
    EXPECT_EQ(store.KeyExists(""), StoreStatus::Failed);
    EXPECT_EQ(store.CreateKey("A"), StoreStatus::Failed);
    EXPECT_EQ(store.DeleteKey("A"), StoreStatus::Failed);
    EXPECT_EQ(store.SetValue("A", "B", {REG_SZ, "x"}), StoreStatus::Failed);
    EXPECT_EQ(store.QueryValue("A", "B", v), StoreStatus::Failed);
    EXPECT_EQ(store.DeleteValue("A", "B"), StoreStatus::Failed);
    EXPECT_EQ(store.EnumValues("A", values), StoreStatus::Failed);
    EXPECT_EQ(store.EnumSubkeys("A", keys), StoreStatus::Failed);
    EXPECT_EQ(store.Update("A", "B", write), StoreStatus::Failed);
}

} // namespace
