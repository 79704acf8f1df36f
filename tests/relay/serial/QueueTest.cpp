#include "relay/core/Queue.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

// A ring holding `held` bytes (values 0, 1, 2, ... mod 251) whose indexes start at `start`.
void Prepare(CQueue& q, int start, int held)
{
    BYTE b = 0;
    for (int i = 0; i < start; ++i) {
        ASSERT_TRUE(q.Put(0xEE));
        ASSERT_TRUE(q.Take(b));
    }
    for (int i = 0; i < held; ++i)
        ASSERT_TRUE(q.Put(static_cast<BYTE>(i % 251)));
    ASSERT_EQ(q.Size(), held);
}

struct BoundRow
{
    const char* name;
    int held;
    int length; // 6: PutRecord
    int stored; // 1 or 0
};

constexpr BoundRow kBounds[] = {
    {"Record2041Fits", 2041, 6, 1},  {"Record2042", 2042, 6, 0},       {"Record2043", 2043, 6, 0},
    {"Record2044", 2044, 6, 0},      {"Record2045", 2045, 6, 0},       {"Record2046", 2046, 6, 0},
    {"RecordFull2047", 2047, 6, 0},  {"Burst100At1950", 1950, 100, 0}, {"Burst100At1947Fills", 1947, 100, 1},
    {"ByteAt2046Fills", 2046, 1, 1}, {"ByteAtFull", 2047, 1, 0},       {"EmptyTakesAtMost2047", 0, 2048, 0},
};

} // namespace

// A record or burst is stored whole or not at all, and the ring never holds more than 2047 bytes;
// every case also runs with the indexes about to wrap.
TEST(QueueTest, BlocksAreStoredWholeOrNotAtAll)
{
    for (int start : {0, 2040}) {
        for (const BoundRow& row : kBounds) {
            SCOPED_TRACE(std::string(row.name) + " start " + std::to_string(start));
            CQueue q;
            Prepare(q, start, row.held);
            std::string block;
            for (int i = 0; i < row.length; ++i)
                block += static_cast<char>(0xA0 + i % 16);
            const int stored = row.length == CQueue::kRecordSize ? q.PutRecord(block.data())
                               : row.length == 1                 ? (q.Put(static_cast<BYTE>(block[0])) ? 1 : 0)
                                                                 : q.PutBlock(block.data(), row.length);
            EXPECT_EQ(stored, row.stored);
            EXPECT_EQ(q.Size(), row.held + (stored ? row.length : 0));

            std::string expected;
            for (int i = 0; i < row.held; ++i)
                expected += static_cast<char>(i % 251);
            if (stored)
                expected += block;
            std::string got;
            BYTE b = 0;
            while (q.Take(b))
                got += static_cast<char>(b);
            EXPECT_EQ(got, expected);
            EXPECT_EQ(q.Size(), 0);
            EXPECT_EQ(q.ReadIndex(), q.WriteIndex());
        }
    }
}

// Clear empties the ring wherever its indexes stand, and bytes stored afterwards are kept.
TEST(QueueTest, ClearEmptiesAndKeepsLaterBytes)
{
    for (int start : {0, 1000, 2047}) {
        SCOPED_TRACE(start);
        CQueue q;
        Prepare(q, start, 300);
        q.Clear();
        EXPECT_EQ(q.Size(), 0);
        BYTE b = 0;
        EXPECT_FALSE(q.Take(b));
        ASSERT_TRUE(q.Put('x'));
        ASSERT_EQ(q.PutRecord("abcdef"), 1);
        std::string got;
        while (q.Take(b))
            got += static_cast<char>(b);
        EXPECT_EQ(got, "xabcdef");
        q.Clear(); // on an empty ring
        EXPECT_EQ(q.Size(), 0);
    }
}

// One producer thread and one consumer thread without a lock: every byte arrives once, in order.
TEST(QueueTest, ProducerAndConsumerThreadsKeepOrder)
{
    constexpr int kTotal = 300000;
    CQueue q;
    std::thread producer([&] {
        int next = 0;
        while (next < kTotal) {
            BYTE chunk[97];
            const int n = std::min<int>(1 + next % 97, kTotal - next);
            for (int i = 0; i < n; ++i)
                chunk[i] = static_cast<BYTE>((next + i) % 253);
            if (q.PutBlock(chunk, n))
                next += n;
            else
                std::this_thread::yield();
        }
    });
    int seen = 0;
    bool inOrder = true;
    while (seen < kTotal) {
        BYTE b = 0;
        if (!q.Take(b)) {
            std::this_thread::yield();
            continue;
        }
        inOrder = inOrder && b == static_cast<BYTE>(seen % 253);
        ++seen;
    }
    producer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(q.Size(), 0);
}
