#include "platform/Process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qx {
namespace {

bool IsSet(const char* name)
{
    const char* v = std::getenv(name);
    return v && *v;
}

// Runs in the grandchild between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecOrReport(const char* path, char* const* argv, int reportFd)
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    // Whatever a library opened without close-on-exec, the new program must not inherit it (an
    // inherited instance lock would keep the restarted main program out).
    syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
    execve(path, argv, environ);
    int err = errno;
    ssize_t ignored = write(reportFd, &err, sizeof err);
    (void)ignored;
    _exit(127);
}

} // namespace

bool Spawn(const std::string& program, const std::vector<std::string>& args)
{
    if (program.empty())
        return false;
    // Everything the children need is built before fork: they must not allocate.
    std::vector<std::string> all;
    all.reserve(args.size() + 1);
    all.push_back(program);
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(all.size() + 1);
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // The exec failure travels back through the pipe; a successful exec closes it (close-on-exec).
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return false;
    // Double fork: the middle process ends at once and we reap it, so the program runs as an
    // orphan of init and no zombie of it is ever left with us.
    pid_t middle = fork();
    if (middle < 0) {
        close(report[0]);
        close(report[1]);
        return false;
    }
    if (middle == 0) {
        close(report[0]);
        pid_t grandchild = fork();
        if (grandchild == 0)
            ExecOrReport(all[0].c_str(), argv.data(), report[1]);
        if (grandchild < 0) {
            int err = errno;
            ssize_t ignored = write(report[1], &err, sizeof err);
            (void)ignored;
        }
        _exit(0);
    }
    close(report[1]);
    int status = 0;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t n;
    do {
        n = read(report[0], &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    return n == 0;
}

bool SpawnCommandLine(const std::string& program, const std::string& commandText)
{
    if (commandText.empty())
        return Spawn(program, {});
    return Spawn(program, {commandText});
}

void SelectOffscreenWhenNoDisplay()
{
    if (IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM"))
        return;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

} // namespace qx
