/*
 * Implements the GF helpers. Error records (four-character code, 64-byte message, CR) are built
 * from the code table or from server text into caller buffers of 70 bytes, and each one is logged
 * at level W. Transaction unique numbers come from a prefix and a counter that share one mutex and
 * are saved to the registry. The rest are bounded conversions (printf into fixed fields, digits,
 * amounts, stamps, hex, Base64), FS-field byte searches, the LRC and buffer wiping. Until
 * GFSetTransUniqueState runs, the prefix is six blanks and the counter 0, so the first number ends
 * in 000000 and the next in 000001.
 */
#include "relay/core/CommonFn.h"

#include "platform/Clock.h"
#include "relay/core/Log.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

constexpr char kCr = 0x0D;
constexpr unsigned char kFs = 0x1C;
constexpr std::size_t kFieldScratchSize = 1536;
// Counters from 999991 to 999999 wrap: 999990 is followed by 999991, and 999991 is followed by 1.
constexpr DWORD kTransCounterLast = 999990; // the last number followed by its successor
constexpr DWORD kTransCounterMax = 999999;  // the largest that fits six digits

// Guards the prefix and the counter together, so that handing out a number and advancing the
// counter happen as one step.
std::mutex g_transMutex;
// Six blanks and a terminator until GFSetTransUniqueState writes exactly six characters.
char g_transPrefix[7] = "      ";
DWORD g_transCounter = 0;

// Logs exactly kErrMsgRecordLen bytes: the CR is included and the trailing zero is not.
void LogRecord(const char* function, int line, const char* out)
{
    WriteLogData('W', function, line, "오류 메시지"_cp, out, kErrMsgRecordLen);
}

// Code field and message field already prepared: writes the 70 bytes.
void WriteRecord(const char code[4], const char* message, std::size_t messageLength, char* out)
{
    // The code is four characters without a terminator. The message is cut at 64 bytes and
    // blank-filled, so "ABC" with length 3 gives 3 bytes and 61 blanks. The CR goes at 68 and a
    // zero at 69, so out must hold 70 bytes.
    std::memcpy(out + kErrMsgCodeOffset, code, kErrMsgCodeWidth);
    std::size_t n = std::min<std::size_t>(messageLength, kErrMsgTextWidth);
    std::memcpy(out + kErrMsgTextOffset, message, n);
    std::memset(out + kErrMsgTextOffset + n, ' ', kErrMsgTextWidth - n);
    out[kErrMsgCrOffset] = kCr;
    out[kErrMsgRecordLen] = '\0';
}

void WriteCodeRecord(int code, const char* message, char* out)
{
    // A negative code, or one above 9999, would need more than four characters, so it is written
    // as 9999.
    if (code < 0 || code > 9999)
        code = 9999;
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04d", code);
    // A null message gives a text field of 64 blanks.
    if (!message)
        message = "";
    WriteRecord(digits, message, std::strlen(message), out);
}

int VFieldPrintf(char* dest, std::size_t destSize, const char* format, va_list ap)
{
    char scratch[kFieldScratchSize];
    // Formats into scratch first, so dest never receives a partial text or a terminator. n equal
    // to destSize is accepted because no zero is copied: an 11-character text fits an 11-byte
    // field. A null format counts as empty and yields 0.
    int n = std::vsnprintf(scratch, sizeof scratch, format ? format : "", ap);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof scratch || static_cast<std::size_t>(n) > destSize ||
        (n > 0 && !dest)) {
        QXLOG('E', "GFFieldPrintf", "field does not fit [%d > %zu]", n, destSize);
        return -1;
    }
    std::memcpy(dest, scratch, static_cast<std::size_t>(n));
    return n;
}

// '0'..'9' give 0..9, 'A'..'F' give 10..15 by subtracting 0x37, and lower case gives the same by
// subtracting 0x57 ('b' is 0x62 - 0x57 = 11). Characters are not checked.
int HexNibble(unsigned char c)
{
    if (c < 0x30)
        return c & 0x0F;
    if (c <= 0x39)
        return c - 0x30;
    if (c <= 0x46)
        return c - 0x37;
    return c - 0x57;
}

// The index is the 6-bit value, so 'A' is 0 and '/' is 63.
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// '=' also maps to -1, so the decoder tests for it before calling this.
int Base64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// The 64-byte buffer keeps snprintf from cutting the text. Only the first 14 characters are
// copied, then a zero.
void FormatStamp(const qx::LocalTime& t, char* out)
{
    char text[64];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    std::memcpy(out, text, 14);
    out[14] = '\0';
}

} // namespace

// The default branch always returns the same literal, so GFRejectMsg can spot an unknown code by
// comparing pointers.
const char* GFErrText(int code)
{
    switch (code) {
    case 8100:
        return "무결성 오류.  1500-0000 전화 요망"_cp;
    case 8101:
        return "리더기 정보 오류.  재 시도 요망"_cp;
    case 8102:
        return "내부 처리 중.  재 시도 요망"_cp;
    case 8103:
        return "데몬 명령 처리 중! 잠시 후 요청 요망"_cp;
    case 8104:
        return "리더기 연결 오류! 확인 요망"_cp;
    case 8105:
        return "리더기 정보 요청 오류! 리더기 확인 요망"_cp;
    case 8106:
        return "데몬 명령 요청 구분자 오류"_cp;
    case 8107:
        return "데몬 처리 전체 시간 초과 오류"_cp;
    case 8201:
        return "전문 메시지 종류 오류"_cp;
    case 8202:
        return "송/수신 전문 체크 오류"_cp;
    case 8203:
        return "송/수신 전문 생성 오류"_cp;
    case 8204:
        return "기능 처리 설정 값 체크 오류"_cp;
    case 8205:
        return "화면 처리 전체 TIME-OUT 오류"_cp;
    case 8206:
        return "메시지 절차 미 정의 오류"_cp;
    case 8207:
        return "메시지 처리 순서 오류"_cp;
    case 8208:
        return "사용자 요청 종료 처리"_cp;
    case 8209:
        return "내부 처리 횟수 초과 오류"_cp;
    case 8211:
        return "데몬 내부 처리중 데이터 체크/취득 오류"_cp;
    case 8300:
        return "시리얼 통신 OPEN ERROR"_cp;
    case 8301:
        return "시리얼 통신 오류"_cp;
    case 8302:
        return "시리얼 통신 타임 아웃 오류"_cp;
    case 8401:
        return "소켓 통신 송/수신 오류"_cp;
    case 8402:
        return "망 불안 승인 후 자동 취소 처리 됨"_cp;
    case 8403:
        return "망 불안 승인오류(거래확인 요망)"_cp;
    case 8404:
        return "HOST 강제 종료됨(재 거래 요망)"_cp;
    case 8405:
        return "HOST 데이터 수신 오류"_cp;
    case 8406:
        return "소켓 수신전문 길이 오류"_cp;
    case 8407:
        return "결과 조회 확인(재 거래 요망)"_cp;
    case 8408:
        return "소켓 수신 데이터 체크 오류"_cp;
    default:
        return "미 정의 오류"_cp;
    }
}

void GFSetErrMsg(int code, const char* message, char* out)
{
    if (!out)
        return;
    WriteCodeRecord(code, message, out);
    LogRecord("GFSetErrMsg", __LINE__, out);
}

void GFSetErrMsg(const char* codeText, int codeLength, const char* message, int messageLength, char* out)
{
    if (!out)
        return;
    if (codeLength < 1 || codeLength > 4)
        codeLength = 4;
    // glibc's "%04.4s" pads with blanks; the record wants the code filled with '0' on the left.
    std::size_t codeChars = codeText ? strnlen(codeText, static_cast<std::size_t>(codeLength)) : 0;
    // strnlen stops at a zero byte, so codeText "12" with codeLength 4 gives codeChars 2; the two
    // bytes are copied to the right end, which yields "0012".
    char code[4] = {'0', '0', '0', '0'};
    std::memcpy(code + (4 - codeChars), codeText, codeChars);
    // A null message or a messageLength of 0 or less gives an all-blank text field.
    std::size_t messageChars =
        (message && messageLength > 0) ? strnlen(message, static_cast<std::size_t>(messageLength)) : 0;
    WriteRecord(code, message ? message : "", messageChars, out);
    LogRecord("GFSetErrMsg", __LINE__, out);
}

int GFRejectMsg(char* out, int code)
{
    if (!out)
        return kErrMsgRecordLen;
    const char* text = GFErrText(code);
    // The pointer returned for -1 is the default text, so a match means the code is not in the
    // table.
    if (text == GFErrText(-1))
        code = 9999; // not in the table
    WriteCodeRecord(code, text, out);
    LogRecord("GFRejectMsg", __LINE__, out);
    return kErrMsgRecordLen;
}

void GFSetTransUniqueState(const char* prefix, DWORD counter)
{
    std::lock_guard lock(g_transMutex);
    // The prefix is cut or blank-padded to exactly six characters. A null prefix gives six blanks.
    std::snprintf(g_transPrefix, sizeof g_transPrefix, "%-6.6s", prefix ? prefix : "");
    g_transCounter = counter;
}

DWORD GFGetTransUniqueCounter()
{
    std::lock_guard lock(g_transMutex);
    return g_transCounter;
}

void GFTransUniqueNo(char* out)
{
    DWORD next = 0;
    {
        std::lock_guard lock(g_transMutex);
        DWORD n = g_transCounter;
        if (n > kTransCounterMax)
            n = 1; // a hand-edited value of seven digits would overrun the field
        if (out) {
            char digits[8];
            std::snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(n));
            std::memcpy(out, g_transPrefix, 6);
            std::memcpy(out + 6, digits, 6);
        }
        // Example: a counter of 41 writes "000041" and stores 42. A counter of 0 writes "000000"
        // and stores 1.
        next = (n >= 1 && n <= kTransCounterLast) ? n + 1 : 1;
        g_transCounter = next;
    }
    // The registry is written after the lock is released. When the write fails it is only logged,
    // and the counter in memory has already moved on.
    if (!GFSetRegDword(REG_DWORD, kRegKeyInfo, "TRANSUNIQUENO", next, 1))
        QXLOG('F', "GFTransUniqueNo", "POS 전문관리번호 저장 오류"_cp);
}

int GFFieldPrintf(char* dest, std::size_t destSize, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = VFieldPrintf(dest, destSize, format, ap);
    va_end(ap);
    return n;
}

namespace qx::fielddetail {

// Same work as GFFieldPrintf. QXFIELD reaches it after checking the format at compile time.
int FieldPrintfChecked(char* dest, std::size_t destSize, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = VFieldPrintf(dest, destSize, format, ap);
    va_end(ap);
    return n;
}

} // namespace qx::fielddetail

int GFDigitsToInt(const char* text, int count)
{
    if (!text || count < 1)
        return 0;
    // Unsigned arithmetic: an over-long field wraps instead of overflowing.
    unsigned int value = 0;
    // Only the low four bits of each byte count, so "0123" gives 123 and "1 2" gives 102.
    for (int i = 0; i < count; ++i)
        value = value * 10u + (static_cast<unsigned char>(text[i]) & 0x0Fu);
    return static_cast<int>(value);
}

char* GFFormatAmount(char* out, std::size_t outSize, double amount)
{
    if (!out || outSize == 0)
        return out;
    out[0] = '\0';
    if (!std::isfinite(amount))
        amount = 0;
    char digits[400];
    // %.0f rounds to whole units, and 400 bytes hold the largest finite double. A non-finite
    // amount has already become 0, which gives "0.".
    int n = std::snprintf(digits, sizeof digits, "%.0f", std::fabs(amount));
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof digits)
        return out;
    std::string text;
    if (amount < 0)
        text += '-';
    // A comma goes before index i when n - i digits remain and that number is a multiple of three.
    // For 1234567 (n = 7) commas go before i = 1 and i = 4, giving "1,234,567.".
    for (int i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0)
            text += ',';
        text += digits[i];
    }
    text += '.';
    // Room is also needed for the terminator. When it does not fit, out stays the empty string
    // written at the start.
    if (text.size() + 1 > outSize)
        return out;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

char* GFGetNowTime(char* out)
{
    // With a null out the clock is not read, and null is returned.
    if (out)
        FormatStamp(qx::NowLocal(), out);
    return out;
}

int GFCheckDeadline(const char* deadline)
{
    // A missing deadline counts as reached.
    if (!deadline)
        return 1;
    char limit[16];
    FormatStamp(qx::ToLocal(qx::Now() + std::chrono::seconds(10)), limit);
    // The comparison is by string, which works because both sides are 14 fixed-width digits. With
    // now at 12:00:00 the limit is 12:00:10, so a deadline of 12:00:05 gives 1 and one of 12:00:20
    // gives 0.
    return std::strncmp(deadline, limit, 14) <= 0 ? 1 : 0;
}

std::string GFTrimText(std::string_view text)
{
    constexpr std::string_view kWhite = " \t\r\n\v\f";
    const std::size_t first = text.find_first_not_of(kWhite);
    if (first == std::string_view::npos)
        return {};
    // find_last_not_of cannot return npos here, because a non-white character was found at first.
    return std::string(text.substr(first, text.find_last_not_of(kWhite) - first + 1));
}

char* GFPadLeft(char* out, int width, const char* text, char fill)
{
    if (!out)
        return out;
    std::size_t len = text ? std::strlen(text) : 0;
    // Returns the empty string for a negative width, an empty or null text, or a text longer than
    // width. out needs width + 1 bytes.
    if (width < 0 || len == 0 || len > static_cast<std::size_t>(width)) {
        out[0] = '\0';
        return out;
    }
    std::size_t pad = static_cast<std::size_t>(width) - len;
    std::memset(out, fill, pad);
    std::memcpy(out + pad, text, len);
    out[width] = '\0';
    return out;
}

int GFHexToBin(void* out, std::size_t outSize, const char* hex, int hexLength)
{
    if (!out || !hex || hexLength < 2)
        return 0;
    // An odd hexLength drops the last character: "ABC" gives the single byte 0xAB.
    std::size_t count = static_cast<std::size_t>(hexLength) / 2;
    if (count > outSize)
        return 0;
    auto* dst = static_cast<unsigned char*>(out);
    for (std::size_t i = 0; i < count; ++i) {
        unsigned hi = static_cast<unsigned>(HexNibble(static_cast<unsigned char>(hex[2 * i])));
        unsigned lo = static_cast<unsigned>(HexNibble(static_cast<unsigned char>(hex[2 * i + 1])));
        dst[i] = static_cast<unsigned char>(((hi << 4) + lo) & 0xFFu);
    }
    return static_cast<int>(count);
}

int GFBinToHex(char* out, std::size_t outSize, const void* bytes, int count)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    if (!out || !bytes || count < 1)
        return 0;
    std::size_t need = 2 * static_cast<std::size_t>(count);
    if (need > outSize)
        return 0;
    const auto* src = static_cast<const unsigned char*>(bytes);
    for (int i = 0; i < count; ++i) {
        out[2 * i] = kDigits[src[i] >> 4];
        out[2 * i + 1] = kDigits[src[i] & 0x0F];
    }
    return static_cast<int>(need);
}

int GFBase64Encode(const void* in, int length, char* out, int outSize)
{
    if (!out || outSize < 1)
        return 0;
    // The buffer is zero-filled before any other check, so every refusal after this point leaves
    // an empty text.
    std::memset(out, 0, static_cast<std::size_t>(outSize));
    if (!in || length < 1)
        return 0;
    // The size is computed in long long so that it cannot overflow. Example: length 5 needs 4 * 2
    // + 1 = 9 bytes, which is 8 characters and a zero.
    const long long need = 4LL * ((length + 2LL) / 3) + 1;
    if (need > outSize)
        return 0;
    const auto* src = static_cast<const unsigned char*>(in);
    int o = 0;
    int i = 0;
    // Handles whole three-byte groups here. A remainder of one or two bytes gets "==" or "="
    // padding below.
    for (; i + 2 < length; i += 3) {
        unsigned v = (unsigned(src[i]) << 16) | (unsigned(src[i + 1]) << 8) | src[i + 2];
        out[o++] = kBase64Alphabet[(v >> 18) & 0x3F];
        out[o++] = kBase64Alphabet[(v >> 12) & 0x3F];
        out[o++] = kBase64Alphabet[(v >> 6) & 0x3F];
        out[o++] = kBase64Alphabet[v & 0x3F];
    }
    if (length - i == 1) {
        unsigned v = unsigned(src[i]) << 16;
        out[o++] = kBase64Alphabet[(v >> 18) & 0x3F];
        out[o++] = kBase64Alphabet[(v >> 12) & 0x3F];
        out[o++] = '=';
        out[o++] = '=';
    } else if (length - i == 2) {
        unsigned v = (unsigned(src[i]) << 16) | (unsigned(src[i + 1]) << 8);
        out[o++] = kBase64Alphabet[(v >> 18) & 0x3F];
        out[o++] = kBase64Alphabet[(v >> 12) & 0x3F];
        out[o++] = kBase64Alphabet[(v >> 6) & 0x3F];
        out[o++] = '=';
    }
    out[o] = '\0';
    return o;
}

int GFBase64Decode(const char* in, int length, void* out, int outSize)
{
    if (!out || outSize < 1)
        return 0;
    std::memset(out, 0, static_cast<std::size_t>(outSize));
    auto* dst = static_cast<unsigned char*>(out);
    int count = 0;
    int v[4] = {0, 0, 0, 0};
    int filled = 0;
    // Emits the first `bytes` bytes of the collected group; false when out is too small.
    auto emit = [&](int bytes) {
        // The + 1 keeps room for the zero that is written after the last byte.
        if (count + bytes + 1 > outSize)
            return false;
        const unsigned char b[3] = {static_cast<unsigned char>((v[0] << 2) | (v[1] >> 4)),
                                    static_cast<unsigned char>(((v[1] & 0x0F) << 4) | (v[2] >> 2)),
                                    static_cast<unsigned char>(((v[2] & 0x03) << 6) | v[3])};
        for (int k = 0; k < bytes; ++k)
            dst[count++] = b[k];
        return true;
    };
    for (int i = 0; in && i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        if (c == '=')
            break; // the end of the data, wherever it stands in a group
        int value = Base64Value(c);
        if (value < 0)
            return 0;
        v[filled++] = value;
        // Every four characters give three bytes. The group is cleared so that a partial group at
        // the end is padded with zero bits.
        if (filled == 4) {
            if (!emit(3))
                return 0;
            filled = 0;
            v[0] = v[1] = v[2] = v[3] = 0;
        }
    }
    // Two leftover characters give one byte and three give two. A single leftover character
    // carries only six bits and is dropped.
    if (filled == 2 && !emit(1))
        return 0;
    if (filled == 3 && !emit(2))
        return 0;
    dst[count] = '\0';
    return count;
}

int GFFindByte(const void* buffer, int byte, int length)
{
    if (!buffer || length < 1)
        return 0;
    const void* hit = std::memchr(buffer, static_cast<unsigned char>(byte), static_cast<std::size_t>(length));
    // The offset plus one is returned, so that 0 can mean "not found".
    return hit ? static_cast<int>(static_cast<const unsigned char*>(hit) - static_cast<const unsigned char*>(buffer)) +
                     1
               : 0;
}

int GFFindFS(const void* buffer, int length)
{
    return GFFindByte(buffer, kFs, length);
}

// Example: for "AB<FS>CD<FS>EF" with fieldCount 1 and byte 'D', the first FS is at position 3, so
// offset is 3. 'D' is at position 2 of the rest, so the call returns 2 with partOffset 3, and the
// absolute index is 3 + 2 - 1 = 4.
int GFFindFieldChar(const void* buffer, int length, int fieldCount, int byte, int& partOffset)
{
    if (!buffer || length < 1)
        return 0;
    const auto* p = static_cast<const unsigned char*>(buffer);
    int offset = 0;
    // A fieldCount of 0 or less skips nothing and searches the whole buffer.
    for (int f = 0; f < fieldCount; ++f) {
        int pos = GFFindFS(p + offset, length - offset);
        if (pos == 0)
            return 0;
        offset += pos;
    }
    int pos = GFFindByte(p + offset, byte, length - offset);
    if (pos == 0)
        return 0;
    partOffset = offset;
    return pos;
}

BYTE GFGetLRC(const void* bytes, int count)
{
    // A null or empty input gives 0, which is the XOR of no bytes.
    if (!bytes || count < 1)
        return 0;
    const auto* p = static_cast<const unsigned char*>(bytes);
    BYTE lrc = 0;
    for (int i = 0; i < count; ++i)
        lrc ^= p[i];
    return lrc;
}

void GFWipeBuffer(void* buffer, std::size_t size)
{
    if (!buffer)
        return;
    // Whole-buffer stores, each pass kept by a compiler barrier that counts as reading the buffer
    // (byte-wise volatile stores cost several microseconds per 4 KB buffer).
    for (int v : {0x00, 0xFF, 0x00}) {
        std::memset(buffer, v, size);
        asm volatile("" : : "r"(buffer) : "memory");
    }
}
