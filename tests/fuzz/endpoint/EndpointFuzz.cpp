// Feeds arbitrary bytes to the endpoint frame reader, as a peer of the same user could send them,
// and the decoded message to the main window's filter. Only a whole frame with the mark and a known
// kind is taken, and the fields read back are the bytes at their offsets.
#include "platform/Endpoint.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The request frame as a sender lays it out (native byte order).
constexpr size_t kFrameSize = 40;
constexpr size_t kMagicAt = 0, kKindAt = 4, kTargetAt = 8, kMsgAt = 12, kWParamAt = 16, kLParamAt = 24,
                 kDeadlineAt = 32;
constexpr std::uint32_t kMagic = 0x31575851;

template <class T> T At(const unsigned char* data, size_t offset)
{
    T v;
    std::memcpy(&v, data + offset, sizeof v);
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    // an exact-size copy, so a read past the input is caught
    const std::vector<unsigned char> bytes(data, data + size);
    const unsigned char* b = bytes.empty() ? nullptr : bytes.data();
    qx::EndpointFrame frame;
    const bool taken = qx::ReadEndpointFrame(b, bytes.size(), frame);
    if (qx::EndpointFrameSize() != kFrameSize)
        std::abort();
    if (!taken)
        return 0;
    const auto kind = At<std::uint32_t>(b, kKindAt);
    if (size != kFrameSize || At<std::uint32_t>(b, kMagicAt) != kMagic || (kind != 1 && kind != 2) ||
        frame.send != (kind == 2) || frame.target != At<std::uint32_t>(b, kTargetAt) ||
        frame.msg != At<std::uint32_t>(b, kMsgAt) || frame.wParam != At<std::uint64_t>(b, kWParamAt) ||
        frame.lParam != At<std::int64_t>(b, kLParamAt) || frame.deadlineMs != At<std::int64_t>(b, kDeadlineAt))
        std::abort();

    // The main window's filter: its three messages and a few tray command ids.
    qx::EndpointFilter filter;
    filter.messages = {10500, 10501, 10502};
    filter.commandIds = {32771, 32772, 32773};
    const bool accepted = filter.Accepts(frame.msg, frame.wParam);
    if (frame.msg == WM_COMMAND && accepted && (frame.wParam >> 16) != 0)
        std::abort(); // a command id with a high word would be another command
    return 0;
}
