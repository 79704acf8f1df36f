// The KakaoPay barcode and QR payment job (8040 payment, 8041 cancellation, 8042 and 8043 their
// completions): takes the customer's code from the request or reads it on a QR reader, sends the
// payment telegram and goes by the answer's payment means: money is completed with a second
// exchange, a card payment becomes a POS credit request that the owner runs as a credit job
// (reported as 1090), and the POS's "POSDIV" option hands either answer to the POS at once.
#pragma once

#include "relay/jobs/JobBase.h"
#include "relay/jobs/QrCodeRead.h"

#include <cstdint>
#include <memory>

class CReaderCardDlg;

// The POS request (657 characters).
inline constexpr int kKkoReqLen = 657;
inline constexpr int kKkoReqTid = 4;
inline constexpr int kKkoReqMsgNo = 14;
inline constexpr int kKkoReqTransTime = 26;
inline constexpr int kKkoReqEntryKind = 38;
inline constexpr int kKkoReqCode = 39;
inline constexpr int kKkoReqCodeWidth = 24;
inline constexpr int kKkoReqAmount = 63;
inline constexpr int kKkoReqTax = 75;
inline constexpr int kKkoReqService = 87;
inline constexpr int kKkoReqNoTax = 115;
inline constexpr int kKkoReqTransDate = 127; // 8 characters
inline constexpr int kKkoReqAuthority = 135; // 10 characters
inline constexpr int kKkoReqBodyEnd = 148;   // BARCODEDATA through CANCELREASON end here
inline constexpr int kKkoReqMsgOption = 148; // "POSDIV", installment at 154, completion reference
inline constexpr int kKkoReqMsgOptionWidth = 12;
inline constexpr int kKkoReqInstallment = 154;
inline constexpr int kKkoReqPosAddInfo = 160; // "AFS" and the POS unique number at 163
inline constexpr int kKkoReqPosUniqueNo = 163;
inline constexpr int kKkoReqReserved = 224;
inline constexpr int kKkoReqReservedWidth = 432;
inline constexpr int kKkoReqCr = 656;

// The payment and completion telegrams (715 characters).
inline constexpr int kKkoTelegramLen = 715;
inline constexpr int kKkoTelBody = 97;        // request bytes 39 to 147
inline constexpr int kKkoTelPayReserved = 206; // the payment's copy of RESERVED
inline constexpr int kKkoTelReference = 206;   // the completion's reference
inline constexpr int kKkoTelCompReserved = 218;
inline constexpr int kKkoTelCr = 714;

// The answer (940 characters).
inline constexpr int kKkoAnsPaymentType = 136; // "C" card, "M" money
inline constexpr int kKkoAnsVanUniqueNo = 137;
inline constexpr int kKkoAnsVanUniqueNoWidth = 12;
inline constexpr int kKkoAnsCardNum = 221;
inline constexpr int kKkoAnsCardNumWidth = 100;
inline constexpr int kKkoAnsTrId = 321;
inline constexpr int kKkoAnsTrIdWidth = 16;
inline constexpr int kKkoAnsCardPrefix = 337;
inline constexpr int kKkoAnsCardPrefixWidth = 8;
inline constexpr int kKkoAnsBarcodeType = 901;
inline constexpr int kKkoAnsBarcodeData = 902;
inline constexpr int kKkoAnsBarcodeDataWidth = 37;

class CAuthKakaoPayCls : public CJobBase
{
public:
    explicit CAuthKakaoPayCls(HWND owner);
    ~CAuthKakaoPayCls() override;

    // Telegram code, mode (1 for 8040 and 8042), POSDIV and the total from the request.
    void SetQrPayMode();
    // The telegrams into send (blank-filled first); their length.
    int MakeKakaoPayReq(char* send) const;
    int MakeKakaoPayCompReq(char* send) const;
    // The 517-character POS credit request from the request and the card answer into out; its
    // length, or 0 with the record written (a card number or an amount that does not fit).
    int MakeCreditReq(const char* answer, int answerLength, char* out);

    // What the owner and tests read.
    bool CreditBranch() const { return m_bCreditBranch; }
    int Mode() const { return m_nMode; }
    bool PosDiv() const { return m_bPosDiv; }
    std::int64_t TotalAmount() const { return m_nTotalAmount; }
    const char* ReaderIdentity() const { return m_szWorkRecord; } // 36 characters, the reference after
    int DeviceSlot() const { return m_nAnswerSlot; }

protected:
    void BeginSteps() override;
    void ResetExtras() override;
    // Enough when a QR reader opened or the request names its entry kind.
    bool PortsSuffice(int counted) const override;
    int ReportedJobCode() const override;

private:
    LRESULT OnQrRead(WPARAM, LPARAM);
    LRESULT OnKakaoPayAuth(WPARAM, LPARAM);
    LRESULT OnKakaoPayComplete(WPARAM, LPARAM);
    LRESULT OnEndOperate(WPARAM, LPARAM);

    // The payment answer: the next step, or 0 with the record written.
    int CheckAuthRes();
    // The received answer as the job's, completed for the POS.
    void TakeAnswer();
    void SetKakaoPayRes();
    bool IsCompletionCode() const { return m_nTelegramCode == 8042 || m_nTelegramCode == 8043; }
    // The head of both telegrams: bytes 0 to 205 with this code.
    void WriteTelegramHead(char* send, const char* code) const;

    bool m_bCreditBranch = false;
    int m_nTelegramCode = 0;
    int m_nMode = 0;
    bool m_bPosDiv = false;
    std::int64_t m_nTotalAmount = 0;
    std::unique_ptr<CReaderCardDlg> m_pCardDlg;
};
