// The hidden dialog through which the system asks a certified IC reader for one function outside
// a payment: its information (kind 1), its integrity self-check (2), the two device steps of a key
// exchange (3 mutual authentication, 4 IPEK apply), or only an initialisation (5, does it answer?).
#pragma once

#include "relay/devices/DeviceDialog.h"

class CReader1TrDlg : public DeviceDialog<CDialog>
{
public:
    // Job kinds.
    static constexpr int kKindInfo = 1;
    static constexpr int kKindIntegrity = 2;
    static constexpr int kKindKeySign = 3;
    static constexpr int kKindKeyIpek = 4;
    static constexpr int kKindProbe = 5;
    // Answer lengths of the kinds (output buffers hold at least these and 69).
    static constexpr int kInfoAnswerLen = 103;
    static constexpr int kIntegrityAnswerLen = 95;
    static constexpr int kKeySignAnswerLen = 524;
    static constexpr int kKeyIpekAnswerLen = 68;
    // Input the kinds read.
    static constexpr int kKeySignInputLen = 656;
    static constexpr int kKeyIpekInputLen = 260;

    explicit CReader1TrDlg(QWidget* parent = nullptr);
    ~CReader1TrDlg() override;
};
