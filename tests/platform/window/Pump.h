// Event-loop helpers for the window tests: bounds, never timing checks.
#pragma once

#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>

namespace qx::test {

// Runs the event loop until done() holds; false when the bound passed first.
inline bool PumpUntil(const std::function<bool()>& done, int boundMs = 5000)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        QEventLoop loop;
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Runs the event loop for ms milliseconds (gives a wrongly kept message or timer its chance).
inline void PumpFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace qx::test
