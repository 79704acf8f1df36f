// The support programs' Internet connection test (stands in for WinINet's connected-state query):
// the system's answer from its routing table, a default route that is up.
#pragma once

namespace qx {

// True when an Internet connection exists. The environment variable QX_TEST_ONLINE set to "1" or
// "0" answers instead (tests only, like QX_TIME_SCALE), so that a test of a whole program does not
// depend on the machine's routes; any other value is ignored.
bool TestInternetConnection();

} // namespace qx
