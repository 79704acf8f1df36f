// The approval server's default answer to the LPay telegrams (8020 payment, 8021 cancellation),
// written from their answer layout.
#pragma once

#include <string>

namespace qx::sim {

// True for 8020 and 8021.
bool IsLPayCode(const std::string& code);

// 8020 and 8021, 531 bytes (requests: WCC at 96, TRACK2DATA 24 at 97, AMOUNT 12 at 123): the head
// (the request's code, TID and unique number, blanks, "0000" at 96, REPMSG at 100), PAYKIND 1 at
// 160 ("L"), PAYTOTAMT 12 at 161 (the request's AMOUNT), DCAMOUNT 9 at 173 (zeros), MERCHANTNO 15
// at 182, ISSUERCD 4 at 197, ISSUER 20 at 201, ACQUIERCD 4 at 221, ACQUIER 20 at 225, CARDKBN 2 at
// 245, ACQUIERKBN 1 at 247, EVENTPOINT, USEPOINT, TOTPOINT, REMAINAMT, CARDPOINT 9 each from 248
// (zeros), WCC 1 at 293 and TRACK2DATA 24 at 294 (blank: the code stays with the POS), PRINTDATA 20
// at 318, RESERVED1 64 at 338 and RESERVED2 128 at 402 (blank), CR at 530.
std::string LPayDefaultAnswer(const std::string& requestTelegram);

} // namespace qx::sim
