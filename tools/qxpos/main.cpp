// qxpos: plays the outside POS-side module against a running main program (command block and
// window messages), for tests, the demo and operators.
#include "platform/SettingsStore.h"
#include "tools/qxpos/PosSend.h"

#include <QCoreApplication>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
        std::fputs(qx::pos::Usage(), stdout);
        return qx::pos::kExitAnswered;
    }
    if (args.empty() || args[0] != "send") {
        std::fputs(qx::pos::Usage(), stderr);
        return qx::pos::kExitUsage;
    }
    // The answer window's endpoint and the wait run on Qt's event loop.
    QCoreApplication app(argc, argv);
    int code = qx::pos::RunSend(std::vector<std::string>(args.begin() + 1, args.end()));
    qx::SettingsStore::Process().Close();
    return code;
}
