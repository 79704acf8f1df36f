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
#include "shared/common/FileFn.h"
#include "shared/common/SafeReplace.h"
#include "shared/common/UpdaterProof.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr const char* kFn = "CQXVelaBrokerApp::InitInstance";
constexpr const char* kSwapFn = "CQXVelaBrokerApp::SwapUpdaterFromBackup";
constexpr const char* kUpdaterFile = "BrokerUpdate";
constexpr int kFileStepPauseMs = 100;

void CopyBounded(char* field, std::size_t size, const std::string& text)
{
    std::snprintf(field, size, "%s", text.c_str());
}

} // namespace

void SwapUpdaterFromBackup()
{
    const std::string folder = EnvRegConfig.EXEPATH;
    const std::string work = folder + "backup/";
    const std::string fresh = work + kUpdaterFile;
    // Only an updater that passed the update file check is installed: the check leaves its proof
    // beside it. Anything else of the updater's in "backup" (a download or decryption a run left
    // when it ended before its check, a copy without its proof) is removed, never installed.
    bool removed = false;
    for (const std::string& leftover : {fresh + kGFDownloadSuffix, fresh + "_"})
        removed = GFRemoveFile(leftover) || removed;
    if (!GFIsRegularFile(fresh)) {
        GFRemoveFile(GFProofPath(fresh));
        if (removed)
            QXLOG('N', kSwapFn, "검증되지 않은 BrokerUpdate 삭제"_cp);
        return;
    }
    if (!GFProofHolds(fresh, fresh)) {
        GFRemoveFile(fresh);
        GFRemoveFile(GFProofPath(fresh));
        QXLOG('N', kSwapFn, "검증되지 않은 BrokerUpdate 삭제"_cp);
        return;
    }
    const std::string installed = folder + kUpdaterFile;
    const unsigned mode = GFInstallMode(fresh, installed);
    // The proof is checked again on the copy about to be installed: the bytes installed are the
    // bytes the check passed.
    const std::string staged = GFStageCopy(fresh, installed, mode);
    if (staged.empty())
        return; // cannot be copied in: it stays in "backup"
    if (!GFProofHolds(fresh, staged)) {
        GFRemoveFile(staged);
        return;
    }
    if (GFFileMode(installed) != 0) {
        const std::string backup = work + GFBackupName(kUpdaterFile);
        if (!GFSafeReplaceFile(installed, backup, GFFileMode(installed))) {
            GFRemoveFile(staged);
            return;
        }
        qx::SleepMs(kFileStepPauseMs);
    }
    // Renamed over the installed copy: it holds the old or the new program at every moment.
    if (!GFCommitStaged(staged, installed))
        return;
    qx::SleepMs(kFileStepPauseMs);
    GFRemoveFile(fresh);
    GFRemoveFile(GFProofPath(fresh));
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
