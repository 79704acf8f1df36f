#include "tools/qxpos/PosClient.h"

#include "platform/Clock.h"
#include "platform/Cp949.h"
#include "platform/Endpoint.h"
#include "platform/NamedMutex.h"
#include "platform/RuntimeDir.h"
#include "platform/Window.h"
#include "shared/common/RegistryFn.h"
#include "tools/qxpos/PosBlock.h"

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace qx::pos {

// The hidden POS window that the main window's answer notice reaches (CHANDLE). The answer is
// copied out of the block inside the notice, while the main window's send waits for it: once the
// send returns, the main window may write the block again (an answer of the other channel).
class PosWindow : public CWnd
{
public:
    PosWindow()
    {
        MapMessage(WM_VELABROKER_MSG_RES, [this](WPARAM, LPARAM) {
            // A late notice of an earlier request never replaces the copy taken for this one.
            if (m_block == nullptr || m_answered)
                return LRESULT{1};
            m_kind = m_block[kCmdKind.offset];
            m_status = m_block[kCmdStatus.offset];
            m_length.assign(m_block + kOutMsgLen.offset, kOutMsgLen.width);
            m_answer.assign(m_block + kOutMsg.offset, kOutMsg.width);
            m_answered = true;
            if (m_loop)
                m_loop->quit();
            return LRESULT{1};
        });
    }

    void Expect(const char* block)
    {
        m_block = block;
        m_answered = false;
    }
    void StopExpecting() { m_block = nullptr; }

    // Ends a wait that can no longer be answered.
    void Abandon()
    {
        if (m_loop)
            m_loop->quit();
    }

    // Runs the event loop until the notice has come, ms have passed or Abandon was called.
    bool WaitAnswer(int ms)
    {
        if (!m_answered) {
            QEventLoop loop;
            QTimer bound;
            bound.setSingleShot(true);
            QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
            bound.start(std::max(ms, 0));
            m_loop = &loop;
            loop.exec();
            m_loop = nullptr;
        }
        return m_answered;
    }

    // The block's answer fields as they were at the notice.
    char Kind() const { return m_kind; }
    char Status() const { return m_status; }
    const std::string& LengthText() const { return m_length; }
    const std::string& AnswerArea() const { return m_answer; }

private:
    const char* m_block = nullptr;
    bool m_answered = false;
    QEventLoop* m_loop = nullptr;
    char m_kind = 0;
    char m_status = 0;
    std::string m_length;
    std::string m_answer;
};

// Tells at once when the main window can no longer answer: the process that listens on its
// endpoint has ended (a process descriptor of it turns readable) and the endpoint refuses. Without
// such a descriptor a wait runs to its bound as before.
class MainWatch
{
public:
    MainWatch(HWND mainWindow, std::function<void()> onGone) : m_mainWindow(mainWindow), m_onGone(std::move(onGone))
    {
        const pid_t pid = ListenerPid(mainWindow);
        // (glibc's own pidfd_open is declared without C linkage in this release)
        if (pid > 0)
            m_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (m_pidfd < 0)
            return;
        m_exit = std::make_unique<QSocketNotifier>(m_pidfd, QSocketNotifier::Read);
        QObject::connect(m_exit.get(), &QSocketNotifier::activated, [this] { Check(); });
        // the process may have ended between the connection and the descriptor
        Check();
    }
    ~MainWatch()
    {
        m_exit.reset();
        if (m_pidfd >= 0)
            ::close(m_pidfd);
    }
    MainWatch(const MainWatch&) = delete;
    MainWatch& operator=(const MainWatch&) = delete;

    bool Gone() const { return m_gone; }

private:
    void Check()
    {
        if (m_gone || !qx::EndpointGone(m_mainWindow))
            return;
        m_gone = true;
        m_exit->setEnabled(false);
        if (m_onGone)
            m_onGone();
    }

    // The process listening on the window's endpoint (the peer's credentials of a connection to
    // it); 0 when none answers.
    static pid_t ListenerPid(HWND hwnd)
    {
        const std::string path = qx::EndpointPath(hwnd);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (path.empty() || path.size() >= sizeof addr.sun_path)
            return 0;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return 0;
        pid_t pid = 0;
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred)
            pid = cred.pid;
        ::close(fd);
        return pid;
    }

    HWND m_mainWindow;
    std::function<void()> m_onGone;
    int m_pidfd = -1;
    std::unique_ptr<QSocketNotifier> m_exit;
    bool m_gone = false;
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
    if (std::string problem = qx::RuntimeDirProblem(); !problem.empty()) {
        error = problem;
        return kExitUsage;
    }
    // Only the main program creates the block: never make one of our own.
    const std::string path = qx::RuntimePath(kBlockName);
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0) {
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
    // A killed main program leaves its block and SHANDLE behind, but nobody listens any more.
    if (qx::EndpointGone(mainWindow)) {
        error = "SHANDLE " + std::to_string(mainWindow) + " has no endpoint: the main program is not running";
        return kExitNoBlock;
    }

    auto window = std::make_unique<PosWindow>();
    qx::EndpointFilter filter;
    filter.messages = {WM_VELABROKER_MSG_RES};
    if (!window->PublishEndpoint(filter)) {
        error = "cannot publish the answer window in " + qx::RuntimeDir();
        return kExitUsage;
    }
    m_block = static_cast<char*>(m_mapping.Data());
    m_mainWindow = mainWindow;
    m_window = std::move(window);
    m_watch = std::make_unique<MainWatch>(mainWindow, [this] { m_window->Abandon(); });
    return kExitAnswered;
}

PosAnswer PosSession::Exchange(const PosRequest& request, int waitMs)
{
    if (!m_window)
        return Failed(kExitUsage, "the session is not open");
    const std::string& telegram = request.telegram;
    if (telegram.size() > kMaxTelegram)
        return Failed(kExitUsage, "the telegram is longer than 2048 bytes");

    // One requester at a time: the block and CHANDLE are shared by every POS-side client of the
    // desktop, and the relay answers whoever CHANDLE names when its job ends.
    const auto waitStart = std::chrono::steady_clock::now();
    qx::NamedMutex turn;
    switch (turn.Acquire(kRequesterMutex, waitMs)) {
    case qx::NamedMutex::Result::Acquired:
        break;
    case qx::NamedMutex::Result::HeldElsewhere:
        return Failed(kExitNoAnswer, "the relay stayed busy with another POS-side request for " +
                                         std::to_string(waitMs) + " ms; nothing was sent");
    case qx::NamedMutex::Result::Failed:
        return Failed(kExitUsage, "cannot take the requester lock in " + qx::RuntimeDir());
    }
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - waitStart).count();
    const int answerWaitMs = static_cast<int>(std::max<long long>(waitMs - waited, 0));

    const HWND posWindow = m_window->GetSafeHwnd();
    if (GFGetRegDword(kRegKeyInfo, "CHANDLE") != posWindow &&
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "CHANDLE", posWindow, 1) != 1)
        return Failed(kExitUsage, "cannot write CHANDLE into the settings store");

    const std::string deadline = DeadlineText(request.deadlineSeconds);
    char length[16];
    std::snprintf(length, sizeof length, "%04d", static_cast<int>(telegram.size()));
    m_window->Expect(m_block);
    struct Done
    {
        PosWindow* window;
        ~Done() { window->StopExpecting(); }
    } done{m_window.get()};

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
    if (SendMessageTimeout(m_mainWindow, WM_VELABROKER_MSG_REQ, 0, 0, kNoticeTimeoutMs, &result) == 0) {
        if (qx::EndpointGone(m_mainWindow))
            return Failed(kExitNoBlock, "SHANDLE " + std::to_string(m_mainWindow) +
                                            " has no endpoint: the main program is not running");
        return Failed(kExitNotReached,
                      "the main window (SHANDLE " + std::to_string(m_mainWindow) + ") did not take the request notice");
    }
    if (!m_window->WaitAnswer(answerWaitMs)) {
        // a main program that died with the request out never answers: no need to wait it out
        if (m_watch->Gone() || qx::EndpointGone(m_mainWindow))
            return Failed(kExitNoBlock,
                          "SHANDLE " + std::to_string(m_mainWindow) +
                              " has no endpoint any more: the main program ended while the request was out");
        return Failed(kExitNoAnswer, "no answer within " + std::to_string(waitMs) + " ms");
    }

    const char kind = m_window->Kind();
    if (kind != 'S')
        return Failed(kExitBadAnswer, "the answer notice came, but CmdKind is \"" + Shown(std::string_view(&kind, 1)) +
                                          "\", not \"S\"");
    const std::string& lengthText = m_window->LengthText();
    if (!std::all_of(lengthText.begin(), lengthText.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return Failed(kExitBadAnswer, "the answer length \"" + Shown(lengthText) + "\" is not 4 digits");
    const size_t answerLength = static_cast<size_t>(std::atoi(lengthText.c_str()));
    if (answerLength > kOutMsg.width)
        return Failed(kExitBadAnswer, "the answer length " + lengthText + " is above 2048");

    PosAnswer answer;
    answer.cmdStatus = m_window->Status();
    answer.telegram = m_window->AnswerArea().substr(0, answerLength);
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
