// The devices the port probe meets, as simulators on pseudo-terminals: readers with an information
// record built from its layout, and sign pads.
#pragma once

#include "tools/sim/DeviceSim.h"

#include <memory>
#include <string>

namespace qx::devtest {

// The reader information record (103 bytes) from its layout: certification number 16, software
// version 10, serial number 10, key version 2, key request 1, capability letters from 39 (IC, NFC,
// QR, 2 reserved, sign pad, certified, card event, kiosk, reserved).
inline std::string InfoRecord(const std::string& certNo, const std::string& letters)
{
    std::string r(103, ' ');
    r.replace(0, 16, certNo);
    r.replace(16, 10, "QXR1000001");
    r.replace(26, 10, "SN00000001");
    r.replace(36, 3, "01N");
    r.replace(39, letters.size(), letters);
    return r;
}

// A pad's record as the probe makes it: blanks but the sign-pad letters.
inline std::string PadRecord()
{
    std::string r(103, ' ');
    r.replace(39, 10, "00000S0000");
    return r;
}

inline std::unique_ptr<qx::sim::DeviceSim> ReaderSim(const std::string& certNo, const std::string& letters)
{
    auto sim = std::make_unique<qx::sim::DeviceSim>();
    sim->Profile<qx::sim::ReaderProfile>().infoRecord = InfoRecord(certNo, letters);
    return sim;
}

inline std::unique_ptr<qx::sim::DeviceSim> PadSim()
{
    return std::make_unique<qx::sim::DeviceSim>(std::make_unique<qx::sim::PadProfile>());
}

} // namespace qx::devtest
