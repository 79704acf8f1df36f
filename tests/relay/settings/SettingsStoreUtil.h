// Small readers and writers of the test process's settings store.
#pragma once

#include "platform/SettingsStore.h"

#include <cstdint>
#include <optional>
#include <string>

namespace settingstest {

inline qx::SettingsStore& Store()
{
    return qx::SettingsStore::Process();
}

inline std::optional<qx::RegValue> Stored(const std::string& key, const std::string& name)
{
    qx::RegValue v;
    if (Store().QueryValue(key, name, v) != qx::StoreStatus::Ok)
        return std::nullopt;
    return v;
}

// A REG_SZ as GFSetRegString stores it: the text and one zero byte.
inline qx::RegValue Sz(const std::string& text)
{
    return {REG_SZ, text + '\0'};
}

inline qx::RegValue Dword(std::uint32_t n)
{
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xFF);
    return {REG_DWORD, bytes};
}

inline void Put(const std::string& key, const std::string& name, const qx::RegValue& v)
{
    Store().SetValue(key, name, v);
}

} // namespace settingstest
