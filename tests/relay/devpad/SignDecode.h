// Test-only decoder of the compressed signature, written from its record layout (not from the
// compressor): strict, so a malformed record is reported instead of guessed at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qx::test {

// Unpacks run records (count 2..127, byte) and literal records (-count, count bytes). false for a
// head byte that is neither (0, 1, 0x80) or a record cut by the end.
inline bool RunLengthUnpack(const uint8_t* in, std::size_t length, std::vector<uint8_t>& out)
{
    out.clear();
    std::size_t i = 0;
    while (i < length) {
        int head = static_cast<int8_t>(in[i++]);
        if (head >= 2) {
            if (i >= length)
                return false;
            out.insert(out.end(), static_cast<std::size_t>(head), in[i++]);
        } else if (head <= -1 && head >= -127) {
            std::size_t count = static_cast<std::size_t>(-head);
            if (length - i < count)
                return false;
            out.insert(out.end(), in + i, in + i + count);
            i += count;
        } else {
            return false;
        }
    }
    return true;
}

// Zero-run code: a non-zero byte stands for itself, 0x00 k for k (1..255) zero bytes.
inline bool ZeroRunDecode(const std::vector<uint8_t>& in, std::vector<uint8_t>& out)
{
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != 0) {
            out.push_back(in[i]);
            continue;
        }
        if (i + 1 >= in.size() || in[i + 1] == 0)
            return false;
        out.insert(out.end(), in[i + 1], 0);
        ++i;
    }
    return true;
}

// The whole record: two bytes of packed decimal length L, then the packed zero-run code of L bytes
// that must expand to exactly 1024 image bytes.
inline bool DecodeSignImage(const uint8_t* data, std::size_t length, std::vector<uint8_t>& image)
{
    if (length < 2)
        return false;
    int digits[4] = {data[0] >> 4, data[0] & 0x0F, data[1] >> 4, data[1] & 0x0F};
    int codeLength = 0;
    for (int d : digits) {
        if (d > 9)
            return false;
        codeLength = codeLength * 10 + d;
    }
    std::vector<uint8_t> code;
    if (!RunLengthUnpack(data + 2, length - 2, code) || code.size() != static_cast<std::size_t>(codeLength))
        return false;
    return ZeroRunDecode(code, image) && image.size() == 1024;
}

} // namespace qx::test
