// The QR and barcode payment jobs of the wallet services that poll for a pending result: Alipay
// (1014), PayPro (1020) and WeChat Pay (1019). One body on CJobBase, configured by a table of what
// differs between the services: a payment takes the customer's code from the request or reads it
// on a QR reader, sends one approval telegram, asks after a pending answer every 5 seconds and
// cancels a payment it gave up on the network; a cancellation is one exchange.
#pragma once

#include "relay/jobs/JobBase.h"
#include "relay/jobs/QrCodeRead.h"
#include "relay/jobs/QrResultPoller.h"

#include <cstdint>
#include <memory>

class CReaderCardDlg;

// POS request fields every service has in the same place.
inline constexpr int kQrReqTid = 4;
inline constexpr int kQrReqMsgNo = 14;
inline constexpr int kQrReqMsgNoWidth = 12;
inline constexpr int kQrReqEntryKind = 38;
inline constexpr int kQrReqCode = 39;

// What differs between the services.
struct QrPayClassConfig
{
    JobClassConfig Job;
    int PayCode = 0;          // the POS code of a payment; any other code is a cancellation
    int TelegramCodes[4] = {}; // by mode: 0 cancellation, 1 payment, 2 result query, 3 network cancel
    int RequestLength = 0;    // the POS request, CR at RequestLength - 1
    int CodeWidth = 0;        // the request's code field from byte 39
    int MinCodeLength = 12;   // accepted length of a read code
    int MaxCodeLength = 0;
    int AmountAt = 0, TaxAt = 0, ServiceAt = 0; // 12 digits each
    int TelegramLength = 0;
    int BodyEnd = 0;           // the body is request bytes 39 .. BodyEnd - 1
    int ExtraByteAt = -1;      // a request byte sent after the body (-1 none)
    int PayKindAt = -1;        // a cancellation needs these three characters set (-1 no check)
    const char* PayKindText = "";
    int NetCancelPauseMs = 0;  // pause before the network cancel
    char SuccessCode[5] = {}; // the payment code as text, written over a successful answer's code
};

class CAuthQrPayBase : public CJobBase
{
public:
    CAuthQrPayBase(HWND owner, const QrPayClassConfig& config);
    ~CAuthQrPayBase() override;

    // Mode, total, the cancellation check and the job's one unique number (into the identity).
    // 1, else 0 with the 8202 record.
    int SetQrPayMode();

    // The telegram of a mode into send (blank-filled first); its length.
    int MakeQrPayTelegram(int mode, char* send) const;
    // The telegram of the current mode.
    int MakeQrPayReq(char* send) const { return MakeQrPayTelegram(m_poller.Mode(), send); }

    // What the owner and tests read.
    const QrPayClassConfig& QrConfig() const { return m_qr; }
    int Mode() const { return m_poller.Mode(); }
    int QueryCount() const { return m_poller.QueryCount(); }
    bool Pending() const { return m_poller.Pending(); }
    std::int64_t TotalAmount() const { return m_nTotalAmount; }
    const char* ReaderIdentity() const { return m_szReaderIdentity; } // 48 characters
    int DeviceSlot() const { return m_nAnswerSlot; }
    const char* Answer() const { return m_szAnswer; }
    int AnswerLen() const { return m_nAnswerLen; }

protected:
    void BeginSteps() override;
    void ResetExtras() override;
    // Enough when a QR reader opened or the request carries the code.
    bool PortsSuffice(int counted) const override;
    void OnTimer(UINT id) override;

private:
    LRESULT OnQrRead(WPARAM, LPARAM);
    LRESULT OnQrPayAuth(WPARAM, LPARAM);
    LRESULT OnQrPayCancel(WPARAM, LPARAM);
    LRESULT OnQrPayNetCancel(WPARAM, LPARAM);
    LRESULT OnEndOperate(WPARAM, LPARAM);

    // The answer of a cancellation: the terminal id of the log follows the answer's.
    int CheckCancelRes();

    const QrPayClassConfig& m_qr;
    CQrResultPoller m_poller;
    std::int64_t m_nTotalAmount = 0;
    char m_szReaderIdentity[kQrIdentityLen + 1];
    std::unique_ptr<CReaderCardDlg> m_pCardDlg;
};

class CAuthAlipayCls : public CAuthQrPayBase
{
public:
    explicit CAuthAlipayCls(HWND owner);
    int MakeAliPayReq(char* send) const { return MakeQrPayReq(send); }
};

class CAuthPayProCls : public CAuthQrPayBase
{
public:
    explicit CAuthPayProCls(HWND owner);
    int MakePayProReq(char* send) const { return MakeQrPayReq(send); }
};

class CAuthWeChatCls : public CAuthQrPayBase
{
public:
    explicit CAuthWeChatCls(HWND owner);
    int MakeWeChatReq(char* send) const { return MakeQrPayReq(send); }
};

// The class tables, for tests and the service jobs that share a layout.
const QrPayClassConfig& AlipayConfig();
const QrPayClassConfig& PayProConfig();
const QrPayClassConfig& WeChatConfig();
