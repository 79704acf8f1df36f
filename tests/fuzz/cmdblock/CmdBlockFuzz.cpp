// Feeds arbitrary command blocks to the main window's intake: the refusal order, the accepted
// request's copy, and the road on to exactly one answer, with stub jobs that answer at once.
//   byte 0: the window's state: bit 0 HTTP_FUNCTION_USE, bits 1-2 the origin (module 0, HTTP 3001,
//           another value, module 0), bit 3 integrity failed, bit 4 reader information missing,
//           bit 5 the request announced twice (the second finds the window busy), bit 6 the stub
//           jobs answer with a telegram instead of a record
//   then: the block from its first byte (CmdKind) on, at most up to the answer length field
// The expected refusal is worked out here from the intake table, not taken from the window.
#include "platform/Window.h"
#include "relay/core/CommandBlock.h"
#include "relay/core/CommonFn.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/JobWnd.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/core/QXVelaBrokerDlg.h"
#include "tests/fixtures/StubJobCodes.h"
#include "tests/fuzz/FuzzApp.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr LPARAM kOtherOrigin = 7;
constexpr char kStubRecord[] = "9001STUB";
constexpr char kStubTelegram[] = "STUB ANSWER\r";

[[noreturn]] void Fail()
{
    std::abort();
}

struct Observed
{
    bool telegramAnswers = false;
    bool haveRequest = false;
    std::string firstRequest;         // what the first job of the request was given
    std::vector<std::string> notices; // CmdStatus + answer of each notice to the POS window
};
Observed g_seen;

// A job that answers its start at once.
class StubJob : public CJobWnd
{
public:
    StubJob(JobClass c, HWND owner) : CJobWnd(owner), m_class(c)
    {
        MapMessage(WM_DLG_JOB_START, [this](WPARAM, LPARAM) {
            if (!g_seen.haveRequest) {
                g_seen.haveRequest = true;
                g_seen.firstRequest.assign(m_pReqMsg, static_cast<std::size_t>(m_nReqLen));
            }
            const bool telegram = g_seen.telegramAnswers;
            if (telegram) {
                m_nResLen = static_cast<int>(sizeof kStubTelegram - 1);
                std::memcpy(m_pResMsg, kStubTelegram, sizeof kStubTelegram - 1);
            } else {
                GFSetErrMsg(9001, "STUB", m_pResMsg);
                m_nResLen = kErrMsgRecordLen;
            }
            const UINT msg = m_class == JobClass::AblityAuth ? WM_JOB_CLASS_ABLITY_RES : WM_DLG_CLASS_AUTH_RES;
            ::PostMessage(m_hOwner, msg, static_cast<WPARAM>(qx::test::StubReportCode(m_class)), telegram ? 1 : 0);
            return 0;
        });
    }
    void InitVar() override
    {
        m_pReqMsg = nullptr;
        m_nReqLen = 0;
        m_pResMsg = nullptr;
        m_pDeadline = nullptr;
        m_nKind = 0;
    }

private:
    JobClass m_class;
};

// The POS window: keeps what the block held at each answer notice.
class PosWindow : public CWnd
{
public:
    explicit PosWindow(const CommandBlock* block) : m_block(block)
    {
        MapMessage(WM_VELABROKER_MSG_RES, [this](WPARAM, LPARAM) {
            const int length = GFDigitsToInt(m_block->OutMsgLen, kOutMsgLenWidth);
            if (length < 0 || length > kCommandDataSize)
                Fail();
            g_seen.notices.push_back(std::string(1, m_block->CmdStatus) +
                                     std::string(m_block->OutMsg, static_cast<std::size_t>(length)));
            return 1;
        });
    }

private:
    const CommandBlock* m_block;
};

struct Harness
{
    CQXVelaBrokerDlg dlg;
    PosWindow* pos = nullptr;
    CommandBlock* block = nullptr;
};

Harness& Instance()
{
    // the timers scaled down for the start-up chain's pauses
    return qx::test::FuzzHarness<Harness>("fuzz_cmdblock", true, [] {
        SetJobFactory(
            [](JobClass c, HWND owner) -> std::unique_ptr<CJobWnd> { return std::make_unique<StubJob>(c, owner); });
        GFMakeLogDir();
        auto* h = new Harness;
        if (!h->dlg.OnCreate())
            Fail();
        h->block = const_cast<CommandBlock*>(h->dlg.MsgMap());
        h->pos = new PosWindow(h->block);
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "CHANDLE", h->pos->GetSafeHwnd(), 1);
        h->dlg.SetStartupFlagsForTest(1, 1, 1, 1, 1);
        h->dlg.Initialize();
        QCoreApplication::sendPostedEvents();
        return h;
    });
}

// The intake table in its order; 0 accepts.
int ExpectedRefusal(const CommandBlock& b, bool httpUse, LPARAM origin, bool busy, bool integrityOk, bool readerInfo)
{
    if (!httpUse && origin == kReqOriginHttp)
        return 8102;
    if (httpUse && origin == kReqOriginModule)
        return 8102;
    if (busy)
        return 8102;
    if (!integrityOk)
        return 8100;
    if (!readerInfo)
        return 8104;
    if (b.CmdKind != 'Q')
        return 8106;
    if (b.CmdType != 'M' && b.CmdType != 'A')
        return 8106;
    int length = 0;
    for (char c : b.InMsgLen) {
        if (c < '0' || c > '9')
            return 8106;
        length = length * 10 + (c - '0');
    }
    return length <= kCommandDataSize ? 0 : 8106;
}

void Drain(Harness& h)
{
    // every step is a posted message; a few rounds more let a restarted start-up chain run out
    int quiet = 0;
    for (int round = 0; round < 10000 && quiet < 8; ++round) {
        QCoreApplication::sendPostedEvents();
        quiet = h.dlg.IdleFlag() == 1 && h.block->CmdKind == 'S' ? quiet + 1 : 0;
    }
    if (h.dlg.IdleFlag() != 1 || h.block->CmdKind != 'S')
        Fail(); // a request left without its answer, or the window left busy
}

bool IsRecord(const std::string& notice, int code)
{
    if (notice.size() != 1 + static_cast<std::size_t>(kErrMsgRecordLen) || notice[0] != 'E' || notice[69] != '\r')
        return false;
    return code == 0 || GFDigitsToInt(notice.data() + 1, 4) == code;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    Harness& h = Instance();
    const uint8_t flags = data[0];
    const bool httpUse = (flags & 0x01) != 0;
    const LPARAM origins[] = {kReqOriginModule, kReqOriginHttp, kOtherOrigin, kReqOriginModule};
    const LPARAM origin = origins[(flags >> 1) & 0x03];
    const bool integrityOk = (flags & 0x08) == 0;
    const bool readerInfo = (flags & 0x10) == 0;
    const bool twice = (flags & 0x20) != 0;
    g_seen = {};
    g_seen.telegramAnswers = (flags & 0x40) != 0;

    EnvRegConfig.HTTP_FUNCTION_USE = httpUse ? 1 : 0;
    std::memcpy(EnvRegConfig.LOG_MACADR, "0011223344AA", 12);
    h.dlg.SetStartupFlagsForTest(readerInfo ? 1 : 0, 1, 1, 1, integrityOk ? 1 : 0);

    // the request side of the block as the requester wrote it; the answer side keeps the last answer
    std::memset(h.block, 0, kOutMsgLenOffset);
    const std::size_t n = size - 1 < static_cast<std::size_t>(kOutMsgLenOffset) ? size - 1 : kOutMsgLenOffset;
    std::memcpy(h.block, data + 1, n);
    const CommandBlock written = *h.block;

    const int expected = ExpectedRefusal(written, httpUse, origin, false, integrityOk, readerInfo);
    h.dlg.SendMessage(WM_VELABROKER_MSG_REQ, 0, origin);
    if (expected == 0) {
        if (h.block->CmdKind != 'P' || h.dlg.IdleFlag() != 0)
            Fail();
    } else if (h.block->CmdKind != written.CmdKind || h.dlg.IdleFlag() != 1) {
        Fail(); // a refusal leaves the block and the window as they were
    }
    int second = -1;
    if (twice) {
        second = ExpectedRefusal(*h.block, httpUse, origin, expected == 0, integrityOk, readerInfo);
        h.dlg.SendMessage(WM_VELABROKER_MSG_REQ, 0, origin);
    }
    Drain(h);

    // the POS window hears of every answer of the module channel, the HTTP channel of none here
    const bool module = origin == kReqOriginModule || (origin == kOtherOrigin && !httpUse);
    const std::size_t answers = twice ? 2 : 1;
    if (g_seen.notices.size() != (module ? answers : 0))
        Fail();
    if (!module)
        return 0;
    if (expected != 0) {
        if (!IsRecord(g_seen.notices[0], expected))
            Fail();
    } else {
        // the job had the request's bytes, zero bytes as blanks (unless no job took it)
        const int length = GFDigitsToInt(written.InMsgLen, kInMsgLenWidth);
        std::string request(written.InMsg, static_cast<std::size_t>(length));
        for (char& c : request)
            if (c == '\0')
                c = ' ';
        if (g_seen.haveRequest && g_seen.firstRequest != request)
            Fail();
        const std::string& last = g_seen.notices.back();
        if (last.size() < 1 || (last[0] != 'E' && last[0] != 'R') || (last[0] == 'E' && !IsRecord(last, 0)))
            Fail();
    }
    if (twice && second != 0 && !IsRecord(g_seen.notices[expected == 0 ? 0 : 1], second))
        Fail();
    return 0;
}
