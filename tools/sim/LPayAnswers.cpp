/*
 * Builds the approval server's default answer to the LPay payment and cancellation telegrams.
 * AnswerHead starts a body of kAnswerSize bytes from the request, and Put then writes each field
 * of the answer layout at its offset and width.
 */
#include "tools/sim/LPayAnswers.h"
#include "tools/sim/AnswerLayout.h"

namespace qx::sim {

namespace {

constexpr size_t kAnswerSize = 531;
constexpr AnswerField kPayKind{160, 1};
constexpr AnswerField kPayTotAmt{161, 12};
constexpr AnswerField kDcAmount{173, 9};
constexpr AnswerField kMerchantNo{182, 15};
constexpr AnswerField kIssuerCd{197, 4};
constexpr AnswerField kIssuer{201, 20};
constexpr AnswerField kAcquierCd{221, 4};
constexpr AnswerField kAcquier{225, 20};
constexpr AnswerField kCardKbn{245, 2};
constexpr AnswerField kAcquierKbn{247, 1};
// EVENTPOINT, USEPOINT, TOTPOINT, REMAINAMT and CARDPOINT, 9 bytes each, back to back from 248 up
// to 292, so the next field starts at 293.
constexpr AnswerField kPoints[] = {{248, 9}, {257, 9}, {266, 9}, {275, 9}, {284, 9}};
constexpr AnswerField kPrintData{318, 20};

// The request's AMOUNT in the approval telegram.
constexpr AnswerField kRequestAmount{123, 12};

} // namespace

bool IsLPayCode(const std::string& code)
{
    return code == "8020" || code == "8021";
}

std::string LPayDefaultAnswer(const std::string& requestTelegram)
{
    std::string body = AnswerHead(requestTelegram, kAnswerSize, "LPAY APPROVED");
    Put(body, kPayKind, "L");
    // PAYTOTAMT echoes the request's 12-byte AMOUNT at offset 123, so the approved total always
    // equals the amount asked.
    Put(body, kPayTotAmt, RequestField(requestTelegram, kRequestAmount));
    // Zeros are sized from the field's own width, as are the points below, so a change of width
    // needs no other edit.
    Put(body, kDcAmount, std::string(kDcAmount.width, '0'));
    Put(body, kMerchantNo, "000012345678902");
    Put(body, kIssuerCd, "0701");
    Put(body, kIssuer, "QX LPAY");
    Put(body, kAcquierCd, "0701");
    Put(body, kAcquier, "QX LPAY");
    Put(body, kCardKbn, "01");
    Put(body, kAcquierKbn, "1");
    for (AnswerField f : kPoints)
        Put(body, f, std::string(f.width, '0'));
    Put(body, kPrintData, "QX LPAY PRINT");
    return body;
}

} // namespace qx::sim
