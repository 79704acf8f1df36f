// Test owner window and device-slot setup shared by the job tests.
#pragma once

#include "platform/Window.h"
#include "relay/core/DeviceSlot.h"
#include "relay/core/JobWnd.h"
#include "relay/core/Messages.h"

#include <cstring>
#include <string>
#include <vector>

namespace jobtest {

// Records every result message a job posts to it.
class RecordingOwner : public CWnd
{
public:
    struct Result
    {
        UINT Msg;
        WPARAM JobCode;
        LPARAM Ok;
    };

    RecordingOwner()
    {
        for (UINT msg : {WM_JOB_CLASS_ABLITY_RES, WM_DLG_CLASS_AUTH_RES, WM_JOB_CLASS_INTERNAL_RES})
            MapMessage(msg, [this, msg](WPARAM w, LPARAM l) {
                m_results.push_back({msg, w, l});
                return LRESULT{0};
            });
    }

    std::vector<Result> m_results;
};

struct SlotSetup
{
    int Port = 0;
    int MainPad = 0;
    const char* Letters = "0000000"; // I N Q S C E K, "0" when absent
    const char* CertNo = "################";
    const char* SwVersion = "0000000000";
    const char* SerialNo = "0000000000";
};

// Writes a live device slot as the settings load would leave it.
inline void SetSlot(int slot, const SlotSetup& s)
{
    DeviceSlot& d = DeviceSlots[slot - 1];
    std::memset(&d, 0, sizeof d);
    d.Port = s.Port;
    d.BaudRate = 38400;
    d.MainPad = s.MainPad;
    d.IntegrityResult = kIntegrityPassed;
    d.KeyExchangeDone = 1;
    std::memset(d.ReaderInfo, ' ', sizeof d.ReaderInfo);
    std::memcpy(d.ReaderInfo + kReaderCertNoOffset, s.CertNo, 16);
    std::memcpy(d.ReaderInfo + kReaderSwVersionOffset, s.SwVersion, 10);
    std::memcpy(d.ReaderInfo + kReaderSerialNoOffset, s.SerialNo, 10);
    const int at[7] = {kReaderIcOffset,        kReaderNfcOffset,       kReaderQrOffset,   kReaderSignOffset,
                       kReaderCertifiedOffset, kReaderCardEventOffset, kReaderKioskOffset};
    for (int i = 0; i < 7; ++i)
        d.ReaderInfo[at[i]] = s.Letters[i];
}

// The 69-byte error record as a job leaves it: code, text blank-padded to 64, CR.
inline std::string Record(const std::string& code, const std::string& text)
{
    std::string r = code + text;
    r.resize(68, ' ');
    return r + "\r";
}

} // namespace jobtest
