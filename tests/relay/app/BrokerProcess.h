// The main program and the POS-side client as processes of a test.
#pragma once

#include "platform/Endpoint.h"
#include "relay/core/CommonFn.h"
#include "shared/common/RegistryFn.h"

#include <QProcess>
#include <QStringList>

#include <chrono>
#include <string>
#include <thread>

namespace apptest {

// One run of the main program.
class Broker
{
public:
    explicit Broker(const QStringList& args = {}, bool withoutDisplay = false)
    {
        if (withoutDisplay) {
            // No display and no platform chosen: the program must pick one itself.
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.remove("QT_QPA_PLATFORM");
            env.remove("DISPLAY");
            env.remove("WAYLAND_DISPLAY");
            m_process.setProcessEnvironment(env);
        }
        m_process.setProgram(QXVELABROKER_PATH);
        m_process.setArguments(args);
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start();
    }
    ~Broker()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // Running with its window published (SHANDLE written and reachable).
    bool WaitReady()
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            if (m_process.state() == QProcess::NotRunning)
                return false;
            const HWND hwnd = GFGetRegDword(kRegKeyInfo, "SHANDLE");
            if (hwnd != 0 && qx::EndpointAlive(hwnd))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // Ends by itself within the bound; its exit code, or -1.
    int WaitEnd(int ms = 20000)
    {
        if (!m_process.waitForFinished(ms))
            return -1;
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    int Terminate()
    {
        m_process.terminate();
        return WaitEnd();
    }

private:
    QProcess m_process;
};

struct PosRun
{
    int exitCode;
    std::string out;
};

inline PosRun RunPos(const QStringList& args)
{
    QProcess pos;
    pos.setProgram(QXPOS_PATH);
    pos.setArguments(args);
    pos.start();
    pos.waitForFinished(30000);
    return {pos.exitCode(), pos.readAllStandardOutput().toStdString()};
}

} // namespace apptest
