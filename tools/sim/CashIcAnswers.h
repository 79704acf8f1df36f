// The approval server's default answers to the cash IC telegrams, written from their layouts:
// the random value (8085), the payment and its cancel (8080, 8081, 8086) and the balance-checked
// payment (8084). Every field carries a content of its own, so a reader of the answer sees where
// each came from.
#pragma once

#include <string>

namespace qx::sim {

// True for 8080, 8081, 8084, 8085 and 8086.
bool IsCashIcCode(const std::string& code);

// 8085, 169 bytes: the head (the request's code, TID and unique number, blanks, "0000" at 96, a
// message at 100), a new random value of 32 upper-case hex digits at 136, CR at 168.
std::string CashIcRandomAnswer(const std::string& requestTelegram);

// 8080, 8081 and 8086, 552 bytes: the head, SHOPNO 15 at 136, SHOPCODE 4 at 151, ISSCODE 3 at
// 155, ISSNAME 20 at 158, BUYCODE 3 at 178, BUYNAME 20 at 181, ACCOUNTNO 20 at 201, SHOPTELNO 14
// at 221, SHOPNAME 20 at 235, FILLER1 64 at 255, FILLER2 64 at 319, PRINTMSG1 to 6 28 each from
// 383, CR at 551.
std::string CashIcAuthAnswer(const std::string& requestTelegram);

// 8084, 554 bytes: the head, SHOPNO 15 at 136, SHOPCODE 4 at 151, ISSCODE 3 at 155, ISSNAME 20
// at 158, SIGNAMT 1 at 178, MODEAMT 12 at 179, OUTAMT 12 at 191, ACCOUNTNO 20 at 203, SHOPTELNO
// 14 at 223, SHOPNAME 20 at 237, FILLER1 64 at 257, FILLER2 64 at 321, PRINTMSG1 to 6 28 each
// from 385, CR at 553.
std::string CashIcQueryAnswer(const std::string& requestTelegram);

// The answer of a cash IC code by its layout; empty for another code.
std::string CashIcDefaultAnswer(const std::string& requestTelegram);

} // namespace qx::sim
