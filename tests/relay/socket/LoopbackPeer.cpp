/*
 * A one-connection TCP peer on the loopback address for socket tests. The constructor binds a
 * kernel-chosen port and listens. Serve starts a thread that accepts one client and sends each
 * chunk after its pause, then either closes or reads what the client sends until it closes. Join
 * waits for that thread and returns what was read.
 */
#include "tests/relay/socket/LoopbackPeer.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qx::test {

LoopbackPeer::LoopbackPeer(int backlog)
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Binding port 0 lets the kernel pick, and getsockname reads the chosen port back; any failed
    // step returns before m_port is set.
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(m_listen, backlog) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return;
    m_port = ntohs(a.sin_port);
}

LoopbackPeer::~LoopbackPeer()
{
    Join();
    if (m_listen >= 0)
        ::close(m_listen);
}

void LoopbackPeer::Serve(std::vector<PeerChunk> chunks, bool closeAtEnd)
{
    m_thread = std::thread([this, chunks = std::move(chunks), closeAtEnd] {
        int fd = ::accept(m_listen, nullptr, nullptr);
        if (fd < 0)
            return;
        for (const PeerChunk& c : chunks) {
            if (c.pauseMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMs));
            if (!c.bytes.empty())
                ::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
        }
        if (!closeAtEnd) {
            char buf[512];
            ssize_t n;
            while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
                m_received.append(buf, static_cast<size_t>(n));
        }
        ::close(fd);
    });
}

std::string LoopbackPeer::Join()
{
    if (m_thread.joinable())
        m_thread.join();
    return m_received;
}

} // namespace qx::test
