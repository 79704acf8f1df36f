// Replacement of installed files by checked update files, and the work-folder cleanings, on a
// temporary installation. Failures are made with a folder in the way (tests may run as root).
#include "shared/common/SafeReplace.h"
#include "support/update/ReplaceFiles.h"
#include "support/update/UpdateDesc.h"
#include "tests/fixtures/TestEnv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Enough of an ELF file for the mode rule, which looks at the magic only.
const std::string kElfBytes = std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(57, '\0') + "new program";

// Reads the whole file as bytes through the stream buffer. A file that cannot be opened gives an
// empty string, so a missing file fails a content check by mismatch rather than by an exception.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Creates missing parent folders first, so a test can write straight into backup/ or WTemp/ before
// any run has made them. The mode is set after writing, so it is exactly the value given and not
// reduced by the process umask. The default 0644 is the mode the tests expect for a plain data
// file.
void WriteFile(const fs::path& path, const std::string& bytes, fs::perms mode = fs::perms(0644))
{
    fs::create_directories(path.parent_path());
    // The temporary stream is flushed and closed at the end of this statement, so the bytes are on
    // disk before the permissions change.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    fs::permissions(path, mode);
}

unsigned ModeOf(const fs::path& path)
{
    // Keeps only the permission bits in the 07777 range, which is how the expectations such as
    // 0750u are written.
    return static_cast<unsigned>(fs::status(path).permissions()) & 07777;
}

// Lists only the folder's direct entries, files and subfolders alike, by file name. The std::set
// sorts them, so comparisons do not depend on the order of directory iteration.
std::set<std::string> Names(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

class ReplaceFilesTest : public ::testing::Test
{
protected:
    // Every test starts from an empty installation folder under the test root. Removing it first
    // also clears what an earlier aborted run left behind.
    void SetUp() override
    {
        m_install = fs::path(qx::test::Root()) / "replace-install";
        fs::remove_all(m_install);
        fs::create_directories(m_install);
    }
    // Removes the whole installation, together with any work folder that Context created inside
    // it.
    void TearDown() override { fs::remove_all(m_install); }

    // Builds the context of one run: installDir carries a trailing "/", and every given name is
    // queued under the same section FILE1. The tests stage Updater files in backup/ and
    // FlashStarter files in WTemp/, which is the folder WorkDir() must name for each rule.
    UpdateContext Context(UpdateRule rule, const std::vector<std::string>& names)
    {
        UpdateContext context;
        context.rule = rule;
        context.installDir = m_install.string() + "/";
        for (const std::string& name : names)
            context.queue.Add(name, "FILE1");
        // WorkDir() is read only after rule and installDir are set. Creating it here means a test
        // that stages nothing still has the folder.
        fs::create_directories(context.WorkDir());
        return context;
    }

    fs::path m_install;
};

} // namespace

// The backup name drops everything from the first dot and appends ".bak". For example,
// "data.tar.gz" gives "data.bak", not "data.tar.bak", and a name without a dot simply gains
// ".bak".
TEST(SafeReplaceTest, BackupNames)
{
    const struct
    {
        const char* name;
        const char* backup;
    } cases[] = {
        {"QXVelaBroker", "QXVelaBroker.bak"},
        {"QXVelaBroker.exe", "QXVelaBroker.bak"},
        {"data.tar.gz", "data.bak"},
        {"BrokerUpdate", "BrokerUpdate.bak"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GFBackupName(c.name), c.backup) << c.name;
}

// Setup: the main program installed with mode 0750 and staged in backup/. Two files not yet
// installed are also staged: a data file and an ELF helper. The updater itself is both installed
// and staged.
TEST_F(ReplaceFilesTest, UpdaterInstallsNewFilesAndKeepsTheOldAsBackup)
{
    const fs::path backup = m_install / "backup";
    WriteFile(m_install / "QXVelaBroker", "old main", fs::perms(0750));
    WriteFile(backup / "QXVelaBroker", kElfBytes);
    WriteFile(backup / "notice.dat", "new notes");
    WriteFile(backup / "helper", kElfBytes);
    WriteFile(m_install / "BrokerUpdate", "old updater", fs::perms(0755));
    WriteFile(backup / "BrokerUpdate", kElfBytes);

    UpdateContext context = Context(UpdateRule::Updater, {"QXVelaBroker", "BrokerUpdate", "notice.dat", "helper"});
    // The run counts as a success (1) even though BrokerUpdate is skipped: skipping the updater is
    // not a failure.
    ASSERT_EQ(ReplaceFiles(context), 1);

    // Installed: replaced under its own mode, the old one kept as its backup with its mode.
    EXPECT_EQ(ReadFile(m_install / "QXVelaBroker"), kElfBytes);
    // The new file takes the installed file's mode 0750, not the 0644 it was staged with.
    EXPECT_EQ(ModeOf(m_install / "QXVelaBroker"), 0750u);
    EXPECT_EQ(ReadFile(backup / "QXVelaBroker.bak"), "old main");
    EXPECT_EQ(ModeOf(backup / "QXVelaBroker.bak"), 0750u);
    // Not installed: copied in, no backup; an ELF file executable, a data file not.
    EXPECT_EQ(ReadFile(m_install / "notice.dat"), "new notes");
    // A file with no installed counterpart gets its mode from its content: notice.dat has no ELF
    // magic and stays 0644, while helper starts with kElfBytes and becomes 0755.
    EXPECT_EQ(ModeOf(m_install / "notice.dat"), 0644u);
    EXPECT_EQ(ModeOf(m_install / "helper"), 0755u);
    EXPECT_FALSE(fs::exists(backup / "notice.bak"));
    EXPECT_FALSE(fs::exists(backup / "helper.bak"));
    // The running updater is not replaced: its new copy stays staged.
    EXPECT_EQ(ReadFile(m_install / "BrokerUpdate"), "old updater");
    // The staged copy of the updater is still in backup/ with its new bytes. The installed one is
    // left alone.
    EXPECT_EQ(ReadFile(backup / "BrokerUpdate"), kElfBytes);
    // No temporary file is left anywhere.
    for (const fs::path& dir : {m_install, backup})
        for (const std::string& name : Names(dir))
            EXPECT_EQ(name.find(".qxnew"), std::string::npos) << name;

    // A second run keeps the version installed at that moment as the backup.
    WriteFile(backup / "QXVelaBroker", "third main");
    // The second run queues only QXVelaBroker, after "third main" has been written over its staged
    // copy.
    ASSERT_EQ(ReplaceFiles(Context(UpdateRule::Updater, {"QXVelaBroker"})), 1);
    EXPECT_EQ(ReadFile(m_install / "QXVelaBroker"), "third main");
    // The backup now holds kElfBytes, the version the first run installed. The original "old main"
    // is gone, so only one generation of backup is kept.
    EXPECT_EQ(ReadFile(backup / "QXVelaBroker.bak"), kElfBytes);
}

// FlashStarter stages in WTemp/, makes no backups, and skips QX_ReaderFlash, which is also queued.
TEST_F(ReplaceFilesTest, FirmwareStarterReplacesWithoutBackupAndSkipsItself)
{
    const fs::path temp = m_install / "WTemp";
    WriteFile(m_install / "QX_FlashCore", "old writer", fs::perms(0700));
    WriteFile(temp / "QX_FlashCore", kElfBytes);
    WriteFile(temp / "QX_ReaderFlash", kElfBytes);
    WriteFile(m_install / "QX_ReaderFlash", "old starter", fs::perms(0755));

    ASSERT_EQ(ReplaceFiles(Context(UpdateRule::FlashStarter, {"QX_FlashCore", "QX_ReaderFlash"})), 1);
    EXPECT_EQ(ReadFile(m_install / "QX_FlashCore"), kElfBytes);
    // The writer keeps its installed mode 0700.
    EXPECT_EQ(ModeOf(m_install / "QX_FlashCore"), 0700u);
    EXPECT_EQ(ReadFile(m_install / "QX_ReaderFlash"), "old starter");
    // After the run WTemp still holds exactly the two staged files: the installed one was copied
    // out, not moved. No .bak file or temporary name appears there.
    EXPECT_EQ(Names(temp), (std::set<std::string>{"QX_FlashCore", "QX_ReaderFlash"}));
}

// Each row must return 0, leave the old installed bytes, and leave no trace of notice.dat, the
// second queued name.
TEST_F(ReplaceFilesTest, AFailingStepLeavesTheInstalledFileUnchanged)
{
    // Each row puts a folder where one step of the first entry must write; the second entry is
    // never reached.
    const struct
    {
        const char* row;
        UpdateRule rule;
        const char* workFolder;
        const char* blocked; // relative to the installation folder
    } cases[] = {
        {"updater: staged copy", UpdateRule::Updater, "backup", ".QXVelaBroker.qxnew"},
        {"updater: backup", UpdateRule::Updater, "backup", "backup/QXVelaBroker.bak"},
        {"updater: staged backup", UpdateRule::Updater, "backup", "backup/.QXVelaBroker.bak.qxnew"},
        {"firmware: staged copy", UpdateRule::FlashStarter, "WTemp", ".QXVelaBroker.qxnew"},
        {"installed name is a folder", UpdateRule::FlashStarter, "WTemp", "QXVelaBroker/inner"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        // Each row starts empty. WriteFile recreates the installation folder and the work folder.
        fs::remove_all(m_install);
        const fs::path work = m_install / c.workFolder;
        // In the last row the installed name is itself a folder, so no regular file is written
        // under it.
        if (std::string(c.row) != "installed name is a folder")
            WriteFile(m_install / "QXVelaBroker", "old main", fs::perms(0755));
        WriteFile(work / "QXVelaBroker", kElfBytes);
        WriteFile(work / "notice.dat", "new notes");
        // A folder at the path one step must write makes that step fail. The file placed inside
        // keeps the folder non-empty, so a rename onto it or a removal of it fails too.
        fs::create_directories(m_install / c.blocked);
        WriteFile(m_install / c.blocked / "keep", "x");

        // 0 is the failure result. Failing on the first entry stops the run before notice.dat is
        // reached.
        EXPECT_EQ(ReplaceFiles(Context(c.rule, {"QXVelaBroker", "notice.dat"})), 0);
        // In the folder row QXVelaBroker is not a regular file, so its content is checked only in
        // the other rows.
        if (fs::is_regular_file(m_install / "QXVelaBroker")) {
            EXPECT_EQ(ReadFile(m_install / "QXVelaBroker"), "old main");
        }
        // Neither the file nor its staged name "." + name + ".qxnew" may exist, which shows the
        // second entry was never started.
        EXPECT_FALSE(fs::exists(m_install / "notice.dat"));
        EXPECT_FALSE(fs::exists(m_install / ".notice.dat.qxnew"));
    }
}

TEST_F(ReplaceFilesTest, CleaningsKeepWhatTheirRuleKeeps)
{
    // SHA-1 of "x", the content of every file below.
    const std::string kSha1OfX = "11F6AD8EC52A2984ABAAFD7C3B516503785C2072";
    // EndPassed and EndFailed choose the bool passed to CleanWorkFolder; Start calls
    // CleanWorkFolderAtStart instead.
    enum When { EndPassed, EndFailed, Start };
    const struct
    {
        const char* row;
        UpdateRule rule;
        When when;
        std::string proof; // of BrokerUpdate; empty: none
        std::set<std::string> kept;
    } cases[] = {
        {"updater, check passed", UpdateRule::Updater, EndPassed, kSha1OfX,
         {"QXVelaBroker.bak", "notes.BAK", "BrokerUpdate", "BrokerUpdate.checked", "sub"}},
        {"updater, check passed, proof of other bytes", UpdateRule::Updater, EndPassed, std::string(40, 'A'),
         {"QXVelaBroker.bak", "notes.BAK", "sub"}},
        {"updater, check passed, no proof", UpdateRule::Updater, EndPassed, "",
         {"QXVelaBroker.bak", "notes.BAK", "sub"}},
        {"updater, check failed", UpdateRule::Updater, EndFailed, kSha1OfX, {"QXVelaBroker.bak", "notes.BAK", "sub"}},
        {"updater, start, proven updater", UpdateRule::Updater, Start, kSha1OfX,
         {"QXVelaBroker.bak", "notes.BAK", "BrokerUpdate", "BrokerUpdate.checked", "sub"}},
        {"updater, start, unproven updater", UpdateRule::Updater, Start, "", {"QXVelaBroker.bak", "notes.BAK", "sub"}},
        {"firmware, success", UpdateRule::FlashStarter, EndPassed, "", {"QX_ReaderFlash", "sub"}},
        {"firmware, failure", UpdateRule::FlashStarter, EndFailed, "", {"sub"}},
        {"firmware, start", UpdateRule::FlashStarter, Start, "", {"sub"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        // The context is built with no queued names. It is needed only for its rule and its
        // created work folder.
        UpdateContext context = Context(c.rule, {});
        const fs::path work = context.WorkDir();
        // Clears what the previous row left. WriteFile recreates the folder for this row.
        fs::remove_all(work);
        // The mix covers each kind the rules tell apart: the description; ".bak" files in both
        // letter cases; "x.bak.old", where .bak is not at the end; the updater; the starter; the
        // main program; a name ending "_"; a ".qxnew" name; and two ".qxpart" names. In the rows
        // only ".bak" names, QX_ReaderFlash, the updater with its proof, and "sub" ever survive.
        for (const char* name : {"version.ini", "QXVelaBroker.bak", "notes.BAK", "BrokerUpdate", "QX_ReaderFlash",
                                 "QXVelaBroker", "QXVelaBroker_", "x.bak.old", ".QXVelaBroker.bak.qxnew",
                                 "BrokerUpdate.qxpart", "QXVelaBroker.qxpart"})
            WriteFile(work / name, "x");
        if (!c.proof.empty())
            WriteFile(work / "BrokerUpdate.checked", c.proof + "\n");
        // The subfolder survives in every row, under both rules and at start or end, so the
        // cleanings leave folders in place.
        fs::create_directories(work / "sub");
        if (c.when == Start)
            CleanWorkFolderAtStart(context);
        else
            CleanWorkFolder(context, c.when == EndPassed);
        // With Updater the ".bak" files always stay, while BrokerUpdate and BrokerUpdate.checked
        // stay only when the proof equals the SHA-1 of its bytes and the check passed or the run
        // is starting. A proof of 40 'A's removes both, just as no proof does.
        EXPECT_EQ(Names(work), c.kept);
    }
}
