// The integrity check dialog end to end on the in-process main window: the tray's "무결성체크" opens
// it over two simulated IC readers on pseudo-terminals; its button asks each configured certified
// reader for its self-check, one row and one history record per reader, and a reader that fails
// blocks the POS requests that follow.
#include "relay/operator/IntegrityDlg.h"

#include "platform/Clock.h"
#include "platform/Cp949.h"
#include "platform/CpLiteral.h"
#include "platform/SettingsStore.h"
#include "relay/core/CommandBlock.h"
#include "relay/core/CommonFn.h"
#include "relay/core/DeviceSlot.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/IntegrityHistory.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/core/OperatorDialogs.h"
#include "relay/core/QXVelaBrokerDlg.h"
#include "relay/jobs/JobRegistry.h"
#include "relay/operator/OperatorLook.h"
#include "shared/common/RegistryFn.h"
#include "shared/ui/MFCButtonEx.h"
#include "tests/fixtures/Pump.h"
#include "tests/relay/mainwnd/MainWndTestSupport.h"
#include "tests/relay/mainwnd/PosWindow.h"
#include "tests/relay/operator/OperatorTestSupport.h"
#include "tests/shared/ui/UiTestSupport.h"
#include "tools/sim/DeviceSim.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QHeaderView>
#include <QPointer>
#include <QTableWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using mainwndtest::CommandOf;
using mainwndtest::ConfigureReader;
using mainwndtest::DeviceKey;
using mainwndtest::kIntegrityCmd;
using mainwndtest::StartMainWindow;
using mainwndtest::WaitQuiet;
using qx::test::PumpUntil;

namespace {

constexpr int kCom1 = 5; // slot 1
constexpr int kCom2 = 6; // slot 2
// Each is 16 characters, filling the record's last field from offset 25 up to its 41st byte.
const std::string kCert1 = "####QXREADER0001";
const std::string kCert2 = "####QXREADER0002";

// The simulator's own check time in its answer, and the relay's fixed clock.
const std::string kReaderTime = "20261215093000";
// SetFixedNowLocal(2025, 3, 4, 5, 6, 7) in Start makes this the dialog's time. It is the stamp
// sent in each request and the time recorded for a reader that gives no answer. An answering
// reader's row carries kReaderTime instead.
const std::string kClockTime = "20250304050607";

// The integrity request frame: STX, two length bytes, E0 07 01, the 14-digit time, ETX, LRC.
constexpr size_t kFrameTimeOffset = 6;
// The time starts at offset 6: STX (1) + length (2) + E0 07 01 (3).
constexpr size_t kFrameTimeLen = 14;

// IntegrityRecord, 41 bytes: each field's offset and text.
std::string Record(const std::string& when, const char* word, const std::string& certNo)
{
    // The record reads "YYYY-MM-DD hh:mm:ss", the result word at offset 20, and the number at
    // offset 25. For example, "20250304050607" becomes "2025-03-04 05:06:07". Each replace
    // overwrites exactly its text's length, so an empty word or number leaves those bytes as
    // spaces.
    const struct
    {
        size_t offset;
        std::string text;
    } fields[] = {
        {0, when.substr(0, 4)}, {4, "-"},  {5, when.substr(4, 2)},   {7, "-"},  {8, when.substr(6, 2)},
        {10, " "},              {11, when.substr(8, 2)},             {13, ":"}, {14, when.substr(10, 2)},
        {16, ":"},              {17, when.substr(12, 2)},            {19, " "}, {20, std::string(word)},
        {24, " "},              {25, certNo},
    };
    // Starts as 41 spaces, so unfilled positions and the separators around them stay blank.
    std::string r(41, ' ');
    for (const auto& f : fields)
        r.replace(f.offset, f.text.size(), f.text);
    return r;
}

std::string Encoded(const std::string& record)
{
    // 41 bytes encode to 56 base64 characters (14 groups of 3 bytes, 4 characters each), the
    // length checked after a check.
    return QByteArray::fromStdString(record).toBase64().toStdString();
}

std::string Decoded(const std::string& base64)
{
    return QByteArray::fromBase64(QByteArray::fromStdString(base64)).toStdString();
}

// "YYYY-MM-DD hh:mm:ss" of a 14-digit time.
QString Shown(const std::string& when)
{
    // The first 19 characters of a record with no word and no number are just the formatted date
    // and time. This is the text the time column shows.
    return QString::fromStdString(Record(when, "", "").substr(0, 19));
}

std::vector<std::string> HistoryNames()
{
    std::vector<qx::RegNamedValue> values;
    // The values come back in the store's enumeration order, which the history test shows to be
    // creation order. The ring index is dropped, so only records remain.
    qx::SettingsStore::Process().EnumValues(kRegKeyIntegrity, values);
    std::vector<std::string> names;
    for (const auto& v : values)
        if (v.name != "INTEGRITY_INDEX")
            names.push_back(v.name);
    return names;
}

std::string History(const std::string& name)
{
    return Decoded(GFGetRegString(kRegKeyIntegrity, name));
}

size_t LogCount(const char* needle)
{
    char today[15];
    GFGetNowTime(today);
    // GFGetNowTime fills 14 digits and a terminator. The first 8, the date, name the day's log
    // file.
    std::ifstream in(LogFilePath(std::string(today, 8)), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    size_t count = 0;
    // Restarting at at + 1 counts overlapping occurrences too.
    for (size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1))
        ++count;
    return count;
}

class IntegrityDlgTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // a silent reader costs its answer time-out (3 s) scaled
        ::setenv("QX_TIME_SCALE", "0.5", 1);
        // Clears the program-end state, so that a test that ended the program does not leave later
        // dialogs ending at once.
        CDialog::ResetProgramEndForTest();
        // QX_DEVICES is the folder that holds the COMn entries the simulators open. TearDown
        // empties it.
        m_devices = std::getenv("QX_DEVICES");
        operatortest::NoMachinePorts(m_devices);
        RegisterJobClasses();
        // Wraps the real dialog runner to record each run's result. Tests expect one IDCANCEL per
        // opening.
        SetOperatorDialog(OperatorDialog::Integrity, [this](QWidget* parent, OperatorDialogArgs& args) {
            const int r = RunIntegrityDialog(parent, args);
            m_results.push_back(r);
            return r;
        });
        GFMakeLogDir();
        // Turns the update check and the HTTP interface off and sets both ports to 0, so no test
        // listens on a fixed port.
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "CHKUPD", 0, 1);
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "HTTP_FUNCTION_USE", 0, 1);
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "HTTP_PORT", 0, 1);
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "HTTP_SECURE_PORT", 0, 1);
    }
    void TearDown() override
    {
        // The simulators are stopped before their folder entries are removed. The fixed clock is
        // undone, so the next test sees real time.
        for (auto& r : m_readers)
            r->Stop();
        for (const auto& e : fs::directory_iterator(m_devices))
            fs::remove(e.path());
        qx::ResetClock();
        SetJobFactory({});
        ClearOperatorDialogs();
        CDialog::ResetProgramEndForTest();
    }

    // A certified reader on COM<com> in the slot, named by its certification number.
    qx::sim::DeviceSim& AddReader(int slot, int com, const std::string& certNo, const char* certified = "C")
    {
        auto sim = std::make_unique<qx::sim::DeviceSim>();
        sim->Profile<qx::sim::ReaderProfile>().infoRecord.replace(0, 16, certNo);
        EXPECT_TRUE(sim->Start(com));
        ConfigureReader(slot, com);
        GFSetRegString(REG_SZ, DeviceKey(slot), "CERTIFIED", certified, 1, 1);
        m_readers.push_back(std::move(sim));
        return *m_readers.back();
    }

    // The main window after its start-up chain, the history empty and the clock fixed.
    void Start()
    {
        ASSERT_NO_FATAL_FAILURE(StartMainWindow(m_dlg, m_block, m_pos));
        // the start-up chain has run to its end, not merely paused between two of its steps
        ASSERT_TRUE(WaitQuiet(m_dlg));
        // The history and the received requests are cleared only after the chain is quiet, so
        // anything done during start-up is not counted. The clock is fixed last, so every later
        // request carries kClockTime.
        ResetHistory();
        for (auto& r : m_readers)
            r->ClearReceived();
        qx::SetFixedNowLocal(2025, 3, 4, 5, 6, 7);
    }

    // Deleting the key also removes INTEGRITY_INDEX, which is the "index absent" case.
    static void ResetHistory() { qx::SettingsStore::Process().DeleteKey(kRegKeyIntegrity); }


    // The E0 07 01 requests reader n (0-based) received.
    std::vector<std::string> IntegrityFrames(size_t reader) const
    {
        // Keeps the raw bytes so that the time stamp can be cut out at kFrameTimeOffset.
        std::vector<std::string> out;
        for (const auto& f : m_readers[reader]->Received())
            if (CommandOf(f) == kIntegrityCmd)
                out.push_back(f.bytes);
        return out;
    }

    static std::vector<std::vector<QString>> Rows(const CIntegrityDlg& dlg)
    {
        std::vector<std::vector<QString>> rows;
        for (int row = 0; row < dlg.RowCount(); ++row)
            rows.push_back({dlg.RowText(row, CIntegrityDlg::kColTime), dlg.RowText(row, CIntegrityDlg::kColModel),
                            dlg.RowText(row, CIntegrityDlg::kColResult)});
        return rows;
    }

    // Opens the dialog from the tray and runs `act` on it once it shows; once no check runs, its
    // rows are taken and it is closed. Everything happens inside the dialog's modal run.
    std::vector<std::vector<QString>> OpenDialog(const std::function<void(CIntegrityDlg&)>& act)
    {
        // shown is set only after act returns. Until then the closer cannot take rows or close the
        // dialog. After that it waits every 10 ms until no check runs. The rows stay empty if the
        // dialog never reaches that point within 30000 ms.
        std::vector<std::vector<QString>> rows;
        QPointer<CIntegrityDlg> shown;
        bool closed = false;
        operatortest::DialogDriver<CIntegrityDlg> driver(m_dlg, [&](CIntegrityDlg& dlg) {
            act(dlg);
            shown = &dlg;
        });
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (closed || !shown || shown->IsCheckRunning())
                return;
            closed = true;
            rows = Rows(*shown);
            shown->close();
        });
        closer.start(10);
        m_dlg.PostMessage(WM_COMMAND, ID_TRAY_INTEG, 0);
        // Closed alone is not enough. The dialog must also be gone and the relay idle again before
        // the next request or opening.
        EXPECT_TRUE(PumpUntil(
            [&] { return closed && !m_dlg.findChild<CIntegrityDlg*>() && m_dlg.IdleFlag() == 1; }, 30000));
        return rows;
    }

    static void Check(CIntegrityDlg& dlg) { uitest::Click(dlg.IntegrityButton()); }

    std::string SendPayment() { return mainwndtest::SendModulePayment(m_dlg, m_block, *m_pos); }

    // A reply with the Silence fault makes the reader give no answer, so the relay waits out its
    // answer time-out.
    static qx::sim::DeviceReply Silent()
    {
        qx::sim::DeviceReply r;
        r.fault = qx::sim::DeviceFault::Silence;
        return r;
    }

    std::string m_devices;
    std::vector<std::unique_ptr<qx::sim::DeviceSim>> m_readers;
    std::vector<int> m_results;
    CQXVelaBrokerDlg m_dlg;
    qx::FileMapping m_block;
    std::unique_ptr<PosWindow> m_pos;
};

} // namespace

TEST_F(IntegrityDlgTest, PassedAndSilentReadersGiveTwoRowsAndTwoRecordsAtTheRingIndex)
{
    AddReader(1, kCom1, kCert1);
    AddReader(2, kCom2, kCert2);
    ASSERT_NO_FATAL_FAILURE(Start());
    m_readers[1]->SetReply("integrity", Silent());
    const std::vector<std::vector<QString>> expectedRows = {
        {Shown(kReaderTime), QString::fromStdString(kCert1), QStringLiteral("성공")},
        {Shown(kClockTime), QString::fromStdString(kCert2), QStringLiteral("장애")},
    };
    // The stored records hold the result words as the _cp bytes, while the rows show them as
    // QString text.
    const std::string passed = Record(kReaderTime, "성공"_cp, kCert1);
    const std::string silent = Record(kClockTime, "장애"_cp, kCert2);

    struct Row
    {
        const char* name;
        int index; // -1: INTEGRITY_INDEX absent
        const char* first;
        const char* second;
        DWORD indexAfter;
    };
    // The history is a ring of ten names. With no index, writing starts at INTEGRITY0 and ends
    // with the index at 2. Index 9 writes INTEGRITY9, wraps to INTEGRITY0, and leaves 1. Index 15
    // restarts at INTEGRITY0.
    const Row rows[] = {
        {"index absent", -1, "INTEGRITY0", "INTEGRITY1", 2},
        {"index 9", 9, "INTEGRITY9", "INTEGRITY0", 1},
        {"index 15", 15, "INTEGRITY0", "INTEGRITY1", 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ResetHistory();
        if (row.index >= 0)
            GFSetRegDword(REG_DWORD, kRegKeyIntegrity, "INTEGRITY_INDEX", static_cast<DWORD>(row.index), 1);
        for (auto& r : m_readers)
            r->ClearReceived();
        m_results.clear();

        // Check itself is the act. The rows are taken once both readers are done, the silent one
        // after its time-out.
        EXPECT_EQ(OpenDialog(Check), expectedRows);
        EXPECT_EQ(m_results, std::vector<int>{IDCANCEL});
        EXPECT_EQ(HistoryNames(), (std::vector<std::string>{row.first, row.second}));
        EXPECT_EQ(History(row.first), passed);
        EXPECT_EQ(History(row.second), silent);
        // The stored value is the base64 of the 41-byte record, which is 56 characters.
        EXPECT_EQ(GFGetRegString(kRegKeyIntegrity, row.first).size(), 56u);
        EXPECT_EQ(GFGetRegDword(kRegKeyIntegrity, "INTEGRITY_INDEX"), row.indexAfter);

        // each reader was asked once, with the dialog's time stamp
        for (size_t reader = 0; reader < 2; ++reader) {
            SCOPED_TRACE(reader);
            const auto frames = IntegrityFrames(reader);
            ASSERT_EQ(frames.size(), 1u);
            // The dialog stamps each request with its own clock, here the fixed kClockTime.
            EXPECT_EQ(frames[0].substr(kFrameTimeOffset, kFrameTimeLen), kClockTime);
        }
    }

    // a pass and no answer change no state word; the flags follow the slots
    for (int slot = 1; slot <= 2; ++slot) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(GetDeviceSlot(slot)->IntegrityDone, 1);
        EXPECT_EQ(GetDeviceSlot(slot)->IntegrityResult, kIntegrityPassed);
    }
    // Neither a pass nor a missing answer clears the start-up flags.
    EXPECT_EQ(m_dlg.StartupFlagsForTest().integrityDone, 1);
    EXPECT_EQ(m_dlg.StartupFlagsForTest().integrityOk, 1);
}

TEST_F(IntegrityDlgTest, UncertifiedSlotAndUnopenablePortAddNothing)
{
    AddReader(1, kCom1, kCert1);
    // The uncertified slot is configured and running but must not be asked.
    AddReader(2, kCom2, kCert2, "0");
    // slot 3: a certified reader whose devices-folder entry leads nowhere
    const std::string dead = m_devices + "/COM9";
    // The COM9 entry points at a missing target, so opening slot 3's port fails. No row and no
    // record come from it.
    ASSERT_EQ(::symlink((m_devices + "/no-such-tty").c_str(), dead.c_str()), 0);
    ConfigureReader(3, 9);
    ASSERT_NO_FATAL_FAILURE(Start());
    // Only the increase counts, since the start-up chain may already have logged this failure.
    const size_t openFailed = LogCount("RS232 Port open failed. DeviceKind: [3]");

    EXPECT_EQ(OpenDialog(Check), (std::vector<std::vector<QString>>{
                                     {Shown(kReaderTime), QString::fromStdString(kCert1), QStringLiteral("성공")}}));
    EXPECT_EQ(HistoryNames(), std::vector<std::string>{"INTEGRITY0"});
    // The single record went to INTEGRITY0, so the index moves to 1.
    EXPECT_EQ(GFGetRegDword(kRegKeyIntegrity, "INTEGRITY_INDEX"), 1u);
    EXPECT_TRUE(IntegrityFrames(1).empty()) << "the uncertified reader is not asked";
    EXPECT_EQ(LogCount("RS232 Port open failed. DeviceKind: [3]"), openFailed + 1);
}

TEST_F(IntegrityDlgTest, WhileTheCheckRunsTheButtonKeysAndCloseDoNothing)
{
    AddReader(1, kCom1, kCert1);
    AddReader(2, kCom2, kCert2);
    ASSERT_NO_FATAL_FAILURE(Start());
    // the first reader keeps the check busy until its answer time-out
    m_readers[0]->SetReply("integrity", Silent());

    // These results are recorded inside the dialog's modal run and checked after it has closed.
    bool idleKeysIgnored = false;
    bool busyLook = false;
    bool stayedOpen = false;
    QTimer during;
    const auto rows = OpenDialog([&](CIntegrityDlg& dlg) {
        // idle: Space on the focused button, Enter and Escape neither check nor end the dialog
        EXPECT_TRUE(uitest::Focus(dlg.IntegrityButton()));
        for (int key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
            uitest::PressKey(dlg, key);
        qx::test::PumpFor(100);
        // After the idle keys, the dialog must still run, no check may be running, and reader 0
        // must have received nothing.
        idleKeysIgnored = dlg.IsRunning() && !dlg.IsCheckRunning() && m_readers[0]->Received().empty();
        Check(dlg);
        // Polls every 5 ms until reader 0 holds its request, which means the check is under way.
        // Then it tries the button, the keys, Alt+F4, close() and WM_CLOSE while the check is
        // busy.
        QObject::connect(&during, &QTimer::timeout, [&, d = &dlg] {
            if (IntegrityFrames(0).empty())
                return;
            during.stop();
            busyLook = d->IntegrityButton()->CurrentFaceColor() == kOperatorBusyFace;
            Check(*d);
            for (int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Space})
                uitest::PressKey(*d, key);
            uitest::PressKey(*d, Qt::Key_F4, Qt::AltModifier);
            d->close();
            d->PostMessage(WM_CLOSE);
            qx::test::PumpFor(50);
            stayedOpen = d->IsRunning();
        });
        during.start(5);
    });
    EXPECT_TRUE(idleKeysIgnored);
    EXPECT_TRUE(busyLook);
    EXPECT_TRUE(stayedOpen);
    // The silent reader 0 still gets its "장애" row after its time-out, ahead of reader 1's pass.
    // Each reader received exactly one request.
    ASSERT_EQ(rows.size(), 2u) << "a second click runs no second check";
    EXPECT_EQ(rows[0][2], QStringLiteral("장애"));
    EXPECT_EQ(rows[1][2], QStringLiteral("성공"));
    EXPECT_EQ(IntegrityFrames(0).size(), 1u);
    EXPECT_EQ(IntegrityFrames(1).size(), 1u);
    EXPECT_EQ(HistoryNames().size(), 2u);
    EXPECT_EQ(m_results, std::vector<int>{IDCANCEL});
}

TEST_F(IntegrityDlgTest, FailedCheckIsShownAndRefusesTheNextPosRequest)
{
    AddReader(1, kCom1, kCert1);
    AddReader(2, kCom2, kCert2);
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_EQ(m_dlg.StartupFlagsForTest().integrityOk, 1);
    // Reader 0 now answers its self-check with 'N', which the dialog shows as a failure.
    m_readers[0]->EditProfile<qx::sim::ReaderProfile>([](auto& p) { p.integrityResult = 'N'; });

    EXPECT_EQ(OpenDialog(Check), (std::vector<std::vector<QString>>{
                                     {Shown(kReaderTime), QString::fromStdString(kCert1), QStringLiteral("실패")},
                                     {Shown(kReaderTime), QString::fromStdString(kCert2), QStringLiteral("성공")}}));
    EXPECT_EQ(History("INTEGRITY0"), Record(kReaderTime, "실패"_cp, kCert1));
    EXPECT_EQ(GetDeviceSlot(1)->IntegrityDone, 1);
    EXPECT_EQ(GetDeviceSlot(1)->IntegrityResult, kIntegrityFailed);
    EXPECT_EQ(GetDeviceSlot(2)->IntegrityResult, kIntegrityPassed);
    // The failure clears integrityOk. Every later POS payment is then refused with E|8100, not
    // just the first one.
    EXPECT_EQ(m_dlg.StartupFlagsForTest().integrityOk, 0);
    EXPECT_EQ(SendPayment(), "E|8100");
    EXPECT_EQ(SendPayment(), "E|8100");
}

TEST_F(IntegrityDlgTest, AfterTheDialogTheChainFindsEveryReaderChecked)
{
    AddReader(1, kCom1, kCert1);
    ASSERT_NO_FATAL_FAILURE(Start());
    // The start-up chain has already checked the only reader, and the dialog must leave that flag
    // set.
    ASSERT_EQ(m_dlg.StartupFlagsForTest().integrityDone, 1);
    OpenDialog(Check);
    EXPECT_EQ(m_dlg.StartupFlagsForTest().integrityDone, 1);

    // the next chain run has nothing left to do: no integrity link without a slot
    const size_t ended = LogCount("데몬 다이얼로그 내부 명령 처리 종료"_cp);
    const size_t noSlot = LogCount("내부 처리 중 장치 검색 실패"_cp);
    m_dlg.PostMessage(WM_DLG_JOB_INTERNAL, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return LogCount("데몬 다이얼로그 내부 명령 처리 종료"_cp) > ended; }, 10000));
    EXPECT_EQ(LogCount("내부 처리 중 장치 검색 실패"_cp), noSlot);
    EXPECT_EQ(IntegrityFrames(0).size(), 1u);
}

TEST_F(IntegrityDlgTest, ProgramEndDuringTheCheckAddsNoFurtherRowOrRecord)
{
    AddReader(1, kCom1, kCert1);
    AddReader(2, kCom2, kCert2);
    ASSERT_NO_FATAL_FAILURE(Start());
    m_readers[0]->SetReply("integrity", Silent());
    // the dialog's rows as its run ended
    int result = 0;
    // Starts with one empty row so that an empty result can only come from Rows after DoModal
    // returned.
    std::vector<std::vector<QString>> rows{{}};
    bool ran = false;
    // Replaces the runner with a dialog owned here, so that its rows can still be read after
    // DoModal returns.
    SetOperatorDialog(OperatorDialog::Integrity, [&](QWidget* parent, OperatorDialogArgs&) {
        CIntegrityDlg dlg(parent);
        // The zero-delay shot fires inside the modal loop and starts the check.
        QTimer::singleShot(0, &dlg, [&] { Check(dlg); });
        QTimer exit;
        // Ends the program through the tray as soon as reader 0 holds its request, so the check is
        // interrupted while waiting for that silent reader.
        QObject::connect(&exit, &QTimer::timeout, [&] {
            if (IntegrityFrames(0).empty())
                return;
            exit.stop();
            m_dlg.PostMessage(WM_COMMAND, ID_TRAY_EXIT, 0);
        });
        exit.start(5);
        result = dlg.DoModal();
        rows = Rows(dlg);
        ran = true;
        return result;
    });
    m_dlg.PostMessage(WM_COMMAND, ID_TRAY_INTEG, 0);
    ASSERT_TRUE(PumpUntil([&] { return ran; }, 20000));
    // The program-end state is set and the dialog ended with IDCANCEL.
    EXPECT_TRUE(CDialog::IsProgramEnding());
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_TRUE(rows.empty()) << "the interrupted reader gets no row";
    EXPECT_TRUE(HistoryNames().empty()) << "and no record";
    // Waits 300 ms more to show that reader 1 is never asked and nothing is written afterwards.
    qx::test::PumpFor(300);
    EXPECT_TRUE(IntegrityFrames(1).empty()) << "the reader not reached is not asked";
    EXPECT_TRUE(HistoryNames().empty());
}

TEST_F(IntegrityDlgTest, HistoryIsShownInStoreOrderWithItsLook)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    // created in this order; the empty value is left out, the index is no row
    const std::string newer = Record("20250302101112", "성공"_cp, kCert1);
    const std::string older = Record("20250301080910", "장애"_cp, kCert2);
    // a record whose certification number is missing
    const std::string noCert = Record("20250303000001", "실패"_cp, "").substr(0, 25);
    // a value longer than a record: only its first 64 characters are read
    const std::string longer = Record("20250228235959", "성공"_cp, kCert2) + std::string(30, 'x');
    const struct
    {
        const char* name;
        std::string text;
    } stored[] = {
        {"INTEGRITY3", Encoded(newer)}, {"INTEGRITY_INDEX", ""},          {"INTEGRITY0", Encoded(older)},
        {"INTEGRITY1", ""},             {"INTEGRITY2", Encoded(noCert)}, {"INTEGRITY4", Encoded(longer)},
    };
    for (const auto& s : stored) {
        // The ring index is stored as a DWORD (4), unlike the string records.
        if (std::string(s.name) == "INTEGRITY_INDEX")
            GFSetRegDword(REG_DWORD, kRegKeyIntegrity, s.name, 4, 1);
        else
            GFSetRegString(REG_SZ, kRegKeyIntegrity, s.name, s.text.c_str(), static_cast<int>(s.text.size()), 1);
    }
    // Guards that the encoded value really is longer than 64, so the truncation is exercised.
    ASSERT_GT(Encoded(longer).size(), 64u);

    bool looked = false;
    const auto rows = OpenDialog([&](CIntegrityDlg& d) {
        looked = true;
        EXPECT_EQ(d.windowTitle(), QStringLiteral("무결성 점검 내역"));
        EXPECT_TRUE(d.windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_EQ(d.palette().color(QPalette::Window), kOperatorBackground);
        EXPECT_EQ(d.IntegrityButton()->text(), QStringLiteral("무결성점검"));
        EXPECT_EQ(d.IntegrityButton()->CurrentFaceColor(), kOperatorButtonFace);
        EXPECT_EQ(d.IntegrityButton()->CurrentTextColor(), kOperatorButtonText);
        QTableWidget* list = d.List();
        // The widths are measured in fifths of the table: 2, 2 and 1 for time, model and result.
        const int w = list->width() / 5;
        const struct
        {
            QString heading;
            int width;
        } columns[] = {{QStringLiteral("무결성 점검 일시"), 2 * w}, {QStringLiteral("모델명"), 2 * w},
                       {QStringLiteral("결과"), w}};
        ASSERT_EQ(list->columnCount(), 3);
        for (int c = 0; c < 3; ++c) {
            SCOPED_TRACE(c);
            EXPECT_EQ(list->horizontalHeaderItem(c)->text(), columns[c].heading);
            EXPECT_EQ(list->columnWidth(c), columns[c].width);
        }
        ASSERT_GT(list->rowCount(), 0);
        EXPECT_TRUE(list->item(0, CIntegrityDlg::kColResult)->textAlignment() & Qt::AlignHCenter);
        EXPECT_TRUE(list->item(0, CIntegrityDlg::kColTime)->textAlignment() & Qt::AlignLeft);

        ASSERT_TRUE(QDir().mkpath(QStringLiteral(QX_SCREENSHOT_DIR)));
        EXPECT_TRUE(d.grab().save(QStringLiteral(QX_SCREENSHOT_DIR "/integrity-dialog.png")));
        // Every direct child lies inside the dialog, no two children overlap, and each button is
        // at least as wide as its size hint.
        for (QWidget* c : d.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            SCOPED_TRACE(c->objectName().toStdString());
            EXPECT_TRUE(d.rect().contains(c->geometry()));
            if (qobject_cast<QAbstractButton*>(c)) {
                EXPECT_GE(c->width(), c->sizeHint().width());
            }
            for (QWidget* other : d.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (other != c) {
                    EXPECT_FALSE(c->geometry().intersects(other->geometry())) << other->objectName().toStdString();
                }
            }
        }
        EXPECT_TRUE(uitest::HangulRenders(d.font(), QStringLiteral("무결성 점검 내역")));
    });
    EXPECT_TRUE(looked);
    // The rows follow creation order: INTEGRITY3, INTEGRITY0, INTEGRITY2, INTEGRITY4. The empty
    // INTEGRITY1 and the index give no row.
    const std::vector<std::vector<QString>> expected = {
        {Shown("20250302101112"), QString::fromStdString(kCert1), QStringLiteral("성공")},
        {Shown("20250301080910"), QString::fromStdString(kCert2), QStringLiteral("장애")},
        {Shown("20250303000001"), QString(16, QLatin1Char(' ')), QStringLiteral("실패")},
        {Shown("20250228235959"), QString::fromStdString(kCert2), QStringLiteral("성공")},
    };
    EXPECT_EQ(rows, expected);
    // opening the dialog writes nothing
    EXPECT_EQ(GFGetRegDword(kRegKeyIntegrity, "INTEGRITY_INDEX"), 4u);
}
