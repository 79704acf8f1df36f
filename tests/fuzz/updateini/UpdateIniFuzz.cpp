// Feeds arbitrary bytes as version.ini, as the update server would serve it, to the INI reader and
// both comparisons. Values must keep the reader's form (at most 254 bytes, no zero byte, trimmed),
// the file reader must agree with the parser, and a comparison may only queue plain file names of
// sections the file holds, with one of its four results.
#include "support/update/UpdateDesc.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

constexpr size_t kMaxInput = 64 * 1024;

// An installation of its own: a current and an outdated program for the comparisons to find.
class Installation
{
public:
    Installation()
    {
        char dir[] = "/tmp/qx-fuzz-updateini-XXXXXX";
        if (!::mkdtemp(dir))
            std::abort();
        m_dir = std::string(dir) + "/";
        std::filesystem::create_directories(m_dir + "backup");
        std::filesystem::create_directories(m_dir + "WTemp");
        std::ofstream(m_dir + "data.dat") << "no version block";
        std::filesystem::create_directories(m_dir + "LOG");
    }
    ~Installation() { std::filesystem::remove_all(m_dir); }
    const std::string& Dir() const { return m_dir; }

private:
    std::string m_dir;
};

bool Blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

void CheckValue(const std::string& value)
{
    if (value.size() > 254 || value.find('\0') != std::string::npos)
        std::abort();
    if (!value.empty() && (Blank(value.front()) || Blank(value.back())))
        std::abort();
}

void CheckQueue(const UpdateContext& context, const CIniFile& ini, int result)
{
    if (result < kCompareNoDescription || result > kCompareNothing)
        std::abort();
    const auto sections = ini.FileSectionNumbers(ini.GetInt("COUNT", "FILE_COUNT"));
    if (context.queue.Count() > static_cast<int>(sections.size()))
        std::abort();
    if ((result == kCompareQueued) != (context.queue.Count() > 0))
        std::abort();
    for (const auto& entry : context.queue.Entries()) {
        if (!IsPlainFileName(entry.name) || ini.GetString(entry.section, "NAME") != entry.name)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Installation installation;
    if (size > kMaxInput)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    CIniFile ini;
    ini.Parse(text);

    const std::string file = installation.Dir() + "backup/version.ini";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    const char* sections[] = {"COUNT", "FILE1", "FILE2", "file3"};
    const char* keys[] = {"FILE_COUNT", "NAME", "VERSION", "HASH1", "hash2", ""};
    for (const char* section : sections) {
        for (const char* key : keys) {
            const std::string value = ini.GetString(section, key);
            CheckValue(value);
            if (GetIniString(section, key, file) != value)
                std::abort();
        }
    }

    UpdateContext updater;
    updater.rule = UpdateRule::Updater;
    updater.installDir = installation.Dir();
    CheckQueue(updater, ini, CompareVersions(updater));
    CheckValue(updater.newMainVersion);

    std::filesystem::copy_file(file, installation.Dir() + "WTemp/version.ini",
                               std::filesystem::copy_options::overwrite_existing);
    UpdateContext flash;
    flash.rule = UpdateRule::FlashStarter;
    flash.releaseBuild = true;
    flash.installDir = installation.Dir();
    CheckQueue(flash, ini, CompareVersions(flash));
    return 0;
}
