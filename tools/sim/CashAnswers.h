// The approval server's default answers to the cash receipt (5010, 5050), membership (4010, 4050,
// 4080) and point (3010 to 3081) telegrams and their network cancels (5090, 4090, 3090, 3091),
// each in its code's layout. Every answer opens with the request's first 26 bytes (code, TID,
// unique number), blanks to 96, "0000" at 96 and a 36-character message at 100; every field after
// the head carries contents of its own, so a reader of the answer shows where each came from.
#pragma once

#include <string>

namespace qx::sim {

// The card-number text of the answers' TRACK2DATA (16 characters: the jobs mask its 9th to 17th).
inline constexpr char kSimCustTrack2[] = "1010123456789012";

// Cash receipt, 640 bytes: TITLE 20 at 136, EVENTPOINT 9 at 156, USEPOINT 9 at 165, TOTPOINT 9 at
// 174, POINTINFO 60 at 183, ADDINFO1 16 at 243, ADDINFO2 64 at 259, ADDINFO3 128 at 323,
// TRACK2DATA 20 at 451, PRINTMSG1 to 6 28 each from 471, CR at 639.
std::string CashReceiptDefaultAnswer(const std::string& requestTelegram);
// Membership, 659 bytes: MERCHANTNO 15 at 136, ISSUERCD 4 at 151, ISSUER 20 at 155, DCAMOUNT 9 at
// 175, AMOUNT 9 at 184 (the request's at 197), BALANCE 9 at 193, POINTINFO 60 at 202, ADDINFO1 16 at
// 262, ADDINFO2 64 at 278, ADDINFO3 128 at 342, TRACK2DATA 20 at 470, PRINTMSG1 to 6 from 490, CR at
// 658.
std::string MemberDefaultAnswer(const std::string& requestTelegram);
// Point, 668 bytes: MERCHANTNO 15 at 136, ISSUERCD 4 at 151, ISSUER 20 at 155, RESERVEAMT 9 at 175,
// EVENTPOINT 9 at 184, USEPOINT 9 at 193 (the request's at 208), TOTPOINT 9 at 202, POINTINFO 60 at
// 211, ADDINFO1 16 at 271, ADDINFO2 64 at 287, ADDINFO3 128 at 351, TRACK2DATA 20 at 479, PRINTMSG1
// to 6 from 499, CR at 667.
std::string PointDefaultAnswer(const std::string& requestTelegram);
// Point member query (3081), 1519 bytes: RECEIPTMSG 256 at 136, RESERVED 100 at 392 (blank), MBCNT
// 2 at 492 ("02"), MBINFLST 1024 at 494 (two member entries), CR at 1518.
std::string PointQueryDefaultAnswer(const std::string& requestTelegram);

// The answer of one of the codes above by its layout (a cancel in the layout of what it cancels);
// empty for any other code.
std::string CashFamilyDefaultAnswer(const std::string& requestTelegram);

} // namespace qx::sim
