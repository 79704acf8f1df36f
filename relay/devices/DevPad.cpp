/*
 * Implements the sign-pad data operations on one reusable OpenSSL cipher context. DesRun does
 * DES-ECB without padding and resets the context after each call; DesCipher and EncryptSignData
 * build on it. DeriveWorkKey decrypts the stored working key under the stored key-encryption key
 * for every call that needs it, and MakePinBlock forms the format-0 block before encrypting it.
 * CompressSignImage passes the signature through ZeroRunCode and then RunLengthPack, and
 * WriteSignBmp writes it as a 1-bit bitmap.
 */
#include "relay/devices/DevPad.h"

#include "platform/Hex.h"
#include "platform/PrivateFile.h"
#include "relay/core/CommonFn.h"
#include "relay/core/Log.h"
#include "shared/common/CryptoFn.h"
#include "shared/common/RegistryFn.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstring>
#include <string>

namespace {

// Single DES lives in the legacy provider (shared private library context).
const EVP_CIPHER* DesCipherAlgorithm()
{
    const EVP_CIPHER* cipher = GFGetCipher("DES-ECB");
    if (!cipher) {
        // The atomic exchange lets only the first failing call log, whichever thread makes it;
        // later calls still return null.
        static std::atomic<bool> logged{false};
        if (!logged.exchange(true))
            QXLOG('E', "CDevPad::DesCipher", "DES-ECB not available");
    }
    return cipher;
}

bool IsHex16(const std::string& text)
{
    if (text.size() != static_cast<std::size_t>(kPadKeyTextLen))
        return false;
    for (char c : text) {
        if (qx::HexDigitValue(c) < 0)
            return false;
    }
    return true;
}

// One key setting as 16 hex digits; the name only is logged, never the value.
bool ReadKeySetting(const char* name, std::string& text)
{
    text = GFGetRegString(kRegKeySecure, name);
    if (IsHex16(text))
        return true;
    // A malformed value is overwritten before the string is cleared, so the key text does not stay
    // in its buffer.
    OPENSSL_cleanse(text.data(), text.size());
    text.clear();
    QXLOG('E', "CDevPad::ReadKeySetting", "sign-pad key setting missing or malformed [%s]", name);
    return false;
}

bool IsDigits(const char* text, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    return true;
}

// First stage of the compression: non-zero bytes stand for themselves, a run of zero bytes
// becomes pairs 0x00, count (at most 255 each). Returns the length (at most 1536).
int ZeroRunCode(BYTE* out, const BYTE* image)
{
    int n = 0;
    int i = 0;
    while (i < kSignImageSize) {
        if (image[i] != 0) {
            out[n++] = image[i++];
            continue;
        }
        int run = 0;
        while (i < kSignImageSize && image[i] == 0) {
            ++run;
            ++i;
        }
        // Example: a run of 300 zero bytes gives 00 FF, then 00 2D (255 + 45). The longest output
        // comes from single zeros between non-zero bytes: 512 x 2 + 512 = 1536.
        for (; run > 0; run -= 255) {
            out[n++] = 0x00;
            out[n++] = static_cast<BYTE>(run >= 255 ? 255 : run);
        }
    }
    return n;
}

void PutLe16(BYTE* p, unsigned value)
{
    p[0] = static_cast<BYTE>(value & 0xFF);
    p[1] = static_cast<BYTE>((value >> 8) & 0xFF);
}

void PutLe32(BYTE* p, unsigned value)
{
    PutLe16(p, value & 0xFFFF);
    PutLe16(p + 2, value >> 16);
}

} // namespace

// EVP_CIPHER_CTX_new can return null; DesRun then refuses every call.
CDevPad::CDevPad() : m_des(EVP_CIPHER_CTX_new()) {}

CDevPad::~CDevPad()
{
    EVP_CIPHER_CTX_free(m_des);
}

bool CDevPad::DesRun(int mode, const BYTE* in, BYTE* out, int count, const BYTE* key)
{
    const EVP_CIPHER* cipher = DesCipherAlgorithm();
    if (!m_des || !cipher || count < 0 || count % 8 != 0 || (mode != kDesEncrypt && mode != kDesDecrypt))
        return false;
    int written = 0;
    int tail = 0;
    // Padding is off, so the output is exactly count bytes, and the final length check rejects any
    // other result. A zero count skips the update but still runs init and final.
    bool ok = EVP_CipherInit_ex2(m_des, cipher, key, nullptr, mode == kDesEncrypt ? 1 : 0, nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(m_des, 0) == 1 &&
              (count == 0 || EVP_CipherUpdate(m_des, out, &written, in, count) == 1) &&
              EVP_CipherFinal_ex(m_des, out + written, &tail) == 1 && written + tail == count;
    // the reset cleanses the key schedule
    EVP_CIPHER_CTX_reset(m_des);
    return ok;
}

int CDevPad::DesCipher(int mode, const BYTE* input, const BYTE* key, BYTE* output)
{
    if (!input || !key || !output)
        return 0;
    // Works into a local block and copies out only on success, so output keeps its contents on
    // failure.
    BYTE block[8];
    CWiper wipeBlock(block, sizeof block);
    if (!DesRun(mode, input, block, 8, key))
        return 0;
    std::memcpy(output, block, sizeof block);
    return 1;
}

bool CDevPad::DeriveWorkKey(BYTE* workKey)
{
    std::string workText;
    std::string kekText;
    BYTE encrypted[8];
    BYTE kek[8];
    CWiper wipeEncrypted(encrypted, sizeof encrypted);
    CWiper wipeKek(kek, sizeof kek);
    // The steps short-circuit in order: both settings are read, each is converted to 8 bytes, then
    // the working key is decrypted under the key-encryption key. The texts are wiped below
    // whichever step failed.
    bool ok = ReadKeySetting(kRegPadWorkKey, workText) && ReadKeySetting(kRegPadKek, kekText) &&
              GFHexToBin(encrypted, sizeof encrypted, workText.data(), kPadKeyTextLen) == 8 &&
              GFHexToBin(kek, sizeof kek, kekText.data(), kPadKeyTextLen) == 8 &&
              DesCipher(kDesDecrypt, encrypted, kek, workKey) == 1;
    OPENSSL_cleanse(workText.data(), workText.size());
    OPENSSL_cleanse(kekText.data(), kekText.size());
    return ok;
}

int CDevPad::EncryptSignData(BYTE* buffer, int length)
{
    if (!buffer || length < 0)
        return 0;
    BYTE workKey[8];
    CWiper wipeKey(workKey, sizeof workKey);
    if (!DeriveWorkKey(workKey))
        return 0;
    // Example: length 21 gives whole 16, so bytes 16 to 20 stay in clear. A length under 8 gives
    // count 0, which still needs the key and returns 1.
    int whole = length - length % 8;
    return DesRun(kDesEncrypt, buffer, buffer, whole, workKey) ? 1 : 0;
}

int CDevPad::MakePinBlock(char* out16, const char* pin, const char* cardNo, int pinLength)
{
    if (!out16 || !pin || !cardNo || pinLength < 1 || pinLength > 14)
        return 0;
    // the digit check stops at the first non-digit, so a short PIN text is not read past its end
    if (!IsDigits(pin, static_cast<std::size_t>(pinLength)))
        return 0;
    std::size_t cardLength = std::strlen(cardNo);
    if (cardLength == 0 || !IsDigits(cardNo, cardLength))
        return 0;

    char pinField[17];
    char accountField[17];
    BYTE pinBytes[8];
    BYTE accountBytes[8];
    BYTE block[8];
    BYTE workKey[8];
    BYTE encrypted[8];
    CWiper wipePinField(pinField, sizeof pinField);
    CWiper wipePinBytes(pinBytes, sizeof pinBytes);
    CWiper wipeAccountField(accountField, sizeof accountField);
    CWiper wipeAccountBytes(accountBytes, sizeof accountBytes);
    CWiper wipeBlock(block, sizeof block);
    CWiper wipeKey(workKey, sizeof workKey);
    CWiper wipeEncrypted(encrypted, sizeof encrypted);

    // PIN field: length in two decimal digits, the digits, "F" up to 16 characters
    std::memset(pinField, 'F', 16);
    // Example: PIN "1234" gives "041234FFFFFFFFFF"; 14 digits fill all 16 characters with no F.
    pinField[0] = static_cast<char>('0' + pinLength / 10);
    pinField[1] = static_cast<char>('0' + pinLength % 10);
    std::memcpy(pinField + 2, pin, static_cast<std::size_t>(pinLength));
    // account field: "0000", the 12 digits before the check digit; a short number as it stands
    std::memset(accountField, '0', 16);
    // Example: "4123456789012345" copies the 12 digits "345678901234" from index 3, dropping the
    // final 5, while "12345" gives "0000123450000000".
    if (cardLength > 12)
        std::memcpy(accountField + 4, cardNo + cardLength - 13, 12);
    else
        std::memcpy(accountField + 4, cardNo, cardLength);
    if (GFHexToBin(pinBytes, sizeof pinBytes, pinField, 16) != 8 ||
        GFHexToBin(accountBytes, sizeof accountBytes, accountField, 16) != 8)
        return 0;
    // The XOR of the two 8-byte fields is the clear PIN block that gets encrypted.
    for (int i = 0; i < 8; ++i)
        block[i] = static_cast<BYTE>(pinBytes[i] ^ accountBytes[i]);

    if (!DeriveWorkKey(workKey) || DesCipher(kDesEncrypt, block, workKey, encrypted) != 1)
        return 0;
    char hex[16];
    if (GFBinToHex(hex, sizeof hex, encrypted, 8) != 16)
        return 0;
    std::memcpy(out16, hex, sizeof hex);
    return 1;
}

bool CDevPad::GetPadKeyText(char* out16)
{
    if (!out16)
        return false;
    std::string text;
    if (!ReadKeySetting(kRegPadWorkKey, text))
        return false;
    for (int i = 0; i < kPadKeyTextLen; ++i) {
        char c = text[static_cast<std::size_t>(i)];
        // Only a to f are upper-cased; IsHex16 has already ensured that everything else is a digit
        // or A to F.
        out16[i] = (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return true;
}

int CDevPad::RunLengthPack(BYTE* output, const BYTE* input, int length)
{
    if (!output || !input || length <= 0)
        return 0;
    int n = 0;
    int i = 0;
    while (i < length) {
        int run = 1;
        while (i + run < length && run < 127 && input[i + run] == input[i])
            ++run;
        // Two or more equal bytes become the count and the byte, so AA AA AA gives 03 AA; runs are
        // cut at 127.
        if (run >= 2) {
            output[n++] = static_cast<BYTE>(run);
            output[n++] = input[i];
            i += run;
            continue;
        }
        // literal: stop before a byte that would make three equal bytes in a row
        int j = i + 1;
        while (j - i < 127 && j < length && !(j - i >= 2 && input[j] == input[j - 1] && input[j - 1] == input[j - 2]))
            ++j;
        // leave a run that begins inside the literal to a run record
        while (j < length && j - i > 1 && input[j] == input[j - 1])
            --j;
        int count = j - i;
        // The head runs from 0xFF for one byte to 0x81 for 127, so it never collides with a run
        // count of 2 to 127.
        output[n++] = static_cast<BYTE>(256 - count);
        std::memcpy(output + n, input + i, static_cast<std::size_t>(count));
        n += count;
        i = j;
    }
    return n;
}

int CDevPad::CompressSignImage(BYTE* output, int outputSize, const BYTE* image)
{
    if (!output || !image)
        return 0;
    BYTE zeroRun[1536];
    // Both buffers are sized to the worst cases, 1536 and 1536 + 13 = 1549, so total is at most
    // 1551.
    BYTE packed[RunLengthPackBound(1536)];
    int codeLength = ZeroRunCode(zeroRun, image);
    int packedLength = RunLengthPack(packed, zeroRun, codeLength);
    int total = 2 + packedLength;
    if (total > outputSize) {
        QXLOG('E', "CDevPad::CompressSignImage", "compressed signature does not fit [%d > %d]", total, outputSize);
        return 0;
    }
    // "%04d" of the zero-run length, two decimal digits per byte
    output[0] = static_cast<BYTE>(((codeLength / 1000) << 4) | (codeLength / 100 % 10));
    output[1] = static_cast<BYTE>(((codeLength / 10 % 10) << 4) | (codeLength % 10));
    std::memcpy(output + 2, packed, static_cast<std::size_t>(packedLength));
    return total;
}

int CDevPad::WriteSignBmp(const BYTE* image, const char* path)
{
    if (!image || !path)
        return 0;
    BYTE file[kSignBmpFileSize] = {};
    file[0] = 'B';
    file[1] = 'M';
    PutLe32(file + 2, kSignBmpFileSize);
    // 62 = 14-byte file header + 40-byte info header + two 4-byte palette entries. Planes (1) and
    // bits per pixel (1) go at 26 and 28, the image size at 34 and the resolution fields at 38 and
    // 42.
    PutLe32(file + 10, 62);
    PutLe32(file + 14, 40);
    PutLe32(file + 18, kSignImageWidth);
    PutLe32(file + 22, kSignImageHeight);
    PutLe16(file + 26, 1);
    PutLe16(file + 28, 1);
    PutLe32(file + 34, kSignImageSize);
    PutLe32(file + 38, 3780);
    PutLe32(file + 42, 3780);
    // palette: 0 black, 1 white; the bytes are inverted, so signature points come out black
    file[58] = 0xFF;
    file[59] = 0xFF;
    file[60] = 0xFF;
    const int rowBytes = kSignImageWidth / 8;
    for (int k = 0; k < kSignImageHeight; ++k) {
        // A BMP with a positive height stores the bottom row first, so file row k takes image row
        // 63 - k. 16 bytes per row is already a multiple of 4, so no row padding is needed.
        const BYTE* src = image + (kSignImageHeight - 1 - k) * rowBytes;
        BYTE* dst = file + 62 + k * rowBytes;
        for (int b = 0; b < rowBytes; ++b)
            dst[b] = static_cast<BYTE>(~src[b]);
    }
    // the customer's signature: the user's alone, whatever the umask
    return qx::WritePrivateFile(path, file, sizeof file) ? 1 : 0;
}
