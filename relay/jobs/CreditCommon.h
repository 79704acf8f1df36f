// What the card-payment jobs share: the layouts of the POS credit request, the reader's card
// answer, the credit work record, the credit approval telegram and the server's credit answer as
// tables of named offsets, and the builders and readers of the credit road, each written once with
// the differences between the jobs as parameters (the credit, kiosk credit and easy-payment jobs);
// and the steps the till's and the kiosk's credit jobs run alike (CCreditJobBase).
#pragma once

#include "relay/jobs/JobBase.h"

#include <cstdint>
#include <memory>

// PosCreditRequest: the POS credit request, 517 characters.
inline constexpr int kPcrMsgType = 0;
inline constexpr int kPcrMsgTypeWidth = 4;
inline constexpr int kPcrTid = 4;
inline constexpr int kPcrTidWidth = 10;
inline constexpr int kPcrMsgNo = 14;
inline constexpr int kPcrMsgNoWidth = 12;
inline constexpr int kPcrTransTime = 26;
inline constexpr int kPcrWcc = 38;
inline constexpr int kPcrTrack2 = 39;
inline constexpr int kPcrTrack2Width = 100;
inline constexpr int kPcrInstallment = 139;
inline constexpr int kPcrAmount = 141;
inline constexpr int kPcrTax = 150;
inline constexpr int kPcrService = 159;
inline constexpr int kPcrAmountWidth = 9; // AMOUNT, TAX, SERVICE, NOTAX
inline constexpr int kPcrCurrency = 168;
inline constexpr int kPcrTransDate = 171;
inline constexpr int kPcrAuthority = 177;
inline constexpr int kPcrOrgAuthNo = 189;
inline constexpr int kPcrEmvFcdo = 201;
inline constexpr int kPcrMediaCode = 204;
inline constexpr int kPcrServiceCode = 206;
inline constexpr int kPcrNoTax = 214;
inline constexpr int kPcrPinNo = 223;
inline constexpr int kPcrPinNoWidth = 18;
inline constexpr int kPcrOilInfo = 241;
inline constexpr int kPcrSiteBizNo = 265;
inline constexpr int kPcrPosSerialNo = 275;
inline constexpr int kPcrAddInfo1 = 291;
inline constexpr int kPcrAddInfo2 = 323;
inline constexpr int kPcrReserved = 451;
inline constexpr int kPcrSignKbn = 515;
inline constexpr int kPcrCr = 516;
inline constexpr int kPcrLen = 517;

// CardReadAnswer: the reader's card answer, 1219 characters (any other length is the
// application-choice answer).
inline constexpr int kCraLen = 1219;
inline constexpr int kCraCertNo = 0;
inline constexpr int kCraCertNoWidth = 16;
inline constexpr int kCraEntry = 16;
inline constexpr int kCraUnionPay = 17; // "P"; with "S" at 16, "x" marks the "00" card
inline constexpr int kCraCvm = 18;      // "1" signature, "2" PIN, "3" both
inline constexpr int kCraChip = 20;     // "Y": chip data present
inline constexpr int kCraFlags = 17;    // 17 to 22 go to work 54 to 59
inline constexpr int kCraFlagsWidth = 6;
inline constexpr int kCraCardData = 23; // 2-digit length, then the encrypted card data
inline constexpr int kCraCardDataWidth = 100;
inline constexpr int kCraSecond = 123;
inline constexpr int kCraSecondWidth = 40;
inline constexpr int kCraEmv = 163; // 4-digit length n, then n characters
inline constexpr int kCraEmvWidth = 1024;
// The choice form: "F" (fallback) or "A"/"S", a one-digit count, 17-character entries from 2.
inline constexpr int kChoiceKind = 0;
inline constexpr int kChoiceCount = 1;
inline constexpr int kChoiceEntries = 2;
inline constexpr int kChoiceEntryWidth = 17;
inline constexpr int kChoiceLabelWidth = 16;
inline constexpr int kChoiceKeptWidth = 171; // answer characters 0 to 170

// CreditWorkRecord: the job's 4096-character work record, blank at the start.
inline constexpr int kCwrPosUniqueNo = 0;
inline constexpr int kCwrPosUniqueNoWidth = 16;
inline constexpr int kCwrSource = 16; // "M" reader or easy payment, "E" keyed and encrypted, "N" POS
inline constexpr int kCwrSwVersion = 17;
inline constexpr int kCwrSwVersionWidth = 10;
inline constexpr int kCwrSerialNo = 27;
inline constexpr int kCwrSerialNoWidth = 10;
inline constexpr int kCwrCertNo = 37;
inline constexpr int kCwrCertNoWidth = 16;
inline constexpr int kCwrEntryKind = 53;
inline constexpr int kCwrFlags = 54;    // answer 17 to 19
inline constexpr int kCwrUnionPay = 54; // "P"
inline constexpr int kCwrCvm = 55;
inline constexpr int kCwrChip = 57; // answer 20 to 21
inline constexpr int kCwrChipWidth = 2;
inline constexpr int kCwrFlag22 = 59;
inline constexpr int kCwrCardData = 60;
inline constexpr int kCwrCardDataWidth = 100;
inline constexpr int kCwrSecond = 160;
inline constexpr int kCwrSecondWidth = 40;
inline constexpr int kCwrEmv = 200; // 4-digit length, then the data
inline constexpr int kCwrEmvWidth = 1024;
inline constexpr int kCwrEmvMaxData = kCwrEmvWidth - 4; // 1020
inline constexpr int kCwrChoice = 1224;
inline constexpr int kCwrChoiceWidth = 171;
inline constexpr int kCwrChoiceCount = 1225;
inline constexpr int kCwrChoiceLabels = 1227; // label i at 1227 + 17 i
inline constexpr int kCwrApplication = 1396;   // "1" by default, "F" fallback
inline constexpr int kCwrPinFlag = 1397;       // "C" to take, "N" none, "Y" held
inline constexpr int kCwrPinAnswer = 1398;
inline constexpr int kCwrPinAnswerWidth = 20;
inline constexpr int kCwrSignFlag = 1418; // "C" to take, "N" none, "Y" held
inline constexpr int kCwrSignProduct = 1419;
inline constexpr int kCwrSignProductWidth = 16;
inline constexpr int kCwrSignLength = 1435;
inline constexpr int kCwrSignData = 1439;
inline constexpr int kCwrSignDataWidth = 1536;
inline constexpr int kCwrEmvFlag = 2975;
inline constexpr int kCwrIssuerEmv = 2976;
inline constexpr int kCwrIssuerEmvWidth = 400;

// CreditApprovalTelegram: the fixed part (517 characters blank-filled), then the variable part.
inline constexpr int kCatEntryKind = 96;
inline constexpr int kCatCardData = 97;
inline constexpr int kCatInstallment = 197;
inline constexpr int kCatAmount = 199;
inline constexpr int kCatTax = 208;
inline constexpr int kCatService = 217;
inline constexpr int kCatCurrency = 226;
inline constexpr int kCatTransDate = 229;
inline constexpr int kCatAuthority = 235;
inline constexpr int kCatOrgAuthNo = 247;
inline constexpr int kCatChip = 259;
inline constexpr int kCatFlag22 = 261;
inline constexpr int kCatMediaCode = 262;
inline constexpr int kCatServiceCode = 264;
inline constexpr int kCatNoTax = 272;
inline constexpr int kCatPin = 281;
inline constexpr int kCatOilInfo = 299;
inline constexpr int kCatSiteBizNo = 323;
inline constexpr int kCatPosUniqueNo = 333;
inline constexpr int kCatAddInfo1 = 349;
inline constexpr int kCatAddInfo2 = 381;
inline constexpr int kCatFirstFs = 509;
inline constexpr int kCatFixedLen = 517;
inline constexpr int kCatPcMacWidth = 42;
inline constexpr int kCatBaseLen = 555; // without signature and EMV data

// CreditAnswer: the server's answer, 1115 characters.
inline constexpr int kCanMerchantNo = 136;
inline constexpr int kCanIssuerCd = 151;
inline constexpr int kCanIssuer = 155;
inline constexpr int kCanAcquierCd = 175;
inline constexpr int kCanAcquier = 179;
inline constexpr int kCanCardKbn = 199;
inline constexpr int kCanAcquierKbn = 201;
inline constexpr int kCanEmvFcdo = 202;
inline constexpr int kCanPrintOpt = 203;
inline constexpr int kCanAddInfo2 = 334;
inline constexpr int kCanTrack2 = 526;
inline constexpr int kCanTrack2Width = 20;
inline constexpr int kCanTrack2Mask = 534; // its 9th to 17th characters
inline constexpr int kCanTrack2MaskWidth = 9;
inline constexpr int kCanPrintMsg1 = 546;
inline constexpr int kCanEmvReply = 714; // 4-digit length, then the issuer's data
inline constexpr int kCanEmvReplyWidth = 400;
inline constexpr int kCanEmvReplyMaxData = 396;
inline constexpr int kCanCr = 1114;
inline constexpr int kCanLen = 1115;

// Builder inputs of the other devices' dialogs.
inline constexpr int kMsrCardReqLen = 72;
inline constexpr int kCardEncReqLen = 74;
inline constexpr int kPadPinReqLen = 281;
inline constexpr int kSignReqLen = 266;
inline constexpr int kEmvAftProcReqLen = 437;
inline constexpr int kLabelSelectReqLen = 706;
inline constexpr int kPadFailChoiceLen = 293;
// The nine digits of the credit request's amounts ("%09d": AMOUNT, TAX, SERVICE, NOTAX).
inline constexpr int64_t kMaxCreditAmount = 999999999;
// The signature input holds nine digits.
inline constexpr int64_t kMaxSignAmount = kMaxCreditAmount;
// The total above which SIGNKBN's amount rule asks for a signature.
inline constexpr int64_t kSignFreeAmount = 50000;

// Where the kiosk credit road differs from the till's: the builders read these rules from the job.
struct CreditForm
{
    // The reader's code cards: entry "Q"/"B" as "Q" and "K" as "A", the app-card and barcode
    // checks, and the "S"/"x" card. Off: the entry letter goes as the reader gave it.
    bool CodeCardRules = true;
    // SIGNKBN "R" asks for a signature as "Y" does; off: "R" goes by the amount like a blank.
    bool SignOnReuseKbn = true;
    // Characters 279 to 280 of the pad's PIN input.
    const char* PinReqTail = "02";
    // The pad's signature input: 266 characters with the two prompt lines, or only "0", the
    // amount and blanks (the pad then shows its own amount prompt) in this many characters.
    bool PadSignPrompts = true;
    int PadSignReqLen = 266;
    // An accepted approval answer's terminal id becomes the log's (LogTid) at once.
    bool LogTidOnAnswer = false;
};
inline constexpr CreditForm kCreditFormTill{};
inline constexpr CreditForm kCreditFormKiosk{false, false, "01", false, 72, true};

// What the credit builders read and write of a job: the job hands its own buffers over, so the
// kiosk credit and the easy-payment jobs use the same builders with their own records.
struct CreditJobData
{
    const CreditForm* Form = &kCreditFormTill;
    const char* ClassName = "";    // writer of the builders' log lines ("CAuthCreditCls")
    char* Work = nullptr;          // CreditWorkRecord (4096)
    char* Request = nullptr;       // PosCreditRequest (the owner's buffer: the UnionPay conversion rewrites it)
    int RequestLength = 0;
    int TelegramCode = 0;          // from the request's first four characters
    int Approval = 0;              // 1 for 1010 to 1012
    int64_t TotalAmount = 0;       // AMOUNT + TAX + SERVICE
    int AnswerSlot = 0;            // the device slot whose reader gave the card data (0 none)
    char* ErrRecord = nullptr;     // the job's 70-byte error record
};

// A credit request amount as its nine digits into out; false, nothing written, when it does not
// fit them (it would spill into the next field).
bool PutCreditAmount(char* out, int64_t value);

// The request's code as a number (each character by its low four bits); 0 for a short request.
int GetTelegramCode(const char* request, int requestLength);
// SetTelegramCode: code, approval flag (1010 to 1012) and the total into d.
void SetTelegramCode(CreditJobData& d);
// AMOUNT + TAX + SERVICE, each digit by its low four bits, summed in 64 bits (0 for a short request).
int64_t GetTotalAmount(const char* request, int requestLength);

// The 72-character reader input of a card read (0 to 1 requestCode "00", "35" or "15", 2 mode "I"
// or the chosen application, 3 "0" for an approval else "1", 4 to 17 local time, 18 to 29 the
// total "%012d", 30 to 39 the terminal id, blanks); returns 72.
int MakeMsrCardReq(const CreditJobData& d, const char* requestCode, char mode, char* out);

// The 74-character input of the keyed card-number encryption: blanks, the request's TRACK2DATA
// 2-digit length n and its next n characters (at most 72); returns 74.
int MakeCardEncReq(const CreditJobData& d, char* out);
// The encryption answer (148 characters) into the work record: source "E", entry kind = WCC, the
// answering slot's identity, certification number and card data; then SetCvmChoice. 1.
int SetMsrCardEnc(CreditJobData& d, const char* answer, int answerLength);
// Code 1060: the card data as the POS gave them (source "N", entry "S"), the certified slot's
// identity (d.AnswerSlot := that slot); then SetCvmChoice. 1.
int SetPosCardData(CreditJobData& d);

// A 1219-character card answer into the work record: source "M", the answering slot's identity,
// the answer's fields; the checks of an app card or barcode (8204), the chip EMV length (8202
// over 1020); the UnionPay conversion of 1010 and 1050 (the request's first four characters and
// d.TelegramCode), the "S"/"x" card; then SetCvmChoice. 1, or 0 with the record written.
// logName: the method the log lines name ("SetMsrIcCardReq", "SetTotalEasyPayCard").
int SetMsrIcCardReq(CreditJobData& d, const char* answer, int answerLength, const char* logName);

// The application-choice answer into the work record.
enum class CreditChoiceForm {
    Label,    // the application list: the choice follows
    Fallback, // "F": the fallback read follows
};
// labelCheck: LABEL_CHECK (0: application "1" at once).
CreditChoiceForm SetMsrIcCardReqChoice(CreditJobData& d, const char* answer, int answerLength, int labelCheck);

// The choice's input: 706 characters ("%02d" count, "%-64.64s" title, the labels); returns 706, or
// 0 when the count (work 1225) lies outside 1 to 10 (work 1396 := "1", no choice to show).
int MakeLabelSelectReq(CreditJobData& d, char* out);
// The same input from a choice answer as kept (`choice` at its character 0: the count at 1, the
// 17-character entries from 2); 0, nothing written, when the count lies outside 1 to 10.
int MakeLabelSelectList(const char* choice, char* out);

// The PIN and signature flags (work 1397, 1418) from the code, card source, UnionPay, chip,
// card's verification choice, SIGNKBN and total.
void SetCvmChoice(CreditJobData& d);

// The pad's 281-character PIN input; returns 281.
int MakePadPinReq(const CreditJobData& d, char* out);

// The 266-character signature input: onPad "0" and the two pad lines (when the form has them),
// else a blank; the total "%09d" at 1. Returns the length the dialog gets (266, or the form's
// pad length on the pad), or 0 with 8202 "서명 요청 금액 오류" when the total does not fit nine
// digits (nobody signs for a cut amount).
int MakeSignReq(const CreditJobData& d, bool onPad, char* out);
// A signature record (1685 characters) into the process-wide SignDataRecord and the work record
// (flag "Y", product, length, data). 0 with 8202 "패드 응답 데이터 서명 길이 오류" when its length
// is not four digits or exceeds 1536 (nothing copied).
int SetSignData(CreditJobData& d, const char* record);
// The pad-fault question: 293 characters ("%02d" time limit, four "%-64.64s" lines, "%-32.32s"
// captions, "%-3.3s" answer letters); returns 293.
int MakePadFailChoiceMsg(char* out);

// The credit approval telegram into a zero-filled send buffer (at least 4096 bytes); returns its
// length (555 + signature + EMV block).
// pcMacAddress: the POS device number (PcMacAddress, "%-42.42s").
int MakeCreditAuth(const CreditJobData& d, const char* pcMacAddress, char* send);

// The server's answer: 1 when "0000" at 96, with the EMV after-processing flag and the issuer data
// in the work record (emvCheck: EMV_CHECK, 0 never; "N" too when the card data did not come from a
// chip read; with the form's LogTidOnAnswer the answer's terminal id becomes the log's); 0 with the
// server's record otherwise.
int SetCreditRes(CreditJobData& d, const char* answer, int answerLength, int emvCheck);

// The reader's 437-character after-processing input: "0" (approval) or "1", "0000", the issuer
// data (work 2976, 400), blanks; returns 437.
int MakeEmvAftProcReq(const CreditJobData& d, char* out);

// The answer the POS gets: MSGNO := the request's, TRACK2DATA's 9th to 17th characters := "*",
// each only within the answer's length (beyond it nothing is written).
void MaskCreditAnswer(char* answer, int answerLength, const char* request, int requestLength);

// The log's terminal id (LogTid) := the answer's, when it differs (nothing for a short answer).
void UpdateLogTid(const char* answer, int answerLength);

// The easy-pay share record (EasyPayShareData) read as a card answer: 0 with 8204 for a null share
// or byte 0 other than "C"; else d.AnswerSlot := share 1 to 2 and the bytes from 23 on go through
// SetMsrIcCardReq (logged under "SetTotalEasyPayCard"). 1, or 0 with the record written.
int SetTotalEasyPayCard(CreditJobData& d, const char* share);

class CSignPadDlg;
class CPadAblity1TrDlg;
class CSignScreenDlg;
class CReaderAblityDlg;
class CMessageSelectDlg;
class CReaderCardDlg;

// One run of the reader's ability dialog, hidden: the serial is the dialog's for the run only, the
// settings setting1/setting2/setting3. The dialog's result.
int RunReaderAblityTr(CReaderAblityDlg& dlg, CSerialProc* serial, char* in, int inLen, char* out, int jobKind,
                      int setting1, int setting2, int setting3);

// The pad waits this long after the reader's session when it is the card reader too.
inline constexpr int kSelectAfterReaderMs = 150;
// One run of the application choice on the main pad (none: on the screen): settings 0/0/1 after
// kSelectAfterReaderMs when the pad is also the card reader (else 1/1/1), title variant 0, show
// flag 1; `in` the 706-character choice input. The dialog's result.
int RunLabelSelectTr(CMessageSelectDlg& dlg, CSerialProc* pad, bool sameDevice, char* in, char* out);

// One run of the pad's ability dialog: the pad is the dialog's serial for the run only, settings
// 0/0/1 when the pad is also the card reader (else 1/1/1), show flag 1. The dialog's result.
int RunPadAblityTr(CPadAblity1TrDlg& dlg, CSerialProc* pad, bool sameDevice, char* in, int inLen, char* out,
                   int jobKind);

// One run of the pad's signature dialog: the pad is the dialog's serial for the run only, the
// settings setting1/setting2/1, show flag 1, pauseMs before the pad is asked. The dialog's result.
int RunSignPadTr(CSignPadDlg& dlg, CSerialProc* pad, char* in, int inLen, char* out, int setting1, int setting2,
                 int pauseMs);

// One run of the reader's fallback start on the serials already in dlg (cleared after): IC-card
// kind, settings 0/0/1, show flag 0, a 30-second limit, screen 0. 1 with the card data in out;
// else 0 with the dialog's record in errRecord, or 8301 when a choice answer came in place of it.
int RunFallbackReadTr(CReaderCardDlg& dlg, char* in, int inLen, char* out, char* errRecord);

// The pad of a payment-app job needs a moment before it takes the signature request.
inline constexpr int kSignPadPauseMs = 250;

// One run of the screen's signature dialog: show flag 1; autoDelay seconds after the last stroke
// end it (kSignScreenOwnDelay: the dialog's own). The dialog's result.
inline constexpr int kSignScreenOwnDelay = -1;
int RunSignScreenTr(CSignScreenDlg& dlg, char* in, int inLen, char* out, int autoDelay = kSignScreenOwnDelay);

// Where a credit job's steps stand in its table, and the device settings that differ between the
// till's and the kiosk's roads.
struct CreditJobSteps
{
    int OpenTr = 0;
    int EntryMode = 0;
    int Pin = 0;
    int Sign = 0;
    int Auth = 0;
    int EmvAftProc = 0;
    int PosRes = 0;
    // setting 2 of the reader's after-processing and of the pad's signature
    int EmvAftProcSetting2 = 0;
    int SignPadSetting2 = 0;
};

// The base of the credit jobs: the opening, PIN, approval, after-processing and answer steps, the
// card-number encryption and the signature dialogs, run the same way for the till and the kiosk;
// the job names its devices, its builder form and its step numbers.
class CCreditJobBase : public CJobBase
{
public:
    // What the owner and tests read after a run.
    int TelegramCode() const { return m_credit.TelegramCode; }
    int64_t TotalAmount() const { return m_credit.TotalAmount; }

protected:
    // config and steps: objects that outlive every job of the class.
    CCreditJobBase(HWND owner, const JobClassConfig& config, const CreditForm& form, const CreditJobSteps& steps);
    ~CCreditJobBase() override;

    // The request's length, code and the fraudulent-cancellation check; posts the first step.
    void BeginSteps() override;
    void ResetExtras() override;

    // The pad of the PIN step (nullptr: none), and whether it is the device that read the card
    // (the pad then needs a moment and keeps the reader's session).
    virtual CSerialProc* PinPadSerial() const = 0;
    virtual bool PadIsReader() const { return false; }
    // The reader that finishes the chip transaction.
    virtual CSerialProc* ChipReaderSerial() const = 0;

    // The builders' view of this job, refreshed before each use.
    CreditJobData& Credit();
    // The device dialog's error record as the job's.
    void TakeDeviceRecord();
    // Code 1060: the POS's own card data, reported. False for any other code.
    bool PosCardDataStep();
    // The keyed card number encrypted by `reader` (answerSlot then answers the card), reported.
    void CardEncStep(CSerialProc* reader, int answerSlot);
    // One hidden reader step on a serial object: the device input (m_szDevIn, m_nDevInLen) to the
    // answer or the record in m_szDevOut; the modal result.
    int RunReaderStep(int kind, CSerialProc* serial, int setting1, int setting2, int setting3);
    // The signature on the screen: 1, or 0 with the record written.
    int RunSignScreen();
    // The signature on the pad: 1, or 0 with the record written; kSignPadNoAnswer (nothing
    // written) when noAnswerAsks and the pad did not answer (8210).
    static constexpr int kSignPadNoAnswer = -1;
    int RunSignPad(CSerialProc* pad, bool noAnswerAsks);

    CreditJobData m_credit;
    std::unique_ptr<CSignPadDlg> m_pSignPadDlg;
    std::unique_ptr<CPadAblity1TrDlg> m_pPadDlg;
    std::unique_ptr<CSignScreenDlg> m_pSignScreenDlg;
    std::unique_ptr<CReaderAblityDlg> m_pAblityDlg;

private:
    LRESULT OnMsgOpenTrReq(WPARAM, LPARAM);
    LRESULT OnMsgPadPinReq(WPARAM, LPARAM);
    LRESULT OnMsgAuthReq(WPARAM, LPARAM);
    LRESULT OnMsgEmvAftProcReq(WPARAM, LPARAM);
    LRESULT OnMsgPosResReq(WPARAM, LPARAM);
    // The signature record in m_szDevOut into the work record, then wiped: 1, or 0.
    int TakeSignData();

    const CreditForm& m_form;
    const CreditJobSteps& m_steps;
};
