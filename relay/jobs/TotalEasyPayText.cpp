#include "relay/jobs/TotalEasyPayText.h"

int TotalEasyPayServiceFromLetters(const char*)
{
    return kTepNone;
}

TotalEasyPayText MakeTotalEasyPayText(const char*, int, int, const char*, char*)
{
    TotalEasyPayText result;
    result.errCode = 8211;
    return result;
}
