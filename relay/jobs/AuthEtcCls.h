// Server-only requests without a card device: the cheque inquiry (6080), the shop-information
// download (8071) and the POS opening (8072) that registers a terminal id against fraudulent
// cancellation. Run for POS requests and for the shop-information and POS-opening dialogs.
#pragma once

#include "relay/jobs/JobBase.h"

// POS requests: the fields the telegrams copy.
inline constexpr int kEtcReqMsgNo = 14;
inline constexpr int kEtcReqMsgNoWidth = 12;
inline constexpr int kEtcReqBody = 38;     // the first body field of every kind
inline constexpr int kCheckReqLen = 92;    // 6080: CHKNO .. ADDINFO1, CR at 91
inline constexpr int kMerchantReqLen = 67; // 8071: EQUIPKBN .. FILLER, CR at 66
inline constexpr int kSiteReqBusinessNo = 38;
inline constexpr int kSiteReqSiteStartDay = 90;
inline constexpr int kSiteReqReserved = 98;
inline constexpr int kSiteReqCr = 610;
inline constexpr int kSiteReqLen = 611;

// Telegrams.
inline constexpr int kCheckTelegramLen = 150;
inline constexpr int kMerchantTelegramLen = 125;

class CAuthEtcCls : public CJobBase
{
public:
    static constexpr int kKindCheck = 1;
    static constexpr int kKindMerchant = 2;
    static constexpr int kKindSiteStart = 3;

    explicit CAuthEtcCls(HWND owner);

    // Telegram builders into a send buffer; each returns the telegram's length.
    int MakeCheckReq(char* send) const;
    int MakeMerchantReq(char* send) const;
    int MakeSiteStartReq(char* send) const;

protected:
    void LogStart() override;
    void BeginSteps() override;
    // The kind survives the reset; the from-dialog flag does not.
    void ResetExtras() override {}
    int ReportedJobCode() const override;
    // Step 1 is the kind's exchange, step 2 the answer.
    UINT StepMessage(int k) const override;

private:
    LRESULT OnMsgCheckReq(WPARAM w, LPARAM l);
    LRESULT OnMsgMerchantReq(WPARAM w, LPARAM l);
    LRESULT OnMsgSiteStartReq(WPARAM w, LPARAM l);
    LRESULT OnMsgPosResReq(WPARAM w, LPARAM l);

    // A kind step's exchange; 1 with the answer kept.
    int RunKindExchange(int (CAuthEtcCls::*build)(char*) const);
    int SetSiteStartRes();
    void KeepAnswer();
    // The common head with the certified reader's identity.
    void WriteHead(char* send) const;
    // Head + the request from its body on (6080, 8071).
    int MakeBodyCopyReq(char* send, int telegramLength, int requestLength) const;
};
