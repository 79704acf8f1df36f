// The one clock the program reads time through (stands in for GetLocalTime/time()), settable by
// in-process tests, and the time scale that QX_TIME_SCALE applies to timers, sleeps and socket
// time-outs so that long waits can run quickly in tests.
#pragma once

#include <chrono>

namespace qx {

using SystemTime = std::chrono::system_clock::time_point;

// Broken-down local time with milliseconds (what GetLocalTime gives).
struct LocalTime
{
    int year = 0;   // e.g. 2025
    int month = 0;  // 1..12
    int day = 0;    // 1..31
    int hour = 0;   // 0..23
    int minute = 0; // 0..59
    int second = 0; // 0..59 (60 on a leap second)
    int millisecond = 0;
    int weekday = 0; // 0 = Sunday
};

// Now, from the system clock unless a test has fixed or offset it.
SystemTime Now();
LocalTime NowLocal();
LocalTime ToLocal(SystemTime t);
// Local broken-down time back to a time point (mktime); milliseconds included.
SystemTime FromLocal(const LocalTime& lt);

// Test controls. A fixed clock stands still until advanced; an offset shifts the real clock.
void SetFixedNow(SystemTime t);
void SetFixedNowLocal(int year, int month, int day, int hour, int minute, int second, int millisecond = 0);
void AdvanceClock(std::chrono::milliseconds d);
void SetClockOffset(std::chrono::milliseconds d);
void ResetClock();

// Factor from QX_TIME_SCALE (default 1; read once; values <= 0 or unreadable count as 1).
double TimeScale();
// A duration of the program scaled by TimeScale(); 0 stays 0, a positive value never becomes 0.
int ScaledMs(int ms);
// Sleeps ms milliseconds of program time (scaled).
void SleepMs(int ms);

} // namespace qx
