// qxsim: simulators of the outside parties, one sub-command each ("fep": the approval server;
// "reader": the IC card reader; "kiosk": the kiosk card reader; "pad": the sign pad).
#include "tools/sim/FepCommand.h"
#include "tools/sim/KioskCommand.h"
#include "tools/sim/PadCommand.h"
#include "tools/sim/ReaderCommand.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Command
{
    const char* name;
    int (*run)(const std::vector<std::string>& args);
};

constexpr Command kCommands[] = {
    {"fep", qx::sim::RunFepCommand},
    {"reader", qx::sim::RunReaderCommand},
    {"kiosk", qx::sim::RunKioskCommand},
    {"pad", qx::sim::RunPadCommand},
};

int Usage()
{
    std::fputs("usage: qxsim COMMAND [OPTIONS]\n\ncommands:\n  fep    approval-server simulator (qxsim fep --help)\n"
               "  reader IC card reader simulator (qxsim reader --help)\n"
               "  kiosk  kiosk card reader simulator (qxsim kiosk --help)\n"
               "  pad    sign-pad simulator (qxsim pad --help)\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    for (const Command& command : kCommands) {
        if (std::strcmp(argv[1], command.name) == 0)
            return command.run(std::vector<std::string>(argv + 2, argv + argc));
    }
    std::fprintf(stderr, "qxsim: unknown command %s\n", argv[1]);
    return Usage();
}
