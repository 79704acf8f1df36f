// The head every approval telegram begins with (MsgCommonHead, bytes 0 to 95) and the answer head
// the server sends back, whose response code at byte 96 decides success. Builders write the head
// with WriteMsgCommonHead, then their body from byte 96 on.
#pragma once

#include <cstddef>

// Request head: offset and width of each field.
inline constexpr int kHeadCode = 0;
inline constexpr int kHeadCodeWidth = 4;
inline constexpr int kHeadTid = 4;
inline constexpr int kHeadTidWidth = 10;
inline constexpr int kHeadUniqueNo = 14;
inline constexpr int kHeadUniqueNoWidth = 12;
inline constexpr int kHeadSwVersion = 26;
inline constexpr int kHeadSwVersionWidth = 10;
inline constexpr int kHeadSerialNo = 36;
inline constexpr int kHeadSerialNoWidth = 10;
inline constexpr int kHeadCertNo = 46;
inline constexpr int kHeadCertNoWidth = 16;
inline constexpr int kHeadProgramId = 62;
inline constexpr int kHeadProgramIdWidth = 16;
inline constexpr int kHeadTime = 78;
inline constexpr int kHeadTimeWidth = 12;
inline constexpr int kHeadFiller = 90;
inline constexpr int kHeadFillerWidth = 5;
inline constexpr int kHeadPkType = 95;
inline constexpr int kHeadLen = 96; // the entry kind or the body starts here

// The program identification every telegram carries.
inline constexpr const char* kProgramId = "QXVELABROKER2107";

// Answer head, as the jobs read it.
inline constexpr int kAnsMsgType = 0;
inline constexpr int kAnsTid = 4;
inline constexpr int kAnsTidWidth = 10;
inline constexpr int kAnsMsgNo = 14;
inline constexpr int kAnsMsgNoWidth = 12;
inline constexpr int kAnsReply = 96;
inline constexpr int kAnsReplyWidth = 4;
inline constexpr int kAnsMessage = 100;
inline constexpr int kAnsMessageWidth = 36;
inline constexpr int kAnsBody = 136;

// What the head is made of. Text fields are fixed-width characters without terminators.
struct MsgHeadSource
{
    const char* Code = nullptr;       // 4 characters (the request's code or the job's fixed one)
    const char* TerminalId = nullptr; // 10 characters
    int Slot = 0;                     // device slot of the software version, serial and (when CertNo
                                      // is null) certification number; blank when not configured
    const char* CertNo = nullptr;     // when set: the certification number as text, "%-16.16s"
    const char* UniqueNo = nullptr;   // when set: these 12 characters as the transaction unique number,
                                      // so every telegram of one job carries the same one; else a new one
};

// Writes bytes 0 to 95 into a telegram that is already blank-filled (at least kHeadLen bytes):
// code, terminal id, the transaction unique number (the source's, else a new one), the slot's
// versions, certification number, program identification, local time (YYMMDDhhmmss), blanks, "R".
// A null code or terminal id leaves its field blank. The full local time "YYYYMMDDhhmmss" it used
// goes to nowOut (15 bytes) when given, so a body can take the same date.
void WriteMsgCommonHead(char* telegram, const MsgHeadSource& source, char* nowOut = nullptr);

// True when the answer's response code (byte 96) is "0000".
bool IsAnswerSuccess(const char* answer);
