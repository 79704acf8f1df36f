// Feeds arbitrary kiosk reader answers, in chunks of varying size, to the two kiosk dialogs as a
// run goes: the dialog's own steps send their requests (to an in-memory line) and judge every
// answer the fuzzer sends back, through the receive road (ring, frame assembly, LRC check, the
// kiosk classification, kept frame, frame log), the status tests, and the card-data answer's
// record. Each main step is checked against the answer layouts written out here before the
// dialog takes it.
//   byte 0: bit 0 the dialog (0 the IC reader, 1 the stripe reader); bits 1-2 the IC reader's job
//           kind (1..4); bit 3 a status poll that is due fires after every chunk
//   byte 1: chunk sizes (the low 3 bits pick a start size, each chunk then grows by the rest)
//   then: the bytes the reader sends
#include "relay/core/SerialProc.h"
#include "relay/devices/CardReadRecord.h"
#include "relay/devices/KioskMSReaderDlg.h"
#include "relay/devices/KioskReaderDlg.h"
#include "tests/fixtures/MemorySerialPort.h"
#include "tests/fuzz/FuzzApp.h"
#include "tests/fuzz/FuzzDialog.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kCom = 7;

[[noreturn]] void Fail()
{
    std::abort();
}

template <class Base> class FuzzKiosk : public qx::test::FuzzDialog<Base>
{
public:
    void Begin(CSerialProc* port, int kind)
    {
        this->m_pSerial[0] = port;
        this->InitVar();
        // code, kind, cancel, the time (the dialog's own), amount, terminal id, the tail
        static const std::string input = "0100" + std::string(14, ' ') + "000000050000" + "1234567890" +
                                         std::string(32, ' ');
        static char output[DeviceDialogJob::kResultSize];
        this->m_pInData = input.c_str();
        this->m_nInLen = kKioskRequestInputLen;
        this->m_pOutData = output;
        this->m_nJobKind = kind;
        this->m_bRunning = 1;
        this->m_nJobState = 1;
        this->m_nStep = 0;
        this->SetSerialHandle(1);
        this->BeginJob(); // the first request, as the job start sends it
    }
    // The status poll's timer, when one is set, fires now.
    void Poll()
    {
        if (this->KillTimer(Base::kTimerPoll))
            this->OnTimer(Base::kTimerPoll);
    }

protected:
    void OnMainProcess(int family, int detail) override
    {
        // a time-out, a check-byte error or the exit: no frame was classified
        if (family == Base::kFamilyTimeout ||
            (family == Base::kFamilyFault && (detail == Base::kCodeLrc || detail == Base::kCodeUserExit))) {
            Base::OnMainProcess(family, detail);
            return;
        }
        // every frame is kept: whole, a good LRC, zero behind it
        const KeptFrame& kept = this->Kept(1);
        qx::test::CheckKeptFrame(kept, 6);
        const int count = kept.m_nCount;
        auto at = [&](int i) { return i < count ? kept.m_szData[i] : BYTE{0}; };
        const int step = this->m_nStep;
        if (step >= 1 && step <= this->LastCommandStep()) {
            // a kiosk command's answer: "P" or "N" at byte 6 of a frame that holds it
            const BYTE answer = count > 8 ? kept.m_szData[6] : 0;
            const bool want = answer == 'P'   ? family == Base::kFamilyFrame && detail == Base::kCodePositive
                              : answer == 'N' ? family == Base::kFamilyFault && detail == Base::kCodeNegative
                                              : family == Base::kFamilyFault && detail == Base::kCodeUndefined;
            if (!want)
                Fail();
            const bool in = at(7) == 1 && at(8) == 1 && at(20) == 1;
            const bool out = at(7) == 0 && at(8) == 0 && at(20) == 0;
            if (this->IsCardInserted() != in || this->IsCardRemoved() != out || this->IsMsDataReady() != (out && at(10) == 1))
                Fail();
            Base::OnMainProcess(family, detail);
            return;
        }
        if (family == Base::kFamilyFrame && detail == Base::kCodeCard) {
            // E0 04 04: the card record of its data bytes alone, in a copy of their exact size
            const int length = count - kFrameDataOffset - 2;
            const std::vector<BYTE> data(kept.m_szData + kFrameDataOffset, kept.m_szData + kFrameDataOffset + length);
            BYTE expected[kCardReadRecordLen];
            const bool fits =
                BuildCardReadRecord(data.data(), length, kKioskCardRule, expected) == CardRecordCheck::Ok &&
                this->m_nJobKind == this->CardReadKind();
            const bool cardStep = step == this->DoneStep() - 1;
            std::memset(this->m_szErrMsg, 0, sizeof this->m_szErrMsg);
            this->m_nResultLen = 0;
            Base::OnMainProcess(family, detail);
            if (!cardStep)
                return;
            if (fits && (this->m_nResultLen != kCardReadRecordLen ||
                         std::memcmp(this->m_szResult, expected, kCardReadRecordLen) != 0))
                Fail();
            if (!fits && (this->m_nResultLen != 0 || this->m_szErrMsg[68] != '\r'))
                Fail();
            return;
        }
        Base::OnMainProcess(family, detail);
        if (family == Base::kFamilyFault && detail == Base::kCodeDeviceError &&
            (this->m_szErrMsg[68] != '\r' || this->m_szErrMsg[69] != '\0'))
            Fail();
    }
};

struct Harness
{
    CSerialProc port{1};
    FuzzKiosk<CKioskReaderDlg> ic;
    FuzzKiosk<CKioskMSReaderDlg> ms;
};

Harness& Instance()
{
    return qx::test::FuzzHarness<Harness>("fuzz_kioskanswer", true, [] {
        qx::test::UseMemorySerialPorts();
        auto* h = new Harness;
        // the requests go to a line whose far end says nothing: the fuzzer answers in the ring
        if (h->port.Open(kCom, 38400) != 1)
            Fail();
        return h;
    });
}

template <class Dlg> void Feed(Harness& h, Dlg& dlg, const uint8_t* data, size_t size, BYTE chunking, bool poll)
{
    qx::test::DrainRing(h.port, dlg, 1); // the first request goes out
    qx::test::FeedRing(h.port, dlg, 1, data, size, chunking, [&] {
        if (poll) {
            dlg.Poll();
            qx::test::DrainRing(h.port, dlg, 1);
        }
    });
    qx::test::MemorySerial(kCom).ClearWritten();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 3 * kFrameMax)
        return 0;
    Harness& h = Instance();
    h.port.m_Queue.Clear();
    const bool poll = (data[0] & 0x08) != 0;
    if ((data[0] & 0x01) == 0) {
        h.ic.Begin(&h.port, 1 + ((data[0] >> 1) & 0x03));
        Feed(h, h.ic, data + 2, size - 2, data[1], poll);
    } else {
        h.ms.Begin(&h.port, CKioskMSReaderDlg::kKindMsCardRead);
        Feed(h, h.ms, data + 2, size - 2, data[1], poll);
    }
    return 0;
}
