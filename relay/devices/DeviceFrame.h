// The byte frame every serial card device speaks: STX, a 2-byte big-endian length L (command
// bytes through ETX), command bytes and data, ETX, and an XOR check byte over the length bytes
// through ETX; plus the receive assembly that finds frames in the bytes a port delivers.
#pragma once

#include "platform/WinTypes.h"

inline constexpr BYTE kFrameStx = 0x02;
inline constexpr BYTE kFrameEtx = 0x03;
inline constexpr BYTE kFrameFs = 0x1C;
inline constexpr BYTE kFrameAckByte = 0x06;
inline constexpr BYTE kFrameNakByte = 0x15;
inline constexpr BYTE kFrameEscByte = 0x1B;
inline constexpr BYTE kFrameEotByte = 0x04;

// Largest frame a dialog builds or receives.
inline constexpr int kFrameMax = 2048;
// Layout: STX at 0, L at 1..2, the first command byte at 3; data after a three-byte command at 6.
inline constexpr int kFrameLenOffset = 1;
inline constexpr int kFrameCmdOffset = 3;
inline constexpr int kFrameDataOffset = 6;
// STX, two length bytes, ETX and LRC: a frame is L + 4 bytes.
inline constexpr int kFrameOverhead = 4;

// Control frames (L = 2); the host sends only the EOT.
inline constexpr int kControlFrameLen = 6;
inline constexpr BYTE kFrameAck[kControlFrameLen] = {0x02, 0x00, 0x02, 0x06, 0x03, 0x07};
inline constexpr BYTE kFrameNak[kControlFrameLen] = {0x02, 0x00, 0x02, 0x15, 0x03, 0x14};
inline constexpr BYTE kFrameEsc[kControlFrameLen] = {0x02, 0x00, 0x02, 0x1B, 0x03, 0x1A};
inline constexpr BYTE kFrameEot[kControlFrameLen] = {0x02, 0x00, 0x02, 0x04, 0x03, 0x05};
// The devices' initialisation command A0 "07"; answered with ACK.
inline constexpr int kInitFrameLen = 8;
inline constexpr BYTE kFrameInit[kInitFrameLen] = {0x02, 0x00, 0x04, 0xA0, 0x30, 0x37, 0x03, 0xA0};

// Command bytes of the frames every reader may send.
inline constexpr BYTE kCmdIcEvent[3] = {0xE0, 0x10, 0x10};
inline constexpr BYTE kCmdMsEvent[3] = {0xE0, 0x11, 0x11};
inline constexpr BYTE kCmdDeviceError[3] = {0xE0, 0xFE, 0xFE};
// The sign pad's short point and event frame: STX, 0xB1, X and Y (or an event byte twice), two
// bytes more; no length field and no check byte.
inline constexpr BYTE kCmdPadPoint = 0xB1;
inline constexpr int kPadPointFrameLen = 6;
// Device error frame data: 2-character code, then the device's 64-byte message.
inline constexpr int kDevErrCodeOffset = kFrameDataOffset;
inline constexpr int kDevErrCodeWidth = 2;
inline constexpr int kDevErrTextOffset = kDevErrCodeOffset + kDevErrCodeWidth;
inline constexpr int kDevErrTextWidth = 64;

// The one send buffer of a dialog: Begin, Put the command bytes and data, End.
struct SendFrame
{
    BYTE m_szData[kFrameMax];
    int m_nCount = 0;
    bool m_bOverflow = false;

    SendFrame() { Clear(); }
    // Zero-filled, count 0.
    void Clear();
    // Zero-filled, then STX and the two length placeholders.
    void Begin();
    // Appends bytes; refuses (and marks the frame bad) what would leave no room for ETX and LRC.
    void Put(const void* bytes, int length);
    void PutByte(BYTE b) { Put(&b, 1); }
    // ETX, L and LRC; the whole frame's length, or 0 when a Put overflowed.
    int End();
    // The frame in one call; 0 when it does not fit.
    int Build(const BYTE* command, int commandLength, const void* data, int dataLength);
    // Copies a ready frame (the initialisation frame).
    void SetBytes(const BYTE* frame, int length);
};

// The data fields of one request frame, put together field by field before SendRequest builds
// the frame; wiped when done (it may hold a card number, a key text or a PIN block).
class FrameData
{
public:
    FrameData();
    ~FrameData();
    FrameData(const FrameData&) = delete;
    FrameData& operator=(const FrameData&) = delete;

    // Appends bytes; what would not fit the largest frame is refused.
    void Put(const void* bytes, int length);
    void Fs() { Put(&kFrameFs, 1); }
    // The PC's local time, 14 digits "%04d%02d%02d%02d%02d%02d".
    void Time();
    const BYTE* Data() const { return m_bytes; }
    int Count() const { return m_count; }

private:
    BYTE m_bytes[kFrameMax];
    int m_count = 0;
};

// A frame being assembled from one port's bytes, fed one byte at a time.
struct FrameAssembly
{
    enum State {
        kWaitStx = 0,
        kStxSeen = 1,
        kLengthKnown = 2,
        kComplete = 3,
        kLrcGood = 4,
    };
    enum class Fed {
        Pending, // stored; the frame is not complete yet
        Skipped, // not an STX where a frame must start: dropped, assembly reset
        Complete // the frame is whole (state 3): check its LRC next
    };

    BYTE m_szBuffer[kFrameMax];
    int m_nCount = 0;
    int m_nLength = 0; // declared length L
    int m_nState = kWaitStx;
    // The sign pad's point and event frames: 0xB1 at offset 1 makes a frame of 6 bytes without a
    // length field (taken as L = 2). Kept by Reset.
    bool m_bShortPoints = false;

    FrameAssembly() { Reset(); }
    // Buffer zeroed, count, length and state 0 (ResetRecvFrame).
    void Reset();
    // No room for another byte: the reading stops.
    bool IsFull() const { return m_nCount >= kFrameMax; }
    // Call only while !IsFull(). A length of 0 or 1 never completes (the length is known at the
    // fifth byte, the end is looked for from the sixth on).
    Fed Feed(BYTE b);
    // On a complete frame: compares the last byte with the XOR of bytes 1..count-2; a match gives
    // state 4. Both values are returned for the log.
    bool CheckLrc(BYTE& received, BYTE& computed);
    // The control byte (ACK, NAK, ESC, EOT) when the frame is one (its command byte followed by
    // ETX at offset 4), else 0.
    BYTE ControlByte() const;
    // True when the frame's command bytes begin with `command` (and the frame holds them).
    bool HasCommand(const BYTE* command, int length) const;
};

// A copy of the last accepted data frame; the answer parsers read it (offset 3 the first command
// byte, offset 6 the first data byte after a three-byte command). Bytes beyond the frame are zero.
struct KeptFrame
{
    BYTE m_szData[kFrameMax];
    int m_nCount = 0;
    int m_nLength = 0;

    KeptFrame() { Clear(); }
    void Clear();
    // KeepRecvFrame: cleared, then the assembly's bytes, count and declared length.
    void Keep(const FrameAssembly& recv);
    bool HasCommand(const BYTE* command, int length) const;
    // Data bytes after a command of commandLength bytes, up to the ETX (0 when there are none).
    int DataLength(int commandLength) const;
};
