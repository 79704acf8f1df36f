// The updater program: one instance, started by the main program with "MODE;FILEVERSION;PREFIX;"
// (mode "PXNUPD" update now, "PXNCHK" the daily check). It runs one modal updater window.
#pragma once

#include "platform/NamedMutex.h"

#include <string>

class CBrokerUpdateApp
{
public:
    static constexpr const char* kInstanceMutex = "QXBrokerUpdate_Exe_Pexon190613";
    static constexpr const char* kDefaultPrefix = "D.01";

    // The parsed command-line text; false when it is refused.
    struct Arguments
    {
        int mode = 0; // 1 update, 0 check
        bool releaseBuild = false;
        std::string prefix;
    };
    static bool ParseCommandLine(const std::string& commandText, Arguments& out);

    // Runs the program; the process's exit code.
    int InitInstance(const std::string& commandText);
    void ExitInstance();

    const Arguments& Args() const { return m_args; }

private:
    qx::NamedMutex m_instance;
    Arguments m_args;
};
