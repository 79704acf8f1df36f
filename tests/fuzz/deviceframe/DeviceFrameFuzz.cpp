// Feeds arbitrary bytes, in chunks of varying size, through the IC reader dialog's own receive road:
// the port's ring, the frame assembly, the LRC check, the classification, the kept frame, the frame
// log, and the answer parser of whatever the frame was taken for. What is parsed must come from the
// kept frame's data bytes alone.
//   byte 0: the dialog's job kind (1..4, so every parser also meets answers of another kind)
//   byte 1: chunk sizes (the low 3 bits pick a start size, each chunk then grows by the rest)
//   then: the bytes the reader sends
#include "relay/core/SerialProc.h"
#include "relay/devices/Reader1TrDlg.h"
#include "tests/fuzz/FuzzApp.h"
#include "tests/fuzz/FuzzDialog.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The reader's answer layouts as the device sends them: command bytes, the data the dialog takes
// (shortest accepted, full layout width).
struct AnswerLayout
{
    int code;
    BYTE command[4];
    int commandLength;
    int minData;
    int width;
};
constexpr AnswerLayout kLayouts[] = {
    {CReader1TrDlg::kCodeInfo, {0xE0, 0x01, 0x01, 0}, 3, 49, 103},
    {CReader1TrDlg::kCodeIntegrity, {0xE0, 0x07, 0x07, 0}, 3, 31, 95},
    {CReader1TrDlg::kCodeKeySign, {0xE0, 0x09, 0x09, 0x01}, 4, 524, 524},
    {CReader1TrDlg::kCodeKeyIpek, {0xE0, 0x09, 0x09, 0x02}, 4, 0, 68},
};

[[noreturn]] void Fail()
{
    std::abort();
}

// The dialog with its receive road open outside a modal run: the main step checks and parses.
class FuzzReader : public qx::test::FuzzDialog<CReader1TrDlg>
{
public:
    void Begin(CSerialProc* port, int kind)
    {
        OpenRun(port);
        m_nJobKind = kind;
    }

protected:
    void OnMainProcess(int family, int detail) override
    {
        if (family == kFamilyFault && detail == kCodeDeviceError) {
            CheckKept(3);
            SetDeviceErrorRecord();
            CheckDeviceErrorRecord();
            return;
        }
        if (family != kFamilyFrame)
            return;
        for (const AnswerLayout& layout : kLayouts) {
            if (layout.code != detail)
                continue;
            CheckKept(layout.commandLength);
            if (std::memcmp(Kept(1).m_szData + kFrameCmdOffset, layout.command, layout.commandLength) != 0)
                Fail();
            CheckParse(layout);
        }
    }

private:
    // A kept frame holds at least its command bytes, then ETX and LRC.
    void CheckKept(int commandLength)
    {
        qx::test::CheckKeptFrame(Kept(1), kFrameCmdOffset + commandLength + 2);
    }

    int DataOf(int commandLength) const { return Kept(1).m_nCount - kFrameCmdOffset - commandLength - 2; }

    void CheckParse(const AnswerLayout& layout)
    {
        std::memset(m_szErrMsg, 0, sizeof m_szErrMsg);
        m_nResultLen = 0;
        const bool ok = ParseAnswer(1, layout.code);
        const int data = DataOf(layout.commandLength);
        const bool own = m_nJobKind == layout.code; // the codes are the kinds' numbers
        if (ok != (own && data >= layout.minData))
            Fail();
        if (!ok) {
            if (std::memcmp(m_szErrMsg, "8301", 4) != 0 || m_szErrMsg[68] != '\r')
                Fail();
            return;
        }
        if (m_nResultLen != layout.width)
            Fail();
        if (layout.code == kCodeKeyIpek)
            return; // a fixed text, nothing of the frame
        // the layout's bytes come from the frame's data, blanks where the frame has none
        const BYTE* from = Kept(1).m_szData + kFrameCmdOffset + layout.commandLength;
        for (int i = 0; i < layout.width; ++i) {
            const BYTE want = i < data ? from[i] : static_cast<BYTE>(' ');
            if (m_szResult[i] != want)
                Fail();
        }
    }

    void CheckDeviceErrorRecord()
    {
        const int data = DataOf(3);
        if (m_szErrMsg[68] != '\r' || m_szErrMsg[69] != '\0')
            Fail();
        if (data < kDevErrCodeWidth) {
            if (std::memcmp(m_szErrMsg, "8301", 4) != 0)
                Fail();
            return;
        }
        if (m_szErrMsg[0] != '0' || m_szErrMsg[1] != '0')
            Fail();
        // the message is the frame's text, up to 64 bytes, a zero byte, or its ETX
        const BYTE* text = Kept(1).m_szData + kDevErrTextOffset;
        const int textMax = data - kDevErrCodeWidth < kDevErrTextWidth ? data - kDevErrCodeWidth : kDevErrTextWidth;
        int n = 0;
        while (n < textMax && text[n] != 0)
            ++n;
        if (std::memcmp(m_szErrMsg + 4, text, static_cast<std::size_t>(n)) != 0)
            Fail();
        for (int i = 4 + n; i < 68; ++i)
            if (m_szErrMsg[i] != ' ')
                Fail();
    }
};

struct Harness
{
    CSerialProc port{1};
    FuzzReader reader;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 3 * kFrameMax)
        return 0;
    Harness& h = qx::test::FuzzHarness<Harness>("fuzz_deviceframe", true);
    const int kind = 1 + data[0] % 4;
    h.reader.Begin(&h.port, kind);
    h.port.m_Queue.Clear();
    qx::test::FeedRing(h.port, h.reader, 1, data + 2, size - 2, data[1]);
    return 0;
}
