/*
 * Reads the version strings of an ELF file without running it. Load opens and checks the file,
 * ReadVersionSection walks the section headers to the section named kVersionSection and copies its
 * bytes, and ParseVersionBlock splits those bytes into pairs kept for Find and Entries. Every
 * offset and size taken from the file is checked against the file's size before it is read, and
 * any failure leaves no entries.
 */
#include "platform/VersionBlock.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qx {
namespace {

// A block is a few dozen bytes; anything far larger is not ours.
constexpr uint64_t kMaxBlockBytes = 64 * 1024;
// Upper bound for the section-name table, which is read whole into memory.
constexpr uint64_t kMaxNamesBytes = 16 * 1024 * 1024;

// Closes the descriptor on every return path.
class Fd
{
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// Reads exactly `size` bytes at `offset`, which the caller has checked lie inside the file.
bool ReadAt(int fd, uint64_t offset, void* buf, size_t size)
{
    auto* p = static_cast<char*>(buf);
    while (size > 0) {
        ssize_t n = pread(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 means the file ended before `size` bytes arrived, which fails like a read
        // error.
        if (n <= 0)
            return false;
        p += n;
        offset += static_cast<uint64_t>(n);
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool Inside(uint64_t offset, uint64_t size, uint64_t fileSize)
{
    // Checking offset first keeps the subtraction from wrapping; offset 100 and size 50 in a
    // 120-byte file give 50 > 20, so false.
    return offset <= fileSize && size <= fileSize - offset;
}

// The data of the section named kVersionSection, bounds-checked against the file.
bool ReadVersionSection(int fd, uint64_t fileSize, std::string& data)
{
    Elf64_Ehdr eh{};
    if (fileSize < sizeof eh || !ReadAt(fd, 0, &eh, sizeof eh))
        return false;
    // Only this machine's byte order is accepted, so header fields are used without swapping.
    const unsigned char order = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_ident[EI_DATA] != order)
        return false;
    // Headers are read at stride e_shentsize but sizeof(Elf64_Shdr) bytes each, so the stride must
    // be at least that size.
    if (eh.e_shoff == 0 || eh.e_shentsize < sizeof(Elf64_Shdr))
        return false;
    const uint64_t entSize = eh.e_shentsize;
    if (!Inside(eh.e_shoff, entSize, fileSize))
        return false;

    auto header = [&](uint64_t index, Elf64_Shdr& sh) {
        return ReadAt(fd, eh.e_shoff + index * entSize, &sh, sizeof sh);
    };
    // Counts beyond the 16-bit fields live in the first section header.
    uint64_t count = eh.e_shnum;
    uint64_t namesIndex = eh.e_shstrndx;
    if (count == 0 || namesIndex == SHN_XINDEX) {
        Elf64_Shdr first{};
        if (!header(0, first))
            return false;
        if (count == 0)
            count = first.sh_size;
        if (namesIndex == SHN_XINDEX)
            namesIndex = first.sh_link;
    }
    // With e_shoff already inside the file, this keeps every header inside it; a 10000-byte file
    // with headers at 8000 and stride 64 allows at most 31.
    if (count == 0 || count > (fileSize - eh.e_shoff) / entSize || namesIndex >= count)
        return false;

    Elf64_Shdr names{};
    if (!header(namesIndex, names) || names.sh_type != SHT_STRTAB || names.sh_size == 0 ||
        names.sh_size > kMaxNamesBytes || !Inside(names.sh_offset, names.sh_size, fileSize))
        return false;
    std::string table(names.sh_size, '\0');
    if (!ReadAt(fd, names.sh_offset, table.data(), table.size()))
        return false;

    const std::string_view wanted = kVersionSection;
    // Index 0 is the ELF null section, so the search starts at 1.
    for (uint64_t i = 1; i < count; ++i) {
        Elf64_Shdr sh{};
        if (!header(i, sh))
            return false;
        if (sh.sh_name >= table.size())
            continue;
        std::string_view name(table.data() + sh.sh_name, table.size() - sh.sh_name);
        // A name without a zero byte runs to the table's end, since find returns npos and substr
        // keeps the rest.
        name = name.substr(0, name.find('\0'));
        if (name != wanted)
            continue;
        // The first section with the wanted name decides: a wrong type, an oversize or an
        // out-of-file range fails instead of searching on.
        if (sh.sh_type != SHT_PROGBITS || sh.sh_size > kMaxBlockBytes || !Inside(sh.sh_offset, sh.sh_size, fileSize))
            return false;
        data.assign(sh.sh_size, '\0');
        return ReadAt(fd, sh.sh_offset, data.data(), data.size());
    }
    return false;
}

} // namespace

bool ParseVersionBlock(std::string_view data, std::vector<std::pair<std::string, std::string>>& entries)
{
    // Clearing first makes every false return leave entries empty; pairs collect in found and are
    // moved out only after the ending empty key.
    entries.clear();
    // Each field ends with a zero byte; a field without one means a cut block.
    auto next = [&data](std::string_view& field) {
        size_t end = data.find('\0');
        if (end == std::string_view::npos)
            return false;
        field = data.substr(0, end);
        data.remove_prefix(end + 1);
        return true;
    };
    std::string_view field;
    // Empty data fails here, having no zero byte. The bytes magic, zero, "FileVersion", zero,
    // "1.2", zero, zero give one pair; bytes after the empty key are ignored.
    if (!next(field) || field != kVersionMagic)
        return false;
    std::vector<std::pair<std::string, std::string>> found;
    for (;;) {
        std::string_view key;
        if (!next(key))
            return false;
        if (key.empty())
            break;
        std::string_view value;
        if (!next(value))
            return false;
        found.emplace_back(key, value);
    }
    entries = std::move(found);
    return true;
}

bool VersionBlock::Load(const std::string& path)
{
    m_entries.clear();
    // O_NONBLOCK: a FIFO or device must not stall us; only regular files are read.
    Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.Get() < 0)
        return false;
    struct stat st
    {
    };
    // fstat on the open descriptor checks the very file that is read; its size bounds all later
    // checks.
    if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0)
        return false;
    std::string data;
    if (!ReadVersionSection(fd.Get(), static_cast<uint64_t>(st.st_size), data))
        return false;
    return ParseVersionBlock(data, m_entries);
}

bool VersionBlock::LoadSelf()
{
    return Load("/proc/self/exe");
}

bool VersionBlock::Find(std::string_view key, std::string& value) const
{
    // Exact, case-sensitive linear search; when a key repeats, the first pair wins.
    for (const auto& [k, v] : m_entries) {
        if (k == key) {
            value = v;
            return true;
        }
    }
    return false;
}

} // namespace qx
