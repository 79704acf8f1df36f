/*
 * Keeps one private OpenSSL library context with the legacy and default providers loaded, and
 * hands out ciphers and digests fetched from it by name. Each name is fetched under a mutex on its
 * first request, and the pointer is stored in a map. Later requests return that stored pointer,
 * which stays valid until the static instance is destroyed at exit. When the context or either
 * provider failed to load, every name yields null.
 */
#include "shared/common/CryptoFn.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <map>
#include <mutex>
#include <string>

namespace {

class CryptoProviders
{
public:
    static CryptoProviders& Instance()
    {
        static CryptoProviders providers;
        return providers;
    }

    const EVP_CIPHER* Cipher(const char* name)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A failed fetch is stored as null too, so that name is never fetched again.
        auto [it, added] = m_ciphers.try_emplace(name, nullptr);
        if (added && m_ready)
            it->second = EVP_CIPHER_fetch(m_ctx, name, nullptr);
        return it->second;
    }

    const EVP_MD* Digest(const char* name)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto [it, added] = m_digests.try_emplace(name, nullptr);
        if (added && m_ready)
            it->second = EVP_MD_fetch(m_ctx, name, nullptr);
        return it->second;
    }

private:
    CryptoProviders()
    {
        m_ctx = OSSL_LIB_CTX_new();
        if (!m_ctx)
            return;
        m_legacy = OSSL_PROVIDER_load(m_ctx, "legacy");
        m_default = OSSL_PROVIDER_load(m_ctx, "default");
        m_ready = m_legacy && m_default;
    }
    // Fetched algorithms are freed before the providers and the context they came from.
    ~CryptoProviders()
    {
        for (auto& entry : m_ciphers)
            EVP_CIPHER_free(entry.second);
        for (auto& entry : m_digests)
            EVP_MD_free(entry.second);
        if (m_legacy)
            OSSL_PROVIDER_unload(m_legacy);
        if (m_default)
            OSSL_PROVIDER_unload(m_default);
        OSSL_LIB_CTX_free(m_ctx);
    }
    CryptoProviders(const CryptoProviders&) = delete;
    CryptoProviders& operator=(const CryptoProviders&) = delete;

    std::mutex m_mutex;
    OSSL_LIB_CTX* m_ctx = nullptr;
    OSSL_PROVIDER* m_legacy = nullptr;
    OSSL_PROVIDER* m_default = nullptr;
    bool m_ready = false;
    std::map<std::string, EVP_CIPHER*> m_ciphers;
    std::map<std::string, EVP_MD*> m_digests;
};

} // namespace

const EVP_CIPHER* GFGetCipher(const char* name)
{
    return name ? CryptoProviders::Instance().Cipher(name) : nullptr;
}

const EVP_MD* GFGetDigest(const char* name)
{
    return name ? CryptoProviders::Instance().Digest(name) : nullptr;
}

CWiper::~CWiper()
{
    OPENSSL_cleanse(m_data, m_size);
}
