#include "tools/sim/CashIcAnswers.h"

#include <algorithm>
#include <cstdio>
#include <random>

namespace qx::sim {

namespace {

struct Field
{
    size_t at;
    size_t width;
};

constexpr size_t kEchoSize = 26; // code, TID, unique number
constexpr Field kReply{96, 4};
constexpr Field kMessage{100, 36};

constexpr size_t kRandomSize = 169;
constexpr Field kRandom{136, 32};

constexpr size_t kAuthSize = 552;
constexpr Field kAuthShopNo{136, 15};
constexpr Field kAuthShopCode{151, 4};
constexpr Field kAuthIssCode{155, 3};
constexpr Field kAuthIssName{158, 20};
constexpr Field kAuthBuyCode{178, 3};
constexpr Field kAuthBuyName{181, 20};
constexpr Field kAuthAccountNo{201, 20};
constexpr Field kAuthShopTel{221, 14};
constexpr Field kAuthShopName{235, 20};
constexpr Field kAuthFiller1{255, 64};
constexpr Field kAuthFiller2{319, 64};
constexpr size_t kAuthPrintMsg = 383;

constexpr size_t kQuerySize = 554;
constexpr Field kQueryShopNo{136, 15};
constexpr Field kQueryShopCode{151, 4};
constexpr Field kQueryIssCode{155, 3};
constexpr Field kQueryIssName{158, 20};
constexpr Field kQuerySignAmt{178, 1};
constexpr Field kQueryModeAmt{179, 12};
constexpr Field kQueryOutAmt{191, 12};
constexpr Field kQueryAccountNo{203, 20};
constexpr Field kQueryShopTel{223, 14};
constexpr Field kQueryShopName{237, 20};
constexpr Field kQueryFiller1{257, 64};
constexpr Field kQueryFiller2{321, 64};
constexpr size_t kQueryPrintMsg = 385;

constexpr size_t kPrintMsgWidth = 28;
constexpr int kPrintMsgCount = 6;

void Put(std::string& body, Field f, const std::string& text)
{
    std::string value = text.substr(0, std::min(text.size(), f.width));
    value.resize(f.width, ' ');
    body.replace(f.at, f.width, value);
}

std::string Head(const std::string& request, size_t size, const std::string& message)
{
    std::string body = request.substr(0, std::min(kEchoSize, request.size()));
    body.resize(size - 1, ' ');
    body += '\r';
    Put(body, kReply, "0000");
    Put(body, kMessage, message);
    return body;
}

void PutPrintMessages(std::string& body, size_t from)
{
    for (int i = 0; i < kPrintMsgCount; ++i)
        Put(body, {from + i * kPrintMsgWidth, kPrintMsgWidth}, "CASHIC PRINT LINE " + std::to_string(i + 1));
}

} // namespace

bool IsCashIcCode(const std::string& code)
{
    return code == "8080" || code == "8081" || code == "8084" || code == "8085" || code == "8086";
}

std::string CashIcRandomAnswer(const std::string& requestTelegram)
{
    std::string body = Head(requestTelegram, kRandomSize, "CASHIC RANDOM");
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
    std::string body = Head(requestTelegram, kAuthSize, "CASHIC APPROVED");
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
    PutPrintMessages(body, kAuthPrintMsg);
    return body;
}

std::string CashIcQueryAnswer(const std::string& requestTelegram)
{
    std::string body = Head(requestTelegram, kQuerySize, "CASHIC QUERY APPROVED");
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
    PutPrintMessages(body, kQueryPrintMsg);
    return body;
}

std::string CashIcDefaultAnswer(const std::string& requestTelegram)
{
    const std::string code = requestTelegram.substr(0, std::min<size_t>(4, requestTelegram.size()));
    if (code == "8085")
        return CashIcRandomAnswer(requestTelegram);
    if (code == "8084")
        return CashIcQueryAnswer(requestTelegram);
    if (IsCashIcCode(code))
        return CashIcAuthAnswer(requestTelegram);
    return {};
}

} // namespace qx::sim
