// Pieces of the request-road benchmark: a throw-away installation, the main program as a child
// process, and the figures of a set of timings.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qx::bench {

// A temporary folder holding the runtime directory, settings store, devices folder, installation
// folder and home of one run; points this process's environment (and so its children's) at them.
// Removes the folder when it ends.
class TempInstall
{
public:
    TempInstall() = default;
    ~TempInstall();
    TempInstall(const TempInstall&) = delete;
    TempInstall& operator=(const TempInstall&) = delete;

    // False, with the reason in error, when the folders cannot be made.
    bool Create(std::string& error);
    const std::string& Root() const { return m_root; }

private:
    std::string m_root;
};

// The main program run as a child process, its output kept in a file of the installation.
class ChildProcess
{
public:
    ChildProcess() = default;
    ~ChildProcess(); // a child still running is killed
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Start(const std::string& program, const std::string& outputFile, std::string& error,
               const std::vector<std::string>& arguments = {});
    // True while it runs; once it has ended, the reason is in ExitText.
    bool Running();
    // SIGTERM, then waits up to timeoutMs; SIGKILL when it did not end. Its exit code, or -1.
    int Terminate(int timeoutMs);
    // Waits up to timeoutMs for it to end by itself; its exit code, or -1 (still running or signalled).
    int Wait(int timeoutMs);
    pid_t Pid() const { return m_pid; }
    std::string ExitText() const;
    // The last lines of its output, for a failure message.
    std::string OutputTail(int lines) const;

private:
    pid_t m_pid = -1;
    int m_status = 0;
    bool m_ended = false;
    std::string m_output;
};

// ---- clients of the benchmark -------------------------------------------------------------------

// The approval exchange at its least: connect to 127.0.0.1:port, send `frame` in one write, read
// until the answer frame's length field is reached, close. False, with the reason, on any failure.
bool RawFrameExchange(uint16_t port, const std::string& frame, int timeoutMs, std::string& answer,
                      std::string& error);

// One HTTP/1.1 POST on a connection of its own (as a browser page makes it), read to its end.
struct HttpReply
{
    int status = 0;
    std::string body;
};
bool HttpPost(uint16_t port, const std::string& path, const std::string& body, int timeoutMs, HttpReply& reply,
              std::string& error);

// ---- a process as /proc shows it ----------------------------------------------------------------

// utime + stime in clock ticks; -1 when the process is gone.
long long CpuTicks(pid_t pid);
double TicksToMs(long long ticks);
// Resident set size (VmRSS) in kB; -1 when unreadable.
long RssKb(pid_t pid);

// Milliseconds of a set of timings.
double MedianMs(std::vector<std::chrono::nanoseconds> samples);
// Nearest-rank percentile (p in 0..100).
double PercentileMs(std::vector<std::chrono::nanoseconds> samples, double p);

} // namespace qx::bench
