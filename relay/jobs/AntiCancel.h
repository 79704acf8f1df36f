// Anti-cancel registration: the POS unique number a payment carries for its terminal id (the
// request's own, the registered-POS table's, or the default while the switch is off), the opening
// transaction 8072 that registers an unknown terminal id, and the storing of its answer.
#pragma once

class CJobBase;

// OpenTrTelegram (8072, 669 characters): the body after the common head.
inline constexpr int kOpenTrBusinessNo = 96;
inline constexpr int kOpenTrBusinessNoWidth = 10;
inline constexpr int kOpenTrPosDeviceNo = 106;
inline constexpr int kOpenTrPosDeviceNoWidth = 42;
inline constexpr int kOpenTrSiteStartDay = 148;
inline constexpr int kOpenTrSiteStartDayWidth = 8;
inline constexpr int kOpenTrReserved = 156;
inline constexpr int kOpenTrReservedWidth = 512;
inline constexpr int kOpenTrCr = 668;
inline constexpr int kOpenTrLen = 669;

// OpenTrAnswer (726 characters): after the answer head.
inline constexpr int kOpenAnsPosNaturalNo = 136;
inline constexpr int kOpenAnsPosNaturalNoWidth = 16;
inline constexpr int kOpenAnsBusinessNo = 152;
inline constexpr int kOpenAnsPosDeviceNo = 162;
inline constexpr int kOpenAnsCrosChkType = 204;
inline constexpr int kOpenAnsSiteStartDay = 205;
inline constexpr int kOpenAnsReserved = 213;
inline constexpr int kOpenAnsCr = 725;
inline constexpr int kOpenAnsLen = 726;
// The answer bytes the registration reads (up to CROSCHKTYPE).
inline constexpr int kOpenAnsRegisteredLen = kOpenAnsCrosChkType + 1;

// The POS request's terminal id, in every request family.
inline constexpr int kReqTid = 4;
inline constexpr int kReqTidWidth = 10;

inline constexpr int kPosUniqueNoLen = 16;

// Where a job family's request carries what the registration needs.
struct AntiCancelVariant
{
    bool TakesAfs;       // a request whose reserved field begins "AFS" carries its own number
    int ReservedOffset;  // the request's RESERVED
    int PosSerialOffset; // the request's POSSERIALNO (16 characters)
    int OpenTrCopyFrom;  // request characters copied to the start of the opening's RESERVED (-1 none)
    int OpenTrCopyCount;
    int LastCharOffset; // the request's last character (its CR), copied to byte 668
};

// Credit and kiosk credit (PosCreditRequest, 517 characters).
inline constexpr AntiCancelVariant kAntiCancelCredit{true, 451, 275, 451, 66, 516};
// UPay QR (1442 characters).
inline constexpr AntiCancelVariant kAntiCancelUPayQR{true, 1376, 1200, -1, 0, 1441};
// LPay (457 characters) and SSGPay (625 characters): always the table's number.
inline constexpr AntiCancelVariant kAntiCancelLPay{false, 0, 0, -1, 0, 456};
inline constexpr AntiCancelVariant kAntiCancelSSGPay{false, 0, 0, -1, 0, 624};

// 1: the 16-character number is in posUniqueNo. 0: the terminal id is not registered, the opening
// must run first (posUniqueNo untouched). -1: the switch is off and no valid default number is
// set; errRecord holds 8211 and the job ends.
int GetAntiCancelChk(const AntiCancelVariant& variant, const char* request, int requestLength, char* posUniqueNo,
                     char* errRecord);

// Builds the payment jobs' 8072 into a blank-filled send buffer (at least 669 bytes); returns 669.
int MakeOpenTr(const AntiCancelVariant& variant, const char* request, int requestLength, char* send);

// The opening exchange as a step of job: no deadline check; on a registered answer the step
// reports (step, JobAdvance, 1) and the number is in the job's work record at posUniqueNoAt, else
// (step, 0) with the error record written.
void OnMsgOpenTrReq(CJobBase& job, const AntiCancelVariant& variant, int step, int posUniqueNoAt = 0);

// The answer of a payment job's opening: 1 registered (posUniqueNo := POSNATURALNO, the table
// updated by the answer's terminal id), 0 refused with an 8211 record.
int SetOpenTrReg(const char* answer, char* posUniqueNo, char* errRecord);
// The opening's answer after an exchange that reached the server (approved or refused): an answer
// too short to hold the registration fields is refused like a refused opening (8211), else as
// SetOpenTrReg.
int ReadOpenTrAnswer(const char* answer, int answerLength, char* posUniqueNo, char* errRecord);
// The server-only job's registration of an answer it has checked: the table update alone; 1.
int SetRegStart(const char* answer);
// The server-only opening's answer (checked "0000"): registered by SetRegStart when it holds the
// registration fields; 0 (nothing registered) when it is too short for them.
int ReadSiteStartAnswer(const char* answer, int answerLength);

// The server-only opening's limit: 0 and an 8211 record when POSCOUNT exceeds 25, else 1.
int CheckOpenTrLimit(char* errRecord);
