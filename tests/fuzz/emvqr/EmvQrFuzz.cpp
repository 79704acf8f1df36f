// Feeds arbitrary bytes to the EMV QR reader, once as the QR text itself and once as the payload
// behind a valid Base64 text, so the TLV walker sees every byte pattern.
#include "relay/core/CommonFn.h"
#include "relay/jobs/EmvQrReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void ParseOnce(const char* text, int length)
{
    std::vector<char> kind(CEmvQrReader::kAppKindSize);
    std::vector<char> cardApp(CEmvQrReader::kCardAppTextMax + 1);
    std::vector<char> track2(CEmvQrReader::kTrack2TextMax + 1);
    int cardAppLength = 0;
    int track2Length = 0;
    CEmvQrReader reader;
    const int result =
        reader.Parse(text, length, kind.data(), cardApp.data(), &cardAppLength, track2.data(), &track2Length);
    if (result < CEmvQrReader::kParseOk || result > CEmvQrReader::kParseNoTrack2)
        std::abort();
    if (result == CEmvQrReader::kParseOk &&
        (cardAppLength < 1 || cardAppLength > CEmvQrReader::kCardAppTextMax || track2Length < 2 ||
         track2Length > CEmvQrReader::kTrack2TextMax ||
         (std::memcmp(kind.data(), "UPI", 4) != 0 && std::memcmp(kind.data(), "BCC", 4) != 0)))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    // the bytes as text, in an exact-size copy so a read past it is caught
    std::vector<char> text(data, data + size);
    ParseOnce(text.empty() ? nullptr : text.data(), int(text.size()));

    if (size > 0) {
        std::vector<char> encoded(4 * ((size + 2) / 3) + 1);
        const int n = GFBase64Encode(data, int(size), encoded.data(), int(encoded.size()));
        std::vector<char> exact(encoded.begin(), encoded.begin() + n);
        ParseOnce(exact.empty() ? nullptr : exact.data(), int(exact.size()));
    }
    return 0;
}
