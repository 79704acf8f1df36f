// The POS side of the command-block hand-over, shared by "qxpos send" and the benchmark: the
// session that maps the main program's block and exchanges requests through it, and the display
// form of the bytes it reads back.
#pragma once

#include "platform/FileMapping.h"
#include "platform/WinTypes.h"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace qx::pos {

// Exit codes of "qxpos send"; a session reports its failures with them.
inline constexpr int kExitAnswered = 0;   // an answer came and was printed
inline constexpr int kExitNoAnswer = 1;   // no answer notice within the wait, or no turn came
inline constexpr int kExitNoBlock = 2;    // no command block or SHANDLE's endpoint gone (also while waiting)
inline constexpr int kExitNotReached = 3; // SHANDLE is 0 or the main window did not take the notice
inline constexpr int kExitUsage = 4;      // bad arguments, or a local failure (file, settings store, endpoint)
inline constexpr int kExitBadAnswer = 5;  // the notice came but the block holds no readable answer

// One request as the POS writes it into the block.
struct PosRequest
{
    char type = 'M';           // CmdType: "M" payment, "A" device function
    long deadlineSeconds = 60; // CmdDate = now + this, local time
    std::string telegram;      // CP949 bytes, at most kMaxTelegram
};

// What one exchange gave: the answer when code is kExitAnswered, else the failure's text.
struct PosAnswer
{
    int code = kExitAnswered;
    std::string error;
    char cmdStatus = 0;              // "R" answer telegram, "E" error record
    std::string telegram;            // OutMsg, OutMsgLen bytes
    std::chrono::nanoseconds took{}; // first write into the block to the answer read back

    bool Answered() const { return code == kExitAnswered; }
};

class PosWindow;
class MainWatch;

// The POS-side module kept open for many requests: the block mapped once, the answer window
// published once, then one hand-over per Exchange. Each hand-over holds the requester mutex, so
// POS-side clients of one desktop (in this process or others) take turns.
class PosSession
{
public:
    PosSession();
    ~PosSession();
    PosSession(const PosSession&) = delete;
    PosSession& operator=(const PosSession&) = delete;

    // kExitAnswered when the session can exchange, else the failure's exit code with its text in
    // error. The block is never touched here, and never made: only the main program makes it.
    int Open(std::string& error);

    // Waits for the requester turn, stores the answer window as CHANDLE, writes the request,
    // notifies SHANDLE and waits for the answer notice, all within waitMs.
    PosAnswer Exchange(const PosRequest& request, int waitMs);

private:
    qx::FileMapping m_mapping;
    char* m_block = nullptr;
    HWND m_mainWindow = 0;
    std::unique_ptr<PosWindow> m_window;
    // Ends an answer wait at once when the main program is gone.
    std::unique_ptr<MainWatch> m_watch;
};

// Bytes from outside shown on a terminal: CP949 to UTF-8, CR as \r, other control bytes as \xNN.
std::string Shown(std::string_view cp949);

} // namespace qx::pos
