// Common helpers of the main program (the GF functions): error records and the standard code
// table, the transaction unique number, fixed-width fields, amounts, time stamps and the deadline
// rule, hex and Base64, byte searches in FS-separated telegrams and the LRC of device frames.
// Also brings in the registry and file helpers so that callers see every GF function.
// Conversions that write into a caller's buffer take its size and refuse rather than overrun it.
#pragma once

#include "platform/CpLiteral.h"
#include "platform/WinTypes.h"
#include "shared/common/FileFn.h"
#include "shared/common/RegistryFn.h"

#include <cstddef>
#include <string>
#include <string_view>

// ErrMsgRecord: 4-character code, 64-byte message (blank-padded, cut), CR; a zero byte follows in
// memory, so a receiving buffer holds at least kErrMsgBufferSize bytes.
inline constexpr int kErrMsgCodeOffset = 0;
inline constexpr int kErrMsgCodeWidth = 4;
inline constexpr int kErrMsgTextOffset = 4;
inline constexpr int kErrMsgTextWidth = 64;
inline constexpr int kErrMsgCrOffset = 68;
inline constexpr int kErrMsgRecordLen = 69;
inline constexpr int kErrMsgBufferSize = 70;

// "%04d%-64.64s" + CR + zero into out (70 bytes); logged at level W. A code outside 0..9999 (it
// would not fit its four characters) is written as 9999.
void GFSetErrMsg(int code, const char* message, char* out);
// The server/device form: the first codeLength (1..4, else 4) characters of codeText, right-aligned
// and filled with '0' on the left, then the first messageLength bytes of message (need not be
// terminated; a zero byte ends it), blank-padded and cut at 64, CR and zero. Logged at level W.
void GFSetErrMsg(const char* codeText, int codeLength, const char* message, int messageLength, char* out);
// The record of a standard code with the table's text (9999 for a code not in the table); 69.
int GFRejectMsg(char* out, int code);
// The table's CP949 text of a standard code; the 9999 text for any other code.
const char* GFErrText(int code);

// Transaction unique number: 6-character prefix (FIXPOSUNIQUENO) and 6-digit counter.
inline constexpr int kTransUniqueNoLen = 12;
// Set by the settings load: the prefix ("%-6.6s") and the counter the next call uses.
void GFSetTransUniqueState(const char* prefix, DWORD counter);
DWORD GFGetTransUniqueCounter();
// Writes the 12 characters into out when out is not null (no terminator), then advances the counter
// (n + 1 for 1 <= n <= 999990, else 1) in memory and, forced, in TRANSUNIQUENO. A counter above
// 999999 (only by hand-editing) does not fit six digits: it is taken as 1.
void GFTransUniqueNo(char* out);

// printf into a 1536-byte scratch buffer, then the characters (no terminator) into dest; the bytes
// after the field stay. Returns the characters written, or -1 and writes nothing when the text does
// not fit destSize or the scratch buffer. Prefer QXFIELD, which checks the format.
int GFFieldPrintf(char* dest, std::size_t destSize, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Value of count characters taken by their low four bits (a blank counts as 0).
int GFDigitsToInt(const char* text, int count);
// "-", the digits grouped by "," in threes, then "."; out is left empty when it does not fit.
char* GFFormatAmount(char* out, std::size_t outSize, double amount);
// Local time "YYYYMMDDhhmmss" and a zero into out (15 bytes); returns out.
char* GFGetNowTime(char* out);
// 1 when the 14-character deadline is not later than now + 10 seconds, else 0.
int GFCheckDeadline(const char* deadline);
// out (width + 1 bytes) = text right-aligned in width, filled with `fill`; empty when text is empty
// or longer than width. Returns out.
char* GFPadLeft(char* out, int width, const char* text, char fill);
// The text without blanks, tabs, CR, LF, VT and FF at both ends.
std::string GFTrimText(std::string_view text);

// hexLength characters to hexLength / 2 bytes (no terminator); 0 and nothing written when out is
// too small. Returns the bytes written.
int GFHexToBin(void* out, std::size_t outSize, const char* hex, int hexLength);
// 2 x count upper-case hex digits (no terminator); 0 and nothing written when out is too small.
int GFBinToHex(char* out, std::size_t outSize, const void* bytes, int count);
// Standard Base64 with "=" padding and a terminating zero; out is zero-filled first. Returns the
// text length; 0 (empty text) when out cannot hold 4 * ceil(length / 3) + 1 bytes.
int GFBase64Encode(const void* in, int length, char* out, int outSize);
// Decodes up to the first "=" (or the end) and writes a zero after the bytes; out is zero-filled
// first. Returns the byte count; 0 for a character outside the alphabet (blanks and line breaks
// included) or when out cannot hold the bytes and the zero.
int GFBase64Decode(const char* in, int length, void* out, int outSize);

// 1-based position of the first `byte` among the first length bytes; 0 when absent.
int GFFindByte(const void* buffer, int byte, int length);
// 1-based position of the first FS (0x1C); 0 when absent.
int GFFindFS(const void* buffer, int length);
// Skips fieldCount FS-terminated fields, then finds byte in the rest: its 1-based position in the
// rest, with partOffset set to the rest's offset; 0 (partOffset untouched) when not found.
int GFFindFieldChar(const void* buffer, int length, int fieldCount, int byte, int& partOffset);
// XOR of count bytes.
BYTE GFGetLRC(const void* bytes, int count);
// Overwrites a buffer that held telegram or card data with 0x00, then 0xFF, then 0x00; the stores
// are not optimised away.
void GFWipeBuffer(void* buffer, std::size_t size);

namespace qx::fielddetail {

int FieldPrintfChecked(char* dest, std::size_t destSize, const char* format, ...);

template <FixedString F, class... A> int FieldPrintf(char* dest, std::size_t destSize, const A&... args)
{
    fmt::AssertFormat<F, A...>();
    return FieldPrintfChecked(dest, destSize, fmt::FormatBytes<F>(), fmt::PassArg(args)...);
}

} // namespace qx::fielddetail

// QXFIELD(&buf[20], sizeof buf - 20, "금액:%-11.11s"_cp, amount);
// GFFieldPrintf with the format (plain or _cp literal) checked against the arguments at compile time.
#define QXFIELD(dest, destSize, format, ...)                                                                           \
    ::qx::fielddetail::FieldPrintf<::qx::fmt::FormatOf(format)>((dest), (destSize)__VA_OPT__(, ) __VA_ARGS__)
