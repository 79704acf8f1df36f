#include "relay/core/PosInfoTable.h"

PosInfoEntry PosInfoTable[kPosInfoCount] = {};

void BlankPosInfoTable() {}
void LoadPosInfoTable() {}
void SavePosInfoTable() {}
void ClearPosInfoTable() {}

int GetPosInfoEntry(int, char*, char*, char*, char*)
{
    return -1;
}

int FindPosInfoByTid(const char*, char*)
{
    return -1;
}

int AddPosInfoEntry(const char*, const char*, const char*, const char*)
{
    return -1;
}

int SetPosInfoEntry(int, const char*, const char*, const char*, const char*)
{
    return -1;
}
