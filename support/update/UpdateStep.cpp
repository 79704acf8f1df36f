/*
 * Counts file steps in one atomic counter and kills the process with SIGKILL when the count
 * reaches the limit read once from QX_TEST_KILL_AT.
 */
#include "support/update/UpdateStep.h"

#include <atomic>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace {

long KillAt()
{
    static const long at = [] {
        const char* text = std::getenv("QX_TEST_KILL_AT");
        if (!text || !*text)
            return 0L;
        char* end = nullptr;
        const long n = std::strtol(text, &end, 10);
        // Only a whole positive decimal is taken; "5x", "0" or "-3" give 0, which turns the hook
        // off.
        return (*end == '\0' && n > 0 && n < LONG_MAX) ? n : 0L;
    }();
    return at;
}

std::atomic<long> g_steps{0};

} // namespace

void UpdateFileStepDone()
{
    const long at = KillAt();
    if (at > 0 && g_steps.fetch_add(1) + 1 == at)
        ::kill(::getpid(), SIGKILL);
}
