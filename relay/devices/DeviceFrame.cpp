/*
 * Builds outgoing frames and reassembles incoming ones in the STX, length, command, ETX and
 * check-byte layout. SendFrame fills its buffer in order: Begin, then Put, then End, which writes
 * ETX, the length and the check byte. FrameAssembly takes a port's bytes one at a time through a
 * small state machine, and CheckLrc then confirms the finished frame. KeptFrame copies an accepted
 * assembly so answer parsers can still read it after the assembly has moved on to the next frame.
 */
#include "relay/devices/DeviceFrame.h"

#include "relay/core/CommonFn.h"

#include <cstring>

namespace {

// The command must lie before the ETX and LRC of a frame of `count` bytes.
bool FrameHasCommand(const BYTE* frame, int count, const BYTE* command, int length)
{
    // An empty command is rejected, and so is one reaching the ETX. In a 6-byte control frame a
    // 1-byte command ends at 4, which is count - 2, so it fits; a 2-byte command does not.
    if (length <= 0 || kFrameCmdOffset + length > count - 2)
        return false;
    return std::memcmp(frame + kFrameCmdOffset, command, static_cast<std::size_t>(length)) == 0;
}

} // namespace

void SendFrame::Clear()
{
    std::memset(m_szData, 0, sizeof m_szData);
    m_nCount = 0;
    m_bOverflow = false;
}

void SendFrame::Begin()
{
    Clear();
    m_szData[0] = kFrameStx;
    m_nCount = kFrameCmdOffset; // STX and the two length placeholders
}

void SendFrame::Put(const void* bytes, int length)
{
    if (length <= 0)
        return;
    // The limit of kFrameMax - 2 keeps room for ETX and LRC. Once the overflow flag is set it
    // refuses every later Put too, so End returns 0 instead of a frame with a missing field.
    if (m_bOverflow || m_nCount + length > kFrameMax - 2) {
        m_bOverflow = true;
        return;
    }
    std::memcpy(m_szData + m_nCount, bytes, static_cast<std::size_t>(length));
    m_nCount += length;
}

int SendFrame::End()
{
    if (m_bOverflow || m_nCount < kFrameCmdOffset || m_nCount > kFrameMax - 2)
        return 0;
    // For a 3-byte command and 2 data bytes the count is 8 here. ETX goes at 8 and L = 9 - 3 = 6.
    // The LRC covers the 8 bytes from offset 1 through the ETX and lands at 9, so the frame is 10
    // bytes, which is L + 4.
    m_szData[m_nCount++] = kFrameEtx;
    const int length = m_nCount - kFrameCmdOffset;
    m_szData[kFrameLenOffset] = static_cast<BYTE>((length >> 8) & 0xFF);
    m_szData[kFrameLenOffset + 1] = static_cast<BYTE>(length & 0xFF);
    m_szData[m_nCount] = GFGetLRC(m_szData + kFrameLenOffset, m_nCount - kFrameLenOffset);
    ++m_nCount;
    return m_nCount;
}

int SendFrame::Build(const BYTE* command, int commandLength, const void* data, int dataLength)
{
    // Begin clears the overflow flag left by the previous frame; if either Put is refused, End
    // returns 0.
    Begin();
    Put(command, commandLength);
    Put(data, dataLength);
    return End();
}

void SendFrame::SetBytes(const BYTE* frame, int length)
{
    Clear();
    // An out-of-range length leaves the frame cleared with count 0.
    if (length < 0 || length > kFrameMax)
        return;
    std::memcpy(m_szData, frame, static_cast<std::size_t>(length));
    m_nCount = length;
}

void FrameAssembly::Reset()
{
    std::memset(m_szBuffer, 0, sizeof m_szBuffer);
    m_nCount = 0;
    m_nLength = 0;
    m_nState = kWaitStx;
}

FrameAssembly::Fed FrameAssembly::Feed(BYTE b)
{
    // A state at or past kComplete means the previous frame is still held. Starting over keeps its
    // bytes out of the new frame.
    if (m_nState >= kComplete)
        Reset(); // a finished frame was not reset by its reader
    // With the buffer full the byte is dropped and the state does not change.
    if (IsFull())
        return Fed::Pending;
    m_szBuffer[m_nCount++] = b;
    switch (m_nState) {
    case kWaitStx:
        if (b != kFrameStx) {
            Reset();
            return Fed::Skipped;
        }
        m_nState = kStxSeen;
        break;
    case kStxSeen:
        // STX, the two length bytes and two more: the length is read here
        if (m_nCount == 5) {
            // The pad's short frames have no length field, so L is fixed at 6 - 4 = 2 and the
            // frame completes at its sixth byte. Otherwise L is read big-endian: bytes 00 06 give
            // a 10-byte frame.
            m_nLength = m_bShortPoints && m_szBuffer[1] == kCmdPadPoint ? kPadPointFrameLen - kFrameOverhead
                                                                         : m_szBuffer[1] * 256 + m_szBuffer[2];
            m_nState = kLengthKnown;
        }
        break;
    case kLengthKnown:
        // Only an exact match completes the frame. A declared L above kFrameMax - 4 fills the
        // buffer first and never completes.
        if (m_nCount == m_nLength + kFrameOverhead) {
            m_nState = kComplete;
            return Fed::Complete;
        }
        break;
    default:
        break;
    }
    return Fed::Pending;
}

bool FrameAssembly::CheckLrc(BYTE& received, BYTE& computed)
{
    if (m_nState != kComplete || m_nCount < 3)
        return false;
    received = m_szBuffer[m_nCount - 1];
    // The XOR runs over count - 2 bytes starting at offset 1, that is, the length bytes through
    // ETX. It leaves out the STX and the check byte itself.
    computed = GFGetLRC(m_szBuffer + 1, m_nCount - 2);
    if (received != computed)
        return false;
    m_nState = kLrcGood;
    return true;
}

BYTE FrameAssembly::ControlByte() const
{
    // A control frame has a single command byte, so its ETX sits at offset 4; a longer frame gives
    // 0.
    if (m_nCount < 5 || m_szBuffer[4] != kFrameEtx)
        return 0;
    const BYTE b = m_szBuffer[kFrameCmdOffset];
    if (b == kFrameAckByte || b == kFrameNakByte || b == kFrameEscByte || b == kFrameEotByte)
        return b;
    return 0;
}

bool FrameAssembly::HasCommand(const BYTE* command, int length) const
{
    return FrameHasCommand(m_szBuffer, m_nCount, command, length);
}

void KeptFrame::Clear()
{
    std::memset(m_szData, 0, sizeof m_szData);
    m_nCount = 0;
    m_nLength = 0;
}

void KeptFrame::Keep(const FrameAssembly& recv)
{
    Clear();
    // The count is clamped to 0..kFrameMax so the copy stays inside both buffers.
    const int count = recv.m_nCount < 0 ? 0 : (recv.m_nCount > kFrameMax ? kFrameMax : recv.m_nCount);
    std::memcpy(m_szData, recv.m_szBuffer, static_cast<std::size_t>(count));
    m_nCount = count;
    m_nLength = recv.m_nLength;
}

bool KeptFrame::HasCommand(const BYTE* command, int length) const
{
    return FrameHasCommand(m_szData, m_nCount, command, length);
}

int KeptFrame::DataLength(int commandLength) const
{
    // the bytes after the command up to the ETX: L counts the command bytes, the data and the ETX;
    // never more than the kept bytes hold before their ETX and LRC
    int n = m_nLength - commandLength - 1;
    // For L = 6 and a 3-byte command, n = 6 - 3 - 1 = 2, and a 10-byte frame holds 10 - 3 - 3 - 2
    // = 2. A shorter kept copy lowers the result.
    const int held = m_nCount - kFrameCmdOffset - commandLength - 2;
    if (n > held)
        n = held;
    return n > 0 ? n : 0;
}

FrameData::FrameData()
{
    std::memset(m_bytes, 0, sizeof m_bytes);
}

FrameData::~FrameData()
{
    GFWipeBuffer(m_bytes, sizeof m_bytes);
}

void FrameData::Put(const void* bytes, int length)
{
    // A field that would overflow is dropped whole rather than cut short, and nothing records that
    // it was dropped.
    if (length <= 0 || m_count + length > static_cast<int>(sizeof m_bytes))
        return;
    std::memcpy(m_bytes + m_count, bytes, static_cast<std::size_t>(length));
    m_count += length;
}

void FrameData::Time()
{
    constexpr int kTimeTextLen = 14;
    // The array has room for the 14 digits plus a terminator; only the digits are appended.
    char now[kTimeTextLen + 1];
    GFGetNowTime(now);
    Put(now, kTimeTextLen);
}
