#include "relay/core/AuthLog.h"

// Placeholder bodies until the masking writers land: nothing is logged.
namespace authlog {
void DmReqLogCredit(const char*, int) {}
void DmReqLogCash(const char*, int) {}
void DmReqLogMember(const char*, int) {}
void DmReqLogPoint(const char*, int) {}
void DmReqLogCashICAuth(const char*, int) {}
void DmReqLogCashICQry(const char*, int) {}
void DmReqLogKeyDukpt(const char*, int) {}
void DmReqLogEtc(const char*, int) {}
void DmResMsgWrite(const char*, int) {}
} // namespace authlog
