// The reader integrity-check history: a ring of ten Base64-encoded records INTEGRITY0..INTEGRITY9
// under the INTEGRITY key, INTEGRITY_INDEX naming the next one to write (the integrity dialog's
// SetIntegrityHistory, which the start-up chain calls without the dialog).
#pragma once

#include <cstddef>

inline constexpr const char* kRegKeyIntegrity = "SOFTWARE\\PEXON\\VELAPOSSECUREDM\\INTEGRITY";
inline constexpr int kIntegrityHistoryCount = 10;

inline constexpr int kIntegrityRecordLen = 41;

// Formats the integrity record "YYYY-MM-DD hh:mm:ss RESULT CERTIFICATION-NO" (41 characters and a
// zero byte into out, at least kIntegrityRecordLen + 1 bytes) from a 14-digit time YYYYMMDDhhmmss,
// the result word ("성공", "실패" or "장애") and the reader's 16-character certification number.
void MakeIntegrityRecord(char* out, std::size_t outSize, const char* when, const char* result, const char* certNo);

// Appends one record text (the 41-character integrity record) to the ring.
void SetIntegrityHistory(const char* record);
