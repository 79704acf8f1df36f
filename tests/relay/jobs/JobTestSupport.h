// Test owner window, device-slot setup and the owner's side of a job run shared by the job tests.
#pragma once

#include "platform/Window.h"
#include "relay/core/DeviceSlot.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/JobWnd.h"
#include "relay/core/Messages.h"
#include "tests/fixtures/Pump.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace jobtest {

// The values the job tests build their requests, slots and settings from.
inline const std::string kTid = "1234567890";
inline const std::string kPosMsgNo = "POS000000077";
inline const std::string kPosNo = "POSUNIQUE0000001";
inline const std::string kMac = "A1B2C3D4E5F6";
// the first transaction unique number of the counter state the tests set
inline const std::string kUniqueNo = "QXTEST000123";
// the fixed clock, 2025-01-02 03:04:05, as the head writes it
inline const std::string kHeadTime = "250102030405";
inline const std::string kDeadline = "20250102050000";
inline const std::string kSwVersion = "SW01234567";
inline const std::string kSerialNo = "SN98765432";
// the certification number the simulated reader reports in its answers
inline const std::string kReaderCert = "####QXREADER0001";
inline const std::string kFS = "\x1C";

// Frame names in the order a device received them.
using Names = std::vector<std::string>;

// The text blank-padded (or cut) to its width.
inline std::string Pad(const std::string& text, size_t width)
{
    std::string s = text.substr(0, width);
    s.resize(width, ' ');
    return s;
}

// Writes `text` over `s` from `at` on.
inline void Put(std::string& s, size_t at, const std::string& text)
{
    s.replace(at, text.size(), text);
}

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

// The telegrams the approval-server simulator received from its `before`th on.
template <class Server> std::vector<std::string> TelegramsSince(const Server& fep, size_t before)
{
    std::vector<std::string> telegrams;
    const auto received = fep.Received();
    for (size_t i = before; i < received.size(); ++i)
        telegrams.push_back(received[i].telegram);
    return telegrams;
}

// What the job left in the owner's answer buffer.
inline std::string AnswerOf(const CJobWnd& job, const char* answer)
{
    return std::string(answer, static_cast<size_t>(job.m_nResLen > 0 ? job.m_nResLen : 0));
}

// The visible top-level window of this kind, or nullptr.
template <class W> W* FindTopLevel()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* found = dynamic_cast<W*>(w); found && found->isVisible())
            return found;
    return nullptr;
}

// Runs `action` once on the UI thread as soon as `ready` holds (polled while modal runs go on).
class WhenReady
{
public:
    WhenReady(std::function<bool()> ready, std::function<void()> action)
        : m_ready(std::move(ready)), m_action(std::move(action))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (!m_done && m_ready()) {
                m_done = true;
                m_timer.stop();
                m_action();
            }
        });
        m_timer.start(5);
    }
    bool Done() const { return m_done; }

private:
    std::function<bool()> m_ready;
    std::function<void()> m_action;
    QTimer m_timer;
    bool m_done = false;
};

// A stroke with the left button held across the widget (a sign screen's drawing area), from
// (20, 30) to (200, 40).
inline void StrokeAcross(QWidget* area)
{
    const auto send = [area](QEvent::Type type, QPoint at, Qt::MouseButtons held) {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, QPointF(at), QPointF(area->mapToGlobal(at)), button, held, Qt::NoModifier);
        QApplication::sendEvent(area, &e);
    };
    send(QEvent::MouseButtonPress, {20, 30}, Qt::LeftButton);
    for (int x = 22; x <= 200; x += 6)
        send(QEvent::MouseMove, {x, 30 + (x % 40)}, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, {200, 40}, Qt::NoButton);
}

} // namespace jobtest
