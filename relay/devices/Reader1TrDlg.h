// The hidden dialog through which the system asks a certified IC reader for one function outside
// a payment: its information (kind 1), its integrity self-check (2), the two device steps of a key
// exchange (3 mutual authentication, 4 IPEK apply), or only an initialisation (5, does it answer?).
#pragma once

#include "relay/devices/DeviceDialog.h"

class CReader1TrDlg : public DeviceDialog<CDialog>
{
public:
    // Job kinds.
    static constexpr int kKindInfo = 1;
    static constexpr int kKindIntegrity = 2;
    static constexpr int kKindKeySign = 3;
    static constexpr int kKindKeyIpek = 4;
    static constexpr int kKindProbe = 5;
    // Answer lengths of the kinds (output buffers hold at least these and 69).
    static constexpr int kInfoAnswerLen = 103;
    static constexpr int kIntegrityAnswerLen = 95;
    static constexpr int kKeySignAnswerLen = 524;
    static constexpr int kKeyIpekAnswerLen = 68;
    // Input the kinds read.
    static constexpr int kKeySignInputLen = 656;
    static constexpr int kKeyIpekInputLen = 260;
    // Shortest answer data taken: the information up to its ten capability letters (39 + 10), the
    // integrity answer up to its check time (16 + 1 + 14); the mutual authentication whole (524).
    // A shorter answer is refused; what a longer one lacks of its layout stays blank.
    static constexpr int kInfoMinData = 49;
    static constexpr int kIntegrityMinData = 31;

    // Receiver detail codes.
    static constexpr int kCodeInfo = 1;
    static constexpr int kCodeIntegrity = 2;
    static constexpr int kCodeKeySign = 3;
    static constexpr int kCodeKeyIpek = 4;
    static constexpr int kCodeAck = 5;
    static constexpr int kCodeNak = 6;
    static constexpr int kCodeEsc = 7;
    static constexpr int kCodeEot = 8;
    static constexpr int kCodeLrc = 9;
    static constexpr int kCodeDeviceError = 10;
    static constexpr int kCodeUndefined = 11;

    explicit CReader1TrDlg(QWidget* parent = nullptr);
    ~CReader1TrDlg() override;

    // One hidden run of a kind on one port, set up in the contract's order (port, InitVar, input,
    // output, kind, settings 1 to 3); returns the modal result, the answer length stays in m_nOutLen.
    // The port is detached again afterwards.
    int RunKind(CSerialProc* serial, const char* input, int inputLen, char* output, int kind, int setting1,
                int setting2, int setting3);

protected:
    const DeviceDialogConfig& Config() const override;
    bool AcceptsKind(int kind) const override;
    bool HasRequest(int kind) const override { return kind != kKindProbe; }
    void OnRequestStep(int kind, int device) override;
    bool ParseAnswer(int device, int code) override;
    int PauseBeforeEot(int code) const override { return code == kCodeKeyIpek ? 500 : 200; }

private:
    void OnMsrInfoReq();
    void OnMsrIntegrityReq();
    void OnMsrKeysignReq();
    void OnMsrKeyipekReq();
    bool SetMsrInfoRes(int device);
    bool SetMsrIntegrityRes(int device);
    bool SetMsrKeysignRes(int device);
    bool SetMsrKeyipekRes(int device);
    // The result: answerLength blanks, overwritten by at most that many of the dataLength data
    // bytes that start at offset of the kept frame.
    void CopyAnswerData(int offset, int dataLength, int answerLength);
};
