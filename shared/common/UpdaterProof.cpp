/*
 * Hashes files with SHA-1 from the shared OpenSSL context, and records or checks that hash in a
 * small proof file beside them. GFWriteProof writes the 40 upper-case hex digits and a newline to
 * a temporary name, flushes it and renames it over the proof. GFProofHolds reads the proof back,
 * requires the same exact format, and compares it with a fresh hash of the content file. Both
 * sides agree through IsUpperHex, so lower-case or padded text is never a valid proof.
 */
#include "shared/common/UpdaterProof.h"

#include "shared/common/CryptoFn.h"
#include "shared/common/FileFd.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t kChunk = 8192;
// Twice the 20 bytes of a SHA-1 digest.
constexpr std::size_t kHexDigits = 40;
// Well above a proof: a larger file is no proof.
constexpr std::size_t kProofReadLimit = 64;

bool IsUpperHex(const std::string& text)
{
    if (text.size() != kHexDigits)
        return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The proof's text without its line end; empty when it cannot be read or is too long.
std::string ReadProof(const std::string& path)
{
    CFileFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.Get() < 0)
        return {};
    // One byte over the limit: filling all 65 bytes means the file is too long, and it is rejected
    // below.
    char buffer[kProofReadLimit + 1];
    std::size_t got = 0;
    while (got < sizeof buffer) {
        const ssize_t n = ::read(fd.Get(), buffer + got, sizeof buffer - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return {};
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (got > kProofReadLimit)
        return {};
    std::string text(buffer, got);
    // Only a single trailing newline is dropped; any other trailing byte makes IsUpperHex fail.
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

} // namespace

std::string GFProofPath(const std::string& file)
{
    return file + kGFProofSuffix;
}

int GFFileSha1Hex(const std::string& path, char* out)
{
    static const char kDigits[] = "0123456789ABCDEF";
    const EVP_MD* sha1 = GFGetDigest("SHA1");
    if (!out || !sha1)
        return 0;
    CFileFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0)
        return 0;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex2(ctx.get(), sha1, nullptr) != 1)
        return 0;
    auto buffer = std::make_unique<unsigned char[]>(kChunk);
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer.get(), kChunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return 0;
        if (n == 0)
            break;
        if (EVP_DigestUpdate(ctx.get(), buffer.get(), static_cast<std::size_t>(n)) != 1)
            return 0;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    // The length check ensures the 40 digits plus the zero fit the caller's 41 bytes.
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1 || length * 2 != kHexDigits)
        return 0;
    for (unsigned i = 0; i < length; ++i) {
        // High nibble first, so byte 0xA5 becomes "A5".
        out[2 * i] = kDigits[digest[i] >> 4];
        out[2 * i + 1] = kDigits[digest[i] & 0x0F];
    }
    out[kHexDigits] = '\0';
    return 1;
}

bool GFWriteProof(const std::string& file, const std::string& sha1Hex)
{
    if (!IsUpperHex(sha1Hex))
        return false;
    const std::string proof = GFProofPath(file);
    // The temporary sits in the proof's folder, so the rename replaces the proof in one step.
    const std::string temporary = proof + ".qxnew";
    const std::string text = sha1Hex + "\n";
    {
        CFileFd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (out.Get() < 0)
            return false;
        const bool ok = GFWriteAll(out.Get(), text.data(), text.size()) && ::fsync(out.Get()) == 0;
        if (!out.Close() || !ok) {
            ::unlink(temporary.c_str());
            return false;
        }
    }
    if (::rename(temporary.c_str(), proof.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    CFileFd dir(::open(FolderOf(proof).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A failed folder flush is ignored; the proof is already in place.
    if (dir.Get() >= 0)
        ::fsync(dir.Get());
    return true;
}

bool GFProofHolds(const std::string& file, const std::string& content)
{
    const std::string expected = ReadProof(GFProofPath(file));
    if (!IsUpperHex(expected))
        return false;
    char digest[kHexDigits + 1] = {};
    // The proof is read from beside `file` but compared with the hash of `content`, so a copy can
    // be checked against the original's proof.
    return GFFileSha1Hex(content, digest) == 1 && expected == digest;
}
