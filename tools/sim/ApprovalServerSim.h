// Approval-server simulator: a loopback TCP server on a free port that reads one framed request
// per connection, checks the frame head, records the telegram and answers as scripted (per
// connection, or per telegram code in sequence), or misbehaves in one of its named ways. Runs on its own
// thread, so a test can drive a blocking client against it in-process.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qx::sim {

// How the server behaves on one connection.
enum class FepFault {
    None,          // answer normally
    Silence,       // read the request, never answer, keep the connection open until the client leaves
    PartialFrame,  // send only the first part of the answer frame (partialBytes), then stay silent
    LongPause,     // send partialBytes, pause pauseMs, then the rest
    BadLength,     // the length field does not match the frame (lengthField used as written)
    EarlyClose,    // close the connection after reading the request, without answering
    JunkBeforeStx, // send junk bytes before the STX of a normal answer
};

struct FepScript
{
    std::string body;         // answer telegram (CP949 bytes, without frame); empty: built from the request
    std::string responseCode; // when set (4 characters), written over the answer telegram at position 96
    // Credit answers built from the request: the issuer data of EMV_REPLY (without its length;
    // empty: kSimIssuerData), or none at all (EMV_FCDO "N", EMV_REPLY blank) when emv is false.
    bool emv = true;
    std::string issuerData;
    int delayMs = 0; // wait before answering (real milliseconds, not scaled)
    FepFault fault = FepFault::None;
    int partialBytes = 4;    // PartialFrame / LongPause: bytes sent before stopping or pausing
    int pauseMs = 0;         // LongPause
    std::string lengthField; // BadLength: the 4 characters written at positions 1 to 4 (empty: true length + 1)
    std::string junk = "\x11\x22junk"; // JunkBeforeStx
};

// The answer built from a request when a script has no body. Every answer opens with the
// request's first 26 bytes (code, TID, MSGNO; fewer when the request is shorter), blanks to
// position 96, "0000" at 96..99 and a 36-character message at 100 (blank in the plain answer).
// Then by code:
//   1010 to 1012, 1050 to 1052, 1060: CreditDefaultAnswer (1115)
//   8072: OpenTrDefaultAnswer (726)          8071: MerchantDefaultAnswer (557)
//   8060, 8061: KeyExchangeDefaultAnswer
//   8046 to 8049: AlipayDefaultAnswer (945)  8066 to 8069: PayProDefaultAnswer (818)
//   8056 to 8059: WeChatDefaultAnswer (137)
//   5010, 5050, 4010, 4050, 4080, 3010 to 3081 and their cancels: CashFamilyDefaultAnswer (CashAnswers.h)
//   8085: CashIcRandomAnswer (169)  8080, 8081, 8086: CashIcAuthAnswer (552)  8084: CashIcQueryAnswer (554)
//   8040 to 8043: KakaoPayDefaultAnswer (940)
//   8050, 8051, 8053: ZeroPayDefaultAnswer (643)
//   8020, 8021: LPayDefaultAnswer (531, LPayAnswers.h)
//   8035: SSGPayQueryAnswer (345)  8030, 8031: SSGPayAuthAnswer (456)  8036: SSGPayConfirmAnswer (353)
//   8099: TotalEasyPayQueryAnswer (200, TotalEasyPayAnswers.h)
//   any other code (the cancels 1090 to 1092 among them): the plain answer, blanks and a CR as the
//   200th and last byte.
std::string DefaultAnswer(const std::string& requestTelegram);
std::string DefaultAnswer(const std::string& requestTelegram, const FepScript& script);

// What the credit answers carry by default: the card-number text of TRACK2DATA and the issuer
// data of EMV_REPLY (written after its 4-digit length).
inline constexpr char kSimCardNumberText[] = "9410010000001234";
inline constexpr char kSimIssuerData[] = "910A00112233445566778899";
// The POS unique number every opening answer issues.
inline constexpr char kSimPosNaturalNo[] = "QXSimPosNo000001";
// What the KakaoPay payment answers carry by default: the completion reference (VANUNIQUENO),
// the card number, transaction id and card prefix of a card payment.
inline constexpr char kSimVanUniqueNo[] = "QXVAN0000001";
inline constexpr char kSimKakaoCardNum[] = "9410010000001234";
inline constexpr char kSimKakaoTrId[] = "QXKKOTRID0000001";
inline constexpr char kSimKakaoCardPrefix[] = "94100100";

// The credit answer, 1115 bytes: the head, MERCHANTNO 15 at 136, ISSUERCD 4 at 151, ISSUER 20 at
// 155, ACQUIERCD 4 at 175, ACQUIER 20 at 179, CARDKBN 2 at 199, ACQUIERKBN 1 at 201, EMV_FCDO 1
// at 202 ("Y", or "N" without EMV data), PRINTOPT 1 at 203, the six 9-digit amounts and points
// from 204 (zeros), POINTINFO 60 at 258, ADDINFO1 16 at 318, ADDINFO2 64 at 334, ADDINFO3 128 at
// 398, TRACK2DATA 20 at 526 (kSimCardNumberText), PRINTMSG1 to 6 28 each from 546, EMV_REPLY 400
// at 714 (4-digit length and the issuer data), CR at 1114.
std::string CreditDefaultAnswer(const std::string& requestTelegram, const FepScript& script = {});
// The QR payment answers, built from a request whose POS fields from byte 39 follow the 97-byte
// head (a POS field at k sits at k + 58). Alipay, 945 bytes: the head, AMOUNT 12 at 136 (the
// request's at 121), ISSUERCD 4 at 148, ISSUER 20 at 152, ACQUIERCD 4 at 172, ACQUIER 20 at 176,
// SHOPODERCODE 12 at 196 (the request's at 161), ALILOGINID 64 at 208, ALIUSERID 64 at 272,
// CURRENCYCODE 3 at 336, EXCHANGERATE 17 at 339, DEALAMOUNT 12 at 356 (the amount), WALLETID 64 at
// 368, RESERVED 512 at 432 (blank), CR at 944.
std::string AlipayDefaultAnswer(const std::string& requestTelegram);
// PayPro, 818 bytes: the head, AMOUNT 12 at 136 and CUSTPAYAMT 12 at 148 (the request's at 127),
// CUPONAMT and ENURIAMT 12 at 160 and 172 (zeros), ISSUERCD 4 at 184, ISSUER 20 at 188, ACQUIERCD 4
// at 208, ACQUIER 20 at 212, SHOPODERCODE 12 at 232 (the request's at 170), PAYKIND 3 at 244 (the
// request's at 163), WCC 1 at 247 (the request's at 96), TRACK2DATA 30 at 248 (the request's at
// 97), EXCHANGEINFO 27 at 278 and RESERVED 512 at 305 (blank), CR at 817.
std::string PayProDefaultAnswer(const std::string& requestTelegram);
// WeChat Pay, 137 bytes: the head only, CR at 136.
std::string WeChatDefaultAnswer(const std::string& requestTelegram);
// KakaoPay, 940 bytes, for the payments 8040/8041 and the completions 8042/8043 (715-byte
// requests: entry kind at 96, BARCODEDATA 24 at 97, AMOUNT 12 at 121; a completion's reference
// 12 at 206): the head, PAYMENTTYPE 1 at 136 ("M", money), VANUNIQUENO 12 at 137 (a payment:
// kSimVanUniqueNo; a completion: the request's reference), AMOUNT 12 at 149 (the request's),
// DISCOUNT 12 at 161 (zeros), ISSUERCD 4 at 173, ISSUER 20 at 177, ACQUIERCD 4 at 197, ACQUIER 20
// at 201, CARDNUM 100 at 221 (kSimKakaoCardNum), TRID 16 at 321 (kSimKakaoTrId), CARDPREFIX 8 at
// 337 (kSimKakaoCardPrefix), MEMBERBARCODE 16 at 345, MEMBERNUM 20 at 361, NOTIFICATION 50 at 381,
// RESERVED 470 at 431, BARCODETYPE 1 at 901 and BARCODEDATA 37 at 902 (all blank), CR at 939.
std::string KakaoPayDefaultAnswer(const std::string& requestTelegram);
// ZeroPay, 643 bytes, for 8050, 8051 and 8053 (455-byte requests: WCC at 96, TRACK2DATA 100 at
// 97, STORERANDOMDATA 50 at 276): the head, MERCHANTNO 15 at 136, ISSUERCD 4 at 151, ISSUERNM 20
// at 155, ACQUIERCD 4 at 175, ACQUIERNM 20 at 179, REFUNDAMOUNT 12 at 199 and STOREFEES 12 at 211
// (zeros), ORGANCODE 3 at 223, USERORGCODE 20 at 226, SUBORGCODE 10 at 246, SPECNUM 20 at 256,
// ADDINFO 20 at 276 (blank), STORERANDOMDATA 50 at 296 (the request's), RESERVED1 and RESERVED2 64
// at 346 and 410 (blank), PRINTMSG1 to 6 28 each from 474, CR at 642.
std::string ZeroPayDefaultAnswer(const std::string& requestTelegram);
// The opening answer, 726 bytes: the head, POSNATURALNO 16 at 136 (kSimPosNaturalNo), BUSINESSNO
// 10 at 152, POSDEVICENO 42 at 162 and SITESTARTDAY 8 at 205 as the request's (96, 106, 148),
// CROSCHKTYPE 1 at 204 ("1"), RESERVED 512 at 213 (blank), CR at 725.
std::string OpenTrDefaultAnswer(const std::string& requestTelegram);
// The shop-information answer, 557 bytes: the head, SITEBIZNO 10 at 136 (the request's business
// number at 98), SHOPNAME 30 at 146, SHOPADDR 100 at 176, SHOPOWNER 10 at 276, SHOPTEL 14 at 286,
// ADMINNAME 30 at 300, ADMINTEL 14 at 330, IPADDR 15 at 344, PORTNO 5 at 359, ADDINFO1 to 3 64
// each at 364, 428, 492, CR at 556.
std::string MerchantDefaultAnswer(const std::string& requestTelegram);

// The default answer to 8060 and 8061 (empty for other codes): the request's first 26 bytes,
// blanks, "0000" at 96, a 36-character message at 100, then the key material: for 8060 fields of
// 14, 2, 128 and 512 bytes at 136, 150, 152 and 280 (792 bytes and CR), for 8061 fields of 4 and
// 256 at 136 and 140 (396 and CR). Each field is KeyFieldPattern(its tag, its width), the tags
// 'A', 'B', 'C', 'D' in the order of the offsets, so a reader's input shows where each came from.
std::string KeyExchangeDefaultAnswer(const std::string& requestTelegram);
// The tag, then the digits 1 to 9 and 0 repeated, to `width` bytes.
std::string KeyFieldPattern(char tag, size_t width);

// One received connection as the server saw it. Connections that send nothing are not recorded.
struct FepReceived
{
    int connection = 0;     // 1 for the first accepted connection
    std::string frame;      // the bytes read from the STX on (all bytes read when no STX came)
    std::string telegram;   // the bytes from position 20 up to the ETX (best effort in a bad frame)
    std::string code;       // its first four characters
    bool frameOk = false;   // STX, length = telegram + 21, 0x12 0x12, "PFC", "D.03.024", two blanks, ETX
    std::string frameError; // what was wrong when frameOk is false
    std::chrono::steady_clock::time_point at; // when the frame was complete
};

class ApprovalServerSim
{
public:
    ApprovalServerSim();
    ~ApprovalServerSim();
    ApprovalServerSim(const ApprovalServerSim&) = delete;
    ApprovalServerSim& operator=(const ApprovalServerSim&) = delete;

    // Listens on 127.0.0.1 at `port` (0: a free port). False when it cannot listen.
    bool Start(uint16_t port = 0);
    // Ends every connection, joins the threads and closes every socket. Start may follow again.
    void Stop();
    uint16_t Port() const;

    // The script for every connection whose request carries this telegram code.
    void SetAnswer(const std::string& code, const FepScript& script);
    // Scripts in order for the requests of this code from now on: the n-th takes the n-th entry,
    // the last repeats (empty: back to the default answer). Requests taken by a queued script do
    // not move along the list.
    void SetAnswers(const std::string& code, std::vector<FepScript> scripts);
    // Writes `text` at `offset` of every answer to a request of this code from now on, whatever
    // script built it (after its reply code); a later call wins where two overlap. The answer keeps
    // its length: bytes that would lie beyond its end are dropped.
    void SetField(const std::string& code, size_t offset, const std::string& text);
    // Drops the fields set for this code.
    void ClearFields(const std::string& code);
    // Scripts taken in order by the next connections that deliver a request, before the per-code
    // scripts.
    void QueueConnection(const FepScript& script);
    // Connections are refused (nothing listens on the port) for this many real milliseconds from
    // now; then the server listens again on the same port.
    void RefuseFor(int ms);
    // Connects are not accepted at all (they time out) until AcceptAgain. The backlog is filled
    // with the simulator's own idle connections, so the kernel drops further connection requests.
    void StopAccepting();
    void AcceptAgain();
    // How long a request may pause between bytes (and before its first) before it counts as
    // ended (real milliseconds, default 3000).
    void SetReadTimeout(int ms);
    // Called for every recorded request, on that connection's thread (calls may overlap).
    void SetOnReceived(std::function<void(const FepReceived&)> onReceived);

    std::vector<FepReceived> Received() const;
    // Waits (real time) until at least n requests have been recorded.
    bool WaitForReceived(size_t n, int timeoutMs) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace qx::sim
