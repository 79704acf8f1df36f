// Shared pieces of the updater tests: an installation with a stub main program that records its
// restarts, the served update set on the FTP fixture, and the settings the updater reads.
#pragma once

#include "platform/Clock.h"
#include "platform/Paths.h"
#include "shared/common/RegistryFn.h"
#include "tests/fixtures/FtpServer.h"
#include "tests/fixtures/UpdateSet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace updatertest {

namespace fs = std::filesystem;

inline constexpr const char* kServedFolder = "POS/Daemon/D.03/TEST"; // FileVersion 1.0.0.1, prefix D.03

inline std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void WriteFile(const fs::path& path, const std::string& bytes, unsigned mode = 0644)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    fs::permissions(path, fs::perms(mode));
}

inline std::string Today()
{
    const qx::LocalTime now = qx::NowLocal();
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d%02d", now.year, now.month, now.day);
    return text;
}

// Waits (generously) until the file holds text.
inline std::string WaitForContent(const fs::path& path, int boundMs = 20000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (std::chrono::steady_clock::now() < until) {
        const std::string text = ReadFile(path);
        if (!text.empty() && text.back() == '\n')
            return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ReadFile(path);
}

// The installation, its settings and the served set.
class Installation
{
public:
    Installation() : m_dir(qx::InstallDir()) { fs::create_directories(m_dir); }

    // A main program that appends its arguments to "restarts" and ends.
    void InstallStubMain() const
    {
        WriteFile(m_dir / "QXVelaBroker",
                  "#!/bin/sh\necho \"$*\" >> '" + (m_dir / "restarts").string() + "'\n", 0755);
    }
    fs::path Restarts() const { return m_dir / "restarts"; }

    // The updater's settings: secrets for the server, EXEPATH, the notice's numbers.
    void Provision(const qx::test::FtpServer& server, const std::string& keyHex, bool rightPassword = true) const
    {
        GFSetRegString(REG_SZ, kRegKeySecure, "UPDATEFILEKEY", keyHex.c_str(), static_cast<int>(keyHex.size()), 1);
        const std::string pw = rightPassword ? server.Password() : std::string("wrongpass1");
        GFSetRegString(REG_SZ, kRegKeySecure, "FTPPASSWORD", pw.c_str(), static_cast<int>(pw.size()), 1);
        GFSetRegString(REG_SZ, kRegKeyInfo, "UPDATE_SERVER", "127.0.0.1", 9, 1);
        const std::string exePath = m_dir.string();
        GFSetRegString(REG_SZ, kRegKeyInfo, "EXEPATH", exePath.c_str(), static_cast<int>(exePath.size()), 1);
        setenv("QX_UPDATE_PORT", std::to_string(server.Port()).c_str(), 1);
    }

    const fs::path& Dir() const { return m_dir; }

private:
    fs::path m_dir;
};

} // namespace updatertest
