// Test-only driver of the updater's update-mode run through the engine, without a window: work
// folder, version.ini, comparison, downloads, check, replacement, and the end-of-run cleaning.
// Usage: update_driver "PXNUPD;FILEVERSION;PREFIX;"  (the updater's command-line text)
// Installation folder: $QX_INSTALL_DIR; server: INFO UPDATE_SERVER and $QX_UPDATE_PORT.
// Prints every message box as "message: TEXT" and the run's end as "end: WHAT"; exits 0 when the
// run got through the replacement or found nothing to install, 1 otherwise.
#include "platform/CpLiteral.h"
#include "platform/Paths.h"
#include "support/update/FtpTransfer.h"
#include "support/update/ReplaceFiles.h"
#include "support/update/UpdateDesc.h"
#include "support/update/UpdateFile.h"
#include "support/update/UpdateReporter.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

class PrintingReporter : public IUpdateReporter
{
public:
    void ShowMessage(const std::string& text) override { std::printf("message: %s\n", text.c_str()); }
};

std::vector<std::string> SplitTokens(const std::string& text)
{
    std::vector<std::string> tokens;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find(';', pos);
        tokens.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        if (end == std::string::npos)
            break;
        pos = end + 1;
    }
    return tokens;
}

// The worker of the updater in update mode; true when the check passed.
bool RunUpdate(UpdateContext& context, const char*& end)
{
    IUpdateReporter& reporter = *context.reporter;
    if (!CreateWorkFolder(context.installDir + kUpdaterWorkFolder, 1, &reporter)) {
        end = "work folder";
        return false;
    }
    CleanWorkFolderAtStart(context);
    context.queue.SetVersionIni();
    reporter.SetFileRange(1);
    if (!FileDownload(context, kVersionIniName)) {
        reporter.ShowMessage("FileDownload failed 1");
        end = "version.ini";
        return false;
    }
    switch (CompareVersions(context)) {
    case kCompareNoDescription:
        reporter.ShowMessage("버전 정보 수신 오류"_cp.str());
        end = "no description";
        return false;
    case kCompareCurrent:
        reporter.ShowMessage("최신 버전을 사용 중 입니다."_cp.str());
        end = "current";
        return false;
    case kCompareNothing:
        reporter.ShowMessage("다운로드 할 파일이 존재하지 않습니다."_cp.str());
        end = "nothing";
        return false;
    default:
        break;
    }
    for (const UpdateQueueEntry& entry : context.queue.Entries()) {
        if (!FileDownload(context, entry.name)) {
            end = "download";
            return false;
        }
    }
    if (!CheckFileIntegrity(context)) {
        reporter.ShowMessage("CheckFileIntegrity failed");
        end = "check";
        return false;
    }
    reporter.SetStatus("파일을 변경하고 있습니다"_cp.str());
    // The updater does not examine the replacement's result.
    end = ReplaceFiles(context) ? "replaced" : "replacement failed";
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> tokens = SplitTokens(argc > 1 ? argv[1] : "");
    if (tokens.size() < 2 || tokens[0] != "PXNUPD" || tokens[1].empty()) {
        std::printf("message: %s\n", "비 정상적인 실행입니다. 프로그램을 종료합니다."_cp.c_str());
        return 1;
    }
    const std::string prefix = tokens.size() > 2 && !tokens[2].empty() ? tokens[2] : "D.01";

    PrintingReporter reporter;
    UpdateContext context;
    context.rule = UpdateRule::Updater;
    context.installDir = qx::InstallDir();
    context.serverFolder = UpdaterServerFolder(prefix, IsReleaseFileVersion(tokens[1]));
    context.reporter = &reporter;

    const char* end = "";
    const bool checked = RunUpdate(context, end);
    // End of run: the new updater survives the cleaning only when its check passed.
    CleanWorkFolder(context, checked);
    context.queue.Clear();
    std::printf("end: %s\n", end);
    const std::string what = end;
    return what == "replaced" || what == "current" || what == "nothing" ? 0 : 1;
}
