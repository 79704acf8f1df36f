// Helpers of the settings dialog tests: a fresh installation's settings, a machine without serial
// ports of its own, a device slot holding a record, the dialog run with an action inside it, and
// the boxes it showed.
#pragma once

#include "platform/Paths.h"
#include "platform/SettingsStore.h"
#include "relay/core/DeviceSlot.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Settings.h"
#include "relay/operator/ConfigDlg.h"
#include "shared/common/RegistryFn.h"
#include "shared/ui/StdMessageBox.h"
#include "tests/shared/ui/UiTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace operatortest {

// No port of the machine itself joins the port lists: only the links in the devices folder do.
inline void NoMachinePorts(const std::string& devices)
{
    const std::filesystem::path sysfs = std::filesystem::path(devices).parent_path() / "sysfs-empty";
    std::filesystem::create_directories(sysfs);
    ::setenv("QX_SYSFS", sysfs.c_str(), 1);
}

// A fresh installation: the product's settings at their defaults and loaded into the live
// configuration, which knows the installation folder and, where given, the program's name.
inline void FreshSettings(const char* exeName = "")
{
    qx::SettingsStore::Process().DeleteKey(kRegKeyProduct);
    CreateRegistryDefaults();
    std::memset(&EnvRegConfig, 0, sizeof EnvRegConfig);
    const std::string install = qx::InstallDir();
    std::snprintf(EnvRegConfig.EXEPATH, sizeof EnvRegConfig.EXEPATH, "%s", install.c_str());
    std::snprintf(EnvRegConfig.EXENM, sizeof EnvRegConfig.EXENM, "%s", exeName);
    GetEvnRegConfig();
}

// A slot with a device's information record (103 bytes) on a port at 38400 baud, not the sign pad;
// its state words blank.
inline DeviceSlot SlotWith(int port, const std::string& record)
{
    DeviceSlot s;
    std::memset(&s, ' ', sizeof s);
    s.Port = port;
    s.BaudRate = 38400;
    s.MainPad = 0;
    std::memcpy(s.ReaderInfo, record.data(), record.size());
    return s;
}

// Runs the settings dialog with act inside its run; the modal result, kStillRunning when left open.
inline int RunConfig(const std::function<void(CConfigDlg&)>& act)
{
    CConfigDlg dlg;
    return uitest::RunWith(dlg, [&] { act(dlg); });
}

// The boxes shown (CP949).
inline std::vector<std::string> BoxTexts()
{
    std::vector<std::string> texts;
    for (const auto& shown : CStdMessageBox::ShownForTest())
        texts.push_back(shown.message);
    return texts;
}

} // namespace operatortest
