/*
 * Test helpers for the device and program simulators: building and checking device frames, hex and
 * single DES conversions, a raw host end of a device path, and a spawned qxsim process. RawHost
 * opens the path in raw non-blocking mode and its Write and Read loop with poll timeouts, so a
 * silent device gives a short result instead of a hang. SimProgram spawns the binary with its
 * standard output piped back, reads lines or the rest of it, and reaps the child in EndWith or its
 * destructor.
 */
#include "tests/tools/sim/DeviceHost.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace qx::test {

// Takes blank-separated hex tokens, so "02 00 1B" gives three bytes; std::stoi throws on a token
// without hex digits.
std::string HexBytes(const std::string& hex)
{
    std::istringstream in(hex);
    std::string out, byte;
    while (in >> byte)
        out += static_cast<char>(std::stoi(byte, nullptr, 16));
    return out;
}

std::string DeviceFrameOf(const std::string& commandAndData)
{
    // The length counts the command, data and ETX; a one-byte command gives 2, written high byte
    // then low.
    const size_t length = commandAndData.size() + 1;
    std::string frame = "\x02";
    frame += static_cast<char>(length / 256);
    frame += static_cast<char>(length % 256);
    frame += commandAndData;
    frame += '\x03';
    unsigned char lrc = 0;
    // The check byte XORs every byte after STX, the length and ETX included.
    for (size_t i = 1; i < frame.size(); ++i)
        lrc ^= static_cast<unsigned char>(frame[i]);
    frame += static_cast<char>(lrc);
    return frame;
}

namespace {

bool FromHex(const std::string& hex, unsigned char* out)
{
    // Accepts exactly 16 hex digits, one 8-byte DES block or key; anything else makes DesHex
    // return empty.
    if (hex.size() != 16)
        return false;
    for (size_t i = 0; i < 8; ++i) {
        const std::string pair = hex.substr(i * 2, 2);
        if (pair.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos)
            return false;
        out[i] = static_cast<unsigned char>(std::stoi(pair, nullptr, 16));
    }
    return true;
}

} // namespace

std::string DesHex(bool encrypt, const std::string& keyHex, const std::string& blockHex)
{
    unsigned char key[8];
    unsigned char in[8];
    unsigned char out[16];
    // Bad key or block text yields an empty string, the same result as a cipher failure.
    if (!FromHex(keyHex, key) || !FromHex(blockHex, in))
        return {};
    // single DES is in the legacy provider, loaded into a context of the test's own
    OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
    // The providers are loaded in a fresh library context on each call and unloaded before
    // returning, so nothing of OpenSSL's state outlives the call.
    OSSL_PROVIDER* legacy = ctx ? OSSL_PROVIDER_load(ctx, "legacy") : nullptr;
    OSSL_PROVIDER* base = ctx ? OSSL_PROVIDER_load(ctx, "default") : nullptr;
    EVP_CIPHER* des = legacy && base ? EVP_CIPHER_fetch(ctx, "DES-ECB", nullptr) : nullptr;
    EVP_CIPHER_CTX* run = des ? EVP_CIPHER_CTX_new() : nullptr;
    int n = 0;
    // Padding is off, so one 8-byte block in gives exactly 8 bytes out; any other count counts as
    // failure.
    const bool ok = run && EVP_CipherInit_ex2(run, des, key, nullptr, encrypt ? 1 : 0, nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_padding(run, 0) == 1 && EVP_CipherUpdate(run, out, &n, in, 8) == 1 && n == 8;
    // The cipher and its context are freed before the providers and the library context they came
    // from.
    EVP_CIPHER_CTX_free(run);
    EVP_CIPHER_free(des);
    if (base)
        OSSL_PROVIDER_unload(base);
    if (legacy)
        OSSL_PROVIDER_unload(legacy);
    OSSL_LIB_CTX_free(ctx);
    if (!ok)
        return {};
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string hex;
    // Each output byte becomes two uppercase hex digits, 16 characters in all.
    for (int i = 0; i < 8; ++i) {
        hex += kHex[out[i] >> 4];
        hex += kHex[out[i] & 0x0F];
    }
    return hex;
}

RawHost::RawHost(const std::string& path)
{
    // Non-blocking, so Write and Read wait through poll with their own timeouts; m_fd stays
    // negative when open fails.
    m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios tio{};
    // Raw mode is set only when the path is a terminal; for other files tcgetattr fails and the
    // settings are left as they are.
    if (m_fd >= 0 && ::tcgetattr(m_fd, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(m_fd, TCSANOW, &tio);
    }
}

RawHost::~RawHost()
{
    Close();
}

bool RawHost::Write(const std::string& bytes)
{
    size_t done = 0;
    // A write of zero or less waits up to 5 s for room; a poll that times out or fails makes the
    // whole write false.
    while (m_fd >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        pollfd p{m_fd, POLLOUT, 0};
        if (::poll(&p, 1, 5000) != 1)
            return false;
    }
    return m_fd >= 0;
}

// Returns fewer than n bytes when poll times out or a read gives end of file or an error; chunks,
// when given, gets the size of each read.
std::string RawHost::Read(size_t n, int timeoutMs, std::vector<size_t>* chunks)
{
    std::string got;
    char buffer[4096];
    while (m_fd >= 0 && got.size() < n) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1)
            break;
        const ssize_t r = ::read(m_fd, buffer, std::min(sizeof buffer, n - got.size()));
        if (r <= 0)
            break;
        got.append(buffer, static_cast<size_t>(r));
        if (chunks)
            chunks->push_back(static_cast<size_t>(r));
    }
    return got;
}

// Marks the descriptor closed, so a second Close or the destructor does nothing more.
void RawHost::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

SimProgram::SimProgram(const std::vector<std::string>& args)
{
    int fds[2];
    // Both ends are close-on-exec; the child's copy on standard output survives because dup2
    // clears that flag.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    // QXSIM_PATH becomes argv[0], followed by the caller's arguments and a null end.
    std::vector<std::string> all{QXSIM_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&m_pid, QXSIM_PATH, &actions, nullptr, argv.data(), environ) != 0)
        m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    m_out = fds[0];
}

SimProgram::~SimProgram()
{
    // A child still running is killed and reaped so no process is left behind.
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0)
        ::close(m_out);
}

std::string SimProgram::ReadLine()
{
    std::string line;
    char c;
    pollfd p{m_out, POLLIN, 0};
    // Reads one byte at a time, waiting up to 10 s for each; the newline is dropped, and on
    // timeout or end of file the partial line comes back.
    while (::poll(&p, 1, 10000) == 1 && ::read(m_out, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

std::string SimProgram::ReadRest()
{
    std::string rest;
    char buffer[4096];
    pollfd p{m_out, POLLIN, 0};
    ssize_t n;
    // Collects output until end of file or 10 s without data.
    while (::poll(&p, 1, 10000) == 1 && (n = ::read(m_out, buffer, sizeof buffer)) > 0)
        rest.append(buffer, static_cast<size_t>(n));
    return rest;
}

int SimProgram::EndWith(int signal)
{
    if (m_pid <= 0)
        return -1;
    // Signal 0 sends nothing and only waits for the child to exit on its own.
    if (signal != 0)
        ::kill(m_pid, signal);
    int status = 0;
    // Polls 400 times, 25 ms apart, about 10 s, before giving up with -1.
    for (int i = 0; i < 400; ++i) {
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            // m_pid is cleared so the destructor does not kill a reaped child; an end by signal
            // gives -1.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        ::usleep(25000);
    }
    return -1;
}

} // namespace qx::test
