/*
 * Formats one integrity-check record and appends it, Base64-encoded, to a ten-slot ring of
 * registry values. The slot to write comes from INTEGRITY_INDEX, which each write advances and
 * wraps back to 0 after slot 9.
 */
#include "relay/core/IntegrityHistory.h"

#include "relay/core/CommonFn.h"

#include <cstdio>
#include <cstring>

void MakeIntegrityRecord(char* out, std::size_t outSize, const char* when, const char* result, const char* certNo)
{
    // Each piece of the 14-digit time is read at a fixed offset, and %-N.Ns both cuts and
    // blank-pads, so a short result word or certification number is filled with spaces.
    std::snprintf(out, outSize, "%-4.4s-%-2.2s-%-2.2s %-2.2s:%-2.2s:%-2.2s %-4.4s %-16.16s", when, when + 4, when + 6,
                  when + 8, when + 10, when + 12, result, certNo);
}

void SetIntegrityHistory(const char* record)
{
    // At most 64 characters of Base64: the first 48 bytes of the record.
    char encoded[65 + 3] = {};
    int length = static_cast<int>(std::strlen(record));
    // Base64 turns 48 bytes into exactly 64 characters, which with the zero byte fits the 68-byte
    // buffer.
    if (length > 48)
        length = 48;
    GFBase64Encode(record, length, encoded, sizeof encoded);

    DWORD index = GFGetRegDword(kRegKeyIntegrity, "INTEGRITY_INDEX");
    // A stored index outside 0..9 restarts the ring at slot 0.
    if (index > 9)
        index = 0;
    char name[16];
    std::snprintf(name, sizeof name, "INTEGRITY%u", static_cast<unsigned>(index));
    GFSetRegString(REG_SZ, kRegKeyIntegrity, name, encoded, static_cast<int>(std::strlen(encoded)), 1);
    GFSetRegDword(REG_DWORD, kRegKeyIntegrity, "INTEGRITY_INDEX", index + 1 == 10 ? 0 : index + 1, 1);
}
