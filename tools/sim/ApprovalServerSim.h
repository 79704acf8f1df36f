// Approval-server simulator: a loopback TCP server on a free port that reads one framed request
// per connection, checks the frame head, records the telegram and answers as scripted (per
// connection or per telegram code), or misbehaves in one of its named ways. Runs on its own
// thread, so a test can drive a blocking client against it in-process.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qx::sim {

// How the server behaves on one connection.
enum class FepFault {
    None,          // answer normally
    Silence,       // read the request, never answer, keep the connection open until the client leaves
    PartialFrame,  // send only the first part of the answer frame (partialBytes), then stay silent
    LongPause,     // send partialBytes, pause pauseMs, then the rest
    BadLength,     // the length field does not match the frame (lengthField used as written)
    EarlyClose,    // close the connection after reading the request, without answering
    JunkBeforeStx, // send junk bytes before the STX of a normal answer
};

struct FepScript
{
    std::string body;         // answer telegram (CP949 bytes, without frame); empty: built from the request
    std::string responseCode; // when set (4 characters), written over the answer telegram at position 96
    int delayMs = 0;          // wait before answering (real milliseconds, not scaled)
    FepFault fault = FepFault::None;
    int partialBytes = 4;    // PartialFrame / LongPause: bytes sent before stopping or pausing
    int pauseMs = 0;         // LongPause
    std::string lengthField; // BadLength: the 4 characters written at positions 1 to 4 (empty: true length + 1)
    std::string junk = "\x11\x22junk"; // JunkBeforeStx
};

// The answer built from a request when a script has no body: the request's first 26 bytes
// (code, TID, MSGNO; fewer when the request is shorter), blanks to position 96, "0000" at 96..99,
// blanks, and a CR as the 200th and last byte. The key-exchange requests get an answer of their
// own layout instead (KeyExchangeDefaultAnswer).
std::string DefaultAnswer(const std::string& requestTelegram);

// The default answer to 8060 and 8061 (empty for other codes): the request's first 26 bytes,
// blanks, "0000" at 96, a 36-character message at 100, then the key material: for 8060 fields of
// 14, 2, 128 and 512 bytes at 136, 150, 152 and 280 (792 bytes and CR), for 8061 fields of 4 and
// 256 at 136 and 140 (396 and CR). Each field is KeyFieldPattern(its tag, its width), the tags
// 'A', 'B', 'C', 'D' in the order of the offsets, so a reader's input shows where each came from.
std::string KeyExchangeDefaultAnswer(const std::string& requestTelegram);
// The tag, then the digits 1 to 9 and 0 repeated, to `width` bytes.
std::string KeyFieldPattern(char tag, size_t width);

// One received connection as the server saw it. Connections that send nothing are not recorded.
struct FepReceived
{
    int connection = 0;     // 1 for the first accepted connection
    std::string frame;      // the bytes read from the STX on (all bytes read when no STX came)
    std::string telegram;   // the bytes from position 20 up to the ETX (best effort in a bad frame)
    std::string code;       // its first four characters
    bool frameOk = false;   // STX, length = telegram + 21, 0x12 0x12, "PFC", "D.03.024", two blanks, ETX
    std::string frameError; // what was wrong when frameOk is false
    std::chrono::steady_clock::time_point at; // when the frame was complete
};

class ApprovalServerSim
{
public:
    ApprovalServerSim();
    ~ApprovalServerSim();
    ApprovalServerSim(const ApprovalServerSim&) = delete;
    ApprovalServerSim& operator=(const ApprovalServerSim&) = delete;

    // Listens on 127.0.0.1 at `port` (0: a free port). False when it cannot listen.
    bool Start(uint16_t port = 0);
    // Ends every connection, joins the threads and closes every socket. Start may follow again.
    void Stop();
    uint16_t Port() const;

    // The script for every connection whose request carries this telegram code.
    void SetAnswer(const std::string& code, const FepScript& script);
    // Scripts taken in order by the next connections that deliver a request, before the per-code
    // scripts.
    void QueueConnection(const FepScript& script);
    // Connections are refused (nothing listens on the port) for this many real milliseconds from
    // now; then the server listens again on the same port.
    void RefuseFor(int ms);
    // Connects are not accepted at all (they time out) until AcceptAgain. The backlog is filled
    // with the simulator's own idle connections, so the kernel drops further connection requests.
    void StopAccepting();
    void AcceptAgain();
    // How long a request may pause between bytes (and before its first) before it counts as
    // ended (real milliseconds, default 3000).
    void SetReadTimeout(int ms);
    // Called for every recorded request, on that connection's thread (calls may overlap).
    void SetOnReceived(std::function<void(const FepReceived&)> onReceived);

    std::vector<FepReceived> Received() const;
    // Waits (real time) until at least n requests have been recorded.
    bool WaitForReceived(size_t n, int timeoutMs) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace qx::sim
