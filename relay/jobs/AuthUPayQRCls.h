// The EMV QR payment job (1011, POS request 1014): the customer's consumer-presented QR code of a
// UnionPay or BC card application, given by the POS or read on a QR reader, converted into track-2
// text and card-application data, its track-2 text encrypted by the certified reader, a signature
// above 50000, and a credit-format approval. A UnionPay payment asks after a pending answer and is
// cancelled on the network when given up; a BC card payment and every cancellation is one exchange.
#pragma once

#include "relay/jobs/JobBase.h"
#include "relay/jobs/QrResultPoller.h"

#include <cstdint>
#include <memory>

class CReaderCardDlg;
class CReaderAblityDlg;
class CSignPadDlg;
class CSignScreenDlg;

// UPayQrRequest: the POS request, 1442 characters.
inline constexpr int kUqrTid = 4;
inline constexpr int kUqrMsgNo = 14;
inline constexpr int kUqrMsgNoWidth = 12;
inline constexpr int kUqrWcc = 38;
inline constexpr int kUqrTradeKind = 39;
inline constexpr int kUqrQrLength = 40; // 4 digits, then the QR text
inline constexpr int kUqrQrText = 44;
inline constexpr int kUqrQrWidth = 1024;
inline constexpr int kUqrQrTextMax = 1020;
inline constexpr int kUqrQrTextMin = 10;
inline constexpr int kUqrInstallment = 1064;
inline constexpr int kUqrAmount = 1066;
inline constexpr int kUqrTax = 1075;
inline constexpr int kUqrService = 1084;
inline constexpr int kUqrAmountWidth = 9;
inline constexpr int kUqrCurrency = 1093;
inline constexpr int kUqrTransDate = 1096;
inline constexpr int kUqrAuthority = 1102;
inline constexpr int kUqrOrgAuthNo = 1114;
inline constexpr int kUqrEmvFcdo = 1126;
inline constexpr int kUqrMediaCode = 1129;
inline constexpr int kUqrServiceCode = 1131;
inline constexpr int kUqrNoTax = 1139;
inline constexpr int kUqrPinNo = 1148;
inline constexpr int kUqrOilInfo = 1166;
inline constexpr int kUqrSiteBizNo = 1190;
inline constexpr int kUqrPosSerialNo = 1200;
inline constexpr int kUqrAddInfo1 = 1216;
inline constexpr int kUqrAddInfo2 = 1248;
inline constexpr int kUqrReserved = 1376;
inline constexpr int kUqrSignKbn = 1440;
inline constexpr int kUqrCr = 1441;
inline constexpr int kUqrLen = 1442;

// UPayQrWorkRecord: the job's 4096-character work record, blank at the start.
inline constexpr int kUwrUniqueNo = 0;
inline constexpr int kUwrUniqueNoWidth = 12;
inline constexpr int kUwrPosUniqueNo = 12;
inline constexpr int kUwrPosUniqueNoWidth = 16;
inline constexpr int kUwrEntryMode = 28; // "N" converted, "E" encrypted
inline constexpr int kUwrSwVersion = 29;
inline constexpr int kUwrSerialNo = 39;
inline constexpr int kUwrCertNo = 49;
inline constexpr int kUwrCertNoWidth = 16;
inline constexpr int kUwrAppData = 65; // "Y" and two blanks: card-application data present
inline constexpr int kUwrTrack2Length = 68; // "%02d", then the track-2 text
inline constexpr int kUwrTrack2 = 70;
inline constexpr int kUwrPlainCard = 68; // the card data of entry mode "N" (100)
inline constexpr int kUwrEncTail = 168;  // encryption answer bytes 16-17
inline constexpr int kUwrEncCard = 170;  // encryption answer bytes 18-115
inline constexpr int kUwrEncCardWidth = 98;
inline constexpr int kUwrEncCardData = 168; // the card data of entry mode "E" (100)
inline constexpr int kUwrCardDataWidth = 100;
inline constexpr int kUwrAppLength = 268; // "%04d", then the card-application text
inline constexpr int kUwrAppText = 272;
inline constexpr int kUwrSignFlag = 1292;
inline constexpr int kUwrSignProduct = 1293;
inline constexpr int kUwrSignLength = 1309;
inline constexpr int kUwrSignData = 1313;
inline constexpr int kUwrSignBlockWidth = 1 + 16 + 4 + 1536; // flag to the end of the data

// Telegram kinds.
inline constexpr int kUPayKindApproval = 0;
inline constexpr int kUPayKindCancel = 1;
inline constexpr int kUPayKindQuery = 2;
inline constexpr int kUPayKindNetCancel = 3;
// Brands.
inline constexpr int kUPayBrandUnionPay = 0;
inline constexpr int kUPayBrandBcCard = 1;

class CAuthUPayQRCls : public CJobBase
{
public:
    explicit CAuthUPayQRCls(HWND owner);
    ~CAuthUPayQRCls() override;

    // The credit-format approval telegram of the current kind into a zero-filled send buffer
    // (at least 4096 bytes); its length.
    int MakeUPayQrReq(char* send) const;
    // The conversion of the request's QR text into the work record: 1, or 0 with the 8202 record.
    int SetQrConvert();

    // What the owner and tests read.
    int Kind() const { return m_nKind; }
    int Brand() const { return m_nBrand; }
    bool Pending() const { return m_poller.Pending(); }
    int QueryCount() const { return m_poller.QueryCount(); }
    int DeviceSlot() const { return m_nAnswerSlot; }
    std::int64_t TotalAmount() const { return m_nTotalAmount; }

protected:
    void BeginSteps() override;
    void ResetExtras() override;
    // Enough when a QR reader opened or the POS gives the QR text.
    bool PortsSuffice(int counted) const override;
    void OnTimer(UINT id) override;

private:
    LRESULT OnMsgOpenTrReq(WPARAM, LPARAM);
    LRESULT OnQrRead(WPARAM, LPARAM);
    LRESULT OnQrConvert(WPARAM, LPARAM);
    LRESULT OnCardEncReq(WPARAM, LPARAM);
    LRESULT OnMsgPadSignReq(WPARAM, LPARAM);
    LRESULT OnQrAuth(WPARAM, LPARAM);
    LRESULT OnQrPayAuth(WPARAM, LPARAM);
    LRESULT OnQrPayNetCancel(WPARAM, LPARAM);
    LRESULT OnEndOperate(WPARAM, LPARAM);

    // The telegram code of a kind and the job's brand.
    int TelegramCode(int kind) const;
    int MakeUPayQrTelegram(int kind, char* send) const;
    // The encryption answer into the work record.
    void SetCardEncRes(const char* answer, int answerLength);
    // The signature dialog's record (1685 characters) into SignDataRecord and the work record.
    int SetSignRes(const char* record);
    // The signature on the screen or the pad: 1, or 0 with the record written.
    int RunSignScreen();
    int RunSignPad(CSerialProc* pad);
    void TakeDeviceRecord();
    char RequestChar(int offset) const;

    int m_nBrand = kUPayBrandUnionPay;
    std::int64_t m_nTotalAmount = 0;
    CQrResultPoller m_poller;
    std::unique_ptr<CReaderCardDlg> m_pCardDlg;
    std::unique_ptr<CReaderAblityDlg> m_pAblityDlg;
    std::unique_ptr<CSignPadDlg> m_pSignPadDlg;
    std::unique_ptr<CSignScreenDlg> m_pSignScreenDlg;
};
