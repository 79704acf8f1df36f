// The shared-memory command block through which the POS-side module and the HTTP front end hand
// one request at a time to the main window and read its answer. Fixed-width text, no terminators.
#pragma once

#include <cstddef>

inline constexpr const char* kCommandBlockName = "VelaPosSecureDmMap_Exe_Pexon_160117";
inline constexpr std::size_t kCommandBlockSize = 4121;
inline constexpr int kCommandDataSize = 2048;

// Layout: offset and width of each field.
inline constexpr int kCmdKindOffset = 0;   // "Q" request, "P" taken, "S" answer ready
inline constexpr int kCmdStatusOffset = 1; // "R" answer telegram, "E" error record
inline constexpr int kCmdTypeOffset = 2;   // "M" payment, "A" device function
inline constexpr int kCmdDateOffset = 3;   // deadline YYYYMMDDhhmmss
inline constexpr int kCmdDateWidth = 14;
inline constexpr int kInMsgLenOffset = 17; // request length, 4 digits
inline constexpr int kInMsgLenWidth = 4;
inline constexpr int kInMsgOffset = 21;       // request telegram
inline constexpr int kOutMsgLenOffset = 2069; // answer length "%04d"
inline constexpr int kOutMsgLenWidth = 4;
inline constexpr int kOutMsgOffset = 2073; // answer telegram or error record

static_assert(kOutMsgOffset + kCommandDataSize == kCommandBlockSize);

// The block as the main window sees its mapped view.
struct CommandBlock
{
    char CmdKind;
    char CmdStatus;
    char CmdType;
    char CmdDate[14];
    char InMsgLen[4];
    char InMsg[2048];
    char OutMsgLen[4];
    char OutMsg[2048];
};

static_assert(sizeof(CommandBlock) == kCommandBlockSize);
static_assert(offsetof(CommandBlock, InMsg) == kInMsgOffset);
static_assert(offsetof(CommandBlock, OutMsgLen) == kOutMsgLenOffset);
