// The cash IC payment job (8080, 8081, 8084): a payment from a bank account on the card's chip.
// It fetches the server's random value, starts the cash-IC application on the reader, takes the
// account choice and PINs on the sign pad, lets the reader complete and sends the approval.
#pragma once

#include "relay/jobs/JobBase.h"

#include <memory>

class CPadAblity1TrDlg;
class CReaderCardDlg;
class CReaderAblityDlg;
class CPinScreenDlg;
class CMessageSelectDlg;
class DeviceInfo;

// Work record (the first 434 characters of the job's work record).
inline constexpr int kCcwCardLen = 0; // 2 digits: valid characters of the card data
inline constexpr int kCcwCard = 2;
inline constexpr int kCcwCardWidth = 19;
inline constexpr int kCcwListPinHead = 21;
inline constexpr int kCcwListPinBlock = 23;
inline constexpr int kCcwAccountCount = 39;
inline constexpr int kCcwAccounts = 41;
inline constexpr int kCcwAccountWidth = 16;
inline constexpr int kCcwMaxAccounts = 10;
inline constexpr int kCcwChosen = 201;
inline constexpr int kCcwPinHead = 203;
inline constexpr int kCcwPinBlock = 205;
inline constexpr int kCcwRandom = 221;
inline constexpr int kCcwRandomWidth = 32;
inline constexpr int kCcwComplete = 253;
inline constexpr int kCcwCompleteWidth = 181;
inline constexpr int kCcwLen = 434;
inline constexpr int kCcwPinHeadWidth = 2;
inline constexpr int kCcwPinBlockWidth = 16;

// POS request of 8080 and 8081 (233 bytes).
inline constexpr int kCirMsgType = 0;
inline constexpr int kCirTid = 4;
inline constexpr int kCirTidWidth = 10;
inline constexpr int kCirMsgNo = 14;
inline constexpr int kCirMsgNoWidth = 12;
inline constexpr int kCirAmount = 38;
inline constexpr int kCirTax = 47;
inline constexpr int kCirService = 56;
inline constexpr int kCirAmountWidth = 9;
inline constexpr int kCirPasswdFlag = 65;
inline constexpr int kCirTransDate = 67;
inline constexpr int kCirAuthority = 73;
inline constexpr int kCirNoTaxAmt = 85;
inline constexpr int kCirSiteBizNo = 94;
inline constexpr int kCirFillers = 104; // FILLER1 and FILLER2, 128
inline constexpr int kCirCr = 232;
inline constexpr int kCirLen = 233;
// POS request of 8084 (177 bytes).
inline constexpr int kCiqSiteBizNo = 38;
inline constexpr int kCiqFillers = 48;
inline constexpr int kCiqCr = 176;
inline constexpr int kCiqLen = 177;
inline constexpr int kCiFillersWidth = 128;
inline constexpr int kCiSiteBizNoWidth = 10;

// Telegram lengths.
inline constexpr int kCashIcRndLen = 236;
inline constexpr int kCashIcAuthLen = 484;
inline constexpr int kCashIcQryLen = 416;

class CAuthCashChipCls : public CJobBase
{
public:
    explicit CAuthCashChipCls(HWND owner);
    ~CAuthCashChipCls() override;

    // 1 for 8080, 3 for 8084, 2 for any other code; and the PIN-skip flag.
    int TelegramMode() const { return m_nMode; }
    int PinSkip() const { return m_nPinSkip; }
    int CardSlot() const { return m_nCardSlot; }

    // The first slot (1, 2, 3) whose device has the IC capability and the certified flag; 0 none.
    static int FindCashIcReader();
    // The slot's serial object when its device is an open, certified IC reader that is not a kiosk
    // reader, with "N" and "Q" written so that it is asked for its chip only; else nullptr.
    CSerialProc* SetCashIcCapability(int slot);

protected:
    bool StartChecks() override;
    void BeginSteps() override;
    void ResetExtras() override;

    // The steps.
    LRESULT OnCashIcRnd(WPARAM, LPARAM);
    LRESULT OnCashIcCardStart(WPARAM, LPARAM);
    LRESULT OnMultiBankPin(WPARAM, LPARAM);
    LRESULT OnMultiBankInfo(WPARAM, LPARAM);
    LRESULT OnMultiBankSelect(WPARAM, LPARAM);
    LRESULT OnMultiBankPick(WPARAM, LPARAM);
    LRESULT OnWithdrawPin(WPARAM, LPARAM);
    LRESULT OnCashIcComplete(WPARAM, LPARAM);
    LRESULT OnCashIcAuth(WPARAM, LPARAM);
    LRESULT OnEndOperate(WPARAM, LPARAM);

    int m_nMode = 1;
    int m_nPinSkip = 0;
    int m_nCardSlot = 0;

private:
    void SetCashIcMode();
    // The main pad is the device whose reader answered the card start.
    bool PadIsCardReader() const;
    // The main pad's ability dialog on `in` (after the pause when the pad is the card reader). The
    // dialog's result.
    int RunMainPad(char* in, int inLen, int jobKind);
    // The PIN entry of the account list (multiBank) or of the withdrawal account; the step to
    // report, with the record written when it failed.
    void RunPinStep(bool multiBank, int step);
    // A reader step on the card slot (hidden, settings 0/s2/s3) after the pause when the main pad
    // is that device. The dialog's result.
    int RunReaderStep(int kind, int inputLength, int setting2, int setting3, int pauseMs);
    // The dialog's record from the output buffer becomes the job's.
    void TakeDeviceRecord();
    // Card data (length digits and characters) of a start or pick answer into the work record.
    void TakeCardData(const char* answer, int answerLength);
    int MakeTcpCashIcRnd(char* out) const;
    int MakeTcpCashIcAuth(char* out) const;
    int MakeTcpCashIcQry(char* out) const;
    // The total of AMOUNT, TAX and SERVICE (0 for 8084, which carries none).
    long long TotalAmount() const;

    std::unique_ptr<CReaderCardDlg> m_pCardDlg;
    std::unique_ptr<CPadAblity1TrDlg> m_pPadDlg;
    std::unique_ptr<CReaderAblityDlg> m_pAblityDlg;
    std::unique_ptr<CPinScreenDlg> m_pPinScreenDlg;
    std::unique_ptr<CMessageSelectDlg> m_pSelectDlg;
};

// The counting port-open test of the class: the device has the IC capability.
bool CashIcPortCounts(const DeviceInfo& device);
