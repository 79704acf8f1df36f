/*
 * Tests the day-file logger end to end, driven by a fixed local clock and a threshold of 50 that
 * lets every level letter through. The clock puts the same timestamp, 25/01/31 09:05:07:042, on
 * every line and sends every line to the file for 20250131. Each test writes through WriteLog,
 * WriteLogData, WriteLogHex or the QXLOG macros, then reads the day file back and compares bytes.
 * A line is a "$[" timestamp and level, a name padded to 48, a five-digit line number, the text
 * and CRLF. The tests also cover folder and file modes, LOG_LEVEL and LOG_SAVE settings, old-file
 * deletion, day rollover, moved files and concurrent writers.
 */
#include "relay/core/Log.h"

#include "platform/Clock.h"
#include "relay/core/CommonFn.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Appends spaces up to width; width must not be smaller than s.size(), or the size_t subtraction
// wraps around.
std::string Pad(const std::string& s, size_t width)
{
    return s + std::string(width - s.size(), ' ');
}

// Reads in binary so CRLF endings and zero bytes survive; a missing file gives an empty string,
// which the tests use to mean nothing was written.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A fixed clock and every level written; each test runs in its own process and folder.
class LogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // These values give "09:05:07:042" in every line and the day name 20250131 for
        // LogFilePath.
        qx::SetFixedNowLocal(2025, 1, 31, 9, 5, 7, 42);
        // 50 is the TRACE threshold, so every letter from T to N is written.
        SetLogThreshold(50);
    }
    void TearDown() override { qx::ResetClock(); }
    // Reads the file named for the fixed day.
    static std::string Today() { return ReadFile(LogFilePath("20250131")); }
};

} // namespace

TEST_F(LogTest, FolderIsTheProgramFolderLogAndIsCreated)
{
    // A trailing slash is added when missing so the concatenated expected paths match the
    // logger's.
    std::string install = std::getenv("QX_INSTALL_DIR");
    if (install.back() != '/')
        install += '/';
    EXPECT_EQ(GetLogFolder(), install + "LOG/");
    // The day file is "DM" + yyyymmdd + "BL.log" inside the folder.
    EXPECT_EQ(LogFilePath("20250131"), install + "LOG/DM20250131BL.log");

    SetLogFolder(install + "deep/er/LOG/");
    // Returns 1 both when it creates the nested parents and, at the second call, when the folder
    // already exists.
    EXPECT_EQ(GFMakeLogDir(), 1);
    EXPECT_TRUE(fs::is_directory(install + "deep/er/LOG"));
    EXPECT_EQ(GFMakeLogDir(), 1);
    // A plain file stands where a parent folder must go, so creation fails and returns 0.
    std::ofstream(install + "file") << "x";
    SetLogFolder(install + "file/LOG/");
    EXPECT_EQ(GFMakeLogDir(), 0);
}

// Returns the permission bits including setuid, setgid and sticky, or -1 when stat fails, as for a
// missing path.
int ModeOf(const std::string& path)
{
    struct stat st
    {
    };
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

TEST_F(LogTest, FolderAndFilesAreTheUsersAlone)
{
    // the usual umask would leave group and others reading what 0777 and 0666 ask for
    const mode_t savedUmask = umask(022);
    // Saved so the folder can be restored at the end of the test.
    const std::string savedFolder = GetLogFolder();
    std::string install = std::getenv("QX_INSTALL_DIR");
    if (install.back() != '/')
        install += '/';

    // made by the first line, parents and all
    SetLogFolder(install + "fresh/LOG/");
    WriteLog('I', __FILE__, "CQXVelaBrokerApp::InitInstance", 1, "start");
    // 0700 and 0600 under umask 022, which would leave 0755 and 0644, show that the logger narrows
    // the modes itself.
    EXPECT_EQ(ModeOf(install + "fresh"), 0700);
    EXPECT_EQ(ModeOf(install + "fresh/LOG"), 0700);
    EXPECT_EQ(ModeOf(LogFilePath("20250131")), 0600);

    // a folder an older version left open is closed again; its files are then out of reach
    fs::create_directories(install + "old/LOG");
    chmod((install + "old/LOG").c_str(), 0777);
    SetLogFolder(install + "old/LOG/");
    EXPECT_EQ(GFMakeLogDir(), 1);
    // Calling GFMakeLogDir on an existing 0777 folder tightens it to 0700.
    EXPECT_EQ(ModeOf(install + "old/LOG"), 0700);
    WriteLog('I', __FILE__, "CQXVelaBrokerApp::InitInstance", 2, "start");
    EXPECT_EQ(ModeOf(LogFilePath("20250131")), 0600);
    SetLogFolder(savedFolder);
    umask(savedUmask);
}

TEST_F(LogTest, ExactLineBytesOfTheThreeWriters)
{
    // The name is padded to 48 and the line number is zero-padded to five digits, so 123 becomes
    // "00123".
    WriteLog('I', __FILE__, "CAuthProc::AuthTcpProc", 123, "connect [%s:%d]", "10.0.0.1", 9100);
    // NUL, 0xFF and CR show that WriteLogData copies bytes verbatim while WriteLogHex spells them
    // out.
    const unsigned char raw[] = {'A', 0x00, 0xFF, '\r'};
    WriteLogData('N', "CMainDlg::OnReq", 7, nullptr, raw, 4);
    WriteLogData('N', "CMainDlg::OnReq", 8, "request", raw, 4);
    // Hex counts digits, not bytes: 4 bytes give "(0008)"; 99999 still fits the five-digit field.
    WriteLogHex('D', "CSerialProc::Send", 99999, nullptr, raw, 4);
    // Length 2 takes only the first two bytes, giving "4100" and "(0004)".
    WriteLogHex('D', "CSerialProc::Send", 10, "frame", raw, 2);

    const std::string t = "$[25/01/31 09:05:07:042 ";
    std::string expected;
    expected += t + "I][" + Pad("CAuthProc::AuthTcpProc", 48) + " 00123];connect [10.0.0.1:9100]\r\n";
    expected += t + "N][" + Pad("CMainDlg::OnReq", 48) + " 00007];(0004) " + std::string("A\0\xFF\r", 4) + "\r\n";
    // A given title is padded to 24 and followed by a space; a null title leaves the field out.
    expected += t + "N][" + Pad("CMainDlg::OnReq", 48) + " 00008];(0004) " + Pad("request", 24) + " " +
                std::string("A\0\xFF\r", 4) + "\r\n";
    expected += t + "D][" + Pad("CSerialProc::Send", 48) + " 99999];(0008) 4100FF0D\r\n";
    expected += t + "D][" + Pad("CSerialProc::Send", 48) + " 00010];(0004) " + Pad("frame", 24) + " 4100\r\n";
    EXPECT_EQ(Today(), expected);
}

TEST_F(LogTest, MacroNamesTheLineAndPassesCp949)
{
    // The macro passes the line it stands on, which is the next line.
    const int line = __LINE__ + 1;
    // The _cp literals are turned into their CP949 bytes, which reach the file unchanged, as the
    // expected string spells out.
    QXLOG('N', "CQXVelaBrokerApp::InitInstance", "VelaBroker Start[%s] %s"_cp, "D.03.024", "완료"_cp);
    QXLOG_DATA('N', "F", "제목"_cp, "xy", 2);
    // One byte with a null title: "(0002) 01".
    QXLOG_HEX('N', "F", nullptr, "\x01", 1);
    char number[8];
    // Formats the expected line number the way the writer does.
    std::snprintf(number, sizeof number, "%05d", line);
    const std::string t = "$[25/01/31 09:05:07:042 N][";
    const std::string expected = t + Pad("CQXVelaBrokerApp::InitInstance", 48) + " " + number +
                                 "];VelaBroker Start[D.03.024] \xBF\xCF\xB7\xE1\r\n";
    const std::string log = Today();
    // Guards the substr below; the two later lines follow the first in the file.
    ASSERT_GE(log.size(), expected.size());
    EXPECT_EQ(log.substr(0, expected.size()), expected);
    // Title "제목" is four CP949 bytes (C1 A6 B8 F1), padded to 24.
    EXPECT_NE(log.find("(0002) " + Pad("\xC1\xA6\xB8\xF1", 24) + " xy\r\n"), std::string::npos);
    EXPECT_NE(log.find("(0002) 01\r\n"), std::string::npos);
}

TEST_F(LogTest, ThresholdMatrix)
{
    struct Row
    {
        const char* word;
        int threshold;
        const char* written; // the letters of T D I W E F N X that are written
    };
    // The word is trimmed of spaces, tabs and CRLF and matched case-sensitively, so "debug" gives
    // 0. Its first five letters name the level, so "INFOM" and "WARNI" count while "INFO" and
    // "TRACE X" give 0. Even 0 still writes N, and X is never written.
    const Row rows[] = {
        {"TRACE", 50, "TDIWEFN"},  {"DEBUG", 40, "DIWEFN"},
        {" DEBUG ", 40, "DIWEFN"}, {"\tINFOM\r\n", 30, "IWEFN"},
        {"WARNI", 20, "WEFN"},     {"ERROR", 10, "EFN"},
        {"FATAL", 1, "FN"},        {"debug", 0, "N"},
        {"INFO", 0, "N"},          {"", 0, "N"},
        {"TRACE X", 0, "N"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.word);
        EXPECT_EQ(LogThresholdOfWord(row.word), row.threshold);
        SetLogThreshold(row.threshold);
        for (char letter : std::string("TDIWEFNX")) {
            const bool expected = std::strchr(row.written, letter) != nullptr;
            // CheckLogLevel answers 1 or 0 for each letter under the threshold just set.
            EXPECT_EQ(CheckLogLevel(letter), expected ? 1 : 0) << letter;
        }
    }
    // The word comes from LOG_LEVEL; a missing value counts as nothing but N.
    SetLogThreshold(50);
    LoadLogConfig();
    EXPECT_EQ(GetLogThreshold(), 0);
    // Stores the padded word; LoadLogConfig applies the same trimming as LogThresholdOfWord.
    GFSetRegString(REG_SZ, kRegKeyInfo, "LOG_LEVEL", " DEBUG ", 7, 1);
    LoadLogConfig();
    EXPECT_EQ(GetLogThreshold(), 40);
    GFSetRegString(REG_SZ, kRegKeyInfo, "LOG_LEVEL", "debug", 5, 1);
    LoadLogConfig();
    // Lowercase drops the threshold back to 0, so the WriteLog calls below write N only.
    EXPECT_EQ(GetLogThreshold(), 0);

    // A suppressed line leaves no file behind.
    WriteLog('I', __FILE__, "F", 1, "x");
    EXPECT_FALSE(fs::exists(LogFilePath("20250131")));
    WriteLog('N', __FILE__, "F", 1, "x");
    EXPECT_TRUE(fs::exists(LogFilePath("20250131")));
}

TEST_F(LogTest, DataLengthLimitsAndFieldCuts)
{
    struct Row
    {
        const char* name;
        bool hex;
        int length;
        const char* count; // "(nnnn)" or nullptr when nothing is written
    };
    // Data takes 1 to 4096 bytes and hex 1 to 2048 bytes, which is 4096 digits. Zero, negative or
    // oversized lengths write nothing at all, not a shortened line.
    const Row rows[] = {
        {"dataZero", false, 0, nullptr},    {"dataNegative", false, -1, nullptr}, {"dataMax", false, 4096, "(4096)"},
        {"dataOver", false, 4097, nullptr}, {"hexZero", true, 0, nullptr},        {"hexMax", true, 2048, "(4096)"},
        {"hexOver", true, 2049, nullptr},
    };
    const std::vector<char> data(5000, 'Q');
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::error_code ec;
        // Each row starts from no file, so it reads only its own line; ec absorbs the error when
        // the file is absent.
        fs::remove(LogFilePath("20250131"), ec);
        if (row.hex)
            WriteLogHex('N', "F", 1, nullptr, data.data(), row.length);
        else
            WriteLogData('N', "F", 1, nullptr, data.data(), row.length);
        const std::string log = Today();
        if (!row.count) {
            EXPECT_EQ(log, "");
            continue;
        }
        const std::string body = row.hex ? std::string(4096, ' ') : std::string(4096, 'Q');
        const std::string head = "$[25/01/31 09:05:07:042 N][" + Pad("F", 48) + " 00001];" + row.count + " ";
        // Header, exactly 4096 payload characters, then CRLF.
        ASSERT_EQ(log.size(), head.size() + 4096 + 2);
        EXPECT_EQ(log.substr(0, head.size()), head);
        const std::string digits = log.substr(head.size(), 4096);
        if (row.hex) {
            std::string expected;
            // 'Q' is 0x51, so every byte becomes "51".
            for (int i = 0; i < 2048; ++i)
                expected += "51";
            EXPECT_EQ(digits, expected);
        } else {
            EXPECT_EQ(digits, body);
        }
    }

    std::error_code ec;
    fs::remove(LogFilePath("20250131"), ec);
    // A 60-character name is cut to 48 and a 30-character title to 24; neither field is widened.
    const std::string name60(60, 'n');
    const std::string title30(30, 't');
    WriteLogData('N', name60.c_str(), 2, title30.c_str(), "z", 1);
    EXPECT_EQ(Today(), "$[25/01/31 09:05:07:042 N][" + std::string(48, 'n') + " 00002];(0001) " + std::string(24, 't') +
                           " z\r\n");
}

TEST_F(LogTest, KeepDaysFromLogSave)
{
    struct Row
    {
        const char* name;
        bool present;
        DWORD value;
        int days;
    };
    // Rows run in sequence against the same store, so "absent" comes first before any value is
    // set. Only 1 to 31 is taken; 0, 32 and 0xFFFFFFFF fall back to 7.
    const Row rows[] = {{"absent", false, 0, 7}, {"zero", true, 0, 7}, {"over", true, 32, 7},
                        {"max", true, 31, 31},   {"one", true, 1, 1},  {"huge", true, 0xFFFFFFFF, 7}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.present)
            GFSetRegDword(REG_DWORD, kRegKeyInfo, "LOG_SAVE", row.value, 1);
        LoadLogConfig();
        EXPECT_EQ(GetLogKeepDays(), row.days);
    }
}

TEST_F(LogTest, DeletesFilesNotAfterTheCutOff)
{
    // The 8th with 7 days kept: the 1st and earlier go, the 2nd to the 8th stay.
    qx::SetFixedNowLocal(2025, 3, 8, 10, 0, 0);
    // The folder must exist before the sample files are placed in it.
    ASSERT_EQ(GFMakeLogDir(), 1);
    const std::string dir = GetLogFolder();
    struct Row
    {
        const char* name;
        bool stays;
    };
    // Only DM + date + BL.log names are weighed against the cut-off. A date after today (0309)
    // stays, and so do malformed names and other extensions.
    const Row rows[] = {
        {"DM20250301BL.log", false}, {"DM20250228BL.log", false}, {"DM20241231BL.log", false},
        {"DM20250302BL.log", true},  {"DM20250308BL.log", true},  {"DM20250309BL.log", true},
        {"DMxL.log", true},          {"notes.txt", true},         {"DM20250101BL.txt", true},
    };
    for (const Row& row : rows)
        std::ofstream(dir + row.name) << "x";
    fs::create_directory(dir + "DM20250101L.log"); // a folder that matches stays
    LoadLogConfig();                               // LOG_SAVE absent: 7
    // Uses the keep-days just loaded at the line above.
    DeleteOldLogs();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(fs::exists(dir + row.name), row.stays);
    }
    EXPECT_TRUE(fs::is_directory(dir + "DM20250101L.log"));
}

TEST_F(LogTest, NextDayGoesToANewFileAndRecreatesTheFolder)
{
    // 990 ms plus 20 ms crosses midnight to 00:00:00:010 on 1 February.
    qx::SetFixedNowLocal(2025, 1, 31, 23, 59, 59, 990);
    WriteLog('N', __FILE__, "F", 1, "day one");
    qx::AdvanceClock(std::chrono::milliseconds(20));
    WriteLog('N', __FILE__, "F", 2, "day two");
    EXPECT_NE(ReadFile(LogFilePath("20250131")).find("day one"), std::string::npos);
    EXPECT_EQ(ReadFile(LogFilePath("20250131")).find("day two"), std::string::npos);
    // The new day's line goes to the new file and carries the new date in its timestamp.
    EXPECT_NE(ReadFile(LogFilePath("20250201")).find("$[25/02/01 00:00:00:010 N]"), std::string::npos);

    // Removed while running: lines of the same day drop, the next day re-creates the folder.
    fs::remove_all(GetLogFolder());
    WriteLog('N', __FILE__, "F", 3, "dropped");
    EXPECT_FALSE(fs::exists(GetLogFolder()));
    // A day later the folder is made again and the file is named 20250202.
    qx::AdvanceClock(std::chrono::hours(24));
    WriteLog('N', __FILE__, "F", 4, "day three");
    EXPECT_NE(ReadFile(LogFilePath("20250202")).find("day three"), std::string::npos);
}

// Another program moves or deletes the day's file between two lines: the second line starts a new
// file under the day's name (the log's mode), and the old file gets nothing more.
TEST_F(LogTest, MovedOrDeletedFileGetsNoMoreLines)
{
    // Under umask 022 the re-created file must still come out 0600.
    const mode_t savedUmask = umask(022);
    const std::string path = LogFilePath("20250131");
    const std::string moved = GetLogFolder() + "DM20250131BL.sent";
    for (const bool move : {true, false}) {
        SCOPED_TRACE(move ? "moved" : "deleted");
        WriteLog('N', __FILE__, "F", 1, "first line");
        // a reader that still holds the file sees whether anything more reaches it
        const int held = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        struct stat before
        {
        };
        ASSERT_EQ(fstat(held, &before), 0);
        // Rename keeps the old inode under a new name; unlink removes the name while held keeps
        // the inode alive.
        ASSERT_EQ(move ? rename(path.c_str(), moved.c_str()) : unlink(path.c_str()), 0);

        WriteLog('N', __FILE__, "F", 2, "second line");
        // The file at the path holds only the second line, so the writer started a new file by
        // name instead of appending to the old one.
        const std::string now = ReadFile(path);
        EXPECT_NE(now.find("second line"), std::string::npos);
        EXPECT_EQ(now.find("first line"), std::string::npos);
        EXPECT_EQ(ModeOf(path), 0600);
        struct stat after
        {
        };
        ASSERT_EQ(fstat(held, &after), 0);
        // An unchanged size through the held descriptor shows that the old inode received nothing.
        EXPECT_EQ(after.st_size, before.st_size);
        close(held);
        if (move) {
            EXPECT_EQ(ReadFile(moved).find("second line"), std::string::npos);
            unlink(moved.c_str());
        }
        // Removes the new file so the next pass starts with no file.
        unlink(path.c_str());
    }
    umask(savedUmask);
}

TEST_F(LogTest, TidAndMacAreKeptFixedWidthInTheStore)
{
    // The TID is padded with spaces to 10 in memory and in the store; a longer one is cut to 10.
    SetLogTid("12345");
    EXPECT_EQ(GetLogTid(), "12345     ");
    EXPECT_EQ(GFGetRegString(kRegKeyInfo, "LOG_TID"), "12345     ");
    SetLogTid("1234567890ABC");
    EXPECT_EQ(GFGetRegString(kRegKeyInfo, "LOG_TID"), "1234567890");
    SetLogMacAddr("");
    // The MAC field is 12 wide, so an empty value is stored as 12 spaces.
    EXPECT_EQ(GFGetRegString(kRegKeyInfo, "LOG_MACADR"), std::string(12, ' '));
    SetLogMacAddr("0A1B2C3D4E5F");
    EXPECT_EQ(GetLogMacAddr(), "0A1B2C3D4E5F");

    // LoadLogConfig re-reads LOG_TID and pads it again; the MAC keeps its stored value.
    GFSetRegString(REG_SZ, kRegKeyInfo, "LOG_TID", "ABCDE", 5, 1);
    LoadLogConfig();
    EXPECT_EQ(GetLogTid(), "ABCDE     ");
    EXPECT_EQ(GetLogMacAddr(), "0A1B2C3D4E5F");
    // Neither goes into lines or file names.
    WriteLog('N', __FILE__, "F", 1, "x");
    EXPECT_EQ(Today().find("ABCDE"), std::string::npos);
}

TEST_F(LogTest, LinesFromSeveralThreadsDoNotInterleave)
{
    constexpr int kThreads = 8;
    constexpr int kLines = 150;
    // Long payloads make each write large, so a split line would show as a second "$[" inside a
    // line.
    const std::string filler(700, '.');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &filler] {
            for (int i = 0; i < kLines; ++i) {
                // Odd passes log a "T<t> L<i> ... END" text line and even passes a data line, 75
                // of each per thread.
                if (i % 2)
                    QXLOG('I', "Worker::Run", "T%d L%03d %s END", t, i, filler.c_str());
                else
                    WriteLogData('I', "Worker::Run", 1, "data", filler.c_str(), static_cast<int>(filler.size()));
            }
        });
    }
    for (std::thread& th : threads)
        th.join();

    std::istringstream in(Today());
    std::string line;
    int count = 0;
    std::vector<int> perThread(kThreads, 0);
    // getline splits on '\n' and leaves each line's '\r' at its end.
    while (std::getline(in, line)) {
        ++count;
        ASSERT_FALSE(line.empty());
        ASSERT_EQ(line.back(), '\r');
        ASSERT_EQ(line.rfind("$[25/01/31 09:05:07:042 I][" + Pad("Worker::Run", 48), 0), 0u) << line;
        // A "$[" after position 0 means another line broke into this one.
        ASSERT_EQ(line.find("$[", 2), std::string::npos) << "two lines mixed";
        size_t tpos = line.find("];T");
        if (tpos != std::string::npos) {
            ASSERT_EQ(line.substr(line.size() - 5), " END\r");
            // t runs from 0 to 7, so the single digit after "];T" indexes perThread.
            ++perThread[line[tpos + 3] - '0'];
        } else {
            ASSERT_EQ(line.substr(line.size() - filler.size() - 1), filler + "\r");
        }
    }
    // 8 threads times 150 lines gives 1200 lines, and each thread has 75 text lines.
    EXPECT_EQ(count, kThreads * kLines);
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(perThread[t], kLines / 2);
}
