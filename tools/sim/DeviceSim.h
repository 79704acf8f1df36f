// Serial-device simulator: one simulated card device on a pseudo-terminal in raw mode, linked as
// COMn in a devices folder, answering the host's device frames as its profile says or misbehaving
// in one of its named ways, and recording every frame the host sent. Runs on its own thread, so a
// test can drive the product's serial code against it in-process; `qxsim reader` runs it alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qx::sim {

// How the device treats one host frame.
enum class DeviceFault {
    None,          // answer as the profile says
    Silence,       // take the frame, answer nothing
    Nak,           // answer NAK 02 00 02 15 03 14 only
    Esc,           // answer ESC 02 00 02 1B 03 1A only
    Eot,           // answer EOT 02 00 02 04 03 05 only
    AckOnly,       // answer ACK 02 00 02 06 03 07, then nothing
    BadLrc,        // the answer with its check byte inverted
    JunkBeforeStx, // junk bytes, then the answer
    Split,         // the answer in pieces (splitAt), each its own write, pauseMs apart
    Merged,        // the answer written together with the following answer (ACK + answer in one write)
    DeviceError,   // the device error frame E0 FE FE + 2-character code + 64-byte message
};

struct DeviceReply
{
    DeviceFault fault = DeviceFault::None;
    int delayMs = 0;            // wait before answering (real milliseconds)
    bool ackFirst = false;      // send ACK, then the answer (as two writes, unless Merged)
    std::vector<int> splitAt{}; // Split: offsets where the answer is cut (empty: byte by byte)
    int pauseMs = 5;            // Split: pause between the pieces; ackFirst: between the ACK and the answer
    std::string junk = "\x11\x22\x33";
    std::string errorCode = "E1"; // DeviceError: the 2-character code
    std::string errorMessage{};   // DeviceError: the message (CP949), blank-padded to 64
};

// One frame the host wrote, as the device read it (junk bytes before an STX are kept as a frame
// of their own with stx false).
struct HostFrame
{
    std::string bytes;
    bool stx = false;
    bool lrcOk = false;
    std::chrono::steady_clock::time_point at;
};

// One write the device made to the line (or would have made: not delivered when no host had the
// terminal open, since a closed port loses what a device sends).
struct DeviceWrite
{
    std::string bytes;
    bool delivered = false;
    std::chrono::steady_clock::time_point at;
};

// What a device answers: given one complete host frame, the bytes to write back (one write;
// faults reshape it). Profiles for the IC reader now; the sign pad and the kiosk readers follow the same form.
class DeviceProfile
{
public:
    virtual ~DeviceProfile() = default;
    // `command` is the frame from its first command byte up to (not including) the ETX.
    // Returns the default reply bytes (one answer frame, or nothing).
    virtual std::string Answer(const std::string& command) = 0;
    // A short name of the request for scripting faults ("init", "info", "integrity", "keysign",
    // "keyipek", "eot"; "other" for anything else).
    virtual std::string RequestName(const std::string& command) const = 0;
};

// The IC reader: ACK to the initialisation (A0 "07"); E0 01 01 -> E0 01 01 + the 103-byte
// information record; E0 07 01 -> E0 07 07 + 95 bytes (the result character at 16); E0 09 01 01
// -> E0 09 09 01 + 524 bytes; E0 09 01 02 -> E0 09 09 02; EOT taken without an answer.
class ReaderProfile : public DeviceProfile
{
public:
    ReaderProfile();
    std::string Answer(const std::string& command) override;
    std::string RequestName(const std::string& command) const override;

    // The 103-byte information record (certification number 16, software version 10, serial
    // number 10, key version 2, key-exchange request flag 1, capability letters and the rest 64).
    std::string infoRecord;
    // Result character of the integrity check ("Y" passed, "N" failed) and the 14-digit time.
    char integrityResult = 'Y';
    std::string integrityTime = "20261215093000";
    // 524 bytes of the mutual-authentication answer.
    std::string keySignAnswer;

    // Writes the key-exchange request flag ("Y": the reader asks for a key exchange) into infoRecord.
    void SetKeyRequest(char flag);
};

// Builds a whole device frame (STX, length, command+data, ETX, LRC) from command+data. The
// simulator's own encoder.
std::string MakeDeviceFrame(const std::string& commandAndData);

class DeviceSim
{
public:
    explicit DeviceSim(std::unique_ptr<DeviceProfile> profile = nullptr); // nullptr: a ReaderProfile
    ~DeviceSim();
    DeviceSim(const DeviceSim&) = delete;
    DeviceSim& operator=(const DeviceSim&) = delete;

    // Opens a pseudo-terminal (raw), links `devicesFolder`/COM<com> to it (replacing an old
    // link) and starts serving. devicesFolder empty: $QX_DEVICES. False when it cannot.
    bool Start(int com, const std::string& devicesFolder = {});
    // Stops serving, removes the link and closes the terminal.
    void Stop();
    // The slave path of the terminal (valid after Start).
    std::string DevicePath() const;

    // The profile. Unguarded: change it through EditProfile while the simulator serves.
    template <class P> P& Profile() { return static_cast<P&>(*m_profile); }
    // Runs `edit` on the profile under the simulator's lock (the serving thread reads it).
    template <class P, class F> void EditProfile(F&& edit)
    {
        Locked([&] { edit(Profile<P>()); });
    }

    // Reply to every host frame of this request name ("info", "init", ...).
    void SetReply(const std::string& requestName, const DeviceReply& reply);
    // Replies taken in order by the next host frames of any name, before the per-name replies. The
    // host's EOT takes none (it is never a request); a frame with a bad LRC gets NAK and takes none.
    void QueueReply(const DeviceReply& reply);
    // Back to the profile's answers for everything.
    void ClearReplies();
    // Writes bytes to the host unasked (an event frame, junk), at once, between the writes of a
    // pending answer. Not delivered while no host has the terminal open.
    void SendRaw(const std::string& bytes);

    // Every frame the host wrote so far, in order.
    std::vector<HostFrame> Received() const;
    // Waits until at least `count` frames were received (real milliseconds); false on time-out.
    bool WaitForReceived(size_t count, int timeoutMs) const;
    // Forgets the received frames and the write record.
    void ClearReceived();

    // Every write to the host so far (answers, their pieces, SendRaw), in order.
    std::vector<DeviceWrite> Written() const;
    // Waits until at least `count` writes were made (real milliseconds); false on time-out.
    bool WaitForWritten(size_t count, int timeoutMs) const;

private:
    void Locked(const std::function<void()>& action);

    struct State;
    std::unique_ptr<DeviceProfile> m_profile;
    std::unique_ptr<State> m_state;
};

// The frames as hex text, one per line with the time since the first ("+0.153 02 00 04 A0 30 37 03 A0");
// a junk entry ends with " junk", a frame with a wrong check byte or an impossible length with " bad-lrc".
std::string FormatHostFrames(const std::vector<HostFrame>& frames);

} // namespace qx::sim
