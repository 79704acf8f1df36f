// Process-wide records shared by the main window, the jobs and the device dialogs.
#pragma once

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
