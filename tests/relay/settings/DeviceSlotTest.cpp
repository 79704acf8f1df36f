/*
 * Tests how the global device slots are loaded from the settings store, filled from reader
 * records, turned into DeviceInfo values and written back. LoadDeviceSlots fills each slot's port,
 * rate, main-pad flag and reader record from the DEVICEINFOn keys and resets the state words.
 * StoreReaderInfo copies a reader's record into a slot and completes blank capability letters from
 * the certificate number. DeviceInfo::Load and LoadFromRecord turn a configured slot into flags
 * and strings, and SetDevRegConfig saves the slots. All tests share DeviceSlots and the store, so
 * each starts by clearing or loading them.
 */
#include "relay/core/DeviceSlot.h"

#include "relay/core/Settings.h"
#include "shared/common/RegistryFn.h"
#include "tests/relay/settings/SettingsStoreUtil.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

using namespace settingstest;

namespace {

// Slot n is read from and written to the DEVICEINFOn key under the product key.
const std::string kSlot2 = std::string(kRegKeyProduct) + "\\DEVICEINFO2";

// A 103-byte reader record: blanks, then the given bytes at their offsets.
std::string Record(const std::string& certNo, const std::string& letters39to48)
{
    // Bytes 39 to 48 hold the capability letters, one per offset. An empty string leaves them all
    // blank, which StoreReaderInfo treats as letters not given.
    std::string r(kReaderInfoSize, ' ');
    r.replace(0, certNo.size(), certNo);
    r.replace(39, letters39to48.size(), letters39to48);
    return r;
}

std::string SlotInfo(int slot)
{
    // Copies the whole record, blanks included, so comparisons see every byte.
    return std::string(GetDeviceSlot(slot)->ReaderInfo, kReaderInfoSize);
}

} // namespace

TEST(DeviceSlotLoad, SlotsLoadFromTheStoreWithFreshStateWords)
{
    CreateRegistryDefaults();
    Put(kSlot2, "PORT", Dword(3));
    Put(kSlot2, "BAUDRATE", Dword(115200));
    Put(kSlot2, "MAINPAD", Dword(1));
    Put(kSlot2, "IC", Sz("I"));
    Put(kSlot2, "NFC", Sz("n"));
    Put(kSlot2, "QR", Sz(""));
    Put(kSlot2, "SIGN", Sz("SX"));
    Put(kSlot2, "CERTIFIED", Sz("C"));
    Put(kSlot2, "KIOSK", Sz("K"));
    Put(kSlot2, "CERTNO_HW", Sz("CERT-0123456789ABCDEF")); // cut at 16
    Put(kSlot2, "SERIALNO", Sz("SN1"));                    // padded to 10
    Put(kSlot2, "SWVERSION", Sz("V1.02"));
    Put(kSlot2, "PKVERSION", Sz("7"));
    // A reader record of the last run: its request byte and further bytes are not kept.
    ClearDeviceSlots();
    // The 'Y' bytes fill the request byte and the tail, so the check shows that loading replaces
    // the whole record, not just the fields it reads. The failed integrity result must not survive
    // loading either.
    StoreReaderInfo(2, std::string(kReaderInfoSize, 'Y').c_str());
    GetDeviceSlot(2)->IntegrityResult = kIntegrityFailed;

    LoadDeviceSlots();

    // Layout: certificate number at 0-15, software version 16-25, serial 26-35, package version
    // 36-37, request byte 38, letters 39-48. The empty QR value becomes a blank, the lower-case n
    // is kept as stored, SIGN keeps only its first letter, and offsets 42, 43, 46 and 48, set by
    // no key here, read '0'.
    std::string expected(kReaderInfoSize, ' ');
    expected.replace(0, 16, "CERT-0123456789A");
    expected.replace(16, 10, "V1.02     ");
    expected.replace(26, 10, "SN1       ");
    expected.replace(36, 2, "7 ");
    expected.replace(39, 10, "In 00SC0K0");
    EXPECT_EQ(SlotInfo(2), expected);
    const DeviceSlot& s = *GetDeviceSlot(2);
    EXPECT_EQ(s.Port, 3);
    EXPECT_EQ(s.BaudRate, 115200);
    EXPECT_EQ(s.MainPad, 1);
    // Whatever the slot held before, loading leaves integrity not done but passed, key exchange
    // done and no reader record received.
    EXPECT_EQ(s.IntegrityDone, 0);
    EXPECT_EQ(s.IntegrityResult, kIntegrityPassed);
    EXPECT_EQ(s.KeyExchangeDone, 1);
    EXPECT_EQ(s.ReaderInfoReceived, 0);

    DeviceInfo info;
    EXPECT_EQ(info.Load(1), 0) << "the default port 0 is not configured";
    ASSERT_EQ(info.Load(2), 1);
    EXPECT_EQ(info.HasIc, 1);
    EXPECT_EQ(info.HasNfc, 0) << "lower case is not the letter";
    EXPECT_EQ(info.HasQr, 0);
    EXPECT_EQ(info.HasSign, 1);
    EXPECT_EQ(info.IsCertified, 1);
    // HasCardEvent is 0 because offset 46 holds '0'.
    EXPECT_EQ(info.HasCardEvent, 0);
    EXPECT_EQ(info.IsKiosk, 1);
    EXPECT_EQ(info.IsMainPad, 1);
    EXPECT_STREQ(info.GetCertNoHW(), "CERT-0123456789A");
    EXPECT_STREQ(info.GetPkVersion(), "7 ");
}

TEST(DeviceSlotLoad, MissingKeysLoadAsNotConfigured)
{
    // With no slot keys in the store, every slot loads with port 0 and a blank IC letter, and
    // DeviceInfo refuses each one.
    LoadDeviceSlots();
    for (int slot = 1; slot <= kDeviceSlotCount; ++slot) {
        EXPECT_EQ(GetDeviceSlot(slot)->Port, 0);
        EXPECT_EQ(GetDeviceSlot(slot)->ReaderInfo[kReaderIcOffset], ' ');
        DeviceInfo info;
        EXPECT_EQ(info.Load(slot), 0);
    }
}

TEST(DeviceSlotStore, BlankLettersAreCompletedByModel)
{
    struct Row
    {
        const char* name;
        std::string record;
        std::string stored39to48;
    };
    // When all ten letters are blank they are filled by model. A certificate number starting with
    // the full kioskModel prefix gets the kiosk set, one starting with the signPadModel prefix
    // gets the sign-pad set, and any other gets the general set. A prefix one character short,
    // followed by a blank, does not match. Letters that are given, even partly blank ones, are
    // stored unchanged.
    const Row rows[] = {
        {"kioskModel", Record("TDR-R210", ""), "I00000C0K0"},
        {"signPadModel", Record("####JSF-2400", ""), "I0000SCE00"},
        {"signPadModelLonger", Record("####JSF-2400-B01", ""), "I0000SCE00"},
        {"otherModel", Record("################", ""), "I00000CE00"},
        {"kioskPrefixTooShort", Record("TDR-R21", ""), "I00000CE00"},
        {"lettersGiven", Record("TDR-R210", "0N   0 E  "), "0N   0 E  "},
        {"lettersGivenOther", Record("X", "INQ00SCEK0"), "INQ00SCEK0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ClearDeviceSlots();
        std::string record = row.record;
        // A request byte and a tail of 'x' bytes are set, so the check shows StoreReaderInfo keeps
        // every byte and touches only the letters.
        record[38] = 'Y';
        record.replace(49, 54, std::string(54, 'x'));
        StoreReaderInfo(3, record.c_str());
        std::string expected = record;
        expected.replace(39, 10, row.stored39to48);
        EXPECT_EQ(SlotInfo(3), expected);
        EXPECT_EQ(GetDeviceSlot(3)->ReaderInfoReceived, 0) << "no state word changes";
        EXPECT_EQ(GetDeviceSlot(3)->KeyExchangeDone, 0);
    }

    ClearDeviceSlots();
    const std::string record = Record("TDR-R210", "");
    // Slots 0 and 4 are outside 1 to kDeviceSlotCount and a null record is refused, so none of
    // these calls may touch the array, which must stay all zero.
    StoreReaderInfo(0, record.c_str());
    StoreReaderInfo(4, record.c_str());
    StoreReaderInfo(1, nullptr);
    const DeviceSlot zero[kDeviceSlotCount] = {};
    EXPECT_EQ(std::memcmp(DeviceSlots, zero, sizeof zero), 0);
}

TEST(DeviceSlotInfo, ConstructionAndRefusedLoadsKeepTheValues)
{
    DeviceInfo fresh;
    EXPECT_EQ(fresh.Port, 0);
    // A fresh DeviceInfo defaults to 38400 baud and to having card events; the member flags listed
    // below all start at 0.
    EXPECT_EQ(fresh.BaudRate, 38400);
    EXPECT_EQ(fresh.HasCardEvent, 1);
    for (int DeviceInfo::*flag :
         {&DeviceInfo::IntegrityResult, &DeviceInfo::HasIc, &DeviceInfo::IntegrityDone, &DeviceInfo::KeyExchangeDone,
          &DeviceInfo::HasNfc, &DeviceInfo::HasQr, &DeviceInfo::ReaderInfoReceived, &DeviceInfo::IsMainPad,
          &DeviceInfo::HasSign, &DeviceInfo::IsCertified, &DeviceInfo::IsKiosk})
        EXPECT_EQ(fresh.*flag, 0);
    char raw[17];
    std::memset(raw, '#', sizeof raw);
    // With a caller's buffer, GetCertNoHW writes exactly 16 bytes, all NUL when empty, and leaves
    // byte 16 untouched.
    EXPECT_STREQ(fresh.GetCertNoHW(raw), "");
    EXPECT_EQ(std::string(raw, 17), std::string(16, '\0') + "#");
    EXPECT_STREQ(fresh.GetSerialNo(), "");
    EXPECT_STREQ(fresh.GetSwVersion(), "");
    EXPECT_STREQ(fresh.GetPkVersion(), "");

    ClearDeviceSlots();
    DeviceSlot& s = *GetDeviceSlot(2);
    s.Port = 5;
    s.BaudRate = 9600;
    std::memcpy(s.ReaderInfo, Record("CERTNO0123456789", "INQ00SCEK0").data(), kReaderInfoSize);
    DeviceInfo info;
    ASSERT_EQ(info.Load(2), 1);
    // Slot 1 gets the same filled record but port 0, so its refusal comes from the port alone.
    DeviceSlot filledButPortZero = s;
    filledButPortZero.Port = 0;
    *GetDeviceSlot(1) = filledButPortZero;
    // Slots 0, 4 and -1 are out of range and slot 1 is not configured. Each refused load, and the
    // refused LoadFromRecord after them, must leave info as slot 2 set it.
    for (int slot : {0, 4, -1, 1}) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(info.Load(slot), 0);
    }
    EXPECT_EQ(info.LoadFromRecord(filledButPortZero), 0);
    s.Port = 6; // a loaded object is a copy
    EXPECT_EQ(info.Port, 5);
    EXPECT_EQ(info.BaudRate, 9600);
    EXPECT_EQ(info.IsKiosk, 1);
    EXPECT_STREQ(info.GetCertNoHW(), "CERTNO0123456789");
}

TEST(DeviceSlotInfo, MembersFromLettersAndStateWords)
{
    struct Row
    {
        const char* name;
        int offset; // letter offset, or -1 for a state word
        char letter;
        int DeviceSlot::*word;
        int value;
        int DeviceInfo::*member;
        int expected;
    };
    // Only the exact upper-case letter at its own offset sets a flag; 'i', a blank, '0' or another
    // offset's letter leave it 0. A fault integrity result is carried as 2 and a failed one as 0,
    // while IntegrityDone and MainPad count only when exactly 1.
    const Row rows[] = {
        {"icI", kReaderIcOffset, 'I', nullptr, 0, &DeviceInfo::HasIc, 1},
        {"icZero", kReaderIcOffset, '0', nullptr, 0, &DeviceInfo::HasIc, 0},
        {"icLower", kReaderIcOffset, 'i', nullptr, 0, &DeviceInfo::HasIc, 0},
        {"icBlank", kReaderIcOffset, ' ', nullptr, 0, &DeviceInfo::HasIc, 0},
        {"nfcN", kReaderNfcOffset, 'N', nullptr, 0, &DeviceInfo::HasNfc, 1},
        {"qrQ", kReaderQrOffset, 'Q', nullptr, 0, &DeviceInfo::HasQr, 1},
        {"qrOtherLetter", kReaderQrOffset, 'I', nullptr, 0, &DeviceInfo::HasQr, 0},
        {"signS", kReaderSignOffset, 'S', nullptr, 0, &DeviceInfo::HasSign, 1},
        {"certifiedC", kReaderCertifiedOffset, 'C', nullptr, 0, &DeviceInfo::IsCertified, 1},
        {"cardEventE", kReaderCardEventOffset, 'E', nullptr, 0, &DeviceInfo::HasCardEvent, 1},
        {"cardEventZero", kReaderCardEventOffset, '0', nullptr, 0, &DeviceInfo::HasCardEvent, 0},
        {"kioskK", kReaderKioskOffset, 'K', nullptr, 0, &DeviceInfo::IsKiosk, 1},
        {"integrityNoAnswerStays2", -1, 0, &DeviceSlot::IntegrityResult, kIntegrityFault, &DeviceInfo::IntegrityResult,
         2},
        {"integrityFailed", -1, 0, &DeviceSlot::IntegrityResult, kIntegrityFailed, &DeviceInfo::IntegrityResult, 0},
        {"integrityDone1", -1, 0, &DeviceSlot::IntegrityDone, 1, &DeviceInfo::IntegrityDone, 1},
        {"integrityDone2IsNotDone", -1, 0, &DeviceSlot::IntegrityDone, 2, &DeviceInfo::IntegrityDone, 0},
        {"keyExchangeDone", -1, 0, &DeviceSlot::KeyExchangeDone, 1, &DeviceInfo::KeyExchangeDone, 1},
        {"readerInfo", -1, 0, &DeviceSlot::ReaderInfoReceived, 1, &DeviceInfo::ReaderInfoReceived, 1},
        {"mainPad", -1, 0, &DeviceSlot::MainPad, 1, &DeviceInfo::IsMainPad, 1},
        {"mainPadOther", -1, 0, &DeviceSlot::MainPad, 99, &DeviceInfo::IsMainPad, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DeviceSlot record{};
        // Every letter starts as '0' and the port is 1, so LoadFromRecord accepts the record and
        // only the one changed letter or word can set the member checked.
        std::memset(record.ReaderInfo, '0', sizeof record.ReaderInfo);
        record.Port = 1;
        if (row.offset >= 0)
            record.ReaderInfo[row.offset] = row.letter;
        else
            record.*row.word = row.value;
        DeviceInfo info;
        ASSERT_EQ(info.LoadFromRecord(record), 1);
        EXPECT_EQ(info.*row.member, row.expected);
    }
}

TEST(DeviceSlotSave, LiveSlotsWriteBackAndLoadAgain)
{
    ClearDeviceSlots();
    const std::string kSlot3 = std::string(kRegKeyProduct) + "\\DEVICEINFO3";
    // slot 3 is not configured now; what it held before stays but its port
    Put(kSlot3, "PORT", Dword(7));
    Put(kSlot3, "CERTNO_HW", Sz("OLD-CERT-NUMBER0"));

    DeviceSlot& s2 = *GetDeviceSlot(2);
    s2.Port = 4;
    s2.BaudRate = 57600;
    s2.MainPad = 1;
    s2.IntegrityDone = 1;
    // The letters include X at offsets 42 and 43, which are not saved. The memcpy that follows
    // fills the software version, serial number and package version at 16, 26 and 36.
    StoreReaderInfo(2, Record("CERT-0123456789A", "IN0XXS0EK0").c_str());
    std::memcpy(s2.ReaderInfo + 16, "SWV0000001SERIAL0001P2", 22);

    // Slot 2 is written with all its keys, while slots 1 and 3 get only PORT 0. That leaves slot
    // 3's old certificate number in place and writes no letters for slot 1.
    SetDevRegConfig();

    struct Row
    {
        const char* Name;
        qx::RegValue Value;
    } rows[] = {
        {"PORT", Dword(4)},
        {"BAUDRATE", Dword(57600)},
        {"MAINPAD", Dword(1)},
        {"IC", Sz("I")},
        {"NFC", Sz("N")},
        {"QR", Sz("0")},
        {"SIGN", Sz("S")},
        {"CERTIFIED", Sz("0")},
        {"CARDEVENT", Sz("E")},
        {"KIOSK", Sz("K")},
        {"CERTNO_HW", Sz("CERT-0123456789A")},
        {"SERIALNO", Sz("SERIAL0001")},
        {"SWVERSION", Sz("SWV0000001")},
        {"PKVERSION", Sz("P2")},
    };
    for (const auto& row : rows) {
        auto v = Stored(kSlot2, row.Name);
        ASSERT_TRUE(v) << row.Name;
        EXPECT_EQ(v->type, row.Value.type) << row.Name;
        EXPECT_EQ(v->data, row.Value.data) << row.Name;
    }
    EXPECT_EQ(Stored(std::string(kRegKeyProduct) + "\\DEVICEINFO1", "PORT")->data, Dword(0).data);
    EXPECT_FALSE(Stored(std::string(kRegKeyProduct) + "\\DEVICEINFO1", "IC"));
    EXPECT_EQ(Stored(kSlot3, "PORT")->data, Dword(0).data);
    EXPECT_EQ(Stored(kSlot3, "CERTNO_HW")->data, Sz("OLD-CERT-NUMBER0").data);

    // what was written reads back as the same slot, with fresh state words
    const std::string before = SlotInfo(2);
    LoadDeviceSlots();
    // Bytes 0 to 37 come back unchanged; byte 38, the request byte, is not compared.
    EXPECT_EQ(SlotInfo(2).substr(0, 38), before.substr(0, 38));
    EXPECT_EQ(SlotInfo(2).substr(39, 10), "IN000S0EK0") << "the reserved letters are not stored";
    // Reloading resets IntegrityDone to 0 even though the slot held 1 when it was saved.
    EXPECT_EQ(GetDeviceSlot(2)->IntegrityDone, 0);
    EXPECT_EQ(GetDeviceSlot(3)->Port, 0);
}
