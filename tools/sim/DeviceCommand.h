// What the device commands of qxsim ("reader", "pad") share: the fault words of --fault, and
// serving a simulator on its COM link until SIGTERM or SIGINT, then writing the frames the host sent.
#pragma once

#include "tools/sim/DeviceSim.h"

#include <csignal>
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

// The faults every simulated device knows (silence, nak, esc, eot, ackonly, badlrc, junk, split,
// merged, deverror).
const std::vector<FaultWord>& CommonFaultWords();

// "NAME:FAULT" into a request name of `names` and the reply of a word of `words`; false when
// either is unknown.
bool ParseFault(const std::string& arg, const std::vector<const char*>& names, const std::vector<FaultWord>& words,
                std::string& name, DeviceReply& reply);

// Blocks SIGTERM and SIGINT in this thread (call before the simulator starts its threads, which
// inherit the mask) and returns them for ServeUntilSignal.
sigset_t BlockStopSignals();

// Scripts the faults, starts the simulator on COM<com>, prints "READY COM<com> <terminal path>",
// waits for one of the stop signals, stops it and writes the host's frames to recordPath (stdout
// when empty). The exit status: 0, or 1 when it cannot serve or write.
int ServeUntilSignal(const char* program, DeviceSim& sim, int com, const std::string& devices,
                     const std::vector<std::pair<std::string, DeviceReply>>& faults, const std::string& recordPath,
                     const sigset_t& stopSignals);

} // namespace qx::sim
