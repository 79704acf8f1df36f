// Signature compression and run-length packing against the independent test decoder: any input
// must round-trip, stay within the stated bounds and never be written past an exact-size buffer.
#include "relay/devices/DevPad.h"
#include "tests/relay/devpad/SignDecode.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // the input, zero-filled or cut, as a signature image
    std::vector<uint8_t> image(kSignImageSize, 0);
    if (size > 0)
        std::memcpy(image.data(), data, std::min<size_t>(size, image.size()));

    std::vector<uint8_t> full(kSignCompressedLimit);
    int n = CDevPad::CompressSignImage(full.data(), static_cast<int>(full.size()), image.data());
    std::vector<uint8_t> decoded;
    if (n <= 0 || !qx::test::DecodeSignImage(full.data(), static_cast<size_t>(n), decoded) || decoded != image)
        std::abort();

    std::vector<uint8_t> limited(kMaxSignCompressed);
    int m = CDevPad::CompressSignImage(limited.data(), kMaxSignCompressed, image.data());
    if (n > kMaxSignCompressed ? m != 0 : (m != n || !std::equal(limited.begin(), limited.begin() + m, full.begin())))
        std::abort();

    // the raw input packed into a buffer of exactly the stated bound
    if (size > 0 && size <= 1 << 16) {
        std::vector<uint8_t> input(data, data + size);
        std::vector<uint8_t> packed(static_cast<size_t>(RunLengthPackBound(static_cast<int>(size))));
        int p = CDevPad::RunLengthPack(packed.data(), input.data(), static_cast<int>(size));
        std::vector<uint8_t> unpacked;
        if (p <= 0 || static_cast<size_t>(p) > packed.size() ||
            !qx::test::RunLengthUnpack(packed.data(), static_cast<size_t>(p), unpacked) || unpacked != input)
            std::abort();
    }
    return 0;
}
