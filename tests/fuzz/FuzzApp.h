// The process set-up of the fuzz targets that run windows: the test environment (torn down at
// exit), optionally the program's timers scaled down, and one application for the process's life.
#pragma once

#include "tests/fixtures/TestEnv.h"

#include <QApplication>

#include <cstdlib>
#include <string>

namespace qx::test {

inline void StartFuzzApp(const char* name, bool fastTimers)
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
