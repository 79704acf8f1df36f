// The approval server's default answers to the SSGPay telegrams, written from their layouts: the
// means query (8035), the money payment and its cancellation (8030, 8031) and the confirmation
// (8036). Each opens with the request's code, TID and unique number, "0000" at 96, and ends with
// a CR; the answers' message field is 60 characters wide at 100.
#pragma once

#include <string>

namespace qx::sim {

// What the query answers carry by default: the means letter, and the customer's pay token after
// its 2-digit length in the 40 characters at 161.
inline constexpr char kSimSsgMeans[] = "M";
inline constexpr char kSimSsgPayToken[] = "QXSSGTOKEN000001";
// The approval number and receipt number of every payment answer.
inline constexpr char kSimSsgAuthority[] = "QXSSGAUTH000001";
inline constexpr char kSimSsgReceiptNo[] = "QXSSGRCPT001";

// True for 8030, 8031, 8035 and 8036.
bool IsSSGPayCode(const std::string& code);

// 8035, 345 bytes (649-byte request: WCC at 96, TRACK2DATA 22 at 97, AMOUNT 12 at 119): the head,
// REPMSG 60 at 100, MEANS 1 at 160 (kSimSsgMeans), PAYINFO 40 at 161 ("16" and kSimSsgPayToken),
// FILLER 12 at 201, ISSUERCD 4 at 213 ("0805"), ACQUIERCD 4 at 217 ("0805"), PAYDETAIL 59 at 221,
// RESERVED 64 at 280 (blank), CR at 344.
std::string SSGPayQueryAnswer(const std::string& requestTelegram);

// 8030 and 8031, 456 bytes (770-byte request: PAYKIND at 167): the head, then in the message
// field AUTHORITY 15 at 100 (kSimSsgAuthority), TRANSDATE 6 at 115 and TRANSTIME 6 at 121 (the
// request's head time), RECEIPTNO 12 at 127 (kSimSsgReceiptNo), blanks to 160; PAYKIND 1 at 160
// (the request's), PAYTOTAMT 12 at 161 (the request's AMOUNT), WCC 1 at 173 and TRACK2DATA 22 at
// 174 (the request's), MONEYREAMT 12 at 196 (zeros), ACCOUNTCODE 3 at 208, RECEIPTPRINT 22 at 211,
// ACCOUNTNM 30 at 233, RESERVED1 64 at 263 and RESERVED2 128 at 327 (blank), CR at 455.
std::string SSGPayAuthAnswer(const std::string& requestTelegram);

// 8036, 353 bytes (683-byte request): the head, REPMSG 60 at 100, RESERVED1 64 at 160 and
// RESERVED2 128 at 224 (blank), CR at 352.
std::string SSGPayConfirmAnswer(const std::string& requestTelegram);

// The answer of an SSGPay code by its layout; empty for another code.
std::string SSGPayDefaultAnswer(const std::string& requestTelegram);

} // namespace qx::sim
