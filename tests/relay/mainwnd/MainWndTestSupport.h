// Helpers of the tests that run the main window against readers on pseudo-terminals: a reader
// configured in a slot, the main window started with the command block and a POS window, and the
// reader requests told apart by their command bytes.
#pragma once

#include "platform/FileMapping.h"
#include "relay/core/CommandBlock.h"
#include "relay/core/QXVelaBrokerDlg.h"
#include "shared/common/RegistryFn.h"
#include "tests/relay/mainwnd/PosWindow.h"
#include "tools/sim/DeviceSim.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace mainwndtest {

// Command bytes of the reader requests: E0 01 01 information, E0 07 01 integrity check.
inline const std::string kInfoCmd("\xE0\x01\x01", 3);
inline const std::string kIntegrityCmd("\xE0\x07\x01", 3);

inline std::string CommandOf(const qx::sim::HostFrame& f)
{
    return f.bytes.size() >= 6 ? f.bytes.substr(3, 3) : std::string();
}

inline std::string DeviceKey(int slot)
{
    return std::string(kRegKeyProduct) + "\\DEVICEINFO" + std::to_string(slot);
}

// A certified IC reader on COM<com> configured in slot n.
inline void ConfigureReader(int slot, int com)
{
    GFSetRegDword(REG_DWORD, DeviceKey(slot), "PORT", static_cast<DWORD>(com), 1);
    GFSetRegDword(REG_DWORD, DeviceKey(slot), "BAUDRATE", 38400, 1);
    GFSetRegString(REG_SZ, DeviceKey(slot), "IC", "I", 1, 1);
    GFSetRegString(REG_SZ, DeviceKey(slot), "CERTIFIED", "C", 1, 1);
}

// Creates the main window, opens the command block with a POS window registered for the answer
// notices, and runs the window's start-up.
inline void StartMainWindow(CQXVelaBrokerDlg& dlg, qx::FileMapping& block, std::unique_ptr<PosWindow>& pos)
{
    ASSERT_TRUE(dlg.OnCreate());
    ASSERT_TRUE(block.Open(kCommandBlockName, kCommandBlockSize));
    pos = std::make_unique<PosWindow>(static_cast<const char*>(block.Data()));
    GFSetRegDword(REG_DWORD, kRegKeyInfo, "CHANDLE", pos->GetSafeHwnd(), 1);
    dlg.Initialize();
}

} // namespace mainwndtest
