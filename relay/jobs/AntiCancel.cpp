/*
 * Finds the POS unique number a payment sends for its terminal id and keeps the registered-POS
 * table up to date. GetAntiCancelChk first uses the default number when ANTICANKIND is 0, then a
 * number the request carries after "AFS", then the table's entry for the terminal id. A 0 from it
 * means the opening 8072 must run first. OnMsgOpenTrReq builds that telegram with MakeOpenTr and
 * passes the answer to ReadOpenTrAnswer, which registers it through RegisterAnswer. The
 * server-only path uses ReadSiteStartAnswer and CheckOpenTrLimit.
 */
#include "relay/jobs/AntiCancel.h"

#include "relay/core/CommonFn.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Log.h"
#include "relay/core/PosInfoTable.h"
#include "relay/core/Settings.h"
#include "relay/jobs/JobBase.h"
#include "relay/jobs/JobHead.h"

#include <cstring>

int GetAntiCancelChk(const AntiCancelVariant& variant, const char* request, int requestLength, char* posUniqueNo,
                     char* errRecord)
{
    if (EnvRegConfig.ANTICANKIND == 0) {
        // never a built-in number: without the provisioned one the payment cannot be sent
        if (!GetDefaultPosUniqueNo(posUniqueNo)) {
            GFSetErrMsg(8211, "[부정취소 방지] 기본 POS 고유번호 설정 오류"_cp, errRecord);
            return -1;
        }
        return 1;
    }
    // The request must hold both the three "AFS" characters and the 16-character serial. For
    // kAntiCancelCredit that means at least 454 and 291 characters, both within a 517-character
    // request.
    if (variant.TakesAfs && requestLength >= variant.ReservedOffset + 3 &&
        std::memcmp(request + variant.ReservedOffset, "AFS", 3) == 0 &&
        requestLength >= variant.PosSerialOffset + kPosUniqueNoLen) {
        std::memcpy(posUniqueNo, request + variant.PosSerialOffset, kPosUniqueNoLen);
        return 1;
    }
    // The terminal id needs 14 request characters (offset 4, width 10); a miss returns 0 with
    // posUniqueNo untouched.
    if (requestLength >= kReqTid + kReqTidWidth && FindPosInfoByTid(request + kReqTid, posUniqueNo) >= 0)
        return 1;
    QXLOG('W', "GetAntiCancelChk", "[부정취소 방지] 해당 TID의 POS 고유번호 취득 실패"_cp);
    return 0;
}

int MakeOpenTr(const AntiCancelVariant& variant, const char* request, int requestLength, char* send)
{
    std::memset(send, ' ', kOpenTrLen);
    MsgHeadSource head;
    head.Code = "8072";
    // A request shorter than 14 characters gives the head no terminal id.
    head.TerminalId = requestLength >= kReqTid + kReqTidWidth ? request + kReqTid : nullptr;
    char now[15];
    WriteMsgCommonHead(send, head, now);
    QXFIELD(send + kOpenTrPosDeviceNo, kOpenTrPosDeviceNoWidth, "%-42.42s", EnvRegConfig.LOG_MACADR);
    std::memcpy(send + kOpenTrSiteStartDay, now, kOpenTrSiteStartDayWidth);
    // Only the credit variant copies here: its 66 request characters from offset 451 start
    // RESERVED.
    if (variant.OpenTrCopyFrom >= 0)
        CopyRequestField(send + kOpenTrReserved, request, requestLength, variant.OpenTrCopyFrom,
                         variant.OpenTrCopyCount);
    CopyRequestField(send + kOpenTrCr, request, requestLength, variant.LastCharOffset, 1);
    return kOpenTrLen;
}

void OnMsgOpenTrReq(CJobBase& job, const AntiCancelVariant& variant, int step, int posUniqueNoAt)
{
    const char* request = job.m_pReqMsg;
    const int requestLength = job.m_nReqLen;
    // Only kExchangeFailed counts as a failed exchange, so any answer that reached the server is
    // read. A registered answer advances by JobAdvance instead of naming a fixed step.
    const int r =
        job.ServerExchange([&](char* send) { return MakeOpenTr(variant, request, requestLength, send); }, nullptr);
    // a refusal is answered with the registration's own 8211, not the server's record
    if (r != kExchangeFailed &&
        ReadOpenTrAnswer(job.RecvBuffer(), job.RecvLen(), job.WorkRecord() + posUniqueNoAt, job.ErrRecord()) == 1) {
        job.ReportStep(job.JobAdvance(), 1);
        return;
    }
    job.ReportStep(step, 0);
}

namespace {

// Steps 3 to 5 of the registration: the answer's terminal id updates or adds its entry.
// logFailures: the payment jobs log a refused update or add.
void RegisterAnswer(const char* answer, bool logFailures)
{
    const char* tid = answer + kAnsTid;
    const char* number = answer + kOpenAnsPosNaturalNo;
    const char* deviceNo = answer + kOpenAnsPosDeviceNo;
    const char option[1] = {answer[kOpenAnsCrosChkType]};
    int found = -1;
    // The first entry whose terminal id matches wins; no match means the answer is added as a new
    // entry.
    for (int i = 0; i < kPosInfoCount; ++i) {
        if (std::memcmp(PosInfoTable[i].TerminalId, tid, kPosTidWidth) == 0) {
            found = i;
            break;
        }
    }
    if (found >= 0) {
        QXLOG('I', "SetOpenTrReg", "부정취소 TID[%-10.10s] 갱신[%d]"_cp, tid, found);
        const int r = SetPosInfoEntry(found, tid, number, deviceNo, option);
        if (r < 0 && logFailures)
            QXLOG('W', "SetOpenTrReg", "부정취소 TID[%-10.10s] 갱신 실패[%d]"_cp, tid, r);
    } else {
        QXLOG('I', "SetOpenTrReg", "부정취소 TID[%-10.10s] 등록"_cp, tid);
        const int r = AddPosInfoEntry(tid, number, deviceNo, option);
        // A result below 0 or above kPosInfoCount counts as a failed add.
        if ((r < 0 || r > kPosInfoCount) && logFailures)
            QXLOG('W', "SetOpenTrReg", "부정취소 TID[%-10.10s] 추가 실패[%d]"_cp, tid, r);
    }
    // The table is saved whether or not the update or add succeeded.
    SavePosInfoTable();
}

} // namespace

int SetOpenTrReg(const char* answer, char* posUniqueNo, char* errRecord)
{
    // A refused answer leaves both posUniqueNo and the table unchanged.
    if (!IsAnswerSuccess(answer)) {
        GFSetErrMsg(8211, "[부정취소 방지] 해당 TID의 POS 고유번호 응답 실패"_cp, errRecord);
        return 0;
    }
    std::memcpy(posUniqueNo, answer + kOpenAnsPosNaturalNo, kOpenAnsPosNaturalNoWidth);
    RegisterAnswer(answer, true);
    return 1;
}

int ReadOpenTrAnswer(const char* answer, int answerLength, char* posUniqueNo, char* errRecord)
{
    // an answer too short to hold the registration fields is refused like a refused opening
    if (answerLength < kOpenAnsRegisteredLen) {
        GFSetErrMsg(8211, "[부정취소 방지] 해당 TID의 POS 고유번호 응답 실패"_cp, errRecord);
        return 0;
    }
    return SetOpenTrReg(answer, posUniqueNo, errRecord);
}

int SetRegStart(const char* answer)
{
    RegisterAnswer(answer, false);
    return 1;
}

int ReadSiteStartAnswer(const char* answer, int answerLength)
{
    return answerLength >= kOpenAnsRegisteredLen ? SetRegStart(answer) : 0;
}

int CheckOpenTrLimit(char* errRecord)
{
    // A count equal to kPosInfoCount still passes; only a count above it is refused.
    if (GFGetRegDword(kRegKeyPosInfo, "POSCOUNT") > static_cast<DWORD>(kPosInfoCount)) {
        GFSetErrMsg(8211, "[부정취소 방지] 개시거래 한도 25개 초과 오류"_cp, errRecord);
        return 0;
    }
    return 1;
}
