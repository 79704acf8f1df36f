// The modes of the files the programs write that hold customer data or secrets, each made by the
// product code under the usual umask 022: none may be readable by anyone but the user, also where
// an older version left a readable file of that name behind.
#include "platform/Clock.h"
#include "platform/FileMapping.h"
#include "platform/Paths.h"
#include "platform/RuntimeDir.h"
#include "relay/core/CommandBlock.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Log.h"
#include "relay/devices/DevPad.h"
#include "relay/devices/SignRecord.h"
#include "shared/common/RegistryFn.h"
#include "support/journalpost/LogArchive.h"
#include "tests/fixtures/TestEnv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

int ModeOf(const std::string& path)
{
    struct stat st
    {
    };
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// A signature image of 128 x 64 points, a few of them set.
void WriteSignature()
{
    BYTE image[1024] = {};
    image[0] = 0x81;
    image[1023] = 0x18;
    ASSERT_EQ(CDevPad::WriteSignBmp(image, SignFilePath().c_str()), 1);
}

} // namespace

TEST(FileModeTest, FilesWithCustomerDataAreTheUsersAlone)
{
    const mode_t savedUmask = umask(022);
    qx::SetFixedNowLocal(2025, 1, 31, 9, 5, 7, 42);
    const std::string program = qx::test::Root() + "/program";
    fs::create_directories(program);
    std::snprintf(EnvRegConfig.EXEPATH, sizeof EnvRegConfig.EXEPATH, "%s/", program.c_str());
    const std::string logDir = program + "/LOG";
    fs::create_directories(logDir);
    std::ofstream(logDir + "/DM20250130BL.log") << "$[25/01/30 09:05:07:042 N][card 9410123456789012]\r\n";
    const std::string archive = program + "/" + LogArchiveName("1234567890");
    qx::FileMapping block;

    struct Row
    {
        const char* name;
        std::string path;
        bool olderFileLeftReadable; // a file of the name exists, mode 0644, before the write
        std::function<void()> write;
    };
    const Row rows[] = {
        {"daily log", LogFilePath("20250131"), false,
         [] { QXLOG('N', "CQXVelaBrokerApp::InitInstance", "VelaBroker Start"); }},
        {"signature bitmap of the pad and of the screen signature, SIGNPATH 1", program + "/PEXON_Sign.bmp", false,
         [] {
             GFSetRegDword(REG_DWORD, kRegKeyInfo, "SIGNPATH", 1, 1);
             WriteSignature();
         }},
        {"signature bitmap, SIGNPATH 1, over an older readable one", program + "/PEXON_Sign.bmp", true,
         [] {
             GFSetRegDword(REG_DWORD, kRegKeyInfo, "SIGNPATH", 1, 1);
             WriteSignature();
         }},
        {"signature bitmap in the home folder, SIGNPATH 0", qx::HomeDir() + "/PEXON_Sign.bmp", false,
         [] {
             GFSetRegDword(REG_DWORD, kRegKeyInfo, "SIGNPATH", 0, 1);
             WriteSignature();
         }},
        {"log archive of the log upload", archive, false, [&] { ASSERT_TRUE(MakeLogArchive(logDir, archive)); }},
        {"log archive over an older readable file of its name", archive, true,
         [&] { ASSERT_TRUE(MakeLogArchive(logDir, archive)); }},
        {"command block", qx::RuntimePath(kCommandBlockName), false,
         [&] { ASSERT_TRUE(block.Open(kCommandBlockName, kCommandBlockSize)); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        block.Close();
        fs::remove(row.path);
        if (row.olderFileLeftReadable) {
            std::ofstream(row.path) << "older";
            ASSERT_EQ(chmod(row.path.c_str(), 0644), 0);
        }
        row.write();
        EXPECT_EQ(ModeOf(row.path), 0600);
    }
    // nothing of libzip's temporary file is left beside the archive
    for (const auto& entry : fs::directory_iterator(program))
        EXPECT_EQ(entry.path().string().rfind(archive + ".", 0), std::string::npos) << entry.path();

    qx::ResetClock();
    umask(savedUmask);
}
