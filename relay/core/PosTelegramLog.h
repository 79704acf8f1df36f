// Log writers of the POS telegrams the main window accepts and answers: each dumps one telegram at
// level N from a private copy in which card data and PINs are replaced by "*". Positions count from
// 0 at the telegram code. The caller's bytes are never changed; the copy is wiped before it is freed.
#pragma once

#include <span>
#include <string_view>

namespace telegramlog {

// One masked range: first position and byte count.
struct MaskRange
{
    int first;
    int count;
};

// Extra ranges for one telegram code (or a run of codes, firstCode..lastCode).
struct CodeMask
{
    int firstCode;
    int lastCode;
    MaskRange range;
};

// The four-digit telegram code at `data` (each character by its low four bits); -1 when fewer
// than four bytes exist.
int TelegramCode(const char* data, int length);

// True when the telegram holds `text` at `at` (the service letters of a credit-format telegram).
bool HasTextAt(const char* data, int length, int at, std::string_view text);

// Writes one level-N data line of `length` bytes with the ranges replaced by "*", every range
// clipped at the end of the logged bytes. copySize 0: the copy holds length + 1 bytes; otherwise
// the copy is that many bytes and min(length, copySize) of them are logged. The copy is wiped
// 0x00, 0xFF, 0x00 over its whole size before it is freed.
void DumpMasked(const char* function, const char* title, const char* data, int length, int copySize,
                std::span<const MaskRange> ranges, std::span<const CodeMask> byCode = {}, int code = -1);

} // namespace telegramlog

namespace poslog {

// Requests (title "POS요청전문").
void DmReqLogCredit(const char* telegram, int length);
void DmReqLogCash(const char* telegram, int length);
void DmReqLogMember(const char* telegram, int length);
void DmReqLogPoint(const char* telegram, int length);

// Answers (title "POS응답전문").
void DmResLogCredit(const char* telegram, int length);
void DmResLogCash(const char* telegram, int length);
void DmResLogMember(const char* telegram, int length);
void DmResLogPoint(const char* telegram, int length);
void DmResLogKakao(const char* telegram, int length);

// Any other telegram; direction 1 a request, else an answer. Masks the card and code fields of
// the telegram's own code.
void DmMsgLogEtc(const char* telegram, int length, int direction);

// Chooses the writer by the telegram code: kind 1 a request, kind 0 an answer.
void LogPosTelegram(const char* telegram, int length, int kind);

} // namespace poslog
