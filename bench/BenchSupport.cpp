#include "bench/BenchSupport.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qx::bench {

namespace {

std::string ErrnoText()
{
    return std::strerror(errno);
}

} // namespace

// ---- TempInstall ---------------------------------------------------------------------------------

TempInstall::~TempInstall()
{
    if (m_root.empty())
        return;
    std::error_code ec;
    fs::remove_all(m_root, ec);
}

bool TempInstall::Create(std::string& error)
{
    // Short on purpose: the runtime directory holds Unix sockets (at most 107 bytes a path).
    std::string pattern = "/tmp/qxbench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        error = "cannot make a temporary folder in /tmp: " + ErrnoText();
        return false;
    }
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
    if (m_pid > 0 && Running()) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
}

bool ChildProcess::Start(const std::string& program, const std::string& outputFile, std::string& error)
{
    if (::access(program.c_str(), X_OK) != 0) {
        error = "cannot run " + program + ": " + ErrnoText();
        return false;
    }
    const int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        error = "cannot write " + outputFile + ": " + ErrnoText();
        return false;
    }
    m_output = outputFile;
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
        if (::getppid() != parent)
            ::_exit(127);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
        ::execv(program.c_str(), argv);
        ::_exit(127);
    }
    ::close(out);
    m_pid = pid;
    m_ended = false;
    return true;
}

bool ChildProcess::Running()
{
    if (m_pid <= 0 || m_ended)
        return false;
    int status = 0;
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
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
        while (Running() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (Running()) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &m_status, 0);
            m_ended = true;
            return -1;
        }
    }
    return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
}

std::string ChildProcess::ExitText() const
{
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

// ---- figures -------------------------------------------------------------------------------------

namespace {

double Ms(std::chrono::nanoseconds d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace

double MedianMs(std::vector<std::chrono::nanoseconds> samples)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    const size_t n = samples.size();
    return n % 2 == 1 ? Ms(samples[n / 2]) : (Ms(samples[n / 2 - 1]) + Ms(samples[n / 2])) / 2;
}

double PercentileMs(std::vector<std::chrono::nanoseconds> samples, double p)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    const double rank = std::ceil(p / 100.0 * static_cast<double>(samples.size()));
    const size_t index = static_cast<size_t>(std::clamp(rank, 1.0, static_cast<double>(samples.size()))) - 1;
    return Ms(samples[index]);
}

} // namespace qx::bench
