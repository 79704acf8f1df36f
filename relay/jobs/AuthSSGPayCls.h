// The SSGPay barcode payment job (8030 payment, 8031 cancellation, 8036 confirmation): makes sure
// the terminal id has its POS unique number, takes the customer's code from the request or reads
// it on a QR reader, asks the server what the code pays with (8035), approves it as SSGPay money
// (8030/8031) or as a credit card in the credit format (1010/1060, signed above 50000), and then
// confirms the approval (8036), whose outcome the answer carries.
#pragma once

#include "relay/jobs/JobBase.h"

#include <cstdint>
#include <memory>

class CReaderCardDlg;
class CSignPadDlg;
class CSignScreenDlg;

// The POS request (625 characters; 8036 carries AUTHKIND at 109 and RECEIPTNO at 132).
inline constexpr int kSsgReqLen = 625;
inline constexpr int kSsgReqTid = 4;
inline constexpr int kSsgReqMsgNo = 14;
inline constexpr int kSsgReqWcc = 38;
inline constexpr int kSsgReqCode = 39;
inline constexpr int kSsgReqCodeWidth = 22;
inline constexpr int kSsgReqAmount = 61;
inline constexpr int kSsgReqTax = 73;
inline constexpr int kSsgReqService = 85;
inline constexpr int kSsgReqBodyWidth = 70; // TRACK2DATA through ENURIAMT
inline constexpr int kSsgReqDeviceKind = 109; // 8036: AUTHKIND
inline constexpr int kSsgReqPayKind = 110;
inline constexpr int kSsgReqAuthority = 111;
inline constexpr int kSsgReqAuthorityWidth = 15;
inline constexpr int kSsgReqTransDate = 126;
inline constexpr int kSsgReqTransDateWidth = 6;
inline constexpr int kSsgReqVanUniqueNo = 132; // 8036: RECEIPTNO
inline constexpr int kSsgReqVanUniqueNoWidth = 12;
inline constexpr int kSsgReqPosReserved = 144; // its first two characters: instalment months
inline constexpr int kSsgReqReserved1 = 176;
inline constexpr int kSsgReqReserved2 = 240;
inline constexpr int kSsgReqReserved3 = 368;
inline constexpr int kSsgReqCr = 624;

// The work record: the POS unique number, then the reader identity in the QR jobs' form.
inline constexpr int kSwrPosUniqueNo = 0;
inline constexpr int kSwrIdentity = 16; // software version, serial number, certification number

// The means query 8035 (649 characters) and the payment 8030/8031 (770).
inline constexpr int kSsgQueryLen = 649;
inline constexpr int kSsgTelBody = 97; // the request's TRACK2DATA through ENURIAMT
inline constexpr int kSsgQueryDeviceKind = 167;
inline constexpr int kSsgQueryCr = 648;
inline constexpr int kSsgPayLen = 770;
inline constexpr int kSsgPayPayKind = 167;
inline constexpr int kSsgPayDeviceKind = 168;
inline constexpr int kSsgPayQueryInfo = 169; // query answer 161 to 200
inline constexpr int kSsgPayAuthority = 209;
inline constexpr int kSsgPayTransDate = 224;
inline constexpr int kSsgPayQueryDetail = 230; // query answer 221 to 279
inline constexpr int kSsgPayReserved1 = 321;
inline constexpr int kSsgPayReserved2 = 385;
inline constexpr int kSsgPayReserved3 = 513;
inline constexpr int kSsgPayCr = 769;

// The query answer: the parts the job keeps, at their own offsets.
inline constexpr int kSsgQryMeans = 160;
inline constexpr int kSsgQryInfo = 161;
inline constexpr int kSsgQryInfoWidth = 40;
inline constexpr int kSsgQryIssuer = 213;
inline constexpr int kSsgQryAcquirer = 217;
inline constexpr int kSsgQryDetail = 221;
inline constexpr int kSsgQryDetailWidth = 59;
inline constexpr int kSsgQryKeptEnd = 280;

// The credit-format approval 1010/1060: the fixed part (509 characters), FS, the signature block,
// FS, PcMacAddress, CR.
inline constexpr int kSsgCrdCardData = 97; // "00" and query answer 161 to 200
inline constexpr int kSsgCrdInstallment = 197;
inline constexpr int kSsgCrdAmount = 199;
inline constexpr int kSsgCrdTax = 208;
inline constexpr int kSsgCrdService = 217;
inline constexpr int kSsgCrdCurrency = 226;
inline constexpr int kSsgCrdTransDate = 229;
inline constexpr int kSsgCrdAuthority = 235;
inline constexpr int kSsgCrdVanUniqueNo = 247;
inline constexpr int kSsgCrdServiceCode = 264;
inline constexpr int kSsgCrdNoTax = 272;
inline constexpr int kSsgCrdPosUniqueNo = 333;
inline constexpr int kSsgCrdAddInfo1 = 349; // request 188 to 203, then 204 to 219
inline constexpr int kSsgCrdCode = 381;
inline constexpr int kSsgCrdCodeInfo = 403; // query 213 to 220 and WCC (payment), WCC (cancellation)
inline constexpr int kSsgCrdReserved = 445; // request 176 to 187
inline constexpr int kSsgCrdFirstFs = 509;
inline constexpr int kSsgCrdBaseLen = 554; // without a signature

// The confirmation 8036 (683 characters).
inline constexpr int kSsgCnfLen = 683;
inline constexpr int kSsgCnfAuthKind = 167;
inline constexpr int kSsgCnfPayKind = 168;
inline constexpr int kSsgCnfAuthority = 169;
inline constexpr int kSsgCnfTransDate = 184;
inline constexpr int kSsgCnfReceiptNo = 190;
inline constexpr int kSsgCnfCr = 682;

// The answers: the confirmation's flag, and the fields the confirmation takes.
inline constexpr int kSsgAnsPayKind = 160;      // the money answer's means
inline constexpr int kSsgAnsConfirmMoney = 139; // "Y"/"N" in the money answer
inline constexpr int kSsgAnsConfirmCard = 202;  // "Y"/"N" in the credit answer

// The query answer's parts the job keeps (means and card information, issuer and acquirer, the
// detail), each only where the answer reaches and blanks beyond, into query (kSsgQryKeptEnd
// characters, at the answer's own offsets); the means letter.
char SetSsgQueryRes(const char* answer, int answerLength, char* query);

class CAuthSSGPayCls : public CJobBase
{
public:
    explicit CAuthSSGPayCls(HWND owner);
    ~CAuthSSGPayCls() override;

    // Request kind (1 payment, 2 cancellation, 3 confirmation) and means (0 not known, 1 card,
    // 2 money, 3 another letter, 4 confirmation only) from the code and PAYKIND; 0 with 8201.
    int SetRequestKind();
    // The telegrams into a blank send buffer; their length (0 with the record written).
    int MakeQueryReq(char* send) const;
    int MakePayReq(char* send) const;
    int MakeCreditReq(char* send);
    int MakeConfirmReq(char* send) const;

    // What the owner and tests read.
    int RequestKind() const { return m_nReqKind; }
    int Means() const { return m_nMeans; }
    std::int64_t TotalAmount() const { return m_nTotalAmount; }

protected:
    void BeginSteps() override;
    void ResetExtras() override;
    // Enough when a QR reader opened or the request names its entry kind.
    bool PortsSuffice(int counted) const override;

private:
    LRESULT OnTrAntiCheck(WPARAM, LPARAM);
    LRESULT OnMsgCheck(WPARAM, LPARAM);
    LRESULT OnQrRead(WPARAM, LPARAM);
    LRESULT OnQuery(WPARAM, LPARAM);
    LRESULT OnSign(WPARAM, LPARAM);
    LRESULT OnPayAuth(WPARAM, LPARAM);
    LRESULT OnCreditAuth(WPARAM, LPARAM);
    LRESULT OnConfirm(WPARAM, LPARAM);
    LRESULT OnEndOperate(WPARAM, LPARAM);

    // The step after the code is known: by the means.
    int StepAfterRead() const;
    // The head of the query, payment and confirmation: code, TID, the reader identity, WCC.
    void WriteTelegramHead(char* send, const char* code) const;
    // The confirmation's outcome in the answer (the flag, or for a POS confirmation the answer
    // itself); false when the step fails.
    bool CheckConfirmRes(int exchange);
    // The signature on the screen or the pad into the work record: 1, or 0 with the record written.
    int RunSignScreen();
    int RunSignPad();
    // The card approval's three amounts fit its nine digits; else 8202.
    bool CardAmountsFit();

    int m_nReqKind = 1;
    int m_nMeans = 0;
    std::int64_t m_nTotalAmount = 0;
    char m_szQuery[kSsgQryKeptEnd];
    std::unique_ptr<CReaderCardDlg> m_pCardDlg;
    std::unique_ptr<CSignPadDlg> m_pSignPadDlg;
    std::unique_ptr<CSignScreenDlg> m_pSignScreenDlg;
};
