/*
 * Helpers for running the reader dialog in tests. RunReader sets the dialog's members in a fixed
 * order, runs it modally and copies back the output it reports. Frame builds frames and
 * SplitFrames and FrameName take them apart again, all using the layout STX, a two-byte big-endian
 * length, the payload, ETX and then an LRC. MemoryReader runs on its own thread, reading the
 * host's writes from an in-memory line and feeding back the replies from a script.
 */
#include "tests/relay/devices/ReaderRun.h"

#include "platform/Clock.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/SerialProc.h"
#include "tests/fixtures/MemorySerialPort.h"

#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qx::devtest {

void SetSimRunEnvironment()
{
    ::setenv("QX_TIME_SCALE", "0.2", 1);
    qx::SetFixedNowLocal(2026, 12, 15, 9, 30, 0);
    EnvRegConfig.KEY_EVNET = 0;
    EnvRegConfig.SCREENINFO = 0;
}

RunResult RunReader(CReader1TrDlg& dlg, CSerialProc* port, const RunSpec& spec)
{
    char out[4096];
    // Prefilling with '#' makes any byte the dialog never wrote show up in the copied output.
    std::memset(out, '#', sizeof out);
    // The port is set before InitVar, matching the order the caller uses.
    dlg.m_pSerial[0] = port;
    dlg.InitVar();
    dlg.m_pInData = spec.input.data();
    dlg.m_nInLen = static_cast<int>(spec.input.size());
    dlg.m_pOutData = out;
    dlg.m_nJobKind = spec.kind;
    dlg.m_nSetting1 = spec.s1;
    dlg.m_nSetting2 = spec.s2;
    dlg.m_nSetting3 = spec.s3;
    dlg.SetShowFlag(0);
    RunResult r;
    r.ret = dlg.DoModal();
    r.outLen = dlg.m_nOutLen;
    r.answerDevice = dlg.m_nAnswerDevice;
    // A negative length, or one larger than the buffer, copies all 4096 bytes instead.
    const size_t n =
        r.outLen >= 0 && r.outLen <= static_cast<int>(sizeof out) ? static_cast<size_t>(r.outLen) : sizeof out;
    r.out.assign(out, n);
    return r;
}

std::string FrameName(const std::string& f)
{
    if (f.size() < 6 || f[0] != '\x02')
        return "junk";
    // Strips STX, the two length bytes, ETX and the LRC, leaving the command and its data.
    const std::string cmd = f.substr(3, f.size() - 5);
    // The whole-frame matches come before the prefix checks.
    if (f == std::string("\x02\x00\x04\xA0\x30\x37\x03\xA0", 8))
        return "init";
    if (f == std::string("\x02\x00\x02\x04\x03\x05", 6))
        return "eot";
    if (cmd.compare(0, 3, "\xE0\x01\x01") == 0)
        return "info";
    if (cmd.compare(0, 3, "\xE0\x07\x01") == 0)
        return "integrity";
    if (cmd.compare(0, 4, "\xE0\x09\x01\x01") == 0)
        return "keysign";
    if (cmd.compare(0, 4, "\xE0\x09\x01\x02") == 0)
        return "keyipek";
    return "other";
}

std::vector<std::string> FrameNames(const std::vector<std::string>& frames)
{
    std::vector<std::string> names;
    for (const std::string& f : frames)
        names.push_back(FrameName(f));
    return names;
}

std::string Frame(const std::string& commandAndData)
{
    // The length field counts the trailing ETX as well as the payload. For "AB" it is 3, which
    // gives 02 00 03 41 42 03 and then an LRC of 03.
    const size_t length = commandAndData.size() + 1;
    std::string f;
    f += '\x02';
    f += static_cast<char>((length >> 8) & 0xFF);
    f += static_cast<char>(length & 0xFF);
    f += commandAndData;
    f += '\x03';
    unsigned char lrc = 0;
    // The LRC is the XOR of every byte after STX, up to and including ETX.
    for (size_t i = 1; i < f.size(); ++i)
        lrc ^= static_cast<unsigned char>(f[i]);
    f += static_cast<char>(lrc);
    return f;
}

std::string Hex(const std::string& bytes)
{
    std::string s;
    char buf[4];
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        s += buf;
    }
    return s;
}

std::unique_ptr<QTimer> PollDuringRun(std::function<bool()> ready, std::function<void()> action)
{
    auto poll = std::make_unique<QTimer>();
    auto done = std::make_shared<bool>(false);
    QObject::connect(poll.get(), &QTimer::timeout, [ready = std::move(ready), action = std::move(action), done] {
        // The flag is set before the action runs, so a timer tick during the action cannot run it
        // a second time.
        if (!*done && ready()) {
            *done = true;
            action();
        }
    });
    poll->start(5);
    return poll;
}

std::vector<std::string> SplitFrames(const std::string& written)
{
    std::vector<std::string> frames;
    size_t at = 0;
    // Splitting stops at the first position that is not STX, and everything left becomes one
    // piece.
    while (at + 6 <= written.size() && written[at] == '\x02') {
        const size_t n =
            static_cast<unsigned char>(written[at + 1]) * 256u + static_cast<unsigned char>(written[at + 2]) + 4;
        if (at + n > written.size())
            break;
        frames.push_back(written.substr(at, n));
        at += n;
    }
    if (at < written.size())
        frames.push_back(written.substr(at)); // shows as junk
    return frames;
}

std::string Record(const char* code, std::string_view text)
{
    std::string r = code;
    r += std::string(text.substr(0, 64));
    // With a four-character code, this gives a 68-byte body before the CR.
    r.resize(68, ' ');
    r += '\r';
    return r;
}

MemoryReader::MemoryReader(qx::test::MemorySerialDevice& line, Script script)
    : m_line(line), m_script(std::move(script)), m_thread([this] { Loop(); })
{
}

MemoryReader::~MemoryReader()
{
    // Loop checks m_stop about once a millisecond, so the join waits at most one pass.
    m_stop = true;
    m_thread.join();
}

std::vector<std::string> MemoryReader::Frames() const
{
    std::lock_guard lock(m_mutex);
    return m_frames;
}

void MemoryReader::Loop()
{
    // Offset into the accumulated write text, which is re-read in full on every pass.
    size_t done = 0;
    while (!m_stop) {
        const std::string written = m_line.Written();
        while (done + 6 <= written.size()) {
            // Unlike SplitFrames, stray bytes are skipped one at a time so later frames are still
            // found.
            if (written[done] != '\x02') {
                ++done;
                continue;
            }
            const size_t length =
                static_cast<unsigned char>(written[done + 1]) * 256u + static_cast<unsigned char>(written[done + 2]);
            if (done + length + 4 > written.size())
                break;
            const std::string frame = written.substr(done, length + 4);
            done += length + 4;
            {
                std::lock_guard lock(m_mutex);
                m_frames.push_back(frame);
            }
            // The script runs outside the lock, so Frames() is not blocked while a reply is built.
            const std::string reply = m_script(frame);
            if (!reply.empty())
                m_line.Feed(reply);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace qx::devtest
