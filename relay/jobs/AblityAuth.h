// The job window of the device functions the POS asks for directly: the customer number on the
// pad (PC), the kiosk reader's card check (RC), a signature (PS, SN), a print choice (PP), a QR or
// barcode read (QC) and the list of the configured devices (LC). One device dialog (or one probe
// per configured device), a fixed-width answer, no server.
#pragma once

#include "relay/jobs/JobBase.h"

#include <cstdint>
#include <memory>

class CKioskReaderDlg;
class CMessageConfirmDlg;
class CPadCustInfoDlg;
class CReader1TrDlg;
class CReaderCardDlg;
class CSignPadDlg;
class CSignScreenDlg;

// Answer layouts (blank-filled, ending with CR, except the 4-character RC answer).
// PC: CUSTINOFLEN 2, CUSTINFO 49, CR.
inline constexpr int kAblityCustLenAt = 0;
inline constexpr int kAblityCustInfoAt = 2;
inline constexpr int kAblityCustInfoWidth = 49;
inline constexpr int kAblityCustAnswerLen = 52;
// PS, SN: PRODUCTINFO 16, SIGNLEN 4, SIGNDATA 1536, CR.
inline constexpr int kAblitySignProductAt = 0;
inline constexpr int kAblitySignLenAt = 16;
inline constexpr int kAblitySignDataAt = 20;
inline constexpr int kAblitySignDataWidth = 1536;
inline constexpr int kAblitySignAnswerLen = 1557;
// PP: PRINTCHK 1, RESERVED 16, CR.
inline constexpr int kAblityPrintAnswerLen = 18;
// QC: WCC 1, QRCODELEN 4, QRCODEDATA 1020, RESERVED 16, CR.
inline constexpr int kAblityQrWccAt = 0;
inline constexpr int kAblityQrLenAt = 1;
inline constexpr int kAblityQrDataAt = 5;
inline constexpr int kAblityQrDataWidth = 1020;
inline constexpr int kAblityQrAnswerLen = 1042;
// LC: STATUS 1, DEVCNT 2, five 61-byte entries from 3, RESERVED, CR at 1024.
inline constexpr int kAblityListStatusAt = 0;
inline constexpr int kAblityListCountAt = 1;
inline constexpr int kAblityListEntriesAt = 3;
inline constexpr int kAblityListAnswerLen = 1025;
// One entry of the list.
inline constexpr int kDevEntryLen = 61;
inline constexpr int kDevEntryMarkAt = 0;
inline constexpr int kDevEntryPortAt = 1;
inline constexpr int kDevEntryCertAt = 3;     // 16
inline constexpr int kDevEntrySwAt = 19;      // 10
inline constexpr int kDevEntrySerialAt = 29;  // 10
inline constexpr int kDevEntryLettersAt = 39; // 10
inline constexpr int kDevEntryStateAt = 49;   // 12
// Dialog inputs.
inline constexpr int kAblityPadTextLen = 261; // after the 72 reader bytes of the customer-number input
inline constexpr int kAblitySignInputLen = 266;
inline constexpr int kAblityQrInputLen = 72;
inline constexpr int kAblityConfirmInputLen = 256;

class CAblityAuth : public CJobBase
{
public:
    // Job kinds as the main window sets them.
    static constexpr int kKindCustInfo = 1;
    static constexpr int kKindKioskStatus = 2;
    static constexpr int kKindSign = 3;
    static constexpr int kKindSignFree = 4;
    static constexpr int kKindPrintChoice = 5;
    static constexpr int kKindQrRead = 6;
    static constexpr int kKindDevStatus = 7;

    explicit CAblityAuth(HWND owner);
    ~CAblityAuth() override;

    // Opens the slot's port as the job's serial object (an earlier one is deleted first); 0 when the
    // slot is not configured or the port does not open.
    int DevicePortOpen(int slot);
    // One 61-byte entry of the device list for a configured slot; 1 when the device answered the
    // presence probe.
    int GetDeviceStatus(int slot, char* entry);

    // The 9-digit AMOUNT at 2 (each character by its low four bits); with text, also the amount
    // as shown ("12,000").
    static int GetAblityAmount(const char* request, int requestLength, char* text = nullptr, int textSize = 0);
    // The dialog inputs: the pad text of PC (261 bytes), the signature input of PS and SN (266),
    // the QR read input (72). Each returns its length.
    static int MakePadCustInfoMsg(const char* request, int requestLength, char* out);
    static int MakeSignReqMsg(const char* request, int requestLength, char* out);
    static int MakeSignFreeMsg(const char* request, int requestLength, char* out);
    static int MakeQrReadMsg(const char* request, int requestLength, char* out);
    // The answers from what the dialogs left: the customer-number answer (CustInfoAnswer), the
    // signature answer (SignDataRecord) and the QR answer (card record of outLength bytes). The
    // length fields state the characters the answer carries. Each returns its length.
    static int SetAblityCustInfoRes(const char* output, char* answer);
    static int SetAblitySignRes(const char* record, char* answer);
    static int SetAblityQrRes(const char* output, int outLength, char* answer);

protected:
    void LogStart() override;
    void BeginSteps() override;
    // Kind 0, origin 1 (the main window sets 2), no port.
    void ResetExtras() override;
    int ReportedJobCode() const override;
    UINT StepMessage(int k) const override;

private:
    LRESULT OnAblityCustInfo(WPARAM w, LPARAM l);
    LRESULT OnAblityKioskStatus(WPARAM w, LPARAM l);
    LRESULT OnAblitySign(WPARAM w, LPARAM l);
    LRESULT OnAblityPrintChoice(WPARAM w, LPARAM l);
    LRESULT OnAblityQrRead(WPARAM w, LPARAM l);
    LRESULT OnAblityDevStatus(WPARAM w, LPARAM l);
    LRESULT OnMsgEndOperate(WPARAM w, LPARAM l);

    // The main pad's port when it opens; the job goes on without one otherwise.
    void OpenPadPort();
    // The job's serial object, or nullptr.
    CSerialProc* Port() const { return Serial(m_nPortSlot); }
    // The request blank-filled to width (a shorter request reads as blanks).
    void RequestCopy(char* out, int width) const;
    // The step's answer is built: report success.
    void AnswerBuilt(int length);

    int m_nPortSlot = 0;

    std::unique_ptr<CSignPadDlg> m_pSignPadDlg;
    std::unique_ptr<CSignScreenDlg> m_pSignScreenDlg;
    std::unique_ptr<CReaderCardDlg> m_pCardDlg;
    std::unique_ptr<CKioskReaderDlg> m_pKioskDlg;
    std::unique_ptr<CPadCustInfoDlg> m_pCustInfoDlg;
    std::unique_ptr<CMessageConfirmDlg> m_pConfirmDlg;
    std::unique_ptr<CReader1TrDlg> m_pReaderDlg;
};
