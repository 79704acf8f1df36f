// One open serial port of a card device in device slot 1, 2 or 3: a reader thread moves every
// received byte into the port's ring and then posts the notify message to the window that serves
// the device, which takes the bytes out on its own thread.
#pragma once

#include "platform/WinTypes.h"
#include "relay/core/Queue.h"

#include <atomic>
#include <memory>
#include <thread>

namespace qx {
class SerialPort;
}

// Notify messages of the reader threads (wParam 0, lParam 0), one per device slot.
inline constexpr UINT WM_COMMDEV1_READ = WM_USER + 0x1E; // 0x41E
inline constexpr UINT WM_COMMDEV2_READ = WM_USER + 0x1F; // 0x41F
inline constexpr UINT WM_COMMDEV3_READ = WM_USER + 0x20; // 0x420

class CSerialProc
{
public:
    static constexpr int kReadBufferSize = 2048;
    static constexpr int kReadModeLength = 8;

    explicit CSerialProc(int device);
    virtual ~CSerialProc();
    CSerialProc(const CSerialProc&) = delete;
    CSerialProc& operator=(const CSerialProc&) = delete;

    // 1 when port `port` is open at `baud` (8N1) and the reader thread runs, else 0 with nothing
    // left open. An object that is already open stays as it is and returns 0.
    int Open(int port, int baud);
    // Bytes written (the write time-out bounds it); 0 when the port is not open.
    int Write(const void* data, int length);
    // Takes what the driver holds, at most 2048 bytes, into `buffer` (at least 2048 bytes).
    int Read(void* buffer);
    // Stops and joins the reader thread, then lets the written bytes leave, drops DTR, purges the
    // input and closes. Harmless when closed.
    void Close();

    // Set by the dialog that serves the device, read by the reader thread.
    std::atomic<HWND> m_hNotifyWnd{0};
    std::atomic<UINT> m_uNotifyMsg{WM_COMMDEV1_READ};
    // Device slot 1..3 (also shown by the frame log).
    int m_nDevice;
    // Received bytes.
    CQueue m_Queue;
    // 1 from a successful Open until Close.
    std::atomic<int> m_bOpen{0};
    // 1 while the reader thread loops.
    std::atomic<int> m_bRunning{0};
    // Card entry kinds the next card read must not offer ("I", "N", "Q" in positions 0..2, blank
    // leaves the kind on) and reader options in positions 3..7; always followed by a zero byte.
    char m_szReadMode[kReadModeLength + 1];

private:
    void ReaderLoop();

    std::unique_ptr<qx::SerialPort> m_port;
    std::thread m_reader;
};
