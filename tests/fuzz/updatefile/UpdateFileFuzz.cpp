// Feeds arbitrary bytes as a served update file to its decryption (SEED-128-CBC, the key as IV,
// PKCS#7 padding judged by its last byte alone), as the updater meets a file the server sent,
// and checks the result against the format worked out here block by block from the SEED block
// function: the file decrypted through the file reader and through the CBC run fed in chunks of
// varying size, and the bytes encrypted by the CBC run and decrypted again.
//   byte 0: chunk sizes of the CBC runs (the low 4 bits a start size, each chunk then grows by the rest)
//   byte 1: the key's variation (the key is a setting: any 16 bytes)
//   then: the served file's bytes
#include "support/update/UpdateFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kMaxInput = 48 * 1024; // several of the reader's 8 KiB chunks

using Bytes = std::vector<unsigned char>;

[[noreturn]] void Fail()
{
    std::abort();
}

class MemoryFile
{
public:
    explicit MemoryFile(const char* name)
    {
        m_fd = memfd_create(name, MFD_CLOEXEC);
        if (m_fd < 0)
            Fail();
        m_path = "/proc/self/fd/" + std::to_string(m_fd);
    }
    void Set(const unsigned char* data, size_t size)
    {
        if (ftruncate(m_fd, 0) != 0 || (size > 0 && pwrite(m_fd, data, size, 0) != static_cast<ssize_t>(size)))
            Fail();
    }
    Bytes Get() const
    {
        Bytes out(static_cast<size_t>(lseek(m_fd, 0, SEEK_END)));
        if (!out.empty() && pread(m_fd, out.data(), out.size(), 0) != static_cast<ssize_t>(out.size()))
            Fail();
        return out;
    }
    const std::string& Path() const { return m_path; }

private:
    int m_fd = -1;
    std::string m_path;
};

// CBC decryption of whole blocks: P[i] = D(C[i]) xor C[i-1], C[-1] = IV.
Bytes CbcDecrypt(const unsigned char* key, const unsigned char* iv, const unsigned char* data, size_t size)
{
    Bytes plain(size - size % kSeedBlockSize);
    const unsigned char* chain = iv;
    for (size_t at = 0; at + kSeedBlockSize <= size; at += kSeedBlockSize) {
        unsigned char block[kSeedBlockSize];
        if (!SeedDecryptBlock(key, data + at, block))
            Fail();
        for (int i = 0; i < kSeedBlockSize; ++i)
            plain[at + static_cast<size_t>(i)] = static_cast<unsigned char>(block[i] ^ chain[i]);
        chain = data + at;
    }
    return plain;
}

// The padding length the file format gives a decrypted file: its last byte, 1 to 16; 0 when the
// file is no whole number of blocks, is empty or its last byte is out of range.
int PaddingOf(const Bytes& plain, size_t cipherSize)
{
    if (cipherSize == 0 || cipherSize % kSeedBlockSize != 0)
        return 0;
    const int p = plain.back();
    return p >= 1 && p <= kSeedBlockSize ? p : 0;
}

// One CBC run over data in chunks: the bytes produced, Final's result and padding length.
struct Run
{
    Bytes out;
    bool final = false;
    int pad = 0;
};
Run CbcRun(int direction, const unsigned char* key, const unsigned char* data, size_t size, int chunk, int grow)
{
    Run r;
    CSeedCbc cbc;
    if (!cbc.Init(direction, key, key))
        Fail();
    size_t at = 0;
    while (at < size) {
        const size_t n = size - at < static_cast<size_t>(chunk) ? size - at : static_cast<size_t>(chunk);
        Bytes out(n + kSeedBlockSize);
        int written = -1;
        if (!cbc.Update(data + at, static_cast<int>(n), out.data(), &written))
            Fail();
        if (written < 0 || static_cast<size_t>(written) > n + kSeedBlockSize || written % kSeedBlockSize != 0)
            Fail();
        r.out.insert(r.out.end(), out.begin(), out.begin() + written);
        at += n;
        chunk = 1 + (chunk + grow) % 9000;
    }
    unsigned char last[kSeedBlockSize] = {};
    r.final = cbc.Final(direction == CSeedCbc::kEncrypt ? last : nullptr, &r.pad);
    if (direction == CSeedCbc::kEncrypt && r.final)
        r.out.insert(r.out.end(), last, last + r.pad);
    return r;
}

struct Files
{
    MemoryFile served{"qx-fuzz-served"};
    MemoryFile decrypted{"qx-fuzz-decrypted"};
};

// The file reader on `cipher`: what it returns and leaves must be the format's plaintext.
void CheckFileReader(Files& f, const unsigned char* key, const unsigned char* cipher, size_t size, const Bytes* expectPlain)
{
    f.served.Set(cipher, size);
    f.decrypted.Set(nullptr, 0);
    const long long written = DecryptFileSeedCbc(key, key, f.served.Path(), f.decrypted.Path());
    const Bytes plain = CbcDecrypt(key, key, cipher, size);
    const int p = PaddingOf(plain, size);
    const long long want = p == 0 ? 0 : static_cast<long long>(size) - p;
    if (written != want)
        Fail();
    if (written > 0) {
        const Bytes got = f.decrypted.Get();
        if (got.size() != static_cast<size_t>(written) || !std::equal(got.begin(), got.end(), plain.begin()))
            Fail();
        if (expectPlain && got != *expectPlain)
            Fail();
    } else if (expectPlain && !expectPlain->empty()) {
        Fail();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > kMaxInput)
        return 0;
    static Files files;
    unsigned char key[kSeedKeySize];
    for (int i = 0; i < kSeedKeySize; ++i)
        key[i] = static_cast<unsigned char>("QXUPDATEFILEKEY!"[i] ^ (i == data[1] % kSeedKeySize ? data[1] : 0));
    const int chunk = 1 + (data[0] & 0x0F);
    const int grow = data[0] >> 4;
    const unsigned char* body = data + 2;
    const size_t length = size - 2;

    // the served file as it came
    CheckFileReader(files, key, body, length, nullptr);

    // the CBC run in chunks: every whole block, and Final judging the last plaintext byte
    const Run dec = CbcRun(CSeedCbc::kDecrypt, key, body, length, chunk, grow);
    const Bytes plain = CbcDecrypt(key, key, body, length);
    if (dec.out != plain)
        Fail();
    const int p = PaddingOf(plain, length);
    if (dec.final != (p != 0) || dec.pad != p)
        Fail();

    // the bytes as a real file: encrypted with PKCS#7 padding, then read back exactly
    const Run enc = CbcRun(CSeedCbc::kEncrypt, key, body, length, chunk, grow);
    const size_t padded = (length / kSeedBlockSize + 1) * kSeedBlockSize;
    if (!enc.final || enc.out.size() != padded || enc.pad != kSeedBlockSize)
        Fail();
    const Bytes again = CbcDecrypt(key, key, enc.out.data(), enc.out.size());
    const size_t padLength = padded - length;
    for (size_t i = length; i < padded; ++i)
        if (again[i] != padLength)
            Fail();
    const Bytes original(body, body + length);
    CheckFileReader(files, key, enc.out.data(), enc.out.size(), &original);
    return 0;
}
