/*
 * Simulates the card approval server on a loopback TCP port. An accept thread hands each
 * connection to its own worker thread. The worker reads one framed request, checks the frame,
 * records it and picks a script: a queued per-connection script first, then the request code's
 * list, else a default one. It then builds the answer (the script's body or a default chosen by
 * code), patches in the reply code and the set fields, frames it and sends it with the script's
 * fault, then half-closes and lingers. All of Impl's shared state is guarded by its mutex; closing
 * the stop pipe's write end ends every wait, and the eventfd makes the accept thread re-read the
 * listener state after RefuseFor, StopAccepting or AcceptAgain.
 */
#include "tools/sim/ApprovalServerSim.h"
#include "tools/sim/AnswerLayout.h"
#include "tools/sim/CashIcAnswers.h"
#include "tools/sim/SSGPayAnswers.h"
#include "tools/sim/TotalEasyPayAnswers.h"

#include "tools/sim/CashAnswers.h"
#include "tools/sim/LPayAnswers.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <iterator>
#include <list>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <set>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace qx::sim {

namespace {

using Clock = std::chrono::steady_clock;

// Frame head, both directions: STX, "%04d" total length, 0x12 0x12, "PFC", version, two blanks.
constexpr char kStx = 0x02;
// A frame is STX, the 20-byte head, the telegram and ETX. A 200-byte telegram therefore makes a
// 221-byte frame with the length field "0221".
constexpr char kEtx = 0x03;
constexpr size_t kLengthAt = 1, kLengthWidth = 4;
constexpr size_t kMarkAt = 5;     // 0x12 0x12
constexpr size_t kPfcAt = 7;      // "PFC"
constexpr size_t kVersionAt = 10; // "D.03.024"
constexpr size_t kBlanksAt = 18;  // two blanks
constexpr size_t kHeadSize = 20;
// The 21 bytes that a frame adds around its telegram. This is also the smallest length field
// CheckFrame accepts.
constexpr size_t kFrameExtra = kHeadSize + 1; // head and ETX
// The largest length field accepted, and also the size of ReadRequest's receive buffer.
constexpr size_t kMaxFrame = 4096;
constexpr const char kVersion[] = "D.03.024";

// Default answer: code, TID, MSGNO echoed; answer code at 96; fixed total with a final CR.
constexpr size_t kEchoSize = 4 + 10 + 12;
// Where a script's responseCode is written into the answer body.
constexpr size_t kReplyAt = 96, kReplyWidth = 4;
constexpr size_t kDefaultAnswerSize = 200;

// ReadRequest stops once this many bytes have come without any STX.
constexpr size_t kMaxJunk = 65536;   // bytes without an STX before the request counts as ended
constexpr int kTrailingPeekMs = 100; // a short look for bytes beyond the length field
constexpr int kLingerMs = 10000;     // after answering, how long to wait for the client to leave
constexpr int kBacklog = 64;
// The most connections FillBacklog opens to itself per call.
constexpr int kMaxFillers = 8;
constexpr int kFillerConnectMs = 100;

// Keeps only the last four decimal digits, so the field never outgrows its width: 21 gives "0021",
// and 12345 gives "2345".
std::string FourDigits(size_t n)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04zu", n % 10000);
    return text;
}

// The length written counts the whole frame, head and ETX included; a 200-byte telegram gives
// "0221".
std::string FrameOf(const std::string& telegram)
{
    std::string frame;
    frame.reserve(telegram.size() + kFrameExtra);
    frame += kStx;
    frame += FourDigits(telegram.size() + kFrameExtra);
    frame += "\x12\x12";
    frame += "PFC";
    frame += kVersion;
    frame += "  ";
    frame += telegram;
    frame += kEtx;
    return frame;
}

// Fills in telegram, code, frameOk and frameError of a request read as `frame`.
// `declared` is the length field's value (-1 when it was not four digits, -2 when never read),
// `beyond` the count of bytes that followed the declared length.
void CheckFrame(FepReceived& rec, int declared, size_t beyond)
{
    const std::string& f = rec.frame;
    bool hasStx = !f.empty() && f[0] == kStx;
    // The telegram and code are taken whenever there is an STX and more than the head, even if a
    // later check fails. Records of bad frames thus still carry their code. A trailing ETX is
    // dropped only when present, and the code is shorter than four bytes when the telegram is.
    if (hasStx && f.size() > kHeadSize) {
        size_t end = f.size();
        if (f.back() == kEtx)
            --end;
        rec.telegram = f.substr(kHeadSize, end - kHeadSize);
        rec.code = rec.telegram.substr(0, 4);
    }
    // The checks run in order and the first one that fails is reported. The compares further down
    // stay inside f because by then f.size() >= declared >= 21.
    auto fail = [&](std::string why) {
        rec.frameOk = false;
        rec.frameError = std::move(why);
    };
    if (!hasStx)
        return fail("no STX");
    // -2 means fewer than five bytes followed the STX, so the length field was never complete.
    if (declared == -2)
        return fail("frame ended after " + std::to_string(f.size()) + " bytes, before its length field");
    if (declared == -1)
        return fail("length field \"" + f.substr(kLengthAt, kLengthWidth) + "\" is not four digits");
    if (declared < static_cast<int>(kFrameExtra))
        return fail("length field " + std::to_string(declared) + " is below " + std::to_string(kFrameExtra));
    if (declared > static_cast<int>(kMaxFrame))
        return fail("length field " + std::to_string(declared) + " is above " + std::to_string(kMaxFrame));
    if (f.size() < static_cast<size_t>(declared))
        return fail("frame cut after " + std::to_string(f.size()) + " of " + std::to_string(declared) + " bytes");
    // Bytes that were still waiting on the socket after the declared length, counted by a peek in
    // ReadRequest.
    if (beyond > 0)
        return fail(std::to_string(beyond) + " bytes beyond the length field " + std::to_string(declared));
    if (f.compare(kMarkAt, 2, "\x12\x12") != 0)
        return fail("no 0x12 0x12 at position 5");
    if (f.compare(kPfcAt, 3, "PFC") != 0)
        return fail("no \"PFC\" at position 7");
    if (f.compare(kVersionAt, 8, kVersion) != 0)
        return fail("version \"" + f.substr(kVersionAt, 8) + "\" is not " + kVersion);
    if (f.compare(kBlanksAt, 2, "  ") != 0)
        return fail("no two blanks at position 18");
    if (f.back() != kEtx)
        return fail("no ETX at the end");
    rec.frameOk = true;
    rec.frameError.clear();
}

// The caller must make sure that four bytes exist at `at`. The result is 0 to 9999, or -1 if any
// byte is not a digit: "0221" gives 221, and "02 1" gives -1.
int ParseFourDigits(const std::string& s, size_t at)
{
    int value = 0;
    for (size_t i = at; i < at + kLengthWidth; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return -1;
        value = value * 10 + (s[i] - '0');
    }
    return value;
}

sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// 0 when the address cannot be read, which CloseFillers takes as "no port to remember".
uint16_t LocalPort(int fd)
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 0;
    return ntohs(addr.sin_port);
}

uint16_t PeerPort(int fd)
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 0;
    return ntohs(addr.sin_port);
}

// Non-blocking, so the accept loop can drain the queue with accept4 until it fails. SO_REUSEADDR
// lets the same port be bound again after an earlier listener closed. Port 0 takes a free port,
// which Start reads back with LocalPort.
int OpenListener(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr = Loopback(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, kBacklog) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A socket bound to the port without listening: connects are refused, and no other socket of the
// machine can take the port meanwhile (bound without SO_REUSEADDR where the port allows it).
int HoldPort(uint16_t port)
{
    // The plain bind is tried first; SO_REUSEADDR is set only when that bind fails. -1 when
    // neither bind succeeds, and then the accept loop later opens a new listener instead.
    for (int reuse : {0, 1}) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return -1;
        if (reuse)
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        sockaddr_in addr = Loopback(port);
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
            return fd;
        close(fd);
    }
    return -1;
}

} // namespace

// The tag, then the digits i % 10 up to the width: ('A', 5) gives "A1234", and width 0 gives an
// empty string.
std::string KeyFieldPattern(char tag, size_t width)
{
    std::string field;
    field.reserve(width);
    for (size_t i = 0; i < width; ++i)
        field += i == 0 ? tag : static_cast<char>('0' + i % 10);
    return field;
}

// Only for 8060 and 8061; any other code gives an empty string, which DefaultAnswer takes as "not
// a key exchange". The echoed head is padded to 96, then come "0000" and the 36-byte message,
// which end at 136. The fields follow, tagged A, B, and so on, each padded to its offset, and then
// the CR. For 8061 this is "A123" at 136, then 256 bytes from 140 starting "B123", and the CR at
// 396.
std::string KeyExchangeDefaultAnswer(const std::string& requestTelegram)
{
    struct Field
    {
        size_t at;
        size_t width;
    };
    static const Field kSignFields[] = {{136, 14}, {150, 2}, {152, 128}, {280, 512}};
    static const Field kIpekFields[] = {{136, 4}, {140, 256}};
    const std::string code = requestTelegram.substr(0, 4);
    const Field* fields = nullptr;
    size_t count = 0;
    if (code == "8060") {
        fields = kSignFields;
        count = std::size(kSignFields);
    } else if (code == "8061") {
        fields = kIpekFields;
        count = std::size(kIpekFields);
    } else {
        return {};
    }
    std::string body = requestTelegram.substr(0, std::min(kEchoSize, requestTelegram.size()));
    body.resize(kReplyAt, ' ');
    body += "0000";
    std::string message = "KEY EXCHANGE ANSWER";
    message.resize(36, ' ');
    body += message;
    for (size_t i = 0; i < count; ++i) {
        body.resize(fields[i].at, ' ');
        body += KeyFieldPattern(static_cast<char>('A' + i), fields[i].width);
    }
    body += '\r';
    return body;
}

namespace {

// CreditAnswer
constexpr size_t kCreditAnswerSize = 1115;
// Offsets count from the telegram's first byte. Put pads or cuts each text to its field.
constexpr AnswerField kCreditMerchantNo{136, 15};
constexpr AnswerField kCreditIssuerCd{151, 4};
constexpr AnswerField kCreditIssuer{155, 20};
constexpr AnswerField kCreditAcquirerCd{175, 4};
constexpr AnswerField kCreditAcquirer{179, 20};
constexpr AnswerField kCreditCardKbn{199, 2};
constexpr AnswerField kCreditAcquirerKbn{201, 1};
constexpr AnswerField kCreditEmvFcdo{202, 1};
constexpr AnswerField kCreditPrintOpt{203, 1};
constexpr AnswerField kCreditAmounts[] = {{204, 9}, {213, 9}, {222, 9}, {231, 9}, {240, 9}, {249, 9}};
constexpr AnswerField kCreditTrack2{526, 20};
constexpr AnswerField kCreditPrintMsg1{546, 28};
constexpr AnswerField kCreditPrintMsg2{574, 28};
// Holds a four-digit length followed by the data, so at most 396 data bytes fit.
constexpr AnswerField kCreditEmvReply{714, 400};
constexpr size_t kEmvLengthWidth = 4;

// OpenTrAnswer, and the opening request fields it echoes
constexpr size_t kOpenTrAnswerSize = 726;
constexpr AnswerField kOpenPosNaturalNo{136, 16};
constexpr AnswerField kOpenBusinessNo{152, 10};
constexpr AnswerField kOpenPosDeviceNo{162, 42};
constexpr AnswerField kOpenCrossCheck{204, 1};
constexpr AnswerField kOpenSiteStartDay{205, 8};
// The opening request fields, at the request's own offsets, which differ from where the answer
// puts the same values.
constexpr AnswerField kOpenReqBusinessNo{96, 10};
constexpr AnswerField kOpenReqPosDeviceNo{106, 42};
constexpr AnswerField kOpenReqSiteStartDay{148, 8};

// Shop-information answer, and the request's business number
constexpr size_t kMerchantAnswerSize = 557;
constexpr AnswerField kShopBizNo{136, 10};
constexpr AnswerField kShopName{146, 30};
constexpr AnswerField kShopAddr{176, 100};
constexpr AnswerField kShopOwner{276, 10};
constexpr AnswerField kShopTel{286, 14};
constexpr AnswerField kShopAdminName{300, 30};
constexpr AnswerField kShopAdminTel{330, 14};
constexpr AnswerField kShopIpAddr{344, 15};
constexpr AnswerField kShopPortNo{359, 5};
constexpr AnswerField kShopAddInfo1{364, 64};
constexpr AnswerField kMerchantReqBusinessNo{98, 10};

// QR payment requests (8046 to 8049, 8066 to 8069): the POS request from its byte 39 follows the
// 97-byte head, so a POS field at k sits at k + 58 of the telegram.
constexpr size_t kQrEntryKind = 96;
// A POS field at 63 lands at 63 + 58 = 121 of the telegram.
constexpr AnswerField kAlipayReqAmount{121, 12};
constexpr AnswerField kAlipayReqShopOrder{161, 12};
constexpr AnswerField kPayProReqCode{97, 30};
constexpr AnswerField kPayProReqAmount{127, 12};
constexpr AnswerField kPayProReqPayKind{163, 3};
constexpr AnswerField kPayProReqShopOrder{170, 12};

// Alipay answer
constexpr size_t kAlipayAnswerSize = 945;
constexpr AnswerField kAlipayAmount{136, 12};
constexpr AnswerField kAlipayIssuerCd{148, 4};
constexpr AnswerField kAlipayIssuer{152, 20};
constexpr AnswerField kAlipayAcquirerCd{172, 4};
constexpr AnswerField kAlipayAcquirer{176, 20};
constexpr AnswerField kAlipayShopOrder{196, 12};
constexpr AnswerField kAlipayLoginId{208, 64};
constexpr AnswerField kAlipayUserId{272, 64};
constexpr AnswerField kAlipayCurrency{336, 3};
constexpr AnswerField kAlipayExchangeRate{339, 17};
constexpr AnswerField kAlipayDealAmount{356, 12};
constexpr AnswerField kAlipayWalletId{368, 64};

// PayPro answer
constexpr size_t kPayProAnswerSize = 818;
constexpr AnswerField kPayProAmount{136, 12};
constexpr AnswerField kPayProCustPayAmt{148, 12};
constexpr AnswerField kPayProCouponAmt{160, 12};
constexpr AnswerField kPayProDiscountAmt{172, 12};
constexpr AnswerField kPayProIssuerCd{184, 4};
constexpr AnswerField kPayProIssuer{188, 20};
constexpr AnswerField kPayProAcquirerCd{208, 4};
constexpr AnswerField kPayProAcquirer{212, 20};
constexpr AnswerField kPayProShopOrder{232, 12};
constexpr AnswerField kPayProPayKind{244, 3};
constexpr AnswerField kPayProWcc{247, 1};
constexpr AnswerField kPayProTrack2{248, 30};
constexpr AnswerField kPayProExchangeInfo{278, 27};

// WeChat Pay answer: the head and its CR
constexpr size_t kWeChatAnswerSize = 137;

// KakaoPay telegrams (8040 to 8043): the payment's AMOUNT and a completion's reference
constexpr AnswerField kKakaoReqAmount{121, 12};
// Read only for the completion codes 8042 and 8043.
constexpr AnswerField kKakaoReqReference{206, 12};

// KakaoPay answer
constexpr size_t kKakaoPayAnswerSize = 940;
constexpr AnswerField kKakaoPaymentType{136, 1};
constexpr AnswerField kKakaoVanUniqueNo{137, 12};
constexpr AnswerField kKakaoAmount{149, 12};
constexpr AnswerField kKakaoDiscount{161, 12};
constexpr AnswerField kKakaoIssuerCd{173, 4};
constexpr AnswerField kKakaoIssuer{177, 20};
constexpr AnswerField kKakaoAcquirerCd{197, 4};
constexpr AnswerField kKakaoAcquirer{201, 20};
constexpr AnswerField kKakaoCardNum{221, 100};
constexpr AnswerField kKakaoTrId{321, 16};
constexpr AnswerField kKakaoCardPrefix{337, 8};

// ZeroPay telegrams (8050, 8051, 8053): the POS request from its byte 39 follows the 97-byte head
constexpr AnswerField kZeroReqStoreRandom{276, 50};

// ZeroPay answer
constexpr size_t kZeroPayAnswerSize = 643;
constexpr AnswerField kZeroMerchantNo{136, 15};
constexpr AnswerField kZeroIssuerCd{151, 4};
constexpr AnswerField kZeroIssuerNm{155, 20};
constexpr AnswerField kZeroAcquirerCd{175, 4};
constexpr AnswerField kZeroAcquirerNm{179, 20};
constexpr AnswerField kZeroRefundAmount{199, 12};
constexpr AnswerField kZeroStoreFees{211, 12};
constexpr AnswerField kZeroOrganCode{223, 3};
constexpr AnswerField kZeroUserOrgCode{226, 20};
constexpr AnswerField kZeroSubOrgCode{246, 10};
constexpr AnswerField kZeroSpecNum{256, 20};
// The request's store random number from 276 is echoed here at 296.
constexpr AnswerField kZeroStoreRandom{296, 50};
constexpr AnswerField kZeroPrintMsg1{474, 28};
constexpr AnswerField kZeroPrintMsg2{502, 28};

// The code's last digit 6 to 9 within the family 804x, 806x or 805x.
bool IsQrCode(const std::string& code, const char* family)
{
    // "8047" with family "804" is true; "8045" and the three-byte "804" are false. The KakaoPay
    // codes 8040 to 8043 therefore never count as QR.
    return code.size() == 4 && code.compare(0, 3, family) == 0 && code[3] >= '6' && code[3] <= '9';
}

bool IsKakaoPayCode(const std::string& code)
{
    return code == "8040" || code == "8041" || code == "8042" || code == "8043";
}

bool IsZeroPayCode(const std::string& code)
{
    return code == "8050" || code == "8051" || code == "8053";
}

// The request codes that get the credit answer layout.
bool IsCreditCode(const std::string& code)
{
    for (const char* c : {"1010", "1011", "1012", "1014", "1050", "1051", "1052", "1060", "1070"})
        if (code == c)
            return true;
    return false;
}

} // namespace

// A 1115-byte body ending in CR. With emv, the issuer data comes from the script or else
// kSimIssuerData, is cut to 396 bytes and gets its length in front: 20 bytes become "0020"
// followed by the data, and Put then blanks the rest of the 400 bytes. The FCDO flag tells which
// case was taken.
std::string CreditDefaultAnswer(const std::string& requestTelegram, const FepScript& script)
{
    std::string body = AnswerHead(requestTelegram, kCreditAnswerSize, "APPROVED");
    Put(body, kCreditMerchantNo, "000012345678901");
    Put(body, kCreditIssuerCd, "0101");
    Put(body, kCreditIssuer, "QX CARD");
    Put(body, kCreditAcquirerCd, "0101");
    Put(body, kCreditAcquirer, "QX CARD");
    Put(body, kCreditCardKbn, "01");
    Put(body, kCreditAcquirerKbn, "1");
    Put(body, kCreditPrintOpt, "Y");
    for (AnswerField f : kCreditAmounts)
        Put(body, f, std::string(f.width, '0'));
    Put(body, kCreditTrack2, kSimCardNumberText);
    Put(body, kCreditPrintMsg1, "QX SIMULATED APPROVAL");
    Put(body, kCreditPrintMsg2, "THANK YOU");
    if (script.emv) {
        const std::string data = (script.issuerData.empty() ? std::string(kSimIssuerData) : script.issuerData)
                                     .substr(0, kCreditEmvReply.width - kEmvLengthWidth);
        Put(body, kCreditEmvFcdo, "Y");
        Put(body, kCreditEmvReply, FourDigits(data.size()) + data);
    } else {
        Put(body, kCreditEmvFcdo, "N");
    }
    return body;
}

// The request's amount is echoed twice, as the amount and as the deal amount. A request too short
// for a field echoes blanks, through RequestField.
std::string AlipayDefaultAnswer(const std::string& requestTelegram)
{
    std::string body = AnswerHead(requestTelegram, kAlipayAnswerSize, "ALIPAY APPROVED");
    const std::string amount = RequestField(requestTelegram, kAlipayReqAmount);
    Put(body, kAlipayAmount, amount);
    Put(body, kAlipayIssuerCd, "0801");
    Put(body, kAlipayIssuer, "QX ALIPAY");
    Put(body, kAlipayAcquirerCd, "0801");
    Put(body, kAlipayAcquirer, "QX ALIPAY");
    Put(body, kAlipayShopOrder, RequestField(requestTelegram, kAlipayReqShopOrder));
    Put(body, kAlipayLoginId, "qxsim@example.com");
    Put(body, kAlipayUserId, "QXSIMUSER0001");
    Put(body, kAlipayCurrency, "KRW");
    Put(body, kAlipayExchangeRate, "00000000001.00000");
    Put(body, kAlipayDealAmount, amount);
    Put(body, kAlipayWalletId, "QXSIMWALLET0001");
    return body;
}

// The amount goes into both amount and customer-paid. The pay kind and shop order are echoed, the
// entry kind byte at 96 becomes the WCC, and the QR code text from 97 fills the track-2 field.
std::string PayProDefaultAnswer(const std::string& requestTelegram)
{
    std::string body = AnswerHead(requestTelegram, kPayProAnswerSize, "PAYPRO APPROVED");
    const std::string amount = RequestField(requestTelegram, kPayProReqAmount);
    const std::string zeros(12, '0');
    Put(body, kPayProAmount, amount);
    Put(body, kPayProCustPayAmt, amount);
    Put(body, kPayProCouponAmt, zeros);
    Put(body, kPayProDiscountAmt, zeros);
    Put(body, kPayProIssuerCd, "0802");
    Put(body, kPayProIssuer, "QX PAYPRO");
    Put(body, kPayProAcquirerCd, "0802");
    Put(body, kPayProAcquirer, "QX PAYPRO");
    Put(body, kPayProShopOrder, RequestField(requestTelegram, kPayProReqShopOrder));
    Put(body, kPayProPayKind, RequestField(requestTelegram, kPayProReqPayKind));
    Put(body, kPayProWcc, RequestField(requestTelegram, {kQrEntryKind, 1}));
    Put(body, kPayProTrack2, RequestField(requestTelegram, kPayProReqCode));
    Put(body, kPayProExchangeInfo, "");
    return body;
}

// Only the head: 136 bytes and the CR.
std::string WeChatDefaultAnswer(const std::string& requestTelegram)
{
    return AnswerHead(requestTelegram, kWeChatAnswerSize, "WECHAT PAY APPROVED");
}

// A completion (8042 or 8043) echoes the request's reference as the VAN unique number. Payments
// get the fixed simulated one.
std::string KakaoPayDefaultAnswer(const std::string& requestTelegram)
{
    std::string body = AnswerHead(requestTelegram, kKakaoPayAnswerSize, "KAKAOPAY APPROVED");
    const bool completion = requestTelegram.compare(0, 4, "8042") == 0 || requestTelegram.compare(0, 4, "8043") == 0;
    Put(body, kKakaoPaymentType, "M");
    Put(body, kKakaoVanUniqueNo,
        completion ? RequestField(requestTelegram, kKakaoReqReference) : std::string(kSimVanUniqueNo));
    Put(body, kKakaoAmount, RequestField(requestTelegram, kKakaoReqAmount));
    Put(body, kKakaoDiscount, std::string(kKakaoDiscount.width, '0'));
    Put(body, kKakaoIssuerCd, "0803");
    Put(body, kKakaoIssuer, "QX KAKAOPAY");
    Put(body, kKakaoAcquirerCd, "0803");
    Put(body, kKakaoAcquirer, "QX KAKAOPAY");
    Put(body, kKakaoCardNum, kSimKakaoCardNum);
    Put(body, kKakaoTrId, kSimKakaoTrId);
    Put(body, kKakaoCardPrefix, kSimKakaoCardPrefix);
    return body;
}

std::string ZeroPayDefaultAnswer(const std::string& requestTelegram)
{
    std::string body = AnswerHead(requestTelegram, kZeroPayAnswerSize, "ZEROPAY APPROVED");
    const std::string zeros(12, '0');
    Put(body, kZeroMerchantNo, "000012345678902");
    Put(body, kZeroIssuerCd, "0804");
    Put(body, kZeroIssuerNm, "QX ZEROPAY");
    Put(body, kZeroAcquirerCd, "0804");
    Put(body, kZeroAcquirerNm, "QX ZEROPAY");
    Put(body, kZeroRefundAmount, zeros);
    Put(body, kZeroStoreFees, zeros);
    Put(body, kZeroOrganCode, "001");
    Put(body, kZeroUserOrgCode, "QXBANK");
    Put(body, kZeroSubOrgCode, "0001");
    Put(body, kZeroSpecNum, "QXZP0000000000000001");
    Put(body, kZeroStoreRandom, RequestField(requestTelegram, kZeroReqStoreRandom));
    Put(body, kZeroPrintMsg1, "QX SIMULATED ZEROPAY");
    Put(body, kZeroPrintMsg2, "THANK YOU");
    return body;
}

// Echoes the business number, device number and site start day from the opening request.
std::string OpenTrDefaultAnswer(const std::string& requestTelegram)
{
    std::string body = AnswerHead(requestTelegram, kOpenTrAnswerSize, "POS OPENED");
    Put(body, kOpenPosNaturalNo, kSimPosNaturalNo);
    Put(body, kOpenBusinessNo, RequestField(requestTelegram, kOpenReqBusinessNo));
    Put(body, kOpenPosDeviceNo, RequestField(requestTelegram, kOpenReqPosDeviceNo));
    Put(body, kOpenCrossCheck, "1");
    Put(body, kOpenSiteStartDay, RequestField(requestTelegram, kOpenReqSiteStartDay));
    return body;
}

std::string MerchantDefaultAnswer(const std::string& requestTelegram)
{
    std::string body = AnswerHead(requestTelegram, kMerchantAnswerSize, "SHOP INFORMATION");
    Put(body, kShopBizNo, RequestField(requestTelegram, kMerchantReqBusinessNo));
    Put(body, kShopName, "QX TEST SHOP");
    Put(body, kShopAddr, "1 TEST STREET, SEOUL");
    Put(body, kShopOwner, "QX OWNER");
    Put(body, kShopTel, "0212345678");
    Put(body, kShopAdminName, "QX ADMIN");
    Put(body, kShopAdminTel, "0298765432");
    Put(body, kShopIpAddr, "127.0.0.1");
    Put(body, kShopPortNo, "00000");
    Put(body, kShopAddInfo1, "");
    return body;
}

// Forwards with a default-constructed script.
std::string DefaultAnswer(const std::string& requestTelegram)
{
    return DefaultAnswer(requestTelegram, FepScript{});
}

// The key exchange is tried first, then the code families in this order. The cash family decides
// for itself by returning a non-empty answer. Anything unmatched, including a telegram shorter
// than four bytes, gets a 200-byte head with an empty message.
std::string DefaultAnswer(const std::string& requestTelegram, const FepScript& script)
{
    if (std::string key = KeyExchangeDefaultAnswer(requestTelegram); !key.empty())
        return key;
    const std::string code = requestTelegram.substr(0, std::min<size_t>(4, requestTelegram.size()));
    if (IsCreditCode(code))
        return CreditDefaultAnswer(requestTelegram, script);
    if (IsQrCode(code, "804"))
        return AlipayDefaultAnswer(requestTelegram);
    if (IsQrCode(code, "806"))
        return PayProDefaultAnswer(requestTelegram);
    if (IsQrCode(code, "805"))
        return WeChatDefaultAnswer(requestTelegram);
    if (IsKakaoPayCode(code))
        return KakaoPayDefaultAnswer(requestTelegram);
    if (IsZeroPayCode(code))
        return ZeroPayDefaultAnswer(requestTelegram);
    if (IsLPayCode(code))
        return LPayDefaultAnswer(requestTelegram);
    if (IsSSGPayCode(code))
        return SSGPayDefaultAnswer(requestTelegram);
    if (code == "8072")
        return OpenTrDefaultAnswer(requestTelegram);
    if (code == "8071")
        return MerchantDefaultAnswer(requestTelegram);
    if (std::string cash = CashFamilyDefaultAnswer(requestTelegram); !cash.empty())
        return cash;
    if (IsCashIcCode(code))
        return CashIcDefaultAnswer(requestTelegram);
    if (code == "8099")
        return TotalEasyPayQueryAnswer(requestTelegram);
    return AnswerHead(requestTelegram, kDefaultAnswerSize, "");
}

struct ApprovalServerSim::Impl
{
    // `done` is set by the worker thread after Serve returns, so ReapWorkers only joins threads
    // that have finished and never blocks on a live connection.
    struct Worker
    {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    mutable std::mutex mutex;
    mutable std::condition_variable receivedCv;
    // A list of scripts per request code. The nth request of a code uses entry n, and the last
    // entry repeats once the list is used up.
    std::map<std::string, std::vector<FepScript>> byCode;
    std::map<std::string, size_t> servedByCode; // requests answered from each code's list
    // Byte overwrites per code, applied to every answer for that code.
    std::map<std::string, std::vector<std::pair<size_t, std::string>>> fieldsByCode; // in the order set
    // Scripts for the next connections in order, whatever their code; they take precedence over
    // byCode.
    std::deque<FepScript> queued;
    // Every request read, in the order the workers recorded them; Start does not clear it.
    std::vector<FepReceived> received;
    std::function<void(const FepReceived&)> onReceived;
    int readTimeoutMs = 3000;
    // Numbers connections from 1 after Start, in accept order.
    int connections = 0;

    // Listener state, guarded by mutex.
    int listenFd = -1;
    int holdFd = -1; // the port kept while connects are refused
    uint16_t port = 0;
    // `accepting` false keeps the listener out of the accept thread's poll, and `refusing` means
    // no listener until refuseUntil.
    bool accepting = true;
    bool refusing = false;
    Clock::time_point refuseUntil;
    std::vector<int> fillers;     // own idle connections that keep the backlog full
    std::set<uint16_t> dropPorts; // local ports of closed fillers still waiting in the backlog

    bool running = false;
    int stopPipe[2] = {-1, -1}; // the write end is closed to stop every thread
    int wakeFd = -1;            // wakes the accept thread after a listener change
    std::thread acceptThread;
    std::list<std::unique_ptr<Worker>> workers; // touched by the accept thread, and by Stop after it ended

    // Adds 1 to the eventfd counter; the accept thread reads it back to zero.
    void Wake()
    {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(wakeFd, &one, sizeof one);
    }

    // The read end turns readable (EOF) once the write end is closed, and a zero timeout makes
    // this a plain check.
    bool Stopping() const
    {
        pollfd p{stopPipe[0], POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }

    // Waits for fd to become ready for `events`; 1 ready, 0 timed out, -1 stopping or error.
    int WaitFd(int fd, short events, int timeoutMs) const
    {
        // Each wait also watches the stop pipe, so Stop ends it. After EINTR the wait restarts
        // with the full timeout.
        pollfd p[2] = {{fd, events, 0}, {stopPipe[0], POLLIN, 0}};
        for (;;) {
            int r = poll(p, 2, timeoutMs);
            if (r < 0 && errno == EINTR)
                continue;
            // When the fd and the stop pipe are both ready, stopping wins.
            if (r < 0 || p[1].revents)
                return -1;
            return r == 0 ? 0 : 1;
        }
    }

    // Sleeps ms real milliseconds; false when stopping.
    bool SleepOrStop(int ms) const
    {
        // True when the time passed without a stop; ms <= 0 only checks for a stop.
        if (ms <= 0)
            return !Stopping();
        pollfd p{stopPipe[0], POLLIN, 0};
        return poll(&p, 1, ms) == 0;
    }

    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. On this non-blocking socket, EAGAIN
    // waits for POLLOUT with no limit, and only a stop or an error ends that wait.
    bool SendAll(int fd, const char* data, size_t size) const
    {
        size_t sent = 0;
        while (sent < size) {
            ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                if (WaitFd(fd, POLLOUT, -1) != 1)
                    return false;
                continue;
            }
            return false;
        }
        return true;
    }

    // Reads and drops until the peer closes, the time passes (-1: no limit) or the server stops.
    void WaitForPeerClose(int fd, int timeoutMs) const
    {
        // The remaining time is recomputed on each pass, so the total never exceeds timeoutMs.
        // With -1, `until` is not used.
        auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
        char scratch[512];
        for (;;) {
            int wait = -1;
            if (timeoutMs >= 0) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
                if (left <= 0)
                    return;
                wait = static_cast<int>(left);
            }
            if (WaitFd(fd, POLLIN, wait) != 1)
                return;
            ssize_t n = recv(fd, scratch, sizeof scratch, 0);
            // EAGAIN and EINTR go around again; EOF or another error ends the wait.
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                return;
        }
    }

    // Reads one request frame, in blocks but never past it: up to the end of the length field
    // until that is read, then up to the declared length (the largest frame when the field is not
    // a usable length). Empty frame: nothing came (or the server is stopping).
    FepReceived ReadRequest(int fd, int timeoutMs) const
    {
        // raw keeps every byte, junk before the STX included. stxAt is the first STX's offset in
        // raw, and declared starts at -2, meaning not read yet.
        FepReceived rec;
        std::string raw;
        size_t stxAt = std::string::npos;
        int declared = -2;
        char buf[kMaxFrame];
        constexpr size_t kLengthEnd = kLengthAt + kLengthWidth;
        auto have = [&] { return stxAt == std::string::npos ? 0 : raw.size() - stxAt; };
        // How many more bytes to ask for, so that recv never takes bytes past the frame. Before
        // the length field, 5 are asked for. After "0221" it is 221 minus those already held, so
        // 216 after the first 5. A field of 0003 asks for nothing more, 9999 is capped at 4096,
        // and a non-digit field allows up to 4096.
        auto room = [&]() -> size_t {
            size_t until = kLengthEnd; // before the STX, its byte may be the first of these
            if (declared == -1)
                until = kMaxFrame;
            else if (declared >= 0)
                until = std::min(std::max(static_cast<size_t>(declared), kLengthEnd), kMaxFrame);
            return until > have() ? until - have() : 0;
        };
        for (;;) {
            // The junk limit applies only while no STX has been seen.
            if (stxAt == std::string::npos && raw.size() >= kMaxJunk)
                break;
            const size_t want = room();
            if (want == 0)
                break;
            // Each wait gets the full timeout, so the limit is per read, not for the whole
            // request.
            int ready = WaitFd(fd, POLLIN, timeoutMs);
            // A stop gives an empty record, and Serve then records nothing.
            if (ready < 0 && Stopping())
                return {};
            if (ready != 1)
                break;
            ssize_t n = recv(fd, buf, want, 0);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n <= 0)
                break;
            const size_t from = raw.size();
            raw.append(buf, static_cast<size_t>(n));
            // Only the newly read bytes are searched, since earlier ones held no STX.
            if (stxAt == std::string::npos)
                stxAt = raw.find(kStx, from);
            // Parsed once, as soon as five bytes from the STX are in.
            if (declared == -2 && have() >= kLengthEnd)
                declared = ParseFourDigits(raw, stxAt + kLengthAt);
        }
        if (raw.empty())
            return {};
        // Without an STX the whole input becomes the frame, and CheckFrame reports "no STX".
        if (stxAt == std::string::npos) {
            rec.frame = raw;
        } else {
            std::string frame = raw.substr(stxAt);
            size_t beyond = 0;
            // Peeks only when the declared length is usable and fully read. MSG_PEEK leaves the
            // bytes on the socket. If the last byte is not ETX, it waits up to 100 ms for more.
            // For example, a client sending 230 bytes under the field "0221" shows 9 bytes beyond.
            if (declared >= static_cast<int>(kFrameExtra) && declared <= static_cast<int>(kMaxFrame) &&
                frame.size() >= static_cast<size_t>(declared)) {
                // a length field shorter than the frame shows as bytes after it (or a missing ETX);
                // they are looked at, not taken
                if (frame.back() != kEtx)
                    WaitFd(fd, POLLIN, kTrailingPeekMs);
                ssize_t n = recv(fd, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
                beyond = n > 0 ? static_cast<size_t>(n) : 0;
            }
            rec.frame = frame;
            CheckFrame(rec, declared, beyond);
            rec.at = Clock::now();
            return rec;
        }
        CheckFrame(rec, declared, 0);
        rec.at = Clock::now();
        return rec;
    }

    // Order: delay, the faults that send nothing, the body, the reply code, the fields, the
    // framing, the length and junk faults, sending by fault, and finally half-close and linger.
    void Answer(int fd, const FepReceived& rec, const FepScript& script,
                const std::vector<std::pair<size_t, std::string>>& fields) const
    {
        if (script.delayMs > 0 && !SleepOrStop(script.delayMs))
            return;
        switch (script.fault) {
        // Sends nothing; Serve then closes the connection.
        case FepFault::EarlyClose:
            return;
        case FepFault::Silence:
            WaitForPeerClose(fd, -1);
            return;
        default:
            break;
        }
        std::string body = script.body.empty() ? DefaultAnswer(rec.telegram, script) : script.body;
        // Overwrites bytes 96 to 99, first padding a shorter body with blanks up to 100. A code
        // longer than four bytes is cut.
        if (!script.responseCode.empty()) {
            if (body.size() < kReplyAt + kReplyWidth)
                body.resize(kReplyAt + kReplyWidth, ' ');
            body.replace(kReplyAt, kReplyWidth, script.responseCode.substr(0, kReplyWidth));
        }
        // Applied in the order they were set, so later fields overwrite earlier ones. An offset at
        // or past the end is skipped, and a text is cut at the end, so the body never grows: with
        // a 200-byte body, offset 198 and "ABCD" write "AB".
        for (const auto& [offset, text] : fields)
            if (offset < body.size())
                body.replace(offset, std::min(text.size(), body.size() - offset), text, 0, body.size() - offset);
        std::string frame = FrameOf(body);
        if (script.fault == FepFault::BadLength) {
            // By default the field declares one byte more than is sent. A script's own field is
            // padded or cut to four bytes.
            std::string field = script.lengthField.empty() ? FourDigits(frame.size() + 1) : script.lengthField;
            field.resize(kLengthWidth, ' ');
            frame.replace(kLengthAt, kLengthWidth, field);
        }
        // The junk is inserted after the length handling, so the length field still describes only
        // the frame behind the junk.
        if (script.fault == FepFault::JunkBeforeStx)
            frame.insert(0, script.junk);
        // partialBytes clamped to 0 through the frame size.
        size_t first = std::min(frame.size(), static_cast<size_t>(std::max(script.partialBytes, 0)));
        switch (script.fault) {
        // Sends only the first part, then keeps the connection open until the peer leaves or the
        // server stops.
        case FepFault::PartialFrame:
            if (SendAll(fd, frame.data(), first))
                WaitForPeerClose(fd, -1);
            return;
        case FepFault::LongPause:
            if (!SendAll(fd, frame.data(), first) || !SleepOrStop(script.pauseMs))
                return;
            if (!SendAll(fd, frame.data() + first, frame.size() - first))
                return;
            break;
        default:
            if (!SendAll(fd, frame.data(), frame.size()))
                return;
            break;
        }
        // close only after the client has read its answer, so no reset can overtake it
        shutdown(fd, SHUT_WR);
        WaitForPeerClose(fd, kLingerMs);
    }

    // The read timeout is copied under the lock so it can change while requests are being read.
    // Script choice: a queued script, consumed whatever the code, then the code's list, else a
    // default script. With two scripts for a code, the first request uses [0], and the second and
    // every later one use [1]. The record is stored and notified before answering, and the
    // callback runs outside the non-recursive mutex, so it may call back into the simulator.
    void Serve(int fd, int connection)
    {
        int timeoutMs;
        {
            std::lock_guard lock(mutex);
            timeoutMs = readTimeoutMs;
        }
        FepReceived rec = ReadRequest(fd, timeoutMs);
        // An empty frame (nothing came, or stopping) leaves no record and just closes.
        if (!rec.frame.empty()) {
            rec.connection = connection;
            FepScript script;
            std::vector<std::pair<size_t, std::string>> fields;
            std::function<void(const FepReceived&)> callback;
            {
                std::lock_guard lock(mutex);
                if (!queued.empty()) {
                    script = queued.front();
                    queued.pop_front();
                } else if (auto it = byCode.find(rec.code); it != byCode.end()) {
                    const size_t nth = servedByCode[rec.code]++;
                    script = it->second[std::min(nth, it->second.size() - 1)];
                }
                if (auto it = fieldsByCode.find(rec.code); it != fieldsByCode.end())
                    fields = it->second;
                received.push_back(rec);
                callback = onReceived;
            }
            receivedCv.notify_all();
            if (callback)
                callback(rec);
            Answer(fd, rec, script, fields);
        }
        close(fd);
    }

    // Queues the simulator's own connections until the kernel drops the next connection request.
    // Called with the mutex held.
    void FillBacklog()
    {
        // Shrinks the backlog and connects to itself until a connect errors or does not finish
        // within 100 ms, at most eight times. Each opened fd is kept in fillers, including the
        // last one, which sits in the handshake and keeps the queue full.
        if (listenFd < 0)
            return;
        listen(listenFd, 0); // the smallest backlog: one waiting connection fills it
        for (int i = 0; i < kMaxFillers; ++i) {
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0)
                return;
            sockaddr_in addr = Loopback(port);
            int r = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            fillers.push_back(fd);
            if (r != 0 && errno != EINPROGRESS)
                return;
            pollfd p{fd, POLLOUT, 0};
            if (r != 0 && poll(&p, 1, kFillerConnectMs) != 1)
                return; // this one hangs in the handshake: the backlog is full
        }
    }

    // A closed filler that had completed its handshake still waits in the accept queue. Its local
    // port is remembered so that the accept loop drops that connection instead of serving it.
    void CloseFillers()
    {
        for (int fd : fillers) {
            if (uint16_t p = LocalPort(fd))
                dropPorts.insert(p);
            close(fd);
        }
        fillers.clear();
    }

    void ReleaseHold()
    {
        if (holdFd >= 0)
            close(holdFd);
        holdFd = -1;
    }

    // Also closes the fillers and forgets dropPorts, since connections waiting in this listener's
    // queue go with it.
    void CloseListener()
    {
        // the accept thread's poll keeps the socket alive (and listening) until it returns: shut
        // it down first, so connects are refused from now on, however late that thread runs
        if (listenFd >= 0) {
            shutdown(listenFd, SHUT_RDWR);
            close(listenFd);
        }
        listenFd = -1;
        for (int fd : fillers)
            close(fd);
        fillers.clear();
        dropPorts.clear();
    }

    // Joins only the workers marked done and removes them from the list.
    void ReapWorkers()
    {
        for (auto it = workers.begin(); it != workers.end();) {
            if ((*it)->done) {
                (*it)->thread.join();
                it = workers.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Each pass reads the state under the lock. Once the refuse time is over, the held socket is
    // turned into the listener on the same port, or else a new listener is opened. If that fails,
    // it retries after 20 ms, and with accepting off the backlog is filled again. The listener is
    // polled only while accepting, so otherwise connections wait in the kernel queue.
    void AcceptLoop()
    {
        for (;;) {
            int timeoutMs = -1;
            int listenOn = -1;
            {
                std::lock_guard lock(mutex);
                if (refusing) {
                    auto left =
                        std::chrono::duration_cast<std::chrono::milliseconds>(refuseUntil - Clock::now()).count();
                    if (left <= 0) {
                        if (holdFd >= 0 && listen(holdFd, kBacklog) == 0) {
                            listenFd = holdFd;
                            holdFd = -1;
                        } else {
                            ReleaseHold();
                            listenFd = OpenListener(port);
                        }
                        if (listenFd >= 0) {
                            refusing = false;
                            if (!accepting)
                                FillBacklog();
                        } else {
                            timeoutMs = 20; // the port is still held somewhere: try again shortly
                        }
                    } else {
                        timeoutMs = static_cast<int>(left);
                    }
                }
                if (accepting && listenFd >= 0)
                    listenOn = listenFd;
            }
            // The third entry counts only when a listener is polled; otherwise poll gets 2.
            pollfd p[3] = {{stopPipe[0], POLLIN, 0}, {wakeFd, POLLIN, 0}, {listenOn, POLLIN, 0}};
            int r = poll(p, listenOn >= 0 ? 3 : 2, timeoutMs);
            if (r < 0 && errno != EINTR)
                return;
            if (p[0].revents)
                return;
            // Reading the eventfd resets its counter, so the next poll does not return at once.
            if (p[1].revents) {
                uint64_t count;
                [[maybe_unused]] ssize_t n = read(wakeFd, &count, sizeof count);
            }
            std::vector<std::pair<int, int>> accepted; // fd, connection number
            if (listenOn >= 0 && p[2].revents) {
                std::lock_guard lock(mutex);
                // Drains every pending connection under the lock, drops the remembered filler
                // ports, and numbers the rest in accept order.
                while (accepting && listenFd >= 0) {
                    int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                    if (fd < 0)
                        break;
                    if (auto it = dropPorts.find(PeerPort(fd)); it != dropPorts.end()) {
                        dropPorts.erase(it);
                        close(fd);
                        continue;
                    }
                    accepted.emplace_back(fd, ++connections);
                }
            }
            // Threads are started outside the lock. The list owns each Worker until it is reaped
            // after `done`, so w stays valid for its thread.
            for (auto [fd, connection] : accepted) {
                auto worker = std::make_unique<Worker>();
                Worker* w = worker.get();
                w->thread = std::thread([this, w, fd = fd, connection = connection] {
                    Serve(fd, connection);
                    w->done = true;
                });
                workers.push_back(std::move(worker));
            }
            ReapWorkers();
        }
    }
};

ApprovalServerSim::ApprovalServerSim() : m_impl(std::make_unique<Impl>()) {}

// Stop joins every thread, so none of them outlives Impl.
ApprovalServerSim::~ApprovalServerSim()
{
    Stop();
}

// False if already running or if any resource fails, with the partly opened ones closed again.
// Port 0 takes a free port, which Port then reports. Scripts, fields and received requests are
// left as they were.
bool ApprovalServerSim::Start(uint16_t port)
{
    Impl& d = *m_impl;
    if (d.running)
        return false;
    int fd = OpenListener(port);
    if (fd < 0)
        return false;
    if (pipe2(d.stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        close(fd);
        return false;
    }
    d.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (d.wakeFd < 0) {
        close(fd);
        close(d.stopPipe[0]);
        close(d.stopPipe[1]);
        d.stopPipe[0] = d.stopPipe[1] = -1;
        return false;
    }
    {
        std::lock_guard lock(d.mutex);
        d.listenFd = fd;
        d.port = LocalPort(fd);
        d.accepting = true;
        d.refusing = false;
        d.connections = 0;
    }
    d.running = true;
    // The thread refers to Impl directly, and Stop joins it before Impl goes away.
    d.acceptThread = std::thread([&d] { d.AcceptLoop(); });
    return true;
}

// Closing the write end ends every wait in every thread. The accept thread is joined first, so the
// worker list no longer changes, and then the workers are joined. The listener and the held port
// are closed last, under the lock.
void ApprovalServerSim::Stop()
{
    Impl& d = *m_impl;
    if (!d.running)
        return;
    close(d.stopPipe[1]);
    d.stopPipe[1] = -1;
    d.acceptThread.join();
    for (auto& w : d.workers)
        w->thread.join();
    d.workers.clear();
    {
        std::lock_guard lock(d.mutex);
        d.CloseListener();
        d.ReleaseHold();
        d.refusing = false;
    }
    close(d.stopPipe[0]);
    close(d.wakeFd);
    d.stopPipe[0] = -1;
    d.wakeFd = -1;
    d.running = false;
}

uint16_t ApprovalServerSim::Port() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->port;
}

void ApprovalServerSim::SetAnswer(const std::string& code, const FepScript& script)
{
    SetAnswers(code, {script});
}

// Restarts the code's count, so a new list begins at its first script. An empty list removes the
// code, and its requests then get a default answer.
void ApprovalServerSim::SetAnswers(const std::string& code, std::vector<FepScript> scripts)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->servedByCode.erase(code);
    if (scripts.empty())
        m_impl->byCode.erase(code);
    else
        m_impl->byCode[code] = std::move(scripts);
}

// Appends to the code's fields; ClearFields removes all of them.
void ApprovalServerSim::SetField(const std::string& code, size_t offset, const std::string& text)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->fieldsByCode[code].emplace_back(offset, text);
}

void ApprovalServerSim::ClearFields(const std::string& code)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->fieldsByCode.erase(code);
}

// Used by the next connection that sends a request, whatever its code.
void ApprovalServerSim::QueueConnection(const FepScript& script)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->queued.push_back(script);
}

// Does nothing when not running. The listener and fillers are closed and the port is held so that
// connects are refused; the accept thread reopens the listener after ms, with a negative ms
// counting as 0. If HoldPort fails, a new listener is opened instead. `accepting` is left
// unchanged.
void ApprovalServerSim::RefuseFor(int ms)
{
    Impl& d = *m_impl;
    std::lock_guard lock(d.mutex);
    if (!d.running)
        return;
    d.CloseListener();
    if (d.holdFd < 0)
        d.holdFd = HoldPort(d.port);
    d.refusing = true;
    d.refuseUntil = Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
    d.Wake();
}

// Fills the backlog so that later connects hang in the handshake rather than being served. The
// flag also changes when not running, where FillBacklog returns early for lack of a listener.
void ApprovalServerSim::StopAccepting()
{
    Impl& d = *m_impl;
    std::lock_guard lock(d.mutex);
    if (!d.accepting)
        return;
    d.accepting = false;
    d.FillBacklog();
    if (d.running)
        d.Wake();
}

// Forgets the fillers (remembering their ports to drop) and restores the full backlog.
void ApprovalServerSim::AcceptAgain()
{
    Impl& d = *m_impl;
    std::lock_guard lock(d.mutex);
    if (d.accepting)
        return;
    d.accepting = true;
    d.CloseFillers();
    if (d.listenFd >= 0)
        listen(d.listenFd, kBacklog);
    if (d.running)
        d.Wake();
}

// At least 1 ms; each connection reads it when its Serve begins.
void ApprovalServerSim::SetReadTimeout(int ms)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->readTimeoutMs = std::max(ms, 1);
}

// The callback runs on the worker thread of each connection, without the mutex held.
void ApprovalServerSim::SetOnReceived(std::function<void(const FepReceived&)> onReceived)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->onReceived = std::move(onReceived);
}

// A copy, taken under the lock.
std::vector<FepReceived> ApprovalServerSim::Received() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->received;
}

// True once n requests have been recorded in total, or false when the time runs out first.
bool ApprovalServerSim::WaitForReceived(size_t n, int timeoutMs) const
{
    std::unique_lock lock(m_impl->mutex);
    return m_impl->receivedCv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                       [&] { return m_impl->received.size() >= n; });
}

} // namespace qx::sim
