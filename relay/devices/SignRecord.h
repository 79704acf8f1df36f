// What the two signature dialogs share about the signature they produce: the file the signature
// bitmap goes to, the process-wide copy of the last signature record, and the amount the prompt
// and the pad's request show.
#pragma once

#include <QString>

#include <string>

// The signature input of the jobs (266 bytes): prompt mode at 0, the amount in 9 digits at 1, the
// pad's four lines of 64 bytes at 10, 74, 138 and 202.
inline constexpr int kSignInputLen = 266;
inline constexpr int kSignInputModeAt = 0;
inline constexpr int kSignInputAmountAt = 1;
inline constexpr int kSignInputAmountWidth = 9;
inline constexpr int kSignInputLineAt[4] = {10, 74, 138, 202};
inline constexpr int kSignInputLineWidth = 64;

// Name of the signature bitmap file.
inline constexpr const char* kSignFileName = "PEXON_Sign.bmp";

// The file the signature bitmap is written to, with SIGNPATH read now: 1 the installation folder,
// any other value the home folder.
std::string SignFilePath();
// The same file for a given choice (the settings dialog shows it before it is saved): the
// installation folder, else the home folder.
std::string SignFilePathIn(bool installFolder);

// The process-wide copy of the signature record: zero-filled, then `length` bytes of `record`
// (at most the record's size).
void StoreProcessSignRecord(const void* record, int length);

// The amount of a signature input (its 9 digits, each by its low four bits); 0 without input.
int SignInputAmount(const char* input);
// The amount grouped by "," without the final point ("15,000").
std::string SignAmountText(int amount);
// Prompt line 1 of the signature screens: "금액:<amount>원 서명하세요" for an amount above 0, else
// "서명하세요".
QString SignPromptLine(const char* input);
