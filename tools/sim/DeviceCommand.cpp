/*
 * Holds the command-line and serving steps that the simulator commands share. ParseOptions walks
 * "--option value" pairs and hands each to a handler; ParseDeviceOptions wraps it with a handler
 * that takes --com, --devices, --record and --fault and passes the rest to the command's own.
 * BlockStopSignals must run before DeviceSim::Start, so that the simulator's threads inherit the
 * blocked mask and the sigwait in ServeUntilSignal is the one to take SIGTERM or SIGINT.
 * ServeUntilSignal then stops the simulator and writes the frames it recorded.
 */
#include "tools/sim/DeviceCommand.h"

#include <cstdio>
#include <pthread.h>

namespace qx::sim {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

} // namespace

int UsageError(const char* program, const char* usage, const std::string& problem)
{
    std::fprintf(stderr, "qxsim %s: %s\n", program, problem.c_str());
    std::fputs(usage, stderr);
    return kExitUsage;
}

// Positions advance two at a time, so a value is never read as an option. In {"--com", "-h"} the
// "-h" is the value of --com, while in {"--com", "3", "-h"} it prints the usage. The first
// non-empty status from the handler ends the walk.
std::optional<int> ParseOptions(const char* program, const char* usage, const std::vector<std::string>& args,
                                const OptionHandler& take)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& opt = args[i];
        if (opt == "--help" || opt == "-h") {
            std::fputs(usage, stdout);
            return kExitOk;
        }
        if (i + 1 >= args.size())
            return UsageError(program, usage, "unknown option or missing value: " + opt);
        if (const std::optional<int> status = take(opt, args[++i]))
            return status;
    }
    return std::nullopt;
}

std::optional<int> ParseDeviceOptions(const char* program, const char* usage, const std::vector<std::string>& args,
                                      const std::vector<const char*>& names, const std::vector<FaultWord>& words,
                                      DeviceOptions& options, const OptionHandler& take)
{
    const auto common = [&](const std::string& opt, const std::string& value) -> std::optional<int> {
        if (opt == "--com") {
            // The value must be at most three characters, all digits, before any stoi call, so
            // stoi cannot throw; "0" and "300" then fail the 1 to 256 range.
            if (value.empty() || value.size() > 3 || value.find_first_not_of("0123456789") != std::string::npos ||
                std::stoi(value) < 1 || std::stoi(value) > 256)
                return UsageError(program, usage, "bad COM number: " + value);
            options.com = std::stoi(value);
        } else if (opt == "--devices") {
            options.devices = value;
        } else if (opt == "--record") {
            options.recordPath = value;
        } else if (opt == "--fault") {
            std::string name;
            DeviceReply reply;
            if (!ParseFault(value, names, words, name, reply))
                return UsageError(program, usage, "expected NAME:FAULT with a known request name and fault: " + value);
            // Every --fault is kept in order. ServeUntilSignal passes them to SetReply one by one,
            // so the last one given for a name wins.
            options.faults.emplace_back(name, reply);
        } else {
            return take(opt, value);
        }
        return std::nullopt;
    };
    if (const auto status = ParseOptions(program, usage, args, common))
        return status;
    // Accepted COM numbers start at 1, so 0 here means --com never appeared.
    if (options.com == 0)
        return UsageError(program, usage, "--com is required");
    return std::nullopt;
}

const std::vector<FaultWord>& CommonFaultWords()
{
    static const std::vector<FaultWord> words = {
        {"silence", {.fault = DeviceFault::Silence}},
        {"nak", {.fault = DeviceFault::Nak}},
        {"esc", {.fault = DeviceFault::Esc}},
        {"eot", {.fault = DeviceFault::Eot}},
        {"ackonly", {.fault = DeviceFault::AckOnly}},
        {"badlrc", {.fault = DeviceFault::BadLrc}},
        {"junk", {.fault = DeviceFault::JunkBeforeStx}},
        {"split", {.fault = DeviceFault::Split}},
        {"merged", {.fault = DeviceFault::Merged}},
        {"deverror", {.fault = DeviceFault::DeviceError, .errorMessage = "SIMULATED DEVICE ERROR"}},
    };
    return words;
}

bool ParseFault(const std::string& arg, const std::vector<const char*>& names, const std::vector<FaultWord>& words,
                std::string& name, DeviceReply& reply)
{
    // Splits at the first colon: with "cardstart" among `names`, "cardstart:nak" gives that name
    // and the Nak reply. `name` is already written when the name or the word then proves unknown.
    const auto colon = arg.find(':');
    if (colon == std::string::npos)
        return false;
    name = arg.substr(0, colon);
    const std::string word = arg.substr(colon + 1);
    bool known = false;
    for (const char* n : names)
        known = known || name == n;
    if (!known)
        return false;
    for (const FaultWord& f : words) {
        if (word == f.word) {
            reply = f.reply;
            return true;
        }
    }
    return false;
}

sigset_t BlockStopSignals()
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // SIG_BLOCK adds the two signals to the calling thread's mask; threads started later inherit
    // it.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    return stopSignals;
}

int ServeUntilSignal(const char* program, DeviceSim& sim, const DeviceOptions& options, const sigset_t& stopSignals)
{
    const int com = options.com;
    const std::string& recordPath = options.recordPath;
    // Faults are scripted before Start, so the first host frame already sees them.
    for (const auto& [name, reply] : options.faults)
        sim.SetReply(name, reply);
    if (!sim.Start(com, options.devices)) {
        std::fprintf(stderr, "qxsim %s: cannot serve COM%d\n", program, com);
        return kExitFailure;
    }
    std::printf("READY COM%d %s\n", com, sim.DevicePath().c_str());
    // Flushed at once, because a parent reading stdout through a pipe would otherwise wait on the
    // buffer.
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    // The simulator is stopped before Received is read, so no frame can arrive while the record is
    // written.
    sim.Stop();

    const std::string text = FormatHostFrames(sim.Received());
    std::FILE* out = stdout;
    if (!recordPath.empty()) {
        out = std::fopen(recordPath.c_str(), "we");
        if (!out) {
            std::fprintf(stderr, "qxsim %s: cannot write %s\n", program, recordPath.c_str());
            return kExitFailure;
        }
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // stdout is flushed but left open; a record file is closed, and a failed close also gives 1.
    const bool closed = out == stdout ? std::fflush(out) == 0 : std::fclose(out) == 0;
    return written && closed ? kExitOk : kExitFailure;
}

} // namespace qx::sim
