/*
 * Checks the internet test against QX_TEST_ONLINE and a forced routing-table answer, row by row.
 */
#include "platform/Connection.h"
#include "platform/MachineInfo.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>

namespace {

TEST(ConnectionTest, TestValueAnswersElseTheRoutingTable)
{
    struct Row
    {
        const char* online; // nullptr: not set
        bool routes;        // the system's answer
        bool expected;
    };
    // "1" wins over a table without a route and "0" over one with a route; unset follows the
    // table.
    const Row rows[] = {
        {"1", false, true}, {"0", true, false},  {nullptr, true, true}, {nullptr, false, false},
        {"", true, true},   {"yes", false, false}, {"10", true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.online ? row.online : "(unset)");
        if (row.online)
            ::setenv("QX_TEST_ONLINE", row.online, 1);
        else
            ::unsetenv("QX_TEST_ONLINE");
        qx::SetInternetConnectedForTest(row.routes);
        EXPECT_EQ(qx::TestInternetConnection(), row.expected);
    }
    ::unsetenv("QX_TEST_ONLINE");
    // nullopt drops the forced answer, so later tests see the system's table again.
    qx::SetInternetConnectedForTest(std::nullopt);
}

} // namespace
