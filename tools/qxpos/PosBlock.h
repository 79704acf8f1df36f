// The command block as the POS side sees it: the named mapping the main program creates, its size,
// and the offset and width of every field. All fields are fixed-width text without terminators.
#pragma once

#include "platform/WinTypes.h"

#include <cstddef>

namespace qx::pos {

inline constexpr const char* kBlockName = "VelaPosSecureDmMap_Exe_Pexon_160117";
inline constexpr std::size_t kBlockSize = 4121;

struct BlockField
{
    std::size_t offset;
    std::size_t width;
};

inline constexpr BlockField kCmdKind{0, 1};      // "Q" request written, "P" taken, "S" answer ready
inline constexpr BlockField kCmdStatus{1, 1};    // "R" answer telegram, "E" error record
inline constexpr BlockField kCmdType{2, 1};      // "M" payment, "A" device function
inline constexpr BlockField kCmdDate{3, 14};     // deadline YYYYMMDDhhmmss, local time
inline constexpr BlockField kInMsgLen{17, 4};    // request length "%04d"
inline constexpr BlockField kInMsg{21, 2048};    // request telegram
inline constexpr BlockField kOutMsgLen{2069, 4}; // answer length "%04d"
inline constexpr BlockField kOutMsg{2073, 2048}; // answer telegram or error record

static_assert(kInMsg.offset == kInMsgLen.offset + kInMsgLen.width);
static_assert(kOutMsgLen.offset == kInMsg.offset + kInMsg.width);
static_assert(kOutMsg.offset + kOutMsg.width == kBlockSize);

inline constexpr std::size_t kMaxTelegram = kInMsg.width;

// The two notices of the hand-over, and how long the main window may take to take one.
inline constexpr UINT WM_VELABROKER_MSG_REQ = 10501; // to SHANDLE: a request waits in the block
inline constexpr UINT WM_VELABROKER_MSG_RES = 10502; // to CHANDLE: the answer is in the block
inline constexpr UINT kNoticeTimeoutMs = 3000;

// The block has no lock of its own and CHANDLE names one window: the POS-side requesters of one
// desktop take turns through this named mutex, held from the write to the answer read back.
inline constexpr const char* kRequesterMutex = "VelaPosSecureDmReq_Pos";

} // namespace qx::pos
