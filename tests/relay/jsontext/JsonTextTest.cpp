// Request bodies to telegrams and answers to JSON, checked against the interface's record layouts
// written out below (names, widths, b = blank-filled, z = zero-filled when absent). Answers are read
// back by python3's strict json module.
#include "relay/core/JsonText.h"

#include "platform/Clock.h"
#include "platform/Cp949.h"
#include "relay/core/Log.h"
#include "tests/fixtures/StrictJson.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <json/json.h>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// ---- the record layouts of the local HTTP interface ----

const char* const kAnswerErrorLayout = "ERROR_CHECK_RESULT 1, ERROR_CHECK_CODE 4, ERROR_CHECK_MESSAGE 64, CR 1";
// Each layout is a comma-separated list of name, width and an optional kind letter, read by
// ParseLayout. A field with no letter must be present in a request body.
const char* const kRequest1010Layout =
    "MSGTYPE 4, TID 10, MSGNO 12, TRANSTIME 12, WCC 1 b, TRACK2DATA 100 b, INSTALLMENT 2 z, AMOUNT 9, "
    "TAX 9, SERVICE 9 z, CURRENCY 3, TRANSDATE 6 b, AUTHORITY 12 b, ORGAUTHNO 12 b, EMV_FCDO 3 b, "
    "MEDIACODE 2 b, SERVICECODE 8 b, NOTAX 9 z, PINNO 18 b, OILINFO 24 b, SITEBIZNO 10 b, "
    "POSSERIALNO 16 b, ADDINFO1 32 b, ADDINFO2 128 b, RESERVED 64 b, SIGNKBN 1 b, CR 1";
// The 1010-family answer, 1116 wide; the 1014 row in kAuthRows uses it as well.
const char* const kAnswer1010Layout =
    "ERROR_CHECK_RESULT 1, MSGTYPE 4, TID 10, MSGNO 12, SWVERSION 10, HWMODELNO 10, READERNO 32, "
    "TRANSTIME 12, FILLER 5, PKTYPE 1, REPLY 4, MESSAGE 36, MERCHANTNO 15, ISSUERCD 4, ISSUER 20, "
    "ACQUIERCD 4, ACQUIER 20, CARDKBN 2, ACQUIERKBN 1, EMV_FCDO 1, PRINTOPT 1, DCAMOUNT 9, "
    "EVENTPOINT 9, USEPOINT 9, TOTPOINT 9, GIFTBALANCE 9, CARDPOINT 9, POINTINFO 60, ADDINFO1 16, "
    "ADDINFO2 64, ADDINFO3 128, TRACK2DATA 20, PRINTMSG1 28, PRINTMSG2 28, PRINTMSG3 28, PRINTMSG4 28, "
    "PRINTMSG5 28, PRINTMSG6 28, EMV_REPLY 400, CR 1";
// Like 1010, except that TRADEKIND and a 1024-wide QRCODEDATA stand where TRACK2DATA is, giving
// 1442 instead of 517.
const char* const kRequest1014Layout =
    "MSGTYPE 4, TID 10, MSGNO 12, TRANSTIME 12, WCC 1 b, TRADEKIND 1, QRCODEDATA 1024 b, "
    "INSTALLMENT 2 z, AMOUNT 9, TAX 9, SERVICE 9 z, CURRENCY 3, TRANSDATE 6 b, AUTHORITY 12 b, "
    "ORGAUTHNO 12 b, EMV_FCDO 3 b, MEDIACODE 2 b, SERVICECODE 8 b, NOTAX 9 z, PINNO 18 b, "
    "OILINFO 24 b, SITEBIZNO 10 b, POSSERIALNO 16 b, ADDINFO1 32 b, ADDINFO2 128 b, RESERVED 64 b, "
    "SIGNKBN 1 b, CR 1";
const char* const kRequest3010Layout =
    "MSGTYPE 4, TID 10, MSGNO 12, TRANSTIME 12, WCC 1 b, TRACK2DATA 100 b, TRANTYPE 2, AMOUNT 9, "
    "USEPOINT 9, POINTTYPE 2 b, TERMINALKBN 2 b, TRANSDATE 6 b, AUTHORITY 12 b, PINNO 18 b, "
    "SITEBIZNO 10 b, ADDINFO1 16 b, ADDINFO2 32 b, ADDINFO3 128 b, CR 1";
const char* const kAnswer3010Layout =
    "ERROR_CHECK_RESULT 1, MSGTYPE 4, TID 10, MSGNO 12, SWVERSION 10, HWMODELNO 10, READERNO 32, "
    "TRANSTIME 12, FILLER 5, PKTYPE 1, REPLY 4, MESSAGE 36, MERCHANTNO 15, ISSUERCD 4, ISSUER 20, "
    "RESERVEAMT 9, EVENTPOINT 9, USEPOINT 9, TOTPOINT 9, POINTINFO 60, ADDINFO1 16, ADDINFO2 64, "
    "ADDINFO3 128, TRACK2DATA 20, PRINTMSG1 28, PRINTMSG2 28, PRINTMSG3 28, PRINTMSG4 28, "
    "PRINTMSG5 28, PRINTMSG6 28, CR 1";
// 3081 uses the 3010 request but has its own 1520-wide answer.
const char* const kAnswer3081Layout =
    "ERROR_CHECK_RESULT 1, MSGTYPE 4, TID 10, MSGNO 12, SWVERSION 10, HWMODELNO 10, READERNO 32, "
    "TRANSTIME 12, FILLER 5, PKTYPE 1, REPLY 4, MESSAGE 36, RECEIPTMSG 256, RESERVED 100, MBCNT 2, "
    "MBINFLST 1024, CR 1";
const char* const kRequest4010Layout =
    "MSGTYPE 4, TID 10, MSGNO 12, TRANSTIME 12, WCC 1 b, TRACK2DATA 100 b, AMOUNT 9, TRANSDATE 6 b, "
    "AUTHORITY 12 b, PINNO 18 b, SITEBIZNO 10 b, ADDINFO1 16 b, ADDINFO2 32 b, ADDINFO3 128 b, CR 1";
const char* const kAnswer4010Layout =
    "ERROR_CHECK_RESULT 1, MSGTYPE 4, TID 10, MSGNO 12, SWVERSION 10, HWMODELNO 10, READERNO 32, "
    "TRANSTIME 12, FILLER 5, PKTYPE 1, REPLY 4, MESSAGE 36, MERCHANTNO 15, ISSUERCD 4, ISSUER 20, "
    "DCAMOUNT 9, AMOUNT 9, BALANCE 9, POINTINFO 60, ADDINFO1 16, ADDINFO2 64, ADDINFO3 128, "
    "TRACK2DATA 20, PRINTMSG1 28, PRINTMSG2 28, PRINTMSG3 28, PRINTMSG4 28, PRINTMSG5 28, "
    "PRINTMSG6 28, CR 1";
const char* const kRequest5010Layout =
    "MSGTYPE 4, TID 10, MSGNO 12, TRANSTIME 12, WCC 1 b, TRACK2DATA 100 b, AMOUNT 9, TAX 9, "
    "SERVICE 9 z, AUTH_TYPE 1, TRANSDATE 6 b, AUTHORITY 12 b, CANCELCODE 1 b, NOTAX 9 z, "
    "SITEBIZNO 10 b, ADDINFO1 16 b, ADDINFO2 32 b, ADDINFO3 128 b, CR 1";
const char* const kAnswer5010Layout =
    "ERROR_CHECK_RESULT 1, MSGTYPE 4, TID 10, MSGNO 12, SWVERSION 10, HWMODELNO 10, READERNO 32, "
    "TRANSTIME 12, FILLER 5, PKTYPE 1, REPLY 4, MESSAGE 36, TITLE 20, EVENTPOINT 9, USEPOINT 9, "
    "TOTPOINT 9, POINTINFO 60, ADDINFO1 16, ADDINFO2 64, ADDINFO3 128, TRACK2DATA 20, PRINTMSG1 28, "
    "PRINTMSG2 28, PRINTMSG3 28, PRINTMSG4 28, PRINTMSG5 28, PRINTMSG6 28, CR 1";
// No WCC or TRACK2DATA here, so the card data checks cannot apply to 6080.
const char* const kRequest6080Layout =
    "MSGTYPE 4, TID 10, MSGNO 12, TRANSTIME 12, CHKNO 16, CHKAMOUNT 9, CHKORGDATE 6, CHKPOS 6 b, "
    "ADDINFO1 16 b, CR 1";
const char* const kAnswer6080Layout =
    "ERROR_CHECK_RESULT 1, MSGTYPE 4, TID 10, MSGNO 12, SWVERSION 10, HWMODELNO 10, READERNO 32, "
    "TRANSTIME 12, FILLER 5, PKTYPE 1, REPLY 4, MESSAGE 36, TRANSDATE 12, TRANSID 12, CHKNO 16, "
    "CHKAMOUNT 9, CHKORGDATE 6, ADDINFO1 16, CR 1";
const char* const kRequest8020Layout =
    "MSGTYPE 4, TID 10, MSGNO 12, TRANSTIME 12, WCC 1 b, TRACK2DATA 24 b, INSTALLMENT 2 z, AMOUNT 12, "
    "TAX 12, SERVICE 12 z, TYPEKIND 1 b, ENURIAMT 12 z, DEVICEKIND 1, CURRENCY 3, STORECODE 12 b, "
    "NOTAX 12 z, TRANSDATE 8 b, AUTHORITY 15 b, POSSERIALNO 16 b, PRODUCTNM 50 b, RESERVED1 64 b, "
    "RESERVED2 128 b, POSRESERVED 32 b, SIGNKBN 1 b, CR 1";
const char* const kAnswer8020Layout =
    "ERROR_CHECK_RESULT 1, MSGTYPE 4, TID 10, MSGNO 12, SWVERSION 10, HWMODELNO 10, READERNO 32, "
    "TRANSTIME 12, FILLER 5, PKTYPE 1, REPCODE 4, REPMSG 60, PAYKIND 1, PAYTOTAMT 12, DCAMOUNT 9, "
    "MERCHANTNO 15, ISSUERCD 4, ISSUER 20, ACQUIERCD 4, ACQUIER 20, CARDKBN 2, ACQUIERKBN 1, "
    "EVENTPOINT 9, USEPOINT 9, TOTPOINT 9, REMAINAMT 9, CARDPOINT 9, WCC 1, TRACK2DATA 24, "
    "PRINTDATA 20, RESERVED1 64, RESERVED2 128, CR 1";
const char* const kRequest8030Layout =
    "MSGTYPE 4, TID 10, MSGNO 12, TRANSTIME 12, WCC 1 b, TRACK2DATA 22 b, AMOUNT 12, TAX 12, "
    "SERVICE 12 z, ENURIAMT 12 z, DEVICEKIND 1 z, PAYKIND 1 b, AUTHORITY 15 b, TRANSDATE 6 b, "
    "VANUNIQUENO 12 b, POSRESERVED 32 b, RESERVED1 64 b, RESERVED2 128 b, RESERVED3 256 b, CR 1";
const char* const kAnswer8030Layout =
    "ERROR_CHECK_RESULT 1, MSGTYPE 4, TID 10, MSGNO 12, SWVERSION 10, HWMODELNO 10, READERNO 32, "
    "TRANSTIME 12, FILLER 5, PKTYPE 1, REPCODE 4, REPMSG 60, PAYKIND 1, PAYTOTAMT 12, WCC 1, "
    "TRACK2DATA 22, MONEYREAMT 12, ACCOUNTCODE 3, RECEIPTPRINT 22, ACCOUNTNM 30, RESERVED1 64, "
    "RESERVED2 128, CR 1";
const char* const kRequest8036Layout =
    "MSGTYPE 4, TID 10, MSGNO 12, TRANSTIME 12, WCC 1 b, TRACK2DATA 22 b, AMOUNT 12, TAX 12, "
    "SERVICE 12 z, ENURIAMT 12 z, AUTHKIND 1, PAYKIND 1, AUTHORITY 15, TRANSDATE 6, RECEIPTNO 12, "
    "POSRESERVED 32 b, RESERVED1 64 b, RESERVED2 128 b, RESERVED3 256 b, CR 1";
const char* const kAnswer8036Layout =
    "ERROR_CHECK_RESULT 1, MSGTYPE 4, TID 10, MSGNO 12, SWVERSION 10, HWMODELNO 10, READERNO 32, "
    "TRANSTIME 12, FILLER 5, PKTYPE 1, REPCODE 4, REPMSG 60, RESERVED1 64, RESERVED2 128, CR 1";
const char* const kRequest8040Layout =
    "MSGTYPE 4, TID 10, MSGNO 12, TRANSTIME 12, BARCODETYPE 1 b, BARCODEDATA 24 b, AMOUNT 12, TAX 12, "
    "SERVICE 12 z, DEVICETYPE 1, CURRENCY 3, SHOPCODE 12 b, NOTAX 12 z, TRANSDATE 8 b, AUTHORITY 10 b, "
    "CANCELTYPE 1 b, CANCELREASON 2 b, MSGOPTION 12 b, POSADDINFO 64 b, RESERVED 432 b, CR 1";
const char* const kAnswer8040Layout =
    "ERROR_CHECK_RESULT 1, MSGTYPE 4, TID 10, MSGNO 12, SWVERSION 10, HWMODELNO 10, READERNO 32, "
    "TRANSTIME 12, FILLER 5, PKTYPE 1, REPLY 4, MESSAGE 36, PAYMENTTYPE 1, VANUNIQUENO 12, AMOUNT 12, "
    "DISCOUNT 12, ISSUERCD 4, ISSUER 20, ACQUIERCD 4, ACQUIER 20, CARDNUM 100, TRID 16, CARDPREFIX 8, "
    "MEMBERBARCODE 16, MEMBERNUM 20, NOTIFICATION 50, RESERVED 470, BARCODETYPE 1, BARCODEDATA 37, "
    "CR 1";
const char* const kRequest8046Layout =
    "MSGTYPE 4, TID 10, MSGNO 12, TRANSTIME 12, BARCODETYPE 1 b, BARCODEDATA 24 b, AMOUNT 12, TAX 12, "
    "SERVICE 12 z, DEVICETYPE 1, CURRENCY 3, SHOPODERCODE 12, NOTAX 12 z, TRANSDATE 6 b, "
    "AUTHORITY 12 b, CANCELTYPE 1 b, CANCELREASON 2 b, BRANDNAME 256 b, RESERVED 512 b, CR 1";
const char* const kAnswer8046Layout =
    "ERROR_CHECK_RESULT 1, MSGTYPE 4, TID 10, MSGNO 12, SWVERSION 10, HWMODELNO 10, READERNO 32, "
    "TRANSTIME 12, FILLER 5, PKTYPE 1, REPLY 4, MESSAGE 36, AMOUNT 12, ISSUERCD 4, ISSUER 20, "
    "ACQUIERCD 4, ACQUIER 20, SHOPODERCODE 12, ALILOGINID 64, ALIUSERID 64, CURRENCYCODE 3, "
    "EXCHANGERATE 17, DEALAMOUNT 12, WALLETID 64, RESERVED 512, CR 1";
const char* const kRequest8050Layout =
    "MSGTYPE 4, TID 10, MSGNO 12, TRANSTIME 12, WCC 1 b, TRACK2DATA 100 b, PAYMENTTYPE 3, AMOUNT 12, "
    "TAX 12, SERVICE 12 z, TRANSDATE 6 b, AUTHORITY 12 b, NOTAXAMT 12 z, SITEBIZNO 10 b, "
    "STORERANDOMDATA 50 b, RESERVED1 64 b, RESERVED2 64 b, CR 1";
const char* const kAnswer8050Layout =
    "ERROR_CHECK_RESULT 1, MSGTYPE 4, TID 10, MSGNO 12, SWVERSION 10, HWMODELNO 10, READERNO 32, "
    "TRANSTIME 12, FILLER 5, PKTYPE 1, REPCODE 4, REPMSG 36, MERCHANTNO 15, ISSUERCD 4, ISSUERNM 20, "
    "ACQUIERCD 4, ACQUIERNM 20, REFUNDAMOUNT 12, STOREFEES 12, ORGANCODE 3, USERORGCODE 20, "
    "SUBORGCODE 10, SPECNUM 20, ADDINFO 20, STORERANDOMDATA 50, RESERVED1 64, RESERVED2 64, "
    "PRINTMSG1 28, PRINTMSG2 28, PRINTMSG3 28, PRINTMSG4 28, PRINTMSG5 28, PRINTMSG6 28, CR 1";
const char* const kRequest8066Layout =
    "MSGTYPE 4, TID 10, MSGNO 12, TRANSTIME 12, WCC 1 b, TRACK2DATA 30 b, AMOUNT 12 z, TAX 12 z, "
    "SERVICE 12 z, PAYKIND 3, DEVICETYPE 1, CURRENCY 3, SHOPODERCODE 12, NOTAX 12 z, "
    "EXCHANGERATE 24 b, SITEBIZNO 10 b, TRANSDATE 6 b, AUTHORITY 12 b, CANCELTYPE 1 b, "
    "CANCELREASON 2 b, BRANDNAME 256 b, RESERVED 512 b, POSRESERVED 64 b, CR 1";
const char* const kAnswer8066Layout =
    "ERROR_CHECK_RESULT 1, MSGTYPE 4, TID 10, MSGNO 12, SWVERSION 10, HWMODELNO 10, READERNO 32, "
    "TRANSTIME 12, FILLER 5, PKTYPE 1, REPLY 4, MESSAGE 36, AMOUNT 12, CUSTPAYAMT 12, CUPONAMT 12, "
    "ENURIAMT 12, ISSUERCD 4, ISSUER 20, ACQUIERCD 4, ACQUIER 20, SHOPODERCODE 12, PAYKIND 3, WCC 1, "
    "TRACK2DATA 30, EXCHANGEINFO 27, RESERVED 512, CR 1";
const char* const kRequest8071Layout =
    "MSGTYPE 4, TID 10, MSGNO 12, TRANSTIME 12, EQUIPKBN 1, SERIALCHK 1, BUSINESSNO 10, FILLER 16 b, "
    "CR 1";
const char* const kAnswer8071Layout =
    "ERROR_CHECK_RESULT 1, MSGTYPE 4, TID 10, MSGNO 12, SWVERSION 10, HWMODELNO 10, READERNO 32, "
    "TRANSTIME 12, FILLER 5, PKTYPE 1, REP_CODE 4, REP_MSG 36, SITEBIZNO 10, SHOPNAME 30, "
    "SHOPADDR 100, SHOPOWNER 10, SHOPTEL 14, ADMINNAME 30, ADMINTEL 14, IPADDR 15, PORTNO 5, "
    "ADDINFO1 64, ADDINFO2 64, ADDINFO3 64, CR 1";
const char* const kRequest8072Layout =
    "MSGTYPE 4, TID 10, MSGNO 12, TRANSTIME 12, BUSINESSNO 10, POSDEVICENO 42 b, SITESTARTDAY 8, "
    "RESERVED 512 b, CR 1";
const char* const kAnswer8072Layout =
    "ERROR_CHECK_RESULT 1, MSGTYPE 4, TID 10, MSGNO 12, SWVERSION 10, HWMODELNO 10, READERNO 32, "
    "TRANSTIME 12, FILLER 5, PKTYPE 1, REPCODE 4, REPMSG 36, POSNATURALNO 16, BUSINESSNO 10, "
    "POSDEVICENO 42, CROSCHKTYPE 1, SITESTARTDAY 8, RESERVED 512, CR 1";
const char* const kRequest8080Layout =
    "MSGTYPE 4, TID 10, MSGNO 12, TRANSTIME 12, AMOUNT 9, TAX 9, SERVICE 9 z, PASSWDFLAG 2, "
    "TRANSDATE 6 b, AUTHORITY 12 b, NOTAXAMT 9 z, SITEBIZNO 10 b, FILLER1 64 b, FILLER2 64 b, CR 1";
// This layout ends in Cr rather than CR, and BuildAnswer treats both spellings as the terminating
// carriage return.
const char* const kAnswer8080Layout =
    "ERROR_CHECK_RESULT 1, MSGTYPE 4, TID 10, MSGNO 12, SWVERSION 10, HWMODELNO 10, READERNO 32, "
    "TRANSTIME 12, FILLER 5, PKTYPE 1, REPCODE 4, REPMSG 36, SHOPNO 15, SHOPCODE 4, ISSCODE 3, "
    "ISSNAME 20, BUYCODE 3, BUYNAME 20, ACCOUNTNO 20, SHOPTELNO 14, SHOPNAME 20, FILLER1 64, "
    "FILLER2 64, PRINTMSG1 28, PRINTMSG2 28, PRINTMSG3 28, PRINTMSG4 28, PRINTMSG5 28, PRINTMSG6 28, "
    "Cr 1";
const char* const kRequest8084Layout =
    "MSGTYPE 4, TID 10, MSGNO 12, TRANSTIME 12, SITEBIZNO 10 b, FILLER1 64 b, FILLER2 64 b, CR 1";
const char* const kAnswer8084Layout =
    "ERROR_CHECK_RESULT 1, MSGTYPE 4, TID 10, MSGNO 12, SWVERSION 10, HWMODELNO 10, READERNO 32, "
    "TRANSTIME 12, FILLER 5, PKTYPE 1, REPCODE 4, REPMSG 36, SHOPNO 15, SHOPCODE 4, ISSCODE 3, "
    "ISSNAME 20, SIGNAMT 1, MODEAMT 12, OUTAMT 12, ACCOUNTNO 20, SHOPTELNO 14, SHOPNAME 20, "
    "FILLER1 64, FILLER2 64, PRINTMSG1 28, PRINTMSG2 28, PRINTMSG3 28, PRINTMSG4 28, PRINTMSG5 28, "
    "PRINTMSG6 28, CR 1";
// The 1989-wide 8099 request. There is no 8099 answer layout, and an answer carrying 8099 is
// refused.
const char* const kRequest8099Layout =
    "MSGTYPE 4, TID 10, MSGNO 12, TRANSTIME 12, WCC 1 b, TRACK2DATA 1024 b, TRADEKIND 4, "
    "INSTALLMENT 2 z, AMOUNT 9, TAX 9, SERVICE 9 z, MEDIACODE 3 b, CARDCONTAINIC 1 b, CURRENCY 3, "
    "AUTHORITY 15 b, TRANSDATE 6 b, VANUNIQUENO 12 b, PAYKIND 1 b, NOTAX 9 z, SITEBIZNO 10 b, "
    "POSRESERVED 64 b, PRODUCTNM 50 b, RESERVED1 78 b, RESERVED2 128 b, RESERVED3 256 b, "
    "RESERVED4 256 b, CR 1";
// Abil layouts are selected by the two-letter JOBKIND instead of MSGTYPE and carry no TID or
// MSGNO.
const char* const kRequestPCLayout = "JOBKIND 2, AMOUNT 9, DISPMSG 16 b, CR 1";
const char* const kAnswerPCLayout = "ERROR_CHECK_RESULT 1, CUSTINOFLEN 2, CUSTINFO 49, CR 1";
const char* const kRequestKCLayout = "JOBKIND 2, CR 1";
const char* const kAnswerKCLayout = "ERROR_CHECK_RESULT 1, REPLY 4, MESSAGE 64, CR 1";
const char* const kRequestPSLayout =
    "JOBKIND 2, AMOUNT 9, DISPMSG1 16 b, DISPMSG2 16 b, DISPMSG3 16 b, DISPMSG4 16 b, CR 1";
const char* const kAnswerPSLayout = "ERROR_CHECK_RESULT 1, PRODUCTINFO 16, SIGNLEN 4, SIGNDATA 1536, CR 1";
const char* const kRequestLGLayout = "JOBKIND 2, RESERVED 16 b, CR 1";
const char* const kAnswerLGLayout = "ERROR_CHECK_RESULT 1, REQUEST 1, RESERVED 16, CR 1";
const char* const kRequestPPLayout =
    "JOBKIND 2, CTIME 2, MSG1 64 b, MSG2 64 b, MSG3 64 b, MSG4 64 b, RESERVED 16 b, CR 1";
const char* const kAnswerPPLayout = "ERROR_CHECK_RESULT 1, PRINTCHK 1, RESERVED 16, CR 1";
const char* const kRequestQCLayout = "JOBKIND 2, AMOUNT 9, RESERVED1 16 b, RESERVED2 16 b, CR 1";
const char* const kAnswerQCLayout = "ERROR_CHECK_RESULT 1, WCC 1, QRCODELEN 4, QRCODEDATA 1020, RESERVED 16, CR 1";
const char* const kRequestLCLayout = "JOBKIND 2, REQDATETIME 12, RESERVED1 16 b, RESERVED2 32 b, CR 1";
const char* const kAnswerLCLayout = "ERROR_CHECK_RESULT 1, STATUS 1, DEVCNT 2, DEVINOF 305, RESERVED 716, CR 1";

// One group of message codes sharing a request layout and an answer layout. Each layout's total is
// stated separately, so both the sum of the written widths and the converter's table width are
// checked against it.
struct AuthRow
{
    std::vector<int> codes;
    const char* request;
    // Expected total of the request layout, also the telegram length a conversion must produce.
    int requestWidth;
    const char* answer; // nullptr: no answer layout of these codes
    int answerWidth;
};

// Codes that appear in no row, such as 1011 or 8044, must have no request table, as the first test
// checks.
const AuthRow kAuthRows[] = {
    {{1010, 1012, 1050, 1052, 1060, 1070}, kRequest1010Layout, 517, kAnswer1010Layout, 1116},
    {{1014}, kRequest1014Layout, 1442, kAnswer1010Layout, 1116},
    {{3010, 3011, 3050, 3051, 3080}, kRequest3010Layout, 386, kAnswer3010Layout, 669},
    {{3081}, kRequest3010Layout, 386, kAnswer3081Layout, 1520},
    {{4010, 4050, 4080}, kRequest4010Layout, 371, kAnswer4010Layout, 660},
    {{5010, 5050}, kRequest5010Layout, 382, kAnswer5010Layout, 641},
    {{6080}, kRequest6080Layout, 92, kAnswer6080Layout, 209},
    {{8020, 8021}, kRequest8020Layout, 457, kAnswer8020Layout, 532},
    {{8030, 8031}, kRequest8030Layout, 625, kAnswer8030Layout, 457},
    {{8036}, kRequest8036Layout, 625, kAnswer8036Layout, 354},
    {{8040, 8041, 8042, 8043}, kRequest8040Layout, 657, kAnswer8040Layout, 941},
    {{8046, 8047}, kRequest8046Layout, 917, kAnswer8046Layout, 946},
    {{8050, 8051}, kRequest8050Layout, 397, kAnswer8050Layout, 644},
    {{8066, 8067}, kRequest8066Layout, 1024, kAnswer8066Layout, 819},
    {{8071}, kRequest8071Layout, 67, kAnswer8071Layout, 558},
    {{8072}, kRequest8072Layout, 611, kAnswer8072Layout, 727},
    {{8080, 8081}, kRequest8080Layout, 233, kAnswer8080Layout, 553},
    {{8084}, kRequest8084Layout, 177, kAnswer8084Layout, 555},
    {{8099}, kRequest8099Layout, 1989, nullptr, 0},
};

// Like AuthRow but keyed by JOBKIND letters; every abil kind here has both a request and an answer
// layout.
struct AbilRow
{
    std::vector<std::string> kinds;
    const char* request;
    int requestWidth;
    const char* answer;
    int answerWidth;
};

// KC, DC and RC share one layout pair, and so do LG and UP.
const AbilRow kAbilRows[] = {
    {{"PC"}, kRequestPCLayout, 28, kAnswerPCLayout, 53},
    {{"KC", "DC", "RC"}, kRequestKCLayout, 3, kAnswerKCLayout, 70},
    {{"PS"}, kRequestPSLayout, 76, kAnswerPSLayout, 1558},
    {{"LG", "UP"}, kRequestLGLayout, 19, kAnswerLGLayout, 19},
    {{"PP"}, kRequestPPLayout, 277, kAnswerPPLayout, 19},
    {{"QC"}, kRequestQCLayout, 44, kAnswerQCLayout, 1043},
    {{"LC"}, kRequestLCLayout, 63, kAnswerLCLayout, 1026},
};

// ---- helpers ----

struct Field
{
    std::string name;
    int width;
    char kind; // ' ' required, 'b' blank-filled, 'z' zero-filled
};

// Splits on commas, then reads name, width and kind by stream extraction, which skips the blank
// after each comma. An item with only a name and width keeps kind ' ', so the field counts as
// required.
std::vector<Field> ParseLayout(const char* layout)
{
    std::vector<Field> fields;
    std::stringstream in(layout);
    std::string item;
    while (std::getline(in, item, ',')) {
        std::stringstream words(item);
        Field f{"", 0, ' '};
        std::string kind;
        words >> f.name >> f.width >> kind;
        if (!kind.empty())
            f.kind = kind[0];
        fields.push_back(f);
    }
    return fields;
}

// Total telegram width of a layout, compared with the stated width and with CJsonText::TableWidth.
int Sum(const std::vector<Field>& fields)
{
    int sum = 0;
    for (const Field& f : fields)
        sum += f.width;
    return sum;
}

// A value that differs from field to field and from position to position.
std::string Pattern(size_t index, int width)
{
    // 62 characters. Field i starts at 7*i mod 62 and moves on by one per position, so field 2 of
    // width 3 reads EFG. Because 7 and 62 share no factor, 62 consecutive fields all start
    // differently.
    static const char kChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string value;
    for (int j = 0; j < width; ++j)
        value += kChars[(index * 7 + static_cast<size_t>(j)) % 62];
    return value;
}

// Pads with blanks up to width; longer text is returned whole, not cut.
std::string Pad(std::string text, size_t width)
{
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    return text;
}

// JSON string content of a UTF-8 value, for bodies built here.
std::string Escape(const std::string& value)
{
    std::string out;
    for (char c : value) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (b < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", b);
            out += buf;
        } else {
            out += c;
        }
    }
    return out;
}

using Members = std::vector<std::pair<std::string, std::string>>;

// Builds a flat JSON object whose members are all strings, in the given order. The comma goes
// before every member except the first, which is detected by body still holding only the opening
// brace; duplicate names are written twice.
std::string BodyOf(const Members& members)
{
    std::string body = "{";
    for (const auto& [name, value] : members)
        body += (body.size() > 1 ? "," : "") + ("\"" + name + "\":\"" + Escape(value) + "\"");
    return body + "}";
}

// Turns a u8 literal into std::string bytes for use as JSON member values.
std::string U8(const char8_t* text)
{
    return reinterpret_cast<const char*>(text);
}

// A track the card checks accept: length 20, then the track with its "=".
const std::string kGoodTrack = "20" + std::string("1234567890123456=251");

// A complete request body for one code: every required member, every other optional member (parity
// 0 or 1 picks which; the rest are left to be filled), and the telegram the layout makes of it.
struct Request
{
    Members members;
    // The telegram the converter must produce, with absent optional fields already replaced by
    // their blank or zero fill.
    std::string telegram;
};

// MSGTYPE or JOBKIND gets the code, CR a carriage return, WCC Q and TRACK2DATA the good track
// padded to its width, all of them always present. Other fields take their Pattern value at full
// width. Optional fields alternate on a counter only they advance: parity 0 keeps the 1st, 3rd and
// so on, and parity 1 the 2nd, 4th and so on.
Request BuildRequest(const char* layout, const std::string& code, int parity = 0)
{
    Request r;
    int optional = 0;
    const std::vector<Field> fields = ParseLayout(layout);
    for (size_t i = 0; i < fields.size(); ++i) {
        const Field& f = fields[i];
        std::string value = Pattern(i, f.width);
        bool present = true;
        if (f.name == "MSGTYPE" || f.name == "JOBKIND")
            value = code;
        else if (f.name == "CR")
            value = "\r";
        else if (f.name == "WCC")
            value = "Q";
        else if (f.name == "TRACK2DATA")
            value = Pad(kGoodTrack, static_cast<size_t>(f.width));
        else if (f.kind != ' ')
            present = optional++ % 2 == parity;
        if (present) {
            r.members.emplace_back(f.name, value);
            r.telegram += value;
        } else {
            // An absent field must come out as its fill: zeros for z, blanks for b.
            r.telegram += std::string(static_cast<size_t>(f.width), f.kind == 'z' ? '0' : ' ');
        }
    }
    return r;
}

// Replaces the value of the first member with that name, or appends a new member when none has it.
void Set(Members& members, const std::string& name, const std::string& value)
{
    for (auto& m : members) {
        if (m.first == name) {
            m.second = value;
            return;
        }
    }
    members.emplace_back(name, value);
}

// Removes every member with that name.
void Remove(Members& members, const std::string& name)
{
    std::erase_if(members, [&](const auto& m) { return m.first == name; });
}

// An answer text ("S" + telegram) with distinct values, and the members it must become.
struct Answer
{
    std::string text;
    Members members;
};

// Lays out the answer in field order with ERROR_CHECK_RESULT S, MSGTYPE set to the code and the
// terminator a carriage return; every other field gets its Pattern value. The expected members
// pair each field name with exactly that slice.
Answer BuildAnswer(const char* layout, const std::string& code)
{
    Answer a;
    const std::vector<Field> fields = ParseLayout(layout);
    for (size_t i = 0; i < fields.size(); ++i) {
        const Field& f = fields[i];
        std::string value = Pattern(i, f.width);
        if (f.name == "ERROR_CHECK_RESULT")
            value = "S";
        else if (f.name == "MSGTYPE")
            value = code;
        else if (f.name == "CR" || f.name == "Cr")
            value = "\r";
        a.text += value;
        a.members.emplace_back(f.name, value);
    }
    return a;
}

// Reads the whole file as bytes; a file that cannot be opened reads as empty.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Every level logged under a fixed date, so a case can read what one conversion logged.
class JsonTextTest : public ::testing::Test
{
protected:
    // With the clock fixed, every log line of a run goes to the single file name that Log reads.
    void SetUp() override
    {
        qx::SetFixedNowLocal(2025, 1, 31, 9, 5, 7);
        SetLogThreshold(50);
    }
    // Restores the real clock so that later tests see the current time.
    void TearDown() override { qx::ResetClock(); }
    // Cases note the log's size before a call and read only what was appended after it, because
    // all cases share one log file.
    static std::string Log() { return ReadFile(LogFilePath("20250131")); }

    // Both calls the front end makes: size, then convert (reusing the parsed body).
    struct Conversion
    {
        // size comes from the size call and length from the conversion call; both stay 0 on a
        // refusal.
        int size = 0;
        int length = 0;
        std::string telegram;
        int errCode = 0;
        std::string errMsg;
    };
    // The size call (null output, last argument 1) fills params and records any error. Only when
    // it returns a size is the conversion called, with the same params and last argument 0. Its
    // error replaces the recorded one only when it returns 0.
    static Conversion Convert(const std::string& body, const char* path)
    {
        Conversion c;
        CJsonText json;
        Json::Value params;
        c.size = json.JsonToText(body, nullptr, path, params, 1);
        c.errCode = json.m_nErrCode;
        c.errMsg = json.m_strErrMsg;
        if (c.size > 0) {
            c.length = json.JsonToText(body, &c.telegram, path, params, 0);
            if (c.length == 0) {
                c.errCode = json.m_nErrCode;
                c.errMsg = json.m_strErrMsg;
            }
        }
        return c;
    }
};

} // namespace

// The error answer is 70 wide: 1 + 4 + 64 + 1.
TEST_F(JsonTextTest, EveryLayoutHasTheWidthsOfItsRecordFormat)
{
    EXPECT_EQ(Sum(ParseLayout(kAnswerErrorLayout)), 70);
    EXPECT_EQ(CJsonText::TableWidth(JsonErrorAnswerTable()), 70);
    // For every row, both the written layout's sum and each code's converter table must equal the
    // stated width, so an error in a layout written here or a change in a table each shows up.
    for (const AuthRow& row : kAuthRows) {
        SCOPED_TRACE(row.codes.front());
        // the layouts written here add up to the stated totals
        EXPECT_EQ(Sum(ParseLayout(row.request)), row.requestWidth);
        if (row.answer) {
            EXPECT_EQ(Sum(ParseLayout(row.answer)), row.answerWidth);
        }
        for (int code : row.codes) {
            SCOPED_TRACE(code);
            EXPECT_EQ(CJsonText::TableWidth(JsonAuthRequestTable(code)), row.requestWidth);
            if (row.answer)
                EXPECT_EQ(CJsonText::TableWidth(JsonAuthAnswerTable(code)), row.answerWidth);
            else
                EXPECT_EQ(JsonAuthAnswerTable(code), nullptr);
        }
    }
    for (const AbilRow& row : kAbilRows) {
        SCOPED_TRACE(row.kinds.front());
        EXPECT_EQ(Sum(ParseLayout(row.request)), row.requestWidth);
        EXPECT_EQ(Sum(ParseLayout(row.answer)), row.answerWidth);
        for (const std::string& kind : row.kinds) {
            EXPECT_EQ(CJsonText::TableWidth(JsonAbilRequestTable(kind)), row.requestWidth);
            EXPECT_EQ(CJsonText::TableWidth(JsonAbilAnswerTable(kind)), row.answerWidth);
        }
    }
    // Codes next to known ones, one past 8099, and 0 and 9999 have no table; empty, one-letter,
    // lower-case and unknown kinds have none either.
    for (int code : {0, 1000, 1011, 1013, 3012, 8044, 8099 + 1, 9999})
        EXPECT_EQ(JsonAuthRequestTable(code), nullptr) << code;
    for (const char* kind : {"", "P", "XX", "pc", "KD"})
        EXPECT_EQ(JsonAbilRequestTable(kind), nullptr) << kind;
}

TEST_F(JsonTextTest, RequestBodiesBecomeTheirTelegrams)
{
    struct Case
    {
        std::string name;
        const char* path;
        Members members;
        std::string telegram;
    };
    std::vector<Case> cases;
    // Each code is built once per parity, so every optional field of every layout is converted
    // both present and absent.
    for (const AuthRow& row : kAuthRows) {
        for (int code : row.codes) {
            for (int parity : {0, 1}) {
                Request r = BuildRequest(row.request, std::to_string(code), parity);
                cases.push_back({"auth " + std::to_string(code), kHttpPathAuth, r.members, r.telegram});
            }
        }
    }
    for (const AbilRow& row : kAbilRows) {
        for (const std::string& kind : row.kinds) {
            for (int parity : {0, 1}) {
                Request r = BuildRequest(row.request, kind, parity);
                cases.push_back({"abil " + kind, kHttpPathAbil, r.members, r.telegram});
            }
        }
    }
    // widths count CP949 bytes: eight syllables fill the 16-byte field
    cases.push_back({"hangul display text",
                     kHttpPathAbil,
                     {{"JOBKIND", "PC"}, {"AMOUNT", "000001004"}, {"DISPMSG", U8(u8"가나다라마바사아")}, {"CR", "\r"}},
                     // the syllables' CP949 bytes
                     "PC000001004\xB0\xA1\xB3\xAA\xB4\xD9\xB6\xF3\xB8\xB6\xB9\xD9\xBB\xE7\xBE\xC6\r"});
    // the path decides which selector counts; the other member is ignored
    cases.push_back(
        {"abil with MSGTYPE too", kHttpPathAbil, {{"MSGTYPE", "1010"}, {"JOBKIND", "RC"}, {"CR", "\r"}}, "RC\r"});
    // On the auth path the JOBKIND member is ignored. The 38-character 8084 header is followed by
    // blank SITEBIZNO, FILLER1 and FILLER2 (10 + 64 + 64) and then CR.
    cases.push_back({"auth with JOBKIND too",
                     kHttpPathAuth,
                     {{"JOBKIND", "PC"},
                      {"MSGTYPE", "8084"},
                      {"TID", "1234567890"},
                      {"MSGNO", "000000000001"},
                      {"TRANSTIME", "250131090507"},
                      {"CR", "\r"}},
                     std::string("80841234567890000000000001250131090507") + std::string(10 + 64 + 64, ' ') + "\r"});
    // absent optional number and text
    {
        // A parity-0 body for 1010, from which the optional SERVICE (z) and ADDINFO1 (b) are then
        // removed.
        Request r = BuildRequest(kRequest1010Layout, "1010");
        Remove(r.members, "SERVICE");
        Remove(r.members, "ADDINFO1");
        // SERVICE starts at 159, after MSGTYPE through TAX (4+10+12+12+1+100+2+9+9), and becomes
        // nine zeros.
        r.telegram.replace(4 + 10 + 12 + 12 + 1 + 100 + 2 + 9 + 9, 9, "000000000");
        // ADDINFO1 starts at 291, counted back from the 517 total past CR, SIGNKBN, RESERVED,
        // ADDINFO2 and its own 32 characters; it becomes blanks.
        r.telegram.replace(517 - 1 - 1 - 64 - 128 - 32, 32, std::string(32, ' '));
        cases.push_back({"absent SERVICE and ADDINFO1", kHttpPathAuth, r.members, r.telegram});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both calls must return the expected telegram's length and produce that telegram with no
        // error code.
        const Conversion r = Convert(BodyOf(c.members), c.path);
        EXPECT_EQ(r.size, static_cast<int>(c.telegram.size()));
        EXPECT_EQ(r.length, static_cast<int>(c.telegram.size()));
        EXPECT_EQ(r.telegram, c.telegram);
        EXPECT_EQ(r.errCode, 0);
    }
}

TEST_F(JsonTextTest, RefusedBodiesLogWhy)
{
    Request credit = BuildRequest(kRequest1010Layout, "1010");
    Members longTid = credit.members;
    Set(longTid, "TID", "12345678901");
    Members noAmount = credit.members;
    Remove(noAmount, "AMOUNT");
    std::string numberAmount = BodyOf(credit.members);
    // Replaces the ten characters of the quoted AMOUNT name with colon and opening quote, plus
    // nine digits, plus the closing quote, with the same name followed by a bare number.
    numberAmount.replace(numberAmount.find("\"AMOUNT\":\""), 10 + 9 + 1, "\"AMOUNT\":123456789");

    struct Case
    {
        const char* name;
        const char* path;
        std::string body;
        bool sizeFails; // refused by the size call already, else only by the conversion
        const char* log;
    };
    // Structure, selector, code and path errors already stop the size call. A member too long,
    // missing or not a string only stops the conversion, as sizeFails records for each case.
    const Case cases[] = {
        {"not JSON", kHttpPathAuth, "{\"MSGTYPE\":", true, "json 구조 오류"_cp},
        {"array", kHttpPathAuth, "[\"1010\"]", true, "json 구조 오류"_cp},
        {"string", kHttpPathAuth, "\"1010\"", true, "json 구조 오류"_cp},
        {"nested too deep", kHttpPathAuth, std::string(20000, '['), true, "json 구조 오류"_cp},
        {"no selector", kHttpPathAuth, "{\"TID\":\"1234567890\"}", true, "json 전문 구분자 없음 오류"_cp},
        {"selector not a string", kHttpPathAuth, "{\"MSGTYPE\":1010}", true, "json 전문 구분자 없음 오류"_cp},
        {"unknown code", kHttpPathAuth, "{\"MSGTYPE\":\"1011\"}", true, "전문 종류 오류 (1011)"_cp},
        {"short code", kHttpPathAuth, "{\"MSGTYPE\":\"101\"}", true, "전문 종류 오류 (101)"_cp},
        {"auth by JOBKIND only", kHttpPathAuth, "{\"JOBKIND\":\"PC\"}", true, "전문 종류 오류 (0)"_cp},
        {"unknown kind", kHttpPathAbil, "{\"JOBKIND\":\"XX\"}", true, "전문 종류 오류 (XX)"_cp},
        {"short kind", kHttpPathAbil, "{\"JOBKIND\":\"P\"}", true, "전문 종류 오류 (P)"_cp},
        {"other path", "/VelaBroker/Auth/", BodyOf(credit.members), true, "전문 API 오류 (/VelaBroker/Auth/)"_cp},
        {"line breaks in the path never reach the log", "/VelaBroker/x\r\n$[forged", BodyOf(credit.members), true,
         "전문 API 오류 (/VelaBroker/x??$[forged)"_cp},
        {"one byte too long", kHttpPathAuth, BodyOf(longTid), false, "TID 필드의 길이 11 입력 오류"_cp},
        {"one CP949 byte too long", kHttpPathAbil,
         BodyOf({{"JOBKIND", "PC"}, {"AMOUNT", "000001004"}, {"DISPMSG", U8(u8"가나다라마바사아!")}, {"CR", "\r"}}),
         false, "DISPMSG 필드의 길이 17 입력 오류"_cp},
        {"required member absent", kHttpPathAuth, BodyOf(noAmount), false, "AMOUNT 필드 없음 오류"_cp},
        {"required member a number", kHttpPathAuth, numberAmount, false, "AMOUNT 필드 없음 오류"_cp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t logged = Log().size();
        const Conversion r = Convert(c.body, c.path);
        if (c.sizeFails)
            EXPECT_EQ(r.size, 0);
        else
            EXPECT_GT(r.size, 0);
        EXPECT_EQ(r.length, 0);
        EXPECT_TRUE(r.telegram.empty());
        // None of these refusals sets the error code; only the log says why.
        EXPECT_EQ(r.errCode, 0);
        const std::string lines = Log().substr(logged);
        // Each expected line must end in CR LF; when it is missing, the appended log is printed
        // converted to UTF-8.
        EXPECT_NE(lines.find(std::string(c.log) + "\r\n"), std::string::npos) << qx::Cp949ToUtf8(lines);
        // A refusal during the conversion also logs the general structure line.
        if (!c.sizeFails) {
            EXPECT_NE(lines.find("json 구조 오류"_cp), std::string::npos);
        }
    }
}

TEST_F(JsonTextTest, CardDataChecks)
{
    struct Case
    {
        const char* name;
        int code;
        const char* wcc;     // nullptr: absent
        const char* track;   // nullptr: absent
        bool pad;            // track padded with blanks to its field
        const char* refusal; // nullptr: passes
    };
    const std::string good = kGoodTrack;
    // A track value is two length digits followed by the track. Lengths 01 to 40 pass while 00 and
    // 41 are refused, and the = must fall within the counted characters: in 051234= it is the
    // fifth of five, in 0512345= the sixth of five.
    const Case cases[] = {
        {"key-in credit", 1010, "K", good.c_str(), true, "신용카드 키인 거래 불가"_cp},
        {"key-in credit, no track", 1052, "K", nullptr, true, "신용카드 키인 거래 불가"_cp},
        {"key-in point with a good track", 3010, "K", good.c_str(), true, nullptr},
        {"key-in point, length 01", 3081, "K", "01=", true, nullptr},
        {"key-in point, length 00", 3010, "K", "00123=45", true, "카드번호 길이 오류"_cp},
        {"key-in cash receipt, length 41", 5010, "K", "411234567890=", true, "카드번호 길이 오류"_cp},
        {"swiped credit, length 41", 1010, "Q", "411234567890=", true, "카드번호 길이 오류"_cp},
        {"swiped credit, length 40", 1070, "A", "401234567890=", true, nullptr},
        {"credit without separator", 1010, "P", "201234567890123456", true, "카드번호 구분자 오류"_cp},
        {"separator just past the track", 1012, "O", "0512345=", true, "카드번호 구분자 오류"_cp},
        {"separator at the track's end", 1060, "O", "051234=", true, nullptr},
        {"separator beyond the value", 1050, "Q", "40123", false, "카드번호 구분자 오류"_cp},
        {"empty track", 1010, "Q", "", false, "카드번호 길이 오류"_cp},
        {"track absent", 1010, "Q", nullptr, true, nullptr},
        {"other entry mode", 1010, "S", "00", true, nullptr},
        {"two-letter entry mode", 1010, "QQ", "00", false, nullptr},
        {"membership swiped: only key-in is checked", 4010, "Q", "00", true, nullptr},
        {"membership key-in", 4050, "K", "00", true, "카드번호 길이 오류"_cp},
        {"no check for 1014", 1014, "K", nullptr, true, nullptr},
        {"WCC absent", 1010, nullptr, "00", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const char* layout = nullptr;
        // Finds the request layout for the case's code among kAuthRows.
        for (const AuthRow& row : kAuthRows) {
            for (int code : row.codes) {
                if (code == c.code)
                    layout = row.request;
            }
        }
        ASSERT_NE(layout, nullptr);
        Request r = BuildRequest(layout, std::to_string(c.code));
        // WCC and TRACK2DATA are removed and then added back only as the case gives them, so a
        // null entry means the member is missing from the body.
        Remove(r.members, "WCC");
        Remove(r.members, "TRACK2DATA");
        if (c.wcc)
            r.members.emplace_back("WCC", c.wcc);
        if (c.track)
            r.members.emplace_back("TRACK2DATA", c.pad ? Pad(c.track, 100) : c.track);
        const size_t logged = Log().size();
        const Conversion conv = Convert(BodyOf(r.members), kHttpPathAuth);
        // A failed card check stops the size call with 8202, gives the reason as the message and
        // logs a value-setting error line.
        if (c.refusal) {
            EXPECT_EQ(conv.size, 0);
            EXPECT_EQ(conv.errCode, 8202);
            EXPECT_EQ(conv.errMsg, std::string(c.refusal));
            EXPECT_NE(Log().substr(logged).find("전문 값 설정 오류"_cp), std::string::npos);
        } else {
            // A passing check must give a size and leave both the error code and the message
            // empty.
            EXPECT_GT(conv.size, 0);
            EXPECT_EQ(conv.errCode, 0);
            EXPECT_TRUE(conv.errMsg.empty());
            // every member of its width: the conversion goes through as well
            const bool fits = (!c.wcc || std::string(c.wcc).size() == 1) && (!c.track || c.pad);
            if (fits) {
                EXPECT_EQ(conv.length, conv.size);
            }
        }
    }
}

TEST_F(JsonTextTest, AnswersBecomeStrictJsonInLayoutOrder)
{
    struct Case
    {
        std::string name;
        const char* path;
        std::string request;
        std::string answer; // CP949
        Members members;    // UTF-8
    };
    std::vector<Case> cases;
    // An auth answer takes its layout from its own code, so the request is left empty; an abil
    // answer has no code, so the request (the kind plus CR) picks the layout.
    for (const AuthRow& row : kAuthRows) {
        if (!row.answer)
            continue;
        for (int code : row.codes) {
            Answer a = BuildAnswer(row.answer, std::to_string(code));
            cases.push_back({"auth " + std::to_string(code), kHttpPathAuth, "", a.text, a.members});
        }
    }
    for (const AbilRow& row : kAbilRows) {
        for (const std::string& kind : row.kinds) {
            Answer a = BuildAnswer(row.answer, "");
            cases.push_back({"abil " + kind, kHttpPathAbil, kind + "\r", a.text, a.members});
        }
    }
    // a refusal reads the same on every path, whatever was asked
    const std::string message = Pad(("HTTP json 전문 포맷 오류"_cp).str(), 64);
    const Members error = {{"ERROR_CHECK_RESULT", "E"},
                           {"ERROR_CHECK_CODE", "7104"},
                           {"ERROR_CHECK_MESSAGE", qx::Cp949ToUtf8(message)},
                           {"CR", "\r"}};
    cases.push_back({"error on auth", kHttpPathAuth, "1010", "E7104" + message + "\r", error});
    cases.push_back({"error on abil", kHttpPathAbil, "PC000001004", "E7104" + message + "\r", error});
    // An E answer is read through the 70-byte error layout even on a path that has no layouts of
    // its own.
    cases.push_back({"error on another path", "/other", "", "E7104" + message + "\r", error});
    // every byte a control byte: the size call still bounds the longest escapes
    cases.push_back({"control bytes only",
                     kHttpPathAuth,
                     "1010",
                     std::string(70, '\x01'),
                     {{"ERROR_CHECK_RESULT", "\x01"},
                      {"ERROR_CHECK_CODE", std::string(4, '\x01')},
                      {"ERROR_CHECK_MESSAGE", std::string(64, '\x01')},
                      {"CR", "\x01"}}});
    // the front end's simple answer to UP and LG
    cases.push_back(
        {"simple answer",
         kHttpPathAbil,
         "UP" + std::string(16, ' ') + "\r",
         "SF" + std::string(16, ' ') + "\r",
         {{"ERROR_CHECK_RESULT", "S"}, {"REQUEST", "F"}, {"RESERVED", std::string(16, ' ')}, {"CR", "\r"}}});
    // a short answer: the rest of the layout reads as blanks
    {
        // Ten bytes: the status, the code and five TID characters. Each later field takes its
        // slice, if there is one, padded with blanks, so TID reads 12345 plus five blanks and
        // every field past the text, CR included, is all blanks.
        const std::string text = "S1010"
                                 "12345";
        Members m;
        size_t at = 0;
        for (const Field& f : ParseLayout(kAnswer1010Layout)) {
            m.emplace_back(f.name, Pad(at < text.size() ? text.substr(at, f.width) : "", f.width));
            at += static_cast<size_t>(f.width);
        }
        cases.push_back({"short answer", kHttpPathAuth, "", text, m});
    }
    // quotes, backslashes and control bytes are escaped; a lead byte before them does not swallow them
    {
        std::string value = "a\"b\\c\r\n\t\b\f\x01\x1f\x7f";
        value += "\xB0\"";
        value += "\xB0\\";
        value += "\xB0\x01";
        // Padded to the 64-byte MESSAGE of the KC answer.
        value = Pad(value, 64);
        cases.push_back(
            {"escapes",
             kHttpPathAbil,
             "KC\r",
             "S9999" + value + "\r",
             {{"ERROR_CHECK_RESULT", "S"}, {"REPLY", "9999"}, {"MESSAGE", qx::Cp949ToUtf8(value)}, {"CR", "\r"}}});
    }
    // a Hangul character cut by the field's end still gives a readable answer
    {
        // 24 two-byte syllables make 48 bytes, and the lead byte of a 25th fills the 49-byte
        // CUSTINFO; where that byte was, the expected value ends in the UTF-8 replacement
        // character.
        std::string syllables;
        std::string utf8;
        for (int i = 0; i < 24; ++i) {
            syllables += "가"_cp;
            utf8 += U8(u8"가");
        }
        const std::string cut = syllables + std::string("가"_cp).substr(0, 1);
        cases.push_back(
            {"cut hangul",
             kHttpPathAbil,
             "PC000001004",
             "S49" + cut + "\r",
             {{"ERROR_CHECK_RESULT", "S"}, {"CUSTINOFLEN", "49"}, {"CUSTINFO", utf8 + "\xEF\xBF\xBD"}, {"CR", "\r"}}});
    }

    std::vector<std::string> utf8;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CJsonText json;
        std::string out;
        // Path and request pick the layout; the return value must equal the output's size.
        const int length = json.TextToJson(c.answer, &out, c.path, c.request);
        EXPECT_EQ(length, static_cast<int>(out.size()));
        EXPECT_GT(length, 0);
        // the size call gives room for the text and its terminating zero
        EXPECT_GE(json.TextToJson(c.answer, nullptr, c.path, c.request), length + 1);
        // All outputs are converted to UTF-8 and parsed in one batch, so parsed[i] belongs to
        // cases[i].
        utf8.push_back(qx::Cp949ToUtf8(out));
    }
    const std::vector<qx::test::JsonMembers> parsed = qx::test::StrictJsonObjects(utf8);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_TRUE(parsed[i].ok) << parsed[i].error << "\n" << utf8[i];
        // Members compare as an ordered list, so the JSON must keep the layout's field order.
        EXPECT_EQ(parsed[i].members, cases[i].members);
    }
    // no blank between the members
    CJsonText json;
    std::string out;
    // An LG request with an SS answer. The exact text shows no blank after the colons or commas,
    // and the carriage return written as the escape \r.
    json.TextToJson("SS" + std::string(16, ' ') + "\r", &out, kHttpPathAbil, "LG");
    EXPECT_EQ(out, "{\"ERROR_CHECK_RESULT\":\"S\",\"REQUEST\":\"S\",\"RESERVED\":\"" + std::string(16, ' ') +
                       "\",\"CR\":\"\\r\"}");
}

TEST_F(JsonTextTest, AnswersWithoutLayoutAreRefused)
{
    // A valid 1010 answer; the cases replace its first five bytes, the status and the code.
    const std::string credit = BuildAnswer(kAnswer1010Layout, "1010").text;
    struct Case
    {
        const char* name;
        const char* path;
        std::string request;
        std::string answer;
        const char* log; // nullptr: nothing asked
    };
    // Refused are: an answer code with no answer layout (1011, and 8099, which has only a request
    // layout), an answer too short to hold a code, unknown or too-short abil request kinds, and an
    // unknown path.
    const Case cases[] = {
        {"unknown answer code", kHttpPathAuth, "1010", "S1011" + credit.substr(5), "전문 종류 오류 (1011)"_cp},
        {"8099 answer code", kHttpPathAuth, "8099", "S8099" + credit.substr(5), "전문 종류 오류 (8099)"_cp},
        {"answer too short for a code", kHttpPathAuth, "1010", "S101", "전문 종류 오류 (101)"_cp},
        {"unknown request kind", kHttpPathAbil, "XX\r", "S0000", "전문 종류 오류 (XX)"_cp},
        {"request too short", kHttpPathAbil, "K", "S0000", "전문 종류 오류 (K)"_cp},
        {"other path", "/VelaBroker/Abil/x", "PC", "S0000", "전문 API 오류 (/VelaBroker/Abil/x)"_cp},
        {"no status", kHttpPathAuth, "1010", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t logged = Log().size();
        CJsonText json;
        std::string out = "untouched";
        // Both the size call and the conversion return 0 and leave the output string untouched.
        EXPECT_EQ(json.TextToJson(c.answer, nullptr, c.path, c.request), 0);
        EXPECT_EQ(json.TextToJson(c.answer, &out, c.path, c.request), 0);
        EXPECT_EQ(out, "untouched");
        // An empty answer is refused, and its log is not checked.
        if (c.log) {
            EXPECT_NE(Log().substr(logged).find(std::string(c.log) + "\r\n"), std::string::npos);
        }
    }
}
