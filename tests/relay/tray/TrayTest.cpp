// The tray side of the main window in process: the menu model, the control message of the updater,
// the idle gating of every command, the update and log-upload programs, program end during an open
// dialog, the standalone payment and the POS's key exchange, with stub dialogs and stub jobs.
#include "relay/core/QXVelaBrokerDlg.h"

#include "platform/Clock.h"
#include "platform/CpLiteral.h"
#include "platform/FileMapping.h"
#include "platform/Paths.h"
#include "relay/core/CommandBlock.h"
#include "relay/core/CommonFn.h"
#include "relay/core/DeviceSlot.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/core/OperatorDialogs.h"
#include "relay/core/TrayMenu.h"
#include "shared/common/RegistryFn.h"
#include "shared/ui/QXMessageBox.h"
#include "tests/fixtures/LogLines.h"
#include "tests/fixtures/Pump.h"
#include "tests/relay/mainwnd/PosWindow.h"

#include <QAction>
#include <QMenu>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using qx::test::LogCount;
using qx::test::PumpQueued;
using qx::test::PumpUntil;
using qx::test::ReadFile;

namespace {

// Offsets into the shared command block. The 14-byte date at kDate ends at kInLen (3 + 14 = 17),
// and the four length digits end at kIn (17 + 4 = 21). The 2048-byte input area ends at kOutLen
// (21 + 2048 = 2069), whose four digits are followed by the answer at kOut (2069 + 4 = 2073).
constexpr int kKind = 0, kStatus = 1, kType = 2, kDate = 3, kInLen = 17, kIn = 21, kOutLen = 2069, kOut = 2073;

// Log lines the tests count with LogCount. A busy window writes kSkipDaemon or kSkipCommand,
// depending on the command. kNoUpdater and kNoJournalPost appear when the helper program is not in
// the installation.
const char* const kSkipDaemon = "데몬처리 중으로 Skip 처리"_cp;
const char* const kSkipCommand = "명령 처리 중. SKIP 처리"_cp;
const char* const kNoUpdater = "BrokerUpdate.exe 없음. SKIP 처리"_cp;
const char* const kNoJournalPost = "QX_JournalPost.exe 없음. SKIP 처리"_cp;
// Counted to see whether a dialog's outcome started the chained internal command, which is posted
// and so shows only after a pump.
const char* const kChainStart = "데몬 다이얼로그 내부 명령 처리 시작"_cp;

// Builds a fixed-width answer record: code and text, padded with spaces (or cut) to 68 characters,
// then a carriage return. Record("0000", "OK") gives "0000OK", 62 spaces and "\r", 69 bytes in
// all.
std::string Record(const std::string& code, const char* text)
{
    std::string r = code + text;
    r.resize(68, ' ');
    return r + "\r";
}

// ---- stub jobs -------------------------------------------------------------------------------------

struct JobScript
{
    // Sent as the lParam of the result message; 1 is the default a class without a script gets
    // through operator[].
    int result = 1;
    // Copied byte for byte into the job's response buffer, with its size as the response length.
    std::string answer;
    // When set, the job is parked in g_heldJob and answers only when the test calls Finish.
    bool hold = false;
};

struct JobRecord
{
    // The first m_nReqLen bytes of the request the main window handed the job.
    std::string request;
    // The 14 deadline characters, or empty when the job got no deadline pointer.
    std::string deadline;
};

// Keyed by job class; SetUp clears both maps so no script or record leaks between tests.
std::map<JobClass, JobScript> g_scripts;
std::map<JobClass, JobRecord> g_jobRuns;
class StubJob;
// The last job a hold script parked; a test polls it to know the job has started, then finishes it
// itself.
StubJob* g_heldJob = nullptr;

// Becomes the wParam of the posted result message; every class not listed shares 1050.
int ReportCode(JobClass c)
{
    switch (c) {
    case JobClass::AuthCredit:
        return 1003;
    case JobClass::AuthCash:
        return 1005;
    default:
        return 1050;
    }
}

// A job window that answers from g_scripts instead of working; SetUp's factory makes one for each
// job the main window starts.
class StubJob : public CJobWnd
{
public:
    StubJob(JobClass c, HWND owner) : CJobWnd(owner), m_class(c)
    {
        // Records what the job was started with, then finishes at once unless held. A non-held
        // job's result is already queued when this handler returns, so the owner handles it on the
        // next pump.
        MapMessage(WM_DLG_JOB_START, [this](WPARAM, LPARAM) {
            g_jobRuns[m_class] = {std::string(m_pReqMsg, static_cast<size_t>(m_nReqLen)),
                                  m_pDeadline ? std::string(m_pDeadline, 14) : std::string()};
            if (g_scripts[m_class].hold)
                g_heldJob = this;
            else
                Finish();
            return 0;
        });
    }
    // Clears the pointers the owner fills before the start message; the start handler reads
    // m_pDeadline only when it is non-null.
    void InitVar() override
    {
        m_pReqMsg = nullptr;
        m_nReqLen = 0;
        m_pResMsg = nullptr;
        m_pDeadline = nullptr;
    }
    // Posts rather than sends the result, so the owner handles it later from its queue. AblityAuth
    // jobs use their own result message; every other class uses the auth result message.
    void Finish()
    {
        const JobScript& s = g_scripts[m_class];
        std::memcpy(m_pResMsg, s.answer.data(), s.answer.size());
        m_nResLen = static_cast<int>(s.answer.size());
        const UINT msg = m_class == JobClass::AblityAuth ? WM_JOB_CLASS_ABLITY_RES : WM_DLG_CLASS_AUTH_RES;
        ::PostMessage(m_hOwner, msg, static_cast<WPARAM>(ReportCode(m_class)), s.result);
    }

private:
    // The class the factory was asked for; it keys both g_scripts and g_jobRuns.
    JobClass m_class;
};

// ---- stub operator dialogs --------------------------------------------------------------------------

struct DialogRun
{
    OperatorDialog which;
    // The main window's idle flag while the dialog was open, or -1 when the parent was not a
    // CQXVelaBrokerDlg.
    int idleDuring;
    std::string request;
    int autoClose;
    std::string telegram;
    // Each entry is exactly 9 characters, the width of amount fields such as "000050000".
    std::vector<std::string> amounts;
};

// Each stub dialog call in order; tests clear it right before the command they check.
std::vector<DialogRun> g_dialogRuns;
// What each stub does before it returns its result (write into args.answer, run a dialog, ...).
std::map<OperatorDialog, std::function<void(OperatorDialogArgs&)>> g_dialogActions;

// Installs a stub for one dialog. It snapshots the call into g_dialogRuns, runs the optional
// g_dialogActions entry (which may write args.answer), then returns the fixed result.
void RegisterStubDialog(OperatorDialog which, int result)
{
    SetOperatorDialog(which, [which, result](QWidget* parent, OperatorDialogArgs& args) {
        auto* dlg = dynamic_cast<CQXVelaBrokerDlg*>(parent);
        // dynamic_cast gives null for any other parent, which is how idleDuring becomes -1.
        DialogRun run{which, dlg ? dlg->IdleFlag() : -1, {}, args.autoClose, {}, {}};
        if (args.request)
            run.request.assign(args.request, static_cast<size_t>(args.requestLen));
        if (args.telegram)
            run.telegram.assign(args.telegram, static_cast<size_t>(args.telegramLen));
        // Null amount pointers are skipped; each non-null one is read as 9 bytes.
        for (const char* amount : args.amounts)
            if (amount)
                run.amounts.emplace_back(amount, 9);
        g_dialogRuns.push_back(run);
        if (auto action = g_dialogActions.find(which); action != g_dialogActions.end())
            action->second(args);
        return result;
    });
}

// The eight operator dialogs the tests stub.
constexpr OperatorDialog kAllDialogs[] = {
    OperatorDialog::Config,      OperatorDialog::Integrity, OperatorDialog::KeyChange,      OperatorDialog::ShopInfo,
    OperatorDialog::SoloPayment, OperatorDialog::Start,     OperatorDialog::FirmwareUpdate, OperatorDialog::AuthResult};

// Gives every dialog in kAllDialogs the same result, for tests that only care whether a dialog
// ran.
void RegisterAllStubDialogs(int result)
{
    for (OperatorDialog which : kAllDialogs)
        RegisterStubDialog(which, result);
}

// A modal dialog that does something once it runs.
class StubModal : public CDialog
{
public:
    // Runs from OnInitDialog, so anything it posts is handled by this dialog's modal loop while
    // the dialog is open.
    std::function<void()> onInit;

protected:
    BOOL OnInitDialog() override
    {
        if (onInit)
            onInit();
        return TRUE;
    }
};

// ---- fixture -----------------------------------------------------------------------------------------

class TrayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every wait runs at a hundredth of real time; set on each SetUp before the window is
        // created.
        setenv("QX_TIME_SCALE", "0.01", 1);
        SetLogThreshold(30);
        GFMakeLogDir();
        // Clears all stub state from the previous test before the job factory and the window come
        // into being.
        g_scripts.clear();
        g_jobRuns.clear();
        g_dialogRuns.clear();
        g_dialogActions.clear();
        ClearOperatorDialogs();
        CQXMessageBox::ClearForTest();
        // Each job the window starts becomes a StubJob for its class.
        SetJobFactory(
            [](JobClass c, HWND owner) -> std::unique_ptr<CJobWnd> { return std::make_unique<StubJob>(c, owner); });
        // The window is created before the command block and the POS window that reads it.
        ASSERT_TRUE(m_dlg.OnCreate());
        ASSERT_TRUE(m_block.Open(kCommandBlockName, kCommandBlockSize));
        m_pos = std::make_unique<PosWindow>(Block());
        // Registers the POS window's handle under CHANDLE; notices for the POS then arrive in
        // m_pos->notices.
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "CHANDLE", m_pos->GetSafeHwnd(), 1);
        // All five startup flags are 1, so no command is refused for a startup reason unless a
        // test lowers a flag.
        m_dlg.SetStartupFlagsForTest(1, 1, 1, 1, 1);
        m_install = qx::InstallDir();
        fs::create_directories(m_install);
        // The update command needs the installed program to carry a version block, as
        // QX_TRAY_VERSIONED does.
        InstallProgram(QX_TRAY_VERSIONED);
    }
    void TearDown() override
    {
        // Drops the job factory and dialogs so no stub outlives the test. ResetClock undoes
        // SetFixedNowLocal.
        SetJobFactory({});
        ClearOperatorDialogs();
        qx::ResetClock();
    }

    // The window's initialisation, as most tests need it (the modal-run tests let DoModal do it).
    void Start()
    {
        // Startup posts are handled before the installation and the config fields are set. A test
        // that needs Initialize to see the installation calls SetInstallation first instead.
        m_dlg.Initialize();
        PumpQueued();
        SetInstallation();
        // Plain copies of 12 and 10 bytes into fixed-width fields, without a terminator.
        std::memcpy(EnvRegConfig.LOG_MACADR, "0011223344AA", 12);
        std::memcpy(EnvRegConfig.SHOPTID, "1234567890", 10);
    }
    void SetInstallation()
    {
        std::snprintf(EnvRegConfig.EXEPATH, sizeof EnvRegConfig.EXEPATH, "%s", m_install.c_str());
        std::snprintf(EnvRegConfig.EXENM, sizeof EnvRegConfig.EXENM, "%s", "QXVelaBroker");
    }
    // The installed main program: a link to a file with (or without) a version block.
    void InstallProgram(const std::string& target)
    {
        // Any old link is removed first, with errors ignored through ec, because create_symlink
        // fails on an existing path.
        const fs::path link = fs::path(m_install) / "QXVelaBroker";
        std::error_code ec;
        fs::remove(link, ec);
        fs::create_symlink(target, link);
    }
    // A stand-in updater that keeps its arguments, one a line, in BrokerUpdate.args.
    void InstallUpdaterScript()
    {
        // The script writes a .tmp file and renames it, so BrokerUpdate.args appears only when
        // complete. UpdaterArgs waits for it to exist.
        const fs::path script = fs::path(m_install) / "BrokerUpdate";
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.tmp\"\n"
                                 "mv \"$0.tmp\" \"$0.args\"\n";
        // owner_all includes the execute bit the shell script needs.
        fs::permissions(script, fs::perms::owner_all);
    }
    // Pumps events until the args file exists or boundMs passes; nullopt means the updater never
    // ran.
    std::optional<std::string> UpdaterArgs(int boundMs = qx::test::kHangBoundMs)
    {
        const fs::path args = fs::path(m_install) / "BrokerUpdate.args";
        if (!PumpUntil([&] { return fs::exists(args); }, boundMs))
            return std::nullopt;
        return ReadFile(args);
    }

    char* Block() { return static_cast<char*>(m_block.Data()); }
    void Write(const std::string& telegram, char type)
    {
        // Fills one request: kind 'Q', the type byte, a fixed date, four length digits, and the
        // input area zeroed over 2048 bytes before the telegram is copied. For Credit() the digits
        // are "0517".
        char* b = Block();
        b[kKind] = 'Q';
        b[kType] = type;
        std::memcpy(b + kDate, "20991231235959", 14);
        char digits[8];
        std::snprintf(digits, sizeof digits, "%04d", static_cast<int>(telegram.size()));
        std::memcpy(b + kInLen, digits, 4);
        std::memset(b + kIn, 0, 2048);
        std::memcpy(b + kIn, telegram.data(), telegram.size());
    }
    void Request(const std::string& telegram, char type = 'M')
    {
        Write(telegram, type);
        // Sent, not posted, so the request handler has already run (and the window is busy) when
        // Request returns, ahead of anything queued.
        m_dlg.SendMessage(WM_VELABROKER_MSG_REQ, 0, kReqOriginModule);
    }
    static std::string Answer(const std::string& block)
    {
        // Reads the four length digits at kOutLen and takes that many bytes from kOut. For
        // example, "0069" yields one 69-byte Record.
        return block.substr(kOut, static_cast<size_t>(GFDigitsToInt(block.data() + kOutLen, 4)));
    }
    LRESULT Command(UINT id) { return m_dlg.SendMessage(WM_COMMAND, id, 0); }
    // The program-information window keeps the window busy until it is closed.
    void MakeBusy()
    {
        // The information window sets the idle flag to 0 and keeps it there until CloseWindow.
        Command(ID_TRAY_INFO);
        ASSERT_EQ(m_dlg.IdleFlag(), 0);
    }
    void CloseWindow() { m_dlg.SendMessage(WM_CLOSE, 0, 0); }

    CQXVelaBrokerDlg m_dlg;
    qx::FileMapping m_block;
    std::unique_ptr<PosWindow> m_pos;
    std::string m_install;
};

// A credit telegram: "1010", 512 fill characters and a CR, 517 bytes.
std::string Credit(char fill = '1')
{
    std::string t = "1010" + std::string(512, fill);
    t.push_back('\r');
    return t;
}

} // namespace

// ---- menu --------------------------------------------------------------------------------------------

TEST(TrayMenuTest, EntriesFollowTheSoloPaymentSettingAndPostTheirCommands)
{
    struct Row
    {
        const char* name;
        int soloPayment;
        std::vector<UINT> ids; // 0: separator
    };
    // The rows differ only in soloPayment. Only the value 1 adds 1072 and 1073 with their own
    // separator before 1071; 2 builds the same menu as 0.
    const Row rows[] = {
        {"without standalone payment", 0, {1066, 1069, 1070, 1067, 1085, 1086, 0, 1068, 1084, 0, 1071}},
        {"with standalone payment", 1, {1066, 1069, 1070, 1067, 1085, 1086, 0, 1068, 1084, 0, 1072, 1073, 0, 1071}},
        {"only 1 switches it on", 2, {1066, 1069, 1070, 1067, 1085, 1086, 0, 1068, 1084, 0, 1071}},
    };
    const std::map<UINT, QString> texts = {
        {1066, QStringLiteral("열기")},
        {1069, QStringLiteral("무결성체크")},
        {1070, QStringLiteral("키 교환")},
        {1067, QStringLiteral("설정")},
        {1085, QStringLiteral("시스템 로그 전송")},
        {1086, QStringLiteral("개시 거래")},
        {1068, QStringLiteral("VelaBroker 업데이트")},
        {1084, QStringLiteral("리더기 펌웨어 업데이트")},
        {1072, QStringLiteral("가맹점정보")},
        {1073, QStringLiteral("단독결제")},
        {1071, QStringLiteral("종료")},
    };

    // Each command id the owner receives, in arrival order.
    std::vector<UINT> received;
    CWnd owner;
    for (const auto& [id, text] : texts)
        owner.MapCommand(id, [&received, id = id](WPARAM, LPARAM) {
            received.push_back(id);
            return 0;
        });

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<TrayMenuEntry> entries = TrayMenuEntries(row.soloPayment);
        ASSERT_EQ(entries.size(), row.ids.size());
        std::vector<UINT> commands;
        for (size_t i = 0; i < entries.size(); ++i) {
            // Separators carry id 0, and only the first entry is the default.
            EXPECT_EQ(entries[i].separator, row.ids[i] == 0) << i;
            EXPECT_EQ(entries[i].id, row.ids[i]) << i;
            EXPECT_EQ(entries[i].isDefault, i == 0) << i;
            if (row.ids[i] != 0) {
                EXPECT_EQ(entries[i].text, texts.at(row.ids[i])) << i;
                commands.push_back(row.ids[i]);
            }
        }

        // The pop-up menu: the same rows, "열기" bold, each action posting its command.
        std::unique_ptr<QMenu> menu = BuildTrayMenu(entries, owner.GetSafeHwnd());
        const QList<QAction*> actions = menu->actions();
        ASSERT_EQ(static_cast<size_t>(actions.size()), entries.size());
        ASSERT_NE(menu->defaultAction(), nullptr);
        EXPECT_EQ(menu->defaultAction()->text(), QStringLiteral("열기"));
        received.clear();
        // Triggering queues nothing synchronously: received stays empty until PumpQueued, then
        // holds the ids in menu order.
        for (QAction* action : actions) {
            EXPECT_EQ(action->isSeparator(), action->text().isEmpty());
            if (!action->isSeparator())
                action->trigger();
        }
        EXPECT_TRUE(received.empty()) << "a chosen item arrives as a posted command";
        PumpQueued();
        EXPECT_EQ(received, commands);
    }
}

// ---- control message ---------------------------------------------------------------------------------

TEST_F(TrayTest, ControlMessageTable)
{
    Start();
    struct Row
    {
        const char* name;
        WPARAM command;
        LPARAM argument;
        bool busy;
        LRESULT result;
        bool chkdate;     // today written to CHKDATE
        const char* ran;  // the log line of the command it posted, or nullptr
        int updateFlag;   // afterwards
        const char* line; // a further expected log line, or nullptr
    };
    // Command 1000 writes today's date to CHKDATE whatever its argument. With argument 1 it
    // returns 1, and while idle the posted update logs kNoUpdater; while busy the update flag is
    // left 0. 1001 and 1002 return 0 and run nothing while busy. Command 0 is logged as undefined
    // data.
    const Row rows[] = {
        {"update accepted while idle", 1000, 1, false, 1, true, kNoUpdater, 1, nullptr},
        {"update declined", 1000, 0, false, 0, true, nullptr, 1, "업데이트 처리 SKIP"_cp},
        {"update accepted while busy", 1000, 1, true, 1, true, nullptr, 0, nullptr},
        {"update command while idle", 1001, 0, false, 1, false, kNoUpdater, 1, nullptr},
        {"update command while busy", 1001, 0, true, 0, false, nullptr, 1, nullptr},
        {"log upload while idle", 1002, 0, false, 1, false, kNoJournalPost, 1, nullptr},
        {"log upload while busy", 1002, 0, true, 0, false, nullptr, 1, nullptr},
        {"no notice from the updater", 0, 0, false, 0, false, nullptr, 1, "미 정의 데이터 수신[0, 0]"_cp},
    };
    // GFGetNowTime writes 14 digits plus a terminator; the first 8 are the date compared with
    // CHKDATE.
    char today[15];
    GFGetNowTime(today);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_dlg.SetStartupFlagsForTest(1, 1, 1, 1, 1);
        // CHKDATE is set to an old date in both the registry and EnvRegConfig (9 bytes with the
        // terminator), so any write of today shows in both.
        GFSetRegString(REG_SZ, kRegKeyInfo, "CHKDATE", "19000101", 8, 1);
        std::memcpy(EnvRegConfig.CHKDATE, "19000101", 9);
        if (row.busy)
            MakeBusy();
        // Counts are taken before the message, so each row checks only its own increments.
        const size_t updater = LogCount(kNoUpdater), journal = LogCount(kNoJournalPost);
        const size_t received = LogCount("트레이 메뉴 실행 메시지 수신"_cp);
        const size_t line = row.line ? LogCount(row.line) : 0;

        EXPECT_EQ(m_dlg.SendMessage(WM_VELABROKER_MSG_ETC, row.command, row.argument), row.result);
        PumpQueued();

        EXPECT_EQ(LogCount("트레이 메뉴 실행 메시지 수신"_cp), received + 1);
        const std::string expectedDate = row.chkdate ? std::string(today, 8) : "19000101";
        EXPECT_EQ(GFGetRegString(kRegKeyInfo, "CHKDATE"), expectedDate);
        EXPECT_EQ(std::string(EnvRegConfig.CHKDATE), expectedDate);
        // row.ran holds the same pointer constants, so pointer equality picks the line that should
        // have grown.
        EXPECT_EQ(LogCount(kNoUpdater), updater + (row.ran == kNoUpdater ? 1 : 0));
        EXPECT_EQ(LogCount(kNoJournalPost), journal + (row.ran == kNoJournalPost ? 1 : 0));
        EXPECT_EQ(m_dlg.StartupFlagsForTest().update, row.updateFlag);
        if (row.line) {
            EXPECT_EQ(LogCount(row.line), line + 1);
        }
        // Closing the information window makes the window idle again; the pump then handles
        // whatever the close posted before the next row.
        if (row.busy)
            CloseWindow();
        PumpQueued();
    }
}

// A command promised to the updater survives a request that slips in before it runs, once.
TEST_F(TrayTest, PromisedCommandWaitsForTheNextIdleMomentOnce)
{
    Start();
    // The credit job answers at once, so the window goes idle again as soon as its result is
    // pumped.
    g_scripts[JobClass::AuthCredit] = {1, "1010 answer\r", false};
    // Accepted while idle: returns 1 and posts the update command. The sent Request below is
    // handled first, so the posted command finds the window busy.
    EXPECT_EQ(m_dlg.SendMessage(WM_VELABROKER_MSG_ETC, 1001, 0), 1);
    Request(Credit()); // accepted before the posted update command runs
    ASSERT_EQ(m_dlg.IdleFlag(), 0);
    ASSERT_TRUE(PumpUntil([&] { return m_pos->notices.size() == 1 && m_dlg.IdleFlag() == 1; }));
    // The posted command was skipped once with kSkipCommand and ran when the job ended.
    ASSERT_TRUE(PumpUntil([&] { return LogCount(kNoUpdater) == 1; })) << "run at the job's end";
    EXPECT_EQ(LogCount(kSkipCommand), 1u);

    // Kept, posted again when the window closes, and then busy again: dropped.
    EXPECT_EQ(m_dlg.SendMessage(WM_VELABROKER_MSG_ETC, 1002, 0), 1);
    // Busy before the posted log upload runs: the second skip. Closing the window posts it again.
    MakeBusy();
    PumpQueued();
    CloseWindow();
    // Busy again before the re-posted command runs: the third skip, after which it is dropped for
    // good.
    MakeBusy();
    PumpQueued();
    CloseWindow();
    // Time for any further re-post to show; the log upload never ran.
    qx::test::PumpFor(30);
    EXPECT_EQ(LogCount(kNoJournalPost), 0u);
    EXPECT_EQ(LogCount(kSkipCommand), 3u);
}

// ---- gating ------------------------------------------------------------------------------------------

TEST_F(TrayTest, EveryCommandRunsWhenIdleAndOnlyLogsItsSkipTextWhenBusy)
{
    Start();
    // Every dialog cancels, so no command leaves work behind that would affect the next row.
    RegisterAllStubDialogs(IDCANCEL);
    struct Row
    {
        UINT id;
        const char* skip;
        std::optional<OperatorDialog> dialog;
        int idleDuring;      // of the dialog
        const char* ranLine; // what a command without a dialog logs when it ran
    };
    // Config, integrity, key change and the information window log kSkipDaemon when busy; the rest
    // log kSkipCommand. Among dialogs only the firmware update leaves the window idle while open.
    // idleDuring is checked only for rows with a dialog.
    const Row rows[] = {
        {ID_TRAY_CONFIG, kSkipDaemon, OperatorDialog::Config, 0, nullptr},
        {ID_TRAY_INTEG, kSkipDaemon, OperatorDialog::Integrity, 0, nullptr},
        {ID_TRAY_KEYCHANGE, kSkipDaemon, OperatorDialog::KeyChange, 0, nullptr},
        {ID_TRAY_UPDATE, kSkipCommand, std::nullopt, 1, kNoUpdater},
        {ID_TRAY_SHOPINFO, kSkipCommand, OperatorDialog::ShopInfo, 0, nullptr},
        {ID_TRAY_SOLOPAYMENT, kSkipCommand, OperatorDialog::SoloPayment, 0, nullptr},
        {ID_TRAY_LOG, kSkipCommand, std::nullopt, 1, kNoJournalPost},
        {ID_TRAY_FIRMWARE, kSkipCommand, OperatorDialog::FirmwareUpdate, 1, nullptr},
        {ID_TRAY_START, kSkipCommand, OperatorDialog::Start, 0, "개시 거래 메뉴 선택"_cp},
        {ID_TRAY_INFO, kSkipDaemon, std::nullopt, 0, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        // Busy: only the skip text.
        MakeBusy();
        const size_t skips = LogCount(row.skip);
        const size_t ranLines = row.ranLine ? LogCount(row.ranLine) : 0;
        g_dialogRuns.clear();
        Command(row.id);
        PumpQueued();
        EXPECT_EQ(LogCount(row.skip), skips + 1);
        EXPECT_TRUE(g_dialogRuns.empty());
        if (row.ranLine) {
            EXPECT_EQ(LogCount(row.ranLine), ranLines);
        }
        // A busy command leaves the window busy; CloseWindow restores idle for the idle half.
        EXPECT_EQ(m_dlg.IdleFlag(), 0);
        CloseWindow();

        // Idle: it runs, busy while its dialog is open (except the firmware update), idle after.
        Command(row.id);
        PumpQueued();
        EXPECT_EQ(LogCount(row.skip), skips + 1);
        if (row.dialog) {
            ASSERT_EQ(g_dialogRuns.size(), 1u);
            EXPECT_EQ(g_dialogRuns[0].which, *row.dialog);
            EXPECT_EQ(g_dialogRuns[0].idleDuring, row.idleDuring);
        }
        if (row.ranLine) {
            EXPECT_EQ(LogCount(row.ranLine), ranLines + 1);
        }
        // This command opens the information window itself, so it must be closed before the final
        // idle check.
        if (row.id == ID_TRAY_INFO) {
            EXPECT_EQ(m_dlg.IdleFlag(), 0);
            CloseWindow();
        }
        EXPECT_EQ(m_dlg.IdleFlag(), 1);
    }
}

TEST_F(TrayTest, DialogOutcomesSetTheStartupFlags)
{
    Start();
    struct Row
    {
        const char* name;
        UINT id;
        int result; // 0 in the result column: no dialog registered
        int readerInfoBefore, integrityDoneBefore;
        int readerInfoAfter, integrityDoneAfter;
        bool chain;
        // slot 1 holds a certified reader whose integrity check has not run yet
        bool uncheckedReader = false;
        // slot 1 holds a certified reader that failed its check
        bool failedReader = false;
        int integrityOkAfter = 1;
    };
    // A saved config always drops readerInfo to 0 and starts the chain. A cancelled one chains
    // only when readerInfo was already 0. Unavailable rows register no stub and log the
    // unsupported-screen line. After the integrity dialog the flags follow the slots.
    const Row rows[] = {
        {"settings saved", ID_TRAY_CONFIG, IDOK, 1, 1, 0, 1, true},
        {"settings saved with a reader still to check", ID_TRAY_CONFIG, IDOK, 1, 1, 0, 0, true, true},
        {"settings cancelled", ID_TRAY_CONFIG, IDCANCEL, 1, 1, 1, 1, false},
        {"settings cancelled, readers missing", ID_TRAY_CONFIG, IDCANCEL, 0, 1, 0, 1, true},
        {"settings unavailable", ID_TRAY_CONFIG, kDialogUnavailable, 0, 1, 0, 1, false},
        // after the integrity dialog the flags follow the slots, whatever the dialog returned
        {"integrity result 0", ID_TRAY_INTEG, 0, 1, 0, 1, 1, false},
        {"integrity ok", ID_TRAY_INTEG, IDOK, 1, 0, 1, 1, false},
        {"integrity cancel, every reader checked", ID_TRAY_INTEG, IDCANCEL, 1, 0, 1, 1, false},
        {"integrity cancel with a reader still to check", ID_TRAY_INTEG, IDCANCEL, 1, 1, 1, 0, false, true},
        {"integrity cancel with a failed reader", ID_TRAY_INTEG, IDCANCEL, 1, 0, 1, 1, false, false, true, 0},
        {"integrity unavailable", ID_TRAY_INTEG, kDialogUnavailable, 1, 0, 1, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Dialogs are cleared each row, so unavailable rows find no stub for their dialog.
        ClearOperatorDialogs();
        const OperatorDialog which = row.id == ID_TRAY_CONFIG ? OperatorDialog::Config : OperatorDialog::Integrity;
        // Only kDialogUnavailable leaves the dialog unregistered; a result of 0 still registers a
        // stub that returns 0.
        if (row.result != kDialogUnavailable)
            RegisterStubDialog(which, row.result);
        // Sets readerInfo and integrityDone from the row; the other three flags are 1.
        m_dlg.SetStartupFlagsForTest(row.readerInfoBefore, row.integrityDoneBefore, 1, 1, 1);
        ClearDeviceSlots();
        // A certified reader ('C' at kReaderCertifiedOffset) whose check has not run is what keeps
        // integrityDone at 0 afterwards.
        if (row.uncheckedReader) {
            DeviceSlot* slot = GetDeviceSlot(1);
            slot->Port = 5;
            std::memset(slot->ReaderInfo, ' ', sizeof slot->ReaderInfo);
            slot->ReaderInfo[kReaderCertifiedOffset] = 'C';
            slot->IntegrityDone = 0;
            slot->IntegrityResult = kIntegrityPassed;
        }
        // A certified reader that ran and failed its check is what drops integrityOk to 0.
        if (row.failedReader) {
            DeviceSlot* slot = GetDeviceSlot(1);
            slot->Port = 5;
            std::memset(slot->ReaderInfo, ' ', sizeof slot->ReaderInfo);
            slot->ReaderInfo[kReaderCertifiedOffset] = 'C';
            slot->IntegrityDone = 1;
            slot->IntegrityResult = kIntegrityFailed;
        }
        const size_t chain = LogCount(kChainStart);
        const size_t unavailable = LogCount("화면 미지원. SKIP 처리"_cp);
        // Command is sent, so the flags are final on return; the chained command is posted and is
        // counted only after PumpQueued.
        Command(row.id);
        EXPECT_EQ(m_dlg.StartupFlagsForTest().readerInfo, row.readerInfoAfter);
        EXPECT_EQ(m_dlg.StartupFlagsForTest().integrityDone, row.integrityDoneAfter);
        EXPECT_EQ(m_dlg.StartupFlagsForTest().integrityOk, row.integrityOkAfter);
        EXPECT_EQ(m_dlg.IdleFlag(), 1);
        PumpQueued();
        EXPECT_EQ(LogCount(kChainStart), chain + (row.chain ? 1 : 0));
        EXPECT_EQ(LogCount("화면 미지원. SKIP 처리"_cp), unavailable + (row.result == kDialogUnavailable ? 1 : 0));
        // The chained work may keep the window busy, so the test waits for idle before clearing
        // the slots.
        ASSERT_TRUE(PumpUntil([&] { return m_dlg.IdleFlag() == 1; }));
        ClearDeviceSlots();
    }
}

TEST_F(TrayTest, InformationWindowKeepsTheRelayBusyUntilClosed)
{
    Start();
    EXPECT_EQ(m_dlg.TrayIconFlag(), 1);
    EXPECT_FALSE(m_dlg.isVisible());
    // A double-click on the tray icon shows the window and drops the tray icon flag to 0.
    m_dlg.SendMessage(WM_TRAY_NOTIFY, 131, kTrayLButtonDblClk);
    EXPECT_TRUE(m_dlg.isVisible());
    EXPECT_EQ(m_dlg.TrayIconFlag(), 0);

    Request(Credit());
    ASSERT_TRUE(PumpUntil([&] { return m_pos->notices.size() == 1; }));
    // While the window is shown, a credit request is answered at once with the 8102 record,
    // without running a job.
    EXPECT_EQ(Answer(m_pos->notices[0]), Record("8102", "내부 처리 중.  재 시도 요망"_cp));

    CloseWindow();
    EXPECT_FALSE(m_dlg.isVisible());
    EXPECT_EQ(m_dlg.TrayIconFlag(), 1);
    // Once the window is hidden again, the next credit request goes to the job and its answer is
    // passed through.
    g_scripts[JobClass::AuthCredit] = {1, "1010 answer\r", false};
    Request(Credit());
    ASSERT_TRUE(PumpUntil([&] { return m_pos->notices.size() == 2; }));
    EXPECT_EQ(Answer(m_pos->notices[1]), "1010 answer\r");
}

// ---- update and log upload ---------------------------------------------------------------------------

TEST_F(TrayTest, UpdateCommandSkipsWithoutUpdaterOrVersions)
{
    Start();
    struct Row
    {
        const char* name;
        bool updater;
        std::string program; // what the installed program links to
        const char* line;
    };
    // A real file with no version block, used for the failed version-lookup row.
    const fs::path plain = fs::path(m_install) / "plain-file";
    std::ofstream(plain) << "no version block";
    const Row rows[] = {
        {"no updater", false, QX_TRAY_VERSIONED, kNoUpdater},
        {"no version block", true, plain.string(), "파일 버전 조회 실패. SKIP 처리"_cp},
        {"no product version", true, QX_TRAY_VERSIONED_NOPRODUCT, "제품 버전 조회 실패. SKIP 처리"_cp},
    };
    // Rows build on each other: once the updater script is installed, it stays for the later rows.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.updater)
            InstallUpdaterScript();
        InstallProgram(row.program);
        const size_t before = LogCount(row.line);
        Command(ID_TRAY_UPDATE);
        EXPECT_EQ(LogCount(row.line), before + 1);
        // Gives an updater that was wrongly started time to write its args file.
        qx::test::PumpFor(50); // an updater wrongly started has its chance to show
        EXPECT_FALSE(fs::exists(fs::path(m_install) / "BrokerUpdate.args"));
        EXPECT_FALSE(CDialog::IsProgramEnding());
    }
}

// The daily check at start runs the updater in check mode and the program keeps running.
TEST_F(TrayTest, UpdateCheckAtStartRunsTheUpdaterInCheckMode)
{
    // CHKUPD on and an old CHKDATE make Initialize start the daily check.
    GFSetRegDword(REG_DWORD, kRegKeyInfo, "CHKUPD", 1, 1);
    GFSetRegString(REG_SZ, kRegKeyInfo, "CHKDATE", "19000101", 8, 1);
    InstallUpdaterScript();
    // The installation is set before Initialize, so the check finds the updater script.
    SetInstallation();
    m_dlg.Initialize();
    EXPECT_EQ(m_dlg.StartupFlagsForTest().updateCheck, 1);
    PumpQueued();
    const std::optional<std::string> args = UpdaterArgs();
    ASSERT_TRUE(args.has_value());
    // The script writes one argument per line, so the check mode passes exactly one argument.
    EXPECT_EQ(*args, "PXNCHK;1.0.0.1;D.03;\n");
    EXPECT_FALSE(CDialog::IsProgramEnding());

    // The updater's report ends the check; the accepted update then runs in update mode.
    fs::remove(fs::path(m_install) / "BrokerUpdate.args");
    // Accepting the update reruns the updater in update mode and marks the program as ending; the
    // old args file was removed so UpdaterArgs waits for the new run.
    EXPECT_EQ(m_dlg.SendMessage(WM_VELABROKER_MSG_ETC, 1000, 1), 1);
    PumpQueued();
    const std::optional<std::string> update = UpdaterArgs();
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(*update, "PXNUPD;1.0.0.1;D.03;\n");
    EXPECT_TRUE(CDialog::IsProgramEnding());
}

TEST_F(TrayTest, UpdateModeEndsTheMainWindowsRunWithCancel)
{
    InstallUpdaterScript();
    SetInstallation();
    // DoModal runs the initialisation itself. singleShot(0) posts the update command once the
    // modal event loop is running, and update mode ends that run with IDCANCEL.
    QTimer::singleShot(0, [&] { m_dlg.PostMessage(WM_COMMAND, ID_TRAY_UPDATE, 0); });
    EXPECT_EQ(m_dlg.DoModal(), IDCANCEL);
    const std::optional<std::string> args = UpdaterArgs();
    ASSERT_TRUE(args.has_value());
    EXPECT_EQ(*args, "PXNUPD;1.0.0.1;D.03;\n");
}

TEST_F(TrayTest, LogUploadStartsItsProgramWithoutArguments)
{
    Start();
    const fs::path program = fs::path(m_install) / "QX_JournalPost";
    std::ofstream(program) << "#!/bin/sh\necho \"$#\" > \"$0.tmp\"\nmv \"$0.tmp\" \"$0.args\"\n";
    fs::permissions(program, fs::perms::owner_all);
    Command(ID_TRAY_LOG);
    const fs::path args = fs::path(m_install) / "QX_JournalPost.args";
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(args); }));
    EXPECT_EQ(ReadFile(args), "0\n");
    EXPECT_EQ(LogCount(kNoJournalPost), 0u);
}

// ---- program end -------------------------------------------------------------------------------------

// "종료" while a POS key exchange has its dialog open: the dialog unwinds, the run ends with IDOK,
// the device slots are written, and the running request gets no answer.
TEST_F(TrayTest, ExitDuringAnOpenDialogEndsEverythingWithoutAnAnswer)
{
    int nestedResult = 0;
    // The key change stub writes slot 1, then runs a hidden nested modal whose init posts the exit
    // command. Exit arrives while two modal loops are open.
    SetOperatorDialog(OperatorDialog::KeyChange, [&](QWidget*, OperatorDialogArgs&) {
        DeviceSlot* slot = GetDeviceSlot(1);
        slot->Port = 7;
        slot->BaudRate = 9600;
        StubModal nested;
        nested.SetShowFlag(0);
        nested.onInit = [&] { m_dlg.PostMessage(WM_COMMAND, ID_TRAY_EXIT, 0); };
        nestedResult = nested.DoModal();
        return nestedResult;
    });
    // The request is queued to run once the main modal loop starts, and it opens the key change
    // dialog.
    QTimer::singleShot(0, [&] { Request("KC\r", 'A'); });
    EXPECT_EQ(m_dlg.DoModal(), IDOK);
    // The nested dialog is unwound with IDCANCEL, while the main run ends with IDOK.
    EXPECT_EQ(nestedResult, IDCANCEL);
    // The slot values the dialog wrote reach the DEVICEINFO1 registry key.
    EXPECT_EQ(GFGetRegDword(std::string(kRegKeyProduct) + "\\DEVICEINFO1", "PORT"), 7u);
    EXPECT_EQ(GFGetRegDword(std::string(kRegKeyProduct) + "\\DEVICEINFO1", "BAUDRATE"), 9600u);
    EXPECT_EQ(m_dlg.TrayIconFlag(), 0);
    // Time for any late notice; none comes, and the kind byte is no longer the 'Q' that Write set.
    qx::test::PumpFor(30);
    EXPECT_TRUE(m_pos->notices.empty());
    EXPECT_EQ(Block()[kKind], 'P');
}

// ---- key exchange ------------------------------------------------------------------------------------

TEST_F(TrayTest, PosKeyExchangeIsAnsweredWithTheDialogsOutcome)
{
    Start();
    struct Row
    {
        const char* name;
        bool dialog;
        std::string leaves; // what the dialog writes into its answer buffer
        char status;
        std::string answer;
    };
    // The status byte is 'R' only when the dialog leaves a 0000 record, whose text is then
    // replaced. Another record passes through with 'E'. An empty answer yields 8208, and no
    // registered dialog yields 8204.
    const Row rows[] = {
        {"every reader done", true, Record("0000", "OK"), 'R', Record("0000", "완료"_cp)},
        {"a reader failed", true, Record("8302", "시리얼 통신 타임 아웃 오류"_cp), 'E',
         Record("8302", "시리얼 통신 타임 아웃 오류"_cp)},
        {"closed without a record", true, "", 'E', Record("8208", "사용자 요청 종료 처리"_cp)},
        {"no dialog", false, "", 'E', Record("8204", "키 교환 기능 미지원"_cp)},
    };
    // Notices pile up across rows, so each row waits for exactly one more.
    size_t notices = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ClearOperatorDialogs();
        g_dialogRuns.clear();
        if (row.dialog) {
            RegisterStubDialog(OperatorDialog::KeyChange, IDOK);
            // Copies the row's record into the dialog's answer buffer; an empty record copies
            // nothing.
            g_dialogActions[OperatorDialog::KeyChange] = [leaves = row.leaves](OperatorDialogArgs& args) {
                std::memcpy(args.answer, leaves.data(), leaves.size());
            };
        }
        Request("KC\r", 'A');
        ASSERT_TRUE(PumpUntil([&] { return m_pos->notices.size() == notices + 1; }));
        ++notices;
        EXPECT_EQ(m_pos->notices.back()[kStatus], row.status);
        EXPECT_EQ(Answer(m_pos->notices.back()), row.answer);
        if (row.dialog) {
            ASSERT_EQ(g_dialogRuns.size(), 1u);
            // From the POS, the dialog gets the request "R", closes by itself, and the window is
            // busy while it is open.
            EXPECT_EQ(g_dialogRuns[0].request, "R");
            EXPECT_EQ(g_dialogRuns[0].autoClose, 1);
            EXPECT_EQ(g_dialogRuns[0].idleDuring, 0);
        }
        // The window must be idle before the next request, or that request would be refused.
        ASSERT_TRUE(PumpUntil([&] { return m_dlg.IdleFlag() == 1; }));
    }

    // From the tray: not closing by itself, idle again afterwards, nobody answered.
    RegisterStubDialog(OperatorDialog::KeyChange, IDOK);
    g_dialogRuns.clear();
    // From the tray the command is sent, so the dialog has run and the window is idle by the time
    // Command returns.
    Command(ID_TRAY_KEYCHANGE);
    ASSERT_EQ(g_dialogRuns.size(), 1u);
    EXPECT_EQ(g_dialogRuns[0].autoClose, 0);
    EXPECT_EQ(m_dlg.IdleFlag(), 1);
    qx::test::PumpFor(20);
    EXPECT_EQ(m_pos->notices.size(), notices);
}

TEST_F(TrayTest, TrayKeyExchangeDuringAnotherDeviceFunctionIsSkipped)
{
    Start();
    RegisterStubDialog(OperatorDialog::KeyChange, IDOK);
    // The device function job is held, so it stays the current job while the tray command arrives.
    g_scripts[JobClass::AblityAuth] = {1, "PC answer\r", true};
    // A 33-byte request: "PC", 30 zeros and a CR.
    Request("PC" + std::string(30, '0') + "\r", 'A');
    ASSERT_TRUE(PumpUntil([&] { return g_heldJob != nullptr; }));
    ASSERT_EQ(m_dlg.JobClassNow(), CQXVelaBrokerDlg::kJobClassAblity);
    const size_t skips = LogCount(kSkipDaemon);
    // Key exchange from the tray during the held device job is skipped with kSkipDaemon and opens
    // no dialog.
    Command(ID_TRAY_KEYCHANGE);
    EXPECT_EQ(LogCount(kSkipDaemon), skips + 1);
    EXPECT_TRUE(g_dialogRuns.empty());

    // Finishing the held job delivers its scripted answer to the POS.
    g_heldJob->Finish();
    ASSERT_TRUE(PumpUntil([&] { return m_pos->notices.size() == 1; }));
    EXPECT_EQ(Answer(m_pos->notices[0]), "PC answer\r");
}

// ---- standalone payment ------------------------------------------------------------------------------

TEST_F(TrayTest, StandalonePaymentRefusalsComeInTheirOrder)
{
    Start();
    RegisterAllStubDialogs(IDOK);
    struct Row
    {
        const char* name;
        bool busy;
        int integrityOk, readerInfo;
        const char* line; // nullptr: the shop-information message box
    };
    // The refusals are checked in this order: busy, then integrity, then reader, then shop id.
    // Each row passes the checks before its own and fails at its own.
    const Row rows[] = {
        {"busy first", true, 0, 0, kSkipCommand},
        {"integrity before reader", false, 0, 0, "무결성 오류. SKIP 처리"_cp},
        {"reader before shop id", false, 1, 0, "리더기 연결 오류. SKIP 처리"_cp},
        {"shop id missing", false, 1, 1, nullptr},
    };
    // An all-space shop id, so only the last row reaches the shop-information message box.
    std::memset(EnvRegConfig.SHOPTID, ' ', 10);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_dlg.SetStartupFlagsForTest(row.readerInfo, 1, 1, 1, row.integrityOk);
        if (row.busy)
            MakeBusy();
        const size_t before = row.line ? LogCount(row.line) : 0;
        CQXMessageBox::ClearForTest();
        // A message box answer is queued only for the row that shows one.
        if (!row.line)
            CQXMessageBox::SetNextAnswerForTest(IDOK);
        Command(ID_TRAY_SOLOPAYMENT);
        if (row.line) {
            EXPECT_EQ(LogCount(row.line), before + 1);
            EXPECT_TRUE(CQXMessageBox::ShownForTest().empty());
        } else {
            const auto shown = CQXMessageBox::ShownForTest();
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].message, std::string("가맹점정보 다운로드 후\n\n사용하시기 바랍니다."_cp));
            EXPECT_EQ(shown[0].timeLimit, 0);
            EXPECT_EQ(shown[0].kind, 0);
            EXPECT_EQ(shown[0].iconKind, 1);
        }
        // No row opens the payment dialog.
        EXPECT_TRUE(g_dialogRuns.empty());
        if (row.busy)
            CloseWindow();
        EXPECT_EQ(m_dlg.IdleFlag(), 1);
    }
}

TEST_F(TrayTest, StandalonePaymentRunsAsAJobAndShowsItsResult)
{
    // A fixed clock 30 seconds before midnight; the job deadline checked below is two minutes
    // later, on the next day.
    qx::SetFixedNowLocal(2025, 3, 4, 23, 59, 30);
    Start();
    // The credit amounts sit at offsets 141, 150 and 159 and end at 168; padding brings the
    // telegram to 517 bytes before "TAIL". For cash, the amounts start at 139 and the padding ends
    // at 382.
    std::string credit = "1050" + std::string(137, 'c') + "000050000" + "000004545" + "000000100";
    credit += std::string(517 - credit.size(), 'x') + "TAIL";
    std::string cash = "5010" + std::string(135, 'h') + "000012000" + "000001090" + "000000000";
    cash += std::string(382 - cash.size(), 'y') + "TAIL";

    struct Row
    {
        const char* name;
        int dialogResult;
        std::string keyed;
        JobClass job;
        int jobResult;
        std::string jobAnswer;
        std::vector<std::string> amounts; // shown on success
        std::string box;                  // shown on failure
    };
    // On approval, the result dialog gets the job's answer and the three amounts. On failure, a
    // message box shows the record without padding or CR. On cancel, no job starts.
    const Row rows[] = {
        {"credit approved",
         IDOK,
         credit,
         JobClass::AuthCredit,
         1,
         "1050 approved\r",
         {"000050000", "000004545", "000000100"},
         ""},
        {"cash receipt approved",
         IDOK,
         cash,
         JobClass::AuthCash,
         1,
         "5010 approved\r",
         {"000012000", "000001090", "000000000"},
         ""},
        {"credit failed",
         IDOK,
         credit,
         JobClass::AuthCredit,
         0,
         Record("8401", "소켓 통신 송/수신 오류"_cp),
         {},
         std::string("8401소켓 통신 송/수신 오류"_cp)},
        {"operator cancelled", IDCANCEL, credit, JobClass::AuthCredit, 1, "", {}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ClearOperatorDialogs();
        g_dialogRuns.clear();
        g_jobRuns.clear();
        CQXMessageBox::ClearForTest();
        CQXMessageBox::SetNextAnswerForTest(IDOK);
        RegisterStubDialog(OperatorDialog::SoloPayment, row.dialogResult);
        RegisterStubDialog(OperatorDialog::AuthResult, IDOK);
        g_dialogActions[OperatorDialog::SoloPayment] = [keyed = row.keyed](OperatorDialogArgs& args) {
            std::memcpy(args.answer, keyed.data(), keyed.size());
        };
        g_scripts[row.job] = {row.jobResult, row.jobAnswer, false};
        // A certified reader and a plain sign pad, both with their information.
        for (int n : {1, 2}) {
            // Slot 1 is a certified reader and slot 2 is not; both start with their reader
            // information received.
            DeviceSlot* slot = GetDeviceSlot(n);
            slot->Port = 4 + n;
            std::memset(slot->ReaderInfo, ' ', sizeof slot->ReaderInfo);
            slot->ReaderInfo[kReaderCertifiedOffset] = n == 1 ? 'C' : ' ';
            slot->ReaderInfoReceived = 1;
        }

        Command(ID_TRAY_SOLOPAYMENT);
        ASSERT_TRUE(PumpUntil([&] { return m_dlg.IdleFlag() == 1; }));
        PumpQueued();
        ASSERT_GE(g_dialogRuns.size(), 1u);
        EXPECT_EQ(g_dialogRuns[0].which, OperatorDialog::SoloPayment);
        EXPECT_EQ(g_dialogRuns[0].idleDuring, 0);
        // A cancelled payment starts no job and leaves the reader's received flag alone.
        if (row.dialogResult != IDOK) {
            EXPECT_TRUE(g_jobRuns.empty());
            EXPECT_EQ(GetDeviceSlot(1)->ReaderInfoReceived, 1);
            continue;
        }
        // The job gets only the first 517 (credit) or 382 (cash) keyed bytes, so "TAIL" never
        // reaches it.
        const size_t length = row.job == JobClass::AuthCredit ? 517 : 382;
        ASSERT_EQ(g_jobRuns.count(row.job), 1u);
        EXPECT_EQ(g_jobRuns[row.job].request, row.keyed.substr(0, length));
        EXPECT_EQ(g_jobRuns[row.job].deadline, "20250305000130");
        if (row.jobResult == 1) {
            ASSERT_EQ(g_dialogRuns.size(), 2u);
            EXPECT_EQ(g_dialogRuns[1].which, OperatorDialog::AuthResult);
            EXPECT_EQ(g_dialogRuns[1].idleDuring, 0);
            EXPECT_EQ(g_dialogRuns[1].telegram, row.jobAnswer);
            EXPECT_EQ(g_dialogRuns[1].amounts, row.amounts);
            EXPECT_TRUE(CQXMessageBox::ShownForTest().empty());
        } else {
            EXPECT_EQ(g_dialogRuns.size(), 1u);
            const auto shown = CQXMessageBox::ShownForTest();
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].message, row.box);
            EXPECT_EQ(shown[0].kind, 0);
            EXPECT_EQ(shown[0].iconKind, 0);
            EXPECT_EQ(shown[0].timeLimit, 0);
        }
        // After a job, only the certified reader's information is marked to be fetched again; the
        // window is left with no current job and no POS notice.
        EXPECT_EQ(GetDeviceSlot(1)->ReaderInfoReceived, 0) << "the certified reader is asked again";
        EXPECT_EQ(GetDeviceSlot(2)->ReaderInfoReceived, 1);
        EXPECT_EQ(m_dlg.StartupFlagsForTest().readerInfo, 1);
        EXPECT_EQ(m_dlg.JobClassNow(), 0);
        EXPECT_TRUE(m_pos->notices.empty()) << "a tray payment answers nobody";
    }
}
