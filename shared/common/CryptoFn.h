// Ciphers and digests from one private OpenSSL library context that holds the "legacy" and the
// "default" providers: single DES and SEED live only in the legacy one, and a private context
// keeps it out of the process-wide default context that other code uses.
#pragma once

#include <cstddef>

struct evp_cipher_st;
struct evp_md_st;

// The cipher of that name ("DES-ECB", "SEED-CBC"), fetched once per process and kept until exit;
// null when the providers or the cipher are not available. Safe from any thread.
const evp_cipher_st* GFGetCipher(const char* name);

// The same for a digest ("SHA1").
const evp_md_st* GFGetDigest(const char* name);

// Wipes a buffer (a key, a secret typed or read) on every way out of a scope.
class CWiper
{
public:
    CWiper(void* data, std::size_t size) : m_data(data), m_size(size) {}
    ~CWiper();
    CWiper(const CWiper&) = delete;
    CWiper& operator=(const CWiper&) = delete;

private:
    void* m_data;
    std::size_t m_size;
};
