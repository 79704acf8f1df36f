// bench_request_road: every road of the shop-information request 8071 against its floor, in one
// run: the bare exchange with the approval server (raw), the same exchange through CAuthProc (link),
// the command block of a running QXVelaBroker (road), the same request as JSON over HTTP (http);
// a chip credit payment by the command block (credit) against the sum of its parts; an Alipay
// payment approved at once by the command block (qr) against its exchange; a UnionPay QR payment
// (upay), a keyed cash receipt (cash) and a keyed BL check (bl check), each against its exchange
// plus the reader encryption's designed pauses; a cash IC payment (cashic) against its approval
// exchange and the credit road; a KakaoPay money payment (kakao) against its two exchanges; an
// SSGPay money payment (ssgpay) against its three exchanges; an LPay payment (lpay) against its
// exchange; an integrated easy payment (easypay) against its query and the payment it builds;
// then the program's start to ready and its idle cost against a bare Qt Widgets program.
// The approval server, the certified IC reader and, for the cash IC road, a sign pad are the
// simulators.
// A measurement, not a test: it prints figures and checks only that every answer is good.
#include "bench/BenchSupport.h"

#include "platform/Endpoint.h"
#include "platform/Paths.h"
#include "platform/SettingsStore.h"
#include "relay/core/AuthProc.h"
#include "relay/core/Log.h"
#include "relay/core/Settings.h"
#include "shared/common/RegistryFn.h"
#include "tools/qxpos/PosClient.h"
#include "tools/sim/ApprovalServerSim.h"
#include "tools/sim/DeviceSim.h"

#include <QCoreApplication>
#include <json/json.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <span>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using qx::pos::PosAnswer;
using Clock = std::chrono::steady_clock;
using Samples = std::vector<std::chrono::nanoseconds>;

constexpr int kExitMeasured = 0;
constexpr int kExitRequestFailed = 1;
constexpr int kExitNotStarted = 2;
constexpr int kExitUsage = 4;

constexpr int kAnswerWaitMs = 40000; // beyond the approval exchange's own 22-second wait
constexpr int kStopWaitMs = 10000;
constexpr int kRetryPauseMs = 200;
constexpr int kResponseCodeAt = 96; // response code of an answer telegram
constexpr int kTelegramInFrameAt = 20;
constexpr int kMsgNoAt = 14; // the POS's message number in request and answer
constexpr int kMsgNoWidth = 12;
constexpr int kReaderCom = 1;
constexpr int kPadCom = 2; // the cash IC road's main sign pad
constexpr auto kReadyPoll = std::chrono::microseconds(500);

// The pauses the start-up sequence itself asks for; none lies before ready in the benchmark's
// installation (no new updater waits in "backup").
constexpr const char* kStartPauses =
    "pauses  before ready: none here (the updater swap from \"backup\" waits 4 x 100 ms, only when a new\n"
    "        updater waits there); after ready: the start-up chain's first step waits 100 ms\n";

constexpr const char* kUsage =
    R"(usage: bench_request_road [--requests N] [--starts N] [--idle SECONDS] [--broker PATH] [--bare PATH]
                          [--ready-timeout SECONDS] [--log-level WORD]

Measures the shop-information request 8071 on every road and its floor, each as median and p99:
  raw    a minimal client of the benchmark <-> the approval-server simulator (connect, one send,
         read to the frame's length, close), the telegram the road sent
  link   the same telegram through CAuthProc::AuthProc
  road   the command block of a running QXVelaBroker (the POS side in the benchmark)
  http   the same request as JSON over plain HTTP to QXVelaBroker, one connection per request
  credit a chip payment 1010 (no PIN, no signature) by the command block, after one unmeasured
         request that registers the terminal, against its floor: the 1010 through CAuthProc, the
         reader's frames sent straight to the simulated reader and the dialogs' fixed waits
  qr     an Alipay payment 8046 with the code in the request, approved at once, by the command
         block, against its floor: the 8046 through CAuthProc
  upay   a UnionPay QR payment 1014 with the QR text in the request, its track-2 text encrypted on
         the reader, the 1012 approved at once, by the command block, against its floor: the 1012
         through CAuthProc and the encryption dialog's fixed waits
  cash   a cash receipt 5010 with the number keyed at the POS, encrypted on the reader, by the
         command block, against its floor: the 5010 through CAuthProc and the same fixed waits
  cashic a cash IC payment 8080 (one account, no PIN) by the command block, against the 8080
         through CAuthProc (no goal) and against the credit road
  kakao  a KakaoPay money payment 8040 with the code in the request and its completion 8042, by
         the command block, against its floor: the 8040 and the 8042 through CAuthProc
  bl check  a keyed BL check 1070 by the command block (the reader encrypts the number), against
         its floor: the 1070 through CAuthProc and the encryption dialog's fixed waits
  ssgpay an SSGPay money payment 8030 with the code in the request, its query 8035 and its
         confirmation 8036, by the command block, against its floor: the three through CAuthProc
  lpay   an LPay payment 8020 with the code in the request, no signature, by the command block,
         against its floor: the 8020 through CAuthProc
  easypay  an integrated easy payment 8099 with the code in the request, whose query answer names
         ZeroPay, by the command block, against its floor: the 8099 and the 8050 through CAuthProc
  start  exec to ready (SHANDLE names a live window): first start of a fresh installation, later
         start of the same one, against a bare Qt Widgets program's start and exit
  idle   CPU time and RSS of the started program over a period, against the bare program
and the ratios beside their goals. The relay's start-up chain asks a simulated certified IC reader
(COM1 of a temporary devices folder).

  --requests N             requests of each road and floor (default 200)
  --starts N               starts of each kind (default 5; 0: none)
  --idle SECONDS           idle period (default 0: not measured)
  --broker PATH            the main program (default: QXVelaBroker beside this program)
  --bare PATH              the bare Qt program (default: bench_bare_qt beside this program)
  --ready-timeout SECONDS  how long the main program may take to answer its first request (default 20)
  --log-level WORD         LOG_LEVEL of the roads (default TRACE, as the demo)

Exit status: 0 measured, 1 a request failed or the main program did not end cleanly, 2 a program or
a simulator did not start or never answered a first request, 4 usage error.
)";

struct Options
{
    int requests = 200;
    int starts = 5;
    int idleSeconds = 0;
    std::string broker;
    std::string bare;
    int readySeconds = 20;
    std::string logLevel = "TRACE";
};

bool ParseInt(const char* text, int low, int high, int& out)
{
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < low || v > high)
        return false;
    out = static_cast<int>(v);
    return true;
}

int UsageError(const std::string& problem)
{
    std::fprintf(stderr, "bench_request_road: %s\n%s", problem.c_str(), kUsage);
    return kExitUsage;
}

// 0 when parsed; -1 for help; else the exit code.
int ParseArgs(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "-h" || word == "--help")
            return -1;
        if (i + 1 >= argc)
            return UsageError(word + (word.rfind("--", 0) == 0 ? " needs a value" : ": unknown argument"));
        const char* value = argv[++i];
        if (word == "--requests") {
            if (!ParseInt(value, 1, 1000000, o.requests))
                return UsageError("--requests must be a number from 1 to 1000000");
        } else if (word == "--starts") {
            if (!ParseInt(value, 0, 1000, o.starts))
                return UsageError("--starts must be a number from 0 to 1000");
        } else if (word == "--idle") {
            if (!ParseInt(value, 0, 3600, o.idleSeconds))
                return UsageError("--idle must be a number of seconds from 0 to 3600");
        } else if (word == "--broker") {
            o.broker = value;
        } else if (word == "--bare") {
            o.bare = value;
        } else if (word == "--ready-timeout") {
            if (!ParseInt(value, 1, 3600, o.readySeconds))
                return UsageError("--ready-timeout must be a number of seconds from 1 to 3600");
        } else if (word == "--log-level") {
            o.logLevel = value;
            if (LogThresholdOfWord(o.logLevel) <= 0)
                return UsageError("--log-level must be TRACE, DEBUG, INFOM, WARNI, ERROR or FATAL");
        } else {
            return UsageError("unknown option " + word);
        }
    }
    return 0;
}

// ---- the request ----------------------------------------------------------------------------------

// The POS's shop-information request (67 bytes), field by field.
struct ShopInfoField
{
    const char* name;
    const char* value; // nullptr: the message number
    int width;
};

constexpr ShopInfoField kShopInfoRequest[] = {
    {"MSGTYPE", "8071", 4},         {"TID", "1234567890", 10},      {"MSGNO", nullptr, kMsgNoWidth},
    {"TRANSTIME", "261215120000", 12}, {"EQUIPKBN", "Y", 1},       {"SERIALCHK", "N", 1},
    {"BUSINESSNO", "2148612345", 10}, {"FILLER", "", 16},          {"CR", "\r", 1},
};

std::string MsgNo(int n)
{
    char msgNo[16];
    std::snprintf(msgNo, sizeof msgNo, "%012d", n % 1000000000);
    return msgNo;
}

std::string FieldText(const ShopInfoField& f, int n)
{
    std::string text = f.value ? f.value : MsgNo(n);
    text.resize(static_cast<size_t>(f.width), ' ');
    return text;
}

// As the command block carries it.
std::string ShopInfoRequest(int n)
{
    std::string telegram;
    for (const ShopInfoField& f : kShopInfoRequest)
        telegram += FieldText(f, n);
    return telegram;
}

// As a browser page posts it: every field a string member, and the time-out in minutes.
std::string ShopInfoJson(int n)
{
    Json::Value body(Json::objectValue);
    for (const ShopInfoField& f : kShopInfoRequest)
        body[f.name] = FieldText(f, n);
    body["TIMEOUT"] = "00";
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, body);
}

// The POS's credit request (517 bytes): a chip payment of 60,000 won that asks for no signature
// (SIGNKBN "N"), so only the reader and the server take part; fields are blank-padded to their width.
struct CreditField
{
    const char* name;
    const char* value; // nullptr: the message number
    int width;
};

constexpr CreditField kCreditRequest[] = {
    {"MSGTYPE", "1010", 4},       {"TID", "1234567890", 10},   {"MSGNO", nullptr, kMsgNoWidth},
    {"TRANSTIME", "261215120000", 12}, {"WCC", "", 1},         {"TRACK2DATA", "", 100},
    {"INSTALLMENT", "00", 2},     {"AMOUNT", "000060000", 9},  {"TAX", "000000000", 9},
    {"SERVICE", "000000000", 9},  {"CURRENCY", "410", 3},      {"TRANSDATE", "", 6},
    {"AUTHORITY", "", 12},        {"ORGAUTHNO", "", 12},       {"EMV_FCDO", "", 3},
    {"MEDIACODE", "", 2},         {"SERVICECODE", "", 8},      {"NOTAX", "000000000", 9},
    {"PINNO", "", 18},            {"OILINFO", "", 24},         {"SITEBIZNO", "", 10},
    {"POSSERIALNO", "", 16},      {"ADDINFO1", "", 32},        {"ADDINFO2", "", 128},
    {"RESERVED", "", 64},         {"SIGNKBN", "N", 1},         {"CR", "\r", 1},
};
constexpr size_t kCreditAnswerMinimum = 543; // through the masked part of TRACK2DATA
constexpr int kCreditMaskAt = 534;           // TRACK2DATA's 9th to 17th characters, masked for the POS
constexpr int kCreditMaskWidth = 9;

// A request telegram from its field table: each value blank-padded or cut to its width, the
// message number where the table has none.
std::string FieldTelegram(std::span<const CreditField> fields, int n)
{
    std::string telegram;
    for (const CreditField& f : fields) {
        std::string text = f.value ? f.value : MsgNo(n);
        text.resize(static_cast<size_t>(f.width), ' ');
        telegram += text;
    }
    return telegram;
}

std::string CreditRequest(int n)
{
    return FieldTelegram(kCreditRequest, n);
}

// The POS's Alipay request (917 bytes): a payment of 16,500 won with the code the POS scanned
// (entry kind "Q"), so no device takes part; fields are blank-padded to their width.
constexpr CreditField kQrRequest[] = {
    {"MSGTYPE", "8046", 4},           {"TID", "1234567890", 10},         {"MSGNO", nullptr, kMsgNoWidth},
    {"TRANSTIME", "261215120000", 12}, {"BARCODETYPE", "Q", 1},          {"BARCODEDATA", "281234567890123456", 24},
    {"AMOUNT", "000000015000", 12},   {"TAX", "000000001500", 12},       {"SERVICE", "000000000000", 12},
    {"DEVICETYPE", "P", 1},           {"CURRENCY", "410", 3},            {"SHOPODERCODE", "ORDER0000001", 12},
    {"NOTAX", "000000000000", 12},    {"TRANSDATE", "", 6},              {"AUTHORITY", "", 12},
    {"CANCELTYPE", "", 1},            {"CANCELREASON", "", 2},           {"BRANDNAME", "QX BENCH SHOP", 256},
    {"RESERVED", "", 512},            {"CR", "\r", 1},
};
constexpr size_t kQrAnswerSize = 945;

// The POS's UnionPay QR request (1442 bytes): a payment of 30,000 won (no signature) with the
// customer's EMV QR text in the request (WCC "U"): the certified reader encrypts its track-2 text.
// The QR code: 85 "CPV01" and one UnionPay application template of an invented card.
constexpr const char* kUPayQrData =
    "0116hQVDUFYwMWFMTwigAAADMwEBAVcMYhI0VniQEjTSUSEBXzQBAZ9gAgECYymfJggBAgMEBQYHCJ8nAYCfEAcG"
    "AQoDoAAAnzYCAAGCAnwAnzcEq83vAQ==";
constexpr CreditField kUPayRequest[] = {
    {"MSGTYPE", "1014", 4},      {"TID", "1234567890", 10},   {"MSGNO", nullptr, kMsgNoWidth},
    {"TRANSTIME", "261215120000", 12}, {"WCC", "U", 1},       {"TRADEKIND", "A", 1},
    {"QRCODEDATA", kUPayQrData, 1024}, {"INSTALLMENT", "00", 2}, {"AMOUNT", "000027000", 9},
    {"TAX", "000002700", 9},     {"SERVICE", "000000300", 9}, {"CURRENCY", "410", 3},
    {"TRANSDATE", "", 6},        {"AUTHORITY", "", 12},       {"ORGAUTHNO", "", 12},
    {"EMV_FCDO", "", 3},         {"MEDIACODE", "", 2},        {"SERVICECODE", "", 8},
    {"NOTAX", "000000000", 9},   {"PINNO", "", 18},           {"OILINFO", "", 24},
    {"SITEBIZNO", "", 10},       {"POSSERIALNO", "", 16},     {"ADDINFO1", "", 32},
    {"ADDINFO2", "", 128},       {"RESERVED", "", 64},        {"SIGNKBN", "", 1},
    {"CR", "\r", 1},
};
constexpr int kUPayMarkerAt = 334; // ADDINFO2 of the answer: the brand marker

std::string UPayRequest(int n)
{
    return FieldTelegram(kUPayRequest, n);
}

std::string QrRequest(int n)
{
    return FieldTelegram(kQrRequest, n);
}

// The POS's cash receipt request (382 bytes): 11,000 won with the customer's number keyed at the
// POS (WCC "K", TRACK2DATA its length and the number), so the certified reader only encrypts it.
constexpr CreditField kCashRequest[] = {
    {"MSGTYPE", "5010", 4},         {"TID", "1234567890", 10},  {"MSGNO", nullptr, kMsgNoWidth},
    {"TRANSTIME", "261215120000", 12}, {"WCC", "K", 1},         {"TRACK2DATA", "1201012345678=", 100},
    {"AMOUNT", "000010000", 9},     {"TAX", "000001000", 9},    {"SERVICE", "000000000", 9},
    {"AUTH_TYPE", "0", 1},          {"TRANSDATE", "", 6},       {"AUTHORITY", "", 12},
    {"CANCELCODE", "", 1},          {"NOTAX", "000000000", 9},  {"SITEBIZNO", "", 10},
    {"ADDINFO1", "", 16},           {"ADDINFO2", "", 32},       {"ADDINFO3", "", 128},
    {"CR", "\r", 1},
};
constexpr size_t kCashAnswerSize = 640;

std::string CashRequest(int n)
{
    return FieldTelegram(kCashRequest, n);
}

// The POS's cash IC request (233 bytes): a payment of 33,000 won from a bank card with one
// account and PASSWDFLAG "01" (no PIN asked), so the pad the job requires takes no request.
constexpr CreditField kCashIcRequest[] = {
    {"MSGTYPE", "8080", 4},        {"TID", "1234567890", 10},      {"MSGNO", nullptr, kMsgNoWidth},
    {"TRANSTIME", "261215120000", 12}, {"AMOUNT", "000030000", 9}, {"TAX", "000003000", 9},
    {"SERVICE", "000000000", 9},   {"PASSWDFLAG", "01", 2},        {"TRANSDATE", "", 6},
    {"AUTHORITY", "", 12},         {"NOTAXAMT", "000000000", 9},   {"SITEBIZNO", "2148612345", 10},
    {"FILLER1", "", 64},           {"FILLER2", "", 64},            {"CR", "\r", 1},
};
constexpr size_t kCashIcAnswerSize = 552;

std::string CashIcRequest(int n)
{
    return FieldTelegram(kCashIcRequest, n);
}

// The POS's KakaoPay request (657 bytes): a payment of 11,000 won with the code the POS scanned
// (entry kind "B"); the simulator answers it as paid by money, so the relay completes it (8042).
constexpr CreditField kKakaoRequest[] = {
    {"MSGTYPE", "8040", 4},           {"TID", "1234567890", 10},         {"MSGNO", nullptr, kMsgNoWidth},
    {"TRANSTIME", "261215120000", 12}, {"BARCODETYPE", "B", 1},          {"BARCODEDATA", "281006012345678901234567", 24},
    {"AMOUNT", "000000010000", 12},   {"TAX", "000000001000", 12},       {"SERVICE", "000000000000", 12},
    {"DEVICETYPE", "P", 1},           {"CURRENCY", "KRW", 3},            {"SHOPCODE", "SHOP00000001", 12},
    {"NOTAX", "000000000000", 12},    {"TRANSDATE", "", 8},              {"AUTHORITY", "", 10},
    {"CANCELTYPE", "", 1},            {"CANCELREASON", "", 2},           {"MSGOPTION", "", 12},
    {"POSADDINFO", "", 64},           {"RESERVED", "", 432},             {"CR", "\r", 1},
};
constexpr size_t kKakaoAnswerSize = 940;

std::string KakaoRequest(int n)
{
    return FieldTelegram(kKakaoRequest, n);
}

// The POS's SSGPay request (625 bytes): a payment of 11,000 won with the code the POS scanned
// (WCC "B"); the simulator's query names SSGPay money, so the relay pays (8030) and confirms (8036).
constexpr CreditField kSSGPayRequest[] = {
    {"MSGTYPE", "8030", 4},           {"TID", "1234567890", 10},         {"MSGNO", nullptr, kMsgNoWidth},
    {"TRANSTIME", "261215120000", 12}, {"WCC", "B", 1},                  {"TRACK2DATA", "9350123456789012345678", 22},
    {"AMOUNT", "000000010000", 12},   {"TAX", "000000001000", 12},       {"SERVICE", "000000000000", 12},
    {"ENURIAMT", "000000000000", 12}, {"DEVICEKIND", "1", 1},            {"PAYKIND", "", 1},
    {"AUTHORITY", "", 15},            {"TRANSDATE", "", 6},              {"VANUNIQUENO", "", 12},
    {"POSRESERVED", "", 32},          {"RESERVED1", "", 64},             {"RESERVED2", "", 128},
    {"RESERVED3", "", 256},           {"CR", "\r", 1},
};
constexpr size_t kSSGPayAnswerSize = 456;
constexpr size_t kSSGPayConfirmedAt = 139;

std::string SSGPayRequest(int n)
{
    return FieldTelegram(kSSGPayRequest, n);
}

// The POS's LPay request (457 bytes): a payment of 11,000 won with the code the POS scanned (WCC
// "B") and no signature (SIGNKBN "N"); the simulator approves it at once.
constexpr CreditField kLPayRequest[] = {
    {"MSGTYPE", "8020", 4},           {"TID", "1234567890", 10},      {"MSGNO", nullptr, kMsgNoWidth},
    {"TRANSTIME", "261215120000", 12}, {"WCC", "B", 1},               {"TRACK2DATA", "LPAY01234567890123456789", 24},
    {"INSTALLMENT", "00", 2},         {"AMOUNT", "000000010000", 12}, {"TAX", "000000001000", 12},
    {"SERVICE", "000000000000", 12},  {"TYPEKIND", "1", 1},           {"ENURIAMT", "000000000000", 12},
    {"DEVICEKIND", "P", 1},           {"CURRENCY", "KRW", 3},         {"STORECODE", "STORE0000001", 12},
    {"NOTAX", "000000000000", 12},    {"TRANSDATE", "", 8},           {"AUTHORITY", "", 15},
    {"POSSERIALNO", "", 16},          {"PRODUCTNM", "QX BENCH", 50},  {"RESERVED1", "", 64},
    {"RESERVED2", "", 128},           {"POSRESERVED", "", 32},        {"SIGNKBN", "N", 1},
    {"CR", "\r", 1},
};
constexpr size_t kLPayAnswerSize = 531;

std::string LPayRequest(int n)
{
    return FieldTelegram(kLPayRequest, n);
}

// The POS's integrated easy payment (1989 bytes): 22,000 won with the barcode the POS scanned
// (entry kind "B", its 4-digit length first) and no service named; the simulator's query answer
// names ZeroPay, so the relay exchanges the query 8099, then the ZeroPay payment 8050.
constexpr CreditField kEasyPayRequest[] = {
    {"MSGTYPE", "8099", 4},        {"TID", "1234567890", 10},     {"MSGNO", nullptr, kMsgNoWidth},
    {"TRANSTIME", "261215120000", 12}, {"WCC", "B", 1},           {"TRACK2DATA", "0020ZP-0123456789-ABCDE", 1024},
    {"TRADEKIND", "1010", 4},      {"INSTALLMENT", "00", 2},      {"AMOUNT", "000020000", 9},
    {"TAX", "000002000", 9},       {"SERVICE", "000000000", 9},   {"MEDIACODE", "", 3},
    {"CARDCONTAINIC", "C", 1},     {"CURRENCY", "410", 3},        {"AUTHORITY", "", 15},
    {"TRANSDATE", "", 6},          {"VANUNIQUENO", "", 12},       {"PAYKIND", "", 1},
    {"NOTAX", "000000000", 9},     {"SITEBIZNO", "2148612345", 10}, {"POSRESERVED", "", 64},
    {"PRODUCTNM", "QX BENCH GOODS", 50}, {"RESERVED1", "", 78},   {"RESERVED2", "", 128},
    {"RESERVED3", "", 256},        {"RESERVED4", "", 256},        {"CR", "\r", 1},
};
constexpr size_t kZeroPayAnswerSize = 643;

std::string EasyPayRequest(int n)
{
    return FieldTelegram(kEasyPayRequest, n);
}

// The POS's BL check request (517 bytes): a card number the cashier keyed (entry kind "K"), which
// the certified reader encrypts before the relay asks the server; fields are blank-padded.
constexpr CreditField kBlCheckRequest[] = {
    {"MSGTYPE", "1070", 4},       {"TID", "1234567890", 10},   {"MSGNO", nullptr, kMsgNoWidth},
    {"TRANSTIME", "261215120000", 12}, {"WCC", "K", 1},        {"TRACK2DATA", "169410010000005678", 100},
    {"INSTALLMENT", "00", 2},     {"AMOUNT", "000010000", 9},  {"TAX", "000000000", 9},
    {"SERVICE", "000000000", 9},  {"CURRENCY", "410", 3},      {"TRANSDATE", "", 6},
    {"AUTHORITY", "", 12},        {"ORGAUTHNO", "", 12},       {"EMV_FCDO", "Y01", 3},
    {"MEDIACODE", "", 2},         {"SERVICECODE", "", 8},      {"NOTAX", "000000000", 9},
    {"PINNO", "", 18},            {"OILINFO", "", 24},         {"SITEBIZNO", "", 10},
    {"POSSERIALNO", "", 16},      {"ADDINFO1", "", 32},        {"ADDINFO2", "", 128},
    {"RESERVED", "", 64},         {"SIGNKBN", "", 1},          {"CR", "\r", 1},
};
constexpr size_t kBlCheckAnswerSize = 1115;
constexpr int kBlCheckMaskAt = 532; // TRACK2DATA's 7th to 16th characters, masked for the POS
constexpr int kBlCheckMaskWidth = 10;

std::string BlCheckRequest(int n)
{
    return FieldTelegram(kBlCheckRequest, n);
}

// A payment-type request with qxpos's default deadline, far beyond any answer of the road.
qx::pos::PosRequest Request(const std::string& telegram)
{
    qx::pos::PosRequest r;
    r.type = 'M';
    r.deadlineSeconds = 60;
    r.telegram = telegram;
    return r;
}

std::string RecordCode(const PosAnswer& a)
{
    return a.telegram.substr(0, 4);
}

// Empty when the answer is an approved `code` telegram (of exactly `size` bytes, or at least that
// many) carrying the request's message number, else what is wrong with it.
std::string CheckApprovedHead(const PosAnswer& a, int n, const char* code, size_t size, bool exactSize)
{
    if (a.cmdStatus != 'R')
        return "CmdStatus is \"" + std::string(1, a.cmdStatus) + "\", not \"R\"";
    if ((exactSize ? a.telegram.size() != size : a.telegram.size() < size) || a.telegram.compare(0, 4, code) != 0)
        return std::string("not a") + (code[0] == '8' ? "n " : " ") + code + " answer telegram" +
               (exactSize ? " of " + std::to_string(size) + " bytes" : std::string());
    if (a.telegram.compare(kResponseCodeAt, 4, "0000") != 0)
        return "response code \"" + a.telegram.substr(kResponseCodeAt, 4) + "\", not \"0000\"";
    if (a.telegram.compare(kMsgNoAt, kMsgNoWidth, MsgNo(n)) != 0)
        return "the answer does not carry the request's message number";
    return {};
}

// Empty when the answer is what the run expects, else what is wrong with it.
std::string CheckAnswer(const PosAnswer& a, int n)
{
    return CheckApprovedHead(a, n, "8071", static_cast<size_t>(kResponseCodeAt + 4), false);
}

// Empty when the credit answer is approved as the POS must get it, else what is wrong with it.
std::string CheckCreditAnswer(const PosAnswer& a, int n)
{
    if (std::string wrong = CheckApprovedHead(a, n, "1010", kCreditAnswerMinimum, false); !wrong.empty())
        return wrong;
    if (a.telegram.compare(kCreditMaskAt, kCreditMaskWidth, std::string(kCreditMaskWidth, '*')) != 0)
        return "the card text of the answer is not masked";
    return {};
}

// Empty when the Alipay answer is approved as the POS must get it, else what is wrong with it.
std::string CheckQrAnswer(const PosAnswer& a, int n)
{
    return CheckApprovedHead(a, n, "8046", kQrAnswerSize, true);
}

// Empty when the UnionPay QR answer is approved as the POS must get it, else what is wrong with it.
std::string CheckUPayAnswer(const PosAnswer& a, int n)
{
    if (std::string wrong = CheckApprovedHead(a, n, "1012", kCreditAnswerMinimum, false); !wrong.empty())
        return wrong;
    if (a.telegram.compare(kCreditMaskAt, kCreditMaskWidth, std::string(kCreditMaskWidth, '*')) != 0)
        return "the card text of the answer is not masked";
    if (a.telegram.compare(kUPayMarkerAt, 3, "UQB") != 0)
        return "the answer does not carry the UnionPay marker";
    return {};
}

// Empty when the cash receipt answer is approved as the POS must get it, else what is wrong with it.
std::string CheckCashAnswer(const PosAnswer& a, int n)
{
    return CheckApprovedHead(a, n, "5010", kCashAnswerSize, true);
}

// Empty when the cash IC answer is approved as the POS must get it, else what is wrong with it.
std::string CheckCashIcAnswer(const PosAnswer& a, int n)
{
    return CheckApprovedHead(a, n, "8080", kCashIcAnswerSize, true);
}

// Empty when the KakaoPay answer is the completion's, approved, as the POS must get it.
std::string CheckKakaoAnswer(const PosAnswer& a, int n)
{
    return CheckApprovedHead(a, n, "8042", kKakaoAnswerSize, true);
}

// Empty when the SSGPay answer is the money payment's, approved and confirmed, as the POS must get it.
std::string CheckSSGPayAnswer(const PosAnswer& a, int n)
{
    if (std::string wrong = CheckApprovedHead(a, n, "8030", kSSGPayAnswerSize, true); !wrong.empty())
        return wrong;
    if (a.telegram[kSSGPayConfirmedAt] != 'Y')
        return "the payment was not confirmed";
    return {};
}

// Empty when the LPay answer is approved as the POS must get it.
std::string CheckLPayAnswer(const PosAnswer& a, int n)
{
    return CheckApprovedHead(a, n, "8020", kLPayAnswerSize, true);
}

// The integrated payment's answer is the ZeroPay job's.
std::string CheckEasyPayAnswer(const PosAnswer& a, int n)
{
    return CheckApprovedHead(a, n, "8050", kZeroPayAnswerSize, true);
}

// Empty when the BL check answer is good and masked as the POS must get it, else what is wrong.
std::string CheckBlCheckAnswer(const PosAnswer& a, int n)
{
    if (std::string wrong = CheckApprovedHead(a, n, "1070", kBlCheckAnswerSize, true); !wrong.empty())
        return wrong;
    if (a.telegram.compare(kBlCheckMaskAt, kBlCheckMaskWidth, std::string(kBlCheckMaskWidth, '*')) != 0)
        return "the card text of the answer is not masked";
    return {};
}

std::string Describe(const PosAnswer& a)
{
    return "CmdStatus " + std::string(1, a.cmdStatus ? a.cmdStatus : '?') + ", " + std::to_string(a.telegram.size()) +
           " bytes: " + qx::pos::Shown(a.telegram.substr(0, 100));
}

// An HTTP answer: empty when good; else what is wrong, and in `code` the error record's code.
std::string CheckJsonAnswer(const qx::bench::HttpReply& reply, int n, std::string& code)
{
    code.clear();
    if (reply.status != 200)
        return "HTTP status " + std::to_string(reply.status);
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value json;
    std::string parseError;
    bool parsed = false;
    try {
        parsed = reader->parse(reply.body.data(), reply.body.data() + reply.body.size(), &json, &parseError);
    } catch (const std::exception& e) {
        parseError = e.what();
    }
    if (!parsed || !json.isObject())
        return "not a JSON object (" + parseError + "): " + reply.body.substr(0, 120);
    auto text = [&](const char* name) { return json[name].isString() ? json[name].asString() : std::string(); };
    if (text("ERROR_CHECK_RESULT") != "S") {
        code = text("ERROR_CHECK_CODE");
        return "ERROR_CHECK_RESULT \"" + text("ERROR_CHECK_RESULT") + "\" " + code + " " + text("ERROR_CHECK_MESSAGE");
    }
    if (text("MSGTYPE") != "8071" || text("REP_CODE") != "0000")
        return "MSGTYPE \"" + text("MSGTYPE") + "\", REP_CODE \"" + text("REP_CODE") + "\", not 8071 and 0000";
    if (text("MSGNO") != MsgNo(n))
        return "the answer does not carry the request's message number";
    return {};
}

// ---- the installation -----------------------------------------------------------------------------

std::string BesideThisProgram(const std::string& name)
{
    const std::string self = qx::ProgramPath();
    const size_t slash = self.rfind('/');
    return slash == std::string::npos ? name : self.substr(0, slash + 1) + name;
}

bool SetText(const std::string& key, const char* name, const std::string& text)
{
    return GFSetRegString(REG_SZ, key, name, text.c_str(), static_cast<int>(text.size()), 1) == 1;
}

bool SetNumber(const char* name, DWORD value)
{
    return GFSetRegDword(REG_DWORD, kRegKeyInfo, name, value, 1) == 1;
}

// The server, the log level and the certified reader, as the demo sets them; no update check.
bool WriteSettings(const Options& o, uint16_t serverPort)
{
    const std::string kRegKeyDevice1 = std::string(kRegKeyProduct) + "\\DEVICEINFO1";
    return SetText(kRegKeyInfo, "LOG_LEVEL", o.logLevel) && SetText(kRegKeyInfo, "SERVER_IP", "127.0.0.1") &&
           SetNumber("SERVER_PORT", serverPort) && SetNumber("CHKUPD", 0) &&
           GFSetRegDword(REG_DWORD, kRegKeyDevice1, "PORT", kReaderCom, 1) == 1 &&
           GFSetRegDword(REG_DWORD, kRegKeyDevice1, "BAUDRATE", 38400, 1) == 1 && SetText(kRegKeyDevice1, "IC", "I") &&
           SetText(kRegKeyDevice1, "CERTIFIED", "C");
}

// SHANDLE of a store, when it names a live window.
bool PublishedIn(qx::SettingsStore& store)
{
    qx::RegValue v;
    if (store.QueryValue(kRegKeyInfo, "SHANDLE", v) != qx::StoreStatus::Ok || v.type != REG_DWORD || v.data.size() < 4)
        return false;
    HWND hwnd = 0;
    for (int i = 3; i >= 0; --i)
        hwnd = (hwnd << 8) | static_cast<unsigned char>(v.data[static_cast<size_t>(i)]);
    return hwnd != 0 && qx::EndpointAlive(hwnd);
}

// Until SHANDLE of the store at `registry` names a live window; false when the program ended or the
// time ran out. The installation's own store is this process's; another is opened only once the
// program has made it. (A second connection to the same file in one process would drop the first
// one's file locks when it opens: POSIX locks belong to the process.)
bool WaitPublished(qx::bench::ChildProcess& child, const std::string& registry, Clock::time_point until)
{
    std::optional<qx::SettingsStore> own;
    qx::SettingsStore* store = registry == qx::SettingsStore::Process().Path() ? &qx::SettingsStore::Process() : nullptr;
    while (Clock::now() < until) {
        if (!child.Running())
            return false;
        if (!store && ::access(registry.c_str(), F_OK) == 0)
            store = &own.emplace(registry);
        if (store && PublishedIn(*store))
            return true;
        std::this_thread::sleep_for(kReadyPoll);
    }
    return false;
}

// The last "http://127.0.0.1:PORT" in the log files of the installation folder: the HTTP front end
// names the port it took.
uint16_t LoggedHttpPort(const std::string& logFolder)
{
    uint16_t port = 0;
    DIR* dir = ::opendir(logFolder.c_str());
    if (!dir)
        return 0;
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.size() < 6 || name.compare(name.size() - 6, 6, "BL.log") != 0)
            continue;
        std::ifstream in(logFolder + "/" + name, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string prefix = "http://127.0.0.1:";
        const size_t at = text.rfind(prefix);
        if (at != std::string::npos)
            port = static_cast<uint16_t>(std::atoi(text.c_str() + at + prefix.size()));
    }
    ::closedir(dir);
    return port;
}

int Fail(int code, const std::string& message)
{
    std::fprintf(stderr, "bench_request_road: %s\n", message.c_str());
    return code;
}

// ---- the rows -------------------------------------------------------------------------------------

struct Figures
{
    Samples samples;
    int failures = 0;
    std::string firstFailure;
    std::string note; // what was measured, for the output

    void Failed(const std::string& what)
    {
        if (failures++ == 0)
            firstFailure = what;
    }
};

// Everything a row needs: the installation, the simulators, the programs and what the roads left.
struct Bench
{
    Options options;
    qx::bench::TempInstall install;
    // Made once the installation exists: they read its folders.
    std::unique_ptr<qx::sim::ApprovalServerSim> server;
    std::unique_ptr<qx::sim::DeviceSim> reader;
    std::string program;
    std::string bare;
    // The telegram and frame the simulator last received well from a road: the floors send them.
    std::string telegram;
    std::string frame;
    // What the credit road's last request delivered: its approval telegram and the reader's frames.
    std::string creditTelegram;
    std::vector<std::string> creditReaderFrames;
    // The Alipay telegram the QR road's last request delivered.
    std::string qrTelegram;
    // The UnionPay QR approval telegram the UPay road's last request delivered.
    std::string upayTelegram;
    // The 5010 the cash road's last request delivered.
    std::string cashTelegram;
    // The cash IC approval the cash IC road's last request delivered, and the pad that road needs.
    std::string cashIcTelegram;
    std::unique_ptr<qx::sim::DeviceSim> pad;
    // The KakaoPay payment and completion telegrams the KakaoPay road's last request delivered.
    std::string kakaoTelegram;
    std::string kakaoCompletionTelegram;
    // The SSGPay query, payment and confirmation telegrams the SSGPay road's last request delivered.
    std::string ssgQueryTelegram;
    std::string ssgTelegram;
    std::string ssgConfirmTelegram;
    // The BL check telegram the BL check road's last request delivered.
    std::string blCheckTelegram;
    // The LPay approval telegram the LPay road's last request delivered.
    std::string lpayTelegram;
    // The query and the ZeroPay payment the integrated payment road's last request delivered.
    std::string easyPayQueryTelegram;
    std::string easyPayTelegram;
    // The figures of the rows by name, for a floor made of other floors.
    std::vector<std::pair<std::string, const Figures*>> rows;
    const Figures* Row(const std::string& name) const
    {
        for (const auto& [n, f] : rows)
            if (n == name)
                return f;
        return nullptr;
    }
    // The idle figures, taken while the first road's program runs.
    bool idleMeasured = false;
    double idleCpuMs = 0, bareIdleCpuMs = 0;
    long idleRssKb = 0, bareIdleRssKb = 0;
    int exitCode = kExitMeasured; // raised by a road that could not start or stop
    std::string setupError;

    std::string Registry() const { return install.Root() + "/registry.db"; }
    std::string LogFolder() const { return install.Root() + "/install/LOG"; }
};

// The main program run for one road: started, ready, answering, then stopped with SIGTERM.
class RunningBroker
{
public:
    explicit RunningBroker(Bench& b) : m_bench(b) {}
    ~RunningBroker() { Stop(); }

    // False, with the reason in the bench, when it did not get ready.
    bool Start(const std::string& outputName)
    {
        std::string error;
        if (!m_child.Start(m_bench.program, m_bench.install.Root() + "/" + outputName, error))
            return NotStarted(error);
        m_until = Clock::now() + std::chrono::seconds(m_bench.options.readySeconds);
        if (!WaitPublished(m_child, m_bench.Registry(), m_until)) {
            const std::string why = m_child.Running() ? "did not publish its main window (SHANDLE) within " +
                                                            std::to_string(m_bench.options.readySeconds) + " s"
                                                      : "ended before it was ready (" + m_child.ExitText() + ")";
            return NotStarted(m_bench.program + " " + why + "; its output:\n" + m_child.OutputTail(15));
        }
        return true;
    }
    // Tries `exchange` (true: answered well; false with `code`: not) again while the start-up chain
    // runs (8102, busy) or has not yet brought the reader information (8104).
    template <class Exchange> bool WaitFirstAnswer(Exchange exchange)
    {
        std::string last;
        for (int n = 1; Clock::now() < m_until; ++n) {
            if (!m_child.Running())
                return NotStarted("QXVelaBroker ended (" + m_child.ExitText() + ")");
            std::string code;
            if (exchange(n, code, last))
                return true;
            if (code != "8102" && code != "8104")
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(kRetryPauseMs));
            QCoreApplication::processEvents();
        }
        // The start-up chain asks the reader first: say how far the reader got.
        const std::string frames = std::to_string(m_bench.reader->Received().size());
        std::string hint;
        if (last.find("8104") != std::string::npos)
            hint = "\n  8104: the reader information never arrived (the simulated reader got " + frames + " frames)";
        else if (last.find("8102") != std::string::npos)
            hint = "\n  8102: the relay stayed busy with its start-up chain (the simulated reader got " + frames +
                   " frames)";
        return NotStarted("QXVelaBroker did not answer a first request as expected within " +
                          std::to_string(m_bench.options.readySeconds) + " s; last: " + last + hint);
    }
    // SIGTERM; false (and the exit code raised) when it did not end cleanly.
    bool Stop()
    {
        if (m_stopped || m_child.Pid() <= 0)
            return true;
        m_stopped = true;
        if (m_child.Terminate(kStopWaitMs) == 0)
            return true;
        Fail(0, "QXVelaBroker did not end cleanly on SIGTERM (" + m_child.ExitText() + "); its output:\n" +
                    m_child.OutputTail(15));
        m_bench.exitCode = std::max(m_bench.exitCode, kExitRequestFailed);
        return false;
    }
    qx::bench::ChildProcess& Child() { return m_child; }

private:
    bool NotStarted(const std::string& error)
    {
        m_bench.setupError = error;
        return false;
    }

    Bench& m_bench;
    qx::bench::ChildProcess m_child;
    Clock::time_point m_until;
    bool m_stopped = false;
};

// The idle cost of the program, beside the bare program kept idle over the same period.
void MeasureIdle(Bench& b, qx::bench::ChildProcess& broker)
{
    if (b.options.idleSeconds <= 0)
        return;
    qx::bench::ChildProcess bare;
    std::string error;
    const std::string output = b.install.Root() + "/bare-idle.out";
    if (!bare.Start(b.bare, output, error, {"--stay"})) {
        Fail(0, "idle not measured: " + error);
        return;
    }
    const auto until = Clock::now() + std::chrono::seconds(b.options.readySeconds);
    while (bare.Running() && Clock::now() < until && bare.OutputTail(1).find("ready") == std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const long long broker0 = qx::bench::CpuTicks(broker.Pid());
    const long long bare0 = qx::bench::CpuTicks(bare.Pid());
    std::this_thread::sleep_for(std::chrono::seconds(b.options.idleSeconds));
    const long long broker1 = qx::bench::CpuTicks(broker.Pid());
    const long long bare1 = qx::bench::CpuTicks(bare.Pid());
    b.idleRssKb = qx::bench::RssKb(broker.Pid());
    b.bareIdleRssKb = qx::bench::RssKb(bare.Pid());
    bare.Terminate(kStopWaitMs);
    if (broker0 < 0 || broker1 < 0 || bare0 < 0 || bare1 < 0) {
        Fail(0, "idle not measured: a process ended during the period");
        return;
    }
    b.idleCpuMs = qx::bench::TicksToMs(broker1 - broker0);
    b.bareIdleCpuMs = qx::bench::TicksToMs(bare1 - bare0);
    b.idleMeasured = true;
}

// road: the command block, as qxpos does it.
bool RunCommandBlockRoad(Bench& b, Figures& f)
{
    RunningBroker broker(b);
    if (!broker.Start("broker-road.out"))
        return false;
    qx::pos::PosSession pos;
    std::string error;
    if (pos.Open(error) != qx::pos::kExitAnswered) {
        b.setupError = error;
        return false;
    }
    auto exchange = [&](int n, std::string& code, std::string& problem) {
        const PosAnswer answer = pos.Exchange(Request(ShopInfoRequest(n)), kAnswerWaitMs);
        problem = answer.Answered() ? CheckAnswer(answer, n) : answer.error;
        if (!problem.empty() && !answer.telegram.empty())
            problem += " (" + Describe(answer) + ")";
        code = answer.Answered() && answer.cmdStatus == 'E' ? RecordCode(answer) : std::string();
        return problem.empty();
    };
    if (!broker.WaitFirstAnswer(exchange))
        return false;
    MeasureIdle(b, broker.Child());
    for (int i = 0; i < b.options.requests; ++i) {
        const int n = 1000 + i;
        const PosAnswer answer = pos.Exchange(Request(ShopInfoRequest(n)), kAnswerWaitMs);
        std::string problem = answer.Answered() ? CheckAnswer(answer, n) : answer.error;
        if (!problem.empty() && !answer.telegram.empty())
            problem += " (" + Describe(answer) + ")";
        if (problem.empty())
            f.samples.push_back(answer.took);
        else
            f.Failed("request " + std::to_string(i + 1) + ": " + problem);
    }
    f.note = "command block -> QXVelaBroker -> answer";
    broker.Stop();
    return true;
}

// The relay with its HTTP interface on (plain HTTP, on a port the program takes itself), started,
// its port read from its log and through a first answer; the command block again once it is gone.
class HttpRoad
{
public:
    explicit HttpRoad(Bench& b) : m_bench(b), m_broker(b) {}
    ~HttpRoad()
    {
        m_broker.Stop();
        if (m_switchedOn)
            SetNumber("HTTP_FUNCTION_USE", 0);
    }
    HttpRoad(const HttpRoad&) = delete;
    HttpRoad& operator=(const HttpRoad&) = delete;

    // False, with the reason in the bench, when the relay did not get that far.
    bool Start(const std::string& outputName)
    {
        if (!SetNumber("HTTP_FUNCTION_USE", 1) || !SetNumber("HTTPS_OR_HTTP_USE", 1) || !SetNumber("HTTP_PORT", 0)) {
            m_bench.setupError = "cannot switch the HTTP interface on in " + m_bench.Registry();
            return false;
        }
        m_switchedOn = true;
        if (!m_broker.Start(outputName))
            return false;
        for (const auto until = Clock::now() + std::chrono::seconds(m_bench.options.readySeconds);
             m_port == 0 && Clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(10)))
            m_port = LoggedHttpPort(m_bench.LogFolder());
        if (m_port == 0) {
            m_bench.setupError = "QXVelaBroker's log in " + m_bench.LogFolder() + " never named its HTTP port";
            return false;
        }
        return m_broker.WaitFirstAnswer([this](int n, std::string& code, std::string& problem) {
            Clock::duration took{};
            problem = Post(n, took, code);
            return problem.empty();
        });
    }
    // The shop information request n as JSON on a connection of its own: what was wrong with its
    // answer ("" when nothing), the time it took and the answer's error code.
    std::string Post(int n, Clock::duration& took, std::string& code)
    {
        qx::bench::HttpReply reply;
        std::string error;
        const auto start = Clock::now();
        const bool ok = qx::bench::HttpPost(m_port, "/VelaBroker/Auth", ShopInfoJson(n), kAnswerWaitMs, reply, error);
        took = Clock::now() - start;
        return ok ? CheckJsonAnswer(reply, n, code) : error;
    }
    // The bench's measured requests, their message numbers from `first`: the time each took, or
    // why it failed.
    void Measure(int first, Figures& f)
    {
        for (int i = 0; i < m_bench.options.requests; ++i) {
            Clock::duration took{};
            std::string code;
            const std::string problem = Post(first + i, took, code);
            if (problem.empty())
                f.samples.push_back(took);
            else
                f.Failed("request " + std::to_string(i + 1) + ": " + problem);
        }
    }
    uint16_t Port() const { return m_port; }
    RunningBroker& Broker() { return m_broker; }

private:
    Bench& m_bench;
    RunningBroker m_broker;
    bool m_switchedOn = false;
    uint16_t m_port = 0;
};

// http: the same request as JSON over plain HTTP, on a port the program takes itself.
bool RunHttpRoad(Bench& b, Figures& f)
{
    HttpRoad road(b);
    if (!road.Start("broker-http.out"))
        return false;
    road.Measure(2000, f);
    f.note = "JSON over HTTP (a connection each) -> QXVelaBroker -> answer";
    road.Broker().Stop();
    return true;
}

// Local connections that hold the HTTP listener without ever finishing a request: a third send
// nothing, a third trickle their headers, a third send their headers and trickle their body, a byte
// every 200 ms; the last byte never goes. Each is opened again as soon as the relay closed it (at its
// request's deadline). On a thread of its own.
class SlowCrowd
{
public:
    SlowCrowd(uint16_t port, int count, std::string request)
        : m_port(port), m_request(std::move(request)), m_head(m_request.find("\r\n\r\n") + 4),
          m_connections(static_cast<size_t>(count))
    {
        for (size_t i = 0; i < m_connections.size(); ++i) {
            m_connections[i].kind = static_cast<int>(i % 3);
            Open(m_connections[i]);
        }
        m_thread = std::thread([this] { Run(); });
    }
    ~SlowCrowd()
    {
        m_stop = true;
        m_thread.join();
        for (Connection& c : m_connections)
            if (c.fd >= 0)
                ::close(c.fd);
    }
    SlowCrowd(const SlowCrowd&) = delete;
    SlowCrowd& operator=(const SlowCrowd&) = delete;

    int Reopened() const { return m_reopened; }

private:
    struct Connection
    {
        int fd = -1;
        int kind = 0; // 0 silent, 1 trickled headers, 2 trickled body
        size_t sent = 0;
    };

    void Open(Connection& c)
    {
        c.sent = 0;
        c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(m_port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (c.fd >= 0 && ::connect(c.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(c.fd);
            c.fd = -1;
        }
        if (c.fd >= 0 && c.kind == 2) {
            c.sent = m_head;
            [[maybe_unused]] const ssize_t n = ::send(c.fd, m_request.data(), m_head, MSG_NOSIGNAL);
        }
    }

    void Run()
    {
        std::vector<pollfd> fds(m_connections.size());
        while (!m_stop) {
            for (size_t i = 0; i < m_connections.size(); ++i)
                fds[i] = {m_connections[i].fd, POLLIN, 0};
            ::poll(fds.data(), fds.size(), 200);
            for (size_t i = 0; i < m_connections.size(); ++i) {
                Connection& c = m_connections[i];
                if (c.fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                    char buffer[512];
                    if (::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0) {
                        ::close(c.fd);
                        c.fd = -1;
                    }
                }
                if (c.fd < 0) {
                    Open(c);
                    ++m_reopened;
                    continue;
                }
                const size_t end = c.kind == 1 ? m_head : m_request.size();
                if (c.kind != 0 && c.sent + 1 < end &&
                    ::send(c.fd, m_request.data() + c.sent, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
                    ++c.sent;
            }
        }
    }

    const uint16_t m_port;
    const std::string m_request;
    const size_t m_head;
    std::vector<Connection> m_connections;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_reopened{0};
    std::thread m_thread;
};

// http crowd: the http row's request while 200 other local connections hold the listener with
// requests they never finish (SlowCrowd).
bool RunHttpCrowdRoad(Bench& b, Figures& f)
{
    constexpr int kCrowd = 200;
    HttpRoad road(b);
    if (!road.Start("broker-http-crowd.out"))
        return false;
    const long rssBefore = qx::bench::RssKb(road.Broker().Child().Pid());
    const std::string body = ShopInfoJson(0);
    SlowCrowd crowd(road.Port(), kCrowd,
                    "POST /VelaBroker/Auth HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                    "Content-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body);
    // the crowd in place before the first measured request
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    road.Measure(3000, f);
    const long rssDuring = qx::bench::RssKb(road.Broker().Child().Pid());
    f.note = "as http, beside " + std::to_string(kCrowd) + " unfinished local requests (" +
             std::to_string(crowd.Reopened()) + " opened again after the relay closed them; RSS " +
             std::to_string(rssBefore / 1024) + " -> " + std::to_string(rssDuring / 1024) + " MiB)";
    road.Broker().Stop();
    return true;
}

// A payment road by the command block: its requests, the check of its answers, the approval
// telegram it leaves for its link row and, for a road that reads a card, the reader's frames it
// leaves for the floors.
struct PaymentRoad
{
    const char* output;
    std::string (*request)(int n);
    std::string (*check)(const PosAnswer& a, int n);
    int firstNumber;    // the unmeasured first request's message numbers from here
    int measuredNumber; // the measured ones' from here
    const char* telegramCode;
    std::string Bench::*telegram;
    std::vector<std::string> Bench::*readerFrames; // nullptr: the floor needs no device frames
    const char* note;
    // A road of two exchanges: the second telegram's code and where it is left (nullptr: none).
    const char* secondCode = nullptr;
    std::string Bench::*second = nullptr;
    // A road of three exchanges: the third telegram's code and where it is left (nullptr: none).
    const char* thirdCode = nullptr;
    std::string Bench::*third = nullptr;
};

// Each payment road's message numbers lie in a block of their own, the measured ones in its upper
// half: wider than the most requests and first-request retries a run can make.
constexpr int kRoadNumbers = 10000000;
constexpr int FirstNumber(int road)
{
    return road * kRoadNumbers;
}
constexpr int MeasuredNumber(int road)
{
    return road * kRoadNumbers + kRoadNumbers / 2;
}

bool RunPaymentRoad(Bench& b, Figures& f, const PaymentRoad& road)
{
    RunningBroker broker(b);
    if (!broker.Start(road.output))
        return false;
    qx::pos::PosSession pos;
    std::string error;
    if (pos.Open(error) != qx::pos::kExitAnswered) {
        b.setupError = error;
        return false;
    }
    auto ask = [&](int n, std::string& problem, std::string& code) {
        const PosAnswer answer = pos.Exchange(Request(road.request(n)), kAnswerWaitMs);
        problem = answer.Answered() ? road.check(answer, n) : answer.error;
        if (!problem.empty() && !answer.telegram.empty())
            problem += " (" + Describe(answer) + ")";
        code = answer.Answered() && answer.cmdStatus == 'E' ? RecordCode(answer) : std::string();
        return answer;
    };
    auto exchange = [&](int n, std::string& code, std::string& problem) {
        ask(road.firstNumber + n, problem, code);
        return problem.empty();
    };
    if (!broker.WaitFirstAnswer(exchange))
        return false;
    for (int i = 0; i < b.options.requests; ++i) {
        // the reader's frames of the last request are the floor's
        if (road.readerFrames)
            b.reader->ClearReceived();
        std::string problem;
        std::string code;
        const PosAnswer answer = ask(road.measuredNumber + i, problem, code);
        if (problem.empty())
            f.samples.push_back(answer.took);
        else
            f.Failed("request " + std::to_string(i + 1) + ": " + problem);
    }
    if (road.readerFrames)
        for (const auto& frame : b.reader->Received())
            if (frame.stx)
                (b.*road.readerFrames).push_back(frame.bytes);
    for (const auto& r : b.server->Received()) {
        if (r.code == road.telegramCode && r.frameOk)
            b.*road.telegram = r.telegram;
        if (road.second && r.code == road.secondCode && r.frameOk)
            b.*road.second = r.telegram;
        if (road.third && r.code == road.thirdCode && r.frameOk)
            b.*road.third = r.telegram;
    }
    f.note = road.note;
    broker.Stop();
    return true;
}

// credit: a chip payment by the command block. The first request, unmeasured, registers the
// terminal (the opening exchange 8072 before its approval); each measured one then reads the card
// on the reader, exchanges the 1010 and finishes the chip on the reader.
bool RunCreditRoad(Bench& b, Figures& f)
{
    static const PaymentRoad kCredit = {
        .output = "broker-credit.out",
        .request = CreditRequest,
        .check = CheckCreditAnswer,
        .firstNumber = FirstNumber(1),
        .measuredNumber = MeasuredNumber(1),
        .telegramCode = "1010",
        .telegram = &Bench::creditTelegram,
        .readerFrames = &Bench::creditReaderFrames,
        .note = "command block -> QXVelaBroker -> reader, 1010, reader -> answer",
    };
    return RunPaymentRoad(b, f, kCredit);
}

// qr: an Alipay payment with the code in the request by the command block, approved at once: the
// relay builds the 8046, exchanges it and hands the answer back; no device takes part.
bool RunQrRoad(Bench& b, Figures& f)
{
    static const PaymentRoad kQr = {
        .output = "broker-qr.out",
        .request = QrRequest,
        .check = CheckQrAnswer,
        .firstNumber = FirstNumber(2),
        .measuredNumber = MeasuredNumber(2),
        .telegramCode = "8046",
        .telegram = &Bench::qrTelegram,
        .readerFrames = nullptr,
        .note = "command block -> QXVelaBroker -> 8046 -> answer",
    };
    return RunPaymentRoad(b, f, kQr);
}

// upay: a UnionPay QR payment with the QR text in the request by the command block, approved at
// once: the relay converts the text, has the certified reader encrypt its track-2 text, exchanges
// the 1012 and hands the answer back. The first request, unmeasured, registers the terminal when
// no earlier road did.
bool RunUPayRoad(Bench& b, Figures& f)
{
    static const PaymentRoad kUPay = {
        .output = "broker-upay.out",
        .request = UPayRequest,
        .check = CheckUPayAnswer,
        .firstNumber = FirstNumber(3),
        .measuredNumber = MeasuredNumber(3),
        .telegramCode = "1012",
        .telegram = &Bench::upayTelegram,
        .readerFrames = nullptr,
        .note = "command block -> QXVelaBroker -> reader encryption, 1012 -> answer",
    };
    return RunPaymentRoad(b, f, kUPay);
}

// cash: a cash receipt with the number keyed at the POS by the command block: the certified reader
// encrypts the number, the relay exchanges the 5010 and hands the answer back.
bool RunCashRoad(Bench& b, Figures& f)
{
    static const PaymentRoad kCash = {
        .output = "broker-cash.out",
        .request = CashRequest,
        .check = CheckCashAnswer,
        .firstNumber = FirstNumber(4),
        .measuredNumber = MeasuredNumber(4),
        .telegramCode = "5010",
        .telegram = &Bench::cashTelegram,
        .readerFrames = nullptr,
        .note = "command block -> QXVelaBroker -> reader encryption, 5010 -> answer",
    };
    return RunPaymentRoad(b, f, kCash);
}

// cashic: a cash IC payment by the command block, one account, no PIN: the 8085 exchange, the
// cash IC start and completion on the reader, the 8080 exchange. The job needs a main sign pad:
// one is simulated in slot 2 for this road only, and the reader holds a cash card meanwhile.
bool RunCashIcRoad(Bench& b, Figures& f)
{
    static const PaymentRoad kCashIc = {
        .output = "broker-cashic.out",
        .request = CashIcRequest,
        .check = CheckCashIcAnswer,
        .firstNumber = FirstNumber(5),
        .measuredNumber = MeasuredNumber(5),
        .telegramCode = "8080",
        .telegram = &Bench::cashIcTelegram,
        .readerFrames = nullptr,
        .note = "command block -> QXVelaBroker -> 8085, reader start, reader completion, 8080 -> answer",
    };
    const std::string device2 = std::string(kRegKeyProduct) + "\\DEVICEINFO2";
    b.pad = std::make_unique<qx::sim::DeviceSim>(std::make_unique<qx::sim::PadProfile>());
    if (!b.pad->Start(kPadCom)) {
        b.setupError = "the sign-pad simulator cannot open a pseudo-terminal as COM2";
        return false;
    }
    if (GFSetRegDword(REG_DWORD, device2, "PORT", kPadCom, 1) != 1 ||
        GFSetRegDword(REG_DWORD, device2, "BAUDRATE", 38400, 1) != 1 ||
        GFSetRegDword(REG_DWORD, device2, "MAINPAD", 1, 1) != 1 || !SetText(device2, "SIGN", "S")) {
        b.setupError = "cannot write the pad's settings";
        return false;
    }
    b.reader->EditProfile<qx::sim::ReaderProfile>(
        [](qx::sim::ReaderProfile& p) { p.PresentCard(qx::sim::CardKind::CashOne); });
    const bool ran = RunPaymentRoad(b, f, kCashIc);
    b.reader->EditProfile<qx::sim::ReaderProfile>(
        [](qx::sim::ReaderProfile& p) { p.PresentCard(qx::sim::CardKind::Chip); });
    GFSetRegDword(REG_DWORD, device2, "PORT", 0, 1);
    b.pad->Stop();
    return ran;
}

// kakao: a KakaoPay payment with the code in the request by the command block, answered as paid by
// money: the relay exchanges the 8040, then the completion 8042 with the answer's reference, and
// hands the completion's answer back; no device takes part.
bool RunKakaoRoad(Bench& b, Figures& f)
{
    static const PaymentRoad kKakao = {
        .output = "broker-kakao.out",
        .request = KakaoRequest,
        .check = CheckKakaoAnswer,
        .firstNumber = FirstNumber(6),
        .measuredNumber = MeasuredNumber(6),
        .telegramCode = "8040",
        .telegram = &Bench::kakaoTelegram,
        .readerFrames = nullptr,
        .note = "command block -> QXVelaBroker -> 8040, 8042 -> answer",
        .secondCode = "8042",
        .second = &Bench::kakaoCompletionTelegram,
    };
    return RunPaymentRoad(b, f, kKakao);
}

// ssgpay: an SSGPay payment with the code in the request by the command block, which the
// simulator's query names money: the relay exchanges the query 8035, the payment 8030 and the
// confirmation 8036 and hands the payment's answer back; no device takes part. The first request,
// unmeasured, registers the terminal (the opening 8072).
bool RunSSGPayRoad(Bench& b, Figures& f)
{
    static const PaymentRoad kSSGPay = {
        .output = "broker-ssgpay.out",
        .request = SSGPayRequest,
        .check = CheckSSGPayAnswer,
        .firstNumber = FirstNumber(8),
        .measuredNumber = MeasuredNumber(8),
        .telegramCode = "8035",
        .telegram = &Bench::ssgQueryTelegram,
        .readerFrames = nullptr,
        .note = "command block -> QXVelaBroker -> 8035, 8030, 8036 -> answer",
        .secondCode = "8030",
        .second = &Bench::ssgTelegram,
        .thirdCode = "8036",
        .third = &Bench::ssgConfirmTelegram,
    };
    return RunPaymentRoad(b, f, kSSGPay);
}

// easypay: an integrated easy payment with the code in the request by the command block: the
// relay asks the server for the code's service (8099, answered "ZRP"), builds the ZeroPay request
// and runs it as a new request (8050), whose answer the POS gets; no device takes part.
bool RunEasyPayRoad(Bench& b, Figures& f)
{
    static const PaymentRoad kEasyPay = {
        .output = "broker-easypay.out",
        .request = EasyPayRequest,
        .check = CheckEasyPayAnswer,
        .firstNumber = FirstNumber(9),
        .measuredNumber = MeasuredNumber(9),
        .telegramCode = "8099",
        .telegram = &Bench::easyPayQueryTelegram,
        .readerFrames = nullptr,
        .note = "command block -> QXVelaBroker -> 8099, 8050 -> answer",
        .secondCode = "8050",
        .second = &Bench::easyPayTelegram,
    };
    b.server->SetField("8099", 136, "ZRP");
    const bool ran = RunPaymentRoad(b, f, kEasyPay);
    b.server->ClearFields("8099");
    return ran;
}

// bl check: a keyed number by the command block: the certified reader encrypts it, the relay
// exchanges the 1070 and hands the answer back with the number masked.
bool RunBlCheckRoad(Bench& b, Figures& f)
{
    static const PaymentRoad kBlCheck = {
        .output = "broker-blcheck.out",
        .request = BlCheckRequest,
        .check = CheckBlCheckAnswer,
        .firstNumber = FirstNumber(7),
        .measuredNumber = MeasuredNumber(7),
        .telegramCode = "1070",
        .telegram = &Bench::blCheckTelegram,
        .readerFrames = nullptr,
        .note = "command block -> QXVelaBroker -> reader encryption, 1070 -> answer",
    };
    return RunPaymentRoad(b, f, kBlCheck);
}

// lpay: an LPay payment with the code in the request by the command block, approved at once: the
// relay exchanges the 8020 and hands the answer back; no device takes part. The first request,
// unmeasured, registers the terminal when no earlier road did.
bool RunLPayRoad(Bench& b, Figures& f)
{
    static const PaymentRoad kLPay = {
        .output = "broker-lpay.out",
        .request = LPayRequest,
        .check = CheckLPayAnswer,
        .firstNumber = FirstNumber(10),
        .measuredNumber = MeasuredNumber(10),
        .telegramCode = "8020",
        .telegram = &Bench::lpayTelegram,
        .readerFrames = nullptr,
        .note = "command block -> QXVelaBroker -> 8020 -> answer",
    };
    return RunPaymentRoad(b, f, kLPay);
}

// The telegrams straight through CAuthProc in this process, one after the other as a sample, N
// times after one that warms up.
void TimeLink(Bench& b, const std::vector<std::string>& telegrams, Figures& f)
{
    // This process logs as the main program does, into a folder of its own.
    SetLogFolder(b.install.Root() + "/bench-log");
    GFMakeLogDir();
    LoadLogConfig();
    GetEvnRegConfig();
    static char answer[CAuthProc::kBufferSize];
    for (int i = 0; i <= b.options.requests; ++i) {
        Clock::duration took{};
        std::string problem;
        for (const std::string& telegram : telegrams) {
            CAuthProc auth; // a fresh exchange, as each job makes its own
            int answerLength = 0;
            const auto start = Clock::now();
            const int ok = auth.AuthProc(telegram.data(), static_cast<int>(telegram.size()), answer, &answerLength);
            took += Clock::now() - start;
            const bool good = ok == 1 && answerLength >= kResponseCodeAt + 4 &&
                              std::memcmp(answer + kResponseCodeAt, "0000", 4) == 0;
            if (!good) {
                problem = ok == 1 ? "answer without \"0000\""
                                  : "error record " + std::string(answer, 4) + " (" + std::to_string(auth.ErrorCode()) +
                                        ")";
                break;
            }
        }
        if (i == 0 && problem.empty())
            continue; // the first exchange warms up, as the road's first request did
        if (problem.empty())
            f.samples.push_back(took);
        else
            f.Failed("exchange " + std::to_string(i) + ": " + problem);
    }
    std::string sizes;
    for (const std::string& telegram : telegrams)
        sizes += (sizes.empty() ? "" : " + ") + std::to_string(telegram.size());
    f.note = "CAuthProc <-> simulator, " + sizes + "-byte telegram" + (telegrams.size() > 1 ? "s" : "");
}

// link: the telegram the road sent, straight through CAuthProc in this process.
bool RunLink(Bench& b, Figures& f)
{
    TimeLink(b, {b.telegram}, f);
    return true;
}

// A payment road's approval telegrams through CAuthProc; the road must have delivered them.
bool RunPaymentLink(Bench& b, Figures& f, const std::vector<std::string>& telegrams, const char* codes)
{
    for (const std::string& telegram : telegrams) {
        if (telegram.empty()) {
            b.setupError = std::string("the road delivered no good ") + codes + " frames to the approval-server simulator";
            return false;
        }
    }
    TimeLink(b, telegrams, f);
    return true;
}

// credit link: the credit road's approval telegram through CAuthProc.
bool RunCreditLink(Bench& b, Figures& f)
{
    return RunPaymentLink(b, f, {b.creditTelegram}, "1010");
}

// qr link: the QR road's Alipay telegram through CAuthProc.
bool RunQrLink(Bench& b, Figures& f)
{
    return RunPaymentLink(b, f, {b.qrTelegram}, "8046");
}

// upay link: the UPay road's approval telegram through CAuthProc.
bool RunUPayLink(Bench& b, Figures& f)
{
    return RunPaymentLink(b, f, {b.upayTelegram}, "1012");
}

// cash link: the cash road's 5010 telegram through CAuthProc.
bool RunCashLink(Bench& b, Figures& f)
{
    return RunPaymentLink(b, f, {b.cashTelegram}, "5010");
}

// cashic link: the cash IC road's approval telegram through CAuthProc.
bool RunCashIcLink(Bench& b, Figures& f)
{
    return RunPaymentLink(b, f, {b.cashIcTelegram}, "8080");
}

// kakao link: the KakaoPay road's payment and completion telegrams through CAuthProc, one after the
// other, as each of its requests exchanges them.
bool RunKakaoLink(Bench& b, Figures& f)
{
    return RunPaymentLink(b, f, {b.kakaoTelegram, b.kakaoCompletionTelegram}, "8040 and 8042");
}

// ssgpay link: the SSGPay road's query, payment and confirmation telegrams through CAuthProc, one
// after the other, as each of its requests exchanges them.
bool RunSSGPayLink(Bench& b, Figures& f)
{
    return RunPaymentLink(b, f, {b.ssgQueryTelegram, b.ssgTelegram, b.ssgConfirmTelegram}, "8035, 8030 and 8036");
}

// lpay link: the LPay road's approval telegram through CAuthProc.
bool RunLPayLink(Bench& b, Figures& f)
{
    return RunPaymentLink(b, f, {b.lpayTelegram}, "8020");
}

// easypay link: the integrated payment road's query and ZeroPay telegrams through CAuthProc, one
// after the other, as each of its requests exchanges them.
bool RunEasyPayLink(Bench& b, Figures& f)
{
    return RunPaymentLink(b, f, {b.easyPayQueryTelegram, b.easyPayTelegram}, "8099 and 8050");
}

// bl check link: the BL check road's telegram through CAuthProc.
bool RunBlCheckLink(Bench& b, Figures& f)
{
    return RunPaymentLink(b, f, {b.blCheckTelegram}, "1070");
}

// The pauses the device dialogs of the credit road take by design, whatever the devices do: the
// card read (settings 1/0/0; a chip card's answer turns the EOT on) and the after-processing
// (settings 0/1/1) on the one reader.
struct FixedWait
{
    const char* what;
    int ms;
};

constexpr FixedWait kCreditWaits[] = {
    {"card read: before the initialisation", 50},
    {"card read: after the initialisation's answer timer", 50},
    {"card read: before the card request", 50},
    {"card read: before the EOT (a card answer turns it on)", 50},
    {"card read: after the closing step", 100},
    {"after-processing: before the request", 50},
    {"after-processing: after the request's answer timer", 50},
    {"after-processing: before the EOT", 50},
    {"after-processing: before the closing initialisation", 50},
    {"after-processing: after the closing initialisation", 100},
};

int CreditWaitsMs()
{
    int total = 0;
    for (const FixedWait& w : kCreditWaits)
        total += w.ms;
    return total;
}

// The pauses of the reader's encryption dialog (settings 1/1/1: initialisation, request, EOT,
// closing initialisation; no pause before its EOT) by design: the UPay road's track-2 text, the
// cash road's and the BL check road's keyed numbers.
constexpr FixedWait kEncryptWaits[] = {
    {"before the initialisation", 50},
    {"after the initialisation's answer timer", 50},
    {"before the encryption request", 50},
    {"after the request's answer timer", 50},
    {"before the EOT", 50},
    {"before the closing initialisation", 50},
    {"after the closing initialisation", 100},
};

int EncryptWaitsMs()
{
    int total = 0;
    for (const FixedWait& w : kEncryptWaits)
        total += w.ms;
    return total;
}

// A floor of a road with one exchange and the reader's encryption: its link row plus the
// encryption dialog's fixed waits, sample by sample.
bool RunEncryptFloor(Bench& b, Figures& f, const char* linkRow)
{
    const Figures* link = b.Row(linkRow);
    if (!link) {
        b.setupError = std::string("the floor's part ") + linkRow + " was not measured";
        return false;
    }
    const auto waits = std::chrono::milliseconds(EncryptWaitsMs());
    for (const auto& sample : link->samples)
        f.samples.push_back(sample + waits);
    f.note = std::string(linkRow) + " + " + std::to_string(EncryptWaitsMs()) + " ms of encryption waits";
    return true;
}

bool RunUPayFloor(Bench& b, Figures& f)
{
    return RunEncryptFloor(b, f, "upay link");
}

bool RunCashFloor(Bench& b, Figures& f)
{
    return RunEncryptFloor(b, f, "cash link");
}

bool RunBlCheckFloor(Bench& b, Figures& f)
{
    return RunEncryptFloor(b, f, "bl check link");
}

// One device frame from the line, read to its length (STX, two length bytes, command, data and
// ETX, check byte); bytes before the STX are dropped. False on time-out.
bool ReadDeviceFrame(int fd, Clock::time_point until, std::string& frame)
{
    frame.clear();
    while (Clock::now() < until) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::max<long long>(1, left.count()))) <= 0)
            continue;
        char bytes[4096];
        const ssize_t got = ::read(fd, bytes, sizeof bytes);
        if (got <= 0)
            continue;
        for (ssize_t i = 0; i < got; ++i) {
            if (frame.empty() && bytes[i] != '\x02')
                continue;
            frame += bytes[i];
        }
        if (frame.size() >= 3) {
            const size_t length = (static_cast<unsigned char>(frame[1]) << 8) | static_cast<unsigned char>(frame[2]);
            if (frame.size() >= length + 4) {
                frame.resize(length + 4);
                return true;
            }
        }
    }
    return false;
}

// credit frames: the reader frames of the road's last request, sent straight to the simulated
// reader by the least client: write a frame, read its answer (the EOT gets none), the next.
bool RunCreditFrames(Bench& b, Figures& f)
{
    if (b.creditReaderFrames.empty()) {
        b.setupError = "the credit road left no reader frames";
        return false;
    }
    const int fd = ::open(b.reader->DevicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        b.setupError = "cannot open the reader simulator's terminal " + b.reader->DevicePath();
        return false;
    }
    termios t{};
    if (::tcgetattr(fd, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
    }
    size_t bytes = 0;
    for (const std::string& frame : b.creditReaderFrames)
        bytes += frame.size();
    for (int i = 0; i <= b.options.requests; ++i) {
        std::string problem;
        const auto start = Clock::now();
        for (const std::string& frame : b.creditReaderFrames) {
            if (::write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) {
                problem = "a frame was not written whole";
                break;
            }
            const bool eot = frame.size() > 3 && frame[3] == '\x04';
            std::string answer;
            if (!eot && !ReadDeviceFrame(fd, Clock::now() + std::chrono::milliseconds(kAnswerWaitMs), answer)) {
                problem = "the reader did not answer a frame";
                break;
            }
        }
        const auto took = Clock::now() - start;
        if (i == 0 && problem.empty())
            continue; // warms up as the floors above
        if (problem.empty())
            f.samples.push_back(took);
        else
            f.Failed("exchange " + std::to_string(i) + ": " + problem);
    }
    ::close(fd);
    f.note = std::to_string(b.creditReaderFrames.size()) + " reader frames (" + std::to_string(bytes) +
             " bytes) sent straight, each answer read";
    return true;
}

// credit floor: the approval through CAuthProc, the reader frames sent straight and the dialogs'
// fixed waits, added up exchange by exchange.
bool RunCreditFloor(Bench& b, Figures& f)
{
    const Figures* link = b.Row("credit link");
    const Figures* frames = b.Row("credit frames");
    if (!link || !frames) {
        b.setupError = "the credit floor's parts were not measured";
        return false;
    }
    const auto waits = std::chrono::milliseconds(CreditWaitsMs());
    const size_t n = std::min(link->samples.size(), frames->samples.size());
    for (size_t i = 0; i < n; ++i)
        f.samples.push_back(link->samples[i] + frames->samples[i] + waits);
    f.note = "credit link + credit frames + " + std::to_string(CreditWaitsMs()) + " ms of fixed waits";
    return true;
}

// raw: the frame the road sent, by the least client that can exchange it.
bool RunRaw(Bench& b, Figures& f)
{
    for (int i = 0; i <= b.options.requests; ++i) {
        std::string answer;
        std::string error;
        const auto start = Clock::now();
        const bool ok = qx::bench::RawFrameExchange(b.server->Port(), b.frame, kAnswerWaitMs, answer, error);
        const auto took = Clock::now() - start;
        if (ok && (answer.size() < static_cast<size_t>(kTelegramInFrameAt + kResponseCodeAt + 4) ||
                   answer.compare(kTelegramInFrameAt + kResponseCodeAt, 4, "0000") != 0))
            error = "answer frame without \"0000\"";
        const bool good = ok && error.empty();
        if (i == 0 && good)
            continue; // warms up as the floor above
        if (good)
            f.samples.push_back(took);
        else
            f.Failed("exchange " + std::to_string(i) + ": " + error);
    }
    f.note = "minimal client <-> simulator, " + std::to_string(b.frame.size()) + "-byte frame";
    return true;
}

// The rows in the order they are printed. Roads run first (each on the running program, in table
// order); floors then send the telegram the roads delivered to the simulator. A later payment road
// adds its row here, with its floor, and its goal below.
struct Row
{
    const char* name;
    bool floor;
    bool (*run)(Bench&, Figures&);
};

constexpr Row kRows[] = {
    {"raw", true, RunRaw},
    {"link", true, RunLink},
    {"road", false, RunCommandBlockRoad},
    {"http", false, RunHttpRoad},
    {"http crowd", false, RunHttpCrowdRoad},
    {"credit link", true, RunCreditLink},
    {"credit frames", true, RunCreditFrames},
    {"credit floor", true, RunCreditFloor},
    {"credit", false, RunCreditRoad},
    {"qr link", true, RunQrLink},
    {"qr", false, RunQrRoad},
    {"upay link", true, RunUPayLink},
    {"upay floor", true, RunUPayFloor},
    {"upay", false, RunUPayRoad},
    {"cash link", true, RunCashLink},
    {"cash floor", true, RunCashFloor},
    {"cash", false, RunCashRoad},
    {"cashic link", true, RunCashIcLink},
    {"cashic", false, RunCashIcRoad},
    {"kakao link", true, RunKakaoLink},
    {"kakao", false, RunKakaoRoad},
    {"bl check link", true, RunBlCheckLink},
    {"bl check floor", true, RunBlCheckFloor},
    {"bl check", false, RunBlCheckRoad},
    {"ssgpay link", true, RunSSGPayLink},
    {"ssgpay", false, RunSSGPayRoad},
    {"lpay link", true, RunLPayLink},
    {"lpay", false, RunLPayRoad},
    {"easypay link", true, RunEasyPayLink},
    {"easypay", false, RunEasyPayRoad},
};

// A ratio of two rows' medians (and p99s) with its goal; 0: none.
struct Goal
{
    const char* row;
    const char* against;
    double median;
    double p99;
};

constexpr Goal kGoals[] = {
    {"link", "raw", 2.0, 0},
    {"road", "link", 1.5, 3.0},
    {"http", "road", 1.3, 0},
    // the goal of the crowd is absolute: every request within 1 s (see the p99); the ratio is shown
    {"http crowd", "http", 0, 0},
    {"credit", "credit floor", 1.5, 3.0},
    {"qr", "qr link", 1.5, 3.0},
    {"upay", "upay floor", 1.5, 3.0},
    {"cash", "cash floor", 1.5, 3.0},
    // the cash IC road holds two exchanges and two reader dialogs with their designed waits: its
    // ratio to its link is printed without a goal; its goal is the credit road's shape
    {"cashic", "cashic link", 0, 0},
    {"cashic", "credit", 1.2, 2.0},
    {"kakao", "kakao link", 1.5, 3.0},
    {"bl check", "bl check floor", 1.5, 3.0},
    {"ssgpay", "ssgpay link", 1.5, 3.0},
    {"lpay", "lpay link", 1.5, 3.0},
    {"easypay", "easypay link", 1.5, 3.0},
};

// ---- start --------------------------------------------------------------------------------------

struct StartFigures
{
    Samples first, later, bare;
    int failures = 0;
    std::string firstFailure;
};

// One start of the main program in the installation under `folder` (its own store and
// installation folder), timed from just before the fork to SHANDLE naming a live window.
bool TimeStart(Bench& b, const std::string& folder, const std::string& name, Samples& into, std::string& error)
{
    const std::string registry = folder + "/registry.db";
    ::setenv("QX_REGISTRY", registry.c_str(), 1);
    ::setenv("QX_INSTALL_DIR", (folder + "/install/").c_str(), 1);
    qx::bench::ChildProcess child;
    const auto start = Clock::now();
    const bool started = child.Start(b.program, folder + "/" + name + ".out", error);
    const bool ready =
        started && WaitPublished(child, registry, Clock::now() + std::chrono::seconds(b.options.readySeconds));
    const auto took = Clock::now() - start;
    ::setenv("QX_REGISTRY", b.Registry().c_str(), 1);
    ::setenv("QX_INSTALL_DIR", (b.install.Root() + "/install/").c_str(), 1);
    if (!started)
        return false;
    if (!ready) {
        error = name + " start: " + (child.Running() ? "not ready in time" : "ended (" + child.ExitText() + ")") +
                "; its output:\n" + child.OutputTail(10);
        return false;
    }
    if (child.Terminate(kStopWaitMs) != 0) {
        error = name + " start: did not end cleanly on SIGTERM (" + child.ExitText() + ")";
        return false;
    }
    into.push_back(took);
    return true;
}

// The bare program's start and exit.
bool TimeBare(Bench& b, Samples& into, std::string& error)
{
    qx::bench::ChildProcess child;
    const auto start = Clock::now();
    if (!child.Start(b.bare, b.install.Root() + "/bare.out", error))
        return false;
    const int code = child.Wait(b.options.readySeconds * 1000);
    const auto took = Clock::now() - start;
    if (code != 0) {
        error = "the bare program did not end well (" + child.ExitText() + ")";
        return false;
    }
    into.push_back(took);
    return true;
}

StartFigures RunStarts(Bench& b)
{
    StartFigures s;
    for (int i = 0; i < b.options.starts; ++i) {
        // A fresh installation for each first start: empty store, no log folder.
        const std::string folder = b.install.Root() + "/start" + std::to_string(i);
        ::mkdir(folder.c_str(), 0700);
        ::mkdir((folder + "/install").c_str(), 0700);
        std::string error;
        if (!TimeBare(b, s.bare, error) || !TimeStart(b, folder, "first", s.first, error) ||
            !TimeStart(b, folder, "later", s.later, error)) {
            if (s.failures++ == 0)
                s.firstFailure = error;
        }
    }
    return s;
}

// ---- output -------------------------------------------------------------------------------------

void PrintRow(const char* name, const Samples& samples, const std::string& note)
{
    std::printf("%-14s %9.3f %9.3f %6zu   %s\n", name, qx::bench::MedianMs(samples), qx::bench::PercentileMs(samples, 99),
                samples.size(), note.c_str());
}

void PrintGoal(const std::string& name, const Samples& row, const Samples& against, double medianGoal, double p99Goal)
{
    if (row.empty() || against.empty())
        return;
    const double median = qx::bench::MedianMs(row) / qx::bench::MedianMs(against);
    const double p99 = qx::bench::PercentileMs(row, 99) / qx::bench::PercentileMs(against, 99);
    auto mark = [](double v, double goal) { return goal <= 0 ? "" : v <= goal ? " ok" : " over"; };
    char medianGoalText[32] = "";
    char p99GoalText[32] = "";
    if (medianGoal > 0)
        std::snprintf(medianGoalText, sizeof medianGoalText, "(goal <= %.1f%s)", medianGoal, mark(median, medianGoal));
    if (p99Goal > 0)
        std::snprintf(p99GoalText, sizeof p99GoalText, "(goal <= %.1f%s)", p99Goal, mark(p99, p99Goal));
    std::printf("%-12s median %6.2f %-20s p99 %6.2f %s\n", name.c_str(), median, medianGoalText, p99, p99GoalText);
}

// Closes this process's settings store before its folder goes.
struct StoreCloser
{
    ~StoreCloser() { qx::SettingsStore::Process().Close(); }
};

int Run(const Options& o)
{
    Bench b;
    b.options = o;
    StoreCloser closeStoreFirst;
    std::string error;
    if (!b.install.Create(error))
        return Fail(kExitNotStarted, error);
    // The benchmark's own store is the installation's, whatever the start rows point children at.
    if (!qx::SettingsStore::Process().Open())
        return Fail(kExitNotStarted, "cannot open the settings store " + b.Registry());
    b.program = o.broker.empty() ? BesideThisProgram("QXVelaBroker") : o.broker;
    b.bare = o.bare.empty() ? BesideThisProgram("bench_bare_qt") : o.bare;

    b.server = std::make_unique<qx::sim::ApprovalServerSim>();
    b.reader = std::make_unique<qx::sim::DeviceSim>();
    if (!b.server->Start())
        return Fail(kExitNotStarted, "the approval-server simulator cannot listen on 127.0.0.1");
    if (!b.reader->Start(kReaderCom))
        return Fail(kExitNotStarted, "the IC reader simulator cannot open a pseudo-terminal as COM1 in " +
                                         std::string(std::getenv("QX_DEVICES")));

    // Start first, on installations of its own, while nothing else runs.
    const StartFigures starts = RunStarts(b);

    if (!WriteSettings(o, b.server->Port()))
        return Fail(kExitNotStarted, "cannot write the settings store " + b.Registry());

    std::vector<Figures> figures(std::size(kRows));
    for (size_t i = 0; i < std::size(kRows); ++i)
        b.rows.emplace_back(kRows[i].name, &figures[i]);
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < std::size(kRows); ++i) {
            if (kRows[i].floor != (pass == 1))
                continue;
            if (pass == 1 && b.telegram.empty()) {
                // The floors send what a road delivered.
                for (const auto& r : b.server->Received()) {
                    if (r.code == "8071" && r.frameOk) {
                        b.telegram = r.telegram;
                        b.frame = r.frame;
                    }
                }
                if (b.telegram.empty())
                    return Fail(kExitRequestFailed, "the approval-server simulator never got a good 8071 frame");
            }
            if (!kRows[i].run(b, figures[i]))
                return Fail(kExitNotStarted, std::string(kRows[i].name) + ": " + b.setupError);
        }
    }

    std::printf("request roads 8071, %d requests each, LOG_LEVEL %s; %d starts of each kind\n", o.requests,
                o.logLevel.c_str(), o.starts);
    std::printf("%-14s %9s %9s %6s\n", "row (ms)", "median", "p99", "n");
    for (size_t i = 0; i < std::size(kRows); ++i)
        PrintRow(kRows[i].name, figures[i].samples, figures[i].note);
    std::printf("credit waits %d ms, fixed in the dialogs of the credit road:\n", CreditWaitsMs());
    for (const FixedWait& w : kCreditWaits)
        std::printf("             %4d  %s\n", w.ms, w.what);
    std::printf("encryption waits %d ms, fixed in the reader's encryption dialog (upay, cash, bl check):\n",
                EncryptWaitsMs());
    for (const FixedWait& w : kEncryptWaits)
        std::printf("             %4d  %s\n", w.ms, w.what);
    if (o.starts > 0) {
        PrintRow("start first", starts.first, "exec -> SHANDLE names a live window, fresh installation");
        PrintRow("start later", starts.later, "the same, the same installation again");
        PrintRow("start bare", starts.bare, "bare Qt Widgets program: exec -> hidden widget -> exit");
        std::fputs(kStartPauses, stdout);
    }
    if (b.idleMeasured) {
        std::printf("idle %d s     QXVelaBroker cpu %.0f ms, RSS %.1f MB; bare cpu %.0f ms, RSS %.1f MB\n",
                    o.idleSeconds, b.idleCpuMs, b.idleRssKb / 1024.0, b.bareIdleCpuMs, b.bareIdleRssKb / 1024.0);
    }

    std::printf("ratios\n");
    auto rowSamples = [&](const char* name) -> const Samples* {
        for (size_t i = 0; i < std::size(kRows); ++i)
            if (std::strcmp(kRows[i].name, name) == 0)
                return &figures[i].samples;
        return nullptr;
    };
    for (const Goal& g : kGoals) {
        const Samples* row = rowSamples(g.row);
        const Samples* against = rowSamples(g.against);
        if (row && against)
            PrintGoal(std::string(g.row) + "/" + g.against, *row, *against, g.median, g.p99);
    }
    if (o.starts > 0) {
        PrintGoal("first/bare", starts.first, starts.bare, 3.0, 0);
        PrintGoal("later/bare", starts.later, starts.bare, 2.0, 0);
    }
    if (b.idleMeasured && b.bareIdleRssKb > 0) {
        const double rss = static_cast<double>(b.idleRssKb) / static_cast<double>(b.bareIdleRssKb);
        std::printf("%-12s RSS    %6.2f (goal <= 1.5%s)     cpu %.0f ms (goal 0%s)\n", "idle/bare", rss,
                    rss <= 1.5 ? " ok" : " over", b.idleCpuMs, b.idleCpuMs == 0 ? " ok" : " over");
    }
    std::fflush(stdout);

    int result = b.exitCode;
    for (size_t i = 0; i < std::size(kRows); ++i) {
        if (figures[i].failures > 0) {
            Fail(0, std::to_string(figures[i].failures) + " " + kRows[i].name + " request(s) failed; first " +
                        figures[i].firstFailure);
            result = std::max(result, kExitRequestFailed);
        }
    }
    if (starts.failures > 0) {
        Fail(0, std::to_string(starts.failures) + " start repetition(s) failed; first " + starts.firstFailure);
        result = std::max(result, kExitRequestFailed);
    }
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (int code = ParseArgs(argc, argv, options); code != 0) {
        if (code == -1) {
            std::fputs(kUsage, stdout);
            return kExitMeasured;
        }
        return code;
    }
    // The answer window's endpoint and the waits run on Qt's event loop.
    QCoreApplication app(argc, argv);
    return Run(options);
}
