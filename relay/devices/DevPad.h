// Data operations of the sign-pad side: single DES, the pad working key, encryption of signature
// data, the encrypted PIN block, compression of a drawn signature image and the signature bitmap.
// One object per step; it keeps nothing between calls but the (wiped) state of one DES operation.
#pragma once

#include "platform/WinTypes.h"

#include <cstddef>

struct evp_cipher_ctx_st;

// Settings of the sign-pad key material under kRegKeySecure, provisioned at installation (REG_SZ,
// 16 hex digits each).
inline constexpr const char* kRegPadWorkKey = "PADWORKKEY"; // working key, DES-encrypted under PADKEK
inline constexpr const char* kRegPadKek = "PADKEK";         // key-encryption key

// Signature image: 128 x 64 pixels, one bit each, 16 bytes per row from the top, MSB leftmost.
inline constexpr int kSignImageSize = 1024;
inline constexpr int kSignImageWidth = 128;
inline constexpr int kSignImageHeight = 64;
// Largest compressed signature: 2-byte length, 1536 zero-run-coded bytes, 13 literal heads.
inline constexpr int kSignCompressedLimit = 1551;
// Largest compressed signature the callers take: its Base64 text must fit 1532 characters.
inline constexpr int kMaxSignCompressed = 1149;
// Size of the signature bitmap file.
inline constexpr int kSignBmpFileSize = 1086;
// Text width of the encrypted working key as pad and reader frames carry it.
inline constexpr int kPadKeyTextLen = 16;
// Longest output of RunLengthPack for `length` input bytes.
constexpr int RunLengthPackBound(int length)
{
    return length + (length + 126) / 127;
}

class CDevPad
{
public:
    static constexpr int kDesEncrypt = 1;
    static constexpr int kDesDecrypt = 2;

    CDevPad();
    virtual ~CDevPad();
    CDevPad(const CDevPad&) = delete;
    CDevPad& operator=(const CDevPad&) = delete;

    // DES (FIPS 46-3) of one 8-byte block with an 8-byte key, parity bits ignored: mode 1 encrypts,
    // 2 decrypts. 1 on success; 0 (output untouched) for another mode or when DES is unavailable.
    int DesCipher(int mode, const BYTE* input, const BYTE* key, BYTE* output);

    // Encrypts every complete 8-byte block of the buffer in place under the working key (ECB); the
    // last length mod 8 bytes stay. 0 and the buffer unchanged when the key material is missing.
    int EncryptSignData(BYTE* buffer, int length);

    // The ISO 9564-1 format-0 PIN block (length in decimal) encrypted under the working key, as 16
    // upper-case hex characters into out16 (no terminator). pin: pinLength digits (1 to 14);
    // cardNo: a zero-terminated digit text. 0 and out16 untouched when an argument is refused or the
    // key material is missing.
    int MakePinBlock(char* out16, const char* pin, const char* cardNo, int pinLength);

    // The encrypted working key text (16 upper-case hex characters, no terminator) that the pad's
    // PIN and signature requests and the reader's cash-IC requests carry. false (out16 untouched)
    // when the setting is missing or not 16 hex digits.
    static bool GetPadKeyText(char* out16);

    // Packs length bytes into run records (count 2..127, byte) and literal records (-count as a
    // signed byte, then the bytes); returns the output length, at most RunLengthPackBound(length).
    // Reads only the length input bytes.
    static int RunLengthPack(BYTE* output, const BYTE* input, int length);

    // Compresses the 1024 image bytes: "%04d" of the zero-run-coded length packed two digits per
    // byte, then the packed zero-run code. Returns the length, or 0 (nothing written) when it would
    // exceed outputSize; kSignCompressedLimit always suffices, callers pass kMaxSignCompressed.
    static int CompressSignImage(BYTE* output, int outputSize, const BYTE* image);

    // Creates or replaces the 1-bit 128 x 64 bitmap file (signature black on white) at path.
    // 1 when written, 0 when the file cannot be created or written.
    static int WriteSignBmp(const BYTE* image, const char* path);

private:
    // Derives the working key for one call; false when the key material is missing or malformed.
    bool DeriveWorkKey(BYTE* workKey);
    // DES-ECB of count bytes (a multiple of 8) into out under key; in and out may be the same.
    bool DesRun(int mode, const BYTE* in, BYTE* out, int count, const BYTE* key);

    evp_cipher_ctx_st* m_des; // state of one DES operation, reset (and so wiped) after each
};
