// The hidden dialog through which a payment job has the IC reader do one processing step on the
// card the card read found: the IC card completion (kind 1), card-number and message encryption
// (2, 3), the EMV after-processing (4) and the three cash-IC steps after its start (5 to 7).
#pragma once

#include "relay/devices/DeviceDialog.h"

class CReaderAblityDlg : public DeviceDialog<CDialog>
{
public:
    static constexpr int kTemplateId = 112;

    // Job kinds.
    static constexpr int kKindIcComplete = 1;
    static constexpr int kKindCardEnc = 2;
    static constexpr int kKindMsgEnc = 3;
    static constexpr int kKindEmvAftproc = 4;
    static constexpr int kKindCashMultiBank = 5;
    static constexpr int kKindCashMultiPick = 6;
    static constexpr int kKindCashComplete = 7;

    // Input the kinds read (the input length member is not consulted).
    static constexpr int kIcCompleteInputLen = 72;
    static constexpr int kCardEncInputLen = 74;
    static constexpr int kMsgEncInputLen = 288;
    static constexpr int kEmvAftprocInputLen = 437;
    static constexpr int kCashMultiBankInputLen = 71;
    static constexpr int kCashMultiPickInputLen = 34;
    static constexpr int kCashCompleteInputLen = 115;

    // Answer lengths of the kinds (output buffers hold at least these and 69).
    static constexpr int kIcCompleteAnswerLen = 1219;
    static constexpr int kCardEncAnswerLen = 148;
    static constexpr int kMsgEncAnswerLen = 304;
    static constexpr int kEmvAftprocAnswerLen = 81;
    static constexpr int kCashMultiBankAnswerLen = 194;
    static constexpr int kCashMultiPickAnswerLen = 54;
    static constexpr int kCashCompleteAnswerLen = 213;
    // Accounts the multi-account answer carries at most, 16 characters each.
    static constexpr int kMaxAccounts = 12;
    static constexpr int kAccountWidth = 16;
    // Data the card-number encryption and the cash-IC completion pass on whole: a shorter answer
    // is refused.
    static constexpr int kCardEncMinData = 148;
    static constexpr int kCashCompleteMinData = 181;

    // Receiver detail codes.
    static constexpr int kCodeIcComplete = 1;
    static constexpr int kCodeCardEnc = 2;
    static constexpr int kCodeMsgEnc = 3;
    static constexpr int kCodeEmvAftproc = 4;
    static constexpr int kCodeCashMultiBank = 5;
    static constexpr int kCodeCashMultiPick = 6;
    static constexpr int kCodeCashComplete = 7;
    static constexpr int kCodeAck = 8;
    static constexpr int kCodeNak = 9;
    static constexpr int kCodeEsc = 10;
    static constexpr int kCodeEot = 11;
    static constexpr int kCodeLrc = 12;
    static constexpr int kCodeDeviceError = 13;
    static constexpr int kCodeUndefined = 14;

    explicit CReaderAblityDlg(QWidget* parent = nullptr);
    ~CReaderAblityDlg() override;

protected:
    const DeviceDialogConfig& Config() const override;
    const DeviceDialogTexts& Texts() const override;
    // The cash-IC steps that carry the key text are refused before anything is sent while it is
    // not provisioned.
    bool AcceptsJob() override;
    void OnRequestStep(int kind, int device) override;
    bool ParseAnswer(int device, int code) override;
    // the EOT follows the answer at once
    int PauseBeforeEot(int /*code*/) const override { return 0; }

private:
    bool NeedsKeyText() const;

    void OnMsrIcCompleteReq();
    void OnMsrCardEncReq();
    void OnMsrMsgEncReq();
    void OnMsrIcEmvAftproc();
    void OnMsrCashMultiBank();
    void OnMsrCashMultiPick();
    void OnMsrCashCompletereq();

    bool SetMsrIcCompleteRes(int device);
    bool SetMsrCardEncRes(int device);
    bool SetMsrMsgEncRes(int device);
    bool SetMsrEmvAftprocRes(int device);
    bool SetCashMultiBankRes(int device);
    bool SetCashMultiPickRes(int device);
    bool SetCashCompleteRes(int device);

    // The prologue of every parser: the job kind must be the answer's, the kept frame must carry
    // its command. Writes the parser's 8301 record otherwise.
    bool CheckAnswer(int code);
    // Length-check refusal of a request step: 8202, job end (0, 1), nothing written.
    void RefuseRequest(const char* text);
    const BYTE* AnswerData() const;
    int AnswerDataLength() const;
};
