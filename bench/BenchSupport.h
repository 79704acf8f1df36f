// Pieces of the request-road benchmark: a throw-away installation, the main program as a child
// process, and the figures of a set of timings.
#pragma once

#include <chrono>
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

    bool Start(const std::string& program, const std::string& outputFile, std::string& error);
    // True while it runs; once it has ended, the reason is in ExitText.
    bool Running();
    // SIGTERM, then waits up to timeoutMs; SIGKILL when it did not end. Its exit code, or -1.
    int Terminate(int timeoutMs);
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

// Milliseconds of a set of timings.
double MedianMs(std::vector<std::chrono::nanoseconds> samples);
// Nearest-rank percentile (p in 0..100).
double PercentileMs(std::vector<std::chrono::nanoseconds> samples, double p);

} // namespace qx::bench
