// A plain blocking TCP client for the simulator tests, plus the request and answer frames written
// out by hand from the frame layout, so the tests do not share the simulator's own framing.
#pragma once

#include <cstdint>
#include <string>

namespace qx::test {

// STX, the total length ("%04d" of telegram + 21, or `length` as given), 0x12 0x12, "PFC",
// "D.03.024", two blanks, the telegram, ETX.
std::string FepFrameOf(const std::string& telegram, const char* length = nullptr);

class RawClient
{
public:
    explicit RawClient(uint16_t port);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Connected() const { return m_fd >= 0; }
    bool Send(const std::string& bytes);
    // Half-closes the sending side, so the server sees the end of the request at once.
    void EndSend();
    // Reads until n bytes came, the peer closed or timeoutMs passed without a byte.
    std::string Read(size_t n, int timeoutMs = 10000);
    // True when the peer closes (without more data) within timeoutMs.
    bool ClosedByPeer(int timeoutMs = 10000);
    // True when nothing at all (no byte, no close) arrives within ms.
    bool QuietFor(int ms);

private:
    int m_fd = -1;
};

} // namespace qx::test
