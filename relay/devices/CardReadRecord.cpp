/*
 * Copies a reader's card-data answer into the fixed-size card record. FindClosedPart walks the
 * FS-ended parts after the fixed bytes, and TakePart copies one part to its record offset when its
 * length fits. BuildCardReadRecord applies the checks in order: part 1, part 2, then the EMV part
 * when the rule asks for it.
 */
#include "relay/devices/CardReadRecord.h"

#include "relay/devices/DeviceFrame.h"

#include <cstring>

bool FindClosedPart(const BYTE* data, int length, int from, int k, int& start, int& partLength)
{
    if (!data || from < 0 || k < 0)
        return false;
    int pos = from;
    // Example: from 23 over "AB" FS "CD" FS, part 0 is at 23 with length 2, then pos 26 gives part
    // 1 at 26 with length 2. A last part with no FS yields false and leaves start and partLength
    // unwritten.
    for (int part = 0; pos <= length; ++part) {
        int end = pos;
        while (end < length && data[end] != kFrameFs)
            ++end;
        if (end >= length)
            return false; // no closing FS
        if (part == k) {
            start = pos;
            partLength = end - pos;
            return true;
        }
        pos = end + 1;
    }
    return false;
}

namespace {

bool TakesEmv(const BYTE* data, const CardRecordRule& rule)
{
    switch (rule.emv) {
    case CardRecordRule::Emv::Always:
        return true;
    case CardRecordRule::Emv::UnlessEntryS:
        // Both cases read fixed bytes, whose presence the caller checks before any part is taken.
        return data[kCardRecEntryAt] != 'S' && data[kCardRecChipAt] == 'Y';
    case CardRecordRule::Emv::OnlyEntryI:
        return data[kCardRecEntryAt] == 'I' && data[kCardRecChipAt] == 'Y';
    }
    return false;
}

// Part k of the variable part into the record at `at` when its length lies in min..max.
bool TakePart(const BYTE* data, int dataLength, int k, int min, int max, BYTE* record, int at)
{
    int start = 0;
    int length = 0;
    // Each call searches again from byte 23. The max bounds keep the copy inside the record; for
    // example, the EMV part ends at most at 163 + 1023 = 1186 of 1219.
    if (!FindClosedPart(data, dataLength, kCardRecFixedLen, k, start, length) || length < min || length > max)
        return false;
    if (length > 0)
        std::memcpy(record + at, data + start, static_cast<size_t>(length));
    return true;
}

} // namespace

CardRecordCheck BuildCardReadRecord(const BYTE* data, int dataLength, const CardRecordRule& rule, BYTE* record)
{
    std::memset(record, ' ', kCardReadRecordLen);
    if (!data || dataLength < kCardRecFixedLen)
        return CardRecordCheck::Part1; // not even the fixed part: no card
    std::memcpy(record, data, kCardRecFixedLen);
    if (!TakePart(data, dataLength, 1, 1, kCardRecPart1Max, record, kCardRecPart1At))
        return CardRecordCheck::Part1;
    if (!TakePart(data, dataLength, 2, rule.part2Min, kCardRecPart2Max, record, kCardRecPart2At))
        return CardRecordCheck::Part2;
    // When the rule does not ask for part 3, a missing part 3 still gives Ok.
    if (TakesEmv(data, rule) && !TakePart(data, dataLength, 3, rule.emvMin, kCardRecEmvMax, record, kCardRecEmvAt))
        return CardRecordCheck::Emv;
    return CardRecordCheck::Ok;
}
