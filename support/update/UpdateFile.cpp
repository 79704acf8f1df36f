#include "support/update/UpdateFile.h"

#include "shared/common/CryptoFn.h"
#include "shared/common/FileFd.h"
#include "shared/common/SafeReplace.h"
#include "shared/common/UpdaterProof.h"
#include "support/update/UpdateDesc.h"
#include "support/update/UpdateSecrets.h"
#include "support/update/UpdateStep.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Both functions stream the file through a buffer of this size.
constexpr std::size_t kChunk = 8192;

// Reads up to size bytes, retrying short reads; -1 on error.
ssize_t ReadFull(int fd, unsigned char* buffer, std::size_t size)
{
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buffer + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

bool SeedBlock(bool encrypt, const unsigned char* key, const unsigned char* in, unsigned char* out)
{
    const EVP_CIPHER* cipher = GFGetCipher("SEED-ECB");
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!cipher || !ctx || !key || !in || !out) {
        EVP_CIPHER_CTX_free(ctx);
        return false;
    }
    unsigned char block[kSeedBlockSize];
    int written = 0;
    int tail = 0;
    const bool ok = EVP_CipherInit_ex2(ctx, cipher, key, nullptr, encrypt ? 1 : 0, nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_CipherUpdate(ctx, block, &written, in, kSeedBlockSize) == 1 &&
                    EVP_CipherFinal_ex(ctx, block + written, &tail) == 1 && written + tail == kSeedBlockSize;
    if (ok)
        std::memcpy(out, block, sizeof block);
    OPENSSL_cleanse(block, sizeof block);
    EVP_CIPHER_CTX_free(ctx); // cleanses the key schedule
    return ok;
}

std::string UpperName(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

} // namespace

int GetFileSha1Hex(const std::string& path, char* out)
{
    return GFFileSha1Hex(path, out);
}

bool SeedEncryptBlock(const unsigned char* key, const unsigned char* in, unsigned char* out)
{
    return SeedBlock(true, key, in, out);
}

bool SeedDecryptBlock(const unsigned char* key, const unsigned char* in, unsigned char* out)
{
    return SeedBlock(false, key, in, out);
}

CSeedCbc::CSeedCbc() : m_ctx(EVP_CIPHER_CTX_new()) {}

CSeedCbc::~CSeedCbc()
{
    EVP_CIPHER_CTX_free(m_ctx);
    OPENSSL_cleanse(m_last, sizeof m_last);
}

bool CSeedCbc::Init(int direction, const unsigned char* key, const unsigned char* iv)
{
    const EVP_CIPHER* cipher = GFGetCipher("SEED-CBC");
    m_haveLast = false;
    OPENSSL_cleanse(m_last, sizeof m_last);
    if (!m_ctx || !cipher || !key || !iv || (direction != kDecrypt && direction != kEncrypt))
        return false;
    m_direction = direction;
    // decryption judges the padding itself: OpenSSL's check would examine every padding byte
    return EVP_CipherInit_ex2(m_ctx, cipher, key, iv, direction == kEncrypt ? 1 : 0, nullptr) == 1 &&
           EVP_CIPHER_CTX_set_padding(m_ctx, direction == kEncrypt ? 1 : 0) == 1;
}

bool CSeedCbc::Update(const unsigned char* in, int length, unsigned char* out, int* outLength)
{
    if (!in || !out || !outLength || length < 0)
        return false;
    *outLength = 0;
    if (length == 0)
        return true;
    if (EVP_CipherUpdate(m_ctx, out, outLength, in, length) != 1)
        return false;
    if (*outLength >= kSeedBlockSize) {
        std::memcpy(m_last, out + *outLength - kSeedBlockSize, kSeedBlockSize);
        m_haveLast = true;
    }
    return true;
}

bool CSeedCbc::Final(unsigned char* out, int* padLength)
{
    if (!padLength)
        return false;
    *padLength = 0;
    if (m_direction == kEncrypt) {
        int written = 0;
        if (!out || EVP_CipherFinal_ex(m_ctx, out, &written) != 1)
            return false;
        *padLength = written;
        return true;
    }
    unsigned char rest[kSeedBlockSize];
    int written = 0;
    // without padding the final call only fails on a part block left over
    if (EVP_CipherFinal_ex(m_ctx, rest, &written) != 1 || written != 0 || !m_haveLast)
        return false;
    const int p = m_last[kSeedBlockSize - 1];
    if (p < 1 || p > kSeedBlockSize)
        return false;
    *padLength = p;
    return true;
}

long long DecryptFileSeedCbc(const unsigned char* key, const unsigned char* iv, const std::string& source,
                             const std::string& target)
{
    CFileFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (in.Get() < 0 || ::fstat(in.Get(), &st) != 0)
        return 0;
    // an empty file can only fail: refused, like a part block, before a target exists
    if (st.st_size <= 0 || st.st_size % kSeedBlockSize != 0)
        return 0;
    CFileFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (out.Get() < 0)
        return 0;
    CSeedCbc cbc;
    if (!cbc.Init(CSeedCbc::kDecrypt, key, iv))
        return 0;

    auto cipher = std::make_unique<unsigned char[]>(kChunk);
    // room for a chunk's output behind the block held back from the previous one
    auto plain = std::make_unique<unsigned char[]>(kChunk + 2 * kSeedBlockSize);
    int held = 0; // plaintext bytes at the front of plain not written yet: the last block so far
    long long total = 0;
    bool ok = true;
    for (;;) {
        const ssize_t n = ReadFull(in.Get(), cipher.get(), kChunk);
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        int produced = 0;
        if (!cbc.Update(cipher.get(), static_cast<int>(n), plain.get() + held, &produced)) {
            ok = false;
            break;
        }
        const int available = held + produced;
        // the last block might be the padding block: it waits until the end is known
        const int writable = available >= kSeedBlockSize ? available - kSeedBlockSize : 0;
        if (writable > 0 && !GFWriteAll(out.Get(), plain.get(), static_cast<std::size_t>(writable))) {
            ok = false;
            break;
        }
        total += writable;
        std::memmove(plain.get(), plain.get() + writable, static_cast<std::size_t>(available - writable));
        held = available - writable;
    }
    int padLength = 0;
    ok = ok && held == kSeedBlockSize && cbc.Final(nullptr, &padLength);
    if (ok) {
        const int last = kSeedBlockSize - padLength;
        ok = last == 0 || GFWriteAll(out.Get(), plain.get(), static_cast<std::size_t>(last));
        total += last;
    }
    OPENSSL_cleanse(plain.get(), kChunk + 2 * kSeedBlockSize);
    // on disk before the check can give it the served file's name
    ok = ok && ::fsync(out.Get()) == 0;
    ok = out.Close() && ok;
    return ok ? total : 0;
}

int CheckFileIntegrity(const UpdateContext& context)
{
    CUpdateFileKey key;
    if (!key.Read())
        return 0;
    const std::string workDir = context.WorkDir();
    CIniFile ini;
    ini.Load(context.VersionIniPath());
    for (const UpdateQueueEntry& entry : context.queue.Entries()) {
        const std::string name = ini.GetString(entry.section, "NAME");
        if (!IsPlainFileName(name))
            return 0;
        // The served file waits under its download name; the checked one takes the file's name.
        const std::string served = context.DownloadPath(name);
        const std::string checked = workDir + name;
        const std::string decrypted = checked + "_";
        char digest[kSha1HexSize] = {};
        // the digests compare case-sensitively: a lower-case HASH never matches
        if (!GetFileSha1Hex(served, digest) || ini.GetString(entry.section, "HASH1") != digest)
            return 0;
        const long long written = DecryptFileSeedCbc(key.Bytes(), key.Bytes(), served, decrypted);
        UpdateFileStepDone();
        if (written == 0)
            return 0;
        std::memset(digest, 0, sizeof digest);
        if (!GetFileSha1Hex(decrypted, digest) || ini.GetString(entry.section, "HASH2") != digest)
            return 0;
        if (::chmod(decrypted.c_str(), GFInstallMode(decrypted, context.installDir + name)) != 0)
            return 0;
        if (::unlink(served.c_str()) != 0)
            return 0;
        UpdateFileStepDone();
        if (::rename(decrypted.c_str(), checked.c_str()) != 0)
            return 0;
        UpdateFileStepDone();
        // The new updater stays for the main program's next start, which installs it only with the
        // proof that it passed here.
        if (context.rule == UpdateRule::Updater && UpperName(name) == kUpdaterUpper) {
            if (!GFWriteProof(checked, digest))
                return 0;
            UpdateFileStepDone();
        }
    }
    return 1;
}
