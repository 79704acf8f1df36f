/*
 * Thin wrappers that turn platform queries into the int and string results the shared programs
 * expect.
 */
#include "shared/common/FileFn.h"

#include "platform/MachineInfo.h"
#include "platform/Paths.h"
#include "platform/VersionBlock.h"

#include <filesystem>
#include <system_error>

namespace {

constexpr size_t kMaxVersionText = 255;

} // namespace

int GFGetFileVersion(std::string& out, const std::string& path, const char* key)
{
    if (!key || !*key)
        return 0;
    qx::VersionBlock block;
    std::string value;
    if (!block.Load(path) || !block.Find(key, value) || value.empty())
        return 0;
    // A longer value is cut to its first 255 characters rather than rejected.
    out = value.substr(0, kMaxVersionText);
    return 1;
}

bool GFIsRegularFile(const std::string& path)
{
    std::error_code ec;
    // The error_code overload reports a failure as false instead of throwing.
    return std::filesystem::is_regular_file(path, ec);
}

void GFGetModulePath(std::string& folder, std::string& file)
{
    folder = qx::InstallDir();
    file = qx::ProgramFileName();
}

int GFIsRunAsAdmin()
{
    return qx::IsRunAsAdmin() ? 1 : 0;
}
