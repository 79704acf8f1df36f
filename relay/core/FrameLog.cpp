#include "relay/core/FrameLog.h"

#include "relay/core/CommonFn.h"
#include "relay/core/Log.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace {

constexpr unsigned char kStx = 0x02;
constexpr unsigned char kFs = 0x1C;
constexpr int kMinFrame = 6;
constexpr int kMaxFrame = 2048;
constexpr int kKeyTextLength = 16;
// The PIN block of the pad's PIN answer B4.
constexpr int kPinBlockAt = 8;
constexpr int kPinBlockLength = 16;
// The signature data of the pad's signature answer B2.
constexpr int kSignDataAt = 22;
// A key-exchange frame's block starts after STX, length, E0 09, the direction sub-code and the step.
constexpr int kKeyBlockAt = 7;
// The card-start answer E0 04 04: the entry letter (data byte 16), and its variable part (data
// byte 23 on), whose part 3 holds the EMV data or, for a code read, the code after its 4 digits.
constexpr int kCardEntryAt = 22;
constexpr int kCardPartsAt = 29;
constexpr int kCodeLengthDigits = 4;

// The private copy of one frame: masked in place, logged without the check byte, zeroed at the end.
class FrameCopy
{
public:
    FrameCopy(const void* frame, int length)
        : m_bytes(static_cast<const char*>(frame), static_cast<const char*>(frame) + length)
    {
        m_bytes.push_back('\0');
    }
    ~FrameCopy() { explicit_bzero(m_bytes.data(), m_bytes.size()); }
    FrameCopy(const FrameCopy&) = delete;
    FrameCopy& operator=(const FrameCopy&) = delete;

    int Length() const { return static_cast<int>(m_bytes.size()) - 1; }
    // Bytes that reach the log: all but the check byte.
    int Logged() const { return Length() - 1; }
    unsigned char At(int i) const { return static_cast<unsigned char>(m_bytes[static_cast<size_t>(i)]); }
    const char* Data() const { return m_bytes.data(); }

    // Masks count bytes from first, clipped at the end of the logged bytes.
    void Mask(int first, int count)
    {
        if (first < 0 || count <= 0 || first >= Logged())
            return;
        const int end = static_cast<int>(std::min<long long>(Logged(), static_cast<long long>(first) + count));
        std::memset(m_bytes.data() + first, '*', static_cast<size_t>(end - first));
    }

    // Masks count data bytes from first, clipped before the ETX.
    void MaskData(int first, int count)
    {
        const int etx = Length() - 2;
        if (first >= etx)
            return;
        Mask(first, std::min(count, etx - first));
    }

    // Field k (from 0) of the FS-separated data that starts at `from` and ends at the ETX: its start
    // and length; false when the data has fewer fields.
    bool Field(int from, int k, int& start, int& length) const
    {
        const int end = Length() - 2; // the ETX
        if (from < 0 || from > end)
            return false;
        int pos = from;
        for (int f = 0; f < k; ++f) {
            const int fs = pos < end ? GFFindFS(m_bytes.data() + pos, end - pos) : 0;
            if (fs == 0)
                return false;
            pos += fs;
        }
        const int fs = pos < end ? GFFindFS(m_bytes.data() + pos, end - pos) : 0;
        start = pos;
        length = fs ? fs - 1 : end - pos;
        return true;
    }

    // Masks field k after `from` when its length lies in minLength..maxLength.
    void MaskField(int from, int k, int minLength, int maxLength)
    {
        int start = 0;
        int length = 0;
        if (Field(from, k, start, length) && length >= minLength && length <= maxLength)
            Mask(start, length);
    }

    // Field k after `from` with its first `keep` bytes left readable.
    void MaskFieldAfter(int from, int k, int keep)
    {
        int start = 0;
        int length = 0;
        if (Field(from, k, start, length) && length > keep)
            Mask(start + keep, length - keep);
    }

    // The PIN field k of the cash-IC requests: everything after the 2 characters that open it (the
    // encrypted working key, the PIN head and the encrypted PIN block).
    void MaskPinField(int from, int k)
    {
        int start = 0;
        int length = 0;
        if (Field(from, k, start, length) && length > 2)
            Mask(start + 2, length - 2);
    }

private:
    std::vector<char> m_bytes;
};

std::string DirectionText(int direction)
{
    return direction == 1 ? "요청"_cp.str() : "응답"_cp.str();
}

void Data(const char* writer, const std::string& title, const FrameCopy& copy)
{
    QXLOG_DATA('N', writer, title.c_str(), copy.Data(), copy.Logged());
}

void Hex(const char* writer, const std::string& title, const FrameCopy& copy, int count)
{
    QXLOG_HEX('N', writer, title.c_str(), copy.Data(), count);
}

// The title of a control frame after its prefix ("MSR1" or "PAD"), or empty when it is none of
// the initialisation, ACK, NAK, ESC and EOT frames; count is set to the bytes to dump.
std::string ControlKind(const FrameCopy& copy, int& count)
{
    const unsigned char cmd = copy.At(3);
    if (copy.Length() == 8 && cmd == 0xA0) {
        count = 7;
        return "처리[초기화]"_cp.str();
    }
    if (copy.Length() == 6) {
        count = 5;
        switch (cmd) {
        case 0x06:
            return "처리[ACK]"_cp.str();
        case 0x15:
            return "처리[NAK]"_cp.str();
        case 0x1B:
            return "처리[ESC]"_cp.str();
        case 0x04:
            return "처리[EOT]"_cp.str();
        default:
            break;
        }
    }
    count = copy.Logged();
    return std::string();
}

// The entry letters of a code read: "Q" QR code, "B" barcode, "K" the code typed on the reader.
bool IsCodeEntry(unsigned char letter)
{
    return letter == 'Q' || letter == 'B' || letter == 'K';
}

bool Sub(const FrameCopy& copy, unsigned char group, unsigned char a, unsigned char b)
{
    return copy.At(4) == group && (copy.At(5) == a || copy.At(5) == b);
}

void MsrWrite(FrameCopy& copy, int direction, int deviceNo)
{
    const bool sent = direction == 1;
    const std::string msr = "MSR" + std::to_string(deviceNo);
    const std::string head = msr + DirectionText(direction);
    const unsigned char cmd = copy.At(3);

    if (cmd == 0xE1)
        return Data("MsrKioskPrt", head + "[키오스크제어]"_cp.str(), copy);
    if (cmd == 0xE0) {
        if (copy.At(4) == 0xFE && copy.At(5) == 0xFE)
            return Data("MsrComError", head + "[공통오류]"_cp.str(), copy);
        if (copy.At(4) == 0x01 && copy.At(5) == 0x01)
            return Data("MsrInfoPrt", head + "[리더기정보]"_cp.str(), copy);
        if (Sub(copy, 0x02, 0x01, 0x02)) {
            if (sent)
                copy.Mask(23, 39);
            else
                copy.Mask(26, 96);
            return Data("MsrCardEncPrt", head + "[카드암호화]"_cp.str(), copy);
        }
        if (Sub(copy, 0x03, 0x01, 0x03)) {
            if (sent) {
                if (copy.Length() >= 25) {
                    const int m = GFDigitsToInt(copy.Data() + 21, 4);
                    if (m >= 2 && m <= 251)
                        copy.Mask(25, m);
                }
            } else {
                copy.MaskField(6, 1, 1, 269);
            }
            return Data("MsrMsgEncPrt", head + "[메시지암호화]"_cp.str(), copy);
        }
        if (Sub(copy, 0x04, 0x01, 0x04)) {
            if (!sent) {
                copy.MaskField(kCardPartsAt, 1, 1, 98);
                copy.MaskField(kCardPartsAt, 2, 1, 39);
                // a QR code or barcode read on the reader pays whoever presents it
                if (copy.Logged() > kCardEntryAt && IsCodeEntry(copy.At(kCardEntryAt)))
                    copy.MaskFieldAfter(kCardPartsAt, 3, kCodeLengthDigits);
            }
            return Data("MsrEMVReqPrt", head + "[IC카드개시]"_cp.str(), copy);
        }
        if (Sub(copy, 0x04, 0x02, 0x03))
            return Data("MsrEMVAddPrt", head + "[IC부가개시]"_cp.str(), copy);
        if (Sub(copy, 0x05, 0x01, 0x05))
            return Data("MsrEMVCompletePrt", head + "[IC카드완료]"_cp.str(), copy);
        if (Sub(copy, 0x07, 0x01, 0x07))
            return Data("MsrVerifyChkPrt", head + "[무결성체크]"_cp.str(), copy);
        if (Sub(copy, 0x09, 0x01, 0x09)) {
            const bool first = copy.Length() > 6 && copy.At(6) == 0x01;
            // The key blocks follow the step byte (position 6) whole: the 656-byte block (key id 2,
            // key information 14, signature 128, key data 512), the 260-byte IPEK block (KSN 4,
            // IPEK data 256), and the reader's 524-byte answer (status 2, 10, 512).
            if (sent && first) {
                copy.Mask(kKeyBlockAt + 16, 128);
                copy.Mask(kKeyBlockAt + 144, 512);
            } else if (sent) {
                copy.Mask(kKeyBlockAt + 4, 256);
            } else if (first) {
                copy.Mask(kKeyBlockAt + 2, 10);
                copy.Mask(kKeyBlockAt + 12, 512);
            }
            return Data("MsrKeyChangePrt", head + "[키교환처리]"_cp.str(), copy);
        }
        // the cash-IC frames carry the card number: the start and pick answers as their data, the
        // account-list and completion requests as their card field
        if (Sub(copy, 0x12, 0x01, 0x02)) {
            if (copy.At(5) == 0x02)
                copy.MaskData(6, copy.Length());
            return Data("MsrCashReqPrt", head + "[현금IC개시]"_cp.str(), copy);
        }
        if (Sub(copy, 0x12, 0x03, 0x04)) {
            if (copy.At(5) == 0x03) {
                copy.MaskField(6, 0, 1, kMaxFrame);
                copy.MaskPinField(6, 1);
            }
            if (sent)
                copy.MaskField(6, 2, 1, 37);
            return Data("MsrCashAccountPrt", head + "[현금IC계좌]"_cp.str(), copy);
        }
        if (Sub(copy, 0x12, 0x05, 0x06)) {
            if (copy.At(5) == 0x06)
                copy.MaskData(6, copy.Length());
            return Data("MsrCashChoicePrt", head + "[현금IC선택]"_cp.str(), copy);
        }
        if (Sub(copy, 0x12, 0x07, 0x08)) {
            if (copy.At(5) == 0x07) {
                copy.MaskField(33, 0, 1, kMaxFrame);
                copy.MaskPinField(33, 1);
            }
            if (sent)
                copy.MaskField(33, 2, 1, 37);
            else
                copy.Mask(11, 130);
            return Data("MsrCashCompletePrt", head + "[현금IC완료]"_cp.str(), copy);
        }
    }
    if (copy.Length() <= 8) {
        int count = 0;
        const std::string kind = ControlKind(copy, count);
        if (!kind.empty())
            return Hex("MsrCtrlPrt", msr + kind, copy, count);
        return Hex("MsrCtrlPrt", head + "[리더기제어]"_cp.str(), copy, count);
    }
    Data("MsrEtcPrt", head + "[기타처리]"_cp.str(), copy);
}

void PadWrite(FrameCopy& copy, int direction)
{
    const bool sent = direction == 1;
    const unsigned char cmd = copy.At(3);
    auto title = [sent](const char* requestTitle, const char* answerTitle) {
        return std::string(sent ? requestTitle : answerTitle);
    };
    switch (cmd) {
    case 0xA1:
    case 0xB1:
        // A1: "0", "B", then the encrypted working key.
        if (cmd == 0xA1)
            copy.Mask(6, kKeyTextLength);
        return Data("PadSignReqPrt", title("PAD요청[서명요청]"_cp, "PAD응답[서명좌표]"_cp), copy);
    case 0xA2:
    case 0xB2:
        // B2: the 16-byte product field and the 2-byte length, then the signature data
        if (!sent)
            copy.MaskData(kSignDataAt, kMaxFrame);
        return Data("PadSignResPrt", title("PAD요청[전송요청]"_cp, "PAD응답[전송요청]"_cp), copy);
    case 0xA3:
    case 0xB3:
        if (!sent) {
            // the entered number follows its 2-digit count; a count outside 1 to 49 says nothing
            // of where it ends, so all of the data after the count is hidden
            const int n = copy.Length() >= 8 ? GFDigitsToInt(copy.Data() + 4, 2) : 0;
            if (n >= 1 && n <= 49)
                copy.Mask(6, n);
            else
                copy.MaskData(6, kMaxFrame);
        }
        return Data("PadCustPrt", title("PAD요청[고객정보]"_cp, "PAD응답[고객정보]"_cp), copy);
    case 0xA4:
    case 0xB4:
        if (cmd == 0xA4) {
            // Card number up to the first FS, then FS, "01" and the encrypted working key.
            int start = 0;
            int length = 0;
            if (copy.Field(4, 0, start, length) && start + length < copy.Length() - 2 &&
                copy.At(start + length) == kFs) {
                if (sent && length >= 1 && length <= 19)
                    copy.Mask(start, length);
                copy.Mask(start + length + 3, kKeyTextLength);
            }
        } else if (!sent) {
            // PIN digit count and "01", then the encrypted PIN block
            copy.MaskData(kPinBlockAt, kPinBlockLength);
        }
        return Data("PadPinPrt", title("PAD요청[핀요청]"_cp, "PAD응답[핀요청]"_cp), copy);
    case 0xA5:
    case 0xB5:
        return Data("PadMsgPrt", title("PAD요청[메시지표시]"_cp, "PAD응답[메시지표시]"_cp), copy);
    case 0xA6:
    case 0xB6:
        return Data("PadScorePrt", title("PAD요청[만족도조사]"_cp, "PAD응답[만족도조사]"_cp), copy);
    case 0xA8:
    case 0xB8:
        return Data("PadPrintPrt", title("PAD요청[전표출력]"_cp, "PAD응답[전표출력]"_cp), copy);
    case 0xA9:
    case 0xB9:
        return Data("PadMsgChoicPrt", title("PAD요청[메시지선택]"_cp, "PAD응답[메시지선택]"_cp), copy);
    case 0xAA:
    case 0xBA:
        return Data("PadCurrencyPrt", title("PAD요청[자국통화선택]"_cp, "PAD응답[자국통화선택]"_cp), copy);
    default:
        break;
    }
    int count = 0;
    const std::string kind = ControlKind(copy, count);
    if (!kind.empty())
        return Hex("PadCtrlPrt", "PAD" + kind, copy, count);
    Hex("PadCtrlPrt", title("PAD요청[기타메시지]"_cp, "PAD응답[기타메시지]"_cp), copy, count);
}

bool FrameOk(const void* frame, int length, int& first)
{
    first = (frame && length >= 1) ? static_cast<const unsigned char*>(frame)[0] : ' ';
    return frame && length >= kMinFrame && length <= kMaxFrame && first == kStx;
}

} // namespace

void GFMsrQuarterMsg(const void* frame, int length, int direction, int deviceNo)
{
    int first = 0;
    if (!FrameOk(frame, length, first)) {
        QXLOG('E', "GFMsrQuarterMsg", "보안리더기 송/수신 전문 Log Write Error[%c:%d:%d]"_cp, first, length, deviceNo);
        return;
    }
    FrameCopy copy(frame, length);
    MsrWrite(copy, direction, deviceNo);
}

void GFPadQuarterMsg(const void* frame, int length, int direction)
{
    int first = 0;
    if (!FrameOk(frame, length, first)) {
        QXLOG('E', "GFPadQuarterMsg", "패드 송/수신 전문 Log Write Error[%c:%d]"_cp, first, length);
        return;
    }
    FrameCopy copy(frame, length);
    PadWrite(copy, direction);
}
