// The card BL check (POS telegram 1070, job code 1016): the certified reader encrypts the number
// keyed at the POS, or a reader reads the card (with the fallback read or the first application
// when the reader asks for it); one 555-byte telegram goes to the server and its answer, with
// the POS's MSGNO and the card number masked, back to the POS.
#pragma once

#include "relay/jobs/JobBase.h"

#include <cstdint>
#include <memory>

class CReaderCardDlg;
class CReaderAblityDlg;

// BLCheckWorkRecord: what the reader gave, in the job's work record.
inline constexpr int kBlwSwVersion = 0;
inline constexpr int kBlwSwVersionWidth = 10;
inline constexpr int kBlwSerialNo = 10;
inline constexpr int kBlwSerialNoWidth = 10;
inline constexpr int kBlwCertNo = 20;
inline constexpr int kBlwCertNoWidth = 16;
inline constexpr int kBlwApplication = 36; // "F" fallback read, "1" first application
inline constexpr int kBlwEntryKind = 37;
inline constexpr int kBlwDataLength = 38; // 2 decimal digits
inline constexpr int kBlwData = 40;
inline constexpr int kBlwDataWidth = 98;

// BLCheckTelegram: 555 characters (the first 517 blank-filled before it is built).
inline constexpr int kBltEntryKind = 96;
inline constexpr int kBltDataLength = 97;
inline constexpr int kBltData = 99;
inline constexpr int kBltInstallment = 197;
inline constexpr int kBltAmount = 199;
inline constexpr int kBltTax = 208;
inline constexpr int kBltService = 217;
inline constexpr int kBltCurrency = 226;
inline constexpr int kBltTransDate = 229;
inline constexpr int kBltAuthority = 235;
inline constexpr int kBltOrgAuthNo = 247;
inline constexpr int kBltEmvFcdo = 259; // "N" and two blanks
inline constexpr int kBltMediaCode = 262;
inline constexpr int kBltServiceCode = 264;
inline constexpr int kBltNoTax = 272;
inline constexpr int kBltPinNo = 281;
inline constexpr int kBltOilInfo = 299;
inline constexpr int kBltSiteBizNo = 323;
inline constexpr int kBltPosSerialNo = 333;
inline constexpr int kBltAddInfo1 = 349;
inline constexpr int kBltAddInfo2 = 381;
inline constexpr int kBltFs = 509; // three FS
inline constexpr int kBltBlankLen = 517;
inline constexpr int kBltPcMac = 512;
inline constexpr int kBltPcMacWidth = 42;
inline constexpr int kBltCr = 554;
inline constexpr int kBltLen = 555;

// The answer's TRACK2DATA characters 7 to 16, masked before the POS gets it.
inline constexpr int kBlaMask = 532;
inline constexpr int kBlaMaskWidth = 10;

class CAuthBLCheck : public CJobBase
{
public:
    explicit CAuthBLCheck(HWND owner);
    ~CAuthBLCheck() override;

    // What the owner and tests read after a run.
    int64_t TotalAmount() const { return m_nTotalAmount; }
    int AnswerSlot() const { return m_nAnswerSlot; }

    // The 72-character reader input: requestCode, mode, "0", local time, the total "%012d" (never
    // negative: written from the 64-bit sum), the terminal id, blanks. Returns 72.
    int MakeBLCardReadMsg(const char* requestCode, char mode, char* out) const;
    // The approval telegram from the request and the work record into a blank send buffer;
    // returns 555.
    int MakeTcpBLCheck(const char* pcMacAddress, char* send) const;

protected:
    void BeginSteps() override;
    void ResetExtras() override;

private:
    LRESULT OnBLCheckEncReq(WPARAM, LPARAM);
    LRESULT OnBLCheckCardReq(WPARAM, LPARAM);
    LRESULT OnBLCheckFallbackReq(WPARAM, LPARAM);
    LRESULT OnBLCheckReaderReq(WPARAM, LPARAM);
    LRESULT OnBLCheckAuth(WPARAM, LPARAM);
    LRESULT OnMsgEndOperate(WPARAM, LPARAM);

    // The encryption answer into the work record.
    void SetBLCardEnc(const char* answer, int answerLength);
    // A card answer into the work record: 1; 0 with 8204 when it is no 1219-character card
    // answer or its data length is "00" or blank.
    int SetBLCardRead(const char* answer, int answerLength);
    // One hidden reader processing run on `serial`; the modal result.
    int RunAblity(CSerialProc* serial, int kind, int setting1, int setting2, int setting3);

    std::unique_ptr<CReaderCardDlg> m_pCardDlg;
    std::unique_ptr<CReaderAblityDlg> m_pAblityDlg;
    int64_t m_nTotalAmount = 0;
};
