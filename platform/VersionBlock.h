// The version block of a program file (stands in for a version resource): FileVersion and
// ProductVersion, put into every program by the build (cmake/QxVersion.cmake) as an ELF section
// ".qxversion", read here from the file without running it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx {

inline constexpr const char* kVersionSection = ".qxversion";
// First bytes of the section data, ended by a zero byte; then "key\0value\0" pairs; an empty key
// ends the block.
inline constexpr std::string_view kVersionMagic = "QXVERSIONBLOCK1";

// The strings of one program file's version block.
class VersionBlock
{
public:
    // Reads the block of the ELF file at `path`. False (and no strings) when the file cannot be
    // read, is not a 64-bit ELF file of this machine's byte order, or carries no well-formed block.
    bool Load(const std::string& path);
    // The block of the running program.
    bool LoadSelf();

    // Sets `value` and returns true when the block holds `key` (the value may be empty).
    bool Find(std::string_view key, std::string& value) const;
    const std::vector<std::pair<std::string, std::string>>& Entries() const { return m_entries; }

private:
    std::vector<std::pair<std::string, std::string>> m_entries;
};

// Parses section data (magic, pairs, empty key). False when the data is not a complete block.
bool ParseVersionBlock(std::string_view data, std::vector<std::pair<std::string, std::string>>& entries);

} // namespace qx
