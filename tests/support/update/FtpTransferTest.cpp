// The engine's FTP transfer against the update FTP server fixture (pyftpdlib): settings seen in the
// server's record, the transfer notices, the failures each program reports, the stop flag, the
// upload, and the password kept out of every URL, output and file.
#include "platform/Paths.h"
#include "platform/WinTypes.h"
#include "shared/common/RegistryFn.h"
#include "support/update/FtpTransfer.h"
#include "support/update/UpdateDesc.h"
#include "support/update/UpdateReporter.h"
#include "tests/fixtures/FtpServer.h"
#include "tests/fixtures/TestEnv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using qx::test::FtpServer;

namespace {

// Every served file lives under this folder, and the download context is given it as serverFolder.
constexpr const char* kFolder = "POS/Daemon/D.03/TEST";

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string Pattern(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    return bytes;
}

int Count(const std::string& text, const std::string& needle)
{
    int n = 0;
    // The search restarts one past the start of each match, so overlapping matches count; "aaa"
    // holds "aa" twice.
    for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1))
        ++n;
    return n;
}

// Keeps what the engine shows; asks for a stop once stopAfter bytes have arrived.
class RecordingReporter : public IUpdateReporter
{
public:
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    void OnBeforeTransfer(long long size) override { notices.push_back("before " + std::to_string(size)); }
    // Bytes are summed, and consecutive calls collapse into one "bytes" notice, so the notice list
    // does not depend on how many chunks arrived.
    void OnTransferBytes(long long count) override
    {
        bytes += count;
        if (notices.empty() || notices.back() != "bytes")
            notices.push_back("bytes");
    }
    void OnAfterTransfer() override { notices.push_back("after"); }
    // A stopAfter of -1 never asks for a stop. A stopAfter of 1 asks for one as soon as any byte
    // has arrived.
    bool StopRequested() const override { return stopAfter >= 0 && bytes >= stopAfter; }

    std::vector<std::string> messages;
    std::vector<std::string> notices;
    long long bytes = 0;
    long long stopAfter = -1;
};

class FtpTransferTest : public ::testing::Test
{
protected:
    // Starts the server with these faults and provisions its address, port and password.
    void StartServer(const QStringList& options = {})
    {
        ASSERT_TRUE(m_server.Start(options));
        const std::string& pw = m_server.Password();
        GFSetRegString(REG_SZ, kRegKeySecure, "FTPPASSWORD", pw.c_str(), static_cast<int>(pw.size()), 1);
        GFSetRegString(REG_SZ, kRegKeyInfo, "UPDATE_SERVER", "127.0.0.1", 9, 1);
        setenv("QX_UPDATE_PORT", std::to_string(m_server.Port()).c_str(), 1);
    }

    UpdateContext Context(UpdateRule rule, RecordingReporter& reporter)
    {
        UpdateContext context;
        context.rule = rule;
        context.installDir = qx::InstallDir();
        context.serverFolder = kFolder;
        context.reporter = &reporter;
        // FileDownload writes into WorkDir, so the folder is created before the context is used.
        fs::create_directories(context.WorkDir());
        return context;
    }

    FtpLogon Logon(const char* account, bool passive) const
    {
        FtpLogon logon;
        logon.host = "127.0.0.1";
        logon.port = m_server.Port();
        logon.account = account;
        // The logon keeps a pointer into m_server's password string, so it is only valid while
        // that server object holds the same password.
        logon.password = m_server.Password().c_str();
        logon.passive = passive;
        return logon;
    }

    FtpServer m_server;
};

} // namespace

TEST_F(FtpTransferTest, DownloadsOneFilePerSessionWithTheProgramsSettings)
{
    // The updater transfers passive, the firmware starter active; both binary, one logon a file.
    const struct
    {
        UpdateRule rule;
        const char* dataCommand;
        const char* otherCommand;
    } cases[] = {
        {UpdateRule::Updater, "EPSV", "EPRT"},
        {UpdateRule::FlashStarter, "EPRT", "EPSV"},
    };
    ASSERT_NO_FATAL_FAILURE(StartServer());
    const std::string big = Pattern(100000);
    m_server.Serve(std::string(kFolder) + "/version.ini", "[COUNT]\r\nFILE_COUNT=0\r\n");
    m_server.Serve(std::string(kFolder) + "/QXVelaBroker", big);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dataCommand);
        m_server.ClearRecord();
        RecordingReporter reporter;
        UpdateContext context = Context(c.rule, reporter);
        // A stale longer file is replaced, not appended to or resumed.
        std::ofstream(context.WorkDir() + "version.ini") << std::string(5000, 'x');
        // Both stale files are longer than the served content, so any append or resume would show
        // up in the content check.
        std::ofstream(context.DownloadPath("QXVelaBroker")) << std::string(200000, 'x');

        ASSERT_EQ(FileDownload(context, "version.ini"), 1);
        ASSERT_EQ(FileDownload(context, "QXVelaBroker"), 1);
        EXPECT_EQ(ReadFile(context.WorkDir() + "version.ini"), "[COUNT]\r\nFILE_COUNT=0\r\n");
        // version.ini lands in WorkDir under its own name, not under a download name.
        EXPECT_FALSE(fs::exists(context.DownloadPath("version.ini")));
        // A served file keeps its download name until the check gives it its own.
        EXPECT_TRUE(ReadFile(context.DownloadPath("QXVelaBroker")) == big);
        EXPECT_FALSE(fs::exists(context.WorkDir() + "QXVelaBroker"));
        EXPECT_TRUE(reporter.messages.empty());
        // The 23 is the length of "[COUNT]\r\nFILE_COUNT=0\r\n": 7 + 2 + 12 + 2.
        EXPECT_EQ(reporter.notices, (std::vector<std::string>{"before 23", "bytes", "after", "before 100000", "bytes",
                                                              "after"}));

        const std::string record = m_server.Record();
        // Two files need two logons and two QUITs, each in binary mode, and no REST shows that
        // nothing was resumed.
        EXPECT_EQ(Count(record, " USER pexonpm"), 2) << record;
        EXPECT_EQ(Count(record, " QUIT"), 2) << record;
        EXPECT_EQ(Count(record, " RETR "), 2) << record;
        EXPECT_EQ(Count(record, " TYPE I"), 2) << record;
        EXPECT_EQ(Count(record, " TYPE A"), 0) << record;
        EXPECT_EQ(Count(record, std::string(" ") + c.dataCommand), 2) << record;
        EXPECT_EQ(Count(record, std::string(" ") + c.otherCommand), 0) << record;
        EXPECT_EQ(Count(record, " REST"), 0) << record;
    }
}

TEST_F(FtpTransferTest, FailuresAreReportedByTheUpdaterOnly)
{
    const struct
    {
        const char* row;
        QStringList options;
        bool provisioned;
        const char* message; // the updater's; the firmware starter shows nothing
    } cases[] = {
        {"logon refused", {"--refuse-logon"}, true, "Login failed"},
        {"missing file", {"--missing", "QXVelaBroker"}, true, "FileDownload failed"},
        {"data connection dropped", {"--drop-after", "3000"}, true, "FileDownload failed"},
        {"no password provisioned", {}, false, "Login failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        ASSERT_NO_FATAL_FAILURE(StartServer(c.options));
        m_server.Serve(std::string(kFolder) + "/QXVelaBroker", Pattern(20000));
        if (!c.provisioned)
            GFSetRegString(REG_SZ, kRegKeySecure, "FTPPASSWORD", "", 0, 1);
        for (UpdateRule rule : {UpdateRule::Updater, UpdateRule::FlashStarter}) {
            m_server.ClearRecord();
            RecordingReporter reporter;
            UpdateContext context = Context(rule, reporter);
            EXPECT_EQ(FileDownload(context, "QXVelaBroker"), 0);
            if (rule == UpdateRule::Updater) {
                EXPECT_EQ(reporter.messages, std::vector<std::string>{c.message});
            } else {
                EXPECT_TRUE(reporter.messages.empty());
            }
            // No "after" notice means a failed transfer never reports completion.
            EXPECT_EQ(std::count(reporter.notices.begin(), reporter.notices.end(), "after"), 0);
            // Without a password no logon is even tried.
            if (!c.provisioned) {
                EXPECT_EQ(m_server.Record().find("USER"), std::string::npos);
            }
        }
        // The server is stopped so the next row can start it with its own options.
        m_server.Stop();
    }
}

TEST_F(FtpTransferTest, TheStopFlagCutsAThrottledTransferShort)
{
    ASSERT_NO_FATAL_FAILURE(StartServer({"--throttle", "16384"}));
    const size_t size = 4 * 1024 * 1024; // over four minutes at the throttled rate
    m_server.Serve(std::string(kFolder) + "/QXVelaBroker", Pattern(size));
    RecordingReporter reporter;
    // A stop is asked for once the first bytes arrive, long before the throttled file could
    // finish.
    reporter.stopAfter = 1;
    UpdateContext context = Context(UpdateRule::Updater, reporter);
    EXPECT_EQ(FileDownload(context, "QXVelaBroker"), 0);
    // A stopped run shows nothing more.
    EXPECT_TRUE(reporter.messages.empty());
    // Fewer bytes than the file's size prove the transfer was cut short and did not run to the
    // end.
    EXPECT_LT(reporter.bytes, static_cast<long long>(size));
    EXPECT_EQ(std::count(reporter.notices.begin(), reporter.notices.end(), "after"), 0);
}

TEST_F(FtpTransferTest, UploadLandsByteIdenticalOnlyUnderTheLogFolder)
{
    ASSERT_NO_FATAL_FAILURE(StartServer({"--refuse-stor", "1"}));
    const std::string archive = Pattern(70000);
    const std::string local = qx::test::Root() + "/0000000000_20260101.zip";
    std::ofstream(local, std::ios::binary) << archive;

    RecordingReporter reporter;
    EXPECT_EQ(FileUpload(local, &reporter), 0); // the server refuses the first STOR
    // The server refuses only the first STOR, so the first upload returns 0 and the second returns
    // 1.
    EXPECT_EQ(FileUpload(local, &reporter), 1);
    const fs::path stored = fs::path(m_server.RootDir()) / "LOG" / "POS" / "0000000000_20260101.zip";
    EXPECT_TRUE(ReadFile(stored) == archive);
    EXPECT_EQ(reporter.notices.back(), "after");
    EXPECT_EQ(reporter.notices.front(), "before 70000");

    const std::string record = m_server.Record();
    // Two uploads mean two logons on the upload account, each active and binary.
    EXPECT_EQ(Count(record, " USER pexonlog"), 2) << record;
    EXPECT_EQ(Count(record, " EPRT"), 2) << record; // active
    EXPECT_EQ(Count(record, " TYPE I"), 2) << record;

    // The upload account stores nothing elsewhere, the download account nothing at all.
    EXPECT_EQ(CFtpTransfer::Upload(Logon("pexonlog", false), local, "POS/x.zip", nullptr),
              CFtpTransfer::Result::TransferFailed);
    EXPECT_EQ(CFtpTransfer::Upload(Logon("pexonpm", true), local, "LOG/POS/y.zip", nullptr),
              CFtpTransfer::Result::TransferFailed);
    EXPECT_FALSE(fs::exists(fs::path(m_server.RootDir()) / "POS" / "x.zip"));
    EXPECT_FALSE(fs::exists(fs::path(m_server.RootDir()) / "LOG" / "POS" / "y.zip"));
}

TEST_F(FtpTransferTest, PathSegmentsArePercentEncoded)
{
    const struct
    {
        const char* path;
        const char* url;
    } cases[] = {
        {"POS/Daemon/D.03/RELEASE/version.ini", "ftp://127.0.0.1:21/POS/Daemon/D.03/RELEASE/version.ini"},
        {"/LOG/POS/a b.zip", "ftp://127.0.0.1:21/%2FLOG/POS/a%20b.zip"},
        {"POS/x/%2e%2e;type=a#?", "ftp://127.0.0.1:21/POS/x/%252e%252e%3Btype%3Da%23%3F"},
        {"POS/\r\nDELE x", "ftp://127.0.0.1:21/POS/%0D%0ADELE%20x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CFtpTransfer::BuildUrl("127.0.0.1", 21, c.path), c.url) << c.path;

    // A served name that needs encoding arrives under its own name.
    ASSERT_NO_FATAL_FAILURE(StartServer());
    // The name needs encoding, and the CR LF content must arrive unchanged even though the name
    // ends in ";type=a".
    m_server.Serve(std::string(kFolder) + "/read me#1;type=a", "plain\r\nbytes\n");
    RecordingReporter reporter;
    UpdateContext context = Context(UpdateRule::Updater, reporter);
    ASSERT_EQ(FileDownload(context, "read me#1;type=a"), 1);
    EXPECT_EQ(ReadFile(context.DownloadPath("read me#1;type=a")), "plain\r\nbytes\n");
}

TEST_F(FtpTransferTest, ThePasswordAppearsInNoOutputOrFile)
{
    ASSERT_NO_FATAL_FAILURE(StartServer({"--refuse-logon"}));
    m_server.Serve(std::string(kFolder) + "/version.ini", "x");
    const std::string local = qx::test::Root() + "/upload.zip";
    std::ofstream(local) << "zip";
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    RecordingReporter reporter;
    UpdateContext context = Context(UpdateRule::Updater, reporter);
    // The first round runs against a server that refuses the logon, the second against one that
    // accepts it, so both failure and success output are captured.
    FileDownload(context, "version.ini");
    FileUpload(local, &reporter);
    m_server.Stop();
    ASSERT_NO_FATAL_FAILURE(StartServer());
    FileDownload(context, "version.ini");
    FileUpload(local, &reporter);
    m_server.Stop();
    const std::string out = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();

    const std::string& pw = m_server.Password();
    EXPECT_EQ(out.find(pw), std::string::npos);
    for (const std::string& text : reporter.messages)
        EXPECT_EQ(text.find(pw), std::string::npos);
    // The server's record shows the password only in masked form.
    EXPECT_NE(m_server.Record().find("PASS ****"), std::string::npos);
    // Every file of the run but the settings store (where the installation provisions it) and the
    // fixture's own password file.
    for (const auto& e : fs::recursive_directory_iterator(qx::test::Root())) {
        const std::string name = e.path().filename().string();
        // Files whose names start with registry.db, and the fixture's ftp-password file, are
        // skipped; every other regular file under the test root is searched.
        if (!e.is_regular_file() || name.rfind("registry.db", 0) == 0 || name == "ftp-password")
            continue;
        EXPECT_EQ(ReadFile(e.path()).find(pw), std::string::npos) << e.path();
    }
}

TEST(CreateWorkFolderTest, ExistsAfterwardsOrSaysWhy)
{
    const std::string root = qx::test::Root() + "/folders";
    fs::create_directories(root + "/there");
    std::ofstream(root + "/file") << "in the way";
    const struct
    {
        const char* row;
        std::string path;
        int create;
        int result;
        const char* message;
    } cases[] = {
        {"empty path", "", 1, 0, nullptr},
        {"exists", root + "/there", 0, 1, nullptr},
        {"missing, no create", root + "/new1", 0, 0, nullptr},
        {"missing, create", root + "/new2", 1, 1, nullptr},
        {"a file in the way", root + "/file", 1, 0, "CreateDirectory failed[17]"},
        {"parent missing", root + "/none/new", 1, 0, "CreateDirectory failed[2]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        RecordingReporter reporter;
        EXPECT_EQ(CreateWorkFolder(c.path, c.create, &reporter), c.result);
        EXPECT_EQ(reporter.messages, c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
        if (c.result == 1) {
            // The folder is checked only for the rows that succeed.
            EXPECT_TRUE(fs::is_directory(c.path));
        }
    }
}
