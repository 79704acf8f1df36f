// Serial ports: stand in for the Win32 COM device opened with CreateFile("COMn") and driven with
// overlapped ReadFile/WriteFile, WaitCommEvent(EV_RXCHAR), SetCommState, SetCommTimeouts and PurgeComm.
// "COMn" resolves through the devices folder ($QX_DEVICES, else $XDG_CONFIG_HOME/pexon/devices/), whose
// entries are symlinks named COM1..COM256; without an entry COMn is /dev/ttyS<n-1>.
// Ports are created through a factory that tests replace with an in-memory port.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace qx {

// The write time-out of every port (program time, scaled by QX_TIME_SCALE).
inline constexpr int kSerialWriteTimeoutMs = 1500;
// Highest COM number a devices folder may name.
inline constexpr int kMaxComNumber = 256;

// One serial line to a device. Open/Write/Close belong to the owner's thread; one other thread may
// wait and read at the same time. Close only when no other thread waits or reads any more (wake it
// and let it leave first).
class SerialPort
{
public:
    enum class WaitResult {
        Readable, // bytes are queued
        Woken,    // Wake was called (it stays woken until closed)
        Failed,   // the line hung up or failed; later waits return only when woken
    };

    virtual ~SerialPort() = default;

    // Opens port `com` raw at `baud`, 8N1, no flow control, exclusive, both directions purged.
    virtual bool Open(int com, int baud) = 0;
    virtual bool IsOpen() const = 0;
    // Takes what is queued, at most `max` bytes, without blocking. 0 when nothing is queued.
    virtual int Read(void* buffer, int max) = 0;
    // Writes `length` bytes, waiting at most the write time-out; returns the count written.
    virtual int Write(const void* data, int length) = 0;
    // Blocks until bytes are queued, Wake is called or the line fails; never returns without cause.
    virtual WaitResult WaitReadable() = 0;
    // Ends the current wait and every later one; any thread.
    virtual void Wake() = 0;
    // Lets what was written leave the driver (at most the write time-out), drops DTR, purges the
    // input (the output too when it did not leave), releases the exclusive hold and closes.
    // Harmless when closed.
    virtual void Close() = 0;
};

using SerialPortFactory = std::function<std::unique_ptr<SerialPort>()>;

// Replaces the factory of CreateSerialPort; an empty factory restores the termios ports.
void SetSerialPortFactory(SerialPortFactory factory);
// A new, closed port from the current factory.
std::unique_ptr<SerialPort> CreateSerialPort();
// A new, closed termios port (what the default factory makes).
std::unique_ptr<SerialPort> CreateTermiosSerialPort();

// The devices folder with a trailing "/" (may not exist).
std::string SerialDevicesFolder();
// The device path of COMn: the devices folder's entry "COMn" when it exists (even a dangling
// symlink, so that an absent device stays absent), else /dev/ttyS<n-1>. Empty when n is not 1..256.
std::string SerialDevicePath(int com);
// The termios speed constant of a baud rate, or 0 when the rate is not supported.
unsigned SerialSpeedOf(int baud);

} // namespace qx
