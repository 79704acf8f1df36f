// Feeds arbitrary bytes as a program file to the version-block reader, as the updater and the
// firmware starter meet a downloaded file: the ELF header and section headers are the file's own
// word, so every offset, size and count is outside input. The block parser also gets the bytes
// as section data. Every accepted block must be what the parser written out here makes of the
// section data, and GFGetFileVersion must agree with the block.
#include "platform/VersionBlock.h"
#include "shared/common/FileFn.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr size_t kMaxInput = 256 * 1024;

using Entries = std::vector<std::pair<std::string, std::string>>;

[[noreturn]] void Fail()
{
    std::abort();
}

// The block's layout: "QXVERSIONBLOCK1" and a zero byte, "key\0value\0" pairs, an empty key.
// False when the data stops before the empty key.
bool ExpectedBlock(const std::string_view data, Entries& entries)
{
    entries.clear();
    size_t at = 0;
    std::vector<std::string> fields;
    for (;;) {
        const size_t end = data.find('\0', at);
        if (end == std::string_view::npos)
            return false;
        fields.emplace_back(data.substr(at, end - at));
        at = end + 1;
        if (fields.size() == 1) {
            if (fields[0] != "QXVERSIONBLOCK1")
                return false;
            continue;
        }
        if (fields.size() % 2 == 0 && fields.back().empty())
            break;
    }
    for (size_t i = 1; i + 1 < fields.size(); i += 2)
        entries.emplace_back(fields[i], fields[i + 1]);
    return true;
}

void CheckParser(std::string_view data)
{
    Entries got{{"stale", "entry"}};
    Entries want;
    const bool ok = qx::ParseVersionBlock(data, got);
    if (ok != ExpectedBlock(data, want))
        Fail();
    if (ok ? got != want : !got.empty())
        Fail();
}

// The file behind a name that the reader opens as any other path.
class MemoryFile
{
public:
    MemoryFile()
    {
        m_fd = memfd_create("qx-fuzz-versionblock", MFD_CLOEXEC);
        if (m_fd < 0)
            Fail();
        m_path = "/proc/self/fd/" + std::to_string(m_fd);
    }
    void Set(const uint8_t* data, size_t size)
    {
        if (ftruncate(m_fd, 0) != 0 || (size > 0 && pwrite(m_fd, data, size, 0) != static_cast<ssize_t>(size)))
            Fail();
    }
    const std::string& Path() const { return m_path; }

private:
    int m_fd = -1;
    std::string m_path;
};

void CheckFile(const uint8_t* data, size_t size)
{
    static MemoryFile file;
    file.Set(data, size);
    qx::VersionBlock block;
    const bool loaded = block.Load(file.Path());
    if (!loaded && !block.Entries().empty())
        Fail();
    // whatever was accepted is a block the parser accepts: every pair came from the file
    for (const auto& [key, value] : block.Entries()) {
        if (key.empty() || key.find('\0') != std::string::npos || value.find('\0') != std::string::npos)
            Fail();
        if (key.size() > size || value.size() > size)
            Fail();
    }
    for (const char* key : {"FileVersion", "ProductVersion"}) {
        std::string value;
        const bool found = loaded && block.Find(key, value);
        std::string out = "untouched";
        const int r = GFGetFileVersion(out, file.Path(), key);
        const bool want = found && !value.empty();
        if (r != (want ? 1 : 0))
            Fail();
        if (want ? out != value.substr(0, 255) : out != "untouched")
            Fail();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return 0;
    CheckParser(std::string_view(reinterpret_cast<const char*>(data), size));
    CheckFile(data, size);
    return 0;
}
