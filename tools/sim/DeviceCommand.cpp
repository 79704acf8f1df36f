#include "tools/sim/DeviceCommand.h"

#include <cstdio>
#include <pthread.h>

namespace qx::sim {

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
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    return stopSignals;
}

int ServeUntilSignal(const char* program, DeviceSim& sim, int com, const std::string& devices,
                     const std::vector<std::pair<std::string, DeviceReply>>& faults, const std::string& recordPath,
                     const sigset_t& stopSignals)
{
    constexpr int kExitOk = 0;
    constexpr int kExitFailure = 1;
    for (const auto& [name, reply] : faults)
        sim.SetReply(name, reply);
    if (!sim.Start(com, devices)) {
        std::fprintf(stderr, "qxsim %s: cannot serve COM%d\n", program, com);
        return kExitFailure;
    }
    std::printf("READY COM%d %s\n", com, sim.DevicePath().c_str());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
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
    const bool closed = out == stdout ? std::fflush(out) == 0 : std::fclose(out) == 0;
    return written && closed ? kExitOk : kExitFailure;
}

} // namespace qx::sim
