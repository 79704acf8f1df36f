#include "relay/core/Queue.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int Next(int index, int n = 1)
{
    return (index + n) % CQueue::kSize;
}

} // namespace

CQueue::CQueue()
{
    std::memset(m_buffer, 0, sizeof m_buffer);
}

CQueue::~CQueue()
{
    m_write.store(0, std::memory_order_relaxed);
    m_read.store(0, std::memory_order_relaxed);
    // received device frames may carry card data
    volatile BYTE* p = m_buffer;
    for (int i = 0; i < kSize; ++i)
        p[i] = 0;
}

int CQueue::Size() const
{
    const int r = m_read.load(std::memory_order_acquire);
    const int w = m_write.load(std::memory_order_acquire);
    return (w - r + kSize) % kSize;
}

bool CQueue::Take(BYTE& out)
{
    const int r = m_read.load(std::memory_order_relaxed);
    if (r == m_write.load(std::memory_order_acquire))
        return false;
    out = m_buffer[r];
    // the slot is ours until the read index passes it: leave no received byte behind
    m_buffer[r] = 0;
    m_read.store(Next(r), std::memory_order_release);
    return true;
}

void CQueue::Clear()
{
    // Moving the read index up to the write index never races with the producer: the slots in
    // between belong to the consumer until the read index passes them, so they are wiped first.
    int r = m_read.load(std::memory_order_relaxed);
    const int w = m_write.load(std::memory_order_acquire);
    for (; r != w; r = Next(r))
        m_buffer[r] = 0;
    m_read.store(w, std::memory_order_release);
}

bool CQueue::Put(BYTE b)
{
    return PutBlock(&b, 1) == 1;
}

int CQueue::PutBlock(const void* data, int length)
{
    if (length <= 0 || !data)
        return 0;
    const int w = m_write.load(std::memory_order_relaxed);
    const int r = m_read.load(std::memory_order_acquire);
    const int held = (w - r + kSize) % kSize;
    if (held + length > kCapacity)
        return 0;
    const auto* bytes = static_cast<const BYTE*>(data);
    const int first = std::min(length, kSize - w);
    std::memcpy(m_buffer + w, bytes, static_cast<size_t>(first));
    std::memcpy(m_buffer, bytes + first, static_cast<size_t>(length - first));
    m_write.store(Next(w, length), std::memory_order_release);
    return 1;
}
