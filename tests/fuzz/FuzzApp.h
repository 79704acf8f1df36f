// The process set-up of the fuzz targets that run windows: the test environment (torn down at
// exit), optionally the program's timers scaled down, and one application for the process's life.
// qx_add_fuzz(... APP ...) links FuzzApp.cpp, which also keeps LeakSanitizer quiet about what the
// offscreen platform holds for the life of the process.
#pragma once

namespace qx::test {

void StartFuzzApp(const char* name, bool fastTimers);

// The target's one harness, made on the first input right after the application starts: by
// `make` (returning a new H), or plainly. Windows and dialogs live as long as the process, as the
// program keeps them; each input then starts its own job on them.
template <class H, class Make> H& FuzzHarness(const char* name, bool fastTimers, Make make)
{
    static H* harness = [&] {
        StartFuzzApp(name, fastTimers);
        return make();
    }();
    return *harness;
}

template <class H> H& FuzzHarness(const char* name, bool fastTimers)
{
    return FuzzHarness<H>(name, fastTimers, [] { return new H; });
}

} // namespace qx::test
