#include "platform/Endpoint.h"
#include "platform/FileMapping.h"
#include "platform/NamedMutex.h"
#include "platform/RuntimeDir.h"
#include "platform/Window.h"
#include "shared/common/RegistryFn.h"

#include "tests/fixtures/Pump.h"
#include "tests/fixtures/TestEnv.h"

#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

extern char** environ;

namespace {

using namespace std::string_literals;

// The command block as the main program lays it out.
constexpr const char* kBlockName = "VelaPosSecureDmMap_Exe_Pexon_160117";
constexpr size_t kBlockSize = 4121;
constexpr size_t kCmdKind = 0;
constexpr size_t kCmdStatus = 1;
constexpr size_t kCmdType = 2;
constexpr size_t kCmdDate = 3;
constexpr size_t kInMsgLen = 17;
constexpr size_t kInMsg = 21;
constexpr size_t kOutMsgLen = 2069;
constexpr size_t kOutMsg = 2073;
constexpr size_t kDataSize = 2048;
constexpr UINT kMsgReq = 10501;
constexpr UINT kMsgRes = 10502;
constexpr UINT kMsgAnswerLater = WM_USER + 1;
// The named mutex the POS-side requesters of one desktop take turns with.
constexpr const char* kRequesterMutex = "VelaPosSecureDmReq_Pos";

// Two Hangul syllables (han, geul) in UTF-8 (the command line) and in CP949 (the block).
const std::string kHangulUtf8 = "\xed\x95\x9c\xea\xb8\x80";
const std::string kHangulCp949 = "\xc7\xd1\xb1\xdb";

std::string Repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A request as the stand-in found the block when its notice came.
struct SeenRequest
{
    char kind = 0;
    char type = 0;
    std::string date;
    std::string length;
    std::string data; // the whole request area
};

// Plays the main window: owns the block, takes request notices on its endpoint and answers a
// moment later (the real window answers after its job), through the window named by CHANDLE.
class MainStandIn : public CWnd
{
public:
    MainStandIn()
    {
        MapMessage(kMsgReq, [this](WPARAM, LPARAM) {
            const char* b = Block();
            seen.push_back({b[kCmdKind], b[kCmdType], std::string(b + kCmdDate, 14), std::string(b + kInMsgLen, 4),
                            std::string(b + kInMsg, kDataSize)});
            if (answers)
                PostMessage(kMsgAnswerLater);
            return LRESULT{1};
        });
        MapMessage(kMsgAnswerLater, [this](WPARAM, LPARAM) {
            char* b = Block();
            char length[8];
            std::snprintf(length, sizeof length, "%04d", static_cast<int>(answer.size()));
            b[kCmdStatus] = status;
            std::memcpy(b + kOutMsgLen, length, 4);
            std::memcpy(b + kOutMsg, answer.data(), answer.size());
            b[kCmdKind] = 'S';
            const HWND pos = GFGetRegDword(kRegKeyInfo, "CHANDLE");
            LRESULT r = 0;
            noticeTo = pos;
            noticeTaken = SendMessageTimeout(pos, kMsgRes, 0, 0, 3000, &r) != 0;
            // As the main window does when an answer of the other channel follows at once.
            if (!laterAnswer.empty()) {
                std::snprintf(length, sizeof length, "%04d", static_cast<int>(laterAnswer.size()));
                b[kCmdStatus] = 'R';
                std::memcpy(b + kOutMsgLen, length, 4);
                std::memcpy(b + kOutMsg, laterAnswer.data(), laterAnswer.size());
            }
            return LRESULT{0};
        });
    }

    // Maps the block (a previous request's bytes left in it); with publish, also takes notices
    // and stores its handle as SHANDLE.
    bool Start(bool publish)
    {
        if (!map.Open(kBlockName, kBlockSize))
            return false;
        LeaveOldRequest();
        if (!publish)
            return true;
        qx::EndpointFilter filter;
        filter.messages = {kMsgReq};
        return PublishEndpoint(filter) && GFSetRegDword(REG_DWORD, kRegKeyInfo, "SHANDLE", GetSafeHwnd(), 1) == 1;
    }

    char* Block() { return static_cast<char*>(map.Data()); }
    void LeaveOldRequest() { std::memset(Block() + kInMsg, '#', kDataSize); }

    qx::FileMapping map;
    bool answers = true;
    char status = 'R';
    std::string answer;
    std::string laterAnswer; // written into the block right after the notice returned
    std::vector<SeenRequest> seen;
    HWND noticeTo = 0;
    bool noticeTaken = false;
};

struct RunResult
{
    int exit = -1;
    std::string out;
    std::string err;
};

// Runs the built qxpos while this process keeps serving the stand-in's endpoint.
RunResult Qxpos(const std::vector<std::string>& args)
{
    static int run = 0;
    const std::string base = qx::test::Root() + "/qxpos" + std::to_string(++run);
    const std::string outPath = base + ".out", errPath = base + ".err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> all{QXPOS_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    RunResult r;
    pid_t pid = -1;
    if (posix_spawn(&pid, QXPOS_PATH, &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        if (qx::test::PumpUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 30000)) {
            if (WIFEXITED(status))
                r.exit = WEXITSTATUS(status);
        } else {
            qx::test::WaitChild(pid, 0);
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    r.out = ReadAll(outPath);
    r.err = ReadAll(errPath);
    return r;
}

// Local time in seconds from now, as YYYYMMDDhhmmss.
std::string LocalStamp(long secondsFromNow)
{
    const std::time_t t = std::time(nullptr) + secondsFromNow;
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &tm);
    return text;
}

TEST(QxposSend, RequestReachesTheBlockAndTheAnswerIsPrinted)
{
    struct Row
    {
        const char* name;
        std::vector<std::string> args; // "@FILE" stands for the path of the row's file
        std::string fileBytes;
        char type;
        long deadline;
        std::string request; // CP949 bytes expected in the block
        const char* length;
        char status;
        std::string answer;
        std::string printed;
    };
    // More UTF-8 bytes than the block holds, but 2045 bytes of CP949: the limit counts CP949.
    const std::string longHangul = "1010" + Repeat(kHangulCp949, 510) + "\r";
    // A raw file: CP949 bytes as they are, a backslash-r that stays two bytes, exactly 2048 bytes.
    std::string raw = "8099" + kHangulCp949 + "\\r";
    raw += std::string(2047 - raw.size(), '0') + "\r";
    const std::string record = "8102" + "ERROR"s + std::string(59, ' ') + "\r";
    const Row rows[] = {
        {"HangulPayment",
         {"send", "1010" + Repeat(kHangulUtf8, 510) + "\\r"},
         "",
         'M',
         60,
         longHangul,
         "2045",
         'R',
         "1010" + kHangulCp949 + " OK\x1b\r",
         "CmdStatus: R\nLength: 0013\nAnswer: 1010" + kHangulUtf8 + " OK\\x1b\\r\n"},
        {"DeviceFunctionErrorRecord",
         {"send", "--type", "A", "--deadline", "30", "--wait", "20", "PC\\r"},
         "",
         'A',
         30,
         "PC\r",
         "0003",
         'E',
         record,
         "CmdStatus: E\nLength: 0069\nAnswer: 8102ERROR" + std::string(59, ' ') + "\\r\n"},
        {"RawFile",
         {"send", "--deadline=90", "--file", "@FILE"},
         raw,
         'M',
         90,
         raw,
         "2048",
         'R',
         "8099\0OK\r"s,
         "CmdStatus: R\nLength: 0008\nAnswer: 8099\\x00OK\\r\n"},
    };
    MainStandIn main;
    ASSERT_TRUE(main.Start(true));
    const std::string filePath = qx::test::Root() + "/telegram.bin";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        main.seen.clear();
        main.LeaveOldRequest();
        main.noticeTaken = false;
        main.status = row.status;
        main.answer = row.answer;
        std::vector<std::string> args = row.args;
        for (auto& a : args)
            if (a == "@FILE")
                a = filePath;
        std::ofstream(filePath, std::ios::binary | std::ios::trunc) << row.fileBytes;

        const std::string earliest = LocalStamp(row.deadline);
        const RunResult r = Qxpos(args);
        const std::string latest = LocalStamp(row.deadline);

        ASSERT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(r.out, row.printed);
        ASSERT_EQ(main.seen.size(), 1u);
        const SeenRequest& seen = main.seen[0];
        EXPECT_EQ(seen.kind, 'Q');
        EXPECT_EQ(seen.type, row.type);
        EXPECT_GE(seen.date, earliest);
        EXPECT_LE(seen.date, latest);
        EXPECT_EQ(seen.length, row.length);
        EXPECT_EQ(seen.data.substr(0, row.request.size()), row.request);
        EXPECT_EQ(seen.data.find_first_not_of('\0', row.request.size()), std::string::npos)
            << "the previous request's tail is left in the block";
        EXPECT_TRUE(main.noticeTaken);
        EXPECT_FALSE(qx::IsLocalHandle(main.noticeTo));
        EXPECT_EQ(main.Block()[kCmdKind], 'S') << "the answer is left as it is";
    }
}

TEST(QxposSend, FailuresExitWithTheirCodes)
{
    // StaleMain: SHANDLE names a window whose socket is gone (FileGone) or refuses (Refusing),
    // as a killed main program leaves them; TurnHeld: another requester holds the turn.
    enum class Setup { NoBlock, BlockOnly, SilentMain, AnsweringMain, StaleMainFileGone, StaleMainRefusing, TurnHeld };
    struct Row
    {
        const char* name;
        Setup setup;
        std::vector<std::string> args;
        std::string fileBytes;
        int exit;
        size_t requests; // notices the stand-in took
    };
    const Row rows[] = {
        {"NoMainProgram", Setup::NoBlock, {"send", "1010\\r"}, "", 2, 0},
        {"MainWindowNotStarted", Setup::BlockOnly, {"send", "1010\\r"}, "", 3, 0},
        {"NoAnswerInTime", Setup::SilentMain, {"send", "--wait", "1", "1010\\r"}, "", 1, 1},
        {"TextOver2048Bytes", Setup::AnsweringMain, {"send", Repeat(kHangulUtf8, 512) + "\\r"}, "", 4, 0},
        {"FileOver2048Bytes", Setup::AnsweringMain, {"send", "--file", "@FILE"}, std::string(2049, '1'), 4, 0},
        {"BadType", Setup::AnsweringMain, {"send", "--type", "X", "1010\\r"}, "", 4, 0},
        {"TwoTelegrams", Setup::AnsweringMain, {"send", "--file", "@FILE", "1010\\r"}, "1010\r", 4, 0},
        {"KilledMainProgramSocketGone", Setup::StaleMainFileGone, {"send", "1010\\r"}, "", 2, 0},
        {"KilledMainProgramSocketRefusing", Setup::StaleMainRefusing, {"send", "1010\\r"}, "", 2, 0},
        {"AnotherRequesterKeepsTheTurn", Setup::TurnHeld, {"send", "--wait", "1", "1010\\r"}, "", 1, 0},
    };
    const std::string blockPath = qx::RuntimePath(kBlockName);
    const std::string filePath = qx::test::Root() + "/telegram.bin";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ::unlink(blockPath.c_str());
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "SHANDLE", 0, 1);
        std::optional<MainStandIn> main;
        if (row.setup != Setup::NoBlock) {
            main.emplace();
            main->answers = row.setup == Setup::AnsweringMain || row.setup == Setup::TurnHeld;
            main->answer = "1010\r";
            ASSERT_TRUE(main->Start(row.setup != Setup::BlockOnly));
        }
        qx::NamedMutex turn;
        if (row.setup == Setup::TurnHeld) {
            ASSERT_EQ(turn.Acquire(kRequesterMutex), qx::NamedMutex::Result::Acquired);
        }
        CWnd dead; // stands for the killed program's window
        int refusing = -1;
        if (row.setup == Setup::StaleMainFileGone || row.setup == Setup::StaleMainRefusing) {
            main->DestroyWindow();
            GFSetRegDword(REG_DWORD, kRegKeyInfo, "SHANDLE", dead.GetSafeHwnd(), 1);
        }
        if (row.setup == Setup::StaleMainRefusing) {
            // bound and never listening: what is left of a socket whose process is gone
            refusing = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", qx::EndpointPath(dead.GetSafeHwnd()).c_str());
            ASSERT_EQ(bind(refusing, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        }
        std::vector<std::string> args = row.args;
        for (auto& a : args)
            if (a == "@FILE")
                a = filePath;
        std::ofstream(filePath, std::ios::binary | std::ios::trunc) << row.fileBytes;

        const RunResult r = Qxpos(args);
        if (refusing >= 0) {
            ::unlink(qx::EndpointPath(dead.GetSafeHwnd()).c_str());
            close(refusing);
        }
        EXPECT_EQ(r.exit, row.exit) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err, "");
        struct stat st
        {
        };
        if (!main) {
            EXPECT_NE(::stat(blockPath.c_str(), &st), 0) << "qxpos created the command block";
            continue;
        }
        EXPECT_EQ(main->seen.size(), row.requests);
        if (row.requests == 0) {
            EXPECT_EQ(main->Block()[kCmdKind], '\0') << "a refused request touched the block";
        }
    }
}

} // namespace

// The answer is read at its notice: an answer the main window writes right after the notice (the
// other channel's) is never taken for this request's.
TEST(QxposSend, AnswerIsTakenAtItsNotice)
{
    MainStandIn main;
    ASSERT_TRUE(main.Start(true));
    main.status = 'E';
    main.answer = "8102" + std::string(64, 'R') + "\r";
    main.laterAnswer = "8071 the other channel's approval\r";
    // A read after the notice would lose the race only now and then: a few rounds show it.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const RunResult r = Qxpos({"send", "8071\\r"});
        ASSERT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(r.out, "CmdStatus: E\nLength: 0069\nAnswer: 8102" + std::string(64, 'R') + "\\r\n");
        EXPECT_TRUE(main.noticeTaken);
    }
}

TEST(QxposSend, HelpSaysOneRequesterAtATime)
{
    const RunResult r = Qxpos({"--help"});
    EXPECT_EQ(r.exit, 0);
    EXPECT_NE(r.out.find("One desktop has one POS-side requester at a time"), std::string::npos) << r.out;
}
