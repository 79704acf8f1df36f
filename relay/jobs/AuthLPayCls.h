// The LPay barcode payment job (8020 payment, 8021 cancellation): makes sure the terminal id has
// its POS unique number, takes the customer's code from the request or reads it on a QR reader,
// takes a signature as the request's SIGNKBN asks, sends one approval telegram and answers the POS
// with the server's answer carrying the POS's MSGNO.
#pragma once

#include "relay/jobs/JobBase.h"

#include <cstdint>
#include <memory>

class CReaderCardDlg;
class CSignPadDlg;
class CSignScreenDlg;

// The POS request (457 characters).
inline constexpr int kLpReqLen = 457;
inline constexpr int kLpReqTid = 4;
inline constexpr int kLpReqMsgNo = 14;
inline constexpr int kLpReqMsgNoWidth = 12;
inline constexpr int kLpReqWcc = 38;
inline constexpr int kLpReqTrack2 = 39;
inline constexpr int kLpReqTrack2Width = 24;
inline constexpr int kLpReqAmount = 65;
inline constexpr int kLpReqTax = 77;
inline constexpr int kLpReqService = 89;
inline constexpr int kLpReqTransDate = 142; // TRANSDATE (8) and AUTHORITY (15)
inline constexpr int kLpReqCancelWidth = 23;
inline constexpr int kLpReqPosSerialNo = 165; // never sent: the registered number goes instead
inline constexpr int kLpReqProductNm = 181;   // PRODUCTNM, RESERVED1, RESERVED2
inline constexpr int kLpReqTailWidth = 242;
inline constexpr int kLpReqSignKbn = 455;

// The approval telegram: 525 characters, or 545 + n with a signature of n characters.
inline constexpr int kLpTelWcc = 96; // request bytes 38 to 141 (WCC to NOTAX)
inline constexpr int kLpTelBodyWidth = 104;
inline constexpr int kLpTelTransDate = 200; // 8021 only: TRANSDATE, AUTHORITY
inline constexpr int kLpTelPosUniqueNo = 223;
inline constexpr int kLpTelPcMac = 239;
inline constexpr int kLpTelPcMacWidth = 42;
inline constexpr int kLpTelProductNm = 281; // PRODUCTNM, RESERVED1, RESERVED2
inline constexpr int kLpTelFs = 523;
inline constexpr int kLpTelSign = 524; // product (16), length (4), data
inline constexpr int kLpTelLen = 525;
// The server's refusal carries a 60-character message.
inline constexpr int kLpAnsMessageWidth = 60;

// The work record: the POS unique number, then the reader identity (QrCodeRead's 48 characters).
inline constexpr int kLwrPosUniqueNo = 0;
inline constexpr int kLwrIdentity = 16;

class CAuthLPayCls : public CJobBase
{
public:
    explicit CAuthLPayCls(HWND owner);
    ~CAuthLPayCls() override;

    // The approval telegram into send (blank-filled first); its length.
    int MakeLPayAuth(char* send) const;

    // What tests read.
    bool Payment() const { return m_bPayment; }
    std::int64_t TotalAmount() const { return m_nTotalAmount; }
    char SignFlag() const;
    int DeviceSlot() const { return m_nAnswerSlot; }

protected:
    void BeginSteps() override;
    void ResetExtras() override;
    // Enough when a QR reader opened or the request names its entry kind.
    bool PortsSuffice(int counted) const override;

private:
    LRESULT OnAntiCheck(WPARAM, LPARAM);
    LRESULT OnQrRead(WPARAM, LPARAM);
    LRESULT OnSign(WPARAM, LPARAM);
    LRESULT OnLPayAuth(WPARAM, LPARAM);
    LRESULT OnEndOperate(WPARAM, LPARAM);

    // Whether SIGNKBN and the total ask for a signature.
    bool NeedsSignature() const;
    // A new signature on the main pad, or on the screen without one: 1, or 0 with the record written.
    int TakeSignature();

    bool m_bPayment = true;
    std::int64_t m_nTotalAmount = 0;
    std::unique_ptr<CReaderCardDlg> m_pCardDlg;
    std::unique_ptr<CSignPadDlg> m_pSignPadDlg;
    std::unique_ptr<CSignScreenDlg> m_pSignScreenDlg;
};
