#include "relay/core/SharedRecords.h"

#include <cstring>

char SignDataRecord[kSignDataRecordSize] = {};
char EasyPayShareData[kEasyPayShareDataSize] = {};

void ClearSignDataRecord()
{
    std::memset(SignDataRecord, 0, sizeof SignDataRecord);
    SignDataRecord[kSignDataFlagOffset] = 'N';
}
