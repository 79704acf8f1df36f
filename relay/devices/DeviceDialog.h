// The shared machinery of every device dialog: the members a caller sets before the modal run
// (DeviceDialogJob), sending frames to a device, assembling the frames it answers from the port's
// ring, the shared timers and the job end. It sits beside the dialog base rather than in it, so a
// plain CDialog and a CQXDialog serve as the base alike: a dialog class derives from
// DeviceDialog<Base>, which routes the base's run hooks into the machinery.
#pragma once

#include "platform/Dialog.h"
#include "relay/devices/DeviceFrame.h"

class CSerialProc;

// The members a caller sets, in the caller's order: the serial port(s), then InitVar, then input,
// input length, output, job kind, settings 1 to 3, the show flag (CDialog::SetShowFlag) and, in the
// dialogs with a countdown, the time limit. After the run: IDOK and m_nOutLen bytes of answer in
// the output, or another result and the 69-byte error record (m_nOutLen 69).
class DeviceDialogJob
{
public:
    static constexpr int kDeviceCount = 3;

    explicit DeviceDialogJob(CDialog& host);
    virtual ~DeviceDialogJob();
    DeviceDialogJob(const DeviceDialogJob&) = delete;
    DeviceDialogJob& operator=(const DeviceDialogJob&) = delete;

    // The job reset: everything below but the serial ports, the show flag and the time limit of
    // the dialogs without a countdown.
    virtual void InitVar();

    // Borrowed ports of devices 1..3 (single-device dialogs use device 1 only); never opened,
    // closed or deleted here. InitVar leaves them.
    CSerialProc* m_pSerial[kDeviceCount] = {};
    const char* m_pInData = nullptr; // request data of the job kind; never written
    int m_nInLen = 0;                // set by callers; the reader and card dialogs do not read it
    char* m_pOutData = nullptr;      // answer, or the 69-byte error record
    int m_nOutLen = 0;               // written at the job end
    int m_nAnswerDevice = 0;         // device (1..3) whose answer was taken
    int m_nJobKind = 0;
    int m_nSetting1 = 1; // 1: the initialisation frame first, the request after its ACK
    int m_nSetting2 = 1; // 0: no closing initialisation after a successful job
    int m_nSetting3 = 1; // 0: no EOT after the answer
    int m_nTimeLimit = 0; // seconds; countdown dialogs only

protected:
    CDialog& m_host;
};

// A device dialog on the dialog base Base (CDialog or a class derived from it).
template <class Base> class DeviceDialog : public Base, public DeviceDialogJob
{
public:
    explicit DeviceDialog(QWidget* parent = nullptr) : Base(parent), DeviceDialogJob(static_cast<CDialog&>(*this)) {}
};
