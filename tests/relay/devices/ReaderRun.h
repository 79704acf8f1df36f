// Running the IC reader function dialog in tests: one hidden modal run with the caller's order of
// members, the frames the host wrote named by request, and an in-memory reader that answers the
// host's frames from a script on its own thread.
#pragma once

#include "relay/devices/Reader1TrDlg.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class CSerialProc;
class QTimer;

namespace qx::test {
class MemorySerialDevice;
}

namespace qx::devtest {

inline constexpr char kTimeText[] = "20261215093000";

struct RunResult
{
    int ret = -1;
    int outLen = -1;
    std::string out; // m_nOutLen bytes of the output (the whole buffer when m_nOutLen is off)
    int answerDevice = 0;
};

struct RunSpec
{
    int kind = 1;
    int s1 = 1;
    int s2 = 1;
    int s3 = 1;
    std::string input = kTimeText;
};

// The setting of a run against simulated devices: time scale 0.2, the clock fixed at
// 2026-12-15 09:30:00, KEY_EVNET and SCREENINFO 0.
void SetSimRunEnvironment();

// Ports, InitVar, input, output, kind, settings, show flag 0, DoModal.
RunResult RunReader(CReader1TrDlg& dlg, CSerialProc* port, const RunSpec& spec);

// Name of a host frame: "init", "eot", "info", "integrity", "keysign", "keyipek", "junk" or "other".
std::string FrameName(const std::string& frame);
std::vector<std::string> FrameNames(const std::vector<std::string>& frames);

// Runs `action` once on the UI thread while a modal run goes on, as soon as `ready` holds (polled
// every 5 ms); the poll stops with the returned timer.
std::unique_ptr<QTimer> PollDuringRun(std::function<bool()> ready, std::function<void()> action);

// The whole frames in bytes a host wrote, by their length fields; bytes after the last whole
// frame stay as one piece (junk).
std::vector<std::string> SplitFrames(const std::string& written);

// The test's own encoder: STX, length, command and data, ETX, LRC.
std::string Frame(const std::string& commandAndData);
std::string Hex(const std::string& bytes);

// The expected error record: code, text blank-padded to 64, CR.
std::string Record(const char* code, std::string_view text);

// Reads the host's frames from an in-memory line and feeds what the script answers.
class MemoryReader
{
public:
    using Script = std::function<std::string(const std::string& frame)>;
    MemoryReader(qx::test::MemorySerialDevice& line, Script script);
    ~MemoryReader();
    MemoryReader(const MemoryReader&) = delete;
    MemoryReader& operator=(const MemoryReader&) = delete;

    std::vector<std::string> Frames() const;

private:
    void Loop();

    qx::test::MemorySerialDevice& m_line;
    Script m_script;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_frames;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace qx::devtest
