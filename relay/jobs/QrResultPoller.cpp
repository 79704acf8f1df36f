/*
 * Drives a QR payment's approval through repeated result queries. Each call of RunQuery checks the
 * deadline, exchanges one telegram that the caller's builder writes for the current mode, and
 * classifies the answer with CheckAuthRes or CheckAuthFail; ReportOutcome turns that outcome into
 * a step report. The mode, the pending flag and the query count persist across calls, and Reset
 * clears them for a new job. A Wait outcome arms TIMER_RESULT_QUERY, which TakeTimer recognises
 * and kills. NetCancel sends one cancel telegram through its own CAuthProc.
 */
#include "relay/jobs/QrResultPoller.h"

#include "platform/Clock.h"
#include "relay/core/AuthProc.h"
#include "relay/core/CommonFn.h"
#include "relay/core/Log.h"
#include "relay/jobs/JobBase.h"
#include "relay/jobs/JobHead.h"

#include <cstring>

namespace {

// An answer carrying these four letters in the reply-code field counts as pending.
constexpr const char* kPendingReply = "UPAY";
constexpr int kNoServerCode = 8401;

} // namespace

void CQrResultPoller::Reset(int mode)
{
    m_nMode = mode;
    m_bPending = false;
    m_nQueryCount = 0;
}

QrPollOutcome CQrResultPoller::CheckAuthRes(char* answer, const char* paymentCode, char* errRecord)
{
    if (std::memcmp(answer + kAnsReply, "0000", kAnsReplyWidth) == 0) {
        // a result query's answer reaches the POS as the payment's answer
        std::memcpy(answer, paymentCode, kAnsReplyWidth);
        return QrPollOutcome::Success;
    }
    // The count rises after each exchange, so the nth exchange is checked with count n-1. With a
    // limit of 12, the 14th exchange is the first refused here, and a "0000" answer is still
    // accepted before this test.
    if (m_nQueryCount > kMaxResultQueries) {
        GFSetErrMsg(8209, "결과 조회 처리 횟수 초과 오류"_cp, errRecord);
        // Only an earlier pending answer means the server may hold the payment, so only then does
        // the job cancel on the network.
        return m_bPending ? QrPollOutcome::NetCancel : QrPollOutcome::Failure;
    }
    if (std::memcmp(answer + kAnsReply, kPendingReply, kAnsReplyWidth) == 0) {
        m_bPending = true;
        // the payment telegram itself was answered pending: from now on the job asks for the result
        if (m_nQueryCount == 0)
            m_nMode = kQrModeQuery;
        return QrPollOutcome::Wait;
    }
    // Any other reply is the server's refusal: its code and message fields become the error
    // record.
    GFSetErrMsg(answer + kAnsReply, kAnsReplyWidth, answer + kAnsMessage, kAnsMessageWidth, errRecord);
    return QrPollOutcome::Failure;
}

QrPollOutcome CQrResultPoller::CheckAuthFail(const char* errRecord) const
{
    // a query that did not reach the server leaves a payment the server may hold: cancel it
    if (GFDigitsToInt(errRecord, kErrMsgCodeWidth) == kNoServerCode && m_nMode == kQrModeQuery)
        return QrPollOutcome::NetCancel;
    return QrPollOutcome::Failure;
}

QrPollOutcome CQrResultPoller::RunQuery(CJobBase& job, const std::function<int(char*)>& build,
                                        const char* paymentCode, const char* deadlineText, char* answer,
                                        int* answerLength)
{
    const std::string fn = job.Fn("OnQrPayAuth");
    // A missing deadline counts as expired.
    if (!job.m_pDeadline || GFCheckDeadline(job.m_pDeadline) == 1) {
        job.SetError(8107, deadlineText);
        // given up during the polling: the server may hold the payment
        return m_nQueryCount > 0 && m_bPending ? QrPollOutcome::NetCancel : QrPollOutcome::Failure;
    }
    QXLOG('I', fn.c_str(), "승인 요청[모드:%d, 조회:%d]"_cp, m_nMode, m_nQueryCount);
    const int r = job.ServerExchange(build);
    QrPollOutcome outcome;
    if (r == kExchangeFailed) {
        outcome = CheckAuthFail(job.ErrRecord());
    } else {
        const int length = job.RecvLen();
        // The whole receive buffer is copied, not just length bytes, so answer must hold
        // kBufferSize bytes.
        std::memcpy(answer, job.RecvBuffer(), CJobBase::kBufferSize);
        outcome = CheckAuthRes(answer, paymentCode, job.ErrRecord());
        if (outcome == QrPollOutcome::Success)
            *answerLength = length;
    }
    // Only Wait starts the timer; every other outcome ends the polling for the caller.
    if (outcome == QrPollOutcome::Wait)
        job.SetTimer(TIMER_RESULT_QUERY, kResultQueryWaitMs);
    ++m_nQueryCount;
    return outcome;
}

int CQrResultPoller::NetCancel(const std::function<int(char*)>& build, char* send, int sendSize, int pauseMs,
                               char* errRecord)
{
    // The mode is set before build runs, so the builder writes the cancel telegram.
    m_nMode = kQrModeNetCancel;
    std::memset(send, 0, static_cast<size_t>(sendSize));
    const int length = build(send);
    if (pauseMs > 0)
        qx::SleepMs(pauseMs);
    CAuthProc proc;
    proc.AuthInit();
    // The builder's length must be positive and within sendSize before anything is sent; a length
    // outside that range skips the send and counts as unanswered (8403).
    const int answered = length > 0 && length <= sendSize && proc.AuthCoProc(send, length) == 1 ? 1 : 0;
    // the cancel's outcome replaces 8107, 8209 and the link's record
    GFRejectMsg(errRecord, answered ? 8402 : 8403);
    return answered;
}

void CQrResultPoller::ReportOutcome(CJobBase& job, QrPollOutcome outcome, int failStep, int netCancelStep)
{
    switch (outcome) {
    case QrPollOutcome::Success:
        // Success reports the step JobAdvance returns, as succeeded.
        job.ReportStep(job.JobAdvance(), 1);
        break;
    case QrPollOutcome::Failure:
        job.ReportStep(failStep, 0);
        break;
    case QrPollOutcome::NetCancel:
        job.ReportStep(netCancelStep, 1);
        break;
    case QrPollOutcome::Wait:
        // the timer asks again
        break;
    }
}

bool CQrResultPoller::TakeTimer(CJobBase& job, UINT id)
{
    // Other timer ids are left for the job to handle.
    if (id != TIMER_RESULT_QUERY)
        return false;
    job.KillTimer(TIMER_RESULT_QUERY);
    return true;
}
