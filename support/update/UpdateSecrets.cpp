/*
 * Reads the update engine's settings through the registry helpers, checks their shape and keeps
 * them in fixed buffers. The key and password holders clear their buffers before each read, after
 * a failed read and when destroyed. The string each value was read into is cleansed and emptied
 * before returning. A failure prints one stderr line that names the setting and never its content.
 */
#include "support/update/UpdateSecrets.h"

#include "platform/Hex.h"
#include "shared/common/RegistryFn.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>

namespace {

// Wipes the text a secret was read into.
void Wipe(std::string& text)
{
    OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

void ReportMissing(const char* name)
{
    std::fprintf(stderr, "update: setting %s is missing or malformed\n", name);
}

bool IsHostByte(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
           c == '_' || c == ':';
}

} // namespace

CUpdateFileKey::~CUpdateFileKey()
{
    OPENSSL_cleanse(m_key, sizeof m_key);
}

bool CUpdateFileKey::Read()
{
    OPENSSL_cleanse(m_key, sizeof m_key);
    std::string text = GFGetRegString(kRegKeySecure, kRegUpdateFileKey);
    // Exactly 32 characters, each pair giving one byte with the high digit first: "A0" gives
    // 10*16+0 = 160. The loop stops at the first non-hex digit; bytes already written are cleansed
    // below.
    bool ok = text.size() == 2 * sizeof m_key;
    for (std::size_t i = 0; ok && i < sizeof m_key; ++i) {
        const int high = qx::HexDigitValue(text[2 * i]);
        const int low = qx::HexDigitValue(text[2 * i + 1]);
        ok = high >= 0 && low >= 0;
        if (ok)
            m_key[i] = static_cast<unsigned char>(high * 16 + low);
    }
    Wipe(text);
    if (!ok) {
        OPENSSL_cleanse(m_key, sizeof m_key);
        ReportMissing(kRegUpdateFileKey);
    }
    return ok;
}

CFtpPassword::~CFtpPassword()
{
    OPENSSL_cleanse(m_text, sizeof m_text);
}

bool CFtpPassword::Read()
{
    OPENSSL_cleanse(m_text, sizeof m_text);
    std::string text = GFGetRegString(kRegKeySecure, kRegFtpPassword);
    // Exactly 10 bytes into an 11-byte buffer, so the zero end left by the constructor or the
    // cleanse stays in place after the copy.
    bool ok = text.size() == static_cast<std::size_t>(kFtpPasswordLength);
    // a control byte (CR, LF) would end the PASS command early
    for (std::size_t i = 0; ok && i < text.size(); ++i)
        ok = static_cast<unsigned char>(text[i]) >= 0x20 && text[i] != 0x7F;
    if (ok)
        std::memcpy(m_text, text.data(), text.size());
    Wipe(text);
    if (!ok)
        ReportMissing(kRegFtpPassword);
    return ok;
}

bool ReadUpdateServer(std::string& host)
{
    host = GFGetRegString(kRegKeyInfo, kRegUpdateServer);
    bool ok = !host.empty();
    for (unsigned char c : host)
        ok = ok && IsHostByte(c);
    if (!ok) {
        host.clear();
        ReportMissing(kRegUpdateServer);
    }
    return ok;
}
