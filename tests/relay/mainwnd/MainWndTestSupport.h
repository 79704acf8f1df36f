// Helpers of the tests that run the main window against readers on pseudo-terminals: a reader
// configured in a slot, the main window started with the command block and a POS window, the
// reader requests told apart by their command bytes, and a payment sent as the POS-side module does.
#pragma once

#include "platform/FileMapping.h"
#include "relay/core/CommandBlock.h"
#include "relay/core/Messages.h"
#include "relay/core/QXVelaBrokerDlg.h"
#include "shared/common/RegistryFn.h"
#include "tests/fixtures/Pump.h"
#include "tests/relay/mainwnd/PosWindow.h"
#include "tools/sim/DeviceSim.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstring>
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

// Waits until the main window is idle and stays so once every message already posted to it has
// been handled. Between two steps of a run of posted steps (the start-up chain above all) the window
// is idle for a moment with the next step queued: that is not the end of the run.
inline bool WaitQuiet(CQXVelaBrokerDlg& dlg, int boundMs = qx::test::kHangBoundMs)
{
    const auto idle = [&] { return dlg.IdleFlag() == 1 && dlg.JobClassNow() == 0; };
    return qx::test::PumpUntil(
        [&] {
            if (!idle())
                return false;
            QCoreApplication::sendPostedEvents();
            return idle();
        },
        boundMs);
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

// A credit request as the POS-side module sends it through the block; the block's status and
// code at the notice, empty when no notice came.
inline std::string SendModulePayment(CQXVelaBrokerDlg& dlg, qx::FileMapping& block, PosWindow& pos)
{
    auto* b = static_cast<CommandBlock*>(block.Data());
    const std::string telegram = "1010" + std::string(512, '0') + "\r";
    b->CmdType = 'M';
    std::memcpy(b->CmdDate, "20991231235959", 14);
    std::memcpy(b->InMsgLen, "0517", 4);
    std::memcpy(b->InMsg, telegram.data(), telegram.size());
    b->CmdKind = 'Q';
    const size_t before = pos.notices.size();
    dlg.SendMessage(WM_VELABROKER_MSG_REQ, 0, kReqOriginModule);
    if (!qx::test::PumpUntil([&] { return pos.notices.size() > before; }, 20000))
        return {};
    const std::string& notice = pos.notices.back();
    return notice.substr(kCmdStatusOffset, 1) + "|" + notice.substr(kOutMsgOffset, 4);
}

} // namespace mainwndtest
