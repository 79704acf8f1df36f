// Log writers of the approval-server exchange: each dumps one approval telegram (request) or one
// received frame (answer) at level N from a private copy in which card data, PINs and keys are
// replaced by "*". The caller's bytes are never changed; the copy is wiped before it is freed.
#pragma once

namespace authlog {

// Request telegrams, positions from the telegram code; title "데몬요청전문".
void DmReqLogCredit(const char* telegram, int length);
void DmReqLogCash(const char* telegram, int length);
void DmReqLogMember(const char* telegram, int length);
void DmReqLogPoint(const char* telegram, int length);
void DmReqLogCashICAuth(const char* telegram, int length);
void DmReqLogCashICQry(const char* telegram, int length);
void DmReqLogKeyDukpt(const char* telegram, int length);
void DmReqLogEtc(const char* telegram, int length);

// A received answer frame (from its STX), its writer chosen by the telegram code at positions
// 20 to 23; title "서버응답전문".
void DmResMsgWrite(const char* frame, int length);

} // namespace authlog
