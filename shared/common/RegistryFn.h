// Registry helpers over the settings store (stand in for the HKEY_CURRENT_USER registry calls).
// Key paths are written as on Windows ("SOFTWARE\\PEXON\\VELAPOSSECUREDM\\INFO"); texts are CP949.
#pragma once

#include "platform/WinTypes.h"

#include <string>

inline constexpr const char* kRegKeyProduct = "SOFTWARE\\PEXON\\VELAPOSSECUREDM";
inline constexpr const char* kRegKeyInfo = "SOFTWARE\\PEXON\\VELAPOSSECUREDM\\INFO";
// The one key of every secret the installation provisions (sign-pad key material, update-file key,
// FTP password): REG_SZ values, never logged or shown.
inline constexpr const char* kRegKeySecure = "SOFTWARE\\PEXON\\VELAPOSSECUREDM\\SECURE";

// The value as text: REG_SZ/REG_EXPAND_SZ the stored text up to its first zero byte (longer than
// 511 characters reads as empty); REG_BINARY two lower-case hex digits per byte; REG_DWORD and
// REG_DWORD_BIG_ENDIAN the four stored bytes taken little-endian, "%d"; anything else empty.
std::string GFGetRegString(const std::string& key, const std::string& name);

// The stored number of a REG_DWORD or REG_DWORD_BIG_ENDIAN value (bytes taken little-endian);
// 0 for a missing key or value or another type.
DWORD GFGetRegDword(const std::string& key, const std::string& name);

// Writes the first `length` bytes of `text` and a zero byte (a shorter text is filled with zero
// bytes) as a value of `type`, creating the key when needed. Writes only when the value reads
// empty through GFGetRegString or force is 1. Returns 1 when the value was written or rightly left
// alone, 0 when length is negative, the key cannot be created or the write failed.
int GFSetRegString(DWORD type, const std::string& key, const std::string& name, const char* text, int length,
                   int force);

// The same rule for a 4-byte number (a stored DWORD never reads empty, so only force replaces it).
int GFSetRegDword(DWORD type, const std::string& key, const std::string& name, DWORD value, int force);
