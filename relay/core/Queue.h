// Receive ring of a serial port: 2048 slots, at most 2047 bytes held (one slot always stays free).
// One producer (the port's reader thread) and one consumer (the UI thread) share it without a lock;
// each index has one writer. Also used alone as a ring of 6-byte records on one thread.
#pragma once

#include "platform/WinTypes.h"

#include <atomic>

class CQueue
{
public:
    static constexpr int kSize = 2048;
    static constexpr int kCapacity = kSize - 1;
    static constexpr int kRecordSize = 6;

    CQueue();
    ~CQueue();
    CQueue(const CQueue&) = delete;
    CQueue& operator=(const CQueue&) = delete;

    // Bytes held: (write - read + 2048) mod 2048.
    int Size() const;
    bool IsEmpty() const { return Size() == 0; }
    // Bytes that still fit.
    int Free() const { return kCapacity - Size(); }

    // Consumer: the oldest byte into `out` (its slot is wiped); false when empty.
    bool Take(BYTE& out);
    // Consumer: empties the ring; bytes the producer stores afterwards are kept.
    void Clear();

    // Producer: appends one byte; false when full.
    bool Put(BYTE b);
    // Producer: appends all `length` bytes and returns 1, or appends nothing and returns 0 when they
    // do not all fit.
    int PutBlock(const void* data, int length);
    // Producer: one 6-byte record, whole or not at all (1 or 0).
    int PutRecord(const void* record) { return PutBlock(record, kRecordSize); }

    // The indexes, for readers that walk the ring themselves.
    int ReadIndex() const { return m_read.load(std::memory_order_acquire); }
    int WriteIndex() const { return m_write.load(std::memory_order_acquire); }

private:
    // a byte is stored before the write index moves past it (release), and a slot is reused only
    // after the read index has moved past it (release); each side reads the other's index acquire
    std::atomic<int> m_write{0};
    std::atomic<int> m_read{0};
    BYTE m_buffer[kSize];
};
