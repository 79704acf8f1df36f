#include "tools/qxpos/PosClient.h"

#include "platform/Clock.h"
#include "platform/Cp949.h"
#include "platform/Endpoint.h"
#include "platform/RuntimeDir.h"
#include "platform/Window.h"
#include "shared/common/RegistryFn.h"
#include "tools/qxpos/PosBlock.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <utility>

namespace qx::pos {

// The hidden POS window that the main window's answer notice reaches (CHANDLE).
class PosWindow : public CWnd
{
public:
    PosWindow()
    {
        MapMessage(WM_VELABROKER_MSG_RES, [this](WPARAM, LPARAM) {
            m_answered = true;
            if (m_loop)
                m_loop->quit();
            return LRESULT{1};
        });
    }

    void Expect() { m_answered = false; }

    // Runs the event loop until the notice has come or ms have passed.
    bool WaitAnswer(int ms)
    {
        if (!m_answered) {
            QEventLoop loop;
            QTimer bound;
            bound.setSingleShot(true);
            QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
            bound.start(ms);
            m_loop = &loop;
            loop.exec();
            m_loop = nullptr;
        }
        return m_answered;
    }

private:
    bool m_answered = false;
    QEventLoop* m_loop = nullptr;
};

namespace {

void Put(char* block, BlockField field, std::string_view text)
{
    std::memcpy(block + field.offset, text.data(), std::min(text.size(), field.width));
}

std::string DeadlineText(long seconds)
{
    const qx::LocalTime t = qx::ToLocal(qx::Now() + std::chrono::seconds(seconds));
    char text[64];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return std::string(text).substr(0, kCmdDate.width);
}

PosAnswer Failed(int code, std::string error)
{
    PosAnswer answer;
    answer.code = code;
    answer.error = std::move(error);
    return answer;
}

} // namespace

PosSession::PosSession() = default;
PosSession::~PosSession() = default;

int PosSession::Open(std::string& error)
{
    // Only the main program creates the block: never make one of our own.
    const std::string path = qx::RuntimePath(kBlockName);
    struct stat st
    {
    };
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        error = "no command block " + path + ": the main program is not running";
        return kExitNoBlock;
    }
    if (!m_mapping.Open(kBlockName, kBlockSize)) {
        error = "cannot open the command block " + path;
        return kExitNoBlock;
    }

    // Checked before the block is touched, so no unannounced request is left behind.
    const HWND mainWindow = GFGetRegDword(kRegKeyInfo, "SHANDLE");
    if (mainWindow == 0) {
        error = "SHANDLE is 0: the main window has not started";
        return kExitNotReached;
    }

    auto window = std::make_unique<PosWindow>();
    qx::EndpointFilter filter;
    filter.messages = {WM_VELABROKER_MSG_RES};
    if (!window->PublishEndpoint(filter)) {
        error = "cannot publish the answer window in " + qx::RuntimeDir();
        return kExitUsage;
    }
    if (GFSetRegDword(REG_DWORD, kRegKeyInfo, "CHANDLE", window->GetSafeHwnd(), 1) != 1) {
        error = "cannot write CHANDLE into the settings store";
        return kExitUsage;
    }
    m_block = static_cast<char*>(m_mapping.Data());
    m_mainWindow = mainWindow;
    m_window = std::move(window);
    return kExitAnswered;
}

PosAnswer PosSession::Exchange(const PosRequest& request, int waitMs)
{
    if (!m_window)
        return Failed(kExitUsage, "the session is not open");
    const std::string& telegram = request.telegram;
    if (telegram.size() > kMaxTelegram)
        return Failed(kExitUsage, "the telegram is longer than 2048 bytes");
    const std::string deadline = DeadlineText(request.deadlineSeconds);
    char length[16];
    std::snprintf(length, sizeof length, "%04d", static_cast<int>(telegram.size()));
    m_window->Expect();

    const auto start = std::chrono::steady_clock::now();
    Put(m_block, kCmdType, std::string_view(&request.type, 1));
    Put(m_block, kCmdDate, deadline);
    Put(m_block, kInMsgLen, length);
    Put(m_block, kInMsg, telegram);
    // A shorter request must not leave the tail of the previous one behind.
    std::memset(m_block + kInMsg.offset + telegram.size(), 0, kInMsg.width - telegram.size());
    // The hand-shake mark goes last, once the request is complete.
    Put(m_block, kCmdKind, "Q");

    LRESULT result = 0;
    if (SendMessageTimeout(m_mainWindow, WM_VELABROKER_MSG_REQ, 0, 0, kNoticeTimeoutMs, &result) == 0)
        return Failed(kExitNotReached,
                      "the main window (SHANDLE " + std::to_string(m_mainWindow) + ") did not take the request notice");
    if (!m_window->WaitAnswer(waitMs))
        return Failed(kExitNoAnswer, "no answer within " + std::to_string(waitMs) + " ms");

    const char kind = m_block[kCmdKind.offset];
    if (kind != 'S')
        return Failed(kExitBadAnswer, "the answer notice came, but CmdKind is \"" + Shown(std::string_view(&kind, 1)) +
                                          "\", not \"S\"");
    const std::string_view lengthText(m_block + kOutMsgLen.offset, kOutMsgLen.width);
    if (!std::all_of(lengthText.begin(), lengthText.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return Failed(kExitBadAnswer, "the answer length \"" + Shown(lengthText) + "\" is not 4 digits");
    const size_t answerLength = static_cast<size_t>(std::atoi(std::string(lengthText).c_str()));
    if (answerLength > kOutMsg.width)
        return Failed(kExitBadAnswer, "the answer length " + std::string(lengthText) + " is above 2048");

    PosAnswer answer;
    answer.cmdStatus = m_block[kCmdStatus.offset];
    answer.telegram.assign(m_block + kOutMsg.offset, answerLength);
    answer.took = std::chrono::steady_clock::now() - start;
    return answer;
}

// Control bytes never occur inside a CP949 double-byte character, so the runs between them
// convert on their own.
std::string Shown(std::string_view cp949)
{
    std::string out;
    size_t run = 0;
    auto flush = [&](size_t end) {
        if (end > run)
            out += qx::Cp949ToUtf8(cp949.substr(run, end - run));
    };
    for (size_t i = 0; i < cp949.size(); ++i) {
        const auto c = static_cast<unsigned char>(cp949[i]);
        if (c >= 0x20 && c != 0x7F)
            continue;
        flush(i);
        run = i + 1;
        if (c == '\r') {
            out += "\\r";
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        }
    }
    flush(cp949.size());
    return out;
}

} // namespace qx::pos
