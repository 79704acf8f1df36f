// The approval server's default answers to the cash receipt, membership and point telegrams and
// their cancels: each code's layout, written here from the answer tables, with the head echoed,
// "0000", a CR as the last byte and every body field filled with contents of its own.
#include "tools/sim/ApprovalServerSim.h"
#include "tools/sim/CashAnswers.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

struct Field
{
    const char* name;
    size_t at;
    size_t width;
};

// The answer layouts after the 136-byte head (MSGTYPE to MESSAGE).
const std::vector<Field> kCashLayout = {
    {"TITLE", 136, 20},     {"EVENTPOINT", 156, 9}, {"USEPOINT", 165, 9},   {"TOTPOINT", 174, 9},
    {"POINTINFO", 183, 60}, {"ADDINFO1", 243, 16},  {"ADDINFO2", 259, 64},  {"ADDINFO3", 323, 128},
    {"TRACK2DATA", 451, 20}, {"PRINTMSG1", 471, 28}, {"PRINTMSG2", 499, 28}, {"PRINTMSG3", 527, 28},
    {"PRINTMSG4", 555, 28}, {"PRINTMSG5", 583, 28}, {"PRINTMSG6", 611, 28},
};
const std::vector<Field> kMemberLayout = {
    {"MERCHANTNO", 136, 15}, {"ISSUERCD", 151, 4},   {"ISSUER", 155, 20},    {"DCAMOUNT", 175, 9},
    {"AMOUNT", 184, 9},      {"BALANCE", 193, 9},    {"POINTINFO", 202, 60}, {"ADDINFO1", 262, 16},
    {"ADDINFO2", 278, 64},   {"ADDINFO3", 342, 128}, {"TRACK2DATA", 470, 20}, {"PRINTMSG1", 490, 28},
    {"PRINTMSG2", 518, 28},  {"PRINTMSG3", 546, 28}, {"PRINTMSG4", 574, 28}, {"PRINTMSG5", 602, 28},
    {"PRINTMSG6", 630, 28},
};
const std::vector<Field> kPointLayout = {
    {"MERCHANTNO", 136, 15}, {"ISSUERCD", 151, 4},    {"ISSUER", 155, 20},    {"RESERVEAMT", 175, 9},
    {"EVENTPOINT", 184, 9},  {"USEPOINT", 193, 9},    {"TOTPOINT", 202, 9},   {"POINTINFO", 211, 60},
    {"ADDINFO1", 271, 16},   {"ADDINFO2", 287, 64},   {"ADDINFO3", 351, 128}, {"TRACK2DATA", 479, 20},
    {"PRINTMSG1", 499, 28},  {"PRINTMSG2", 527, 28},  {"PRINTMSG3", 555, 28}, {"PRINTMSG4", 583, 28},
    {"PRINTMSG5", 611, 28},  {"PRINTMSG6", 639, 28},
};
const std::vector<Field> kQueryLayout = {
    {"RECEIPTMSG", 136, 256},
    {"MBCNT", 492, 2},
    {"MBINFLST", 494, 1024},
};

// A request telegram of the code: code, TID, unique number, then distinct bytes up to the CR.
std::string Request(const std::string& code, size_t length)
{
    std::string t = code + "1234567890" + "UNIQUE000001";
    for (size_t i = t.size(); i + 1 < length; ++i)
        t += static_cast<char>('0' + i % 10);
    return t + "\r";
}

std::string Trimmed(const std::string& text)
{
    const size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

} // namespace

TEST(CashAnswers, EachCodeIsAnsweredInItsLayout)
{
    struct Row
    {
        const char* code;
        size_t requestLength;
        size_t answerLength;
        const std::vector<Field>* layout;
    };
    const Row rows[] = {
        {"5010", 440, 640, &kCashLayout},   {"5050", 440, 640, &kCashLayout},   {"5090", 440, 640, &kCashLayout},
        {"4010", 429, 659, &kMemberLayout}, {"4050", 429, 659, &kMemberLayout}, {"4080", 429, 659, &kMemberLayout},
        {"4090", 429, 659, &kMemberLayout}, {"3010", 444, 668, &kPointLayout},  {"3011", 444, 668, &kPointLayout},
        {"3050", 444, 668, &kPointLayout},  {"3051", 444, 668, &kPointLayout},  {"3080", 444, 668, &kPointLayout},
        {"3090", 444, 668, &kPointLayout},  {"3091", 444, 668, &kPointLayout},  {"3081", 444, 1519, &kQueryLayout},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        const std::string request = Request(row.code, row.requestLength);
        const std::string answer = qx::sim::DefaultAnswer(request);
        ASSERT_EQ(answer.size(), row.answerLength);
        EXPECT_EQ(answer.substr(0, 26), request.substr(0, 26));
        EXPECT_EQ(answer.substr(26, 70), std::string(70, ' '));
        EXPECT_EQ(answer.substr(96, 4), "0000");
        EXPECT_NE(Trimmed(answer.substr(100, 36)), "");
        EXPECT_EQ(answer.back(), '\r');
        std::set<std::string> seen;
        for (const Field& f : *row.layout) {
            const std::string value = Trimmed(answer.substr(f.at, f.width));
            EXPECT_NE(value, "") << f.name << " is blank";
            EXPECT_TRUE(seen.insert(value).second) << f.name << " repeats another field: " << value;
        }
    }
}

// The amounts an answer takes from the request: membership AMOUNT (telegram 197), point USEPOINT (208).
TEST(CashAnswers, AmountsComeFromTheRequest)
{
    std::string member = Request("4010", 429);
    member.replace(197, 9, "000012000");
    EXPECT_EQ(qx::sim::DefaultAnswer(member).substr(184, 9), "000012000");
    std::string point = Request("3011", 444);
    point.replace(208, 9, "000000700");
    EXPECT_EQ(qx::sim::DefaultAnswer(point).substr(193, 9), "000000700");
}

// The card number of TRACK2DATA is 16 characters, so the jobs' masks of its 9th to 17th apply.
TEST(CashAnswers, TrackDataCarriesACardNumberText)
{
    EXPECT_EQ(qx::sim::DefaultAnswer(Request("5010", 440)).substr(451, 20), "1010123456789012    ");
    EXPECT_EQ(qx::sim::CashFamilyDefaultAnswer(Request("1010", 517)), "");
}
