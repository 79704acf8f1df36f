// QXVelaBroker: the relay's main program.
#include "platform/MachineInfo.h"
#include "platform/NamedMutex.h"
#include "platform/Process.h"
#include "platform/SettingsStore.h"
#include "relay/core/Log.h"

#include <cstdio>
#include <string>

namespace {

constexpr const char* kProgramVersion = "D.03.024";
constexpr const char* kInstanceMutex = "VelaPosSecureDmMu_Exe_Pexon160117";

} // namespace

int main()
{
    qx::SelectOffscreenWhenNoDisplay();

    // The log comes first, so that everything after it can be traced.
    LoadLogConfig();
    GFMakeLogDir();
    DeleteOldLogs();
    std::string mac;
    if (!qx::GetMacAddress(mac))
        mac = "000000000000";
    SetLogMacAddr(mac.c_str());
    QXLOG('N', "CQXVelaBrokerApp::InitInstance", "VelaBroker Start[%s]", kProgramVersion);

    qx::NamedMutex instance;
    if (instance.Acquire(kInstanceMutex) != qx::NamedMutex::Result::Acquired) {
        QXLOG('N', "CQXVelaBrokerApp::InitInstance", "VelaBroker already running");
        qx::SettingsStore::Process().Close();
        return 0;
    }

    // The request road (main window, command block, jobs) is not part of this build yet.
    std::printf("QXVelaBroker %s: log and settings store ready; log folder %s\n", kProgramVersion,
                GetLogFolder().c_str());
    std::printf("QXVelaBroker: the request road is not built yet; the program ends here.\n");
    QXLOG('N', "CQXVelaBrokerApp::ExitInstance", "VelaBroker End");
    qx::SettingsStore::Process().Close();
    return 0;
}
