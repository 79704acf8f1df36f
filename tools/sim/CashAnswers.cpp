/*
 * Builds the simulated approval server's default answers for the cash-receipt, membership and
 * point telegrams. CashFamilyDefaultAnswer takes the request's first four bytes as its code,
 * Family maps that code to a family number, and the switch calls the family's builder. Each
 * builder starts from AnswerHead with the answer's total size and message, then fills its {offset,
 * width} fields with fixed texts. The membership and point answers also copy one amount from the
 * request.
 */
#include "tools/sim/CashAnswers.h"
#include "tools/sim/AnswerLayout.h"

#include <algorithm>
#include <string_view>

namespace qx::sim {

namespace {

// The code's family: 5 cash receipt, 4 membership, 3 point, 1 point member query; 0 none.
int Family(const std::string& code)
{
    // A cancel shares the layout of what it cancels, so 5090 sits with the receipts and is
    // answered in the receipt layout.
    for (const char* c : {"5010", "5050", "5090"})
        if (code == c)
            return 5;
    for (const char* c : {"4010", "4050", "4080", "4090"})
        if (code == c)
            return 4;
    for (const char* c : {"3010", "3011", "3050", "3051", "3080", "3090", "3091"})
        if (code == c)
            return 3;
    // 3081 is kept out of the point list: "3081" gives 1 and the query layout, "3080" gives 3, and
    // any other code gives 0.
    return code == "3081" ? 1 : 0;
}

} // namespace

std::string CashReceiptDefaultAnswer(const std::string& requestTelegram)
{
    std::string body = AnswerHead(requestTelegram, 640, "CASH RECEIPT ISSUED");
    Put(body, {136, 20}, "CASH RECEIPT TITLE");
    Put(body, {156, 9}, "000000100");
    Put(body, {165, 9}, "000000200");
    Put(body, {174, 9}, "000000300");
    Put(body, {183, 60}, "CASH POINT INFORMATION");
    Put(body, {243, 16}, "CASH ADDINFO ONE");
    Put(body, {259, 64}, "CASH ADDINFO TWO");
    Put(body, {323, 128}, "CASH ADDINFO THREE");
    Put(body, {451, 20}, kSimCustTrack2);
    // Six 28-byte print lines from 471 take 168 bytes and end at 638, just before the CR at 639.
    PutPrintLines(body, 471, "CASH");
    return body;
}

std::string MemberDefaultAnswer(const std::string& requestTelegram)
{
    std::string body = AnswerHead(requestTelegram, 659, "MEMBERSHIP APPROVED");
    Put(body, {136, 15}, "MEMBERMERCH0015");
    Put(body, {151, 4}, "0404");
    Put(body, {155, 20}, "QX MEMBERSHIP");
    Put(body, {175, 9}, "000000010");
    // Echoes the request's 9-byte amount at 197 into the answer at 184, so the host sees its own
    // amount come back.
    Put(body, {184, 9}, RequestField(requestTelegram, {197, 9}));
    Put(body, {193, 9}, "000009990");
    Put(body, {202, 60}, "MEMBER POINT INFORMATION");
    Put(body, {262, 16}, "MEMB ADDINFO ONE");
    Put(body, {278, 64}, "MEMBER ADDINFO TWO");
    Put(body, {342, 128}, "MEMBER ADDINFO THREE");
    Put(body, {470, 20}, kSimCustTrack2);
    PutPrintLines(body, 490, "MEMBER");
    return body;
}

std::string PointDefaultAnswer(const std::string& requestTelegram)
{
    std::string body = AnswerHead(requestTelegram, 668, "POINT APPROVED");
    Put(body, {136, 15}, "POINTMERCH00015");
    Put(body, {151, 4}, "0303");
    Put(body, {155, 20}, "QX POINT");
    Put(body, {175, 9}, "000000050");
    Put(body, {184, 9}, "000000070");
    // The request's 9 bytes at 208 become USEPOINT at 193.
    Put(body, {193, 9}, RequestField(requestTelegram, {208, 9}));
    Put(body, {202, 9}, "000012345");
    Put(body, {211, 60}, "POINT INFORMATION");
    Put(body, {271, 16}, "PNT ADDINFO ONE");
    Put(body, {287, 64}, "POINT ADDINFO TWO");
    Put(body, {351, 128}, "POINT ADDINFO THREE");
    Put(body, {479, 20}, kSimCustTrack2);
    PutPrintLines(body, 499, "POINT");
    return body;
}

std::string PointQueryDefaultAnswer(const std::string& requestTelegram)
{
    std::string body = AnswerHead(requestTelegram, 1519, "POINT MEMBER FOUND");
    Put(body, {136, 256}, "POINT MEMBER RECEIPT MESSAGE");
    // The count "02" matches the two entries written into the 1024-byte list that follows.
    Put(body, {492, 2}, "02");
    Put(body, {494, 1024}, "MEMBER-ENTRY-0001 HONG GILDONG;MEMBER-ENTRY-0002 KIM CHULSOO");
    return body;
}

std::string CashFamilyDefaultAnswer(const std::string& requestTelegram)
{
    // The min keeps substr in range for requests under four bytes: a 2-byte "50" is looked up as
    // "50", finds no family and gives an empty answer.
    switch (Family(requestTelegram.substr(0, std::min<size_t>(4, requestTelegram.size())))) {
    case 5:
        return CashReceiptDefaultAnswer(requestTelegram);
    case 4:
        return MemberDefaultAnswer(requestTelegram);
    case 3:
        return PointDefaultAnswer(requestTelegram);
    case 1:
        return PointQueryDefaultAnswer(requestTelegram);
    default:
        return {};
    }
}

} // namespace qx::sim
