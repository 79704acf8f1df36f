// What the commands of qxsim share: the walk over "--option value" pairs and the stop signals;
// and what the device commands ("reader", "pad", "kiosk") share: --com, --devices, --record, the
// fault words of --fault, and serving a simulator on its COM link until SIGTERM or SIGINT, then
// writing the frames the host sent.
#pragma once

#include "tools/sim/DeviceSim.h"

#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qx::sim {

// One word of --fault NAME:FAULT and the reply it scripts.
struct FaultWord
{
    const char* word;
    DeviceReply reply;
};

// One word of an option's closed list and what it stands for.
template <typename T>
struct OptionWord
{
    const char* word;
    T value;
};

// The value of `text` in a list of words; false when it is none of them.
template <typename T, size_t N>
bool ParseWord(const OptionWord<T> (&words)[N], const std::string& text, T& value)
{
    for (const OptionWord<T>& w : words) {
        if (text == w.word) {
            value = w.value;
            return true;
        }
    }
    return false;
}

// Writes "qxsim <program>: <problem>" and the usage to stderr; returns the usage exit status (2).
int UsageError(const char* program, const char* usage, const std::string& problem);

// Takes one "--option value" pair: nothing when taken, else the exit status to end with.
using OptionHandler = std::function<std::optional<int>(const std::string& opt, const std::string& value)>;

// Walks args as "--option value" pairs: --help or -h prints the usage to stdout and ends with 0, an
// option without a value is a usage error, every other pair goes to `take`. Nothing when all were
// taken, else the exit status.
std::optional<int> ParseOptions(const char* program, const char* usage, const std::vector<std::string>& args,
                                const OptionHandler& take);

// The options every device command has.
struct DeviceOptions
{
    int com = 0;
    std::string devices;
    std::string recordPath;
    std::vector<std::pair<std::string, DeviceReply>> faults;
};

// ParseOptions with --com (required), --devices, --record and --fault NAME:FAULT (a request name
// of `names`, a word of `words`) taken into `options`; the command's own options go to `take`.
std::optional<int> ParseDeviceOptions(const char* program, const char* usage, const std::vector<std::string>& args,
                                      const std::vector<const char*>& names, const std::vector<FaultWord>& words,
                                      DeviceOptions& options, const OptionHandler& take);

// The faults every simulated device knows (silence, nak, esc, eot, ackonly, badlrc, junk, split,
// merged, deverror).
const std::vector<FaultWord>& CommonFaultWords();

// "NAME:FAULT" into a request name of `names` and the reply of a word of `words`; false when
// either is unknown.
bool ParseFault(const std::string& arg, const std::vector<const char*>& names, const std::vector<FaultWord>& words,
                std::string& name, DeviceReply& reply);

// Blocks SIGTERM and SIGINT in this thread (call before the simulator starts its threads, which
// inherit the mask) and returns them for ServeUntilSignal or sigwait.
sigset_t BlockStopSignals();

// Scripts the faults, starts the simulator on COM<com>, prints "READY COM<com> <terminal path>",
// waits for one of the stop signals, stops it and writes the host's frames to recordPath (stdout
// when empty). The exit status: 0, or 1 when it cannot serve or write.
int ServeUntilSignal(const char* program, DeviceSim& sim, const DeviceOptions& options, const sigset_t& stopSignals);

} // namespace qx::sim
