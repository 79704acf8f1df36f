// Test owner window, device-slot setup and the owner's side of a job run shared by the job tests.
#pragma once

#include "platform/Window.h"
#include "relay/core/DeviceSlot.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/JobWnd.h"
#include "relay/core/Messages.h"
#include "tests/fixtures/Pump.h"

#include <gtest/gtest.h>

#include <cstdio>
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

// Points the settings at the approval-server simulator listening on this loopback port.
inline void UseServer(int port)
{
    std::snprintf(EnvRegConfig.SERVER_IP, sizeof EnvRegConfig.SERVER_IP, "127.0.0.1");
    EnvRegConfig.SERVER_PORT = port;
}

// The settings the credit jobs read: the terminal's MAC address, a blank terminal id in the log,
// the net-cancel kind, the chip check on, 30 seconds for the card, no key events.
inline void UseCreditSettings(const std::string& mac)
{
    std::snprintf(EnvRegConfig.LOG_MACADR, sizeof EnvRegConfig.LOG_MACADR, "%s", mac.c_str());
    std::snprintf(EnvRegConfig.LOG_TID, sizeof EnvRegConfig.LOG_TID, "%s", "0000000000");
    EnvRegConfig.ANTICANKIND = 1;
    EnvRegConfig.EMV_CHECK = 1;
    EnvRegConfig.CARDWAITTIME = 30;
    EnvRegConfig.KEY_EVNET = 0;
}

// What the owner hands a job before it starts it: the request in `buffer` (the size of the
// answer buffer, as the command block holds it), the cleared answer buffer and the deadline.
inline void HandOver(CJobWnd& job, std::string& buffer, const std::string& request, char (&answer)[kJobAnswerSize],
                     const std::string& deadline)
{
    buffer = request;
    buffer.resize(kJobAnswerSize, '\0');
    std::memset(answer, 0, sizeof answer);
    job.InitVar();
    job.m_pReqMsg = buffer.data();
    job.m_nReqLen = static_cast<int>(request.size());
    job.m_pResMsg = answer;
    job.m_pDeadline = deadline.c_str();
}

// Starts the job and runs the loop until a result reached the owner: a payment's, of this job
// code. Its Ok, or -1 when none came within the bound.
inline int StartAndAwaitResult(CJobWnd& job, RecordingOwner& owner, WPARAM jobCode, int boundMs)
{
    owner.m_results.clear();
    job.PostMessage(WM_DLG_JOB_START, 0, 0);
    EXPECT_TRUE(qx::test::PumpUntil([&] { return !owner.m_results.empty(); }, boundMs));
    if (owner.m_results.empty())
        return -1;
    EXPECT_EQ(owner.m_results[0].Msg, static_cast<UINT>(WM_DLG_CLASS_AUTH_RES));
    EXPECT_EQ(owner.m_results[0].JobCode, jobCode);
    return static_cast<int>(owner.m_results[0].Ok);
}

// What the job left in the owner's answer buffer.
inline std::string AnswerOf(const CJobWnd& job, const char* answer)
{
    return std::string(answer, static_cast<size_t>(job.m_nResLen > 0 ? job.m_nResLen : 0));
}

} // namespace jobtest
