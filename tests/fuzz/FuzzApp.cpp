#include "tests/fuzz/FuzzApp.h"

#include "tests/fixtures/TestEnv.h"

#include <QApplication>

#include <cstdlib>
#include <string>

namespace qx::test {

void StartFuzzApp(const char* name, bool fastTimers)
{
    SetUpEnvironment();
    std::atexit(TearDownEnvironment);
    if (fastTimers)
        setenv("QX_TIME_SCALE", "0.001", 1);
    static std::string program;
    program = name;
    static int argc = 1;
    static char* argv[] = {program.data(), nullptr};
    new QApplication(argc, argv);
}

} // namespace qx::test

// The offscreen platform's font set-up keeps a fontconfig allocation for the life of the process.
// LeakSanitizer looks this up by name in the program, so it stays an ordinary (emitted) definition.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\n";
}
