#include "shared/common/RegistryFn.h"

#include "platform/SettingsStore.h"

#include <cstdio>
#include <cstring>
#include <optional>

namespace {

// The registry read through a 512-byte buffer: a longer text does not fit and reads as empty.
constexpr size_t kMaxTextChars = 511;

DWORD LittleEndian(const std::string& data)
{
    // A short value is taken as if zero-filled to four bytes; bytes after the fourth are ignored.
    DWORD v = 0;
    for (size_t i = 0; i < 4 && i < data.size(); ++i)
        v |= static_cast<DWORD>(static_cast<unsigned char>(data[i])) << (8 * i);
    return v;
}

// How a stored value reads as text; also decides "reads empty" for the set functions.
std::string ReadAsText(const qx::RegValue& v)
{
    switch (v.type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
        std::string text = v.data.substr(0, v.data.find('\0'));
        return text.size() > kMaxTextChars ? std::string() : text;
    }
    case REG_BINARY: {
        std::string hex;
        hex.reserve(v.data.size() * 2);
        char two[3];
        for (unsigned char c : v.data) {
            std::snprintf(two, sizeof two, "%02x", c);
            hex += two;
        }
        return hex;
    }
    case REG_DWORD:
    case REG_DWORD_BIG_ENDIAN:
        // "%d" of the four bytes: a number of 2^31 or more reads negative, as it always has.
        return std::to_string(static_cast<int>(static_cast<std::int32_t>(LittleEndian(v.data))));
    default:
        return {};
    }
}

// Writes `value` unless the present value reads non-empty and force is not 1, in one atomic
// read-then-write. 1 when written or rightly left alone, 0 when the store failed.
int SetUnlessFilled(const std::string& key, const std::string& name, const qx::RegValue& value, int force)
{
    auto decide = [&](const std::optional<qx::RegValue>& current) -> std::optional<qx::RegValue> {
        if (force == 1 || !current || ReadAsText(*current).empty())
            return value;
        return std::nullopt;
    };
    return qx::SettingsStore::Process().Update(key, name, decide) == qx::StoreStatus::Ok ? 1 : 0;
}

} // namespace

std::string GFGetRegString(const std::string& key, const std::string& name)
{
    qx::RegValue v;
    if (qx::SettingsStore::Process().QueryValue(key, name, v) != qx::StoreStatus::Ok)
        return {};
    return ReadAsText(v);
}

DWORD GFGetRegDword(const std::string& key, const std::string& name)
{
    qx::RegValue v;
    if (qx::SettingsStore::Process().QueryValue(key, name, v) != qx::StoreStatus::Ok)
        return 0;
    if (v.type != REG_DWORD && v.type != REG_DWORD_BIG_ENDIAN)
        return 0;
    return LittleEndian(v.data);
}

int GFSetRegString(DWORD type, const std::string& key, const std::string& name, const char* text, int length, int force)
{
    if (length < 0)
        return 0;
    // `length` bytes of text, zero-filled past its end, then the terminating zero.
    qx::RegValue value{type, std::string(static_cast<size_t>(length) + 1, '\0')};
    if (text)
        std::memcpy(value.data.data(), text, strnlen(text, static_cast<size_t>(length)));
    return SetUnlessFilled(key, name, value, force);
}

int GFSetRegDword(DWORD type, const std::string& key, const std::string& name, DWORD value, int force)
{
    // Windows stores a REG_DWORD_BIG_ENDIAN high byte first. The read rule above still takes the
    // stored bytes little-endian, as the existing programs read them, so such a value reads back
    // byte-swapped; callers write REG_DWORD.
    qx::RegValue stored{type, std::string(4, '\0')};
    for (int i = 0; i < 4; ++i) {
        int shift = type == REG_DWORD_BIG_ENDIAN ? 8 * (3 - i) : 8 * i;
        stored.data[static_cast<size_t>(i)] = static_cast<char>((value >> shift) & 0xFF);
    }
    return SetUnlessFilled(key, name, stored, force);
}
