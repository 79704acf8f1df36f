// The approval server's default answer to the integrated easy payment's query (8099), written from
// its layout: the answer head and the three letters of the service that the code belongs to.
#pragma once

#include <string>

namespace qx::sim {

// The service letters the query answer carries by default (KakaoPay).
inline constexpr char kSimTotalEasyPayLetters[] = "KKO";

// 8099, 200 bytes: the head (the request's code, TID and unique number, blanks, "0000" at 96, a
// message at 100), the service letters 3 at 136 (kSimTotalEasyPayLetters; a test or `--field
// 8099:136=LPY` names another), blanks, CR at 199.
std::string TotalEasyPayQueryAnswer(const std::string& requestTelegram);

} // namespace qx::sim
