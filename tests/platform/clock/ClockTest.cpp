/*
 * Tests the process clock: a fixed local time that moves only by AdvanceClock until ResetClock,
 * the QX_TIME_SCALE factor on durations (checked in a spawned child), and the private runtime
 * directory.
 */
#include "platform/Clock.h"
#include "platform/RuntimeDir.h"
#include "tests/fixtures/TestEnv.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace std::chrono_literals;

TEST(Clock, FixedClockStandsStillUntilAdvanced)
{
    qx::SetFixedNowLocal(2025, 1, 31, 23, 59, 59, 990);
    qx::LocalTime a = qx::NowLocal();
    EXPECT_EQ(a.year, 2025);
    EXPECT_EQ(a.day, 31);
    EXPECT_EQ(a.millisecond, 990);
    // 20 ms after 23:59:59.990 on 31 January rolls over to 00:00:00.010 on 1 February.
    qx::AdvanceClock(20ms);
    qx::LocalTime b = qx::NowLocal();
    EXPECT_EQ(b.month, 2);
    EXPECT_EQ(b.day, 1);
    EXPECT_EQ(b.hour, 0);
    EXPECT_EQ(b.millisecond, 10);
    qx::ResetClock();
    EXPECT_GT(qx::NowLocal().year, 2024);
}

TEST(Clock, ScaledDurationsNeverVanish)
{
    // No QX_TIME_SCALE in the test environment: the factor is 1.
    EXPECT_EQ(qx::ScaledMs(22000), 22000);
    EXPECT_EQ(qx::ScaledMs(0), 0);
    EXPECT_EQ(qx::ScaledMs(1), 1);
}

// QX_TIME_SCALE is read once per process, so the scaled case runs in a child.
QX_TEST_CHILD(ScaledClock)
{
    // At factor 0.01, 22000 becomes 220, yet 1 stays 1 rather than rounding down to 0.
    if (qx::ScaledMs(22000) != 220 || qx::ScaledMs(3000) != 30 || qx::ScaledMs(1) != 1 || qx::ScaledMs(0) != 0)
        return 1;
    return 0;
}

TEST(Clock, TimeScaleShortensEveryWait)
{
    setenv("QX_TIME_SCALE", "0.01", 1);
    pid_t pid = qx::test::SpawnChild("ScaledClock");
    // Unset right after the spawn, so only the child sees the factor and this process keeps factor
    // 1.
    unsetenv("QX_TIME_SCALE");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(qx::test::WaitChild(pid), 0);
}

TEST(RuntimeDir, IsCreatedPrivate)
{
    std::string dir = qx::RuntimeDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir, std::string(std::getenv("QX_RUNTIME_DIR")));
    struct stat st
    {
    };
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    // Only the owner may read, write or enter it.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(qx::RuntimePath("x.lock"), dir + "/x.lock");
}
