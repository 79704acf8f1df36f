// What the cash receipt, membership and point jobs share: the identification work record (keyed,
// entered or read customer number, clear and encrypted), the dialog inputs they build alike, the
// card answer and encryption answer into the record, and the telegram head that carries the
// identification (bytes 0 to 196).
#pragma once

#include <cstdint>
#include <span>

class CJobBase;
class CKioskMSReaderDlg;
class CReaderAblityDlg;
class CReaderCardDlg;
class CSerialProc;

// CustIdWorkRecord: the job's work record, blank at the start. The cash receipt and membership
// jobs keep the entry kind at 0 and the data form at 1; the point job keeps a two-character entry
// kind at 0 and 1.
inline constexpr int kCiwEntry = 0;
inline constexpr int kCiwForm = 1;
inline constexpr int kCiwSwVersion = 2;
inline constexpr int kCiwSwVersionWidth = 10;
inline constexpr int kCiwSerialNo = 12;
inline constexpr int kCiwSerialNoWidth = 10;
inline constexpr int kCiwCertNo = 22;
inline constexpr int kCiwCertNoWidth = 16;
inline constexpr int kCiwLength = 38; // 2 digits: of the clear number, then of the encrypted data
inline constexpr int kCiwPlain = 40;
inline constexpr int kCiwDataWidth = 98;
inline constexpr int kCiwEncrypted = 138;

// The POS requests of the three jobs begin alike: WCC and the keyed TRACK2DATA.
inline constexpr int kCirTid = 4;
inline constexpr int kCirTidWidth = 10;
inline constexpr int kCirMsgNo = 14;
inline constexpr int kCirMsgNoWidth = 12;
inline constexpr int kCirWcc = 38;
inline constexpr int kCirTrack2 = 39;
// A keyed number (its 2-digit length first) or an entered one with its "=" holds at most this much:
// the encryption input has room for 72 characters after the length.
inline constexpr int kCiKeyedMax = 72;

// The card answer of the card dialogs and the kiosk stripe read (CardReadAnswer, 1219).
inline constexpr int kCiCardAnswerLen = 1219;
inline constexpr int kCiCardCertNo = 0;
inline constexpr int kCiCardEntry = 16;
inline constexpr int kCiCardLength = 23;
inline constexpr int kCiCardData = 25;
// Encrypted data shorter than this are no card data.
inline constexpr int kCiMinEncrypted = 16;

// The card-number encryption: 74-character input, its answer (certification number, length, data).
inline constexpr int kCiEncInputLen = 74;
inline constexpr int kCiEncCertNo = 0;
inline constexpr int kCiEncLength = 16;
inline constexpr int kCiEncData = 18;

// The identification dialogs' inputs.
inline constexpr int kCiReaderPartLen = 72;
inline constexpr int kCiPadPartLen = 261;
inline constexpr int kCiCustInputLen = kCiReaderPartLen + kCiPadPartLen; // 333

// The telegram head of the three jobs: MsgCommonHead with the reader fields of the work record,
// then the entry kind ("S" when the record's entry kind begins with "S", else "K"), the data length
// and the encrypted data.
inline constexpr int kCitEntry = 96;
inline constexpr int kCitLength = 97;
inline constexpr int kCitData = 99;
inline constexpr int kCitBody = 197;
// Every request field the three telegrams copy sits 58 bytes further on in the telegram.

// The 72-character reader part of a card read: "00", "M", `approvalFlag` ("1" for a cancel code),
// the local time, the amount "%012d" (64-bit, never negative), the request's terminal id, blanks.
void MakeCustMsrOpenMsg(char* out, char approvalFlag, std::int64_t amount, const char* request, int requestLength);

// The 261-character pad text: `head` (3 characters), the amount line "금액:%-11.11s" with the
// amount's text ("," grouped, no final "."), `line2`, "개인정보 처리중", "잠시 기다리세요", "02";
// each line 16 characters in a 64-character slot.
void MakeCustPadOpenMsg(char* out, const char* head, std::int64_t amount, const char* line2);

// The encryption input: the record's 2 length digits and that many characters of the clear number.
void MakeCustEncInput(const char* work, char* out);

// A card answer into the record: certification number, the length and the encrypted data, the
// slot's software version and serial number. The entry kind ("S" or "K") goes to `entryAt`. False
// (nothing else decided) when the data length is below 16.
bool TakeCardAnswer(char* work, const char* answer, int slot, int entryAt);

// The encryption answer into the record (certification number, length, data) and the slot's
// software version and serial number.
void TakeEncAnswer(char* work, const char* answer, int slot);

// A keyed number of the request into the record: its length digits and characters. False when the
// length lies outside 1 to 72 (nothing written).
bool TakeKeyedNumber(char* work, const char* request, int requestLength);

// Bytes 0 to 196 of the telegram into a blank-filled send buffer: the head with the record's
// reader fields, entry kind, data length and encrypted data.
void WriteCustIdHead(char* send, const char* work, const char* request, int requestLength);

// Copies the request's fields [from, from + width) to the telegram at from + 58, as far as the
// request reaches.
void CopyCustIdBody(char* send, const char* request, int requestLength, int from, int width);

// A request field a telegram copies (to its offset + 58).
struct CustIdField
{
    int from;
    int width;
};

// A whole telegram of `length` bytes into send: blank-filled, the head, then the body fields.
// Returns length.
int WriteCustIdTelegram(char* send, int length, std::span<const CustIdField> body, const char* work,
                        const char* request, int requestLength);

// The identification dialogs as the three jobs run them; each returns the modal result, the answer
// (dlg.m_nOutLen bytes) or the error record in out, every port detached again.
// The kiosk reader's stripe read on serial; payKind as the dialog names it.
int RunCustKioskRead(CKioskMSReaderDlg& dlg, CSerialProc* serial, char* in, int inLength, char* out, int payKind);
// The card dialog on every slot by the capability rule, with the 72-character reader part.
int RunCustCardRead(CJobBase& job, CReaderCardDlg& dlg, char* in, char* out, int screenMode);
// The certified reader's encryption of the record's clear number; the input, which held the number
// in clear, is wiped after the run.
int RunCustEncDlg(CReaderAblityDlg& dlg, CSerialProc* serial, const char* work, char* in, char* out);

// At the job's end, the kiosk reader the job used (dlg not null) gets its initialisation: the
// dialog's runs have detached the port, so it goes through the dialog's port member.
void InitCustKioskReader(const CJobBase& job, CKioskMSReaderDlg* dlg);
