// Process-wide records shared by the main window, the jobs and the device dialogs.
#pragma once

#include <string_view>

// SignDataRecord: flag "Y"/"N", 16-byte product field, 4-digit data length, 1664-byte data.
inline constexpr int kSignDataRecordSize = 1685;
inline constexpr int kSignDataFlagOffset = 0;
inline constexpr int kSignDataProductOffset = 1;
inline constexpr int kSignDataLengthOffset = 17;
inline constexpr int kSignDataDataOffset = 21;
inline constexpr int kSignDataDataSize = 1664;

// The last signature taken; cleared at start (zero bytes and flag "N").
extern char SignDataRecord[kSignDataRecordSize];
void ClearSignDataRecord();

// The main window's buffer for the card data of an integrated easy payment; wiped at every job end.
inline constexpr int kEasyPayShareDataSize = 4096;
extern char EasyPayShareData[kEasyPayShareDataSize];

// The easy-pay share record in the first 1415 bytes of that buffer: what the easy payment took,
// handed to the credit job. From byte 23 on it holds the 1219-byte card answer at a fixed shift
// (record byte 23 + k is answer byte k), so the credit job reads it there as a card answer.
inline constexpr int kEasyPayShareRecordSize = 1415;
inline constexpr int kEasyPayShareMarkOffset = 0; // "C": a code or card was taken
inline constexpr char kEasyPayShareMark = 'C';
inline constexpr int kEasyPayShareSlotOffset = 1; // "%02d" answering slot, "00" for a POS code
inline constexpr int kEasyPayShareSlotWidth = 2;
inline constexpr int kEasyPayShareSwVersionOffset = 3; // that slot's reader software version
inline constexpr int kEasyPayShareSwVersionWidth = 10;
inline constexpr int kEasyPayShareSerialNoOffset = 13; // that slot's reader serial number
inline constexpr int kEasyPayShareSerialNoWidth = 10;
inline constexpr int kEasyPayShareCardAnswerOffset = 23; // card answer bytes 0 to 1218
inline constexpr int kEasyPayShareCardAnswerSize = 1219;
inline constexpr int kEasyPayShareCertNoOffset = 23;   // answer 0-15, certification number
inline constexpr int kEasyPayShareEntryOffset = 39;    // answer 16, entry kind (or the POS's WCC)
inline constexpr int kEasyPayShareFlagsOffset = 40;    // answer 17-19
inline constexpr int kEasyPayShareChipOffset = 43;     // answer 20-21
inline constexpr int kEasyPayShareByte22Offset = 45;   // answer 22
inline constexpr int kEasyPayShareCardDataOffset = 46; // answer 23-122, encrypted card data
inline constexpr int kEasyPayShareTrack2Offset = 146;  // answer 123-162 (32 + 8)
inline constexpr int kEasyPayShareCodeOffset = 186;    // answer 163-1186: 4-digit length and code or EMV data
inline constexpr int kEasyPayShareCodeWidth = 1024;
inline constexpr int kEasyPayShareTailOffset = 1210;       // answer 1187-1218
inline constexpr int kEasyPayShareChoiceOffset = 1242;     // choice answer 0 ("F": fallback)
inline constexpr int kEasyPayShareChoiceListOffset = 1243; // choice answer 1-171
inline constexpr int kEasyPayShareChoiceListWidth = 171;
inline constexpr int kEasyPayShareChosenOffset = 1414; // chosen application, or "F"

// The record of a card read: blanks over bytes 0 to 1414, "C", the answering slot and its
// reader's software version and serial number (10 bytes each, blank-padded, cut), then the
// card answer from byte 23. False, and the share untouched, when the share is null, the answer
// is not the 1219-byte card answer (a choice answer has its own rows) or the slot is not 0 to 99.
bool WriteEasyPayShareCard(char* share, std::string_view cardAnswer, int slot, std::string_view swVersion,
                           std::string_view serialNo);
// The record of a code the POS gave: blanks over bytes 0 to 1414, "C", slot "00", the entry kind
// (the request's WCC) and the code field (the request's code data with its 4-digit length, cut to
// 1024 bytes); the reader fields stay blank. False when the share is null.
bool WriteEasyPayShareCode(char* share, char entryKind, std::string_view codeField);
// The rows of an application-choice answer (any read answer that is not the card answer): its
// character 0 at 1242 ("F": fallback, which also makes 1414 "F"), its characters 1 to 171 at
// 1243 to 1413, as far as the answer reaches (the rest stays as it was). The rows of a card read
// before it stay. False when the share is null or the answer empty.
bool WriteEasyPayShareChoice(char* share, std::string_view choiceAnswer);
