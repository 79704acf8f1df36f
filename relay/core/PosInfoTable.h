// The registered-POS table: up to 25 terminal ids, each with the POS unique number the approval
// server issued for it in an opening transaction; kept in memory and under the POSINFO key.
// Text arguments are fixed-width fields without terminators. UI thread only.
#pragma once

inline constexpr int kPosInfoCount = 25;
inline constexpr int kPosTidWidth = 10;
inline constexpr int kPosDeviceNoWidth = 42;
inline constexpr int kPosUniqueNoWidth = 16;
inline constexpr int kPosOptionWidth = 1;
inline constexpr const char* kRegKeyPosInfo = "SOFTWARE\\PEXON\\VELAPOSSECUREDM\\POSINFO";

struct PosInfoEntry
{
    char TerminalId[kPosTidWidth]; // a blank first character marks a free entry
    char Sep1;
    char PosDeviceNo[kPosDeviceNoWidth];
    char Sep2;
    char PosUniqueNo[kPosUniqueNoWidth];
    char Sep3;
    char Option[kPosOptionWidth];
    char Sep4;
};

extern PosInfoEntry PosInfoTable[kPosInfoCount];

// Start-up: every byte of every entry blank.
void BlankPosInfoTable();
void LoadPosInfoTable();
// Writes all 25 entries and POSCOUNT in one store batch: true when the store took them all, false
// (nothing of it stored) when it refused. Memory is not touched either way.
bool SavePosInfoTable();
void ClearPosInfoTable();
// index when 0 <= index < POSCOUNT (read from the store) and index < 25, fields copied; else -1.
int GetPosInfoEntry(int index, char* terminalId, char* posUniqueNo, char* posDeviceNo, char* option);
// Index of the first used entry whose terminal id equals the 10 bytes; -1 when none or tid null.
int FindPosInfoByTid(const char* terminalId, char* posUniqueNo);
// Index of the first free entry, now filled; 26 when full; -1 when an argument is null.
int AddPosInfoEntry(const char* terminalId, const char* posUniqueNo, const char* posDeviceNo, const char* option);
// index; -1 when an argument is null or index is outside 0..24.
int SetPosInfoEntry(int index, const char* terminalId, const char* posUniqueNo, const char* posDeviceNo,
                    const char* option);
