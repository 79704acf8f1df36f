#include "relay/core/QXVelaBrokerApp.h"

#include "platform/Clock.h"
#include "platform/Endpoint.h"
#include "platform/MachineInfo.h"
#include "platform/RuntimeDir.h"
#include "platform/TermSignal.h"
#include "relay/core/CommonFn.h"
#include "relay/core/DeviceSlot.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Log.h"
#include "relay/core/PosInfoTable.h"
#include "relay/core/QXVelaBrokerDlg.h"
#include "relay/core/Settings.h"
#include "relay/core/SharedRecords.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

namespace {

constexpr const char* kFn = "CQXVelaBrokerApp::InitInstance";
constexpr const char* kUpdaterFile = "BrokerUpdate";
constexpr int kFileStepPauseMs = 100;

void CopyBounded(char* field, std::size_t size, const std::string& text)
{
    std::snprintf(field, size, "%s", text.c_str());
}

} // namespace

void SwapUpdaterFromBackup()
{
    namespace fs = std::filesystem;
    const std::string folder = EnvRegConfig.EXEPATH;
    const fs::path fresh = fs::path(folder) / "backup" / kUpdaterFile;
    std::error_code ec;
    if (!fs::is_regular_file(fresh, ec))
        return;
    const fs::path installed = fs::path(folder) / kUpdaterFile;
    if (fs::exists(installed, ec)) {
        // Everything from the first "." on becomes ".bak" (a name without one gets ".bak" added).
        std::string name = kUpdaterFile;
        name = name.substr(0, name.find('.')) + ".bak";
        if (!fs::copy_file(installed, fs::path(folder) / "backup" / name, fs::copy_options::overwrite_existing, ec))
            return;
        qx::SleepMs(kFileStepPauseMs);
        if (!fs::remove(installed, ec))
            return;
        qx::SleepMs(kFileStepPauseMs);
    }
    if (!fs::copy_file(fresh, installed, fs::copy_options::overwrite_existing, ec))
        return;
    qx::SleepMs(kFileStepPauseMs);
    fs::remove(fresh, ec);
    qx::SleepMs(kFileStepPauseMs);
}

int CQXVelaBrokerApp::InitInstance(const std::string& commandLine)
{
    EnvRegConfig = {};
    std::string folder;
    std::string file;
    GFGetModulePath(folder, file);
    CopyBounded(EnvRegConfig.EXEPATH, sizeof EnvRegConfig.EXEPATH, folder);
    CopyBounded(EnvRegConfig.EXENM, sizeof EnvRegConfig.EXENM, file);

    LoadLogConfig();
    GFMakeLogDir();
    DeleteOldLogs();

    std::string mac;
    if (qx::GetMacAddress(mac))
        std::snprintf(EnvRegConfig.LOG_MACADR, sizeof EnvRegConfig.LOG_MACADR, "%-12.12s", mac.c_str());
    else
        mac.clear();
    SetLogMacAddr(mac.c_str());

    QXLOG('N', kFn, "VelaBroker Start[%s]", kProgramVersion);

    // A runtime directory that others may enter or replace is refused before anything is put in it.
    if (const std::string problem = qx::RuntimeDirProblem(); !problem.empty()) {
        QXLOG('F', kFn, "VelaBroker 실행 폴더 오류 [%s].  종료 처리"_cp, problem.c_str());
        std::fprintf(stderr, "QXVelaBroker: %s\n", problem.c_str());
        return kExitRuntimeDir;
    }

    switch (m_instance.Acquire(kInstanceMutex)) {
    case qx::NamedMutex::Result::Acquired:
        break;
    case qx::NamedMutex::Result::HeldElsewhere:
        QXLOG('I', kFn, "VelaBroker 실행중.  종료 처리"_cp);
        return FALSE;
    case qx::NamedMutex::Result::Failed:
        // Without the lock a second instance could run beside us: do not start.
        QXLOG('F', kFn, "VelaBroker 실행 잠금 생성 오류.  종료 처리"_cp);
        return FALSE;
    }

    qx::RemoveStaleEndpoints(); // the single instance: endpoints of killed runs are left over
    QXLOG_DATA('I', kFn, "CommandLine", commandLine.data(), static_cast<int>(commandLine.size()));

    if (commandLine != kUpdateModeArgument && qx::NamedMutex::IsHeldElsewhere(kUpdaterMutex)) {
        QXLOG('N', kFn, "BrokerUpdate 실행중. 종료처리"_cp);
        return FALSE;
    }

    ClearDeviceSlots();
    BlankPosInfoTable();

    // The defaults and the program's place, as one write.
    SettingsBatch([] {
        CreateRegistryDefaults();
        GFSetRegString(REG_SZ, kRegKeyInfo, "EXEPATH", EnvRegConfig.EXEPATH,
                       static_cast<int>(std::strlen(EnvRegConfig.EXEPATH)), 1);
        GFSetRegString(REG_SZ, kRegKeyInfo, "EXENM", EnvRegConfig.EXENM,
                       static_cast<int>(std::strlen(EnvRegConfig.EXENM)), 1);
    });

    ClearSignDataRecord();
    SwapUpdaterFromBackup();

    std::string version;
    if (qx::GetOsVersion(version)) {
        if (GFIsRunAsAdmin())
            QXLOG('N', kFn, "VelaBroker run as Admin");
        else
            QXLOG('N', kFn, "VelaBroker run as User");
        QXLOG('N', kFn, "Windows Version info[%s]", version.c_str());
    }

    auto dialog = std::make_unique<CQXVelaBrokerDlg>();
    int result = -1;
    if (dialog->OnCreate()) {
        static CQXVelaBrokerDlg* running = nullptr;
        running = dialog.get();
        qx::OnTerminationRequest([]() {
            if (running == nullptr)
                return;
            QXLOG('N', kFn, "VelaBroker 종료 요청 수신"_cp);
            CDialog::BeginProgramEnd();
            running->EndDialog(IDOK);
        });
        result = dialog->DoModal();
        running = nullptr;
    }
    if (result == IDOK)
        QXLOG('N', kFn, "VelaBroker Stop[IDOK]");
    else if (result == IDCANCEL)
        QXLOG('N', kFn, "VelaBroker Stop[IDCANCEL]");
    else if (result == -1)
        QXLOG('N', kFn, "VelaBroker Stop");
    dialog.reset();
    return FALSE;
}

void CQXVelaBrokerApp::ExitInstance()
{
    m_instance.Release();
}
