#include "relay/core/Settings.h"

void CreateRegistryDefaults() {}
void GetEvnRegConfig() {}

bool GetDefaultPosUniqueNo(char*)
{
    return false;
}
