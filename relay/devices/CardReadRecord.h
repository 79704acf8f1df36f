// The 1219-byte card record built from a reader's card-data answer E0 04 04: by the card read, by
// the reader's IC completion and by the kiosk readers, each with its own rule for the EMV data.
#pragma once

#include "platform/WinTypes.h"

inline constexpr int kCardReadRecordLen = 1219;
// Record layout: the answer's first 23 data bytes, then its parts 1, 2 and 3, blank-padded.
inline constexpr int kCardRecFixedLen = 23;
inline constexpr int kCardRecEntryAt = 16;  // the entry letter
inline constexpr int kCardRecFlagKAt = 17;  // "K": the answering reader is initialised at the end
inline constexpr int kCardRecChipAt = 20;   // "Y": a chip transaction
inline constexpr int kCardRecPart1At = 23;  // encrypted card, 1 to 98 bytes
inline constexpr int kCardRecPart1Max = 98;
inline constexpr int kCardRecPart2At = 123; // track-2 information, up to 39 bytes
inline constexpr int kCardRecPart2Max = 39;
inline constexpr int kCardRecEmvAt = 163;   // EMV data, up to 1023 bytes
inline constexpr int kCardRecEmvMax = 1023;

struct CardRecordRule
{
    enum class Emv {
        Always,       // part 3 is always taken (the card read)
        UnlessEntryS, // only when data byte 16 is not "S" and byte 20 is "Y" (the IC completion)
        OnlyEntryI    // only when data byte 16 is "I" and byte 20 is "Y" (the kiosk readers)
    };
    int part2Min; // shortest track-2 part taken (1, or 0)
    int emvMin;   // shortest EMV part taken when it is taken (0, or 1)
    Emv emv;
};

inline constexpr CardRecordRule kCardReadRule{1, 0, CardRecordRule::Emv::Always};
inline constexpr CardRecordRule kIcCompleteRule{0, 1, CardRecordRule::Emv::UnlessEntryS};
inline constexpr CardRecordRule kKioskCardRule{1, 0, CardRecordRule::Emv::OnlyEntryI};

// Which check of the answer failed.
enum class CardRecordCheck { Ok, Part1, Part2, Emv };

// Builds the record from the answer's data (the bytes after its three command bytes, up to the
// ETX): blanks, the 23 fixed bytes, then from data byte 23 on a sequence of FS-ended parts: part 0
// (not used), part 1, part 2, part 3. A part counts only with its closing FS; one outside its
// bounds fails the check it belongs to. The record is written whole only on Ok (on a failure it
// holds blanks and what was taken so far).
CardRecordCheck BuildCardReadRecord(const BYTE* data, int dataLength, const CardRecordRule& rule, BYTE* record);

// The bytes of FS-ended part k of data[from..length): its start and length. False when the data
// holds fewer closed parts.
bool FindClosedPart(const BYTE* data, int length, int from, int k, int& start, int& partLength);
