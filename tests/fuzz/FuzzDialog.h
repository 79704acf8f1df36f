// What the fuzz targets of the device dialogs share: the dialog driven outside a modal run, the
// rule every kept frame must meet, and the input handed to the dialog through the port's receive
// ring in chunks of growing size, as the port's reader thread hands bytes over, each chunk followed
// by the port's notice and the steps the dialog posts on it.
#pragma once

#include "relay/core/Messages.h"
#include "relay/core/SerialProc.h"
#include "relay/devices/DeviceFrame.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace qx::test {

// A device dialog driven by a fuzz target: the port's notices and the main steps are taken as they
// are posted although no modal loop runs, and its receive buffers are reached by device (1..3).
template <class Base> class FuzzDialog : public Base
{
public:
    bool RecvFull(int device) const { return this->m_Recv[device - 1].IsFull(); }
    void ResetRecv(int device) { this->ResetRecvFrame(device); }

protected:
    // A run on the port as the job start opens it, with the request out: answers are parsed.
    void OpenRun(CSerialProc* port)
    {
        this->m_pSerial[0] = port;
        this->InitVar();
        this->m_bRunning = 1;
        this->m_nJobState = 1;
        this->m_nStep = 1;
    }
    bool AcceptsQueued() const override { return true; }
};

// The kept frame is a whole frame of at least minCount bytes with a good LRC (the XOR of all between
// STX and the LRC), the bytes behind it zero; else the run ends and the fuzzer keeps the input.
inline void CheckKeptFrame(const KeptFrame& kept, int minCount)
{
    const int count = kept.m_nCount;
    if (count < minCount || count > kFrameMax || count != kept.m_nLength + kFrameOverhead)
        std::abort();
    BYTE lrc = 0;
    for (int i = 1; i < count - 1; ++i)
        lrc = static_cast<BYTE>(lrc ^ kept.m_szData[i]);
    if (kept.m_szData[0] != kFrameStx || kept.m_szData[count - 1] != lrc)
        std::abort();
    for (int i = count; i < kFrameMax; ++i)
        if (kept.m_szData[i] != 0)
            std::abort();
}

// The notice, the main steps and the re-reads the receiver posts for what is left in the ring,
// until the ring is read out (or the receive buffer is full and takes no more): nothing of one
// chunk waits for the next.
template <class Dlg> void DrainRing(CSerialProc& port, const Dlg& dlg, int device)
{
    int quiet = 0;
    for (int round = 0; round < 10000 && quiet < 4; ++round) {
        QCoreApplication::sendPostedEvents();
        quiet = port.m_Queue.IsEmpty() || dlg.RecvFull(device) ? quiet + 1 : 0;
    }
}

// The bytes through the ring of the dialog's device `device` (1..3). `chunking`: the low 3 bits
// pick the first chunk's size, each chunk then grows by the rest. A frame that fills the receive
// buffer never completes: buffer and ring start afresh, as for the next job. `afterChunk` runs
// once each chunk's steps have run.
template <class Dlg, class After>
void FeedRing(CSerialProc& port, Dlg& dlg, int device, const uint8_t* data, size_t size, uint8_t chunking,
              After afterChunk)
{
    int chunk = 1 + (chunking & 0x07);
    const int grow = chunking >> 3;
    const UINT notice = WM_COMMDEV1_READ + static_cast<UINT>(device - 1);
    size_t at = 0;
    while (at < size) {
        if (dlg.RecvFull(device)) {
            dlg.ResetRecv(device);
            port.m_Queue.Clear();
        }
        int n = static_cast<int>(size - at) < chunk ? static_cast<int>(size - at) : chunk;
        if (n > port.m_Queue.Free())
            n = port.m_Queue.Free();
        if (n > 0 && port.m_Queue.PutBlock(data + at, n) != 1)
            std::abort();
        at += static_cast<size_t>(n);
        dlg.PostMessage(notice);
        DrainRing(port, dlg, device);
        afterChunk();
        chunk = 1 + (chunk + grow) % 600;
    }
}

template <class Dlg>
void FeedRing(CSerialProc& port, Dlg& dlg, int device, const uint8_t* data, size_t size, uint8_t chunking)
{
    FeedRing(port, dlg, device, data, size, chunking, [] {});
}

} // namespace qx::test
