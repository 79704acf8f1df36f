// The tray's log command on the real main program: it starts the log upload installed beside it,
// which stores the LOG folder's archive on the FTP fixture and removes it locally.
#include "platform/Endpoint.h"
#include "platform/NamedMutex.h"
#include "platform/Paths.h"
#include "relay/core/Messages.h"
#include "support/journalpost/JournalPostDlg.h"
#include "support/update/UpdateSecrets.h"
#include "tests/fixtures/FtpServer.h"
#include "tests/fixtures/TestEnv.h"
#include "tests/relay/app/BrokerProcess.h"

#include <QProcess>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

bool WaitFor(const std::function<bool()>& done, int seconds = 60)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

std::vector<fs::path> Archives(const fs::path& folder)
{
    std::vector<fs::path> found;
    if (fs::is_directory(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".zip")
                found.push_back(entry.path());
    return found;
}

int RunUnzip(const QStringList& args, std::string& out)
{
    QProcess p;
    p.start("unzip", args);
    p.waitForFinished(30000);
    out = p.readAllStandardOutput().toStdString();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

} // namespace

TEST(JournalPostProcess, TrayLogCommandUploadsTheLogFolder)
{
    const fs::path install = qx::InstallDir();
    fs::create_directories(install / "LOG");
    fs::copy_file(QX_JOURNALPOST_PATH, install / "QX_JournalPost", fs::copy_options::overwrite_existing);
    for (const char* name : {"20240305.LOG", "note.TXT", "old.b.log", "data.dat"})
        std::ofstream(install / "LOG" / name) << name << " line\n";

    qx::test::FtpServer server;
    ASSERT_TRUE(server.Start());
    fs::create_directories(server.RootDir() + "/LOG/POS");
    GFSetRegString(REG_SZ, kRegKeySecure, kRegFtpPassword, server.Password().c_str(),
                   static_cast<int>(server.Password().size()), 1);
    GFSetRegString(REG_SZ, kRegKeyInfo, kRegUpdateServer, "127.0.0.1", 9, 1);
    GFSetRegDword(REG_DWORD, kRegKeyInfo, "CHKUPD", 0, 1);
    GFSetRegDword(REG_DWORD, kRegKeyInfo, "SHANDLE", 0, 1);
    // inherited by the upload the main program starts
    setenv("QX_UPDATE_PORT", std::to_string(server.Port()).c_str(), 1);
    setenv("QX_TEST_ONLINE", "1", 1);

    apptest::Broker broker;
    ASSERT_TRUE(broker.WaitReady());
    const HWND main = GFGetRegDword(kRegKeyInfo, "SHANDLE");
    const fs::path stored = fs::path(server.RootDir()) / "LOG" / "POS";
    // as the tray menu sends it; a command that came while the program was still busy starting
    // is skipped, so it is sent again until the upload runs
    const auto started = [&] {
        return qx::NamedMutex::IsHeldElsewhere(kJournalPostMutex) || !Archives(stored).empty();
    };
    ASSERT_TRUE(WaitFor([&] {
        LRESULT result = 0;
        qx::EndpointSend(main, WM_COMMAND, ID_TRAY_LOG, 0, 10000, &result);
        return WaitFor(started, 3);
    })) << server.Record();
    // stored, then the upload ends (its instance lock is let go)
    ASSERT_TRUE(WaitFor([&] { return !Archives(stored).empty(); })) << server.Record();
    EXPECT_TRUE(WaitFor([] { return !qx::NamedMutex::IsHeldElsewhere(kJournalPostMutex); }));
    const std::vector<fs::path> archives = Archives(stored);
    ASSERT_EQ(archives.size(), 1u);
    std::string out;
    EXPECT_EQ(RunUnzip({"-t", QString::fromStdString(archives[0].string())}, out), 0) << out;
    ASSERT_EQ(RunUnzip({"-Z1", QString::fromStdString(archives[0].string())}, out), 0);
    const QStringList names = QString::fromStdString(out).split('\n', Qt::SkipEmptyParts);
    EXPECT_TRUE(names.contains("LOG/20240305.LOG")) << out;
    EXPECT_TRUE(names.contains("LOG/note.TXT")) << out;
    for (const QString& name : names) {
        if (name == "LOG/")
            continue;
        const QString extension = name.mid(name.indexOf('.')).toUpper();
        EXPECT_TRUE(extension == ".TXT" || extension == ".LOG") << name.toStdString();
    }
    EXPECT_TRUE(Archives(install).empty());
    EXPECT_EQ(broker.Terminate(), 0);
}
