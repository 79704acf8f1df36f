/*
 * Keeps the three device slots in a global array and moves them between the settings store and
 * DeviceInfo. LoadDeviceSlots fills each slot from its DEVICEINFO key, placing the stored
 * capability letters and text fields into the 103-byte reader record at fixed offsets.
 * SetDevRegConfig decodes each record through DeviceInfo and writes the values back.
 * StoreReaderInfo replaces a slot's record with one from the reader, filling in blank letters
 * first. FindDeviceSlot searches the configured slots through DeviceInfo::Load.
 */
#include "relay/core/DeviceSlot.h"

#include "relay/core/CommonFn.h"

#include <cstdio>
#include <cstring>
#include <string>

// Zero-initialised, so every Port is 0 and each slot counts as not configured until
// LoadDeviceSlots runs.
DeviceSlot DeviceSlots[kDeviceSlotCount] = {};

namespace {

// Widths of the identification fields and the offsets of the reserved "0" bytes.
constexpr int kCertNoWidth = 16;
constexpr int kSwVersionWidth = 10;
constexpr int kSerialNoWidth = 10;
constexpr int kPkVersionWidth = 2;
constexpr int kReaderReserved1Offset = 42; // 2
constexpr int kReaderReserved2Offset = 48; // 1

// Models whose blank capability letters are completed differently.
constexpr char kSignPadModel[] = "####JSF-2400";
constexpr char kKioskModel[] = "TDR-R210";

std::string DeviceKey(int slot)
{
    char key[64];
    // Slot 2 gives the product key followed by \DEVICEINFO2; %01d is one digit for slots 1 to 3.
    std::snprintf(key, sizeof key, "%s\\DEVICEINFO%01d", kRegKeyProduct, slot);
    return key;
}

// First character of a text value, a blank when it is empty.
char FirstLetter(const std::string& key, const char* name)
{
    std::string text = GFGetRegString(key, name);
    return text.empty() ? ' ' : text[0];
}

void LoadSlot(DeviceSlot& s, int slot)
{
    const std::string key = DeviceKey(slot);
    // Blanks the whole slot first, so ReaderInfo bytes that no step below writes stay ' '; every
    // int field is then overwritten.
    std::memset(&s, ' ', sizeof s);
    s.Port = static_cast<int>(GFGetRegDword(key, "PORT"));
    s.BaudRate = static_cast<int>(GFGetRegDword(key, "BAUDRATE"));
    s.MainPad = static_cast<int>(GFGetRegDword(key, "MAINPAD"));
    // A fresh slot has received no reader record and run no integrity check, while its result
    // starts as passed and key exchange as done.
    s.ReaderInfoReceived = 0;
    s.IntegrityDone = 0;
    s.IntegrityResult = kIntegrityPassed;
    s.KeyExchangeDone = 1;

    char* r = s.ReaderInfo;
    // Only the first character of each stored text is kept; an empty value leaves a blank, and a
    // blank at the IC offset is what CompleteReaderLetters looks for.
    r[kReaderIcOffset] = FirstLetter(key, "IC");
    r[kReaderNfcOffset] = FirstLetter(key, "NFC");
    r[kReaderQrOffset] = FirstLetter(key, "QR");
    r[kReaderReserved1Offset] = '0';
    r[kReaderReserved1Offset + 1] = '0';
    r[kReaderSignOffset] = FirstLetter(key, "SIGN");
    r[kReaderCertifiedOffset] = FirstLetter(key, "CERTIFIED");
    r[kReaderCardEventOffset] = FirstLetter(key, "CARDEVENT");
    r[kReaderKioskOffset] = FirstLetter(key, "KIOSK");
    r[kReaderReserved2Offset] = '0';

    // The format left-aligns each text, pads it with blanks and cuts it to its field width, so a
    // 12-character CERTNO_HW gains 4 blanks.
    QXFIELD(r + kReaderCertNoOffset, kCertNoWidth, "%-16.16s", GFGetRegString(key, "CERTNO_HW").c_str());
    QXFIELD(r + kReaderSerialNoOffset, kSerialNoWidth, "%-10.10s", GFGetRegString(key, "SERIALNO").c_str());
    QXFIELD(r + kReaderSwVersionOffset, kSwVersionWidth, "%-10.10s", GFGetRegString(key, "SWVERSION").c_str());
    QXFIELD(r + kReaderPkVersionOffset, kPkVersionWidth, "%-2.2s", GFGetRegString(key, "PKVERSION").c_str());
}

} // namespace

DeviceSlot* GetDeviceSlot(int slot)
{
    // Slots are numbered from 1: slot 1 is index 0, and 0 or 4 give nullptr.
    return slot >= 1 && slot <= kDeviceSlotCount ? &DeviceSlots[slot - 1] : nullptr;
}

void ClearDeviceSlots()
{
    std::memset(DeviceSlots, 0, sizeof DeviceSlots);
}

void LoadDeviceSlots()
{
    for (int slot = 1; slot <= kDeviceSlotCount; ++slot)
        LoadSlot(DeviceSlots[slot - 1], slot);
}

void SetDevRegConfig()
{
    SetDevRegConfig(DeviceSlots);
}

int SetDevRegConfig(const DeviceSlot (&records)[kDeviceSlotCount])
{
    int ok = 1;
    for (int slot = 1; slot <= kDeviceSlotCount; ++slot) {
        const std::string key = DeviceKey(slot);
        DeviceInfo d;
        // LoadFromRecord fails only for Port 0, the mark of a slot that is not configured.
        if (d.LoadFromRecord(records[slot - 1]) != 1) {
            // the slot's other values stay as they were
            ok &= GFSetRegDword(REG_DWORD, key, "PORT", 0, 1);
            continue;
        }
        // A write that returns 0 makes ok 0, while the remaining writes still run.
        ok &= GFSetRegDword(REG_DWORD, key, "PORT", static_cast<DWORD>(d.Port), 1);
        ok &= GFSetRegDword(REG_DWORD, key, "BAUDRATE", static_cast<DWORD>(d.BaudRate), 1);
        ok &= GFSetRegDword(REG_DWORD, key, "MAINPAD", d.IsMainPad == 1 ? 1 : 0, 1);
        const struct
        {
            const char* Name;
            int Set;
            const char* Letter;
        } letters[] = {{"IC", d.HasIc, "I"},
                       {"NFC", d.HasNfc, "N"},
                       {"QR", d.HasQr, "Q"},
                       {"SIGN", d.HasSign, "S"},
                       {"CERTIFIED", d.IsCertified, "C"},
                       {"CARDEVENT", d.HasCardEvent, "E"},
                       {"KIOSK", d.IsKiosk, "K"}};
        for (const auto& l : letters)
            ok &= GFSetRegString(REG_SZ, key, l.Name, l.Set ? l.Letter : "0", 1, 1);
        ok &= GFSetRegString(REG_SZ, key, "CERTNO_HW", d.GetCertNoHW(), kCertNoWidth, 1);
        ok &= GFSetRegString(REG_SZ, key, "SERIALNO", d.GetSerialNo(), kSerialNoWidth, 1);
        ok &= GFSetRegString(REG_SZ, key, "SWVERSION", d.GetSwVersion(), kSwVersionWidth, 1);
        ok &= GFSetRegString(REG_SZ, key, "PKVERSION", d.GetPkVersion(), kPkVersionWidth, 1);
    }
    return ok;
}

void CompleteReaderLetters(char* record)
{
    if (!record)
        return;
    char* r = record;
    // A reader that leaves its letters blank is a certified IC reader; the model tells sign pad and kiosk.
    if (r[kReaderIcOffset] != ' ')
        return;
    // Writes 'I' for IC and '0' for NFC, QR and both reserved bytes, covering offsets 39 to 43.
    std::memcpy(r + kReaderIcOffset, "I0000", 5);
    r[kReaderSignOffset] =
        std::memcmp(r + kReaderCertNoOffset, kSignPadModel, sizeof kSignPadModel - 1) == 0 ? 'S' : '0';
    r[kReaderCertifiedOffset] = 'C';
    // A kiosk model gets 'K' and no card-event letter; any other model gets 'E' and no kiosk
    // letter.
    const bool kiosk = std::memcmp(r + kReaderCertNoOffset, kKioskModel, sizeof kKioskModel - 1) == 0;
    r[kReaderCardEventOffset] = kiosk ? '0' : 'E';
    r[kReaderKioskOffset] = kiosk ? 'K' : '0';
    r[kReaderReserved2Offset] = '0';
}

void StoreReaderInfo(int slot, const char* record)
{
    DeviceSlot* s = GetDeviceSlot(slot);
    if (!s || !record)
        return;
    // Works on a local copy, so the caller's bytes are left unchanged and the slot never holds an
    // uncompleted record; record must hold at least kReaderInfoSize bytes.
    char r[kReaderInfoSize];
    std::memcpy(r, record, sizeof r);
    CompleteReaderLetters(r);
    std::memcpy(s->ReaderInfo, r, sizeof r);
}

// These defaults apply to a DeviceInfo that was never loaded: card event on, 38400 baud and empty
// texts. The zeroed arrays give each text its terminator.
DeviceInfo::DeviceInfo()
    : Port(0), BaudRate(38400), IntegrityResult(0), HasIc(0), IntegrityDone(0), KeyExchangeDone(0), HasNfc(0), HasQr(0),
      ReaderInfoReceived(0), IsMainPad(0), HasSign(0), IsCertified(0), HasCardEvent(1),
      IsKiosk(0), CertNoHw{}, SerialNo{}, SwVersion{}, PkVersion{}
{
}

int FindDeviceSlot(const std::function<bool(const DeviceInfo&)>& matches)
{
    for (int slot = 1; slot <= kDeviceSlotCount; ++slot) {
        DeviceInfo device;
        // Slots that are not configured fail Load and are skipped, so matches sees only configured
        // slots, in slot order.
        if (device.Load(slot) == 1 && matches(device))
            return slot;
    }
    return 0;
}

int DeviceInfo::Load(int slot)
{
    const DeviceSlot* s = GetDeviceSlot(slot);
    return s ? LoadFromRecord(*s) : 0;
}

int DeviceInfo::LoadFromRecord(DeviceSlot record)
{
    // Returns before touching any member, so a failed load keeps the previous values.
    if (record.Port == 0)
        return 0;
    const char* r = record.ReaderInfo;
    Port = record.Port;
    BaudRate = record.BaudRate;
    IntegrityResult = record.IntegrityResult;
    // The terminators stay as the constructor set them.
    std::memcpy(CertNoHw, r + kReaderCertNoOffset, kCertNoWidth);
    std::memcpy(SerialNo, r + kReaderSerialNoOffset, kSerialNoWidth);
    std::memcpy(SwVersion, r + kReaderSwVersionOffset, kSwVersionWidth);
    std::memcpy(PkVersion, r + kReaderPkVersionOffset, kPkVersionWidth);
    // A flag is set only by its exact letter, and a blank or '0' clears it; a state word counts
    // only when it is exactly 1.
    HasIc = r[kReaderIcOffset] == 'I';
    IntegrityDone = record.IntegrityDone == 1;
    KeyExchangeDone = record.KeyExchangeDone == 1;
    HasNfc = r[kReaderNfcOffset] == 'N';
    HasQr = r[kReaderQrOffset] == 'Q';
    ReaderInfoReceived = record.ReaderInfoReceived == 1;
    IsMainPad = record.MainPad == 1;
    HasSign = r[kReaderSignOffset] == 'S';
    IsCertified = r[kReaderCertifiedOffset] == 'C';
    HasCardEvent = r[kReaderCardEventOffset] == 'E';
    IsKiosk = r[kReaderKioskOffset] == 'K';
    return 1;
}

const char* DeviceInfo::GetCertNoHW(char* out) const
{
    // out receives the raw field bytes with no terminator; the returned pointer stays valid while
    // this object lives.
    if (out)
        std::memcpy(out, CertNoHw, kCertNoWidth);
    return CertNoHw;
}

const char* DeviceInfo::GetSwVersion(char* out) const
{
    if (out)
        std::memcpy(out, SwVersion, kSwVersionWidth);
    return SwVersion;
}

const char* DeviceInfo::GetSerialNo(char* out) const
{
    if (out)
        std::memcpy(out, SerialNo, kSerialNoWidth);
    return SerialNo;
}

const char* DeviceInfo::GetPkVersion(char* out) const
{
    if (out)
        std::memcpy(out, PkVersion, kPkVersionWidth);
    return PkVersion;
}
