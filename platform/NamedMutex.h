// Named mutexes between processes (stand in for CreateMutex with a name, as used for "one instance"
// and "is that program running"): an exclusive flock on <runtime>/<name>.lock, held while the object
// lives and released by the kernel when the process ends, however it ends.
#pragma once

#include <string>

namespace qx {

// One holder of a named mutex. A second holder of the same name, in this process or another, is
// refused while the first lives.
class NamedMutex
{
public:
    enum class Result {
        Acquired,      // we hold it now
        HeldElsewhere, // another holder exists (ERROR_ALREADY_EXISTS)
        Failed,        // the lock file could not be opened or locked
    };

    NamedMutex() = default;
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Takes the mutex `name` (a plain name, no "/") and keeps it until Release or destruction.
    Result Acquire(const std::string& name);
    // As Acquire, but waits up to waitMs (real milliseconds) for another holder to let go; the
    // holders take turns in no particular order.
    Result Acquire(const std::string& name, int waitMs);
    void Release();
    bool IsHeld() const { return m_fd >= 0; }

    // Whether another holder has `name` now: a try-lock released at once. False when the lock file
    // cannot be opened (nobody can be holding it then).
    static bool IsHeldElsewhere(const std::string& name);

private:
    int m_fd = -1;
};

} // namespace qx
