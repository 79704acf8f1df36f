// Running a kiosk reader dialog in tests: a simulated kiosk reader on a pseudo-terminal, through
// the real serial port code, the customer's card and timings, and the host's frames by name.
#pragma once

#include "platform/Clock.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/SerialProc.h"
#include "tests/relay/devices/ReaderRun.h"
#include "tools/sim/DeviceSim.h"
#include "tools/sim/KioskProfile.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qx::devtest {

inline const std::string kKioskInit("\x02\x00\x04\xA0\x30\x37\x03\xA0", 8);
inline const std::string kKioskEot("\x02\x00\x02\x04\x03\x05", 6);

// A host frame by name: "init", "eot", the function letter of a kiosk command, "card" and
// "cardadd" for the card-data requests, else "other".
inline std::string KioskFrameName(const std::string& f)
{
    if (f == kKioskInit)
        return "init";
    if (f == kKioskEot)
        return "eot";
    if (f.size() == 9 && f.compare(3, 3, "\xE1\x50\x44") == 0)
        return std::string(1, f[6]);
    if (f.size() > 6 && f.compare(3, 3, "\xE0\x04\x01") == 0)
        return "card";
    if (f.size() > 6 && f.compare(3, 3, "\xE0\x04\x03") == 0)
        return "cardadd";
    return "other";
}

// A kiosk dialog Dlg against the simulated kiosk reader on port Com.
template <class Dlg, int Com> class KioskSimTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetSimRunEnvironment();
        ASSERT_TRUE(m_sim.Start(Com));
        ASSERT_EQ(m_port.Open(Com, 38400), 1);
    }
    void TearDown() override
    {
        m_poll.reset();
        m_port.Close();
        m_sim.Stop();
        qx::ResetClock();
        EnvRegConfig.KEY_EVNET = 0;
        EnvRegConfig.SCREENINFO = 0;
    }

    // A new customer: `card` in `slot`, acting only when told to (delays below 0) unless given.
    void Customer(qx::sim::KioskCard card, qx::sim::KioskSlot slot, int insertMs = 0, int pullMs = 0,
                  int takeMs = -1)
    {
        m_sim.ClearReplies();
        m_sim.EditProfile<qx::sim::KioskProfile>([&](qx::sim::KioskProfile& k) {
            k.SetCard(card);
            k.SetSlot(slot);
            k.insertAfterMs = insertMs;
            k.pullAfterMs = pullMs;
            k.takeAfterMs = takeMs;
        });
        m_sim.ClearReceived();
    }

    // The host's frames once they have stopped coming.
    std::vector<qx::sim::HostFrame> Frames()
    {
        size_t n = m_sim.Received().size();
        while (m_sim.WaitForReceived(n + 1, 150))
            n = m_sim.Received().size();
        return m_sim.Received();
    }

    size_t CountOf(const std::string& name)
    {
        size_t n = 0;
        for (const auto& f : m_sim.Received())
            n += KioskFrameName(f.bytes) == name;
        return n;
    }

    void DuringRun(std::function<bool()> ready, std::function<void()> action)
    {
        m_poll = PollDuringRun(std::move(ready), std::move(action));
    }

    qx::sim::DeviceSim m_sim{std::make_unique<qx::sim::KioskProfile>()};
    CSerialProc m_port{1};
    Dlg m_dlg;
    std::unique_ptr<QTimer> m_poll;
};

} // namespace qx::devtest
