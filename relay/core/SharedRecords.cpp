/*
 * Keeps the process-wide signature record and the easy-pay share buffer, and builds the easy-pay
 * share record inside a caller's buffer. A card or code write starts from a blank record stamped
 * with the mark and a two-digit slot, then lays fixed-width fields at their offsets. A choice
 * write instead lays its rows over whatever record is already there.
 */
#include "relay/core/SharedRecords.h"

#include <algorithm>
#include <cstring>

char SignDataRecord[kSignDataRecordSize] = {};
char EasyPayShareData[kEasyPayShareDataSize] = {};

void ClearSignDataRecord()
{
    std::memset(SignDataRecord, 0, sizeof SignDataRecord);
    // The flag goes in after the wipe, so the record reads as no signature taken and every other
    // byte is zero.
    SignDataRecord[kSignDataFlagOffset] = 'N';
}

namespace {

// Left-justified, blank-padded, cut to width (the share is blank already).
void PutShareField(char* share, int offset, int width, std::string_view text)
{
    // Copies at most width bytes and pads nothing: the blanks left by StartShareRecord are the
    // padding, so "V1.2" in the 10-byte version field is followed by six blanks.
    const size_t n = std::min(text.size(), static_cast<size_t>(width));
    std::memcpy(share + offset, text.data(), n);
}

void StartShareRecord(char* share, int slot)
{
    std::memset(share, ' ', kEasyPayShareRecordSize);
    share[kEasyPayShareMarkOffset] = kEasyPayShareMark;
    // Slot 7 becomes "07" and slot 42 becomes "42"; the callers keep slot within 0 to 99, so two
    // digits suffice.
    share[kEasyPayShareSlotOffset] = static_cast<char>('0' + slot / 10);
    share[kEasyPayShareSlotOffset + 1] = static_cast<char>('0' + slot % 10);
}

} // namespace

bool WriteEasyPayShareCard(char* share, std::string_view cardAnswer, int slot, std::string_view swVersion,
                           std::string_view serialNo)
{
    // Every check runs before StartShareRecord, so a rejected call leaves the share exactly as it
    // was.
    if (!share || cardAnswer.size() != static_cast<size_t>(kEasyPayShareCardAnswerSize) || slot < 0 || slot > 99)
        return false;
    StartShareRecord(share, slot);
    PutShareField(share, kEasyPayShareSwVersionOffset, kEasyPayShareSwVersionWidth, swVersion);
    PutShareField(share, kEasyPayShareSerialNoOffset, kEasyPayShareSerialNoWidth, serialNo);
    std::memcpy(share + kEasyPayShareCardAnswerOffset, cardAnswer.data(), cardAnswer.size());
    return true;
}

bool WriteEasyPayShareCode(char* share, char entryKind, std::string_view codeField)
{
    if (!share)
        return false;
    StartShareRecord(share, 0);
    share[kEasyPayShareEntryOffset] = entryKind;
    PutShareField(share, kEasyPayShareCodeOffset, kEasyPayShareCodeWidth, codeField);
    return true;
}

bool WriteEasyPayShareChoice(char* share, std::string_view choiceAnswer)
{
    if (!share || choiceAnswer.empty())
        return false;
    // Takes up to 172 bytes, character 0 plus the 171-byte list, ending at byte 1413, so byte 1414
    // changes only in the fallback case below; a 40-character answer fills bytes 1242 to 1281 and
    // leaves the rest.
    const size_t n = std::min(choiceAnswer.size(), static_cast<size_t>(1 + kEasyPayShareChoiceListWidth));
    std::memcpy(share + kEasyPayShareChoiceOffset, choiceAnswer.data(), n);
    if (choiceAnswer[0] == 'F')
        share[kEasyPayShareChosenOffset] = 'F';
    return true;
}
