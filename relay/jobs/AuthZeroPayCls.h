// The ZeroPay QR and barcode payment job (8050 payment, 8051 cancellation, 8053 the follow-up of a
// cancellation): takes the customer's code from the request or reads it on a QR reader, sends one
// approval telegram, follows a cancellation answered "0100" with the same telegram as 8053, and
// answers the POS with the server's answer carrying the POS's own number and the code used.
#pragma once

#include "relay/jobs/JobBase.h"

#include <memory>

class CReaderCardDlg;

// The POS request (397 characters).
inline constexpr int kZpReqLen = 397;
inline constexpr int kZpReqTid = 4;
inline constexpr int kZpReqMsgNo = 14;
inline constexpr int kZpReqMsgNoWidth = 12;
inline constexpr int kZpReqWcc = 38;
inline constexpr int kZpReqTrack2 = 39;
inline constexpr int kZpReqTrack2Width = 100;
inline constexpr int kZpReqAmount = 142;
inline constexpr int kZpReqTax = 154;
inline constexpr int kZpReqService = 166;
inline constexpr int kZpReqCr = 396;

// The approval telegram (455 characters): the head, WCC, then request bytes 39 to 396.
inline constexpr int kZpTelegramLen = 455;
inline constexpr int kZpTelBody = 97;

// What the POS's answer carries besides the server's: WCC at 410, the code's first 37 characters.
inline constexpr int kZpAnsWcc = 410;
inline constexpr int kZpAnsCode = 411;
inline constexpr int kZpAnsCodeWidth = 37;

class CAuthZeroPayCls : public CJobBase
{
public:
    explicit CAuthZeroPayCls(HWND owner);
    ~CAuthZeroPayCls() override;

    // The telegram into send (blank-filled first): followUp 0 with the request's code, 1 as 8053.
    // Its length.
    int MakeZeroPayReq(int followUp, char* send) const;

    // What tests read.
    const char* ReaderIdentity() const { return m_szWorkRecord; } // 36 characters
    int DeviceSlot() const { return m_nAnswerSlot; }

protected:
    void BeginSteps() override;
    // Enough when a QR reader opened or the request names its entry kind.
    bool PortsSuffice(int counted) const override;

private:
    LRESULT OnQrRead(WPARAM, LPARAM);
    LRESULT OnZeroPayAuth(WPARAM, LPARAM);
    LRESULT OnZeroPayFollowUp(WPARAM, LPARAM);
    LRESULT OnEndOperate(WPARAM, LPARAM);

    int RequestCode() const;
    void TakeAnswer();

    std::unique_ptr<CReaderCardDlg> m_pCardDlg;
};
