/*
 * Every read of program time goes through Now, which returns the system clock plus an offset, or a
 * fixed point once a test has set one; the mutex guards that shared mode, point and offset.
 * NowLocal and SetFixedNowLocal reach the clock through Now and SetFixedNow, so a fixed or offset
 * time applies to them too. TimeScale and ScaledMs stretch or shrink durations, and SleepMs waits
 * for the scaled time.
 */
#include "platform/Clock.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

namespace qx {
namespace {

std::mutex g_clockMutex;
bool g_fixed = false;
SystemTime g_fixedNow;
std::chrono::milliseconds g_offset{0};

} // namespace

SystemTime Now()
{
    std::lock_guard lock(g_clockMutex);
    if (g_fixed)
        return g_fixedNow;
    return std::chrono::system_clock::now() + g_offset;
}

LocalTime ToLocal(SystemTime t)
{
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    long rem = static_cast<long>(ms % 1000);
    // Division truncates toward zero, so a time before the epoch is floored here: -1500 ms gives
    // secs -1 and rem -500, which becomes secs -2 and rem 500.
    if (rem < 0) {
        rem += 1000;
        secs -= 1;
    }
    std::tm tm{};
    localtime_r(&secs, &tm);
    LocalTime lt;
    lt.year = tm.tm_year + 1900;
    lt.month = tm.tm_mon + 1;
    lt.day = tm.tm_mday;
    lt.hour = tm.tm_hour;
    lt.minute = tm.tm_min;
    lt.second = tm.tm_sec;
    lt.millisecond = static_cast<int>(rem);
    lt.weekday = tm.tm_wday;
    return lt;
}

LocalTime NowLocal()
{
    return ToLocal(Now());
}

SystemTime FromLocal(const LocalTime& lt)
{
    std::tm tm{};
    tm.tm_year = lt.year - 1900;
    tm.tm_mon = lt.month - 1;
    tm.tm_mday = lt.day;
    tm.tm_hour = lt.hour;
    tm.tm_min = lt.minute;
    tm.tm_sec = lt.second;
    // A value of -1 lets mktime decide whether daylight saving applies; the weekday field is not
    // read.
    tm.tm_isdst = -1;
    std::time_t secs = std::mktime(&tm);
    return std::chrono::system_clock::from_time_t(secs) + std::chrono::milliseconds(lt.millisecond);
}

void SetFixedNow(SystemTime t)
{
    std::lock_guard lock(g_clockMutex);
    g_fixed = true;
    g_fixedNow = t;
}

void SetFixedNowLocal(int year, int month, int day, int hour, int minute, int second, int millisecond)
{
    LocalTime lt;
    lt.year = year;
    lt.month = month;
    lt.day = day;
    lt.hour = hour;
    lt.minute = minute;
    lt.second = second;
    lt.millisecond = millisecond;
    SetFixedNow(FromLocal(lt));
}

void AdvanceClock(std::chrono::milliseconds d)
{
    std::lock_guard lock(g_clockMutex);
    // Only the active mode moves: a fixed clock advances its point, and a running clock advances
    // its offset.
    if (g_fixed)
        g_fixedNow += d;
    else
        g_offset += d;
}

void SetClockOffset(std::chrono::milliseconds d)
{
    std::lock_guard lock(g_clockMutex);
    g_fixed = false;
    g_offset = d;
}

void ResetClock()
{
    std::lock_guard lock(g_clockMutex);
    g_fixed = false;
    g_offset = std::chrono::milliseconds(0);
}

double TimeScale()
{
    // The variable is read once, during static initialisation; later changes to it have no effect.
    static const double scale = [] {
        const char* text = std::getenv("QX_TIME_SCALE");
        if (!text || !*text)
            return 1.0;
        char* end = nullptr;
        double v = std::strtod(text, &end);
        if (end == text || !std::isfinite(v) || v <= 0)
            return 1.0;
        return v;
    }();
    return scale;
}

int ScaledMs(int ms)
{
    if (ms <= 0)
        return ms;
    double v = std::round(ms * TimeScale());
    // A positive duration never becomes 0: 3 ms at scale 0.1 gives 0.3, which rounds to 0 and is
    // returned as 1.
    if (v < 1)
        return 1;
    if (v > 2147483647.0)
        return 2147483647;
    return static_cast<int>(v);
}

void SleepMs(int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ScaledMs(ms)));
}

} // namespace qx
