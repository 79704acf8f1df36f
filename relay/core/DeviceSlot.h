// The three device slots (serial port, baud rate, sign-pad flag, the reader's self-description and
// the start-up check state of each configured device) and DeviceInfo, the typed copy of one slot
// through which jobs, device dialogs and operator dialogs read it.
#pragma once

#include <functional>

inline constexpr int kDeviceSlotCount = 3;

// ReaderInfoRecord: the reader's 103-byte self-description.
inline constexpr int kReaderInfoSize = 103;
inline constexpr int kReaderCertNoOffset = 0;     // 16
inline constexpr int kReaderSwVersionOffset = 16; // 10
inline constexpr int kReaderSerialNoOffset = 26;  // 10
inline constexpr int kReaderPkVersionOffset = 36; // 2
inline constexpr int kReaderKeyRequestOffset = 38;
inline constexpr int kReaderIcOffset = 39;
inline constexpr int kReaderNfcOffset = 40;
inline constexpr int kReaderQrOffset = 41;
inline constexpr int kReaderSignOffset = 44;
inline constexpr int kReaderCertifiedOffset = 45;
inline constexpr int kReaderCardEventOffset = 46;
inline constexpr int kReaderKioskOffset = 47;

// IntegrityResult values.
inline constexpr int kIntegrityFailed = 0;
inline constexpr int kIntegrityPassed = 1;
inline constexpr int kIntegrityFault = 2;

struct DeviceSlot
{
    int Port; // serial port number; 0 = not configured
    int BaudRate;
    int MainPad; // 1 = serves as the sign pad
    int IntegrityDone;
    int IntegrityResult;
    int KeyExchangeDone;
    int ReaderInfoReceived;
    char ReaderInfo[kReaderInfoSize];
};

// Slots 1 to 3 (index 0 to 2). UI thread only.
extern DeviceSlot DeviceSlots[kDeviceSlotCount];

// Slot 1..3, else nullptr.
DeviceSlot* GetDeviceSlot(int slot);
// Start-up: all three records zero.
void ClearDeviceSlots();
// Reads DEVICEINFO1..3 into the slots and sets their state words (body of
// CQXVelaBrokerDlg::LoadDeviceSlots).
void LoadDeviceSlots();
// Writes the live slots back to DEVICEINFO1..3 (the settings dialog's CConfigDlg::SetDevRegConfig,
// also called when the program ends): every value of a configured slot, forced; only PORT 0 for
// a slot that is not configured.
void SetDevRegConfig();
// The same for the given records (the settings save writes its new slots before they go live):
// 1 when every value was written, 0 when any write failed (the others are still tried).
int SetDevRegConfig(const DeviceSlot (&records)[kDeviceSlotCount]);
// Completes a 103-byte record whose capability letters are blank (offset 39 a blank): "I0000" at
// 39, the sign-pad, certified, card-event and kiosk letters from the model, "0" at 48. A record
// with letters stays as it is.
void CompleteReaderLetters(char* record);
// Completes a record whose capability letters are blank, then copies the 103 bytes into the slot.
// Nothing for a slot outside 1..3 or a null record. Changes no state word.
void StoreReaderInfo(int slot, const char* record);

// Typed copy of one slot; constructed on the stack, loaded, read directly.
class DeviceInfo
{
public:
    DeviceInfo();

    // 1 and the members set from a copy of the slot when slot is 1..3 and its Port is not 0;
    // 0 and nothing changed otherwise.
    int Load(int slot);
    int LoadFromRecord(DeviceSlot record);

    // The text member; with a pointer also its raw bytes (16, 10, 10, 2), no terminator.
    const char* GetCertNoHW(char* out = nullptr) const;
    const char* GetSwVersion(char* out = nullptr) const;
    const char* GetSerialNo(char* out = nullptr) const;
    const char* GetPkVersion(char* out = nullptr) const;

    int Port;
    int BaudRate;
    int IntegrityResult;
    int HasIc;
    int IntegrityDone;
    int KeyExchangeDone;
    int HasNfc;
    int HasQr;
    int ReaderInfoReceived;
    int IsMainPad;
    int HasSign;
    int IsCertified;
    int HasCardEvent;
    int IsKiosk;
    char CertNoHw[17];
    char SerialNo[11];
    char SwVersion[11];
    char PkVersion[3];
};

// The first configured slot (1..3, DeviceInfo::Load gives 1) that matches; 0 when none.
int FindDeviceSlot(const std::function<bool(const DeviceInfo&)>& matches);
