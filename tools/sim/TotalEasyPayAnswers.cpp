/*
 * Builds the 200-byte 8099 query answer: the answer head with the message "EASYPAY QUERY", then
 * the three service letters at 136.
 */
#include "tools/sim/TotalEasyPayAnswers.h"

#include "tools/sim/AnswerLayout.h"

namespace qx::sim {

namespace {

constexpr size_t kQuerySize = 200;
constexpr AnswerField kQueryLetters{136, 3};

} // namespace

std::string TotalEasyPayQueryAnswer(const std::string& requestTelegram)
{
    std::string body = AnswerHead(requestTelegram, kQuerySize, "EASYPAY QUERY");
    Put(body, kQueryLetters, kSimTotalEasyPayLetters);
    return body;
}

} // namespace qx::sim
