/*
 * Holds the 25 registered POS entries as fixed-width, blank-padded fields and mirrors them to one
 * string value per entry (POSINFO1 to POSINFO25) plus a POSCOUNT value. Load slices each stored
 * value at the registry offsets into the entry's fields, and Save writes the entries back in
 * registry order inside one batch. Add, Set, Find and Clear change memory only, so a change
 * reaches the store only when SavePosInfoTable runs afterwards; Get also reads POSCOUNT from the
 * store.
 */
#include "relay/core/PosInfoTable.h"

#include "platform/SettingsStore.h"
#include "relay/core/CommonFn.h"

#include <cstdio>
#include <cstring>
#include <string>

PosInfoEntry PosInfoTable[kPosInfoCount] = {};

namespace {

// Registry text of an entry: terminal id, unique number, device number, option (note the order
// differs from the entry's).
constexpr int kRegTidOffset = 0;
constexpr int kRegUniqueNoOffset = kRegTidOffset + kPosTidWidth;           // 10
constexpr int kRegDeviceNoOffset = kRegUniqueNoOffset + kPosUniqueNoWidth; // 26
constexpr int kRegOptionOffset = kRegDeviceNoOffset + kPosDeviceNoWidth;   // 68
// This matches the snprintf widths 10+16+42+1 in SavePosInfoTable, whose buffer holds one more
// byte for the terminator.
constexpr int kRegTextLen = kRegOptionOffset + kPosOptionWidth;            // 69

std::string ValueName(int index)
{
    // Index 0 maps to POSINFO1 and index 24 to POSINFO25.
    return "POSINFO" + std::to_string(index + 1);
}

bool IsFree(const PosInfoEntry& e)
{
    // Only the first byte decides, so an entry whose id starts with a blank counts as free even
    // when later bytes hold data.
    return e.TerminalId[0] == ' ';
}

// The part of text at [offset, offset + width), blank-padded to width.
void CopyPart(char* field, int width, const std::string& text, int offset)
{
    std::memset(field, ' ', static_cast<std::size_t>(width));
    // A text no longer than offset leaves the field all blank. copy stops at the text's end, so a
    // 30-character text fills 4 bytes of PosDeviceNo (positions 26 to 29) and leaves the rest
    // blank.
    if (static_cast<int>(text.size()) > offset)
        text.copy(field, static_cast<std::size_t>(width), static_cast<std::size_t>(offset));
}

void FillEntry(PosInfoEntry& e, const char* terminalId, const char* posUniqueNo, const char* posDeviceNo,
               const char* option)
{
    std::memcpy(e.TerminalId, terminalId, kPosTidWidth);
    std::memcpy(e.PosUniqueNo, posUniqueNo, kPosUniqueNoWidth);
    std::memcpy(e.PosDeviceNo, posDeviceNo, kPosDeviceNoWidth);
    std::memcpy(e.Option, option, kPosOptionWidth);
}

} // namespace

void BlankPosInfoTable()
{
    // The separator bytes are blanked too, unlike in ClearPosInfoTable.
    std::memset(PosInfoTable, ' ', sizeof PosInfoTable);
}

void LoadPosInfoTable()
{
    for (int i = 0; i < kPosInfoCount; ++i) {
        PosInfoEntry& e = PosInfoTable[i];
        const std::string text = GFTrimText(GFGetRegString(kRegKeyPosInfo, ValueName(i)));
        if (text.empty()) {
            // A value that is empty after trimming marks the entry free.
            std::memset(&e, ' ', sizeof e);
            continue;
        }
        CopyPart(e.TerminalId, kPosTidWidth, text, kRegTidOffset);
        CopyPart(e.PosUniqueNo, kPosUniqueNoWidth, text, kRegUniqueNoOffset);
        CopyPart(e.PosDeviceNo, kPosDeviceNoWidth, text, kRegDeviceNoOffset);
        CopyPart(e.Option, kPosOptionWidth, text, kRegOptionOffset);
    }
}

bool SavePosInfoTable()
{
    // all or none: a count that disagrees with the entries would hide or invent registrations
    const qx::StoreStatus stored = qx::SettingsStore::Process().Batch([] {
        // This counts used entries, not the highest used index, and GetPosInfoEntry compares an
        // index against it.
        DWORD count = 0;
        for (int i = 0; i < kPosInfoCount; ++i) {
            const PosInfoEntry& e = PosInfoTable[i];
            if (IsFree(e)) {
                // A free entry is stored as an empty string, so a registration removed in memory
                // is not loaded again.
                if (GFSetRegString(REG_SZ, kRegKeyPosInfo, ValueName(i), "", 0, 1) != 1)
                    return false;
                continue;
            }
            char text[kRegTextLen + 1];
            // Each precision caps reading at the field's width, so the unterminated fields are
            // never read past.
            std::snprintf(text, sizeof text, "%-10.10s%-16.16s%-42.42s%-1.1s", e.TerminalId, e.PosUniqueNo,
                          e.PosDeviceNo, e.Option);
            if (GFSetRegString(REG_SZ, kRegKeyPosInfo, ValueName(i), text, kRegTextLen, 1) != 1)
                return false;
            ++count;
        }
        return GFSetRegDword(REG_DWORD, kRegKeyPosInfo, "POSCOUNT", count, 1) == 1;
    });
    // The lambda stops at the first write that fails, and only an Ok status counts as saved.
    return stored == qx::StoreStatus::Ok;
}

void ClearPosInfoTable()
{
    for (PosInfoEntry& e : PosInfoTable) {
        // The separator bytes are left as they are.
        std::memset(e.TerminalId, ' ', sizeof e.TerminalId);
        std::memset(e.PosDeviceNo, ' ', sizeof e.PosDeviceNo);
        std::memset(e.PosUniqueNo, ' ', sizeof e.PosUniqueNo);
        std::memset(e.Option, ' ', sizeof e.Option);
    }
}

int GetPosInfoEntry(int index, char* terminalId, char* posUniqueNo, char* posDeviceNo, char* option)
{
    if (index < 0 || index >= kPosInfoCount)
        return -1;
    // The count comes from the store, so an entry added since the last save fails this check.
    if (static_cast<DWORD>(index) >= GFGetRegDword(kRegKeyPosInfo, "POSCOUNT"))
        return -1;
    const PosInfoEntry& e = PosInfoTable[index];
    if (terminalId)
        std::memcpy(terminalId, e.TerminalId, kPosTidWidth);
    if (posUniqueNo)
        std::memcpy(posUniqueNo, e.PosUniqueNo, kPosUniqueNoWidth);
    if (posDeviceNo)
        std::memcpy(posDeviceNo, e.PosDeviceNo, kPosDeviceNoWidth);
    if (option)
        std::memcpy(option, e.Option, kPosOptionWidth);
    return index;
}

int FindPosInfoByTid(const char* terminalId, char* posUniqueNo)
{
    if (!terminalId)
        return -1;
    for (int i = 0; i < kPosInfoCount; ++i) {
        const PosInfoEntry& e = PosInfoTable[i];
        // A free entry never matches, not even a blank terminal id.
        if (IsFree(e) || std::memcmp(e.TerminalId, terminalId, kPosTidWidth) != 0)
            continue;
        if (posUniqueNo)
            std::memcpy(posUniqueNo, e.PosUniqueNo, kPosUniqueNoWidth);
        return i;
    }
    return -1;
}

int AddPosInfoEntry(const char* terminalId, const char* posUniqueNo, const char* posDeviceNo, const char* option)
{
    if (!terminalId || !posUniqueNo || !posDeviceNo || !option)
        return -1;
    for (int i = 0; i < kPosInfoCount; ++i) {
        if (!IsFree(PosInfoTable[i]))
            continue;
        FillEntry(PosInfoTable[i], terminalId, posUniqueNo, posDeviceNo, option);
        return i;
    }
    return kPosInfoCount + 1; // full: 26, as the callers test
}

int SetPosInfoEntry(int index, const char* terminalId, const char* posUniqueNo, const char* posDeviceNo,
                    const char* option)
{
    if (!terminalId || !posUniqueNo || !posDeviceNo || !option || index < 0 || index >= kPosInfoCount)
        return -1;
    // This overwrites whatever the entry held, used or free, without checking for a duplicate
    // terminal id.
    FillEntry(PosInfoTable[index], terminalId, posUniqueNo, posDeviceNo, option);
    return index;
}
