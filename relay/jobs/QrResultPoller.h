// The result polling of the QR payments: a payment the server answers "UPAY" (pending) is asked
// after again by result queries on a 5-second window timer until it is approved, refused or given
// up; a payment given up after a pending answer is cancelled on the network once.
#pragma once

#include "platform/WinTypes.h"

#include <functional>

class CJobBase;

// The job window's one-shot wait between two exchanges.
inline constexpr UINT TIMER_RESULT_QUERY = 1200;
inline constexpr int kResultQueryWaitMs = 5000;
// Exchanges beyond this count end the polling (8209).
inline constexpr int kMaxResultQueries = 12;

// Telegram modes.
inline constexpr int kQrModeCancel = 0;
inline constexpr int kQrModePay = 1;
inline constexpr int kQrModeQuery = 2;
inline constexpr int kQrModeNetCancel = 3;

enum class QrPollOutcome {
    Success,   // "0000": the answer is the job's
    Failure,   // the record is written
    NetCancel, // cancel the payment on the network
    Wait,      // pending: the timer runs, nothing to post
};

class CQrResultPoller
{
public:
    // The mode, pending flag and count of a new job; mode by the request (payment or not).
    void Reset(int mode = kQrModePay);

    int Mode() const { return m_nMode; }
    void SetMode(int mode) { m_nMode = mode; }
    bool Pending() const { return m_bPending; }
    int QueryCount() const { return m_nQueryCount; }

    // One approval or result-query step on the job: the deadline rule, the exchange of the
    // telegram build writes for the current mode, the answer's classification; on Wait the timer
    // is started on the job window. The count grows after every outcome except the deadline's.
    // On Success the answer (paymentCode, 4 characters, over its code) is copied into answer
    // (4096 bytes) and its length into answerLength.
    QrPollOutcome RunQuery(CJobBase& job, const std::function<int(char* send)>& build, const char* paymentCode,
                           const char* deadlineText, char* answer, int* answerLength);

    // The answer checks, in this order: "0000" (paymentCode written over its code), more than 12
    // exchanges (8209), "UPAY" (pending; the first makes the mode a result query), the server's
    // refusal. errRecord takes the records.
    QrPollOutcome CheckAuthRes(char* answer, const char* paymentCode, char* errRecord);
    // After a failed exchange (errRecord holds the link's record): 8401 while querying cancels on
    // the network, anything else ends with the record.
    QrPollOutcome CheckAuthFail(const char* errRecord) const;

    // The network cancel: mode 3, the telegram build writes into send, the pause, one send through
    // CAuthProc::AuthCoProc, then 8402 (answered) or 8403 over any earlier record. Returns 1 when
    // answered.
    int NetCancel(const std::function<int(char* send)>& build, char* send, int sendSize, int pauseMs, char* errRecord);

    // The step report of an outcome: the job's default successor on Success, failStep failed on
    // Failure, netCancelStep on NetCancel; nothing on Wait (the timer asks again).
    static void ReportOutcome(CJobBase& job, QrPollOutcome outcome, int failStep, int netCancelStep);

    // The timer's end: true when id is this poller's (the timer is then killed on the window).
    static bool TakeTimer(CJobBase& job, UINT id);

private:
    int m_nMode = kQrModePay;
    bool m_bPending = false;
    int m_nQueryCount = 0;
};
