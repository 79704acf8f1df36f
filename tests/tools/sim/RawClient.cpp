/*
 * Builds FEP frames and drives one loopback TCP connection per RawClient. A failed connect leaves
 * m_fd at -1, so Send then returns false.
 */
#include "tests/tools/sim/RawClient.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qx::test {

std::string FepFrameOf(const std::string& telegram, const char* length)
{
    char digits[16];
    // The length is the whole frame size: a 5-byte telegram such as "8060\r" gives "0026", 20 head
    // bytes plus telegram plus ETX.
    std::snprintf(digits, sizeof digits, "%04zu", telegram.size() + 21);
    std::string frame = "\x02";
    // A given length string replaces the computed one, so a test can send a malformed field.
    frame += length ? length : digits;
    frame += "\x12\x12";
    frame += "PFC";
    frame += "D.03.024";
    frame += "  ";
    frame += telegram;
    frame += '\x03';
    return frame;
}

RawClient::RawClient(uint16_t port)
{
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_fd >= 0 && connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(m_fd);
        m_fd = -1;
    }
}

RawClient::~RawClient()
{
    if (m_fd >= 0)
        close(m_fd);
}

bool RawClient::Send(const std::string& bytes)
{
    size_t sent = 0;
    while (m_fd >= 0 && sent < bytes.size()) {
        // send may take only part of the buffer, hence the loop; MSG_NOSIGNAL turns a write to a
        // closed peer into an error rather than SIGPIPE.
        ssize_t n = send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return m_fd >= 0;
}

void RawClient::EndSend()
{
    shutdown(m_fd, SHUT_WR);
}

std::string RawClient::Read(size_t n, int timeoutMs)
{
    std::string got;
    char buf[4096];
    while (got.size() < n) {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1)
            break;
        // Capped at what is still wanted, so bytes of a following frame stay unread.
        ssize_t r = recv(m_fd, buf, std::min(sizeof buf, n - got.size()), 0);
        if (r <= 0)
            break;
        got.append(buf, static_cast<size_t>(r));
    }
    return got;
}

bool RawClient::ClosedByPeer(int timeoutMs)
{
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1)
        return false;
    char c;
    // recv returns 0 only on an orderly close; a data byte gives false and is consumed.
    return recv(m_fd, &c, 1, 0) == 0;
}

bool RawClient::QuietFor(int ms)
{
    pollfd p{m_fd, POLLIN, 0};
    return poll(&p, 1, ms) == 0;
}

} // namespace qx::test
