/*
 * Tests the journal-post support: the archive name built from a terminal id and a fixed clock,
 * which file names count as logs, the zip built from a LOG folder and checked with the system
 * unzip, the upload retries against the FTP server fixture, and the dialog from start to end. The
 * helpers at the top write files under the test root, put the fixture's password, address and port
 * into the registry and environment, and count FTP commands in the server's record.
 * ProvisionServer has to run after the server's Start, because the port and password come from the
 * started server.
 */
#include "platform/Clock.h"
#include "shared/common/RegistryFn.h"
#include "support/journalpost/JournalPostDlg.h"
#include "support/journalpost/LogArchive.h"
#include "support/update/FtpTransfer.h"
#include "support/update/UpdateSecrets.h"
#include "tests/fixtures/FtpServer.h"
#include "tests/fixtures/TestEnv.h"

#include <QDir>
#include <QLabel>
#include <QProcess>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string LogDir()
{
    // Calling this again returns the same folder without clearing it, so files written earlier
    // under the same root are still there.
    const std::string dir = qx::test::Root() + "/inst/LOG";
    fs::create_directories(dir);
    return dir;
}

void WriteFile(const std::string& path, const std::string& text)
{
    // The temporary stream is flushed and closed at the end of the statement, and trunc replaces
    // any earlier content, so the file is complete before the next line reads it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// What unzip prints and its exit code.
int RunUnzip(const QStringList& args, std::string& out)
{
    QProcess p;
    p.start("unzip", args);
    p.waitForFinished(30000);
    out = p.readAllStandardOutput().toStdString();
    // A crashed unzip gives -1, so it can never pass as a zero exit code.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

void ProvisionServer(const qx::test::FtpServer& server)
{
    GFSetRegString(REG_SZ, kRegKeySecure, kRegFtpPassword, server.Password().c_str(),
                   static_cast<int>(server.Password().size()), 1);
    GFSetRegString(REG_SZ, kRegKeyInfo, kRegUpdateServer, "127.0.0.1", 9, 1);
    // The third argument 1 overwrites a port left by an earlier server, so the engine reaches the
    // server that was just started.
    setenv("QX_UPDATE_PORT", std::to_string(server.Port()).c_str(), 1);
}

int CountCommand(const std::string& record, const std::string& command)
{
    int n = 0;
    size_t pos = 0;
    // The leading space means a command counts only when it follows a space in the record; for
    // example, a record holding " USER a" and " STOR x" gives 1 for "USER".
    const std::string needle = " " + command;
    while ((pos = record.find(needle, pos)) != std::string::npos) {
        ++n;
        // Skipping past the whole match keeps a single occurrence from being counted twice.
        pos += needle.size();
    }
    return n;
}

} // namespace

TEST(LogArchiveName, TerminalIdAndClock)
{
    // The fixed time 2024-03-05 09:08:07 gives the "240305090807" part of every expected name. The
    // empty id, "../x" and the eleven-character id all come out as ten zeros, while "1234567890"
    // and "AB 12" are kept as given.
    qx::SetFixedNowLocal(2024, 3, 5, 9, 8, 7);
    struct Row
    {
        const char* tid;
        const char* name;
    } rows[] = {
        {"", "DM0000000000240305090807.zip"},
        {"1234567890", "DM1234567890240305090807.zip"},
        {"AB 12", "DMAB 12240305090807.zip"},
        {"../x", "DM0000000000240305090807.zip"},
        {"12345678901", "DM0000000000240305090807.zip"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(LogArchiveName(row.tid), row.name) << row.tid;
    // The clock is reset so later tests see the real time again.
    qx::ResetClock();
}

TEST(LogArchive, ExtensionRuleFromTheFirstDot)
{
    struct Row
    {
        const char* name;
        bool log;
    } rows[] = {{"a.log", true}, {"b.TXT", true}, {"c.Log", true}, {"d.b.log", false},
                {"e.dat", false}, {"noext", false}, {".log", true}, {"f.logx", false}};
    for (const Row& row : rows)
        EXPECT_EQ(IsLogFileName(row.name), row.log) << row.name;
}

TEST(LogArchive, HoldsOnlyLogFilesAndPassesUnzip)
{
    const std::string dir = LogDir();
    WriteFile(dir + "/20240305.log", "line one\nline two\n");
    WriteFile(dir + "/note.TXT", std::string(100000, 'x'));
    WriteFile(dir + "/old.b.log", "not archived");
    WriteFile(dir + "/data.dat", "not archived");
    // The directory's name qualifies as a log name, but it must not show up as an archived file.
    fs::create_directories(dir + "/sub.log");
    const std::string zip = qx::test::Root() + "/inst/a.zip";
    ASSERT_TRUE(MakeLogArchive(dir, zip));
    std::string out;
    EXPECT_EQ(RunUnzip({"-t", QString::fromStdString(zip)}, out), 0) << out;
    ASSERT_EQ(RunUnzip({"-Z1", QString::fromStdString(zip)}, out), 0);
    // With -Z1, unzip prints one entry name per line.
    QStringList names = QString::fromStdString(out).split('\n', Qt::SkipEmptyParts);
    names.sort();
    EXPECT_EQ(names, (QStringList{"LOG/", "LOG/20240305.log", "LOG/note.TXT"}));
    // deflated: the 100000 repeated bytes take far less room
    EXPECT_LT(fs::file_size(zip), 5000u);
}

TEST(LogArchive, FailuresLeaveNoArchive)
{
    const std::string dir = LogDir();
    const std::string zip = qx::test::Root() + "/inst/b.zip";
    WriteFile(dir + "/only.dat", "x");
    EXPECT_FALSE(HasLogFiles(dir));
    EXPECT_FALSE(HasLogFiles(dir + "/missing"));
    // a log file that cannot be read fails the whole archive
    WriteFile(dir + "/a.log", "x");
    // The dangling symlink is counted as a log file by HasLogFiles but cannot be read, so
    // MakeLogArchive must fail and leave no partial zip behind.
    fs::create_symlink(dir + "/gone", dir + "/x.log");
    EXPECT_TRUE(HasLogFiles(dir));
    EXPECT_FALSE(MakeLogArchive(dir, zip));
    EXPECT_FALSE(fs::exists(zip));
}

TEST(LogArchive, AppendsWhileArchivingKeepItValid)
{
    const std::string dir = LogDir();
    const std::string log = dir + "/live.log";
    // The two-million-byte start makes the archive take long enough for the writer thread's
    // appends to land while the file is being read.
    WriteFile(log, std::string(2'000'000, 'a'));
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        std::ofstream out(log, std::ios::app);
        while (!stop) {
            out << "appended line\n";
            out.flush();
        }
    });
    const std::string zip = qx::test::Root() + "/inst/c.zip";
    const bool made = MakeLogArchive(dir, zip);
    stop = true;
    writer.join();
    // The result is asserted only after join, because an early ASSERT return with a joinable
    // std::thread would end the process.
    ASSERT_TRUE(made);
    std::string out;
    EXPECT_EQ(RunUnzip({"-t", QString::fromStdString(zip)}, out), 0) << out;
}

TEST(LogUpload, RefusedStoresRepeatOnOneLogon)
{
    struct Row
    {
        int refusals;
        int result;
    } rows[] = {{10, 1}, {11, 0}};
    for (const Row& row : rows) {
        qx::test::FtpServer server;
        ASSERT_TRUE(server.Start({"--refuse-stor", QString::number(row.refusals)}));
        ProvisionServer(server);
        server.ClearRecord();
        // Clearing LOG makes the existence check below reflect this row only.
        fs::remove_all(server.RootDir() + "/LOG");
        fs::create_directories(server.RootDir() + "/LOG/POS");
        const std::string local = qx::test::Root() + "/DM0000000000240305090807.zip";
        WriteFile(local, "archive bytes");
        EXPECT_EQ(FileUploadAttempts(local, CQX_JournalPostDlg::kUploadAttempts, 20, nullptr), row.result)
            << row.refusals;
        const std::string record = server.Record();
        EXPECT_EQ(CountCommand(record, "USER"), 1) << record;
        EXPECT_EQ(CountCommand(record, "STOR"), std::min(row.refusals + 1, 11)) << record;
        EXPECT_EQ(fs::exists(server.RootDir() + "/LOG/POS/DM0000000000240305090807.zip"), row.result == 1);
    }
}

TEST(JournalPostDlg, UploadsAndDeletesTheArchive)
{
    setenv("QX_TEST_ONLINE", "1", 1);
    setenv("QX_TIME_SCALE", "0.05", 1);
    qx::test::FtpServer server;
    ASSERT_TRUE(server.Start());
    fs::create_directories(server.RootDir() + "/LOG/POS");
    ProvisionServer(server);
    const std::string inst = qx::test::Root() + "/inst/";
    // EXEPATH points at inst, so the dialog archives inst/LOG.
    GFSetRegString(REG_SZ, kRegKeyInfo, "EXEPATH", inst.c_str(), static_cast<int>(inst.size()), 1);
    WriteFile(LogDir() + "/20240305.log", "line\n");

    CQX_JournalPostDlg dlg;
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.Result(), 1);
    EXPECT_EQ(dlg.MessageControl()->text(), QStringLiteral("로그 전송 완료. 잠시만 기다려 주십시오."));
    ASSERT_FALSE(dlg.ArchiveName().empty());
    // After a successful upload the local archive has been deleted.
    EXPECT_FALSE(fs::exists(inst + dlg.ArchiveName()));
    const std::string stored = server.RootDir() + "/LOG/POS/" + dlg.ArchiveName();
    std::string out;
    EXPECT_EQ(RunUnzip({"-t", QString::fromStdString(stored)}, out), 0) << out;

    ASSERT_TRUE(QDir().mkpath(QStringLiteral(QX_SCREENSHOT_DIR)));
    const QImage shot = dlg.grab().toImage();
    EXPECT_EQ(shot.size(), QSize(300, 93));
    EXPECT_TRUE(shot.save(QStringLiteral(QX_SCREENSHOT_DIR "/journalpost-done.png")));
}

TEST(JournalPostDlg, NoLogFolderFailsWithoutArchive)
{
    setenv("QX_TEST_ONLINE", "1", 1);
    setenv("QX_TIME_SCALE", "0.05", 1);
    const std::string inst = qx::test::Root() + "/empty/";
    fs::create_directories(inst);
    GFSetRegString(REG_SZ, kRegKeyInfo, "EXEPATH", inst.c_str(), static_cast<int>(inst.size()), 1);
    CQX_JournalPostDlg dlg;
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.Result(), 0);
    EXPECT_EQ(dlg.MessageControl()->text(), QStringLiteral("로그 전송 실패. 잠시만 기다려 주십시오."));
    // Without a LOG folder no archive file is created, so the installation folder stays empty.
    EXPECT_TRUE(fs::is_empty(inst));
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(QX_SCREENSHOT_DIR)));
    EXPECT_TRUE(dlg.grab().toImage().save(QStringLiteral(QX_SCREENSHOT_DIR "/journalpost-failed.png")));
}

TEST(JournalPostApp, SecondStartEndsSilently)
{
    qx::NamedMutex held;
    // Holding the mutex here makes the app find itself already running, and InitInstance then
    // returns 0.
    ASSERT_EQ(held.Acquire(kJournalPostMutex), qx::NamedMutex::Result::Acquired);
    CQX_JournalPostApp app;
    EXPECT_EQ(app.InitInstance(), 0);
}
