// The main program's application object: prepares the process (settings record, log, single
// instance, updater probe, registry defaults, shared records, a new updater left in "backup"), runs
// the main window for the whole life of the program and tears it down.
#pragma once

#include "platform/NamedMutex.h"

#include <string>

class CQXVelaBrokerDlg;

class CQXVelaBrokerApp
{
public:
    // The whole run; returns when the program is to end: FALSE, as a dialog application, or
    // kExitRuntimeDir when the runtime directory is not this user's own.
    int InitInstance(const std::string& commandLine);
    // Releases the single-instance mutex.
    void ExitInstance();

    static constexpr const char* kProgramVersion = "D.03.024";
    static constexpr const char* kInstanceMutex = "VelaPosSecureDmMu_Exe_Pexon160117";
    static constexpr const char* kUpdaterMutex = "QXBrokerUpdate_Exe_Pexon190613";
    static constexpr const char* kUpdateModeArgument = "PXNUPD";
    static constexpr int kExitRuntimeDir = 1;

private:
    qx::NamedMutex m_instance;
};

// Installs an updater that the updater left in the folder "backup" of the installation (the old one
// is kept there as BrokerUpdate.bak) when it carries the proof of the update file check
// (shared/common/UpdaterProof.h); stops at the first copy or delete that fails. An updater without
// that proof, and the updater's unchecked download, are removed with a log line.
void SwapUpdaterFromBackup();
