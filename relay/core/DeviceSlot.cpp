#include "relay/core/DeviceSlot.h"

#include <cstring>

DeviceSlot DeviceSlots[kDeviceSlotCount] = {};

DeviceSlot* GetDeviceSlot(int slot)
{
    return slot >= 1 && slot <= kDeviceSlotCount ? &DeviceSlots[slot - 1] : nullptr;
}

void ClearDeviceSlots()
{
    std::memset(DeviceSlots, 0, sizeof DeviceSlots);
}

void LoadDeviceSlots() {}

void StoreReaderInfo(int, const char*) {}

DeviceInfo::DeviceInfo() {}

int DeviceInfo::Load(int)
{
    return 0;
}

int DeviceInfo::LoadFromRecord(DeviceSlot)
{
    return 0;
}

const char* DeviceInfo::GetCertNoHW(char*) const
{
    return CertNoHw;
}

const char* DeviceInfo::GetSwVersion(char*) const
{
    return SwVersion;
}

const char* DeviceInfo::GetSerialNo(char*) const
{
    return SerialNo;
}

const char* DeviceInfo::GetPkVersion(char*) const
{
    return PkVersion;
}
