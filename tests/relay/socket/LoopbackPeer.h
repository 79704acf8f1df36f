// A one-connection loopback TCP peer for client tests: listens on a free port, accepts one
// connection, plays scripted chunks (each after a real-time pause), records what it received.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qx::test {

struct PeerChunk
{
    int pauseMs = 0; // real milliseconds before this chunk
    std::string bytes;
};

class LoopbackPeer
{
public:
    // backlog as passed to listen()
    explicit LoopbackPeer(int backlog = 4);
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    uint16_t Port() const { return m_port; }
    // Accepts one connection on a thread and plays the chunks; then closes at once when
    // closeAtEnd, else reads until the client closes.
    void Serve(std::vector<PeerChunk> chunks, bool closeAtEnd);
    // Waits for the serving thread; what the client sent.
    std::string Join();

private:
    int m_listen = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
    std::string m_received;
};

} // namespace qx::test
