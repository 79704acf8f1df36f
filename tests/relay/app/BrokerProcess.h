// The main program and the POS-side client as processes of a test.
#pragma once

#include "platform/Clock.h"
#include "platform/CpLiteral.h"
#include "platform/Endpoint.h"
#include "relay/core/CommonFn.h"
#include "relay/core/Log.h"
#include "shared/common/RegistryFn.h"
#include "tests/fixtures/Pump.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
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
        bool published = false;
        qx::test::WaitUntil([&] {
            if (m_process.state() == QProcess::NotRunning)
                return true;
            const HWND hwnd = GFGetRegDword(kRegKeyInfo, "SHANDLE");
            published = hwnd != 0 && qx::EndpointAlive(hwnd);
            return published;
        });
        return published;
    }
    // Ends by itself within the bound; its exit code, or -1.
    int WaitEnd(int ms = qx::test::kHangBoundMs)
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

// A merchant information request (8071) as qxpos takes it on its command line ("\\r" for the CR).
inline const QString kMerchantRequest = "8071"
                                        "1234567890"
                                        "POS000000077"
                                        "261215120000"
                                        "YN"
                                        "2148612345" +
                                        QString(16, ' ') + "\\r";

inline PosRun RunPos(const QStringList& args)
{
    QProcess pos;
    pos.setProgram(QXPOS_PATH);
    pos.setArguments(args);
    pos.start();
    pos.waitForFinished(qx::test::kHangBoundMs);
    return {pos.exitCode(), pos.readAllStandardOutput().toStdString()};
}

// The settings that point the relay at the approval server on this loopback port and at an IC reader
// (certified) in slot 1 on this COM port, with the update check off.
inline void InstallServerAndReader(DWORD serverPort, DWORD readerCom)
{
    const char* const device1 = "SOFTWARE\\PEXON\\VELAPOSSECUREDM\\DEVICEINFO1";
    GFSetRegString(REG_SZ, kRegKeyInfo, "SERVER_IP", "127.0.0.1", 9, 1);
    GFSetRegDword(REG_DWORD, kRegKeyInfo, "SERVER_PORT", serverPort, 1);
    GFSetRegDword(REG_DWORD, kRegKeyInfo, "CHKUPD", 0, 1);
    GFSetRegDword(REG_DWORD, device1, "PORT", readerCom, 1);
    GFSetRegDword(REG_DWORD, device1, "BAUDRATE", 38400, 1);
    GFSetRegString(REG_SZ, device1, "IC", "I", 1, 1);
    GFSetRegString(REG_SZ, device1, "CERTIFIED", "C", 1, 1);
}

// The settings of the main sign pad (not certified) in slot 2 on this COM port.
inline void InstallMainPad(DWORD padCom)
{
    const char* const device2 = "SOFTWARE\\PEXON\\VELAPOSSECUREDM\\DEVICEINFO2";
    GFSetRegDword(REG_DWORD, device2, "PORT", padCom, 1);
    GFSetRegDword(REG_DWORD, device2, "BAUDRATE", 38400, 1);
    GFSetRegDword(REG_DWORD, device2, "MAINPAD", 1, 1);
    GFSetRegString(REG_SZ, device2, "SIGN", "S", 1, 1);
    GFSetRegString(REG_SZ, device2, "CERTIFIED", "0", 1, 1);
}

// The reader was asked for its information and its integrity (the chain is through).
inline bool WaitChainDone()
{
    return qx::test::WaitUntil(
        [] { return GFGetRegDword("SOFTWARE\\PEXON\\VELAPOSSECUREDM\\INTEGRITY", "INTEGRITY_INDEX") >= 1; });
}

// Today's log as it is now; empty when there is none yet.
inline std::string TodaysLog()
{
    char today[16];
    const qx::LocalTime t = qx::NowLocal();
    std::snprintf(today, sizeof today, "%04d%02d%02d", t.year % 10000, t.month % 100, t.day % 100);
    std::ifstream in(LogFilePath(today), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The port of today's log line "HTTP 수신 주소 <prefix>PORT"; 0 when none came.
inline int WaitListening(const std::string& prefix)
{
    const std::string needle = std::string("HTTP 수신 주소 "_cp) + prefix;
    int port = 0;
    qx::test::WaitUntil([&] {
        const std::string log = TodaysLog();
        const size_t at = log.find(needle);
        if (at != std::string::npos && log.find(std::string("Http 시작"_cp)) != std::string::npos)
            port = std::atoi(log.c_str() + at + needle.size());
        return port != 0;
    });
    return port;
}

#ifdef MAKE_HTTPS_CERT_PATH
// The HTTP channel on a free port, logged at level I (where the listening address shows); for https
// a certificate made for the test where the relay looks for it, its CA file for curl in `caFile`.
inline void SwitchHttpOn(bool secure, std::string& caFile)
{
    GFSetRegString(REG_SZ, kRegKeyInfo, "LOG_LEVEL", "INFOM", 5, 1);
    GFSetRegDword(REG_DWORD, kRegKeyInfo, "HTTP_FUNCTION_USE", 1, 1);
    GFSetRegDword(REG_DWORD, kRegKeyInfo, "HTTPS_OR_HTTP_USE", secure ? 0 : 1, 1);
    GFSetRegDword(REG_DWORD, kRegKeyInfo, "HTTP_SECURE_PORT", 0, 1);
    GFSetRegDword(REG_DWORD, kRegKeyInfo, "HTTP_PORT", 0, 1);
    if (!secure)
        return;
    const std::string dir = std::string(std::getenv("XDG_CONFIG_HOME")) + "/pexon/https";
    QProcess cert;
    cert.start(MAKE_HTTPS_CERT_PATH, {"--dir", QString::fromStdString(dir)});
    ASSERT_TRUE(cert.waitForFinished(30000));
    ASSERT_EQ(cert.exitCode(), 0) << cert.readAllStandardError().toStdString();
    caFile = dir + "/server.crt";
}
#endif

} // namespace apptest
