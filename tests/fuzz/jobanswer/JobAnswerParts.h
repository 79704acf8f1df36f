// What the job-answer fuzz target's parts share: the answer in a receive buffer of the job's size,
// and the run of a reader with two different fills behind the answer.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace jobanswer {

inline constexpr int kBuffer = 4096; // CJobBase::kBufferSize

[[noreturn]] inline void Fail()
{
    std::abort();
}

inline std::string Bytes(const char* p, int n)
{
    return std::string(p, static_cast<size_t>(n));
}

inline bool Is(const char* answer, int length, int at, const char* text)
{
    const int n = static_cast<int>(std::strlen(text));
    return length >= at + n && std::memcmp(answer + at, text, static_cast<size_t>(n)) == 0;
}

// The answer in a receive buffer of the job's size, `fill` behind it.
struct Received
{
    std::vector<char> buffer;
    int length;
    Received(const uint8_t* data, int size, char fill) : buffer(kBuffer, fill), length(size)
    {
        std::memcpy(buffer.data(), data, static_cast<size_t>(size));
    }
    char* Data() { return buffer.data(); }
};

// A reader told the length: its outputs with zero bytes and with 0xFF bytes behind the answer
// must be the same.
inline std::string Twice(const uint8_t* data, int size, const std::function<std::string(Received&)>& run)
{
    Received zero(data, size, '\0');
    Received ones(data, size, '\xFF');
    const std::string a = run(zero);
    const std::string b = run(ones);
    if (a != b)
        Fail();
    return a;
}

inline void CheckRecord(const char* record)
{
    if (record[68] != '\r')
        Fail();
}

// The key exchange's 8060 (ipek false) and 8061 answers (the key exchange's names clash with the
// credit job's, so they live in a file of their own).
void KeyAnswer(const uint8_t* data, int size, bool ipek);

} // namespace jobanswer
