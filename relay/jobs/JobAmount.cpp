/*
 * Reads fixed-width digit fields of a request into one sum, and writes a value back as zero-padded
 * digits.
 */
#include "relay/jobs/JobAmount.h"

std::int64_t SumRequestAmounts(const char* request, int requestLength, std::initializer_list<int> offsets,
                               int width)
{
    // 18 digits keep each value below 10^18; fields reaching past the request are skipped.
    if (!request || width < 1 || width > 18)
        return 0;
    std::int64_t total = 0;
    for (int at : offsets) {
        if (at < 0 || at + width > requestLength)
            continue;
        std::int64_t value = 0;
        for (int i = 0; i < width; ++i)
            value = value * 10 + (static_cast<unsigned char>(request[at + i]) & 0x0F);
        total += value;
    }
    return total;
}

void PutAmountDigits(char* out, std::int64_t value, int width)
{
    if (!out || width < 1)
        return;
    // A negative value writes all zeros; extra high digits are dropped, so 1234 at width 3 gives
    // 234.
    std::uint64_t v = value < 0 ? 0 : static_cast<std::uint64_t>(value);
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
}
