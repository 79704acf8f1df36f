// The integrated easy payment (8099): takes what the customer presents (a code the POS gives or
// the reader reads, or an IC card with its application chosen on the pad), finds its service (by
// the card, by the EMV consumer-presented QR format, or by a query to the server) and answers
// with the request telegram of that service, which the owner runs as a new request. A card read
// stays in the easy-pay share record for the credit job.
#pragma once

#include "relay/jobs/JobBase.h"

#include <cstdint>
#include <memory>

class CReaderCardDlg;
class CMessageSelectDlg;
class CReaderAblityDlg;

// Request 8099 (1989 characters), the fields the job reads.
inline constexpr int kTepReqLen = 1989;
inline constexpr int kTepReqTid = 4;
inline constexpr int kTepReqTidWidth = 10;
inline constexpr int kTepReqWcc = 38;
inline constexpr int kTepReqTrack2 = 39; // 4-digit length, then the code
inline constexpr int kTepReqTrack2Width = 1024;
inline constexpr int kTepReqTradeKind = 1063;
inline constexpr int kTepReqAmount = 1069; // AMOUNT, TAX, SERVICE: 9 characters each
inline constexpr int kTepReqTax = 1078;
inline constexpr int kTepReqService = 1087;
inline constexpr int kTepReqMediaCode = 1096;
inline constexpr int kTepReqCardContainIc = 1099;
inline constexpr int kTepReqCr = 1988;

// The query telegram 8099 (326 characters) and its answer.
inline constexpr int kTepQueryLen = 326;
inline constexpr int kTepQueryEntry = 96;
inline constexpr int kTepQueryCode = 99;
inline constexpr int kTepQueryCr = 325;
inline constexpr int kTepAnsLetters = 136;

// The service the query answer's three letters name (blanks where the answer stops short of
// them), kTepNone for any other letters.
int TotalEasyPayAnswerService(const char* answer, int answerLength);

// Codes of this length or more are EMV consumer-presented QR codes or refused; shorter ones are
// named by the server.
inline constexpr int kTepEmvQrMinLength = 65;
// The given code's length must lie within these.
inline constexpr int kTepCodeMinLength = 8;
inline constexpr int kTepCodeMaxLength = 1020;

// True when the code's first 21 characters, decoded as Base64, hold "CPV01" at bytes 2 to 6 (the
// payload format of an EMV consumer-presented QR code).
bool ICQRCodeCheck(const char* code, int length);

class CTotalEasyPay : public CJobBase
{
public:
    explicit CTotalEasyPay(HWND owner);
    ~CTotalEasyPay() override;

    // What tests read after a run.
    int Service() const { return m_nService; }
    int TradeKind() const { return m_nTradeKind; }
    int IcAccept() const { return m_nIcAccept; }
    std::int64_t TotalAmount() const { return m_nTotalAmount; }
    int DeviceSlot() const { return m_nAnswerSlot; }

    // The query telegram into send (at least kTepQueryLen bytes); its length.
    int MakeTotalEasyPayQ(char* send) const;

protected:
    bool StartChecks() override;
    void BeginSteps() override;
    void ResetExtras() override;

private:
    LRESULT OnMsgTrCheck(WPARAM, LPARAM);
    LRESULT OnMsgQRCodeReq(WPARAM, LPARAM);
    LRESULT OnMsgLabelICReq(WPARAM, LPARAM);
    LRESULT OnMsgFallbackICReq(WPARAM, LPARAM);
    LRESULT OnMsgCompleteICReq(WPARAM, LPARAM);
    LRESULT OnMsgQrCheck(WPARAM, LPARAM);
    LRESULT OnMsgQrCodeQuery(WPARAM, LPARAM);
    LRESULT OnMsgMakeText(WPARAM, LPARAM);
    LRESULT OnMsgEndOperate(WPARAM, LPARAM);

    // Total, trade kind and the IC-accept flag from the request and the settings.
    void GetAuthBasics();
    // The 72-character reader input of a card read ("00", "35" or "15", the mode letter).
    int MakeCardReadInput(const char* requestCode, char mode);
    // A 1219-character card answer of slot m_nAnswerSlot into the share; the choice rows of an
    // earlier answer stay.
    void SetCardChipShare(const char* answer);
    // The request, blank beyond what the POS sent, as the builder reads it.
    void TakeRequest(char* out) const;

    int m_nTradeKind = 0;
    int m_nService = 0;
    int m_nIcAccept = 0;
    std::int64_t m_nTotalAmount = 0;
    std::unique_ptr<CReaderCardDlg> m_pCardDlg;
    std::unique_ptr<CMessageSelectDlg> m_pSelectDlg;
    std::unique_ptr<CReaderAblityDlg> m_pAblityDlg;
};
