// The reader integrity-check history: a ring of ten Base64-encoded records INTEGRITY0..INTEGRITY9
// under the INTEGRITY key, INTEGRITY_INDEX naming the next one to write (the integrity dialog's
// SetIntegrityHistory, which the start-up chain calls without the dialog).
#pragma once

inline constexpr const char* kRegKeyIntegrity = "SOFTWARE\\PEXON\\VELAPOSSECUREDM\\INTEGRITY";
inline constexpr int kIntegrityHistoryCount = 10;

// Appends one record text (the 41-character integrity record) to the ring.
void SetIntegrityHistory(const char* record);
