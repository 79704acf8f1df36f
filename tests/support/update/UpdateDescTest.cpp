// The update description: the INI reader's rules and both comparisons over installations of
// version-blocked files.
#include "support/update/UpdateDesc.h"
#include "support/update/UpdateReporter.h"
#include "tests/fixtures/TestEnv.h"

#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// A failed ASSERT in a void helper returns only from the helper. The failure is reported, but the
// calling test goes on.
void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << path;
}

// A 64-bit ELF file of this machine whose only sections are the section names and the version
// block (magic, FileVersion, ProductVersion, empty key), laid out from the ELF tables.
std::string VersionedFile(const std::string& productVersion)
{
    // The "s" literal keeps the embedded zero bytes. Offset 0 is the empty name. ".shstrtab" (9
    // characters) starts at 1 and ends with a zero at 10, so ".qxversion" starts at 11; these are
    // kNamesName and kBlockName. The table is 22 bytes long.
    const std::string names = "\0.shstrtab\0.qxversion\0"s;
    constexpr Elf64_Word kNamesName = 1;
    constexpr Elf64_Word kBlockName = 11;
    // The block is zero-terminated key and value strings, closed by an extra zero for the empty
    // key. "\0001.0.0.1" uses the three-digit escape \000, so the "1" after it is not swallowed
    // into the escape.
    const std::string block = "QXVERSIONBLOCK1\0FileVersion\0001.0.0.1\0ProductVersion\0"s + productVersion + '\0' + '\0';
    // Value-initialised, so every field not set below is zero.
    Elf64_Ehdr eh{};
    std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS64;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_type = ET_EXEC;
    eh.e_machine = EM_X86_64;
    eh.e_version = EV_CURRENT;
    eh.e_ehsize = sizeof eh;
    eh.e_shentsize = sizeof(Elf64_Shdr);
    // Three section headers: index 0 is the required null section, 1 is the name table (hence
    // e_shstrndx = 1), and 2 is the version block.
    eh.e_shnum = 3;
    eh.e_shstrndx = 1;
    // The layout is ELF header, name table, block, then the section header table. For example: 64
    // + 22 + block size.
    eh.e_shoff = sizeof eh + names.size() + block.size();
    // sh[0] stays all zero as the null section.
    Elf64_Shdr sh[3]{};
    sh[1].sh_name = kNamesName;
    sh[1].sh_type = SHT_STRTAB;
    sh[1].sh_offset = sizeof eh;
    sh[1].sh_size = names.size();
    sh[2].sh_name = kBlockName;
    sh[2].sh_type = SHT_PROGBITS;
    sh[2].sh_offset = sizeof eh + names.size();
    sh[2].sh_size = block.size();
    // The raw struct bytes are joined in the same order the offsets above were computed.
    return std::string(reinterpret_cast<const char*>(&eh), sizeof eh) + names + block +
           std::string(reinterpret_cast<const char*>(sh), sizeof sh);
}

// Folder for one row of a table, with a trailing "/".
std::string RowDir(const std::string& table, size_t row)
{
    // Every row gets its own folder under the test root, so files from one row cannot be seen by
    // another. A failed creation is reported, but the row still runs.
    const std::string dir = qx::test::Root() + "/" + table + "/" + std::to_string(row) + "/";
    EXPECT_TRUE(qx::MakeDirs(dir));
    return dir;
}

// Records only SetFileRange. range stays empty when it is never called, which lets the comparison
// tests tell whether a file range was announced.
struct RangeReporter : IUpdateReporter
{
    void SetFileRange(int count) override { range = count; }
    std::optional<int> range;
};

// Collects the names in queue order, so the expectations check order as well as content.
std::vector<std::string> QueueNames(const CUpdateQueue& queue)
{
    std::vector<std::string> names;
    for (const auto& entry : queue.Entries())
        names.push_back(entry.name);
    return names;
}

} // namespace

TEST(IniReader, ReadsAsTheWindowsReader)
{
    const std::string longValue(300, 'v');
    // 253 + 2 = 255 bytes. Cutting at 254 leaves a trailing blank, which the reader trims again,
    // so 253 'w' remain.
    const std::string cutBlank = std::string(253, 'w') + " x";
    struct Row
    {
        const char* name;
        std::string text;
        const char* section;
        const char* key;
        std::string expected;
    };
    // "first section wins": j exists only in the later [a], which repeats [A] in another case, so
    // it is not found. "one quote pair dropped" removes only the outer pair of "" "v" "". The
    // zero-byte row needs the "s" literal to keep the bytes after the zero.
    const Row rows[] = {
        {"names ignore case", "[count]\nfile_count=4\n", "COUNT", "FILE_COUNT", "4"},
        {"first section wins", "[A]\nk=1\n[B]\nk=2\n[a]\nk=3\nj=4\n", "A", "J", ""},
        {"first key wins", "[A]\nk=1\nK=2\n", "A", "k", "1"},
        {"comment line", "[A]\n;k=1\n  ; k=2\nk=3\n", "A", "k", "3"},
        {"semicolon inside a value stays", "[A]\nk=a;b\n", "A", "k", "a;b"},
        {"blanks trimmed", "  [ A ]  \n  k  =  v w  \t\n", "A", "k", "v w"},
        {"CR LF", "[A]\r\nk=v\r\nj=w\r\n", "A", "k", "v"},
        {"one quote pair dropped", "[A]\nk=\"\"v\"\"\n", "A", "k", "\"v\""},
        {"single quotes dropped", "[A]\nk=' v '\n", "A", "k", "v"},
        {"unmatched quote kept", "[A]\nk=\"v\n", "A", "k", "\"v"},
        {"value cut at 254 bytes", "[A]\nk=" + longValue + "\n", "A", "k", std::string(254, 'v')},
        {"cut value trimmed again", "[A]\nk=" + cutBlank + "\n", "A", "k", std::string(253, 'w')},
        {"CP949 text kept whole", "[A]\nk= \xB0\xA1\xB3\xAA \n", "A", "k", "\xB0\xA1\xB3\xAA"},
        {"value ends at a zero byte", "[A]\nk=ab\0cd\n"s, "A", "k", "ab"},
        {"key before any section", "k=1\n[A]\n", "A", "k", ""},
        {"line without =", "[A]\nk\n", "A", "k", ""},
        {"missing section", "[A]\nk=1\n", "B", "k", ""},
        {"last line without end", "[A]\nk=1", "A", "k", "1"},
    };
    // Each row writes its own version.ini in its own folder.
    for (size_t i = 0; i < std::size(rows); ++i) {
        const std::string file = RowDir("ini", i) + "version.ini";
        WriteFile(file, rows[i].text);
        EXPECT_EQ(GetIniString(rows[i].section, rows[i].key, file), rows[i].expected) << rows[i].name;
    }
    // A missing file reads as an empty value, the same as a missing key.
    EXPECT_EQ(GetIniString("A", "k", qx::test::Root() + "/absent.ini"), "");
    // a folder cannot be read as a file
    EXPECT_EQ(GetIniString("A", "k", qx::test::Root()), "");
}

// Only a leading sign and digits count, and the result is clamped to int. For example, "7x" gives
// 7, "abc" or "" gives 0, twenty nines give INT_MAX, and "-99999999999" gives INT_MIN.
TEST(IniReader, NumbersAreLeadingDigitsClamped)
{
    struct Row
    {
        const char* value;
        int expected;
    };
    const Row rows[] = {
        {"12", 12},   {"", 0},          {"abc", 0},          {"7x", 7},
        {"-3", -3},   {"+5", 5},        {"2147483647", INT_MAX}, {"99999999999999999999", INT_MAX},
        {"-99999999999", INT_MIN},
    };
    // One file is rewritten for each row.
    const std::string file = qx::test::Root() + "/numbers.ini";
    for (const Row& row : rows) {
        WriteFile(file, "[COUNT]\nN="s + row.value + "\n");
        EXPECT_EQ(GetIniInt("COUNT", "N", file), row.expected) << row.value;
    }
}

TEST(UpdateServer, FoldersPortAndChannel)
{
    // The updater folder joins the given prefix under POS/Daemon with RELEASE or TEST, chosen by
    // the flag.
    EXPECT_EQ(UpdaterServerFolder("D.03", true), "POS/Daemon/D.03/RELEASE");
    EXPECT_EQ(UpdaterServerFolder("D.01", false), "POS/Daemon/D.01/TEST");
    EXPECT_EQ(FlashServerFolder(true), "POS/ICRUpdate/RELEASE");
    EXPECT_EQ(FlashServerFolder(false), "POS/ICRUpdate/TEST");
    EXPECT_EQ(ServerFilePath("POS/ICRUpdate/TEST", "version.ini"), "POS/ICRUpdate/TEST/version.ini");
    EXPECT_TRUE(IsReleaseFileVersion("0.0.0.0"));
    EXPECT_FALSE(IsReleaseFileVersion("0.0.0.0 "));
    struct Row
    {
        const char* env;
        int expected;
    };
    // The port comes from QX_UPDATE_PORT only when the text is a usable number. Unset, "0",
    // "70000" and "21x" all fall back to 11708.
    for (const Row& row : {Row{nullptr, 11708}, Row{"2121", 2121}, Row{"0", 11708}, Row{"70000", 11708},
                           Row{"21x", 11708}}) {
        if (row.env)
            setenv("QX_UPDATE_PORT", row.env, 1);
        else
            unsetenv("QX_UPDATE_PORT");
        EXPECT_EQ(UpdateServerPort(), row.expected) << (row.env ? row.env : "unset");
    }
    // Unset, so later tests see the default port.
    unsetenv("QX_UPDATE_PORT");
    std::string folder;
    ASSERT_TRUE(GetModuleFolder(folder));
    EXPECT_EQ(folder, qx::InstallDir());
}

namespace {

// What an installed file holds: a version block with this ProductVersion, or none.
struct Installed
{
    std::string name;
    // nullopt installs plain text with no version block.
    std::optional<std::string> productVersion;
};

// expected is CompareVersions' result and queued is the queue's names afterwards. In the updater
// rows, 0 goes with an unusable FILE_COUNT, 1 with queued files, 2 with every file current, and 3
// with nothing left to compare.
struct CompareRow
{
    const char* name;
    std::string ini;
    std::vector<Installed> installed;
    int expected;
    std::vector<std::string> queued;
};

// Description of files (NAME, VERSION) numbered from 1, with the given FILE_COUNT text.
std::string Description(const std::string& count, const std::vector<std::pair<std::string, std::string>>& files)
{
    // FILE_COUNT is taken as text, so rows can give "", "abc", or a count larger than the number
    // of sections. Sections are numbered FILE1 upward.
    std::string text = "[COUNT]\nFILE_COUNT=" + count + "\nCONTENTS_COUNT=0\n";
    for (size_t i = 0; i < files.size(); ++i) {
        text += "[FILE" + std::to_string(i + 1) + "]\nNAME=" + files[i].first + "\nVERSION=" + files[i].second +
                "\nHASH1=0\nHASH2=0\n";
    }
    return text;
}

// Names are appended to dir without a separator, so dir must end in "/" as RowDir gives it.
void Install(const std::string& dir, const std::vector<Installed>& files)
{
    for (const Installed& file : files)
        WriteFile(dir + file.name, file.productVersion ? VersionedFile(*file.productVersion) : "plain data\n");
}

} // namespace

TEST(CompareVersions, UpdaterRule)
{
    const std::string v = "D.03.025";
    const Installed oldMain{"QXVelaBroker", "D.03.024"};
    const Installed newMain{"QXVelaBroker", v};
    const Installed newUpdater{"BrokerUpdate", v};
    // The queue keeps "version.ini" only in the rows where FILE_COUNT is unusable. Once the
    // sections are walked, that entry is gone, as "all current" shows with an empty queue. A count
    // of 2^31-1 still ends with only the two present sections compared. FILE2 is compared before
    // FILE10 whatever their order in the file.
    const CompareRow rows[] = {
        {"FILE_COUNT empty", Description("", {{"QXVelaBroker", v}}), {}, 0, {"version.ini"}},
        {"FILE_COUNT missing", "[COUNT]\nCONTENTS_COUNT=0\n[FILE1]\nNAME=QXVelaBroker\nVERSION=D.03.025\n", {}, 0,
         {"version.ini"}},
        {"FILE_COUNT not a number", Description("abc", {{"QXVelaBroker", v}}), {}, 0, {"version.ini"}},
        {"all current", Description("2", {{"QXVelaBroker", v}, {"BrokerUpdate", v}}), {newMain, newUpdater}, 2, {}},
        {"installed file without version block skipped", Description("1", {{"data.dat", v}}),
         {{"data.dat", std::nullopt}}, 3, {}},
        {"outdated queued, the updater compared like any file",
         Description("2", {{"QXVelaBroker", v}, {"BrokerUpdate", v}}), {oldMain, newUpdater}, 1, {"QXVelaBroker"}},
        {"version differing in case queued", Description("1", {{"QXVelaBroker", v}}),
         {{"QXVelaBroker", "d.03.025"}}, 1, {"QXVelaBroker"}},
        {"missing file queued", Description("2", {{"QXVelaBroker", v}, {"BrokerUpdate", v}}), {newMain}, 1,
         {"BrokerUpdate"}},
        {"empty VERSION skipped, so never current", Description("2", {{"QXVelaBroker", v}, {"BrokerUpdate", ""}}),
         {newMain}, 3, {}},
        {"names reaching outside skipped",
         Description("5", {{"../x", v}, {"a/b", v}, {"..", v}, {"a\\b", v}, {"data.dat", v}}), {}, 1, {"data.dat"}},
        {"count beyond the sections: missing ones skip", Description("3", {{"QXVelaBroker", v}, {"BrokerUpdate", v}}),
         {newMain, newUpdater}, 3, {}},
        {"count 2^31-1 over two sections", Description("2147483647", {{"QXVelaBroker", v}, {"BrokerUpdate", v}}),
         {newMain}, 1, {"BrokerUpdate"}},
        {"section with a leading zero is another section", "[COUNT]\nFILE_COUNT=1\n[FILE01]\nNAME=x\nVERSION=1\n", {},
         3, {}},
        {"sections walked in number order",
         "[COUNT]\nFILE_COUNT=10\n[FILE10]\nNAME=ten\nVERSION=1\n[FILE2]\nNAME=two\nVERSION=1\n", {}, 1,
         {"two", "ten"}},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const CompareRow& row = rows[i];
        UpdateContext context;
        RangeReporter reporter;
        context.rule = UpdateRule::Updater;
        context.installDir = RowDir("updater", i);
        context.reporter = &reporter;
        // The work folder must exist before the description is written into it.
        ASSERT_TRUE(qx::MakeDirs(context.WorkDir()));
        WriteFile(context.VersionIniPath(), row.ini);
        Install(context.installDir, row.installed);
        // The queue starts holding version.ini, as it does after the description's download.
        context.queue.SetVersionIni();

        EXPECT_EQ(CompareVersions(context), row.expected) << row.name;
        EXPECT_EQ(QueueNames(context.queue), row.queued) << row.name;
        // The file range is announced, with the queue's count, only when files were queued.
        // Otherwise SetFileRange is never called.
        if (row.expected == kCompareQueued) {
            EXPECT_EQ(reporter.range, context.queue.Count()) << row.name;
        } else {
            EXPECT_FALSE(reporter.range) << row.name;
        }
    }
}

// rule is left at UpdateContext's default. The description names the main program in lower case at
// the installed version, yet its version is still taken. The run reports queued files because
// data.dat is missing.
TEST(CompareVersions, UpdaterTakesTheMainProgramsVersionEvenWhenCurrent)
{
    UpdateContext context;
    // Uses the real installation folder from qx::InstallDir() rather than a row folder.
    context.installDir = qx::InstallDir();
    ASSERT_TRUE(qx::MakeDirs(context.WorkDir()));
    WriteFile(context.VersionIniPath(), Description("2", {{"qxvelabroker", "D.03.030"}, {"data.dat", "1"}}));
    Install(context.installDir, {{"qxvelabroker", "D.03.030"}});
    EXPECT_EQ(CompareVersions(context), kCompareQueued);
    EXPECT_EQ(context.newMainVersion, "D.03.030");
}

TEST(CompareVersions, FlashStarterRule)
{
    const std::string v = "F.01.002";
    const Installed currentCore{"QX_FlashCore", v};
    const Installed oldCore{"QX_FlashCore", "F.01.001"};
    // The writer, a firmware file with an empty VERSION, and the starter, in that order. This
    // order is the one a queued whole set keeps.
    const auto set = Description("3", {{"QX_FlashCore", v}, {"firmware.bin", ""}, {"QX_ReaderFlash", v}});
    struct Row
    {
        CompareRow row;
        bool release;
    };
    // Only QX_FlashCore decides. In a release build, current gives 2, while outdated, missing, or
    // without a block queues the whole set. A test build queues the set even when the writer is
    // current. Unlike the main program in the updater rule, the writer's name must match in case.
    // A writer with empty VERSION gives 0, and names with ".." or "/" are left out of the set.
    const Row rows[] = {
        {{"FILE_COUNT 0", Description("0", {{"QX_FlashCore", v}}), {}, 0, {}}, true},
        {{"no writer entry", Description("1", {{"firmware.bin", v}}), {oldCore}, 3, {}}, true},
        {{"writer name in lower case does not match", Description("1", {{"qx_flashcore", v}}), {oldCore}, 3, {}},
         true},
        {{"writer without VERSION", Description("1", {{"QX_FlashCore", ""}}), {oldCore}, 0, {}}, true},
        {{"release build, writer current", set, {currentCore}, 2, {}}, true},
        {{"release build, writer outdated: whole set", set, {oldCore}, 1,
          {"QX_FlashCore", "firmware.bin", "QX_ReaderFlash"}},
         true},
        {{"release build, writer missing", set, {}, 1, {"QX_FlashCore", "firmware.bin", "QX_ReaderFlash"}}, true},
        {{"release build, writer without version block", set, {{"QX_FlashCore", std::nullopt}}, 1,
          {"QX_FlashCore", "firmware.bin", "QX_ReaderFlash"}},
         true},
        {{"test build, writer current: whole set", set, {currentCore}, 1,
          {"QX_FlashCore", "firmware.bin", "QX_ReaderFlash"}},
         false},
        {{"names reaching outside left out",
          Description("3", {{"QX_FlashCore", v}, {"../QXVelaBroker", v}, {"LOG/x", v}}), {}, 1, {"QX_FlashCore"}},
         true},
        {{"count 2^31-1", Description("2147483647", {{"firmware.bin", v}, {"QX_FlashCore", v}}), {oldCore}, 1,
          {"firmware.bin", "QX_FlashCore"}},
         true},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const CompareRow& row = rows[i].row;
        UpdateContext context;
        context.rule = UpdateRule::FlashStarter;
        // releaseBuild changes only whether a current writer still queues the set.
        context.releaseBuild = rows[i].release;
        context.installDir = RowDir("flash", i);
        ASSERT_TRUE(qx::MakeDirs(context.WorkDir()));
        WriteFile(context.VersionIniPath(), row.ini);
        Install(context.installDir, row.installed);

        EXPECT_EQ(CompareVersions(context), row.expected) << row.name;
        EXPECT_EQ(QueueNames(context.queue), row.queued) << row.name;
        // The flash rule never sets newMainVersion, even when files are queued.
        EXPECT_TRUE(context.newMainVersion.empty()) << row.name;
    }
}
