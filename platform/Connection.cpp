/*
 * The answer comes from IsInternetConnected unless QX_TEST_ONLINE is exactly "1" or "0", which
 * forces true or false.
 */
#include "platform/Connection.h"

#include "platform/MachineInfo.h"

#include <cstdlib>
#include <cstring>

namespace qx {

bool TestInternetConnection()
{
    if (const char* forced = std::getenv("QX_TEST_ONLINE")) {
        if (std::strcmp(forced, "1") == 0)
            return true;
        if (std::strcmp(forced, "0") == 0)
            return false;
    }
    return IsInternetConnected();
}

} // namespace qx
