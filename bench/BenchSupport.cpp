/*
 * Supplies the benchmark's building blocks. TempInstall makes a throw-away folder tree under /tmp
 * and points environment variables at it; children started afterwards inherit those variables, so
 * Create must come before any ChildProcess::Start. ChildProcess forks and execs a program with
 * stdout and stderr sent to a file, then reaps it with waitpid and reports how it ended.
 * RawFrameExchange and HttpPost are blocking loopback TCP clients built from ConnectLoopback,
 * SendAll and ReadUntil under one deadline each. The remaining functions read CPU ticks and RSS
 * from /proc and reduce timing samples to a median or a percentile.
 */
#include "bench/BenchSupport.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qx::bench {

namespace {

// Reads errno when it is called, so it must run before any other call that could change errno.
std::string ErrnoText()
{
    return std::strerror(errno);
}

} // namespace

// ---- TempInstall ---------------------------------------------------------------------------------

TempInstall::~TempInstall()
{
    // An empty root means Create never got as far as mkdtemp, so there is nothing to remove.
    if (m_root.empty())
        return;
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing; a failed removal is ignored.
    fs::remove_all(m_root, ec);
}

bool TempInstall::Create(std::string& error)
{
    // Short on purpose: the runtime directory holds Unix sockets (at most 107 bytes a path).
    std::string pattern = "/tmp/qxbench-XXXXXX";
    // mkdtemp overwrites the XXXXXX in place in the string's own buffer, so pattern then holds the
    // path of the folder it made.
    if (::mkdtemp(pattern.data()) == nullptr) {
        error = "cannot make a temporary folder in /tmp: " + ErrnoText();
        return false;
    }
    // Set before the subfolders are made, so a tree left half made by a later failure is still
    // removed by the destructor.
    m_root = pattern;
    for (const char* sub : {"run", "install", "devices", "home"}) {
        std::error_code ec;
        fs::create_directories(fs::path(m_root) / sub, ec);
        if (ec) {
            error = "cannot make " + m_root + "/" + sub + ": " + ec.message();
            return false;
        }
    }
    ::chmod((m_root + "/run").c_str(), 0700);
    ::setenv("QX_RUNTIME_DIR", (m_root + "/run").c_str(), 1);
    ::setenv("QX_REGISTRY", (m_root + "/registry.db").c_str(), 1);
    ::setenv("QX_INSTALL_DIR", (m_root + "/install/").c_str(), 1);
    ::setenv("QX_DEVICES", (m_root + "/devices").c_str(), 1);
    ::setenv("HOME", (m_root + "/home").c_str(), 1);
    // A time scale meant for tests would distort every time-out and sleep of the road.
    ::unsetenv("QX_TIME_SCALE");
    return true;
}

// ---- ChildProcess --------------------------------------------------------------------------------

ChildProcess::~ChildProcess()
{
    // Running() reaps a child that has already ended, so only a live one gets SIGKILL; the
    // blocking waitpid then collects it so no zombie is left.
    if (m_pid > 0 && Running()) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
}

bool ChildProcess::Start(const std::string& program, const std::string& outputFile, std::string& error,
                         const std::vector<std::string>& arguments)
{
    // Checked before forking, so a missing program is reported here instead of as a child ending
    // with 127.
    if (::access(program.c_str(), X_OK) != 0) {
        error = "cannot run " + program + ": " + ErrnoText();
        return false;
    }
    // O_CLOEXEC applies only to this descriptor; the dup2 copies made in the child lack it, so the
    // program keeps writing to them after execv.
    const int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        error = "cannot write " + outputFile + ": " + ErrnoText();
        return false;
    }
    m_output = outputFile;
    // argv is built before the fork, so the child allocates nothing between fork and execv; the
    // pointers stay valid because program and arguments outlive the call.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Taken before the fork so the child can tell whether its parent died before prctl took
    // effect.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        error = "fork failed: " + ErrnoText();
        ::close(out);
        return false;
    }
    if (pid == 0) {
        // Ends with the benchmark, even when the benchmark is killed.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent is already gone, the child has been reparented and the death signal would
        // never come, so it quits at once.
        if (::getppid() != parent)
            ::_exit(127);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out);
    // m_ended is reset so a reused object tracks the new child and not the old one.
    m_pid = pid;
    m_ended = false;
    return true;
}

bool ChildProcess::Running()
{
    // Once the child is reaped its pid is no longer ours to wait on, so the cached m_ended answers
    // instead.
    if (m_pid <= 0 || m_ended)
        return false;
    int status = 0;
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    // ECHILD means the child was already reaped elsewhere; it then counts as ended.
    if (r == m_pid || (r < 0 && errno == ECHILD)) {
        m_status = status;
        m_ended = true;
        return false;
    }
    return true;
}

int ChildProcess::Terminate(int timeoutMs)
{
    if (m_pid <= 0)
        return -1;
    if (Running()) {
        ::kill(m_pid, SIGTERM);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // Polls every 10 ms until the child ends or timeoutMs passes.
        while (Running() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Still running after the grace period: SIGKILL and a blocking reap, and -1 whatever the
        // status says.
        if (Running()) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &m_status, 0);
            m_ended = true;
            return -1;
        }
    }
    // Also reached when the child had ended before the call: the exit code after a normal exit, -1
    // after a signal.
    return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
}

int ChildProcess::Wait(int timeoutMs)
{
    if (m_pid <= 0)
        return -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Polls every 200 µs, so TimeBare sees the bare program's exit within about that much.
    while (Running() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (Running())
        return -1;
    return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
}

std::string ChildProcess::ExitText() const
{
    // Reports "running" until Running, Terminate or Wait has reaped the child; it never reaps by
    // itself.
    if (!m_ended)
        return "running";
    if (WIFEXITED(m_status))
        return "exit code " + std::to_string(WEXITSTATUS(m_status));
    if (WIFSIGNALED(m_status))
        return "killed by signal " + std::to_string(WTERMSIG(m_status));
    return "ended";
}

std::string ChildProcess::OutputTail(int lines) const
{
    // Rereads the whole file on each call and keeps at most `lines` lines in a deque; with 5 lines
    // and lines = 2, the last two remain.
    std::ifstream in(m_output, std::ios::binary);
    std::deque<std::string> last;
    std::string line;
    while (std::getline(in, line)) {
        last.push_back(line);
        if (static_cast<int>(last.size()) > lines)
            last.pop_front();
    }
    if (last.empty())
        return "    (nothing)\n";
    std::string text;
    for (const std::string& l : last)
        text += "    " + l + "\n";
    return text;
}

// ---- clients -------------------------------------------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point until)
{
    // Clamped to 0 because poll treats a negative timeout as wait forever; once the deadline has
    // passed, poll returns at once.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// A connected loopback TCP socket, or -1 with the reason.
int ConnectLoopback(uint16_t port, std::string& error)
{
    // SOCK_CLOEXEC keeps the socket out of the programs ChildProcess starts.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = "socket: " + ErrnoText();
        return -1;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        error = "connect to 127.0.0.1:" + std::to_string(port) + ": " + ErrnoText();
        ::close(fd);
        return -1;
    }
    // TCP_NODELAY stops Nagle's algorithm from holding back a short request; a failure here is
    // ignored.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool SendAll(int fd, const std::string& data, std::string& error)
{
    size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error instead of a SIGPIPE that
        // would end the benchmark.
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 also counts as failure, so the loop cannot spin without progress.
        if (n <= 0) {
            error = "send: " + ErrnoText();
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Appends what arrives to `into` until `done` says so, the peer closes (true when closing is
// allowed) or the time runs out.
template <class Done>
bool ReadUntil(int fd, std::string& into, Clock::time_point until, bool closeEnds, Done done, std::string& error)
{
    char buf[16384];
    // done is tested before each wait, so bytes already in `into` can end the read without another
    // poll.
    while (!done(into)) {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, RemainingMs(until));
        if (r < 0 && errno == EINTR)
            continue;
        // poll returns 0 once RemainingMs has reached 0, which is how the shared deadline ends the
        // read.
        if (r == 0) {
            error = "no answer in time (" + std::to_string(into.size()) + " bytes so far)";
            return false;
        }
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = "recv: " + ErrnoText();
            return false;
        }
        // closeEnds tells an HTTP reply read to its close apart from a frame the server cut short.
        if (n == 0) {
            if (closeEnds)
                return true;
            error = "closed after " + std::to_string(into.size()) + " bytes";
            return false;
        }
        into.append(buf, static_cast<size_t>(n));
    }
    return true;
}

// The approval frame's head: STX, then its whole length as four digits.
constexpr size_t kFrameLengthAt = 1;
constexpr size_t kFrameLengthWidth = 4;

// Returns -1 while fewer than 5 bytes have arrived and -2 when a length byte is not a digit;
// otherwise the value, e.g. STX followed by "0123" gives 123.
long FrameLength(const std::string& frame)
{
    if (frame.size() < kFrameLengthAt + kFrameLengthWidth)
        return -1;
    long v = 0;
    for (size_t i = kFrameLengthAt; i < kFrameLengthAt + kFrameLengthWidth; ++i) {
        if (frame[i] < '0' || frame[i] > '9')
            return -2;
        v = v * 10 + (frame[i] - '0');
    }
    return v;
}

} // namespace

bool RawFrameExchange(uint16_t port, const std::string& frame, int timeoutMs, std::string& answer, std::string& error)
{
    answer.clear();
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const int fd = ConnectLoopback(port, error);
    if (fd < 0)
        return false;
    bool ok = SendAll(fd, frame, error);
    if (ok) {
        ok = ReadUntil(
            fd, answer, until, false,
            [](const std::string& got) {
                const long length = FrameLength(got);
                // -2 ends the read at once instead of waiting for the deadline, and -1 keeps
                // reading; with a length of 123 the read ends once 123 bytes are in, and any bytes
                // after that stay in answer.
                return length == -2 || (length >= 0 && got.size() >= static_cast<size_t>(length));
            },
            error);
        // Rejects an answer whose read ended on the -2 case.
        if (ok && FrameLength(answer) < 0) {
            error = "the answer's length field is not four digits";
            ok = false;
        }
    }
    ::close(fd);
    return ok;
}

bool HttpPost(uint16_t port, const std::string& path, const std::string& body, int timeoutMs, HttpReply& reply,
              std::string& error)
{
    // Reset so a failure leaves no status or body from an earlier call.
    reply = {};
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const int fd = ConnectLoopback(port, error);
    if (fd < 0)
        return false;
    // Connection: close has the server end the connection once it has answered.
    const std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    std::string got;
    // The head, then Content-Length bytes of body (or the body to the close).
    auto complete = [](const std::string& text) {
        // Without the blank line, or without Content-Length, this returns false and the read runs
        // to the close instead.
        const size_t head = text.find("\r\n\r\n");
        if (head == std::string::npos)
            return false;
        std::string lower = text.substr(0, head);
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        const size_t at = lower.find("\r\ncontent-length:");
        if (at == std::string::npos)
            return false;
        // 17 is the length of "\r\ncontent-length:"; e.g. a head ending at offset 100 with length
        // 20 is complete at 124 bytes.
        const long length = std::strtol(lower.c_str() + at + 17, nullptr, 10);
        return text.size() >= head + 4 + static_cast<size_t>(length);
    };
    bool ok = SendAll(fd, request, error) && ReadUntil(fd, got, until, true, complete, error);
    ::close(fd);
    if (!ok)
        return false;
    const size_t head = got.find("\r\n\r\n");
    // The head is searched again because got may hold more bytes than the completion check saw.
    if (got.compare(0, 9, "HTTP/1.1 ") != 0 || head == std::string::npos) {
        error = "not an HTTP/1.1 answer: " + got.substr(0, 40);
        return false;
    }
    // atoi reads the three status digits after "HTTP/1.1 ", e.g. 200 from "HTTP/1.1 200 OK".
    reply.status = std::atoi(got.c_str() + 9);
    // Everything after the head is the body, taken as it arrived; no chunked decoding is done.
    reply.body = got.substr(head + 4);
    return true;
}

// ---- /proc ---------------------------------------------------------------------------------------

long long CpuTicks(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name in parentheses may hold blanks: the fields are counted after its closing one.
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    // close + 2 skips ") ", so the first word read is the state, field 3.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long utime = -1, stime = -1;
    // state is field 3; utime and stime are fields 14 and 15
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        if (n == 14)
            utime = std::atoll(field.c_str());
        else if (n == 15)
            stime = std::atoll(field.c_str());
    }
    // An unreadable or empty stat, as for a process that has gone, has no ')' and gives -1 above;
    // missing fields give -1 here.
    return utime < 0 || stime < 0 ? -1 : utime + stime;
}

double TicksToMs(long long ticks)
{
    // At 100 ticks a second, 25 ticks give 250 ms.
    return static_cast<double>(ticks) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

long RssKb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        // rfind at position 0 is a prefix test; atol skips the blanks after "VmRSS:" and stops at
        // " kB".
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return -1;
}

// ---- figures -------------------------------------------------------------------------------------

namespace {

double Ms(std::chrono::nanoseconds d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace

double MedianMs(std::vector<std::chrono::nanoseconds> samples)
{
    // An empty set gives 0 rather than a division or an index out of range.
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    const size_t n = samples.size();
    // For an even count this is the mean of the two middle samples: 1, 2, 3 and 4 ms give 2.5.
    return n % 2 == 1 ? Ms(samples[n / 2]) : (Ms(samples[n / 2 - 1]) + Ms(samples[n / 2])) / 2;
}

double PercentileMs(std::vector<std::chrono::nanoseconds> samples, double p)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    // Nearest rank: p = 99 over 200 samples gives rank 198, index 197; over 50 samples ceil(49.5)
    // = 50 picks the largest.
    const double rank = std::ceil(p / 100.0 * static_cast<double>(samples.size()));
    // Clamping keeps the rank between 1 and n, so p = 0 picks the smallest sample and p above 100
    // the largest.
    const size_t index = static_cast<size_t>(std::clamp(rank, 1.0, static_cast<double>(samples.size()))) - 1;
    return Ms(samples[index]);
}

} // namespace qx::bench
