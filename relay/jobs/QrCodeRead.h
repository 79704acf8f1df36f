// The code read of the QR and barcode payment jobs: the card-read input asking the reader for a
// presented code, the QR form of the reader hand-over, the checks of the reader's answer and the
// copy of the code into the request. Each job configures what differs (screen, accepted lengths,
// where the code goes).
#pragma once

#include "platform/WinTypes.h"

#include <cstdint>
#include <memory>

class CJobBase;
struct JobClassConfig;
class CReaderCardDlg;
class CSerialProc;
class DeviceInfo;

// Reader identity of a QR job (48 characters): what its telegrams carry in the head.
inline constexpr int kQrIdSwVersion = 0;
inline constexpr int kQrIdSwVersionWidth = 10;
inline constexpr int kQrIdSerialNo = 10;
inline constexpr int kQrIdSerialNoWidth = 10;
inline constexpr int kQrIdCertNo = 20;
inline constexpr int kQrIdCertNoWidth = 16;
inline constexpr int kQrIdUniqueNo = 36;
inline constexpr int kQrIdUniqueNoWidth = 12;
inline constexpr int kQrIdentityLen = 48;

// Card-read input (72 bytes).
inline constexpr int kQrReadReqLen = 72;
inline constexpr int kQrInKind = 0;   // "00"
inline constexpr int kQrInMode = 2;   // "I"
inline constexpr int kQrInCancel = 3; // "0" payment, "1" otherwise
inline constexpr int kQrInTime = 4;   // YYYYMMDDhhmmss
inline constexpr int kQrInAmount = 18;
inline constexpr int kQrInAmountWidth = 12;
inline constexpr int kQrInTid = 30;
inline constexpr int kQrInTidWidth = 10;
// The largest total the 12 digits of the input hold.
inline constexpr std::int64_t kQrMaxReadTotal = 999999999999LL;

// The reader's answer of a presented code.
inline constexpr int kQrAnsCertNo = 0; // the reader's certification number (16)
inline constexpr int kQrAnsEntryKind = 16;
inline constexpr int kQrAnsCodeLength = 163; // 4 digits
inline constexpr int kQrAnsCode = 167;

// What differs between the jobs that read a code.
struct QrReadConfig
{
    const char* ClassName = ""; // writer of the log lines
    int ScreenMode = 4;         // payment-means screen of the dialog
    int MinLength = 12;         // accepted code lengths
    int MaxLength = 24;
    bool CheckEntryKind = true; // the answer's kind must be "Q", "B" or "K"
    bool KindKAsB = false;      // an app card's "K" goes into the request as "B" (a barcode)
    int KindAt = 38;            // request byte the entry kind goes to (-1: not copied)
    int CodeAt = 39;            // request offset the code goes to
    int CodeWidth = 24;         // the request's code field: the copy never passes it
};

// The counting port opening's test of the jobs that read a code: the device reads QR.
bool IsQrCapable(const DeviceInfo& device);

// The table of a QR payment job: an approval of the Advance form with a deadline that opens every
// slot and counts the QR readers (IsQrCapable), with the QR-Code texts; a job with its own name
// sets its own texts.
JobClassConfig MakeQrJobConfig(const char* className, int jobCode, int stepCount, const UINT* stepMessages,
                               const int* successors);

// True for the entry kinds of a code the POS holds itself ("B", "Q", "K").
bool IsQrCodeEntryKind(char kind);

// A 12-character amount field by the low four bits of each character (a blank counts 0), in 64
// bits; the request's end stops it (0 for a field it does not reach).
std::int64_t QrAmountField(const char* request, int requestLength, int at);

// AMOUNT + TAX + SERVICE, each a 12-character field taken digit by digit by its low four bits (a
// blank counts 0), summed in 64 bits; a field the request does not reach counts 0.
std::int64_t QrTotalAmount(const char* request, int requestLength, int amountAt, int taxAt, int serviceAt);

// Writes width characters of text at `at` of an answer, only as far as the answer reaches.
void QrPutWithin(char* answer, int answerLength, int at, const char* text, int width);

// The 72-byte card-read input: "00", "I", "0" (payment) or "1", local time, the total in 12 digits,
// the TID, blanks. A total outside 0 .. 999999999999 is refused: false, 8202 in errRecord, nothing
// written.
bool SetQrReadReq(char* input, bool payment, std::int64_t total, const char* tid, char* errRecord);

// QR form of the reader hand-over: a configured slot with a QR reader gets "I" and "N" (IC and NFC
// not offered) and its object is handed over; a slot without QR gets "I", "N", "Q" and none.
// nullptr also when the slot is not configured or the job holds no open object for it.
CSerialProc* SetQrSerialCapability(CJobBase& job, int slot);

// Takes the reader's answer: checks the entry kind and the code length (8204), copies the kind and
// the code into the request (characters after a shorter code stay), and writes the slot's versions
// and the answer's certification number into the identity. 1, else 0 with the record written.
int SetQrReadRes(const QrReadConfig& config, const char* answer, int answerLength, int slot, char* request,
                 int requestLength, char* identity, char* errRecord);

// The certified slot's versions and certification number into the identity; the slot, 0 when none
// (the identity then stays as it is).
int SetQrCertifiedIdentity(char* identity);

// What one read needs from its job.
struct QrReadStep
{
    CJobBase* Job = nullptr;
    std::unique_ptr<CReaderCardDlg>* Dialog = nullptr; // kept for the job, made on first use
    char* DevIn = nullptr;                             // device input buffer (at least 72)
    char* DevOut = nullptr;                            // device output buffer (4096)
    char* Request = nullptr;
    int RequestLength = 0;
    const char* Tid = nullptr; // 10 characters
    bool Payment = true;
    std::int64_t Total = 0;
    char* Identity = nullptr; // 48 characters
    char* ErrRecord = nullptr;
    int AnswerSlot = 0; // out: the answering slot
};

// The read: the input (refused before the reader is asked when the total does not fit), the
// dialog with settings 1/1/1, show flag 1, CARDWAITTIME and the configured screen, then
// SetQrReadRes. 1 when the code is in the request; 0 with the record written.
int RunQrCodeRead(const QrReadConfig& config, QrReadStep& step);
