/*
 * Tests the platform layer against real processes and files. Named mutexes and file mappings are
 * shared with child processes started through QX_TEST_CHILD, and version blocks are read from two
 * fixture programs. Spawn and SpawnCommandLine start the report fixture, whose output file shows
 * the arguments and descriptors it received; RunFixture and WaitForFile carry those checks,
 * relying on the fixture renaming its report into place so that existence means completeness.
 * Path, environment and machine helpers are checked on fixed inputs and through test seams, with
 * expected folders following from the test environment's root.
 */
#include "platform/FileMapping.h"
#include "platform/MachineInfo.h"
#include "platform/NamedMutex.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/RuntimeDir.h"
#include "platform/VersionBlock.h"
#include "shared/common/FileFn.h"
#include "tests/fixtures/TestEnv.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Build-defined paths of the two fixture programs: the first reports what it was started with, the
// second only carries a version block.
constexpr const char* kFixture = QX_SYSTEM_FIXTURE;
constexpr const char* kFixtureLong = QX_SYSTEM_FIXTURE_LONG;
// Mapping size shared by the parent and the WriteMapping child; both must use it for the size and
// byte checks to agree.
constexpr size_t kCommandBlockSize = 4121;

// The whole file as bytes; a missing file yields an empty string.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& data)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// Waits for a file that a detached process writes (it appears complete, by rename).
bool WaitForFile(const std::string& path)
{
    // Polls every 10 ms for up to 30 seconds; false means the detached process never produced its
    // report.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Returns the rest of each line starting with prefix, in order; for example "arg:a b" with prefix
// "arg:" gives "a b".
std::vector<std::string> LinesWith(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line.substr(prefix.size()));
    return out;
}

// Runs the fixture through Spawn with `args` and returns what it reported.
std::string RunFixture(const std::vector<std::string>& args)
{
    // A random name per call, so successive calls in one test read their own reports;
    // QX_FIXTURE_OUT is how the fixture learns where to write.
    std::string out = qx::test::Root() + "/fixture-" + std::to_string(std::rand()) + ".txt";
    setenv("QX_FIXTURE_OUT", out.c_str(), 1);
    EXPECT_TRUE(qx::Spawn(kFixture, args));
    EXPECT_TRUE(WaitForFile(out));
    return ReadFile(out);
}

} // namespace

// ---- Named mutexes -------------------------------------------------------------------------------

QX_TEST_CHILD(HoldMutex)
{
    // Holds the mutex until killed; the holding file it creates is the parent's signal that
    // probing may start.
    qx::NamedMutex m;
    if (m.Acquire(args.at(0)) != qx::NamedMutex::Result::Acquired)
        return 1;
    WriteFile(qx::test::Root() + "/holding", "1");
    for (;;)
        pause();
}

// Exit code: 0 acquired, 1 held elsewhere, 2 failed; 10 more when the probe disagreed.
QX_TEST_CHILD(TryMutex)
{
    // Probes before acquiring, so the probe can be compared with the acquire result.
    bool probe = qx::NamedMutex::IsHeldElsewhere(args.at(0));
    qx::NamedMutex m;
    auto r = m.Acquire(args.at(0));
    int code = r == qx::NamedMutex::Result::Acquired ? 0 : r == qx::NamedMutex::Result::HeldElsewhere ? 1 : 2;
    // The probe must report held exactly when the acquire said HeldElsewhere; a mismatch adds 10,
    // so an acquired mutex that the probe called held gives 10.
    if (probe != (code == 1))
        code += 10;
    return code;
}

TEST(NamedMutex, FreeAgainAfterHolderIsKilled)
{
    const std::string name = "VelaPosSecureDmMu_Exe_Pexon160117";
    pid_t holder = qx::test::SpawnChild("HoldMutex", {name});
    ASSERT_GT(holder, 0);
    ASSERT_TRUE(WaitForFile(qx::test::Root() + "/holding"));

    EXPECT_TRUE(qx::NamedMutex::IsHeldElsewhere(name));
    qx::NamedMutex mine;
    EXPECT_EQ(mine.Acquire(name), qx::NamedMutex::Result::HeldElsewhere);
    EXPECT_FALSE(mine.IsHeld());

    // Killing the holder allows no cleanup, so a free mutex afterwards shows that the holder's
    // death alone releases it.
    kill(holder, SIGKILL);
    EXPECT_EQ(qx::test::WaitChild(holder), 128 + SIGKILL);
    EXPECT_FALSE(qx::NamedMutex::IsHeldElsewhere(name));
    EXPECT_EQ(mine.Acquire(name), qx::NamedMutex::Result::Acquired);
    EXPECT_TRUE(mine.IsHeld());
}

TEST(NamedMutex, SecondHolderRefusedWhileFirstLives)
{
    const std::string name = "QXBrokerUpdate_Exe_Pexon190613";
    // A probe alone takes nothing: the mutex is free for the first holder afterwards.
    EXPECT_FALSE(qx::NamedMutex::IsHeldElsewhere(name));
    qx::NamedMutex first;
    ASSERT_EQ(first.Acquire(name), qx::NamedMutex::Result::Acquired);

    EXPECT_EQ(qx::test::WaitChild(qx::test::SpawnChild("TryMutex", {name})), 1);
    qx::NamedMutex sameProcess;
    // Even a second object within the holder's own process is refused.
    EXPECT_EQ(sameProcess.Acquire(name), qx::NamedMutex::Result::HeldElsewhere);
    // Another name is independent.
    EXPECT_EQ(qx::test::WaitChild(qx::test::SpawnChild("TryMutex", {name + "X"})), 0);

    first.Release();
    EXPECT_EQ(qx::test::WaitChild(qx::test::SpawnChild("TryMutex", {name})), 0);
}

TEST(NamedMutex, NamesThatAreNotPlainFail)
{
    // Empty names and names with a slash or dot-dot fail both acquire and probe; the check after
    // the loop shows no lock file was made outside the runtime folder.
    for (const char* name : {"", "a/b", "..", "../escape"}) {
        SCOPED_TRACE(name);
        qx::NamedMutex m;
        EXPECT_EQ(m.Acquire(name), qx::NamedMutex::Result::Failed);
        EXPECT_FALSE(qx::NamedMutex::IsHeldElsewhere(name));
    }
    EXPECT_FALSE(fs::exists(qx::test::Root() + "/escape.lock"));
}

// ---- Named file mapping --------------------------------------------------------------------------

QX_TEST_CHILD(WriteMapping)
{
    qx::FileMapping map;
    // The child opens the mapping the parent created; AlreadyExisted false would mean it got a
    // fresh file, which exits 2.
    if (!map.Open(args.at(0), kCommandBlockSize))
        return 1;
    if (!map.AlreadyExisted())
        return 2;
    auto* p = static_cast<unsigned char*>(map.Data());
    // The pattern i*7+1 truncated to a byte makes neighbouring bytes differ, so a shifted or
    // partial copy would show.
    for (size_t i = 0; i < kCommandBlockSize; ++i)
        p[i] = static_cast<unsigned char>(i * 7 + 1);
    return 0;
}

TEST(FileMapping, SharedBetweenProcesses)
{
    qx::FileMapping map;
    ASSERT_TRUE(map.Open("CommandBlock", kCommandBlockSize));
    // A new mapping is created zero-filled, with mode 0600, at exactly the requested size and at
    // RuntimePath of its name.
    EXPECT_FALSE(map.AlreadyExisted());
    ASSERT_EQ(map.Size(), kCommandBlockSize);
    auto* p = static_cast<const unsigned char*>(map.Data());
    for (size_t i = 0; i < kCommandBlockSize; ++i)
        ASSERT_EQ(p[i], 0) << i;

    struct stat st
    {
    };
    ASSERT_EQ(stat(map.Path().c_str(), &st), 0);
    EXPECT_EQ(map.Path(), qx::RuntimePath("CommandBlock"));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, static_cast<off_t>(kCommandBlockSize));

    // After the child exits, its writes are visible through this process's view, which was never
    // reopened.
    ASSERT_EQ(qx::test::WaitChild(qx::test::SpawnChild("WriteMapping", {"CommandBlock"})), 0);
    for (size_t i = 0; i < kCommandBlockSize; ++i)
        ASSERT_EQ(p[i], static_cast<unsigned char>(i * 7 + 1)) << i;
}

TEST(FileMapping, ExistingFileIsOpenedGrownNeverShrunk)
{
    const std::string path = qx::RuntimePath("Grow");
    // A pre-existing 10-byte file with mode 0644: opening keeps its content, zero-fills it up to
    // the requested size and tightens the mode to 0600.
    WriteFile(path, "0123456789");
    chmod(path.c_str(), 0644);

    qx::FileMapping map;
    ASSERT_TRUE(map.Open("Grow", kCommandBlockSize));
    EXPECT_TRUE(map.AlreadyExisted());
    EXPECT_EQ(std::string(static_cast<const char*>(map.Data()), 10), "0123456789");
    EXPECT_EQ(static_cast<const char*>(map.Data())[kCommandBlockSize - 1], '\0');
    struct stat st
    {
    };
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, static_cast<off_t>(kCommandBlockSize));

    // Opening with a smaller size leaves the file at its larger length.
    qx::FileMapping small;
    ASSERT_TRUE(small.Open("Grow", 16));
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, static_cast<off_t>(kCommandBlockSize));

    // Moving hands the view over; the moved-from object is closed.
    qx::FileMapping moved = std::move(map);
    EXPECT_TRUE(moved.IsOpen());
    EXPECT_FALSE(map.IsOpen());
}

TEST(FileMapping, RefusesSymlinksAndBadNames)
{
    // The symlink points at a file outside the runtime folder, whose content must survive every
    // refused open.
    const std::string target = qx::test::Root() + "/victim";
    WriteFile(target, "keep");
    fs::create_symlink(target, qx::RuntimePath("Linked"));

    struct Row
    {
        const char* what;
        std::string name;
        size_t size;
    };
    const Row rows[] = {
        {"symlink", "Linked", kCommandBlockSize},
        {"empty name", "", 16},
        {"slash", "a/b", 16},
        {"dot dot", "..", 16},
        {"zero size", "Zero", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        qx::FileMapping map;
        // Each bad case fails the open and leaves the object closed with a null Data pointer.
        EXPECT_FALSE(map.Open(row.name, row.size));
        EXPECT_FALSE(map.IsOpen());
        EXPECT_EQ(map.Data(), nullptr);
    }
    EXPECT_EQ(ReadFile(target), "keep");
}

// ---- Version block and GFGetFileVersion ----------------------------------------------------------

TEST(FileFn, ReadsVersionBlockOfProgram)
{
    // GFGetFileVersion returns 1 and overwrites out when the key is found.
    std::string out = "keep";
    EXPECT_EQ(GFGetFileVersion(out, kFixture, "FileVersion"), 1);
    EXPECT_EQ(out, "1.0.0.1");
    EXPECT_EQ(GFGetFileVersion(out, kFixture, "ProductVersion"), 1);
    EXPECT_EQ(out, "D.03.024");

    // At most 255 characters; an empty string reads as absent.
    EXPECT_EQ(GFGetFileVersion(out, kFixtureLong, "FileVersion"), 1);
    EXPECT_EQ(out, std::string(255, '9'));
    out = "keep";
    EXPECT_EQ(GFGetFileVersion(out, kFixtureLong, "ProductVersion"), 0);
    EXPECT_EQ(out, "keep");
}

TEST(FileFn, FileWithoutBlockGivesZeroAndLeavesOut)
{
    const std::string text = qx::test::Root() + "/notes.txt";
    WriteFile(text, "FileVersion 1.0.0.1\n");
    struct Row
    {
        const char* what;
        std::string path;
        const char* key;
    };
    // Every row returns 0 and leaves out untouched: files without a block, missing or non-regular
    // paths, and empty, null, unknown or merely prefix keys.
    const Row rows[] = {
        {"system program", "/bin/true", "FileVersion"},
        {"text file", text, "FileVersion"},
        // This program links the reader, whose code holds the block's marker text.
        {"program without block", qx::test::SelfPath(), "FileVersion"},
        {"missing file", qx::test::Root() + "/absent", "FileVersion"},
        {"folder", qx::test::Root(), "FileVersion"},
        {"device", "/dev/zero", "FileVersion"},
        {"empty key", kFixture, ""},
        {"null key", kFixture, nullptr},
        {"absent key", kFixture, "Comments"},
        {"key prefix only", kFixture, "File"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string out = "keep";
        EXPECT_EQ(GFGetFileVersion(out, row.path, row.key), 0);
        EXPECT_EQ(out, "keep");
    }
}

TEST(VersionBlock, DamagedFilesReadAsNoBlock)
{
    // The fixture's bytes are the base from which each row builds one damaged copy.
    const std::string good = ReadFile(kFixture);
    ASSERT_GT(good.size(), 4096u);
    // The block starts with its marker, a zero byte and the first key; its offset is used by the
    // marker and end-of-block rows.
    const std::string blockStart = std::string("QXVERSIONBLOCK1") + '\0' + "FileVersion";
    const size_t block = good.find(blockStart);
    ASSERT_NE(block, std::string::npos);

    // A copy of good with bytes overwritten at an offset, keeping the length unchanged.
    auto patched = [&](size_t at, const std::string& bytes) {
        std::string copy = good;
        copy.replace(at, bytes.size(), bytes);
        return copy;
    };
    const std::string ones(8, '\xff');
    struct Row
    {
        const char* what;
        std::string data;
    };
    const Row rows[] = {
        {"empty", ""},
        {"header only", good.substr(0, 64)},
        {"cut in half", good.substr(0, good.size() / 2)},
        {"last byte cut", good.substr(0, good.size() - 1)},
        {"section table past end", patched(0x28, ones)},               // e_shoff
        {"section count huge", patched(0x3c, std::string(2, '\xff'))}, // e_shnum
        {"names index out of range", patched(0x3e, std::string("\xfe\xff", 2))},
        {"entry size too small", patched(0x3a, std::string("\x08\x00", 2))},
        {"32-bit class", patched(4, "\x01")},
        {"marker damaged", patched(block, "X")},
        {"block not ended", patched(block + blockStart.size(), "\x01")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Every row is written over the same path, so each Load sees only that row's data.
        const std::string path = qx::test::Root() + "/damaged";
        WriteFile(path, row.data);
        qx::VersionBlock vb;
        EXPECT_FALSE(vb.Load(path));
        EXPECT_TRUE(vb.Entries().empty());
    }
    // The untouched copy still reads.
    WriteFile(qx::test::Root() + "/intact", good);
    qx::VersionBlock vb;
    ASSERT_TRUE(vb.Load(qx::test::Root() + "/intact"));
    std::string value;
    EXPECT_TRUE(vb.Find("FileVersion", value));
    EXPECT_EQ(value, "1.0.0.1");
}

// ---- Processes -----------------------------------------------------------------------------------

TEST(Process, CommandTextTravelsAsOneArgumentAndNothingIsLeftToReap)
{
    // Text full of shell metacharacters: it must arrive as exactly one argument and the file x
    // must not appear, which shows no shell interpreted it.
    const std::string commandText = "PXNCHK;1.0.0.1;D.03; $(touch x) `id` *;|&";
    std::string out = qx::test::Root() + "/spawned.txt";
    setenv("QX_FIXTURE_OUT", out.c_str(), 1);
    ASSERT_TRUE(qx::SpawnCommandLine(kFixture, commandText));
    // Spawn has already reaped what it forked: no child of ours exists, running or not.
    int status = 0;
    // waitpid with WNOHANG failing with ECHILD means no child exists at all, neither running nor
    // waiting to be reaped.
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    ASSERT_TRUE(WaitForFile(out));
    const std::string report = ReadFile(out);
    EXPECT_EQ(LinesWith(report, "arg:"), std::vector<std::string>{commandText});
    // The program also reads its own block.
    EXPECT_EQ(LinesWith(report, "self:"), std::vector<std::string>{"1.0.0.1"});
    EXPECT_FALSE(fs::exists("x"));

    EXPECT_TRUE(LinesWith(RunFixture({}), "arg:").empty());
    // Spaces, an empty argument and a semicolon all travel unchanged as separate arguments.
    EXPECT_EQ(LinesWith(RunFixture({"a b", "", "c;d"}), "arg:"), (std::vector<std::string>{"a b", "", "c;d"}));
}

TEST(Process, SpawnedProgramInheritsNoDescriptor)
{
    // Mutex, mapping and a plain inheritable descriptor are all held while the fixture runs; the
    // check below catches any inherited descriptor whose target lies under the test root.
    qx::NamedMutex instance;
    ASSERT_EQ(instance.Acquire("VelaPosSecureDmMu_Exe_Pexon160117"), qx::NamedMutex::Result::Acquired);
    qx::FileMapping map;
    ASSERT_TRUE(map.Open("CommandBlock", kCommandBlockSize));
    // Even a descriptor opened without close-on-exec (by some library) must not reach the program.
    const std::string planted = qx::test::Root() + "/planted";
    WriteFile(planted, "x");
    int leaky = open(planted.c_str(), O_RDONLY);
    ASSERT_GE(leaky, 0);

    const std::vector<std::string> fds = LinesWith(RunFixture({"x"}), "fd:");
    // Closed only after the fixture reported, so it was open for the whole time the child could
    // have inherited it.
    close(leaky);
    for (const std::string& target : fds) {
        EXPECT_EQ(target.find(qx::test::Root()), std::string::npos) << target;
    }
}

TEST(Process, ProgramThatCannotRunFails)
{
    const std::string text = qx::test::Root() + "/script.txt";
    WriteFile(text, "#!/bin/sh\nexit 0\n"); // not executable
    // An empty program, a missing file, a non-executable script and a folder each make
    // SpawnCommandLine return false, and no child is left to reap afterwards.
    for (const std::string& program : {std::string(), qx::test::Root() + "/BrokerUpdate", text, qx::test::Root()}) {
        SCOPED_TRACE(program);
        EXPECT_FALSE(qx::SpawnCommandLine(program, "PXNUPD;1.0.0.1;D.03;"));
    }
    int status = 0;
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
}

TEST(Process, NoDisplaySelectsOffscreen)
{
    struct Row
    {
        const char* what;
        const char* display;
        const char* wayland;
        const char* platform;
        const char* expected;
    };
    const Row rows[] = {
        {"no display at all", nullptr, nullptr, nullptr, "offscreen"},
        {"empty variables", "", "", nullptr, "offscreen"},
        {"X display", ":0", nullptr, nullptr, nullptr},
        {"Wayland display", nullptr, "wayland-0", nullptr, nullptr},
        {"platform chosen", nullptr, nullptr, "xcb", "xcb"},
    };
    // Sets a variable, or removes it for nullptr, so rows can express unset as well as empty.
    auto put = [](const char* name, const char* value) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        put("DISPLAY", row.display);
        put("WAYLAND_DISPLAY", row.wayland);
        put("QT_QPA_PLATFORM", row.platform);
        // Per the rows, offscreen is chosen when both display variables are unset or empty and no
        // platform is set; otherwise the variable stays as it was.
        qx::SelectOffscreenWhenNoDisplay();
        const char* now = std::getenv("QT_QPA_PLATFORM");
        if (row.expected)
            EXPECT_STREQ(now, row.expected);
        else
            EXPECT_EQ(now, nullptr);
    }
}

// ---- Paths ---------------------------------------------------------------------------------------

TEST(Paths, WindowsPathsBecomeNative)
{
    // HomeDir ends in exactly one slash; the home-based rows below build on it.
    const std::string home = qx::test::Root() + "/home/";
    EXPECT_EQ(qx::HomeDir(), home);
    struct Row
    {
        const char* windows;
        std::string native;
    };
    // A drive root of either case maps to the home folder and backslashes become slashes; relative
    // paths stay relative, native paths pass through, and a bare C: or empty text is left alone.
    const Row rows[] = {
        {"C:\\", home},
        {"C:\\Pexon\\", home + "Pexon/"},
        {"c:\\sign\\SignData.bmp", home + "sign/SignData.bmp"},
        {"LOG\\", "LOG/"},
        {"backup\\BrokerUpdate", "backup/BrokerUpdate"},
        {"backup", "backup"},
        {"/opt/pexon/LOG/", "/opt/pexon/LOG/"},
        {"C:", "C:"},
        {"", ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(qx::NativePath(row.windows), row.native) << row.windows;

    // A doubled trailing slash in HOME collapses to one in the result.
    setenv("HOME", (qx::test::Root() + "/home//").c_str(), 1);
    EXPECT_EQ(qx::NativePath("C:\\Pexon\\"), home + "Pexon/");
}

TEST(Paths, InstallDirIsOverrideElseProgramFolder)
{
    // GFGetModulePath splits the module location into a folder with trailing slash and a file
    // name.
    std::string folder, file;
    GFGetModulePath(folder, file);
    EXPECT_EQ(folder, qx::test::Root() + "/install/");
    EXPECT_EQ(file, "test_platform_system");

    // QX_INSTALL_DIR overrides InstallDir; once it is unset, InstallDir falls back to the running
    // program's folder with a trailing slash.
    setenv("QX_INSTALL_DIR", "/opt/pexon/", 1);
    EXPECT_EQ(qx::InstallDir(), "/opt/pexon/");

    unsetenv("QX_INSTALL_DIR");
    const fs::path self = qx::test::SelfPath();
    EXPECT_EQ(qx::InstallDir(), self.parent_path().string() + "/");
    EXPECT_EQ(qx::ProgramPath(), self.string());
}

// ---- Machine facts -------------------------------------------------------------------------------

TEST(MachineInfo, MacIsFirstRealAdapterByIndex)
{
    using List = std::vector<qx::NetInterfaceText>;
    const qx::NetInterfaceText lo{"lo", "1\n", "772\n", "00:00:00:00:00:00\n"};
    const qx::NetInterfaceText eth{"enp3s0", "3\n", "1\n", "52:54:00:ab:cd:0e\n"};
    const qx::NetInterfaceText wlan{"wlp2s0", "2\n", "1\n", "a4:5e:60:01:02:03\n"};
    const qx::NetInterfaceText tun{"tun0", "4\n", "65534\n", "\n"};
    const qx::NetInterfaceText zero{"dummy0", "1\n", "1\n", "00:00:00:00:00:00\n"};
    const qx::NetInterfaceText ib{"ib0", "1\n", "32\n",
                                  "80:00:02:08:fe:80:00:00:00:00:00:00:00:02:c9:03:00:0b:2e:31\n"};
    const qx::NetInterfaceText loopWithMac{"lo2", "1\n", "772\n", "02:00:00:00:00:01\n"};
    struct Row
    {
        const char* what;
        List list;
        std::string mac;
    };
    // wlan's index 2 beats eth's 3 whatever the listing order; entries with no address, all zeros
    // or a longer address are passed over; loopback entries never count, even with a non-zero
    // address; no candidate gives an empty string.
    const Row rows[] = {
        {"lowest index wins, whatever the listing order", {eth, lo, wlan}, "A45E60010203"},
        {"upper-case, no separators", {lo, eth}, "525400ABCD0E"},
        {"no address, zero address, not six bytes", {tun, zero, ib, eth}, "525400ABCD0E"},
        {"loopback never counts", {loopWithMac}, ""},
        {"only loopback", {lo}, ""},
        {"nothing", {}, ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(qx::PickMacAddress(row.list), row.mac) << row.what;
}

TEST(MachineInfo, DefaultRouteFromProcNetRoute)
{
    // Tab-separated text in the layout of /proc/net/route; def and defDown differ only in the
    // flags field, which decides whether the default route counts as up.
    const std::string header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    const std::string lan = "enp3s0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n";
    const std::string def = "enp3s0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
    const std::string defDown = "enp3s0\t00000000\t0101A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n";
    struct Row
    {
        const char* what;
        std::string text;
        bool connected;
    };
    const Row rows[] = {
        {"default route", header + lan + def, true},
        {"local network only", header + lan, false},
        {"default route not up", header + defDown, false},
        {"header only", header, false},
        {"a header-like first line is skipped", def, false},
        {"empty", "", false},
        {"junk", header + "x y z\n\t\n", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(qx::HasDefaultRoute(row.text), row.connected) << row.what;
}

TEST(MachineInfo, SeamsReplaceTheMachine)
{
    std::string mac = "keep";
    // Seams replace the machine readings: an empty test MAC makes GetMacAddress fail and leave its
    // output untouched, while nullopt for the OS version and admin seams returns to the real
    // readings.
    qx::SetMacAddressForTest("001122AABBCC");
    EXPECT_TRUE(qx::GetMacAddress(mac));
    EXPECT_EQ(mac, "001122AABBCC");
    qx::SetMacAddressForTest(std::string());
    mac = "keep";
    EXPECT_FALSE(qx::GetMacAddress(mac));
    EXPECT_EQ(mac, "keep");

    qx::SetInternetConnectedForTest(false);
    EXPECT_FALSE(qx::IsInternetConnected());
    qx::SetInternetConnectedForTest(true);
    EXPECT_TRUE(qx::IsInternetConnected());

    std::string os;
    qx::SetOsVersionForTest(std::string());
    EXPECT_FALSE(qx::GetOsVersion(os));
    qx::SetOsVersionForTest(std::nullopt);
    ASSERT_TRUE(qx::GetOsVersion(os));
    EXPECT_FALSE(os.empty());

    qx::SetRunAsAdminForTest(true);
    EXPECT_EQ(GFIsRunAsAdmin(), 1);
    qx::SetRunAsAdminForTest(std::nullopt);
    // Without the seam, admin means an effective user id of 0.
    EXPECT_EQ(GFIsRunAsAdmin(), geteuid() == 0 ? 1 : 0);
}
