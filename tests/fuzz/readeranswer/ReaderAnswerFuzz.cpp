// Feeds arbitrary reader answers, in chunks of varying size, through the IC reader processing
// dialog's receive road (ring, frame assembly, LRC check, classification, kept frame, frame log)
// and the answer parser of whatever the frame was taken for; every parse is checked against the
// answer layouts written out here. The card record builder is also run with its three rules on
// each card-data answer and on the raw input itself.
//   byte 0: the dialog's job kind (1..7, so every parser also meets answers of another kind)
//   byte 1: chunk sizes (the low 3 bits pick a start size, each chunk then grows by the rest)
//   then: the bytes the reader sends
#include "relay/core/SerialProc.h"
#include "relay/devices/CardReadRecord.h"
#include "relay/devices/ReaderAblityDlg.h"
#include "tests/fuzz/FuzzApp.h"
#include "tests/fuzz/FuzzDialog.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Dlg = CReaderAblityDlg;

[[noreturn]] void Fail()
{
    std::abort();
}

// The FS-ended parts of data[from..length): start and length of each.
struct Part
{
    int start;
    int length;
};
std::vector<Part> ClosedParts(const BYTE* data, int length, int from)
{
    std::vector<Part> parts;
    int start = from;
    for (int i = from; i < length; ++i) {
        if (data[i] == 0x1C) {
            parts.push_back({start, i - start});
            start = i + 1;
        }
    }
    return parts;
}

bool PartIn(const std::vector<Part>& parts, size_t k, int min, int max)
{
    return k < parts.size() && parts[k].length >= min && parts[k].length <= max;
}

std::string Blanks(int n)
{
    return std::string(static_cast<size_t>(n), ' ');
}

// data[from..from+count) at out[at..], only the bytes the data holds.
void Place(std::string& out, int at, const BYTE* data, int length, int from, int count)
{
    for (int i = 0; i < count && from + i < length; ++i)
        out[static_cast<size_t>(at + i)] = static_cast<char>(data[from + i]);
}

// The card record of the layout: 23 fixed bytes, then from data byte 23 part 0 (unused), part 1
// encrypted card (1..98) at 23, part 2 track 2 (part2Min..39) at 123, part 3 EMV data at 163 when
// the rule takes it. Empty when the answer fails a check.
std::string ExpectedRecord(const BYTE* data, int length, const CardRecordRule& rule, CardRecordCheck& check)
{
    std::string r = Blanks(kCardReadRecordLen);
    check = CardRecordCheck::Part1;
    if (length < 23)
        return {};
    Place(r, 0, data, length, 0, 23);
    const std::vector<Part> parts = ClosedParts(data, length, 23);
    if (!PartIn(parts, 1, 1, 98))
        return {};
    Place(r, 23, data, length, parts[1].start, parts[1].length);
    check = CardRecordCheck::Part2;
    if (!PartIn(parts, 2, rule.part2Min, 39))
        return {};
    Place(r, 123, data, length, parts[2].start, parts[2].length);
    bool emv = true;
    if (rule.emv == CardRecordRule::Emv::UnlessEntryS)
        emv = data[16] != 'S' && data[20] == 'Y';
    else if (rule.emv == CardRecordRule::Emv::OnlyEntryI)
        emv = data[16] == 'I' && data[20] == 'Y';
    if (emv) {
        check = CardRecordCheck::Emv;
        if (!PartIn(parts, 3, rule.emvMin, 1023))
            return {};
        Place(r, 163, data, length, parts[3].start, parts[3].length);
    }
    check = CardRecordCheck::Ok;
    return r;
}

// The three rules against the layout, on a copy of exactly the data's size.
void CheckRecordBuilder(const BYTE* bytes, int length)
{
    const std::vector<BYTE> data(bytes, bytes + length);
    for (const CardRecordRule* rule : {&kCardReadRule, &kIcCompleteRule, &kKioskCardRule}) {
        BYTE record[kCardReadRecordLen];
        CardRecordCheck want = CardRecordCheck::Ok;
        const std::string expected = ExpectedRecord(data.data(), length, *rule, want);
        const CardRecordCheck got = BuildCardReadRecord(data.data(), length, *rule, record);
        if (got != want)
            Fail();
        if (got == CardRecordCheck::Ok && std::memcmp(record, expected.data(), kCardReadRecordLen) != 0)
            Fail();
    }
}

// What the parser of an answer kind must make of its data: the output, or a failure with the code.
struct Expected
{
    bool ok = false;
    const char* code = "8301";
    std::string out;
};

Expected ExpectedAnswer(int code, const BYTE* data, int length)
{
    Expected e;
    switch (code) {
    case Dlg::kCodeIcComplete: {
        CardRecordCheck check = CardRecordCheck::Ok;
        e.out = ExpectedRecord(data, length, kIcCompleteRule, check);
        e.ok = check == CardRecordCheck::Ok;
        e.code = "8202";
        return e;
    }
    case Dlg::kCodeCardEnc:
        e.ok = length >= 148;
        e.out = Blanks(148);
        Place(e.out, 0, data, length, 0, 148);
        return e;
    case Dlg::kCodeMsgEnc: {
        const std::vector<Part> parts = ClosedParts(data, length, 0);
        e.code = "8202";
        e.ok = PartIn(parts, 1, 4, 269);
        if (!e.ok)
            return e;
        e.out = Blanks(304);
        Place(e.out, 0, data, length, 0, 16);
        Place(e.out, 16, data, length, parts[1].start, parts[1].length);
        return e;
    }
    case Dlg::kCodeEmvAftproc: {
        e.ok = true;
        e.out = Blanks(81);
        Place(e.out, 0, data, length, 0, 1);
        const std::vector<Part> parts = ClosedParts(data, length, 0);
        if (parts.size() >= 2) {
            if (PartIn(parts, 1, 1, 48))
                Place(e.out, 1, data, length, parts[1].start, parts[1].length);
            const int from = parts[1].start + parts[1].length + 1;
            if (length - from >= 1 && length - from <= 32)
                Place(e.out, 49, data, length, from, length - from);
        }
        return e;
    }
    case Dlg::kCodeCashMultiBank: {
        e.ok = true;
        e.out = Blanks(194);
        Place(e.out, 0, data, length, 0, 2);
        int count = 0;
        for (int i = 0; i < 2; ++i)
            count = count * 10 + (static_cast<unsigned char>(e.out[static_cast<size_t>(i)]) & 0x0F);
        if (count > 12) {
            count = 12;
            e.out.replace(0, 2, "12");
        }
        const std::vector<Part> parts = ClosedParts(data, length, 2);
        for (int i = 0; i < count; ++i) {
            if (PartIn(parts, static_cast<size_t>(i), 1, 16))
                Place(e.out, 2 + 16 * i, data, length, parts[static_cast<size_t>(i)].start,
                      parts[static_cast<size_t>(i)].length);
        }
        return e;
    }
    case Dlg::kCodeCashMultiPick: {
        const std::vector<Part> parts = ClosedParts(data, length, 0);
        e.code = "8202";
        e.ok = PartIn(parts, 0, 0, 18);
        if (!e.ok)
            return e;
        e.out = Blanks(54);
        e.out[0] = 'N';
        e.out[1] = static_cast<char>('0' + parts[0].length / 10);
        e.out[2] = static_cast<char>('0' + parts[0].length % 10);
        Place(e.out, 3, data, length, 0, parts[0].length);
        return e;
    }
    case Dlg::kCodeCashComplete:
        e.ok = length >= 181;
        e.out = Blanks(213);
        Place(e.out, 0, data, length, 0, 181);
        return e;
    default:
        Fail();
    }
}

// The dialog with its receive road open outside a modal run: the main step checks and parses.
class FuzzAblity : public qx::test::FuzzDialog<CReaderAblityDlg>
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
            CheckKept();
            SetDeviceErrorRecord();
            if (m_szErrMsg[68] != '\r' || m_szErrMsg[69] != '\0')
                Fail();
            return;
        }
        if (family != kFamilyFrame || detail < kCodeIcComplete || detail > kCodeCashComplete)
            return;
        CheckKept();
        CheckParse(detail);
    }

private:
    // A kept frame reaches at least the data's start, then ETX and LRC.
    void CheckKept()
    {
        qx::test::CheckKeptFrame(Kept(1), kFrameDataOffset + 2);
    }

    void CheckParse(int code)
    {
        // the answer's data alone, in a copy of its exact size: nothing behind it can be read
        const int length = Kept(1).m_nCount - kFrameDataOffset - 2;
        const std::vector<BYTE> data(Kept(1).m_szData + kFrameDataOffset, Kept(1).m_szData + kFrameDataOffset + length);
        if (code == kCodeIcComplete)
            CheckRecordBuilder(data.data(), length);

        std::memset(m_szErrMsg, 0, sizeof m_szErrMsg);
        m_nResultLen = 0;
        const bool ok = ParseAnswer(1, code);
        const bool own = m_nJobKind == code; // the codes are the kinds' numbers
        const Expected want = ExpectedAnswer(code, data.data(), length);
        if (ok != (own && want.ok))
            Fail();
        if (!ok) {
            const char* failCode = own ? want.code : "8301";
            if (std::memcmp(m_szErrMsg, failCode, 4) != 0 || m_szErrMsg[68] != '\r')
                Fail();
            return;
        }
        if (m_nResultLen != static_cast<int>(want.out.size()) ||
            std::memcmp(m_szResult, want.out.data(), want.out.size()) != 0)
            Fail();
    }
};

struct Harness
{
    CSerialProc port{1};
    FuzzAblity reader;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 3 * kFrameMax)
        return 0;
    Harness& h = qx::test::FuzzHarness<Harness>("fuzz_readeranswer", true);
    CheckRecordBuilder(data + 2, static_cast<int>(size - 2));

    const int kind = 1 + data[0] % 7;
    h.reader.Begin(&h.port, kind);
    h.port.m_Queue.Clear();
    qx::test::FeedRing(h.port, h.reader, 1, data + 2, size - 2, data[1]);
    return 0;
}
