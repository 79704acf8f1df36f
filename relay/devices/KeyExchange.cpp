/*
 * Builds the two request telegrams of a reader's key exchange (8060 and 8061), judges and records
 * the server's answers, and cuts the reader blocks out of those answers. Each builder first blanks
 * its whole telegram, then WriteHead lays the shared head, then it adds its own tail with CR as
 * the last byte. Fields that no step writes, such as the filler, therefore stay blank. Block
 * assembly copies the header's piece tables in order, and the static_asserts tie those tables to
 * the declared lengths so that a changed table fails to compile.
 */
#include "relay/devices/KeyExchange.h"

#include "relay/core/CommonFn.h"
#include "relay/core/DeviceSlot.h"

#include <cstring>
#include <iterator>

namespace {

// Left-justified, cut at width; the blank-filled telegram keeps the rest blank.
void PutText(char* field, const char* text, int width)
{
    // A null identity field leaves the field as the caller's blanks.
    if (!text)
        return;
    // strnlen stops at width, so a longer text is cut: a 20-character certificate number copies
    // only its first 16 bytes, and no terminator is ever written into the fixed-width field.
    const size_t n = strnlen(text, static_cast<size_t>(width));
    std::memcpy(field, text, n);
}

// Writes head bytes 0 to 95 into a telegram the caller has already blanked; the filler at 90 is
// never written and keeps its blanks.
void WriteHead(char* buffer, const char* code, const KeyReaderIdentity& reader)
{
    std::memcpy(buffer + kKxCode, code, kKxCodeWidth);
    std::memcpy(buffer + kKxTid, kKxTidText, kKxTidWidth);
    GFTransUniqueNo(buffer + kKxUniqueNo);
    PutText(buffer + kKxSwVersion, reader.SwVersion, kKxSwVersionWidth);
    PutText(buffer + kKxSerialNo, reader.SerialNo, kKxSerialNoWidth);
    PutText(buffer + kKxCertNo, reader.CertNo, kKxCertNoWidth);
    std::memcpy(buffer + kKxProgramId, kKxProgramIdText, kKxProgramIdWidth);
    char now[16];
    GFGetNowTime(now);
    std::memcpy(buffer + kKxTime, now + 2, kKxTimeWidth); // without the century
    buffer[kKxPkType] = 'R';
}

// Blanks the whole block, then appends each piece's bytes in table order; for the sign block that
// is 2 bytes from 150 at 0, 14 from 136 at 2, 128 from 152 at 16 and 512 from 280 at 144, ending
// at 656. It returns the declared length, not the copied count.
template <size_t N> int AssembleBlock(const char* answer, char* block, const KeyBlockPiece (&pieces)[N], int length)
{
    std::memset(block, ' ', static_cast<size_t>(length));
    int at = 0;
    for (const KeyBlockPiece& piece : pieces) {
        std::memcpy(block + at, answer + piece.From, static_cast<size_t>(piece.Width));
        at += piece.Width;
    }
    return length;
}

// Evaluated only at compile time by the static_asserts below.
constexpr int BlockLength(const KeyBlockPiece* pieces, size_t count)
{
    int total = 0;
    for (size_t i = 0; i < count; ++i)
        total += pieces[i].Width;
    return total;
}

static_assert(BlockLength(kKeySignBlock, std::size(kKeySignBlock)) == kKeySignBlockLen);
static_assert(BlockLength(kKeyIpekBlock, std::size(kKeyIpekBlock)) == kKeyIpekBlockLen);
// The 524-byte authentication answer placed at 96 must end exactly where the CR goes: 96 + 524 =
// 620.
static_assert(kIpekReqAuthAnswer + kKeySignAnswerLen == kIpekReqCr);

} // namespace

KeyReaderIdentity KeyIdentityOf(const DeviceInfo& device)
{
    return {device.GetCertNoHW(), device.GetSwVersion(), device.GetSerialNo(), device.GetPkVersion()};
}

int MakeFepKeySignReq(char* buffer, char entryKind, const KeyReaderIdentity& reader)
{
    std::memset(buffer, ' ', kSignReqLen);
    WriteHead(buffer, "8060", reader);
    buffer[kSignReqEntryKind] = entryKind;
    // The two-byte key version fills 97 and 98, leaving 99 for the CR that closes the 100-byte
    // telegram.
    PutText(buffer + kSignReqPkVersion, reader.PkVersion, kSignReqPkVersionWidth);
    buffer[kSignReqCr] = '\r';
    return kSignReqLen;
}

int MakeFepKeyIpekReq(char* buffer, const char* authAnswer, const KeyReaderIdentity& reader)
{
    std::memset(buffer, ' ', kIpekReqLen);
    WriteHead(buffer, "8061", reader);
    // Copies exactly kKeySignAnswerLen bytes, so authAnswer must hold all 524 of them.
    std::memcpy(buffer + kIpekReqAuthAnswer, authAnswer, kKeySignAnswerLen);
    buffer[kIpekReqCr] = '\r';
    return kIpekReqLen;
}

bool IsKeyAnswerOk(const char* answer)
{
    // Any code other than "0000", blanks included, counts as a refusal.
    return std::memcmp(answer + kKxAnsReply, "0000", kKxAnsReplyWidth) == 0;
}

void SetKeyAnswerError(const char* answer, char* errRecord)
{
    // Hands the 4-byte code at 96 and the 36-byte message at 100 to GFSetErrMsg, which writes the
    // 70-byte record.
    GFSetErrMsg(answer + kKxAnsReply, kKxAnsReplyWidth, answer + kKxAnsMessage, kKxAnsMessageWidth, errRecord);
}

int SetKeySignBlock(const char* answer, char* block)
{
    return AssembleBlock(answer, block, kKeySignBlock, kKeySignBlockLen);
}

int SetKeyIpekBlock(const char* answer, char* block)
{
    return AssembleBlock(answer, block, kKeyIpekBlock, kKeyIpekBlockLen);
}
