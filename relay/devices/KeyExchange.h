// The telegrams and blocks of a reader's key exchange with the approval server, shared by the
// key-exchange dialog and the key-exchange job: the key-signature request 8060 and its answer,
// whose key material becomes the reader's 656-byte authentication block; the IPEK request 8061,
// which carries the reader's 524-byte authentication answer, and its answer, whose IPEK material
// becomes the reader's 260-byte block. Layouts are written once here as named offsets.
#pragma once

class DeviceInfo;

// Head of both requests (blank-filled telegram; offsets and widths).
inline constexpr int kKxCode = 0; // "8060" / "8061"
inline constexpr int kKxCodeWidth = 4;
inline constexpr int kKxTid = 4; // "VELABROKER" in place of a terminal id
inline constexpr int kKxTidWidth = 10;
inline constexpr int kKxUniqueNo = 14; // GFTransUniqueNo
inline constexpr int kKxUniqueNoWidth = 12;
inline constexpr int kKxSwVersion = 26;
inline constexpr int kKxSwVersionWidth = 10;
inline constexpr int kKxSerialNo = 36;
inline constexpr int kKxSerialNoWidth = 10;
inline constexpr int kKxCertNo = 46; // "%-16.16s"
inline constexpr int kKxCertNoWidth = 16;
inline constexpr int kKxProgramId = 62; // "QXVELABROKER2107"
inline constexpr int kKxProgramIdWidth = 16;
inline constexpr int kKxTime = 78; // local time YYMMDDhhmmss
inline constexpr int kKxTimeWidth = 12;
inline constexpr int kKxFiller = 90; // five blanks
inline constexpr int kKxPkType = 95; // "R"

inline constexpr const char* kKxTidText = "VELABROKER";
inline constexpr const char* kKxProgramIdText = "QXVELABROKER2107";

// 8060, key-signature request.
inline constexpr int kSignReqEntryKind = 96; // the caller's request character
inline constexpr int kSignReqPkVersion = 97;
inline constexpr int kSignReqPkVersionWidth = 2;
inline constexpr int kSignReqCr = 99;
inline constexpr int kSignReqLen = 100;

// 8061, IPEK request.
inline constexpr int kIpekReqAuthAnswer = 96; // the reader's answer unchanged (2, 10 and 512 bytes)
inline constexpr int kIpekReqCr = 620;
inline constexpr int kIpekReqLen = 621;

// Both answers: response code and message.
inline constexpr int kKxAnsReply = 96;
inline constexpr int kKxAnsReplyWidth = 4;
inline constexpr int kKxAnsMessage = 100;
inline constexpr int kKxAnsMessageWidth = 36;

// 8060 answer: the key material.
inline constexpr int kSignAnsKeyInfo = 136;   // 14
inline constexpr int kSignAnsKeyId = 150;     // 2
inline constexpr int kSignAnsSignature = 152; // 128
inline constexpr int kSignAnsKeyData = 280;   // 512
// 8061 answer: the IPEK material.
inline constexpr int kIpekAnsKsn = 136;  // 4
inline constexpr int kIpekAnsData = 140; // 256

// Reader input and answer sizes.
inline constexpr int kKeySignBlockLen = 656;
inline constexpr int kKeySignAnswerLen = 524;
inline constexpr int kKeyIpekBlockLen = 260;

// One piece of a reader block: `width` answer bytes from `from`, appended in table order.
struct KeyBlockPiece
{
    int From;
    int Width;
};

// The 656-byte block the reader authenticates with: 150-151, 136-149, 152-279, 280-791.
inline constexpr KeyBlockPiece kKeySignBlock[] = {
    {kSignAnsKeyId, 2}, {kSignAnsKeyInfo, 14}, {kSignAnsSignature, 128}, {kSignAnsKeyData, 512}};
// The 260-byte block the reader applies: 136-139, 140-395.
inline constexpr KeyBlockPiece kKeyIpekBlock[] = {{kIpekAnsKsn, 4}, {kIpekAnsData, 256}};

// The reader's identity as both requests carry it: text fields (zero-terminated, cut to their
// widths, blank-padded); a null field stays blank.
struct KeyReaderIdentity
{
    const char* CertNo = nullptr;    // 16
    const char* SwVersion = nullptr; // 10
    const char* SerialNo = nullptr;  // 10
    const char* PkVersion = nullptr; // 2, 8060 only
};

// The identity of a loaded device slot (points into `device`, which must outlive its use).
KeyReaderIdentity KeyIdentityOf(const DeviceInfo& device);

// Builds 8060 into buffer (at least kSignReqLen bytes): a new transaction unique number, the local
// time, entryKind at 96 and CR last. Returns kSignReqLen.
int MakeFepKeySignReq(char* buffer, char entryKind, const KeyReaderIdentity& reader);
// Builds 8061 into buffer (at least kIpekReqLen bytes) around the reader's kKeySignAnswerLen-byte
// authentication answer. Returns kIpekReqLen.
int MakeFepKeyIpekReq(char* buffer, const char* authAnswer, const KeyReaderIdentity& reader);

// True when the answer's response code is "0000".
bool IsKeyAnswerOk(const char* answer);
// The record of a refused answer: its code and the 36 characters of its message (70 bytes).
void SetKeyAnswerError(const char* answer, char* errRecord);

// The reader blocks, blank-filled to their length first, from an answer buffer that holds at least
// 792 (8060) or 396 (8061) bytes (a shorter answer reads as the zero bytes after it). Return the
// block length.
int SetKeySignBlock(const char* answer, char* block);
int SetKeyIpekBlock(const char* answer, char* block);
