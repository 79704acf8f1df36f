// Stand-in for the outside firmware writer QX_FlashCore: it carries a version block, holds the
// writer's mutex while it runs, records each start and stays as long as asked.
//
// Installed under the name QXVelaBroker it stands in for the main program instead: it then holds
// the main program's instance mutex, so a restart by the updater can be seen in the record.
//
// Each start appends one line "<program name>\t<argument text>\n" (the arguments joined by blanks)
// to $QX_FLASHCORE_RECORD, else to "<program path>.args". It then stays $QX_FLASHCORE_STAY_MS
// milliseconds (real time, default 0) or until SIGTERM/SIGINT. Exit 0; 3 when the mutex is held by
// another process (nothing recorded then); 4 when the record cannot be written.
#include "platform/NamedMutex.h"
#include "platform/Paths.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* kWriterMutex = "QX_FlashCore_Exe_Pexon191217";
constexpr const char* kMainMutex = "VelaPosSecureDmMu_Exe_Pexon160117";
constexpr const char* kMainName = "QXVelaBroker";

volatile sig_atomic_t g_stop = 0;

void OnSignal(int)
{
    g_stop = 1;
}

bool AppendRecord(const std::string& path, const std::string& line)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // one write per line, so starts recorded by several processes never interleave
    ssize_t n = ::write(fd, line.data(), line.size());
    ::close(fd);
    return n == static_cast<ssize_t>(line.size());
}

} // namespace

int main(int argc, char** argv)
{
    const std::string name = qx::ProgramFileName();
    qx::NamedMutex mutex;
    if (mutex.Acquire(name == kMainName ? kMainMutex : kWriterMutex) != qx::NamedMutex::Result::Acquired)
        return 3;

    std::string args;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            args += ' ';
        args += argv[i];
    }
    const char* recordEnv = std::getenv("QX_FLASHCORE_RECORD");
    std::string record = recordEnv && *recordEnv ? recordEnv : qx::ProgramPath() + ".args";
    if (!AppendRecord(record, name + "\t" + args + "\n"))
        return 4;

    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    const char* stayEnv = std::getenv("QX_FLASHCORE_STAY_MS");
    long stayMs = stayEnv ? std::strtol(stayEnv, nullptr, 10) : 0;
    struct timespec step = {0, 20 * 1000 * 1000};
    for (long waited = 0; waited < stayMs && !g_stop; waited += 20)
        ::nanosleep(&step, nullptr);
    return 0;
}
