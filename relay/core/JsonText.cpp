/*
 * Converts between the JSON bodies of the two HTTP paths and fixed-width CP949 telegrams, driven
 * by field tables that each end in an empty-named, negative-width sentinel. For a request,
 * JsonToText parses the body strictly, chooses the request table by the four-digit MSGTYPE on the
 * auth path or by the first two characters of JOBKIND on the abil path, runs the auth code's card
 * check, and lets ConvertMsgText join the fields at their exact widths. For an answer, TextToJson
 * chooses a table by the status character and the code or kind, and MakeJson cuts the text into
 * one flat object of strings. With a null out, both return a size instead.
 */
#include "relay/core/JsonText.h"

#include "platform/Cp949.h"
#include "relay/core/CommonFn.h"
#include "relay/core/Log.h"

#include <json/json.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

namespace {

// Field tables, one per telegram layout. Request kinds: required, blank-filled or zero-filled when
// absent; every answer field is kJsonAnswer and the answer tables start with the status character.

// error record answer, every path (70)
const JsonField kAnsError[] = {
    {"ERROR_CHECK_RESULT", 1, kJsonAnswer},
    {"ERROR_CHECK_CODE", 4, kJsonAnswer},
    {"ERROR_CHECK_MESSAGE", 64, kJsonAnswer},
    {"CR", 1, kJsonAnswer},
    {"", -1, -1},
};

// 1010, 1012, 1050, 1052, 1060, 1070 request (517)
const JsonField kReq1010[] = {
    {"MSGTYPE", 4, kJsonRequired},  {"TID", 10, kJsonRequired},
    {"MSGNO", 12, kJsonRequired},   {"TRANSTIME", 12, kJsonRequired},
    {"WCC", 1, kJsonBlank},         {"TRACK2DATA", 100, kJsonBlank},
    {"INSTALLMENT", 2, kJsonZero},  {"AMOUNT", 9, kJsonRequired},
    {"TAX", 9, kJsonRequired},      {"SERVICE", 9, kJsonZero},
    {"CURRENCY", 3, kJsonRequired}, {"TRANSDATE", 6, kJsonBlank},
    {"AUTHORITY", 12, kJsonBlank},  {"ORGAUTHNO", 12, kJsonBlank},
    {"EMV_FCDO", 3, kJsonBlank},    {"MEDIACODE", 2, kJsonBlank},
    {"SERVICECODE", 8, kJsonBlank}, {"NOTAX", 9, kJsonZero},
    {"PINNO", 18, kJsonBlank},      {"OILINFO", 24, kJsonBlank},
    {"SITEBIZNO", 10, kJsonBlank},  {"POSSERIALNO", 16, kJsonBlank},
    {"ADDINFO1", 32, kJsonBlank},   {"ADDINFO2", 128, kJsonBlank},
    {"RESERVED", 64, kJsonBlank},   {"SIGNKBN", 1, kJsonBlank},
    {"CR", 1, kJsonRequired},       {"", -1, -1},
};

// 1010, 1012, 1014, 1050, 1052, 1060, 1070 answer (1116)
const JsonField kAns1010[] = {
    {"ERROR_CHECK_RESULT", 1, kJsonAnswer},
    {"MSGTYPE", 4, kJsonAnswer},
    {"TID", 10, kJsonAnswer},
    {"MSGNO", 12, kJsonAnswer},
    {"SWVERSION", 10, kJsonAnswer},
    {"HWMODELNO", 10, kJsonAnswer},
    {"READERNO", 32, kJsonAnswer},
    {"TRANSTIME", 12, kJsonAnswer},
    {"FILLER", 5, kJsonAnswer},
    {"PKTYPE", 1, kJsonAnswer},
    {"REPLY", 4, kJsonAnswer},
    {"MESSAGE", 36, kJsonAnswer},
    {"MERCHANTNO", 15, kJsonAnswer},
    {"ISSUERCD", 4, kJsonAnswer},
    {"ISSUER", 20, kJsonAnswer},
    {"ACQUIERCD", 4, kJsonAnswer},
    {"ACQUIER", 20, kJsonAnswer},
    {"CARDKBN", 2, kJsonAnswer},
    {"ACQUIERKBN", 1, kJsonAnswer},
    {"EMV_FCDO", 1, kJsonAnswer},
    {"PRINTOPT", 1, kJsonAnswer},
    {"DCAMOUNT", 9, kJsonAnswer},
    {"EVENTPOINT", 9, kJsonAnswer},
    {"USEPOINT", 9, kJsonAnswer},
    {"TOTPOINT", 9, kJsonAnswer},
    {"GIFTBALANCE", 9, kJsonAnswer},
    {"CARDPOINT", 9, kJsonAnswer},
    {"POINTINFO", 60, kJsonAnswer},
    {"ADDINFO1", 16, kJsonAnswer},
    {"ADDINFO2", 64, kJsonAnswer},
    {"ADDINFO3", 128, kJsonAnswer},
    {"TRACK2DATA", 20, kJsonAnswer},
    {"PRINTMSG1", 28, kJsonAnswer},
    {"PRINTMSG2", 28, kJsonAnswer},
    {"PRINTMSG3", 28, kJsonAnswer},
    {"PRINTMSG4", 28, kJsonAnswer},
    {"PRINTMSG5", 28, kJsonAnswer},
    {"PRINTMSG6", 28, kJsonAnswer},
    {"EMV_REPLY", 400, kJsonAnswer},
    {"CR", 1, kJsonAnswer},
    {"", -1, -1},
};

// 1014 request (1442)
const JsonField kReq1014[] = {
    {"MSGTYPE", 4, kJsonRequired},
    {"TID", 10, kJsonRequired},
    {"MSGNO", 12, kJsonRequired},
    {"TRANSTIME", 12, kJsonRequired},
    {"WCC", 1, kJsonBlank},
    {"TRADEKIND", 1, kJsonRequired},
    {"QRCODEDATA", 1024, kJsonBlank},
    {"INSTALLMENT", 2, kJsonZero},
    {"AMOUNT", 9, kJsonRequired},
    {"TAX", 9, kJsonRequired},
    {"SERVICE", 9, kJsonZero},
    {"CURRENCY", 3, kJsonRequired},
    {"TRANSDATE", 6, kJsonBlank},
    {"AUTHORITY", 12, kJsonBlank},
    {"ORGAUTHNO", 12, kJsonBlank},
    {"EMV_FCDO", 3, kJsonBlank},
    {"MEDIACODE", 2, kJsonBlank},
    {"SERVICECODE", 8, kJsonBlank},
    {"NOTAX", 9, kJsonZero},
    {"PINNO", 18, kJsonBlank},
    {"OILINFO", 24, kJsonBlank},
    {"SITEBIZNO", 10, kJsonBlank},
    {"POSSERIALNO", 16, kJsonBlank},
    {"ADDINFO1", 32, kJsonBlank},
    {"ADDINFO2", 128, kJsonBlank},
    {"RESERVED", 64, kJsonBlank},
    {"SIGNKBN", 1, kJsonBlank},
    {"CR", 1, kJsonRequired},
    {"", -1, -1},
};

// 3010, 3011, 3050, 3051, 3080, 3081 request (386)
const JsonField kReq3010[] = {
    {"MSGTYPE", 4, kJsonRequired},  {"TID", 10, kJsonRequired},
    {"MSGNO", 12, kJsonRequired},   {"TRANSTIME", 12, kJsonRequired},
    {"WCC", 1, kJsonBlank},         {"TRACK2DATA", 100, kJsonBlank},
    {"TRANTYPE", 2, kJsonRequired}, {"AMOUNT", 9, kJsonRequired},
    {"USEPOINT", 9, kJsonRequired}, {"POINTTYPE", 2, kJsonBlank},
    {"TERMINALKBN", 2, kJsonBlank}, {"TRANSDATE", 6, kJsonBlank},
    {"AUTHORITY", 12, kJsonBlank},  {"PINNO", 18, kJsonBlank},
    {"SITEBIZNO", 10, kJsonBlank},  {"ADDINFO1", 16, kJsonBlank},
    {"ADDINFO2", 32, kJsonBlank},   {"ADDINFO3", 128, kJsonBlank},
    {"CR", 1, kJsonRequired},       {"", -1, -1},
};

// 3010, 3011, 3050, 3051, 3080 answer (669)
const JsonField kAns3010[] = {
    {"ERROR_CHECK_RESULT", 1, kJsonAnswer},
    {"MSGTYPE", 4, kJsonAnswer},
    {"TID", 10, kJsonAnswer},
    {"MSGNO", 12, kJsonAnswer},
    {"SWVERSION", 10, kJsonAnswer},
    {"HWMODELNO", 10, kJsonAnswer},
    {"READERNO", 32, kJsonAnswer},
    {"TRANSTIME", 12, kJsonAnswer},
    {"FILLER", 5, kJsonAnswer},
    {"PKTYPE", 1, kJsonAnswer},
    {"REPLY", 4, kJsonAnswer},
    {"MESSAGE", 36, kJsonAnswer},
    {"MERCHANTNO", 15, kJsonAnswer},
    {"ISSUERCD", 4, kJsonAnswer},
    {"ISSUER", 20, kJsonAnswer},
    {"RESERVEAMT", 9, kJsonAnswer},
    {"EVENTPOINT", 9, kJsonAnswer},
    {"USEPOINT", 9, kJsonAnswer},
    {"TOTPOINT", 9, kJsonAnswer},
    {"POINTINFO", 60, kJsonAnswer},
    {"ADDINFO1", 16, kJsonAnswer},
    {"ADDINFO2", 64, kJsonAnswer},
    {"ADDINFO3", 128, kJsonAnswer},
    {"TRACK2DATA", 20, kJsonAnswer},
    {"PRINTMSG1", 28, kJsonAnswer},
    {"PRINTMSG2", 28, kJsonAnswer},
    {"PRINTMSG3", 28, kJsonAnswer},
    {"PRINTMSG4", 28, kJsonAnswer},
    {"PRINTMSG5", 28, kJsonAnswer},
    {"PRINTMSG6", 28, kJsonAnswer},
    {"CR", 1, kJsonAnswer},
    {"", -1, -1},
};

// 3081 answer (1520)
const JsonField kAns3081[] = {
    {"ERROR_CHECK_RESULT", 1, kJsonAnswer},
    {"MSGTYPE", 4, kJsonAnswer},
    {"TID", 10, kJsonAnswer},
    {"MSGNO", 12, kJsonAnswer},
    {"SWVERSION", 10, kJsonAnswer},
    {"HWMODELNO", 10, kJsonAnswer},
    {"READERNO", 32, kJsonAnswer},
    {"TRANSTIME", 12, kJsonAnswer},
    {"FILLER", 5, kJsonAnswer},
    {"PKTYPE", 1, kJsonAnswer},
    {"REPLY", 4, kJsonAnswer},
    {"MESSAGE", 36, kJsonAnswer},
    {"RECEIPTMSG", 256, kJsonAnswer},
    {"RESERVED", 100, kJsonAnswer},
    {"MBCNT", 2, kJsonAnswer},
    {"MBINFLST", 1024, kJsonAnswer},
    {"CR", 1, kJsonAnswer},
    {"", -1, -1},
};

// 4010, 4050, 4080 request (371)
const JsonField kReq4010[] = {
    {"MSGTYPE", 4, kJsonRequired}, {"TID", 10, kJsonRequired},
    {"MSGNO", 12, kJsonRequired},  {"TRANSTIME", 12, kJsonRequired},
    {"WCC", 1, kJsonBlank},        {"TRACK2DATA", 100, kJsonBlank},
    {"AMOUNT", 9, kJsonRequired},  {"TRANSDATE", 6, kJsonBlank},
    {"AUTHORITY", 12, kJsonBlank}, {"PINNO", 18, kJsonBlank},
    {"SITEBIZNO", 10, kJsonBlank}, {"ADDINFO1", 16, kJsonBlank},
    {"ADDINFO2", 32, kJsonBlank},  {"ADDINFO3", 128, kJsonBlank},
    {"CR", 1, kJsonRequired},      {"", -1, -1},
};

// 4010, 4050, 4080 answer (660)
const JsonField kAns4010[] = {
    {"ERROR_CHECK_RESULT", 1, kJsonAnswer},
    {"MSGTYPE", 4, kJsonAnswer},
    {"TID", 10, kJsonAnswer},
    {"MSGNO", 12, kJsonAnswer},
    {"SWVERSION", 10, kJsonAnswer},
    {"HWMODELNO", 10, kJsonAnswer},
    {"READERNO", 32, kJsonAnswer},
    {"TRANSTIME", 12, kJsonAnswer},
    {"FILLER", 5, kJsonAnswer},
    {"PKTYPE", 1, kJsonAnswer},
    {"REPLY", 4, kJsonAnswer},
    {"MESSAGE", 36, kJsonAnswer},
    {"MERCHANTNO", 15, kJsonAnswer},
    {"ISSUERCD", 4, kJsonAnswer},
    {"ISSUER", 20, kJsonAnswer},
    {"DCAMOUNT", 9, kJsonAnswer},
    {"AMOUNT", 9, kJsonAnswer},
    {"BALANCE", 9, kJsonAnswer},
    {"POINTINFO", 60, kJsonAnswer},
    {"ADDINFO1", 16, kJsonAnswer},
    {"ADDINFO2", 64, kJsonAnswer},
    {"ADDINFO3", 128, kJsonAnswer},
    {"TRACK2DATA", 20, kJsonAnswer},
    {"PRINTMSG1", 28, kJsonAnswer},
    {"PRINTMSG2", 28, kJsonAnswer},
    {"PRINTMSG3", 28, kJsonAnswer},
    {"PRINTMSG4", 28, kJsonAnswer},
    {"PRINTMSG5", 28, kJsonAnswer},
    {"PRINTMSG6", 28, kJsonAnswer},
    {"CR", 1, kJsonAnswer},
    {"", -1, -1},
};

// 5010, 5050 request (382)
const JsonField kReq5010[] = {
    {"MSGTYPE", 4, kJsonRequired}, {"TID", 10, kJsonRequired},
    {"MSGNO", 12, kJsonRequired},  {"TRANSTIME", 12, kJsonRequired},
    {"WCC", 1, kJsonBlank},        {"TRACK2DATA", 100, kJsonBlank},
    {"AMOUNT", 9, kJsonRequired},  {"TAX", 9, kJsonRequired},
    {"SERVICE", 9, kJsonZero},     {"AUTH_TYPE", 1, kJsonRequired},
    {"TRANSDATE", 6, kJsonBlank},  {"AUTHORITY", 12, kJsonBlank},
    {"CANCELCODE", 1, kJsonBlank}, {"NOTAX", 9, kJsonZero},
    {"SITEBIZNO", 10, kJsonBlank}, {"ADDINFO1", 16, kJsonBlank},
    {"ADDINFO2", 32, kJsonBlank},  {"ADDINFO3", 128, kJsonBlank},
    {"CR", 1, kJsonRequired},      {"", -1, -1},
};

// 5010, 5050 answer (641)
const JsonField kAns5010[] = {
    {"ERROR_CHECK_RESULT", 1, kJsonAnswer},
    {"MSGTYPE", 4, kJsonAnswer},
    {"TID", 10, kJsonAnswer},
    {"MSGNO", 12, kJsonAnswer},
    {"SWVERSION", 10, kJsonAnswer},
    {"HWMODELNO", 10, kJsonAnswer},
    {"READERNO", 32, kJsonAnswer},
    {"TRANSTIME", 12, kJsonAnswer},
    {"FILLER", 5, kJsonAnswer},
    {"PKTYPE", 1, kJsonAnswer},
    {"REPLY", 4, kJsonAnswer},
    {"MESSAGE", 36, kJsonAnswer},
    {"TITLE", 20, kJsonAnswer},
    {"EVENTPOINT", 9, kJsonAnswer},
    {"USEPOINT", 9, kJsonAnswer},
    {"TOTPOINT", 9, kJsonAnswer},
    {"POINTINFO", 60, kJsonAnswer},
    {"ADDINFO1", 16, kJsonAnswer},
    {"ADDINFO2", 64, kJsonAnswer},
    {"ADDINFO3", 128, kJsonAnswer},
    {"TRACK2DATA", 20, kJsonAnswer},
    {"PRINTMSG1", 28, kJsonAnswer},
    {"PRINTMSG2", 28, kJsonAnswer},
    {"PRINTMSG3", 28, kJsonAnswer},
    {"PRINTMSG4", 28, kJsonAnswer},
    {"PRINTMSG5", 28, kJsonAnswer},
    {"PRINTMSG6", 28, kJsonAnswer},
    {"CR", 1, kJsonAnswer},
    {"", -1, -1},
};

// 6080 request (92)
const JsonField kReq6080[] = {
    {"MSGTYPE", 4, kJsonRequired},
    {"TID", 10, kJsonRequired},
    {"MSGNO", 12, kJsonRequired},
    {"TRANSTIME", 12, kJsonRequired},
    {"CHKNO", 16, kJsonRequired},
    {"CHKAMOUNT", 9, kJsonRequired},
    {"CHKORGDATE", 6, kJsonRequired},
    {"CHKPOS", 6, kJsonBlank},
    {"ADDINFO1", 16, kJsonBlank},
    {"CR", 1, kJsonRequired},
    {"", -1, -1},
};

// 6080 answer (209)
const JsonField kAns6080[] = {
    {"ERROR_CHECK_RESULT", 1, kJsonAnswer},
    {"MSGTYPE", 4, kJsonAnswer},
    {"TID", 10, kJsonAnswer},
    {"MSGNO", 12, kJsonAnswer},
    {"SWVERSION", 10, kJsonAnswer},
    {"HWMODELNO", 10, kJsonAnswer},
    {"READERNO", 32, kJsonAnswer},
    {"TRANSTIME", 12, kJsonAnswer},
    {"FILLER", 5, kJsonAnswer},
    {"PKTYPE", 1, kJsonAnswer},
    {"REPLY", 4, kJsonAnswer},
    {"MESSAGE", 36, kJsonAnswer},
    {"TRANSDATE", 12, kJsonAnswer},
    {"TRANSID", 12, kJsonAnswer},
    {"CHKNO", 16, kJsonAnswer},
    {"CHKAMOUNT", 9, kJsonAnswer},
    {"CHKORGDATE", 6, kJsonAnswer},
    {"ADDINFO1", 16, kJsonAnswer},
    {"CR", 1, kJsonAnswer},
    {"", -1, -1},
};

// 8020, 8021 request (457)
const JsonField kReq8020[] = {
    {"MSGTYPE", 4, kJsonRequired},    {"TID", 10, kJsonRequired},
    {"MSGNO", 12, kJsonRequired},     {"TRANSTIME", 12, kJsonRequired},
    {"WCC", 1, kJsonBlank},           {"TRACK2DATA", 24, kJsonBlank},
    {"INSTALLMENT", 2, kJsonZero},    {"AMOUNT", 12, kJsonRequired},
    {"TAX", 12, kJsonRequired},       {"SERVICE", 12, kJsonZero},
    {"TYPEKIND", 1, kJsonBlank},      {"ENURIAMT", 12, kJsonZero},
    {"DEVICEKIND", 1, kJsonRequired}, {"CURRENCY", 3, kJsonRequired},
    {"STORECODE", 12, kJsonBlank},    {"NOTAX", 12, kJsonZero},
    {"TRANSDATE", 8, kJsonBlank},     {"AUTHORITY", 15, kJsonBlank},
    {"POSSERIALNO", 16, kJsonBlank},  {"PRODUCTNM", 50, kJsonBlank},
    {"RESERVED1", 64, kJsonBlank},    {"RESERVED2", 128, kJsonBlank},
    {"POSRESERVED", 32, kJsonBlank},  {"SIGNKBN", 1, kJsonBlank},
    {"CR", 1, kJsonRequired},         {"", -1, -1},
};

// 8020, 8021 answer (532)
const JsonField kAns8020[] = {
    {"ERROR_CHECK_RESULT", 1, kJsonAnswer},
    {"MSGTYPE", 4, kJsonAnswer},
    {"TID", 10, kJsonAnswer},
    {"MSGNO", 12, kJsonAnswer},
    {"SWVERSION", 10, kJsonAnswer},
    {"HWMODELNO", 10, kJsonAnswer},
    {"READERNO", 32, kJsonAnswer},
    {"TRANSTIME", 12, kJsonAnswer},
    {"FILLER", 5, kJsonAnswer},
    {"PKTYPE", 1, kJsonAnswer},
    {"REPCODE", 4, kJsonAnswer},
    {"REPMSG", 60, kJsonAnswer},
    {"PAYKIND", 1, kJsonAnswer},
    {"PAYTOTAMT", 12, kJsonAnswer},
    {"DCAMOUNT", 9, kJsonAnswer},
    {"MERCHANTNO", 15, kJsonAnswer},
    {"ISSUERCD", 4, kJsonAnswer},
    {"ISSUER", 20, kJsonAnswer},
    {"ACQUIERCD", 4, kJsonAnswer},
    {"ACQUIER", 20, kJsonAnswer},
    {"CARDKBN", 2, kJsonAnswer},
    {"ACQUIERKBN", 1, kJsonAnswer},
    {"EVENTPOINT", 9, kJsonAnswer},
    {"USEPOINT", 9, kJsonAnswer},
    {"TOTPOINT", 9, kJsonAnswer},
    {"REMAINAMT", 9, kJsonAnswer},
    {"CARDPOINT", 9, kJsonAnswer},
    {"WCC", 1, kJsonAnswer},
    {"TRACK2DATA", 24, kJsonAnswer},
    {"PRINTDATA", 20, kJsonAnswer},
    {"RESERVED1", 64, kJsonAnswer},
    {"RESERVED2", 128, kJsonAnswer},
    {"CR", 1, kJsonAnswer},
    {"", -1, -1},
};

// 8030, 8031 request (625)
const JsonField kReq8030[] = {
    {"MSGTYPE", 4, kJsonRequired},    {"TID", 10, kJsonRequired},    {"MSGNO", 12, kJsonRequired},
    {"TRANSTIME", 12, kJsonRequired}, {"WCC", 1, kJsonBlank},        {"TRACK2DATA", 22, kJsonBlank},
    {"AMOUNT", 12, kJsonRequired},    {"TAX", 12, kJsonRequired},    {"SERVICE", 12, kJsonZero},
    {"ENURIAMT", 12, kJsonZero},      {"DEVICEKIND", 1, kJsonZero},  {"PAYKIND", 1, kJsonBlank},
    {"AUTHORITY", 15, kJsonBlank},    {"TRANSDATE", 6, kJsonBlank},  {"VANUNIQUENO", 12, kJsonBlank},
    {"POSRESERVED", 32, kJsonBlank},  {"RESERVED1", 64, kJsonBlank}, {"RESERVED2", 128, kJsonBlank},
    {"RESERVED3", 256, kJsonBlank},   {"CR", 1, kJsonRequired},      {"", -1, -1},
};

// 8030, 8031 answer (457)
const JsonField kAns8030[] = {
    {"ERROR_CHECK_RESULT", 1, kJsonAnswer},
    {"MSGTYPE", 4, kJsonAnswer},
    {"TID", 10, kJsonAnswer},
    {"MSGNO", 12, kJsonAnswer},
    {"SWVERSION", 10, kJsonAnswer},
    {"HWMODELNO", 10, kJsonAnswer},
    {"READERNO", 32, kJsonAnswer},
    {"TRANSTIME", 12, kJsonAnswer},
    {"FILLER", 5, kJsonAnswer},
    {"PKTYPE", 1, kJsonAnswer},
    {"REPCODE", 4, kJsonAnswer},
    {"REPMSG", 60, kJsonAnswer},
    {"PAYKIND", 1, kJsonAnswer},
    {"PAYTOTAMT", 12, kJsonAnswer},
    {"WCC", 1, kJsonAnswer},
    {"TRACK2DATA", 22, kJsonAnswer},
    {"MONEYREAMT", 12, kJsonAnswer},
    {"ACCOUNTCODE", 3, kJsonAnswer},
    {"RECEIPTPRINT", 22, kJsonAnswer},
    {"ACCOUNTNM", 30, kJsonAnswer},
    {"RESERVED1", 64, kJsonAnswer},
    {"RESERVED2", 128, kJsonAnswer},
    {"CR", 1, kJsonAnswer},
    {"", -1, -1},
};

// 8036 request (625)
const JsonField kReq8036[] = {
    {"MSGTYPE", 4, kJsonRequired},    {"TID", 10, kJsonRequired},      {"MSGNO", 12, kJsonRequired},
    {"TRANSTIME", 12, kJsonRequired}, {"WCC", 1, kJsonBlank},          {"TRACK2DATA", 22, kJsonBlank},
    {"AMOUNT", 12, kJsonRequired},    {"TAX", 12, kJsonRequired},      {"SERVICE", 12, kJsonZero},
    {"ENURIAMT", 12, kJsonZero},      {"AUTHKIND", 1, kJsonRequired},  {"PAYKIND", 1, kJsonRequired},
    {"AUTHORITY", 15, kJsonRequired}, {"TRANSDATE", 6, kJsonRequired}, {"RECEIPTNO", 12, kJsonRequired},
    {"POSRESERVED", 32, kJsonBlank},  {"RESERVED1", 64, kJsonBlank},   {"RESERVED2", 128, kJsonBlank},
    {"RESERVED3", 256, kJsonBlank},   {"CR", 1, kJsonRequired},        {"", -1, -1},
};

// 8036 answer (354)
const JsonField kAns8036[] = {
    {"ERROR_CHECK_RESULT", 1, kJsonAnswer},
    {"MSGTYPE", 4, kJsonAnswer},
    {"TID", 10, kJsonAnswer},
    {"MSGNO", 12, kJsonAnswer},
    {"SWVERSION", 10, kJsonAnswer},
    {"HWMODELNO", 10, kJsonAnswer},
    {"READERNO", 32, kJsonAnswer},
    {"TRANSTIME", 12, kJsonAnswer},
    {"FILLER", 5, kJsonAnswer},
    {"PKTYPE", 1, kJsonAnswer},
    {"REPCODE", 4, kJsonAnswer},
    {"REPMSG", 60, kJsonAnswer},
    {"RESERVED1", 64, kJsonAnswer},
    {"RESERVED2", 128, kJsonAnswer},
    {"CR", 1, kJsonAnswer},
    {"", -1, -1},
};

// 8040, 8041, 8042, 8043 request (657)
const JsonField kReq8040[] = {
    {"MSGTYPE", 4, kJsonRequired},   {"TID", 10, kJsonRequired},
    {"MSGNO", 12, kJsonRequired},    {"TRANSTIME", 12, kJsonRequired},
    {"BARCODETYPE", 1, kJsonBlank},  {"BARCODEDATA", 24, kJsonBlank},
    {"AMOUNT", 12, kJsonRequired},   {"TAX", 12, kJsonRequired},
    {"SERVICE", 12, kJsonZero},      {"DEVICETYPE", 1, kJsonRequired},
    {"CURRENCY", 3, kJsonRequired},  {"SHOPCODE", 12, kJsonBlank},
    {"NOTAX", 12, kJsonZero},        {"TRANSDATE", 8, kJsonBlank},
    {"AUTHORITY", 10, kJsonBlank},   {"CANCELTYPE", 1, kJsonBlank},
    {"CANCELREASON", 2, kJsonBlank}, {"MSGOPTION", 12, kJsonBlank},
    {"POSADDINFO", 64, kJsonBlank},  {"RESERVED", 432, kJsonBlank},
    {"CR", 1, kJsonRequired},        {"", -1, -1},
};

// 8040, 8041, 8042, 8043 answer (941)
const JsonField kAns8040[] = {
    {"ERROR_CHECK_RESULT", 1, kJsonAnswer},
    {"MSGTYPE", 4, kJsonAnswer},
    {"TID", 10, kJsonAnswer},
    {"MSGNO", 12, kJsonAnswer},
    {"SWVERSION", 10, kJsonAnswer},
    {"HWMODELNO", 10, kJsonAnswer},
    {"READERNO", 32, kJsonAnswer},
    {"TRANSTIME", 12, kJsonAnswer},
    {"FILLER", 5, kJsonAnswer},
    {"PKTYPE", 1, kJsonAnswer},
    {"REPLY", 4, kJsonAnswer},
    {"MESSAGE", 36, kJsonAnswer},
    {"PAYMENTTYPE", 1, kJsonAnswer},
    {"VANUNIQUENO", 12, kJsonAnswer},
    {"AMOUNT", 12, kJsonAnswer},
    {"DISCOUNT", 12, kJsonAnswer},
    {"ISSUERCD", 4, kJsonAnswer},
    {"ISSUER", 20, kJsonAnswer},
    {"ACQUIERCD", 4, kJsonAnswer},
    {"ACQUIER", 20, kJsonAnswer},
    {"CARDNUM", 100, kJsonAnswer},
    {"TRID", 16, kJsonAnswer},
    {"CARDPREFIX", 8, kJsonAnswer},
    {"MEMBERBARCODE", 16, kJsonAnswer},
    {"MEMBERNUM", 20, kJsonAnswer},
    {"NOTIFICATION", 50, kJsonAnswer},
    {"RESERVED", 470, kJsonAnswer},
    {"BARCODETYPE", 1, kJsonAnswer},
    {"BARCODEDATA", 37, kJsonAnswer},
    {"CR", 1, kJsonAnswer},
    {"", -1, -1},
};

// 8046, 8047 request (917)
const JsonField kReq8046[] = {
    {"MSGTYPE", 4, kJsonRequired},    {"TID", 10, kJsonRequired},      {"MSGNO", 12, kJsonRequired},
    {"TRANSTIME", 12, kJsonRequired}, {"BARCODETYPE", 1, kJsonBlank},  {"BARCODEDATA", 24, kJsonBlank},
    {"AMOUNT", 12, kJsonRequired},    {"TAX", 12, kJsonRequired},      {"SERVICE", 12, kJsonZero},
    {"DEVICETYPE", 1, kJsonRequired}, {"CURRENCY", 3, kJsonRequired},  {"SHOPODERCODE", 12, kJsonRequired},
    {"NOTAX", 12, kJsonZero},         {"TRANSDATE", 6, kJsonBlank},    {"AUTHORITY", 12, kJsonBlank},
    {"CANCELTYPE", 1, kJsonBlank},    {"CANCELREASON", 2, kJsonBlank}, {"BRANDNAME", 256, kJsonBlank},
    {"RESERVED", 512, kJsonBlank},    {"CR", 1, kJsonRequired},        {"", -1, -1},
};

// 8046, 8047 answer (946)
const JsonField kAns8046[] = {
    {"ERROR_CHECK_RESULT", 1, kJsonAnswer},
    {"MSGTYPE", 4, kJsonAnswer},
    {"TID", 10, kJsonAnswer},
    {"MSGNO", 12, kJsonAnswer},
    {"SWVERSION", 10, kJsonAnswer},
    {"HWMODELNO", 10, kJsonAnswer},
    {"READERNO", 32, kJsonAnswer},
    {"TRANSTIME", 12, kJsonAnswer},
    {"FILLER", 5, kJsonAnswer},
    {"PKTYPE", 1, kJsonAnswer},
    {"REPLY", 4, kJsonAnswer},
    {"MESSAGE", 36, kJsonAnswer},
    {"AMOUNT", 12, kJsonAnswer},
    {"ISSUERCD", 4, kJsonAnswer},
    {"ISSUER", 20, kJsonAnswer},
    {"ACQUIERCD", 4, kJsonAnswer},
    {"ACQUIER", 20, kJsonAnswer},
    {"SHOPODERCODE", 12, kJsonAnswer},
    {"ALILOGINID", 64, kJsonAnswer},
    {"ALIUSERID", 64, kJsonAnswer},
    {"CURRENCYCODE", 3, kJsonAnswer},
    {"EXCHANGERATE", 17, kJsonAnswer},
    {"DEALAMOUNT", 12, kJsonAnswer},
    {"WALLETID", 64, kJsonAnswer},
    {"RESERVED", 512, kJsonAnswer},
    {"CR", 1, kJsonAnswer},
    {"", -1, -1},
};

// 8050, 8051 request (397)
const JsonField kReq8050[] = {
    {"MSGTYPE", 4, kJsonRequired},
    {"TID", 10, kJsonRequired},
    {"MSGNO", 12, kJsonRequired},
    {"TRANSTIME", 12, kJsonRequired},
    {"WCC", 1, kJsonBlank},
    {"TRACK2DATA", 100, kJsonBlank},
    {"PAYMENTTYPE", 3, kJsonRequired},
    {"AMOUNT", 12, kJsonRequired},
    {"TAX", 12, kJsonRequired},
    {"SERVICE", 12, kJsonZero},
    {"TRANSDATE", 6, kJsonBlank},
    {"AUTHORITY", 12, kJsonBlank},
    {"NOTAXAMT", 12, kJsonZero},
    {"SITEBIZNO", 10, kJsonBlank},
    {"STORERANDOMDATA", 50, kJsonBlank},
    {"RESERVED1", 64, kJsonBlank},
    {"RESERVED2", 64, kJsonBlank},
    {"CR", 1, kJsonRequired},
    {"", -1, -1},
};

// 8050, 8051 answer (644)
const JsonField kAns8050[] = {
    {"ERROR_CHECK_RESULT", 1, kJsonAnswer},
    {"MSGTYPE", 4, kJsonAnswer},
    {"TID", 10, kJsonAnswer},
    {"MSGNO", 12, kJsonAnswer},
    {"SWVERSION", 10, kJsonAnswer},
    {"HWMODELNO", 10, kJsonAnswer},
    {"READERNO", 32, kJsonAnswer},
    {"TRANSTIME", 12, kJsonAnswer},
    {"FILLER", 5, kJsonAnswer},
    {"PKTYPE", 1, kJsonAnswer},
    {"REPCODE", 4, kJsonAnswer},
    {"REPMSG", 36, kJsonAnswer},
    {"MERCHANTNO", 15, kJsonAnswer},
    {"ISSUERCD", 4, kJsonAnswer},
    {"ISSUERNM", 20, kJsonAnswer},
    {"ACQUIERCD", 4, kJsonAnswer},
    {"ACQUIERNM", 20, kJsonAnswer},
    {"REFUNDAMOUNT", 12, kJsonAnswer},
    {"STOREFEES", 12, kJsonAnswer},
    {"ORGANCODE", 3, kJsonAnswer},
    {"USERORGCODE", 20, kJsonAnswer},
    {"SUBORGCODE", 10, kJsonAnswer},
    {"SPECNUM", 20, kJsonAnswer},
    {"ADDINFO", 20, kJsonAnswer},
    {"STORERANDOMDATA", 50, kJsonAnswer},
    {"RESERVED1", 64, kJsonAnswer},
    {"RESERVED2", 64, kJsonAnswer},
    {"PRINTMSG1", 28, kJsonAnswer},
    {"PRINTMSG2", 28, kJsonAnswer},
    {"PRINTMSG3", 28, kJsonAnswer},
    {"PRINTMSG4", 28, kJsonAnswer},
    {"PRINTMSG5", 28, kJsonAnswer},
    {"PRINTMSG6", 28, kJsonAnswer},
    {"CR", 1, kJsonAnswer},
    {"", -1, -1},
};

// 8066, 8067 request (1024)
const JsonField kReq8066[] = {
    {"MSGTYPE", 4, kJsonRequired},
    {"TID", 10, kJsonRequired},
    {"MSGNO", 12, kJsonRequired},
    {"TRANSTIME", 12, kJsonRequired},
    {"WCC", 1, kJsonBlank},
    {"TRACK2DATA", 30, kJsonBlank},
    {"AMOUNT", 12, kJsonZero},
    {"TAX", 12, kJsonZero},
    {"SERVICE", 12, kJsonZero},
    {"PAYKIND", 3, kJsonRequired},
    {"DEVICETYPE", 1, kJsonRequired},
    {"CURRENCY", 3, kJsonRequired},
    {"SHOPODERCODE", 12, kJsonRequired},
    {"NOTAX", 12, kJsonZero},
    {"EXCHANGERATE", 24, kJsonBlank},
    {"SITEBIZNO", 10, kJsonBlank},
    {"TRANSDATE", 6, kJsonBlank},
    {"AUTHORITY", 12, kJsonBlank},
    {"CANCELTYPE", 1, kJsonBlank},
    {"CANCELREASON", 2, kJsonBlank},
    {"BRANDNAME", 256, kJsonBlank},
    {"RESERVED", 512, kJsonBlank},
    {"POSRESERVED", 64, kJsonBlank},
    {"CR", 1, kJsonRequired},
    {"", -1, -1},
};

// 8066, 8067 answer (819)
const JsonField kAns8066[] = {
    {"ERROR_CHECK_RESULT", 1, kJsonAnswer},
    {"MSGTYPE", 4, kJsonAnswer},
    {"TID", 10, kJsonAnswer},
    {"MSGNO", 12, kJsonAnswer},
    {"SWVERSION", 10, kJsonAnswer},
    {"HWMODELNO", 10, kJsonAnswer},
    {"READERNO", 32, kJsonAnswer},
    {"TRANSTIME", 12, kJsonAnswer},
    {"FILLER", 5, kJsonAnswer},
    {"PKTYPE", 1, kJsonAnswer},
    {"REPLY", 4, kJsonAnswer},
    {"MESSAGE", 36, kJsonAnswer},
    {"AMOUNT", 12, kJsonAnswer},
    {"CUSTPAYAMT", 12, kJsonAnswer},
    {"CUPONAMT", 12, kJsonAnswer},
    {"ENURIAMT", 12, kJsonAnswer},
    {"ISSUERCD", 4, kJsonAnswer},
    {"ISSUER", 20, kJsonAnswer},
    {"ACQUIERCD", 4, kJsonAnswer},
    {"ACQUIER", 20, kJsonAnswer},
    {"SHOPODERCODE", 12, kJsonAnswer},
    {"PAYKIND", 3, kJsonAnswer},
    {"WCC", 1, kJsonAnswer},
    {"TRACK2DATA", 30, kJsonAnswer},
    {"EXCHANGEINFO", 27, kJsonAnswer},
    {"RESERVED", 512, kJsonAnswer},
    {"CR", 1, kJsonAnswer},
    {"", -1, -1},
};

// 8071 request (67)
const JsonField kReq8071[] = {
    {"MSGTYPE", 4, kJsonRequired},     {"TID", 10, kJsonRequired},
    {"MSGNO", 12, kJsonRequired},      {"TRANSTIME", 12, kJsonRequired},
    {"EQUIPKBN", 1, kJsonRequired},    {"SERIALCHK", 1, kJsonRequired},
    {"BUSINESSNO", 10, kJsonRequired}, {"FILLER", 16, kJsonBlank},
    {"CR", 1, kJsonRequired},          {"", -1, -1},
};

// 8071 answer (558)
const JsonField kAns8071[] = {
    {"ERROR_CHECK_RESULT", 1, kJsonAnswer},
    {"MSGTYPE", 4, kJsonAnswer},
    {"TID", 10, kJsonAnswer},
    {"MSGNO", 12, kJsonAnswer},
    {"SWVERSION", 10, kJsonAnswer},
    {"HWMODELNO", 10, kJsonAnswer},
    {"READERNO", 32, kJsonAnswer},
    {"TRANSTIME", 12, kJsonAnswer},
    {"FILLER", 5, kJsonAnswer},
    {"PKTYPE", 1, kJsonAnswer},
    {"REP_CODE", 4, kJsonAnswer},
    {"REP_MSG", 36, kJsonAnswer},
    {"SITEBIZNO", 10, kJsonAnswer},
    {"SHOPNAME", 30, kJsonAnswer},
    {"SHOPADDR", 100, kJsonAnswer},
    {"SHOPOWNER", 10, kJsonAnswer},
    {"SHOPTEL", 14, kJsonAnswer},
    {"ADMINNAME", 30, kJsonAnswer},
    {"ADMINTEL", 14, kJsonAnswer},
    {"IPADDR", 15, kJsonAnswer},
    {"PORTNO", 5, kJsonAnswer},
    {"ADDINFO1", 64, kJsonAnswer},
    {"ADDINFO2", 64, kJsonAnswer},
    {"ADDINFO3", 64, kJsonAnswer},
    {"CR", 1, kJsonAnswer},
    {"", -1, -1},
};

// 8072 request (611)
const JsonField kReq8072[] = {
    {"MSGTYPE", 4, kJsonRequired},      {"TID", 10, kJsonRequired},
    {"MSGNO", 12, kJsonRequired},       {"TRANSTIME", 12, kJsonRequired},
    {"BUSINESSNO", 10, kJsonRequired},  {"POSDEVICENO", 42, kJsonBlank},
    {"SITESTARTDAY", 8, kJsonRequired}, {"RESERVED", 512, kJsonBlank},
    {"CR", 1, kJsonRequired},           {"", -1, -1},
};

// 8072 answer (727)
const JsonField kAns8072[] = {
    {"ERROR_CHECK_RESULT", 1, kJsonAnswer},
    {"MSGTYPE", 4, kJsonAnswer},
    {"TID", 10, kJsonAnswer},
    {"MSGNO", 12, kJsonAnswer},
    {"SWVERSION", 10, kJsonAnswer},
    {"HWMODELNO", 10, kJsonAnswer},
    {"READERNO", 32, kJsonAnswer},
    {"TRANSTIME", 12, kJsonAnswer},
    {"FILLER", 5, kJsonAnswer},
    {"PKTYPE", 1, kJsonAnswer},
    {"REPCODE", 4, kJsonAnswer},
    {"REPMSG", 36, kJsonAnswer},
    {"POSNATURALNO", 16, kJsonAnswer},
    {"BUSINESSNO", 10, kJsonAnswer},
    {"POSDEVICENO", 42, kJsonAnswer},
    {"CROSCHKTYPE", 1, kJsonAnswer},
    {"SITESTARTDAY", 8, kJsonAnswer},
    {"RESERVED", 512, kJsonAnswer},
    {"CR", 1, kJsonAnswer},
    {"", -1, -1},
};

// 8080, 8081 request (233)
const JsonField kReq8080[] = {
    {"MSGTYPE", 4, kJsonRequired}, {"TID", 10, kJsonRequired},
    {"MSGNO", 12, kJsonRequired},  {"TRANSTIME", 12, kJsonRequired},
    {"AMOUNT", 9, kJsonRequired},  {"TAX", 9, kJsonRequired},
    {"SERVICE", 9, kJsonZero},     {"PASSWDFLAG", 2, kJsonRequired},
    {"TRANSDATE", 6, kJsonBlank},  {"AUTHORITY", 12, kJsonBlank},
    {"NOTAXAMT", 9, kJsonZero},    {"SITEBIZNO", 10, kJsonBlank},
    {"FILLER1", 64, kJsonBlank},   {"FILLER2", 64, kJsonBlank},
    {"CR", 1, kJsonRequired},      {"", -1, -1},
};

// 8080, 8081 answer (553)
const JsonField kAns8080[] = {
    {"ERROR_CHECK_RESULT", 1, kJsonAnswer},
    {"MSGTYPE", 4, kJsonAnswer},
    {"TID", 10, kJsonAnswer},
    {"MSGNO", 12, kJsonAnswer},
    {"SWVERSION", 10, kJsonAnswer},
    {"HWMODELNO", 10, kJsonAnswer},
    {"READERNO", 32, kJsonAnswer},
    {"TRANSTIME", 12, kJsonAnswer},
    {"FILLER", 5, kJsonAnswer},
    {"PKTYPE", 1, kJsonAnswer},
    {"REPCODE", 4, kJsonAnswer},
    {"REPMSG", 36, kJsonAnswer},
    {"SHOPNO", 15, kJsonAnswer},
    {"SHOPCODE", 4, kJsonAnswer},
    {"ISSCODE", 3, kJsonAnswer},
    {"ISSNAME", 20, kJsonAnswer},
    {"BUYCODE", 3, kJsonAnswer},
    {"BUYNAME", 20, kJsonAnswer},
    {"ACCOUNTNO", 20, kJsonAnswer},
    {"SHOPTELNO", 14, kJsonAnswer},
    {"SHOPNAME", 20, kJsonAnswer},
    {"FILLER1", 64, kJsonAnswer},
    {"FILLER2", 64, kJsonAnswer},
    {"PRINTMSG1", 28, kJsonAnswer},
    {"PRINTMSG2", 28, kJsonAnswer},
    {"PRINTMSG3", 28, kJsonAnswer},
    {"PRINTMSG4", 28, kJsonAnswer},
    {"PRINTMSG5", 28, kJsonAnswer},
    {"PRINTMSG6", 28, kJsonAnswer},
    {"Cr", 1, kJsonAnswer},
    {"", -1, -1},
};

// 8084 request (177)
const JsonField kReq8084[] = {
    {"MSGTYPE", 4, kJsonRequired},    {"TID", 10, kJsonRequired},    {"MSGNO", 12, kJsonRequired},
    {"TRANSTIME", 12, kJsonRequired}, {"SITEBIZNO", 10, kJsonBlank}, {"FILLER1", 64, kJsonBlank},
    {"FILLER2", 64, kJsonBlank},      {"CR", 1, kJsonRequired},      {"", -1, -1},
};

// 8084 answer (555)
const JsonField kAns8084[] = {
    {"ERROR_CHECK_RESULT", 1, kJsonAnswer},
    {"MSGTYPE", 4, kJsonAnswer},
    {"TID", 10, kJsonAnswer},
    {"MSGNO", 12, kJsonAnswer},
    {"SWVERSION", 10, kJsonAnswer},
    {"HWMODELNO", 10, kJsonAnswer},
    {"READERNO", 32, kJsonAnswer},
    {"TRANSTIME", 12, kJsonAnswer},
    {"FILLER", 5, kJsonAnswer},
    {"PKTYPE", 1, kJsonAnswer},
    {"REPCODE", 4, kJsonAnswer},
    {"REPMSG", 36, kJsonAnswer},
    {"SHOPNO", 15, kJsonAnswer},
    {"SHOPCODE", 4, kJsonAnswer},
    {"ISSCODE", 3, kJsonAnswer},
    {"ISSNAME", 20, kJsonAnswer},
    {"SIGNAMT", 1, kJsonAnswer},
    {"MODEAMT", 12, kJsonAnswer},
    {"OUTAMT", 12, kJsonAnswer},
    {"ACCOUNTNO", 20, kJsonAnswer},
    {"SHOPTELNO", 14, kJsonAnswer},
    {"SHOPNAME", 20, kJsonAnswer},
    {"FILLER1", 64, kJsonAnswer},
    {"FILLER2", 64, kJsonAnswer},
    {"PRINTMSG1", 28, kJsonAnswer},
    {"PRINTMSG2", 28, kJsonAnswer},
    {"PRINTMSG3", 28, kJsonAnswer},
    {"PRINTMSG4", 28, kJsonAnswer},
    {"PRINTMSG5", 28, kJsonAnswer},
    {"PRINTMSG6", 28, kJsonAnswer},
    {"CR", 1, kJsonAnswer},
    {"", -1, -1},
};

// 8099 request (1989)
const JsonField kReq8099[] = {
    {"MSGTYPE", 4, kJsonRequired},    {"TID", 10, kJsonRequired},
    {"MSGNO", 12, kJsonRequired},     {"TRANSTIME", 12, kJsonRequired},
    {"WCC", 1, kJsonBlank},           {"TRACK2DATA", 1024, kJsonBlank},
    {"TRADEKIND", 4, kJsonRequired},  {"INSTALLMENT", 2, kJsonZero},
    {"AMOUNT", 9, kJsonRequired},     {"TAX", 9, kJsonRequired},
    {"SERVICE", 9, kJsonZero},        {"MEDIACODE", 3, kJsonBlank},
    {"CARDCONTAINIC", 1, kJsonBlank}, {"CURRENCY", 3, kJsonRequired},
    {"AUTHORITY", 15, kJsonBlank},    {"TRANSDATE", 6, kJsonBlank},
    {"VANUNIQUENO", 12, kJsonBlank},  {"PAYKIND", 1, kJsonBlank},
    {"NOTAX", 9, kJsonZero},          {"SITEBIZNO", 10, kJsonBlank},
    {"POSRESERVED", 64, kJsonBlank},  {"PRODUCTNM", 50, kJsonBlank},
    {"RESERVED1", 78, kJsonBlank},    {"RESERVED2", 128, kJsonBlank},
    {"RESERVED3", 256, kJsonBlank},   {"RESERVED4", 256, kJsonBlank},
    {"CR", 1, kJsonRequired},         {"", -1, -1},
};

// PC request (28)
const JsonField kReqPC[] = {
    {"JOBKIND", 2, kJsonRequired},
    {"AMOUNT", 9, kJsonRequired},
    {"DISPMSG", 16, kJsonBlank},
    {"CR", 1, kJsonRequired},
    {"", -1, -1},
};

// PC answer (53)
const JsonField kAnsPC[] = {
    {"ERROR_CHECK_RESULT", 1, kJsonAnswer},
    {"CUSTINOFLEN", 2, kJsonAnswer},
    {"CUSTINFO", 49, kJsonAnswer},
    {"CR", 1, kJsonAnswer},
    {"", -1, -1},
};

// KC, DC, RC request (3)
const JsonField kReqKC[] = {
    {"JOBKIND", 2, kJsonRequired},
    {"CR", 1, kJsonRequired},
    {"", -1, -1},
};

// KC, DC, RC answer (70)
const JsonField kAnsKC[] = {
    {"ERROR_CHECK_RESULT", 1, kJsonAnswer},
    {"REPLY", 4, kJsonAnswer},
    {"MESSAGE", 64, kJsonAnswer},
    {"CR", 1, kJsonAnswer},
    {"", -1, -1},
};

// PS request (76)
const JsonField kReqPS[] = {
    {"JOBKIND", 2, kJsonRequired}, {"AMOUNT", 9, kJsonRequired},
    {"DISPMSG1", 16, kJsonBlank},  {"DISPMSG2", 16, kJsonBlank},
    {"DISPMSG3", 16, kJsonBlank},  {"DISPMSG4", 16, kJsonBlank},
    {"CR", 1, kJsonRequired},      {"", -1, -1},
};

// PS answer (1558)
const JsonField kAnsPS[] = {
    {"ERROR_CHECK_RESULT", 1, kJsonAnswer}, {"PRODUCTINFO", 16, kJsonAnswer}, {"SIGNLEN", 4, kJsonAnswer},
    {"SIGNDATA", 1536, kJsonAnswer},        {"CR", 1, kJsonAnswer},           {"", -1, -1},
};

// LG, UP request (19)
const JsonField kReqLG[] = {
    {"JOBKIND", 2, kJsonRequired},
    {"RESERVED", 16, kJsonBlank},
    {"CR", 1, kJsonRequired},
    {"", -1, -1},
};

// LG, UP answer (19)
const JsonField kAnsLG[] = {
    {"ERROR_CHECK_RESULT", 1, kJsonAnswer},
    {"REQUEST", 1, kJsonAnswer},
    {"RESERVED", 16, kJsonAnswer},
    {"CR", 1, kJsonAnswer},
    {"", -1, -1},
};

// PP request (277)
const JsonField kReqPP[] = {
    {"JOBKIND", 2, kJsonRequired}, {"CTIME", 2, kJsonRequired}, {"MSG1", 64, kJsonBlank},
    {"MSG2", 64, kJsonBlank},      {"MSG3", 64, kJsonBlank},    {"MSG4", 64, kJsonBlank},
    {"RESERVED", 16, kJsonBlank},  {"CR", 1, kJsonRequired},    {"", -1, -1},
};

// PP answer (19)
const JsonField kAnsPP[] = {
    {"ERROR_CHECK_RESULT", 1, kJsonAnswer},
    {"PRINTCHK", 1, kJsonAnswer},
    {"RESERVED", 16, kJsonAnswer},
    {"CR", 1, kJsonAnswer},
    {"", -1, -1},
};

// QC request (44)
const JsonField kReqQC[] = {
    {"JOBKIND", 2, kJsonRequired}, {"AMOUNT", 9, kJsonRequired}, {"RESERVED1", 16, kJsonBlank},
    {"RESERVED2", 16, kJsonBlank}, {"CR", 1, kJsonRequired},     {"", -1, -1},
};

// QC answer (1043)
const JsonField kAnsQC[] = {
    {"ERROR_CHECK_RESULT", 1, kJsonAnswer},
    {"WCC", 1, kJsonAnswer},
    {"QRCODELEN", 4, kJsonAnswer},
    {"QRCODEDATA", 1020, kJsonAnswer},
    {"RESERVED", 16, kJsonAnswer},
    {"CR", 1, kJsonAnswer},
    {"", -1, -1},
};

// LC request (63)
const JsonField kReqLC[] = {
    {"JOBKIND", 2, kJsonRequired}, {"REQDATETIME", 12, kJsonRequired}, {"RESERVED1", 16, kJsonBlank},
    {"RESERVED2", 32, kJsonBlank}, {"CR", 1, kJsonRequired},           {"", -1, -1},
};

// LC answer (1026)
const JsonField kAnsLC[] = {
    {"ERROR_CHECK_RESULT", 1, kJsonAnswer},
    {"STATUS", 1, kJsonAnswer},
    {"DEVCNT", 2, kJsonAnswer},
    {"DEVINOF", 305, kJsonAnswer},
    {"RESERVED", 716, kJsonAnswer},
    {"CR", 1, kJsonAnswer},
    {"", -1, -1},
};

// Which check JsonToText runs on a request's members before converting them: kA for the 1010
// group, kB for the 3xxx, 4xxx and 5xxx codes, kNone for every other code and for the whole abil
// path.
enum class CardCheck { kNone, kA, kB };

// One auth-path message code with its request layout, its answer layout and its card check;
// several codes share a layout pair, e.g. 1010 and 1012 both use kReq1010 and kAns1010.
struct AuthLayout
{
    // Compared with the number made of the first four characters of MSGTYPE (requests) or of the
    // four characters after the status character (answers).
    int code;
    const JsonField* request;
    const JsonField* answer; // nullptr: no answer of that code
    CardCheck check;
};

// Searched front to back by FindAuth; each code appears once, so the first match is the only one.
// 1014 has its own request layout but shares kAns1010, while 3081 shares kReq3010 and has its own
// answer layout.
const AuthLayout kAuthLayouts[] = {
    {1010, kReq1010, kAns1010, CardCheck::kA},
    {1012, kReq1010, kAns1010, CardCheck::kA},
    {1050, kReq1010, kAns1010, CardCheck::kA},
    {1052, kReq1010, kAns1010, CardCheck::kA},
    {1060, kReq1010, kAns1010, CardCheck::kA},
    {1070, kReq1010, kAns1010, CardCheck::kA},
    {1014, kReq1014, kAns1010, CardCheck::kNone},
    {3010, kReq3010, kAns3010, CardCheck::kB},
    {3011, kReq3010, kAns3010, CardCheck::kB},
    {3050, kReq3010, kAns3010, CardCheck::kB},
    {3051, kReq3010, kAns3010, CardCheck::kB},
    {3080, kReq3010, kAns3010, CardCheck::kB},
    {3081, kReq3010, kAns3081, CardCheck::kB},
    {4010, kReq4010, kAns4010, CardCheck::kB},
    {4050, kReq4010, kAns4010, CardCheck::kB},
    {4080, kReq4010, kAns4010, CardCheck::kB},
    {5010, kReq5010, kAns5010, CardCheck::kB},
    {5050, kReq5010, kAns5010, CardCheck::kB},
    {6080, kReq6080, kAns6080, CardCheck::kNone},
    {8020, kReq8020, kAns8020, CardCheck::kNone},
    {8021, kReq8020, kAns8020, CardCheck::kNone},
    {8030, kReq8030, kAns8030, CardCheck::kNone},
    {8031, kReq8030, kAns8030, CardCheck::kNone},
    {8036, kReq8036, kAns8036, CardCheck::kNone},
    {8040, kReq8040, kAns8040, CardCheck::kNone},
    {8041, kReq8040, kAns8040, CardCheck::kNone},
    {8042, kReq8040, kAns8040, CardCheck::kNone},
    {8043, kReq8040, kAns8040, CardCheck::kNone},
    {8046, kReq8046, kAns8046, CardCheck::kNone},
    {8047, kReq8046, kAns8046, CardCheck::kNone},
    {8050, kReq8050, kAns8050, CardCheck::kNone},
    {8051, kReq8050, kAns8050, CardCheck::kNone},
    {8066, kReq8066, kAns8066, CardCheck::kNone},
    {8067, kReq8066, kAns8066, CardCheck::kNone},
    {8071, kReq8071, kAns8071, CardCheck::kNone},
    {8072, kReq8072, kAns8072, CardCheck::kNone},
    {8080, kReq8080, kAns8080, CardCheck::kNone},
    {8081, kReq8080, kAns8080, CardCheck::kNone},
    {8084, kReq8084, kAns8084, CardCheck::kNone},
    // its answers carry their own codes and convert by them
    {8099, kReq8099, nullptr, CardCheck::kNone},
};

// One abil-path job kind (two characters and a zero byte) with its request and answer layouts; no
// card check applies on this path.
struct AbilLayout
{
    // Compared as a C string against a two-character view, so the zero byte never takes part in
    // the match.
    char kind[3];
    const JsonField* request;
    const JsonField* answer;
};

// "KC", "DC" and "RC" share one request and one answer layout, as do "LG" and "UP"; every entry
// here has an answer table.
const AbilLayout kAbilLayouts[] = {
    {"PC", kReqPC, kAnsPC}, {"KC", kReqKC, kAnsKC}, {"DC", kReqKC, kAnsKC}, {"RC", kReqKC, kAnsKC},
    {"PS", kReqPS, kAnsPS}, {"LG", kReqLG, kAnsLG}, {"UP", kReqLG, kAnsLG}, {"PP", kReqPP, kAnsPP},
    {"QC", kReqQC, kAnsQC}, {"LC", kReqLC, kAnsLC},
};

// The entry of a listed code, or nullptr for any other number, including 0.
const AuthLayout* FindAuth(int code)
{
    for (const AuthLayout& layout : kAuthLayouts) {
        if (layout.code == code)
            return &layout;
    }
    return nullptr;
}

// By the first two characters; nullptr for a shorter kind.
const AbilLayout* FindAbil(std::string_view jobKind)
{
    // Only the first two characters count: "PCX" finds "PC", while an empty or one-character kind
    // is refused here.
    if (jobKind.size() < 2)
        return nullptr;
    for (const AbilLayout& layout : kAbilLayouts) {
        if (jobKind.substr(0, 2) == layout.kind)
            return &layout;
    }
    return nullptr;
}

// True only for the sentinel, which needs both the empty name and the negative width; every table
// walk here stops on it, so a table without it would run past its end.
bool IsEnd(const JsonField* field)
{
    return field->name[0] == '\0' && field->width < 0;
}

// Lengths go out as int return values and log arguments; above INT_MAX the result saturates rather
// than turning negative.
int ClampToInt(std::size_t n)
{
    return n > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

// The track check of both card checks: the first two characters (by their low four bits) give the
// track's length N, and its "=" must sit within the track, i.e. among the first N + 2 characters.
// A missing character counts as 0. Returns nullptr when the track passes, else the refusal text.
const char* TrackRefusal(const std::string& track)
{
    // Only the low four bits of each character count, so the ASCII digit '3' (0x33) gives 3; a
    // track starting "37" gives n = 37, while one starting "45" gives 45 and is refused for being
    // over 40.
    const int high = track.size() > 0 ? (static_cast<unsigned char>(track[0]) & 0x0F) : 0;
    const int low = track.size() > 1 ? (static_cast<unsigned char>(track[1]) & 0x0F) : 0;
    const int n = high * 10 + low;
    // An empty track gives n = 0 and is refused with the length text, as is a track whose first
    // two characters both have zero low bits.
    if (n == 0 || n > 40)
        return "카드번호 길이 오류"_cp;
    // never past the value's own end
    const std::size_t limit = std::min(static_cast<std::size_t>(n) + 2, track.size());
    // With n = 16 the "=" must sit before index 18; find returns npos when there is none, and npos
    // is never below the limit, so a track with no "=" at all is refused with the separator text.
    if (track.find('=') >= limit)
        return "카드번호 구분자 오류"_cp;
    // nullptr tells both card checks that the track passed.
    return nullptr;
}

// One answer value as JSON string content: the escapes JSON requires, every other byte as it is
// (CP949 trail bytes are never a quote, a backslash or a control byte).
void AppendEscaped(std::string& out, std::string_view value)
{
    static const char kHex[] = "0123456789abcdef";
    for (char c : value) {
        // Kept unsigned so that bytes 0x80 and above, such as CP949 lead and trail bytes, compare
        // as large values and are never taken for control bytes.
        const unsigned char b = static_cast<unsigned char>(c);
        // JSON's short escapes come first (all but the optional \/), each as two characters.
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (b < 0x20) {
                out += "\\u00";
                out += kHex[b >> 4];
                out += kHex[b & 0x0F];
            } else {
                out += c;
            }
            break;
        }
    }
}

// The longest escape (\u00XX) per byte of a value.
constexpr int kMaxEscapedWidth = 6;

} // namespace

// nullptr for a code that is not listed.
const JsonField* JsonAuthRequestTable(int code)
{
    const AuthLayout* layout = FindAuth(code);
    return layout ? layout->request : nullptr;
}

// nullptr for an unlisted code and also for 8099, whose entry has no answer table.
const JsonField* JsonAuthAnswerTable(int code)
{
    const AuthLayout* layout = FindAuth(code);
    return layout ? layout->answer : nullptr;
}

// Looked up by the kind's first two characters, as FindAbil matches them.
const JsonField* JsonAbilRequestTable(std::string_view jobKind)
{
    const AbilLayout* layout = FindAbil(jobKind);
    return layout ? layout->request : nullptr;
}

// Chosen by the request's kind, because the abil answer tables hold no kind field of their own.
const JsonField* JsonAbilAnswerTable(std::string_view jobKind)
{
    const AbilLayout* layout = FindAbil(jobKind);
    return layout ? layout->answer : nullptr;
}

// One table for both paths; TextToJson uses it whenever an answer's status character is not 'S'.
const JsonField* JsonErrorAnswerTable()
{
    return kAnsError;
}

namespace {

// Client text for a log line: control bytes would break the line (or forge the next one).
std::string LogSafe(std::string_view text)
{
    // The text is cut to 128 bytes before the scan, so a long path or kind from the client adds at
    // most that much to a log line.
    constexpr std::size_t kMaxLogged = 128;
    std::string safe(text.substr(0, kMaxLogged));
    // DEL and every byte below 0x20 become '?', including CR and LF, which would otherwise start a
    // new line in the log.
    for (char& c : safe)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return safe;
}

// A "/" outside every string: a comment, which the JSON reader skips inside objects even in its
// strict mode. No "/" can stand outside a string in JSON.
bool HasComment(std::string_view body)
{
    // The only state is whether the scan stands inside a string; braces and brackets are not
    // tracked.
    bool inString = false;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (inString) {
            // A backslash skips the byte after it, so an escaped quote does not end the string; in
            // "a\"/b" the "/" stays inside the string and is not reported.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '/') {
            // Outside a string a "/" can only begin a comment (or be invalid JSON anyway), so the
            // body is refused either way.
            return true;
        }
    }
    return false;
}

} // namespace

CJsonText::CJsonText() = default;

CJsonText::~CJsonText() = default;

// Returns the telegram's length with *out set, or, with out null, the request table's full width
// without converting; 0 on any failure. With parse == 1 the body is read into params; with any
// other value params is taken as the caller already filled it and body is not looked at.
int CJsonText::JsonToText(std::string_view body, std::string* out, std::string_view path, Json::Value& params,
                          int parse)
{
    // Cleared first so that a refusal from an earlier call does not stick to this one; afterwards
    // only a card check sets them, so a 0 return with m_nErrCode still 0 is a structure or table
    // failure.
    m_nErrCode = 0;
    m_strErrMsg.clear();
    try {
        if (parse == 1) {
            // params is emptied before the parse and again after a failure, so the caller never
            // sees a half-read object.
            params = Json::Value();
            // Strict: a comment, text after the object or a member given twice is refused rather
            // than read in some way the page may not have meant (the last AMOUNT would win).
            Json::CharReaderBuilder builder;
            Json::CharReaderBuilder::strictMode(&builder.settings_);
            // The reader takes the strict settings that were just written into the builder, so the
            // settings must be set before this line.
            std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
            std::string errors;
            // An empty view may carry a null data pointer; "" gives the reader a valid begin and
            // end of equal value.
            const char* begin = body.empty() ? "" : body.data();
            // Both tests must pass: the comment scan catches what the strict reader would still
            // skip inside objects.
            if (HasComment(body) || !reader->parse(begin, begin + body.size(), &params, &errors)) {
                params = Json::Value();
                QXLOG('E', "CJsonText::JsonToText", "json 구조 오류"_cp);
                return 0;
            }
        }
        // members are looked up by name: only an object has them
        if (!params.isObject()) {
            QXLOG('E', "CJsonText::JsonToText", "json 구조 오류"_cp);
            return 0;
        }

        std::string msgType;
        std::string jobKind;
        // Both members are read; a value that is not a string counts as absent, and a body with
        // neither member is refused before the path is looked at.
        const bool hasMsgType = GetJsonString(params, "MSGTYPE", msgType);
        const bool hasJobKind = GetJsonString(params, "JOBKIND", jobKind);
        if (!hasMsgType && !hasJobKind) {
            QXLOG('E', "CJsonText::JsonToText", "json 전문 구분자 없음 오류"_cp);
            return 0;
        }

        const JsonField* table = nullptr;
        CardCheck check = CardCheck::kNone;
        if (path == kHttpPathAuth) {
            // The code is read from at most four characters; a shorter MSGTYPE is refused on the
            // next line whatever number it reads as, so "101" never finds a code.
            const int code = GFDigitsToInt(msgType.data(), static_cast<int>(std::min<std::size_t>(msgType.size(), 4)));
            // A body that carries only JOBKIND reaches this line with an empty MSGTYPE and is
            // refused.
            const AuthLayout* layout = msgType.size() >= 4 ? FindAuth(code) : nullptr;
            if (!layout) {
                QXLOG('E', "CJsonText::JsonToText", "전문 종류 오류 (%d)"_cp, code);
                return 0;
            }
            // The card check is taken from the same entry; abil requests keep kNone.
            table = layout->request;
            check = layout->check;
        } else if (path == kHttpPathAbil) {
            // A body that carries only MSGTYPE reaches this line with an empty kind, and FindAbil
            // refuses it.
            const AbilLayout* layout = FindAbil(jobKind);
            if (!layout) {
                // Only the two characters that FindAbil compared go to the log, cleaned of control
                // bytes.
                const std::string kind = LogSafe(std::string_view(jobKind).substr(0, 2));
                QXLOG('E', "CJsonText::JsonToText", "전문 종류 오류 (%s)"_cp, kind.c_str());
                return 0;
            }
            table = layout->request;
        } else {
            // The path comes from the client, so it is cut and cleaned like the kind before it is
            // logged.
            const std::string text = LogSafe(path);
            QXLOG('E', "CJsonText::JsonToText", "전문 API 오류 (%s)"_cp, text.c_str());
            return 0;
        }

        // A failed card check leaves its code and text in m_nErrCode and m_strErrMsg for the
        // caller, besides the log line.
        if ((check == CardCheck::kA && !CheckCardA(params)) || (check == CardCheck::kB && !CheckCardB(params))) {
            QXLOG('E', "CJsonText::JsonToText", "전문 값 설정 오류"_cp);
            return 0;
        }

        // With no out, the width comes from the table alone and member lengths are not checked, so
        // a conversion of the same body can still fail.
        if (!out)
            return TableWidth(table);
        std::string telegram;
        // Converted into a local string, so *out changes only once the whole telegram has been
        // built.
        const int length = ConvertMsgText(params, table, telegram);
        // ConvertMsgText returns 0 for a missing required member or a present member of the wrong
        // length.
        if (length <= 0) {
            QXLOG('E', "CJsonText::JsonToText", "json 구조 오류"_cp);
            return 0;
        }
        *out = std::move(telegram);
        return length;
    } catch (const std::exception&) {
        // jsoncpp throws on a body nested too deep, and on lookups in values of the wrong type
        QXLOG('E', "CJsonText::JsonToText", "json 구조 오류"_cp);
        return 0;
    }
}

// answer begins with its status character. Returns the JSON's length with *out set, or, with out
// null, an upper bound on its size plus one (JsonWidth); 0 for an empty answer, an unknown code or
// kind, an unknown path, or an exception. request is the request's job kind and is read only on
// the abil path.
int CJsonText::TextToJson(std::string_view answer, std::string* out, std::string_view path, std::string_view request)
{
    try {
        // Without a status character there is nothing to choose a table by.
        if (answer.empty())
            return 0;
        const JsonField* table = nullptr;
        if (answer[0] != 'S') {
            // a refusal gets a readable error answer whatever path the request came on
            table = JsonErrorAnswerTable();
        } else if (path == kHttpPathAuth) {
            // The code is the four characters after the status character: "S1010..." gives 1010;
            // an answer shorter than five characters yields fewer than four and finds no table.
            const std::string_view codeText = answer.substr(1, 4);
            const int code = GFDigitsToInt(codeText.data(), static_cast<int>(codeText.size()));
            // 8099 finds no answer table here; its answers are chosen by the code that their own
            // text carries.
            table = codeText.size() == 4 ? JsonAuthAnswerTable(code) : nullptr;
            if (!table) {
                QXLOG('E', "CJsonText::TextToJson", "전문 종류 오류 (%d)"_cp, code);
                return 0;
            }
        } else if (path == kHttpPathAbil) {
            // A refusal never reaches this line, so the abil answer tables are used only for 'S'
            // answers.
            table = JsonAbilAnswerTable(request);
            if (!table) {
                const std::string kind = LogSafe(request.substr(0, 2));
                QXLOG('E', "CJsonText::TextToJson", "전문 종류 오류 (%s)"_cp, kind.c_str());
                return 0;
            }
        } else {
            const std::string text = LogSafe(path);
            QXLOG('E', "CJsonText::TextToJson", "전문 API 오류 (%s)"_cp, text.c_str());
            return 0;
        }
        // JsonWidth is a bound for sizing a buffer, not the length MakeJson will return.
        if (!out)
            return JsonWidth(table);
        std::string json;
        // MakeJson refuses nothing: a short answer is padded, and text beyond the layout is
        // dropped.
        const int length = MakeJson(table, answer, json);
        *out = std::move(json);
        return length;
    } catch (const std::exception&) {
        return 0;
    }
}

// True only for a string member of an object; numbers, null, arrays and objects count as absent,
// so ConvertMsgText fills or refuses them like a missing member. On false, out is left as it was.
bool CJsonText::GetJsonString(const Json::Value& value, const char* name, std::string& out)
{
    if (!value.isObject())
        return false;
    // find takes the name with an explicit end and returns nullptr for a missing member, adding
    // nothing to the object.
    const Json::Value* member = value.find(name, name + std::strlen(name));
    if (!member || !member->isString())
        return false;
    // Widths are then counted in CP949 bytes, so each Hangul syllable counts two toward its
    // field's width.
    out = qx::Utf8ToCp949(member->asString());
    return true;
}

// Sums the widths up to the sentinel; a null table gives 0. For kReqKC that is 2 + 1 = 3, the
// figure in its heading.
int CJsonText::TableWidth(const JsonField* table)
{
    int width = 0;
    for (const JsonField* field = table; field && !IsEnd(field); ++field)
        width += field->width;
    return width;
}

// Walks the table once, in order, appending one piece per field; out is replaced only when every
// field succeeds, and the returned length then equals TableWidth(table). Unlike TableWidth, this
// does not test table for null.
int CJsonText::ConvertMsgText(const Json::Value& value, const JsonField* table, std::string& out)
{
    std::string telegram;
    for (const JsonField* field = table; !IsEnd(field); ++field) {
        std::string member;
        if (GetJsonString(value, field->name, member)) {
            // present members are neither cut nor filled
            if (member.size() != static_cast<std::size_t>(field->width)) {
                // The logged length is the member's CP949 byte count, which is what the width is
                // checked against.
                QXLOG('E', "CJsonText::ConvertMsgText", "%s 필드의 길이 %d 입력 오류"_cp, field->name,
                      ClampToInt(member.size()));
                return 0;
            }
            // The member is appended exactly as converted, so a width counted in CP949 bytes keeps
            // every later field at its offset.
            telegram += member;
        } else if (field->kind == kJsonBlank) {
            telegram.append(static_cast<std::size_t>(field->width), ' ');
        } else if (field->kind == kJsonZero) {
            telegram.append(static_cast<std::size_t>(field->width), '0');
        } else {
            QXLOG('E', "CJsonText::ConvertMsgText", "%s 필드 없음 오류"_cp, field->name);
            return 0;
        }
    }
    out = std::move(telegram);
    return ClampToInt(out.size());
}

// Returns an upper bound for MakeJson's output plus a zero byte, counting six per field for the
// quotes, colon and comma and six bytes per value byte. For kAnsKC: 2 + (18 + 6 + 6) + (5 + 24 +
// 6) + (7 + 384 + 6) + (2 + 6 + 6) = 478.
int CJsonText::JsonWidth(const JsonField* table)
{
    // "{" and a terminating zero, then per field "name":"value", (the last comma made "}"), each value
    // at its longest escaped form
    int size = 2;
    for (const JsonField* field = table; !IsEnd(field); ++field)
        size += static_cast<int>(std::strlen(field->name)) + kMaxEscapedWidth * field->width + 6;
    return size;
}

// Cuts text into consecutive fields by width, with position advancing by each width even past the
// text's end; text beyond the last field is dropped. For kAnsKC and "S0000OK": "S", "0000", then
// "OK" with 62 spaces, then CR as one space.
int CJsonText::MakeJson(const JsonField* table, std::string_view text, std::string& out)
{
    std::string json = "{";
    std::size_t position = 0;
    for (const JsonField* field = table; !IsEnd(field); ++field) {
        // Widths here are never negative, since the loop stops at the sentinel before reaching its
        // -1.
        const std::size_t width = static_cast<std::size_t>(field->width);
        // a short answer: what is missing of the layout reads as blanks
        const std::string_view value = position < text.size() ? text.substr(position, width) : std::string_view();
        json += '"';
        // Field names are appended without escaping; they come only from the tables above.
        json += field->name;
        json += "\":\"";
        AppendEscaped(json, value);
        // The padding counts the raw bytes taken from text, not their escaped form, so a value
        // holding a quote still decodes to exactly its field's width.
        json.append(width - value.size(), ' ');
        json += "\",";
        // Advanced by the full width even for a short value, so every later field reads as blanks
        // once the text runs out.
        position += width;
    }
    // Turns the final comma into "}"; a table with no fields leaves only "{" and gets "}"
    // appended, giving "{}".
    if (json.size() > 1)
        json.back() = '}';
    else
        json += '}';
    out = std::move(json);
    return ClampToInt(out.size());
}

// Returns 1 to pass and 0 to refuse. A request without a string WCC passes; "K" is refused
// outright; "Q", "P", "A" or "O" get their track checked when TRACK2DATA is a string member; any
// other WCC passes.
int CJsonText::CheckCardA(const Json::Value& value)
{
    std::string wcc;
    if (!GetJsonString(value, "WCC", wcc))
        return 1;
    const char* refusal = nullptr;
    if (wcc == "K") {
        refusal = "신용카드 키인 거래 불가"_cp;
    } else if (wcc.size() == 1 && std::string_view("QPAO").find(wcc[0]) != std::string_view::npos) {
        std::string track;
        // A card-reading WCC with no track passes; only a track that is present is checked.
        if (GetJsonString(value, "TRACK2DATA", track))
            refusal = TrackRefusal(track);
    }
    if (!refusal)
        return 1;
    // Both card checks refuse with this one code; only the text tells the length refusal from the
    // separator refusal.
    m_nErrCode = 8202;
    m_strErrMsg = refusal;
    return 0;
}

// Checks only key-in requests: the track is examined when WCC is exactly "K" and TRACK2DATA is a
// string; every other case passes, including a missing WCC or track.
int CJsonText::CheckCardB(const Json::Value& value)
{
    std::string wcc;
    std::string track;
    if (!GetJsonString(value, "WCC", wcc) || wcc != "K" || !GetJsonString(value, "TRACK2DATA", track))
        return 1;
    // The same length and separator rules as the 1010 group, applied to a keyed-in track.
    const char* refusal = TrackRefusal(track);
    if (!refusal)
        return 1;
    m_nErrCode = 8202;
    m_strErrMsg = refusal;
    return 0;
}
