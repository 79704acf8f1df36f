// The request telegram that the integrated easy payment (8099) builds for the service it found:
// the POS request of that service's own job, made from the 8099 request and the easy-pay share
// record, so the main window hands it on as if the POS had sent it.
#pragma once

// Services, in the order of the service table.
enum TotalEasyPayService : int {
    kTepNone = 0,
    kTepKakaoPay = 1,  // 8040 / 8041
    kTepSSGPay = 2,    // 8030 / 8031
    kTepLPay = 3,      // 8020 / 8021
    kTepZeroPay = 4,   // 8050 / 8051
    kTepAppCard = 5,   // credit 1010 / 1050 with the code as track data
    kTepPayProAlp = 6, // PayPro 8066 / 8067 ("ALP", "WXP", "LIQ")
    kTepPayProWxp = 7,
    kTepPayProLiq = 8,
    kTepUPayQr = 9,    // 1014
    kTepCreditIc = 10, // credit 1010 / 1050, WCC "!"
};

// The service that three letters name ("KKO", "SSG", "LPY", "ZRP", "APP", "ALP", "WXP", "LIQ"),
// kTepNone for any other letters.
int TotalEasyPayServiceFromLetters(const char* letters3);

// What MakeTotalEasyPayText gives: the telegram's length, or 0 with the failure's code and text.
struct TotalEasyPayText
{
    int length = 0;
    int errCode = 0;
    const char* errText = nullptr;
};

// The largest telegram it builds (the UPay QR request).
inline constexpr int kTotalEasyPayTextMax = 1442;

// Builds the telegram of `service` for trade kind 1 (payment) or 2 (cancellation) from the 8099
// request (its 1989 bytes) and the share record (its 1415 bytes) into out (kTotalEasyPayTextMax
// bytes at least).
TotalEasyPayText MakeTotalEasyPayText(const char* request, int service, int tradeKind, const char* share, char* out);
