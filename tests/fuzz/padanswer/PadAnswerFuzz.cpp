// Feeds arbitrary sign-pad (and customer-card reader) answers, in chunks of varying size, through
// the receive road of the three pad dialogs (ring, frame assembly, LRC check, classification, kept
// frame, frame log) and the answer parser of each: the pad request dialog's seven answers, the
// signature answer with the pen's point stream before it, and the customer-number dialog's pad
// and reader answers. Every parse is checked against the answer layouts written out here.
//   byte 0: the dialog (low 2 bits: 0 the pad requests, 1 the signature, 2 and 3 the customer
//           number); the rest picks the request kind (1..7), or the customer number's source (bit
//           2: every port a pad) and its port (1..3)
//   byte 1: chunk sizes (the low 3 bits pick a start size, each chunk then grows by the rest)
//   then: the bytes the device sends
#include "platform/CpLiteral.h"
#include "relay/core/SerialProc.h"
#include "relay/core/SharedRecords.h"
#include "relay/devices/PadAblity1TrDlg.h"
#include "relay/devices/PadCustInfoDlg.h"
#include "relay/devices/SignPadDlg.h"
#include "tests/fuzz/FuzzApp.h"
#include "tests/fuzz/FuzzDialog.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail()
{
    std::abort();
}

// Characters by their low four bits, as the pads send counts.
int Digits(const BYTE* text, int count)
{
    int n = 0;
    for (int i = 0; i < count; ++i)
        n = n * 10 + (text[i] & 0x0F);
    return n;
}

// The kept frame is a whole frame with a good LRC, the bytes behind it zero; its command byte
// and data bytes (from `dataAt` to the ETX) in a copy of their exact size.
struct Answer
{
    std::vector<BYTE> head; // STX, L and the command bytes
    std::vector<BYTE> data;
    int length = 0; // L
};
Answer CheckKept(const KeptFrame& kept, int dataAt)
{
    qx::test::CheckKeptFrame(kept, kFrameCmdOffset + 3);
    const int count = kept.m_nCount;
    Answer a;
    a.length = kept.m_nLength;
    const int end = count - 2; // the ETX
    const int from = dataAt < end ? dataAt : end;
    a.head.assign(kept.m_szData, kept.m_szData + from);
    a.data.assign(kept.m_szData + from, kept.m_szData + end);
    return a;
}

void CheckRecord(const char* record, const char* code)
{
    if (std::memcmp(record, code, 4) != 0 || record[68] != '\r' || record[69] != '\0')
        Fail();
}

std::string Blanks(size_t n)
{
    return std::string(n, ' ');
}

// The pad requests' answers: command byte, and the data bytes the output takes.
struct PadAnswer
{
    BYTE command;
    int take; // -1: the plain number's layout; -2: "완료", the data not read
};
constexpr PadAnswer kPadAnswers[] = {{0xB4, 20}, {0xB3, -1}, {0xB5, -2}, {0xB6, 2}, {0xB8, 1}, {0xB9, 2}, {0xBA, 3}};

class FuzzPadRequest : public qx::test::FuzzDialog<CPadAblity1TrDlg>
{
public:
    void Begin(CSerialProc* port, int kind)
    {
        OpenRun(port);
        m_nJobKind = kind;
    }

protected:
    void OnRequestStep(int, int) override {}

    void OnMainProcess(int family, int detail) override
    {
        if (family != kFamilyFrame || detail < kKindPinEnc || detail > kKindCurrency)
            return;
        const Answer a = CheckKept(Kept(1), 4);
        std::memset(m_szErrMsg, 0, sizeof m_szErrMsg);
        m_nResultLen = 0;
        const bool ok = ParseAnswer(1, detail);
        const PadAnswer& own = kPadAnswers[m_nJobKind - 1];
        const int dataLength = static_cast<int>(a.data.size());
        const BYTE* data = a.data.data();
        std::string want;
        const char* failCode = "8301";
        if (a.head[3] == own.command) {
            if (own.take >= 0 && dataLength >= own.take) {
                want.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(own.take));
            } else if (own.take == -2) {
                const auto done = "완료"_cp;
                want.assign(done.data(), done.size());
                want += Blanks(64 - want.size());
            } else if (own.take == -1) {
                const int n = dataLength >= 2 ? Digits(data, 2) : 0;
                if (n >= 1 && n <= 49 && n <= dataLength - 2) {
                    want.assign(51, '\0');
                    want.replace(0, static_cast<size_t>(2 + n), reinterpret_cast<const char*>(data),
                                 static_cast<size_t>(2 + n));
                    if (n == 1)
                        want[3] = ' ';
                } else {
                    failCode = "8202";
                }
            }
        }
        if (ok != !want.empty())
            Fail();
        if (!ok) {
            CheckRecord(m_szErrMsg, failCode);
            return;
        }
        if (m_nResultLen != static_cast<int>(want.size()) || std::memcmp(m_szResult, want.data(), want.size()) != 0)
            Fail();
    }
};

class FuzzSignPad : public qx::test::FuzzDialog<CSignPadDlg>
{
public:
    void Begin(CSerialProc* port)
    {
        OpenRun(port);
    }

protected:
    // the transfer request and the repaint go nowhere
    void OnRequestStep(int, int) override {}

    void OnMainProcess(int family, int detail) override
    {
        if (family != kFamilyFrame || detail != kCodeSignAnswer)
            return;
        const Answer a = CheckKept(Kept(1), kAnswerProductAt);
        std::memset(m_szErrMsg, 0, sizeof m_szErrMsg);
        m_nResultLen = 0;
        const bool ok = ParseAnswer(1, detail);
        // B2: product (16), the data length n (2 bytes, high first), n data bytes; L = n + 20
        const int dataLength = static_cast<int>(a.data.size());
        const BYTE* data = a.data.data();
        const int n = dataLength >= 18 ? data[16] * 256 + data[17] : -1;
        const bool fits = a.head[3] == 0xB2 && n >= 0 && n <= dataLength - 18 && n <= kMaxSignData;
        if (ok != fits)
            Fail();
        if (!ok) {
            CheckRecord(m_szErrMsg, a.head[3] == 0xB2 ? "8202" : "8301");
            return;
        }
        std::string want = "Y";
        want.append(reinterpret_cast<const char*>(data), 16);
        char digits[8];
        std::snprintf(digits, sizeof digits, "%04d", n);
        want += digits;
        want.append(reinterpret_cast<const char*>(data + 18), static_cast<size_t>(n));
        want += Blanks(kSignDataRecordSize - want.size());
        if (m_nResultLen != kSignDataRecordSize || std::memcmp(m_szResult, want.data(), want.size()) != 0)
            Fail();
        // the pen's points stay inside the 128 x 64 bitmap: nothing to check but the sanitizers
    }
};

class FuzzCustInfo : public qx::test::FuzzDialog<CPadCustInfoDlg>
{
public:
    void Begin(CSerialProc* port, int device, int allPads)
    {
        for (auto& p : m_pSerial)
            p = nullptr;
        m_pSerial[device - 1] = port;
        InitVar();
        m_nAllPads = allPads;
        AcceptsJob(); // the type of each port
        m_bRunning = 1;
        m_nJobState = 4;
        m_nStep = 1;
        m_device = device;
    }

protected:
    void OnRequestStep(int, int) override {}

    void OnMainProcess(int family, int detail) override
    {
        if (family == kFamilyFault && detail == kCodeDeviceError) {
            CheckKept(Kept(m_device), kFrameDataOffset);
            SetDeviceFaultRecord(detail, m_device, kCodeUserExit);
            if (m_szErrMsg[68] != '\r' || m_szErrMsg[69] != '\0')
                Fail();
            return;
        }
        if (family != kFamilyFrame || detail < 1 || detail > kDeviceCount)
            return;
        if (detail != m_device)
            Fail();
        const bool pad = IsPadDevice(detail);
        const Answer a = CheckKept(Kept(detail), pad ? 4 : kFrameDataOffset);
        std::memset(m_szErrMsg, 0, sizeof m_szErrMsg);
        m_nResultLen = 0;
        const bool ok = ParseAnswer(detail, detail);
        const std::string want = pad ? PadWant(a) : ReaderWant(a);
        if (ok != !want.empty())
            Fail();
        if (!ok) {
            const bool own = pad ? a.head[3] == 0xB3
                                 : a.head.size() >= 6 && a.head[3] == 0xE0 && a.head[4] == 0x04 && a.head[5] == 0x04;
            CheckRecord(m_szErrMsg, own ? "8202" : "8301");
            return;
        }
        if (m_nResultLen != kAnswerLen || std::memcmp(m_szResult, want.data(), want.size()) != 0)
            Fail();
        // the answering device is the port's device number
        if (m_nAnswerDevice != m_pSerial[detail - 1]->m_nDevice)
            Fail();
    }

private:
    // B3 from a pad: the count (2 characters, 1 to 49) and the number; "K", "N", 16 blanks, the
    // count, the number, blanks.
    static std::string PadWant(const Answer& a)
    {
        if (a.head[3] != 0xB3)
            return {};
        const int dataLength = static_cast<int>(a.data.size());
        const int n = dataLength >= 2 ? Digits(a.data.data(), 2) : 0;
        if (n < 1 || n > kPadCountMax || n > dataLength - 2)
            return {};
        std::string w = Blanks(kAnswerLen);
        w[0] = 'K';
        w[1] = 'N';
        char count[3];
        std::snprintf(count, sizeof count, "%02d", n);
        w.replace(18, 2, count);
        w.replace(20, static_cast<size_t>(n), reinterpret_cast<const char*>(a.data.data() + 2), static_cast<size_t>(n));
        return w;
    }
    // E0 04 04 from a reader: a first field of 17 bytes or more, a second of 2 to 98 that does
    // not begin "00"; byte 16 of the first, "E", its first 16 bytes, the second field, blanks.
    static std::string ReaderWant(const Answer& a)
    {
        if (a.head.size() < 6 || a.head[3] != 0xE0 || a.head[4] != 0x04 || a.head[5] != 0x04)
            return {};
        const std::vector<BYTE>& d = a.data;
        size_t first = 0;
        while (first < d.size() && d[first] != kFrameFs)
            ++first;
        if (first == d.size() || first < 17)
            return {};
        size_t second = first + 1;
        while (second < d.size() && d[second] != kFrameFs)
            ++second;
        const size_t secondLength = second - first - 1;
        if (second == d.size() || secondLength < 2 || secondLength > 98)
            return {};
        if (d[first + 1] == '0' && d[first + 2] == '0')
            return {};
        std::string w = Blanks(kAnswerLen);
        w[0] = static_cast<char>(d[16]);
        w[1] = 'E';
        w.replace(2, 16, reinterpret_cast<const char*>(d.data()), 16);
        w.replace(18, secondLength, reinterpret_cast<const char*>(d.data() + first + 1), secondLength);
        return w;
    }

    int m_device = 1;
};

struct Harness
{
    CSerialProc port{1};
    FuzzPadRequest request;
    FuzzSignPad sign;
    FuzzCustInfo cust;
};

// The bytes through one dialog's port, as the port's reader thread hands them over.
template <class Dlg> void Feed(Harness& h, Dlg& dlg, int device, const uint8_t* data, size_t size, BYTE chunking)
{
    h.port.m_Queue.Clear();
    qx::test::FeedRing(h.port, dlg, device, data, size, chunking);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 3 * kFrameMax)
        return 0;
    Harness& h = qx::test::FuzzHarness<Harness>("fuzz_padanswer", true);
    const int pick = data[0];
    switch (pick & 0x03) {
    case 0:
        h.request.Begin(&h.port, 1 + (pick >> 2) % 7);
        Feed(h, h.request, 1, data + 2, size - 2, data[1]);
        break;
    case 1:
        h.sign.Begin(&h.port);
        Feed(h, h.sign, 1, data + 2, size - 2, data[1]);
        break;
    default: {
        const int device = 1 + (pick >> 3) % 3;
        h.cust.Begin(&h.port, device, (pick >> 2) & 1);
        Feed(h, h.cust, device, data + 2, size - 2, data[1]);
        break;
    }
    }
    return 0;
}
