// Protected update files: every served file is SEED-128-CBC encrypted (PKCS#7 padding, IV = key)
// and version.ini carries the SHA-1 of the served file (HASH1) and of its decryption (HASH2).
// The check runs on every queued file before any installed file is touched.
#pragma once

#include <sys/types.h>

#include <string>

struct evp_cipher_ctx_st;
struct UpdateContext;

inline constexpr int kSeedBlockSize = 16;
inline constexpr int kSeedKeySize = 16;
// 40 upper-case hex digits and a zero byte.
inline constexpr int kSha1HexSize = 41;

// SHA-1 of the file's content as 40 upper-case hex digits into out (kSha1HexSize bytes, zero
// ended), streamed. 1 when the file was opened and hashed; 0 and out untouched otherwise.
int GetFileSha1Hex(const std::string& path, char* out);

// The SEED block functions of RFC 4269 (one 16-byte block under a 16-byte key). False when SEED is
// not available.
bool SeedEncryptBlock(const unsigned char* key, const unsigned char* in, unsigned char* out);
bool SeedDecryptBlock(const unsigned char* key, const unsigned char* in, unsigned char* out);

// One SEED-CBC run. Decryption never checks the padding itself: SeedCbcFinal reports the padding
// length that the last plaintext block's last byte gives (only that byte is judged, 1 to 16).
class CSeedCbc
{
public:
    static constexpr int kDecrypt = 0;
    static constexpr int kEncrypt = 1;

    CSeedCbc();
    ~CSeedCbc(); // wipes the key schedule and the last block
    CSeedCbc(const CSeedCbc&) = delete;
    CSeedCbc& operator=(const CSeedCbc&) = delete;

    // Starts a run in `direction` with a 16-byte key and IV.
    bool Init(int direction, const unsigned char* key, const unsigned char* iv);
    // Runs length bytes; out receives every complete block so far (room for length + 16 bytes);
    // a part block is carried over to the next call.
    bool Update(const unsigned char* in, int length, unsigned char* out, int* outLength);
    // Decrypt: no part block may be left and a block must have been produced; padLength = the last
    // plaintext byte, which must be 1 to 16 (nothing is written to out). Encrypt: writes the PKCS#7
    // padded last block to out (16 bytes room) and sets padLength to its size.
    bool Final(unsigned char* out, int* padLength);

private:
    evp_cipher_ctx_st* m_ctx;
    int m_direction = kDecrypt;
    unsigned char m_last[kSeedBlockSize] = {};
    bool m_haveLast = false;
};

// Decrypts a served file into target: the plaintext bytes written, 0 on failure. The source size
// must be a non-zero multiple of 16, checked before the target is created; the padding length is
// the last plaintext byte (1 to 16, the other padding bytes are not examined). Streams the file;
// a target written in part stays on disk.
long long DecryptFileSeedCbc(const unsigned char* key, const unsigned char* iv, const std::string& source,
                             const std::string& target);

// The check of every queued file in the context's work folder, in queue order: NAME read again from
// version.ini; the served file (under its download name, UpdateContext::DownloadPath) has the SHA-1
// HASH1 exactly; decrypted with the update-file key (SECURE UPDATEFILEKEY, also the IV) into
// name + "_", flushed to disk; its SHA-1 equals HASH2; the served file is deleted and the "_" file
// renamed to the file's own name (taking GFInstallMode of its installed namesake). In the updater
// the checked "BrokerUpdate" then gets its proof (shared/common/UpdaterProof.h). So a file carries
// its own name only once it passed. 1 when all passed, 0 at the first failure (and at once without
// the key).
int CheckFileIntegrity(const UpdateContext& context);
