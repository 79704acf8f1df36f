/*
 * Tests the qxreg command-line tool by spawning it as a child process and checking its exit
 * status, stdout and stderr. Qxreg builds the child's argv and environment, optionally replacing
 * QX_REGISTRY, sends fds 1 and 2 to per-call files under the test root, waits for the child, then
 * reads both files back. Stored reads a value straight from the in-process SettingsStore, so a
 * test can compare the exact type and bytes the tool wrote with what its query prints.
 */
#include "platform/SettingsStore.h"

#include "tests/fixtures/TestEnv.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>

// Passing this environment on lets the child inherit every variable of the test process, which
// Qxreg filters only when a registry override is given.
extern char** environ;

namespace {

using qx::RegValue;
using namespace std::string_literals;

const std::string kKey = "SOFTWARE\\PEXON\\VELAPOSSECUREDM\\INFO";

struct Result
{
    int exit = -1;
    std::string out;
    std::string err;
};

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the built qxreg with `args`; `registry` replaces QX_REGISTRY when given.
Result Qxreg(const std::vector<std::string>& args, const char* registry = nullptr)
{
    // Each call gets fresh file names (the third call writes qxreg3.out and qxreg3.err), so one
    // run's output never mixes with an earlier one.
    static int run = 0;
    std::string base = qx::test::Root() + "/qxreg" + std::to_string(++run);
    std::string outPath = base + ".out", errPath = base + ".err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    std::vector<std::string> all{QXREG_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    // Twelve is the length of "QX_REGISTRY=". The old entry is dropped only when an override is
    // given, so the child never sees two of them.
    for (char** e = environ; *e; ++e)
        if (!registry || std::strncmp(*e, "QX_REGISTRY=", 12) != 0)
            env.emplace_back(*e);
    if (registry)
        env.push_back("QX_REGISTRY="s + registry);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    Result r;
    pid_t pid = -1;
    // If the spawn fails or the child ends by a signal, exit stays -1 and the output fields hold
    // whatever the files contain.
    if (posix_spawn(&pid, QXREG_PATH, &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            r.exit = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    r.out = ReadAll(outPath);
    r.err = ReadAll(errPath);
    return r;
}

std::optional<RegValue> Stored(const std::string& key, const std::string& name)
{
    RegValue v;
    // Every status other than Ok becomes nullopt, so an absent value and a store error look alike
    // here.
    if (qx::SettingsStore::Process().QueryValue(key, name, v) != qx::StoreStatus::Ok)
        return std::nullopt;
    return v;
}

TEST(QxregRoundTrip, EveryTypeSetStoredAndQueried)
{
    struct Row
    {
        const char* name;
        const char* type;
        std::string arg;
        RegValue stored;
        std::string printed; // query's VALUE field
    };
    // Two Hangul syllables, in UTF-8 on the command line and in CP949 inside the store.
    const std::string hangulUtf8 = "\xed\x95\x9c\xea\xb8\x80";
    const std::string hangulCp949 = "\xc7\xd1\xb1\xdb";
    // String values are stored with a trailing NUL, and binary input prints back in lowercase.
    // 11721 is 0x2DC9 and is stored little-endian as c9 2d 00 00. The big-endian 0x01020304 prints
    // as 16909060.
    const Row rows[] = {
        {"SHOPNAME", "sz", hangulUtf8 + " POS", {REG_SZ, hangulCp949 + " POS\0"s}, hangulUtf8 + " POS"},
        {"EMPTY", "sz", "", {REG_SZ, "\0"s}, ""},
        {"PATH", "expand_sz", "%HOME%\\Pexon", {REG_EXPAND_SZ, "%HOME%\\Pexon\0"s}, "%HOME%\\Pexon"},
        {"BLOB", "binary", "0AfF00", {REG_BINARY, "\x0a\xff\x00"s}, "0aff00"},
        {"NOBYTES", "binary", "", {REG_BINARY, ""s}, ""},
        {"SERVER_PORT", "dword", "11721", {REG_DWORD, "\xc9\x2d\0\0"s}, "11721"},
        {"HIGH", "dword", "0xFFFFFFFF", {REG_DWORD, "\xff\xff\xff\xff"s}, "4294967295"},
        {"BE", "dword_be", "0x01020304", {REG_DWORD_BIG_ENDIAN, "\x01\x02\x03\x04"s}, "16909060"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Result set = Qxreg({"set", kKey, row.name, row.type, row.arg});
        ASSERT_EQ(set.exit, 0) << set.err;
        EXPECT_EQ(Stored(kKey, row.name), row.stored);
        // The lowercase key must find the uppercase one, so key lookup is expected to ignore case.
        Result query = Qxreg({"query", "software\\pexon\\velapossecuredm\\info", row.name});
        ASSERT_EQ(query.exit, 0) << query.err;
        EXPECT_EQ(query.out, row.type + "\t"s + row.printed + "\n");
    }
}

TEST(QxregRoundTrip, KeyListingInCreationOrderThenSubkeys)
{
    const std::string key = "SOFTWARE\\PEXON\\VELAPOSSECUREDM\\DEVICEINFO1";
    auto& store = qx::SettingsStore::Process();
    ASSERT_EQ(store.SetValue(key, "LOG_LEVEL", {REG_SZ, "INFOM\0"s}), qx::StoreStatus::Ok);
    ASSERT_EQ(store.SetValue(key, "POSINFO1", {REG_SZ, "A\tB\r\0tail"s}), qx::StoreStatus::Ok);
    ASSERT_EQ(store.SetValue(key, "MULTI", {7, "a\0\0"s}), qx::StoreStatus::Ok);
    ASSERT_EQ(store.CreateKey(key + "\\SUB1"), qx::StoreStatus::Ok);
    ASSERT_EQ(store.CreateKey(key + "\\Sub2"), qx::StoreStatus::Ok);
    ASSERT_EQ(Qxreg({"set", key, "LOG_LEVEL", "sz", "DEBUG"}).exit, 0); // overwrite keeps its place

    Result r = Qxreg({"query", key});
    ASSERT_EQ(r.exit, 0) << r.err;
    // Control characters print as \x escapes and the string stops at its embedded NUL, so "tail"
    // never shows. The unknown type 7 prints as type7 with its bytes in hex. Subkeys follow the
    // values, with their case kept.
    EXPECT_EQ(r.out, "LOG_LEVEL\tsz\tDEBUG\n"
                     "POSINFO1\tsz\tA\\x09B\\x0d\n"
                     "MULTI\ttype7\t610000\n"
                     "SUB1\tkey\n"
                     "Sub2\tkey\n");
}

TEST(QxregDelete, ValuesAndKeys)
{
    ASSERT_EQ(Qxreg({"set", kKey + "\\SLOT", "PORT", "dword", "3"}).exit, 0);
    ASSERT_EQ(Qxreg({"set", kKey, "SHANDLE", "dword", "1"}).exit, 0);
    // A value name in the wrong case still deletes the value. After that, both query and a second
    // delete report absence with exit 1.
    EXPECT_EQ(Qxreg({"delete", kKey, "shandle"}).exit, 0);
    EXPECT_EQ(Qxreg({"query", kKey, "SHANDLE"}).exit, 1);
    EXPECT_EQ(Qxreg({"delete", kKey, "SHANDLE"}).exit, 1);
    // Deleting the key also removes its subkey SLOT, as the next two checks show.
    EXPECT_EQ(Qxreg({"delete", kKey}).exit, 0);
    EXPECT_EQ(Qxreg({"query", kKey}).exit, 1);
    EXPECT_EQ(Qxreg({"query", kKey + "\\SLOT", "PORT"}).exit, 1);
    EXPECT_EQ(Qxreg({"delete", kKey}).exit, 1);
    EXPECT_EQ(Qxreg({"query", "SOFTWARE\\PEXON\\VELAPOSSECUREDM"}).exit, 0); // the parent stays
}

TEST(QxregExitStatus, UsageErrorsAndAbsence)
{
    struct Row
    {
        const char* name;
        std::vector<std::string> args;
        int exit;
    };
    // Exit 2 marks malformed use, and exit 1 marks a key or value that is absent. Each case must
    // print nothing to stdout and something to stderr.
    const Row rows[] = {
        {"noArguments", {}, 2},
        {"unknownCommand", {"list", kKey}, 2},
        {"missingValue", {"set", kKey, "X", "sz"}, 2},
        {"unknownType", {"set", kKey, "X", "qword", "1"}, 2},
        {"oddHex", {"set", kKey, "X", "binary", "abc"}, 2},
        {"notHex", {"set", kKey, "X", "binary", "zz"}, 2},
        {"negativeDword", {"set", kKey, "X", "dword", "-1"}, 2},
        {"dwordTooLarge", {"set", kKey, "X", "dword", "4294967296"}, 2},
        {"malformedKey", {"query", "SOFTWARE\\\\PEXON"}, 2},
        {"rootKeyDelete", {"delete", ""}, 2},
        {"absentKey", {"query", "SOFTWARE\\NONE"}, 1},
        {"absentValue", {"query", "", "NONE"}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Result r = Qxreg(row.args);
        EXPECT_EQ(r.exit, row.exit);
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_FALSE(r.err.empty());
    }
    // Each refused set of X must leave no value behind in the store.
    EXPECT_FALSE(Stored(kKey, "X")); // nothing half-written by a refused set
}

TEST(QxregExitStatus, UnopenableStoreIsAFailure)
{
    // A plain file sits where the registry's folder should be, so the store cannot be opened. The
    // tool must exit 2 and name the path in its error.
    std::string blocker = qx::test::Root() + "/blocker";
    std::ofstream(blocker) << "not a folder";
    std::string registry = blocker + "/registry.db";
    Result r = Qxreg({"query", kKey}, registry.c_str());
    EXPECT_EQ(r.exit, 2);
    EXPECT_NE(r.err.find(registry), std::string::npos) << r.err;
}

} // namespace
