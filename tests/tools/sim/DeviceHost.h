// Host side of the serial-device simulator tests: a raw open of the simulator's terminal, the
// device frames built by hand from the frame layout (so the tests do not share the simulator's
// encoder), a DES block check of their own, and the qxsim program run as a child with a pipe on
// its stdout.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace qx::test {

// Bytes from hex text ("02 00 02 06 03 07").
std::string HexBytes(const std::string& hex);

// STX, the 2-byte big-endian length (command+data + ETX), command+data, ETX, XOR check byte.
std::string DeviceFrameOf(const std::string& commandAndData);

// One DES-ECB block of 16 hex digits under a key of 16 hex digits, as 16 upper-case hex digits
// (the tests' own check of PIN blocks); empty when an argument is not hex or DES is missing.
std::string DesHex(bool encrypt, const std::string& keyHex, const std::string& blockHex);

class RawHost
{
public:
    // Opens the terminal (or its link) read-write, non-blocking, raw.
    explicit RawHost(const std::string& path);
    ~RawHost();
    RawHost(const RawHost&) = delete;
    RawHost& operator=(const RawHost&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    bool Write(const std::string& bytes);
    // Reads until n bytes came or timeoutMs passed without a byte; `chunks` gets each read's size.
    std::string Read(size_t n, int timeoutMs = 5000, std::vector<size_t>* chunks = nullptr);
    void Close();

private:
    int m_fd = -1;
};

// qxsim started with a pipe on its stdout; killed at destruction when still running.
class SimProgram
{
public:
    explicit SimProgram(const std::vector<std::string>& args);
    ~SimProgram();
    SimProgram(const SimProgram&) = delete;
    SimProgram& operator=(const SimProgram&) = delete;

    bool Started() const { return m_pid > 0; }
    // The next line of its stdout (without the newline); empty at the end or after 10 s.
    std::string ReadLine();
    // All that is left on its stdout (after it ended).
    std::string ReadRest();
    // Sends the signal (0: none) and returns the exit status, -1 when it did not end normally.
    int EndWith(int signal);

private:
    pid_t m_pid = -1;
    int m_out = -1;
};

} // namespace qx::test
