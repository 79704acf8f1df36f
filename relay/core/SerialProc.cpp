/*
 * Runs the serial port of one card device. Open creates the port and starts a reader thread. That
 * thread waits until the line is readable, drains the driver into m_Queue in chunks of up to 2048
 * bytes, and posts the notify message once bytes have arrived. Close clears the open flag so the
 * loop stops, wakes the waiting thread and joins it, and only then closes and releases the port,
 * so the thread never touches a released port. Write and Read go straight to the port and return 0
 * when it is not open.
 */
#include "relay/core/SerialProc.h"

#include "platform/Clock.h"
#include "platform/SerialPort.h"
#include "platform/Window.h"
#include "relay/core/Log.h"

#include <cstring>
#include <system_error>
#include <vector>

namespace {

// Pause after each drain, so that bytes arriving close together reach the window in one notice.
constexpr int kReaderCycleMs = 10;

} // namespace

CSerialProc::CSerialProc(int device) : m_nDevice(device)
{
    // Every position starts blank, which leaves all card entry kinds on until the serving dialog
    // sets them.
    std::memset(m_szReadMode, ' ', kReadModeLength);
    m_szReadMode[kReadModeLength] = '\0';
}

CSerialProc::~CSerialProc()
{
    // The port is closed first, so the reader thread has ended and cannot store bytes after the
    // ring is wiped.
    Close();
    m_Queue.Clear();
}

int CSerialProc::Open(int port, int baud)
{
    // A second Open on an open object is refused, so the running port and its thread are left
    // untouched.
    if (m_bOpen.load()) {
        QXLOG('E', "CSerialProc::Open", "COM%d already open [Device %d]", port, m_nDevice);
        return 0;
    }
    std::unique_ptr<qx::SerialPort> serial = qx::CreateSerialPort();
    if (!serial || !serial->Open(port, baud)) {
        QXLOG('E', "CSerialProc::Open", "COM%d Open Error [%d] [Device %d]", port, baud, m_nDevice);
        return 0;
    }
    m_port = std::move(serial);
    // The flag is set before the thread starts because ReaderLoop loops only while it is 1; set
    // later, the new thread could exit at once.
    m_bOpen.store(1);
    try {
        m_reader = std::thread(&CSerialProc::ReaderLoop, this);
    } catch (const std::system_error&) {
        // When no thread can be created, the flag, the port and the owning pointer are all undone,
        // so a later Open starts from scratch.
        m_bOpen.store(0);
        m_port->Close();
        m_port.reset();
        QXLOG('E', "CSerialProc::Open", "COM%d Thread Error [Device %d]", port, m_nDevice);
        return 0;
    }
    QXLOG('I', "CSerialProc::Open", "COM%d Open [%d] [Device %d]", port, baud, m_nDevice);
    return 1;
}

int CSerialProc::Write(const void* data, int length)
{
    if (!m_bOpen.load() || !m_port || !data || length <= 0)
        return 0;
    return m_port->Write(data, length);
}

int CSerialProc::Read(void* buffer)
{
    if (!m_bOpen.load() || !m_port || !buffer)
        return 0;
    return m_port->Read(buffer, kReadBufferSize);
}

void CSerialProc::Close()
{
    // The exchange lets only the first Close proceed; later calls see 0 and return, and this makes
    // Close from the destructor harmless.
    if (!m_bOpen.exchange(0))
        return;
    // the port is released only after its reader thread has ended
    m_port->Wake();
    if (m_reader.joinable())
        m_reader.join();
    m_port->Close();
    m_port.reset();
    QXLOG('I', "CSerialProc::Close", "Close [Device %d]", m_nDevice);
}

void CSerialProc::ReaderLoop()
{
    std::vector<BYTE> buffer(kReadBufferSize, 0);
    m_bRunning.store(1);
    while (m_bOpen.load()) {
        const qx::SerialPort::WaitResult woke = m_port->WaitReadable();
        if (woke != qx::SerialPort::WaitResult::Readable)
            continue; // woken by Close, or a dead line that now waits for Close only
        int drained = 0;
        for (;;) {
            const int n = m_port->Read(buffer.data(), kReadBufferSize);
            if (n <= 0)
                break;
            drained += n;
            // a chunk that does not fit is dropped whole; the dialogs' time-outs and retries recover
            m_Queue.PutBlock(buffer.data(), n);
            // Each chunk is wiped once it is copied, so no received card data stays in the local
            // buffer.
            std::memset(buffer.data(), 0, static_cast<size_t>(n));
        }
        const HWND hwnd = m_hNotifyWnd.load();
        const UINT msg = m_uNotifyMsg.load();
        // At most one notice per drain pass: for example, 300 bytes taken in three reads produce
        // one post, and a pass whose chunks were all dropped posts only if the ring still holds
        // earlier bytes.
        if (drained > 0 && !m_Queue.IsEmpty() && hwnd != 0 && msg != 0)
            ::PostMessage(hwnd, msg, 0, 0);
        qx::SleepMs(kReaderCycleMs);
    }
    m_bRunning.store(0);
}
