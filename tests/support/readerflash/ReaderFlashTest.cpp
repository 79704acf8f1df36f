/*
 * Tests the reader firmware starter: its refusals at start (a held mutex or a malformed command
 * line), the dialog's failure paths, a run of the real starter binary that fetches an outdated
 * writer from the FTP fixture and launches it, and closing the dialog in the middle of a run.
 * FlashEnv gives each test an installation folder holding a copy of the starter, points EXEPATH at
 * it, and names the file QX_FLASHCORE_RECORD in which the tests find what the writer was started
 * with. Provision has to follow each server Start, because it reads that server's port and
 * password. Message boxes are collected through CStdMessageBox's test hooks, and ShownTexts turns
 * them from CP949 into QString.
 */
#include "platform/Cp949.h"
#include "shared/common/RegistryFn.h"
#include "shared/ui/StdMessageBox.h"
#include "support/readerflash/ReaderFlashDlg.h"
#include "support/update/UpdateSecrets.h"
#include "tests/fixtures/FtpServer.h"
#include "tests/fixtures/Pump.h"
#include "tests/fixtures/TestEnv.h"
#include "tests/fixtures/UpdateSet.h"

#include <QDir>
#include <QLabel>
#include <QTimer>
#include <QStringList>
#include <QProcess>
#include <QThread>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const std::string& path)
{
    // If the file is missing nothing is streamed, so the result is empty; the tests rely on this
    // when they expect an empty record.
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// An installation with the starter and the writer stub, EXEPATH naming it, and the update
// server's secrets provisioned.
class FlashEnv
{
public:
    FlashEnv()
    {
        m_inst = qx::test::Root() + "/flash/";
        fs::create_directories(m_inst);
        // The starter is copied with overwrite, so an earlier run's copy is replaced.
        fs::copy_file(QX_READERFLASH_PATH, m_inst + "QX_ReaderFlash", fs::copy_options::overwrite_existing);
        GFSetRegString(REG_SZ, kRegKeyInfo, "EXEPATH", m_inst.c_str(), static_cast<int>(m_inst.size()), 1);
        m_record = qx::test::Root() + "/flashcore-record";
        setenv("QX_FLASHCORE_RECORD", m_record.c_str(), 1);
        setenv("QX_TEST_ONLINE", "1", 1);
        // Boxes are cleared at construction and again in the destructor, so boxes from another
        // test never count here.
        CStdMessageBox::ClearForTest();
    }
    ~FlashEnv() { CStdMessageBox::ClearForTest(); }
    // The update file key is stored next to the FTP password, address and port, so the starter can
    // check the downloaded update set.
    void Provision(const qx::test::FtpServer& server, const std::string& keyHex)
    {
        GFSetRegString(REG_SZ, kRegKeySecure, kRegFtpPassword, server.Password().c_str(),
                       static_cast<int>(server.Password().size()), 1);
        GFSetRegString(REG_SZ, kRegKeySecure, kRegUpdateFileKey, keyHex.c_str(), static_cast<int>(keyHex.size()), 1);
        GFSetRegString(REG_SZ, kRegKeyInfo, kRegUpdateServer, "127.0.0.1", 9, 1);
        setenv("QX_UPDATE_PORT", std::to_string(server.Port()).c_str(), 1);
    }
    const std::string& Inst() const { return m_inst; }
    std::string Record() const { return ReadFile(m_record); }

private:
    std::string m_inst;
    std::string m_record;
};

QStringList ShownTexts()
{
    QStringList texts;
    for (const auto& shown : CStdMessageBox::ShownForTest())
        texts << qx::Cp949ToQString(shown.message);
    return texts;
}

} // namespace

TEST(ReaderFlashApp, RefusalsAtStart)
{
    FlashEnv env;
    struct Row
    {
        const char* name;
        const char* heldMutex; // nullptr: none
        const char* commandLine;
        QString box;
    } rows[] = {
        {"second start", kReaderFlashMutex, "", QStringLiteral("QX_ReaderFlash 프로그램이 이미 실행중입니다.")},
        {"writer running", kFlashCoreMutex, "", QStringLiteral("QX_Firmware 프로그램이 이미 실행중입니다.")},
        {"not VELA", nullptr, "XXX;0.0.0.0;3;38400;", QStringLiteral("비 정상적인 실행입니다. 프로그램을 종료합니다.")},
        {"no version", nullptr, "VELA;;3;38400;", QStringLiteral("비 정상적인 실행입니다. 프로그램을 종료합니다.")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CStdMessageBox::ClearForTest();
        CStdMessageBox::SetNextAnswerForTest(IDOK);
        // held lives inside the loop, so each row's mutex is released before the next row takes
        // its own.
        qx::NamedMutex held;
        if (row.heldMutex) {
            ASSERT_EQ(held.Acquire(row.heldMutex), qx::NamedMutex::Result::Acquired);
        }
        CQX_ReaderFlashApp app;
        EXPECT_EQ(app.InitInstance(row.commandLine), 0);
        // Comparing with a one-element list demands exactly one box with exactly this text.
        EXPECT_EQ(ShownTexts(), QStringList{row.box});
    }
}

TEST(ReaderFlashDlg, FailuresShowOneBoxEmptyWTempAndStartNoWriter)
{
    FlashEnv env;
    qx::test::FtpServer server;
    // The server lacks version.ini, so a run that gets as far as the download fails there.
    ASSERT_TRUE(server.Start({"--missing", "version.ini"}));
    env.Provision(server, qx::test::InventedUpdateKeyHex());
    struct Row
    {
        const char* name;
        bool mainRelease;
        QString box;
    } rows[] = {
        // the test build of the starter is not a release build
        {"mode mismatch", true, QStringLiteral("프로그램 운영 모드가 서로 다릅니다")},
        {"description missing", false, QStringLiteral("버전 정보 파일 다운로드 실패")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CStdMessageBox::ClearForTest();
        CStdMessageBox::SetNextAnswerForTest(IDOK);
        // A stale file is put in WTemp before each row; the description-failure row must leave
        // WTemp empty.
        fs::create_directories(env.Inst() + "WTemp");
        std::ofstream(env.Inst() + "WTemp/stale") << "x";
        CQX_ReaderFlashDlg dlg(true, row.mainRelease);
        dlg.SetPortToken("3");
        dlg.SetBaudToken("38400");
        EXPECT_EQ(dlg.DoModal(), IDOK);
        EXPECT_EQ(ShownTexts(), QStringList{row.box});
        // The mode-mismatch row skips the WTemp check.
        if (std::string(row.name) != "mode mismatch") {
            EXPECT_TRUE(fs::is_empty(env.Inst() + "WTemp"));
        }
        // An empty record shows that the writer was never started.
        EXPECT_EQ(env.Record(), "");
        ASSERT_TRUE(QDir().mkpath(QStringLiteral(QX_SCREENSHOT_DIR)));
        const QImage shot = dlg.grab().toImage();
        EXPECT_EQ(shot.size(), QSize(400, 200));
        // Both rows save to the same file, so the second row's screenshot replaces the first.
        EXPECT_TRUE(shot.save(QStringLiteral(QX_SCREENSHOT_DIR "/readerflash-failed.png")));
    }
}

TEST(ReaderFlashProcess, OutdatedWriterIsFetchedAndStarted)
{
    FlashEnv env;
    qx::test::FtpServer server;
    ASSERT_TRUE(server.Start());
    const std::string key = qx::test::InventedUpdateKeyHex();
    env.Provision(server, key);
    const std::string set = server.RootDir() + "/POS/ICRUpdate/TEST";
    std::string error;
    // The set offers QX_FlashCore at version D.03.024; the installation's copy is removed in every
    // row, so the starter has to fetch it.
    ASSERT_TRUE(qx::test::BuildUpdateSet(key, set, {{"QX_FlashCore", QX_FLASHCORE_PATH, "D.03.024"}}, {}, &error))
        << error;

    struct Row
    {
        const char* name;
        QStringList args;
        std::string recorded;
    } rows[] = {
        {"by the main program", {"VELA;1.0.0.1;3;38400;"}, "QX_FlashCore\tVELA;1.0.0.1;3;38400;\n"},
        {"stand-alone", {}, "QX_FlashCore\tALONE;1.0.0.1;;;\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Removing the writer and its record makes each row start from a missing writer and an
        // empty record.
        fs::remove(env.Inst() + "QX_FlashCore");
        fs::remove(qx::test::Root() + "/flashcore-record");
        server.ClearRecord();
        QProcess starter;
        starter.setProcessChannelMode(QProcess::ForwardedChannels);
        // stand-alone, the starter works in the folder it runs from
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QX_INSTALL_DIR", QString::fromStdString(env.Inst()));
        starter.setProcessEnvironment(environment);
        starter.start(QString::fromStdString(env.Inst() + "QX_ReaderFlash"), row.args);
        ASSERT_TRUE(starter.waitForFinished(60000)) << server.Record();
        EXPECT_EQ(starter.exitCode(), 0);
        // The writer is started by the starter and may record after the starter has exited, so the
        // record is polled for up to 100 times 100 ms.
        for (int i = 0; i < 100 && env.Record().empty(); ++i)
            QThread::msleep(100);
        EXPECT_EQ(env.Record(), row.recorded);
        EXPECT_TRUE(fs::status(env.Inst() + "QX_FlashCore").permissions() != fs::perms::none);
        // The downloaded writer must carry the owner execute bit, or it could not have been
        // started.
        EXPECT_TRUE((fs::status(env.Inst() + "QX_FlashCore").permissions() & fs::perms::owner_exec) != fs::perms::none);
        const std::string record = server.Record();
        EXPECT_NE(record.find("RETR QX_FlashCore"), std::string::npos) << record;
        // active data connections
        EXPECT_EQ(record.find("PASV"), std::string::npos) << record;
        // After a successful run, WTemp holds nothing.
        EXPECT_TRUE(fs::is_empty(env.Inst() + "WTemp"));
    }
}

TEST(ReaderFlashDlg, CloseWaitsOnlyForTheReplacement)
{
    FlashEnv env;
    qx::test::FtpServer server;
    const std::string key = qx::test::InventedUpdateKeyHex();
    const std::string plain = qx::test::Root() + "/flash-plain";
    fs::create_directories(plain);
    struct Row
    {
        const char* name;
        QStringList serverOptions;
        // Row one closes once the replacement message shows, with all four files present
        // afterwards. Row two uses a 400000-byte a.dat behind a throttled server and closes as
        // soon as the byte label shows anything, so nothing is installed.
        size_t firstSize; // of a.dat
        // polled on the UI thread; the close is sent once it holds
        std::function<bool(CQX_ReaderFlashDlg&)> closeWhen;
        bool replaced;
    } rows[] = {
        {"during the replacement", {}, 1000,
         [](CQX_ReaderFlashDlg& dlg) { return dlg.MessageControl()->text() == QStringLiteral("파일을 변경하고 있습니다"); },
         true},
        {"mid-transfer", {"--throttle", "20000"}, 400000,
         [](CQX_ReaderFlashDlg& dlg) { return !dlg.BytesControl()->text().isEmpty(); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CStdMessageBox::ClearForTest();
        for (const char* name : {"QX_FlashCore", "a.dat", "b.dat", "c.dat"})
            fs::remove(env.Inst() + name);
        fs::remove_all(env.Inst() + "WTemp");
        fs::create_directories(env.Inst() + "WTemp");
        std::ofstream(env.Inst() + "WTemp/stale") << "x";
        // The same server object is restarted with this row's options, and Provision is called
        // again for the new port and password.
        ASSERT_TRUE(server.Start(row.serverOptions));
        env.Provision(server, key);
        std::ofstream(plain + "/a.dat", std::ios::trunc) << std::string(row.firstSize, 'a');
        std::ofstream(plain + "/b.dat", std::ios::trunc) << "new b\n";
        std::ofstream(plain + "/c.dat", std::ios::trunc) << "new c\n";
        std::string error;
        ASSERT_TRUE(qx::test::BuildUpdateSet(key, server.RootDir() + "/POS/ICRUpdate/TEST",
                                             {{"QX_FlashCore", QX_FLASHCORE_PATH, "D.03.024"},
                                              {"a.dat", plain + "/a.dat", "1"},
                                              {"b.dat", plain + "/b.dat", "1"},
                                              {"c.dat", plain + "/c.dat", "1"}},
                                             {}, &error))
            << error;

        CQX_ReaderFlashDlg dlg(true, false);
        dlg.SetPortToken("3");
        dlg.SetBaudToken("38400");
        // The timer is parented to the dialog, so it is deleted together with it.
        auto* poll = new QTimer(&dlg);
        QObject::connect(poll, &QTimer::timeout, &dlg, [&dlg, poll, &row] {
            if (row.closeWhen(dlg)) {
                // The timer is stopped before the close is sent, so the close is sent only once.
                poll->stop();
                dlg.SendMessage(WM_CLOSE, 0, 0);
            }
        });
        poll->start(5);
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
        // the window ended once the replacement was through, or before it began
        for (const char* name : {"QX_FlashCore", "a.dat", "b.dat", "c.dat"})
            EXPECT_EQ(fs::exists(env.Inst() + name), row.replaced) << name;
        // Events are pumped for 500 ms so a late box or a late writer start would appear before
        // the checks below.
        qx::test::PumpFor(500);
        EXPECT_TRUE(CStdMessageBox::ShownForTest().empty());
        // The writer is never started in either row.
        EXPECT_EQ(env.Record(), "");
        if (row.replaced) {
            EXPECT_EQ(ReadFile(env.Inst() + "c.dat"), "new c\n");
        } else {
            // The close does no cleaning, but what the run downloaded is there under download
            // names only, never under its own; what an earlier run left went at this run's start.
            for (const char* name : {"QX_FlashCore", "a.dat", "b.dat", "c.dat"})
                EXPECT_FALSE(fs::exists(env.Inst() + "WTemp/" + name)) << name;
            EXPECT_FALSE(fs::exists(env.Inst() + "WTemp/stale"));
        }
    }
}
