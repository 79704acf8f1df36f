// The command block's file after the main program ended cleanly: the program as a process, answered
// through the block by the POS-side client, then ended by a termination signal or by the tray's
// exit command. The file outlives the program; no request or answer may stay in it.
#include "platform/Endpoint.h"
#include "platform/RuntimeDir.h"
#include "relay/core/CommandBlock.h"
#include "relay/core/Messages.h"
#include "tests/relay/app/BrokerProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

using apptest::Broker;
using apptest::PosRun;
using apptest::RunPos;

namespace {

std::string ReadBlockFile()
{
    std::ifstream in(qx::RuntimePath(kCommandBlockName), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Contains(const std::string& text, const std::string& needle)
{
    return text.find(needle) != std::string::npos;
}

} // namespace

TEST(BlockWipeProcessTest, CleanEndLeavesNoRequestOrAnswerInTheBlockFile)
{
    struct Row
    {
        const char* name;
        bool trayExit;
    };
    const Row rows[] = {
        {"termination signal", false},
        {"the tray's exit command", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Broker broker;
        ASSERT_TRUE(broker.WaitReady());
        // No reader is configured, so the request is answered with the 8104 record (the start-up
        // chain may still keep the relay busy at first).
        PosRun run;
        for (int attempt = 0; attempt < 20; ++attempt) {
            run = RunPos({"send", "1010" + QString(512, '7') + "\\r"});
            if (!Contains(run.out, "8102"))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        ASSERT_TRUE(Contains(run.out, "8104")) << run.out;
        const std::string answered = ReadBlockFile();
        ASSERT_EQ(answered.size(), kCommandBlockSize);
        EXPECT_EQ(answered.substr(kOutMsgLenOffset, 4), "0069");
        EXPECT_EQ(answered.substr(kOutMsgOffset, 4), "8104");

        if (row.trayExit) {
            const HWND main = GFGetRegDword(kRegKeyInfo, "SHANDLE");
            ASSERT_TRUE(qx::EndpointPost(main, WM_COMMAND, ID_TRAY_EXIT, 0, 10000));
            EXPECT_EQ(broker.WaitEnd(), 0);
        } else {
            EXPECT_EQ(broker.Terminate(), 0);
        }

        const std::string ended = ReadBlockFile();
        ASSERT_EQ(ended.size(), kCommandBlockSize);
        const std::string areas = ended.substr(kInMsgLenOffset);
        EXPECT_EQ(areas, std::string(areas.size(), '\0')) << "the request or answer areas hold data";
    }
}
