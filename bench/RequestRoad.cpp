// bench_request_road: how long the shop-information request 8071 takes on the request road (POS
// side -> command block -> QXVelaBroker as a process -> approval server -> answer), against the
// floor of the same telegram exchanged directly with the approval server by CAuthProc. The
// approval server and the certified IC reader the relay asks at start are the simulators.
// A measurement, not a test: it prints figures and checks only that every answer is good.
#include "bench/BenchSupport.h"

#include "platform/Endpoint.h"
#include "platform/Paths.h"
#include "platform/SettingsStore.h"
#include "relay/core/AuthProc.h"
#include "relay/core/Log.h"
#include "relay/core/Settings.h"
#include "shared/common/RegistryFn.h"
#include "tools/qxpos/PosClient.h"
#include "tools/sim/ApprovalServerSim.h"
#include "tools/sim/DeviceSim.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using qx::pos::PosAnswer;
using Samples = std::vector<std::chrono::nanoseconds>;

constexpr int kExitMeasured = 0;
constexpr int kExitRequestFailed = 1;
constexpr int kExitNotStarted = 2;
constexpr int kExitUsage = 4;

constexpr int kAnswerWaitMs = 40000; // beyond the approval exchange's own 22-second wait
constexpr int kStopWaitMs = 10000;
constexpr int kRetryPauseMs = 200;
constexpr int kResponseCodeAt = 96; // response code of an answer telegram
constexpr int kMsgNoAt = 14;        // the POS's message number in request and answer
constexpr int kMsgNoWidth = 12;
constexpr int kReaderCom = 1;

constexpr const char* kUsage =
    R"(usage: bench_request_road [--requests N] [--broker PATH] [--ready-timeout SECONDS] [--log-level WORD]

Measures the shop-information request 8071 on the request road and its floor:
  road   the POS side writes the request into the command block of a running QXVelaBroker and
         reads the answer back (approval server: the in-process simulator)
  floor  the same server telegram exchanged directly with the simulator by CAuthProc
and prints the median and 99th percentile of both in milliseconds and their ratio. The relay's
start-up chain asks a simulated certified IC reader (COM1 of a temporary devices folder).

  --requests N             requests of each kind (default 200)
  --broker PATH            the main program (default: QXVelaBroker beside this program)
  --ready-timeout SECONDS  how long the main program may take to answer its first request (default 20)
  --log-level WORD         LOG_LEVEL of the run (default TRACE, as the demo)

Exit status: 0 measured, 1 a request failed or the main program did not end cleanly, 2 the main
program or a simulator did not start or never answered a first request, 4 usage error.
)";

struct Options
{
    int requests = 200;
    std::string broker;
    int readySeconds = 20;
    std::string logLevel = "TRACE";
};

bool ParseInt(const char* text, int low, int high, int& out)
{
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < low || v > high)
        return false;
    out = static_cast<int>(v);
    return true;
}

int UsageError(const std::string& problem)
{
    std::fprintf(stderr, "bench_request_road: %s\n%s", problem.c_str(), kUsage);
    return kExitUsage;
}

// 0 when parsed; -1 for help; else the exit code.
int ParseArgs(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "-h" || word == "--help")
            return -1;
        if (i + 1 >= argc)
            return UsageError(word + (word.rfind("--", 0) == 0 ? " needs a value" : ": unknown argument"));
        const char* value = argv[++i];
        if (word == "--requests") {
            if (!ParseInt(value, 1, 1000000, o.requests))
                return UsageError("--requests must be a number from 1 to 1000000");
        } else if (word == "--broker") {
            o.broker = value;
        } else if (word == "--ready-timeout") {
            if (!ParseInt(value, 1, 3600, o.readySeconds))
                return UsageError("--ready-timeout must be a number of seconds from 1 to 3600");
        } else if (word == "--log-level") {
            o.logLevel = value;
            if (LogThresholdOfWord(o.logLevel) <= 0)
                return UsageError("--log-level must be TRACE, DEBUG, INFOM, WARNI, ERROR or FATAL");
        } else {
            return UsageError("unknown option " + word);
        }
    }
    return 0;
}

// The POS's shop-information request (67 bytes): code, TID, message number, time, EQUIPKBN,
// SERIALCHK, business number, filler, CR.
std::string ShopInfoRequest(int n)
{
    char msgNo[16];
    std::snprintf(msgNo, sizeof msgNo, "%012d", n % 1000000000);
    return "8071" + std::string("1234567890") + msgNo + "261215120000" + "YN" + "2148612345" + std::string(16, ' ') +
           "\r";
}

// A payment-type request with qxpos's default deadline, far beyond any answer of the road.
qx::pos::PosRequest Request(const std::string& telegram)
{
    qx::pos::PosRequest r;
    r.type = 'M';
    r.deadlineSeconds = 60;
    r.telegram = telegram;
    return r;
}

std::string RecordCode(const PosAnswer& a)
{
    return a.telegram.substr(0, 4);
}

// Empty when the answer is what the run expects, else what is wrong with it.
std::string CheckAnswer(const PosAnswer& a, const std::string& request)
{
    if (a.cmdStatus != 'R')
        return "CmdStatus is \"" + std::string(1, a.cmdStatus) + "\", not \"R\"";
    if (a.telegram.size() < static_cast<size_t>(kResponseCodeAt + 4) || a.telegram.compare(0, 4, "8071") != 0)
        return "not an 8071 answer telegram";
    if (a.telegram.compare(kResponseCodeAt, 4, "0000") != 0)
        return "response code \"" + a.telegram.substr(kResponseCodeAt, 4) + "\", not \"0000\"";
    if (a.telegram.compare(kMsgNoAt, kMsgNoWidth, request, kMsgNoAt, kMsgNoWidth) != 0)
        return "the answer does not carry the request's message number";
    return {};
}

std::string Describe(const PosAnswer& a)
{
    return "CmdStatus " + std::string(1, a.cmdStatus ? a.cmdStatus : '?') + ", " + std::to_string(a.telegram.size()) +
           " bytes: " + qx::pos::Shown(a.telegram.substr(0, 100));
}

std::string BesideThisProgram(const std::string& name)
{
    const std::string self = qx::ProgramPath();
    const size_t slash = self.rfind('/');
    return slash == std::string::npos ? name : self.substr(0, slash + 1) + name;
}

bool SetText(const std::string& key, const char* name, const std::string& text)
{
    return GFSetRegString(REG_SZ, key, name, text.c_str(), static_cast<int>(text.size()), 1) == 1;
}

// The server, the log level and the certified reader, as the demo sets them; no update check.
bool WriteSettings(const Options& o, uint16_t serverPort)
{
    const std::string kRegKeyDevice1 = std::string(kRegKeyProduct) + "\\DEVICEINFO1";
    return SetText(kRegKeyInfo, "LOG_LEVEL", o.logLevel) && SetText(kRegKeyInfo, "SERVER_IP", "127.0.0.1") &&
           GFSetRegDword(REG_DWORD, kRegKeyInfo, "SERVER_PORT", serverPort, 1) == 1 &&
           GFSetRegDword(REG_DWORD, kRegKeyInfo, "CHKUPD", 0, 1) == 1 &&
           GFSetRegDword(REG_DWORD, kRegKeyDevice1, "PORT", kReaderCom, 1) == 1 &&
           GFSetRegDword(REG_DWORD, kRegKeyDevice1, "BAUDRATE", 38400, 1) == 1 && SetText(kRegKeyDevice1, "IC", "I") &&
           SetText(kRegKeyDevice1, "CERTIFIED", "C");
}

// Until SHANDLE names a live window; false when the program ended or the time ran out.
bool WaitPublished(qx::bench::ChildProcess& broker, std::chrono::steady_clock::time_point until)
{
    while (std::chrono::steady_clock::now() < until) {
        if (!broker.Running())
            return false;
        const HWND hwnd = GFGetRegDword(kRegKeyInfo, "SHANDLE");
        if (hwnd != 0 && qx::EndpointAlive(hwnd))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The first request, tried again while the start-up chain runs (8102, busy) or has not yet
// brought the reader information (8104). The last answer or error is left in `last`.
bool WaitFirstAnswer(qx::pos::PosSession& pos, qx::bench::ChildProcess& broker,
                     std::chrono::steady_clock::time_point until, std::string& last)
{
    for (int n = 1; std::chrono::steady_clock::now() < until; ++n) {
        if (!broker.Running()) {
            last = "QXVelaBroker ended (" + broker.ExitText() + ")";
            return false;
        }
        const std::string request = ShopInfoRequest(n);
        const PosAnswer answer = pos.Exchange(Request(request), kAnswerWaitMs);
        if (!answer.Answered()) {
            last = answer.error;
            return false;
        }
        if (CheckAnswer(answer, request).empty())
            return true;
        last = Describe(answer);
        const std::string code = answer.cmdStatus == 'E' ? RecordCode(answer) : std::string();
        if (code != "8102" && code != "8104")
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kRetryPauseMs));
        QCoreApplication::processEvents();
    }
    return false;
}

int Fail(int code, const std::string& message)
{
    std::fprintf(stderr, "bench_request_road: %s\n", message.c_str());
    return code;
}

// Closes this process's settings store before its folder goes.
struct StoreCloser
{
    ~StoreCloser() { qx::SettingsStore::Process().Close(); }
};

int Run(const Options& o)
{
    qx::bench::TempInstall install;
    StoreCloser closeStoreFirst;
    std::string error;
    if (!install.Create(error))
        return Fail(kExitNotStarted, error);

    qx::sim::ApprovalServerSim server;
    if (!server.Start())
        return Fail(kExitNotStarted, "the approval-server simulator cannot listen on 127.0.0.1");
    qx::sim::DeviceSim reader;
    if (!reader.Start(kReaderCom))
        return Fail(kExitNotStarted, "the IC reader simulator cannot open a pseudo-terminal as COM1 in " +
                                         std::string(std::getenv("QX_DEVICES")));
    if (!WriteSettings(o, server.Port()))
        return Fail(kExitNotStarted, "cannot write the settings store " + std::string(std::getenv("QX_REGISTRY")));

    const std::string program = o.broker.empty() ? BesideThisProgram("QXVelaBroker") : o.broker;
    qx::bench::ChildProcess broker;
    if (!broker.Start(program, install.Root() + "/broker.out", error))
        return Fail(kExitNotStarted, error);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(o.readySeconds);
    if (!WaitPublished(broker, until)) {
        const std::string why = broker.Running() ? "did not publish its main window (SHANDLE) within " +
                                                       std::to_string(o.readySeconds) + " s"
                                                 : "ended before it was ready (" + broker.ExitText() + ")";
        return Fail(kExitNotStarted, program + " " + why + "; its output:\n" + broker.OutputTail(15));
    }

    qx::pos::PosSession pos;
    if (pos.Open(error) != qx::pos::kExitAnswered)
        return Fail(kExitNotStarted, error);
    std::string last;
    if (!WaitFirstAnswer(pos, broker, until, last)) {
        // The start-up chain asks the reader first: say how far the reader got.
        const std::string frames = std::to_string(reader.Received().size());
        std::string hint;
        if (last.find("8104") != std::string::npos)
            hint = "\n  8104: the reader information never arrived (the simulated reader got " + frames + " frames)";
        else if (last.find("8102") != std::string::npos)
            hint = "\n  8102: the relay stayed busy with its start-up chain (the simulated reader got " + frames +
                   " frames)";
        return Fail(kExitNotStarted, "QXVelaBroker did not answer a first request as expected within " +
                                         std::to_string(o.readySeconds) + " s; last: " + last + hint);
    }

    // The road.
    Samples road;
    int roadFailures = 0;
    std::string firstRoadFailure;
    for (int i = 0; i < o.requests; ++i) {
        const std::string request = ShopInfoRequest(1000 + i);
        const PosAnswer answer = pos.Exchange(Request(request), kAnswerWaitMs);
        std::string problem = answer.Answered() ? CheckAnswer(answer, request) : answer.error;
        if (!problem.empty() && !answer.telegram.empty())
            problem += " (" + Describe(answer) + ")";
        if (problem.empty()) {
            road.push_back(answer.took);
        } else if (roadFailures++ == 0) {
            firstRoadFailure = "request " + std::to_string(i + 1) + ": " + problem;
        }
    }
    const int stopCode = broker.Terminate(kStopWaitMs);

    // The floor: the telegram the server got from the road, straight from CAuthProc.
    const auto received = server.Received();
    std::string telegram;
    for (auto it = received.rbegin(); it != received.rend() && telegram.empty(); ++it) {
        if (it->code == "8071" && it->frameOk)
            telegram = it->telegram;
    }
    if (telegram.empty())
        return Fail(kExitRequestFailed, "the approval-server simulator never got a good 8071 frame from the road");
    // This process logs as the main program does, into a folder of its own.
    SetLogFolder(install.Root() + "/bench-log");
    GFMakeLogDir();
    LoadLogConfig();
    GetEvnRegConfig();
    Samples floor;
    int floorFailures = 0;
    std::string firstFloorFailure;
    static char answer[CAuthProc::kBufferSize];
    for (int i = 0; i <= o.requests; ++i) {
        CAuthProc auth; // a fresh exchange, as each job makes its own
        int answerLength = 0;
        const auto start = std::chrono::steady_clock::now();
        const int ok = auth.AuthProc(telegram.data(), static_cast<int>(telegram.size()), answer, &answerLength);
        const auto took = std::chrono::steady_clock::now() - start;
        const bool good =
            ok == 1 && answerLength >= kResponseCodeAt + 4 && std::memcmp(answer + kResponseCodeAt, "0000", 4) == 0;
        if (i == 0 && good)
            continue; // the first exchange warms up, as the road's first request did
        if (good) {
            floor.push_back(took);
        } else if (floorFailures++ == 0) {
            firstFloorFailure =
                "exchange " + std::to_string(i) + ": " +
                (ok == 1 ? "answer without \"0000\""
                         : "error record " + std::string(answer, 4) + " (" + std::to_string(auth.ErrorCode()) + ")");
        }
    }

    std::printf("request road 8071, %d requests each, LOG_LEVEL %s, QXVelaBroker pid %d\n", o.requests,
                o.logLevel.c_str(), static_cast<int>(broker.Pid()));
    std::printf("road   median %8.3f ms   p99 %8.3f ms   (%zu answered; command block -> QXVelaBroker -> answer)\n",
                qx::bench::MedianMs(road), qx::bench::PercentileMs(road, 99), road.size());
    std::printf("floor  median %8.3f ms   p99 %8.3f ms   (%zu answered; CAuthProc <-> simulator, %zu-byte telegram)\n",
                qx::bench::MedianMs(floor), qx::bench::PercentileMs(floor, 99), floor.size(), telegram.size());
    if (!road.empty() && !floor.empty())
        std::printf("road/floor  median %.2f   p99 %.2f\n", qx::bench::MedianMs(road) / qx::bench::MedianMs(floor),
                    qx::bench::PercentileMs(road, 99) / qx::bench::PercentileMs(floor, 99));
    std::fflush(stdout);

    int result = kExitMeasured;
    if (roadFailures > 0) {
        Fail(0, std::to_string(roadFailures) + " road request(s) failed; first " + firstRoadFailure);
        result = kExitRequestFailed;
    }
    if (floorFailures > 0) {
        Fail(0, std::to_string(floorFailures) + " floor exchange(s) failed; first " + firstFloorFailure);
        result = kExitRequestFailed;
    }
    if (stopCode != 0) {
        Fail(0, "QXVelaBroker did not end cleanly on SIGTERM (" + broker.ExitText() + "); its output:\n" +
                    broker.OutputTail(15));
        result = kExitRequestFailed;
    }
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (int code = ParseArgs(argc, argv, options); code != 0) {
        if (code == -1) {
            std::fputs(kUsage, stdout);
            return kExitMeasured;
        }
        return code;
    }
    // The answer window's endpoint and the waits run on Qt's event loop.
    QCoreApplication app(argc, argv);
    return Run(options);
}
