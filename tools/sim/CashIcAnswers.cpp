/*
 * Builds the simulated approval server's answers to the cash IC telegrams from the field constants
 * below. CashIcDefaultAnswer reads the request's first four bytes as the code and picks the
 * random-value, balance-query or payment builder. Each builder starts from AnswerHead with the
 * answer size and a message, then writes a fixed text into every field, so the source of each
 * field is plain in the answer.
 */
#include "tools/sim/CashIcAnswers.h"
#include "tools/sim/AnswerLayout.h"

#include <algorithm>
#include <cstdio>
#include <random>

namespace qx::sim {

namespace {

// 136 bytes of head, then 32 random digits, then the CR at 168: 136 + 32 + 1 = 169.
constexpr size_t kRandomSize = 169;
constexpr AnswerField kRandom{136, 32};

// The print lines from 383 take 6 x 28 = 168 bytes, which leaves the CR at 551 as the 552nd byte.
constexpr size_t kAuthSize = 552;
constexpr AnswerField kAuthShopNo{136, 15};
constexpr AnswerField kAuthShopCode{151, 4};
constexpr AnswerField kAuthIssCode{155, 3};
constexpr AnswerField kAuthIssName{158, 20};
constexpr AnswerField kAuthBuyCode{178, 3};
constexpr AnswerField kAuthBuyName{181, 20};
constexpr AnswerField kAuthAccountNo{201, 20};
constexpr AnswerField kAuthShopTel{221, 14};
constexpr AnswerField kAuthShopName{235, 20};
constexpr AnswerField kAuthFiller1{255, 64};
constexpr AnswerField kAuthFiller2{319, 64};
constexpr size_t kAuthPrintMsg = 383;

// Two bytes longer than the payment answer. SIGNAMT, MODEAMT and OUTAMT (1 + 12 + 12 = 25) stand
// where BUYCODE and BUYNAME (3 + 20 = 23) are, so every later field moves by 2.
constexpr size_t kQuerySize = 554;
constexpr AnswerField kQueryShopNo{136, 15};
constexpr AnswerField kQueryShopCode{151, 4};
constexpr AnswerField kQueryIssCode{155, 3};
constexpr AnswerField kQueryIssName{158, 20};
constexpr AnswerField kQuerySignAmt{178, 1};
constexpr AnswerField kQueryModeAmt{179, 12};
constexpr AnswerField kQueryOutAmt{191, 12};
constexpr AnswerField kQueryAccountNo{203, 20};
constexpr AnswerField kQueryShopTel{223, 14};
constexpr AnswerField kQueryShopName{237, 20};
constexpr AnswerField kQueryFiller1{257, 64};
constexpr AnswerField kQueryFiller2{321, 64};
constexpr size_t kQueryPrintMsg = 385;

} // namespace

bool IsCashIcCode(const std::string& code)
{
    return code == "8080" || code == "8081" || code == "8084" || code == "8085" || code == "8086";
}

std::string CashIcRandomAnswer(const std::string& requestTelegram)
{
    std::string body = AnswerHead(requestTelegram, kRandomSize, "CASHIC RANDOM");
    // Seeded once per process and kept between calls, so each random answer differs from the one
    // before it.
    static std::mt19937 engine{std::random_device{}()};
    static const char kHex[] = "0123456789ABCDEF";
    std::string random;
    for (size_t i = 0; i < kRandom.width; ++i)
        random += kHex[engine() % 16];
    Put(body, kRandom, random);
    return body;
}

std::string CashIcAuthAnswer(const std::string& requestTelegram)
{
    std::string body = AnswerHead(requestTelegram, kAuthSize, "CASHIC APPROVED");
    Put(body, kAuthShopNo, "CASHSHOP0000001");
    Put(body, kAuthShopCode, "0201");
    Put(body, kAuthIssCode, "031");
    Put(body, kAuthIssName, "QX ISSUE BANK");
    Put(body, kAuthBuyCode, "032");
    Put(body, kAuthBuyName, "QX BUY BANK");
    Put(body, kAuthAccountNo, "110-***-****01");
    Put(body, kAuthShopTel, "0215880000");
    Put(body, kAuthShopName, "QX CASH SHOP");
    Put(body, kAuthFiller1, "CASHIC FILLER ONE");
    Put(body, kAuthFiller2, "CASHIC FILLER TWO");
    PutPrintLines(body, kAuthPrintMsg, "CASHIC");
    return body;
}

std::string CashIcQueryAnswer(const std::string& requestTelegram)
{
    std::string body = AnswerHead(requestTelegram, kQuerySize, "CASHIC QUERY APPROVED");
    Put(body, kQueryShopNo, "CASHSHOP0000002");
    Put(body, kQueryShopCode, "0202");
    Put(body, kQueryIssCode, "041");
    Put(body, kQueryIssName, "QX QUERY BANK");
    Put(body, kQuerySignAmt, "N");
    Put(body, kQueryModeAmt, "000000012000");
    Put(body, kQueryOutAmt, "000000034000");
    Put(body, kQueryAccountNo, "220-***-****02");
    Put(body, kQueryShopTel, "0215880001");
    Put(body, kQueryShopName, "QX CASH QUERY");
    Put(body, kQueryFiller1, "CASHIC QUERY FILLER ONE");
    Put(body, kQueryFiller2, "CASHIC QUERY FILLER TWO");
    PutPrintLines(body, kQueryPrintMsg, "CASHIC");
    return body;
}

std::string CashIcDefaultAnswer(const std::string& requestTelegram)
{
    const std::string code = requestTelegram.substr(0, std::min<size_t>(4, requestTelegram.size()));
    // 8085 and 8084 are tested before IsCashIcCode, which also accepts them. Only 8080, 8081 and
    // 8086 are left to get the payment answer.
    if (code == "8085")
        return CashIcRandomAnswer(requestTelegram);
    if (code == "8084")
        return CashIcQueryAnswer(requestTelegram);
    if (IsCashIcCode(code))
        return CashIcAuthAnswer(requestTelegram);
    return {};
}

} // namespace qx::sim
