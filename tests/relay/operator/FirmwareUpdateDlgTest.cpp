// The reader firmware dialog on the in-process main window: the tray's "리더기 펌웨어 업데이트"
// opens it with the configured readers listed; the chosen reader's port and baud rate reach the
// firmware starter, played by the writer stand-in installed as QX_ReaderFlash, which records its
// arguments. The relay stays idle while the dialog is open.
#include "relay/operator/FirmwareUpdateDlg.h"

#include "platform/CpLiteral.h"
#include "platform/FileMapping.h"
#include "platform/Paths.h"
#include "relay/core/CommonFn.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/core/OperatorDialogs.h"
#include "relay/core/QXVelaBrokerDlg.h"
#include "relay/operator/OperatorLook.h"
#include "shared/common/RegistryFn.h"
#include "shared/ui/MFCButtonEx.h"
#include "shared/ui/StdMessageBox.h"
#include "tests/fixtures/LogLines.h"
#include "tests/fixtures/Pump.h"
#include "tests/relay/mainwnd/MainWndTestSupport.h"
#include "tests/relay/operator/OperatorTestSupport.h"
#include "tests/shared/ui/UiTestSupport.h"

#include <QTableWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using mainwndtest::DeviceKey;
using qx::test::LogCount;
using qx::test::PumpUntil;
using qx::test::ReadFile;
using uitest::Click;

namespace {

// The dialog writes these lines to the log when it skips a start. The failure table counts each
// one before and after a click, and expects exactly one more.
const char* const kNoStarter = "QX_ReaderFlash.exe 없음. SKIP 처리"_cp;
const char* const kNoVersion = "파일 버전 조회 실패. SKIP 처리"_cp;
const char* const kStartRefused = "QX_ReaderFlash.exe 실행 실패. SKIP 처리"_cp;

// One device slot as the store holds it.
struct SlotSetting
{
    int port; // 0: not configured
    int baud;
    const char* certified; // "C" or "0"
    const char* certNo;    // 16 characters
};

// Writes one slot under DeviceKey(slot). IC is always "I", and CERTNO_HW is written with a length
// of 16, so certNo needs at least 16 characters.
void ConfigureSlot(int slot, const SlotSetting& s)
{
    GFSetRegDword(REG_DWORD, DeviceKey(slot), "PORT", static_cast<DWORD>(s.port), 1);
    GFSetRegDword(REG_DWORD, DeviceKey(slot), "BAUDRATE", static_cast<DWORD>(s.baud), 1);
    GFSetRegString(REG_SZ, DeviceKey(slot), "IC", "I", 1, 1);
    GFSetRegString(REG_SZ, DeviceKey(slot), "CERTIFIED", s.certified, 1, 1);
    GFSetRegString(REG_SZ, DeviceKey(slot), "CERTNO_HW", s.certNo, 16, 1);
}

// m_dlg, m_block and m_pos are the main window, its shared block and the POS window that
// StartMainWindow fills. Each test also gets fresh settings and an installation folder holding a
// versioned main program and the recording QX_ReaderFlash.
class FirmwareUpdateDlgTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Sets the log threshold before anything is logged, so the skip lines counted by LogCount
        // reach the log file.
        SetLogThreshold(30);
        GFMakeLogDir();
        ClearOperatorDialogs();
        SetOperatorDialog(OperatorDialog::FirmwareUpdate, RunFirmwareUpdateDialog);
        CStdMessageBox::ClearForTest();
        m_install = qx::InstallDir();
        fs::create_directories(m_install);
        // The record is deleted before each test so that Starts() sees only this test's launches.
        // The environment variable tells the installed QX_ReaderFlash where to write its lines.
        m_record = fs::path(m_install) / "flash-record.txt";
        fs::remove(m_record);
        ::setenv("QX_FLASHCORE_RECORD", m_record.c_str(), 1);
        operatortest::FreshSettings("QXVelaBroker");
        InstallMainProgram(QX_TRAY_VERSIONED);
        InstallStarter();
    }
    void TearDown() override
    {
        ClearOperatorDialogs();
        CStdMessageBox::ClearForTest();
        ::unsetenv("QX_FLASHCORE_RECORD");
    }

    void Start()
    {
        // Passes 1 for each of the five start-up flags before the window starts. PumpQueued then
        // runs the events posted during start, so the tray command reaches a settled window.
        m_dlg.SetStartupFlagsForTest(1, 1, 1, 1, 1);
        ASSERT_NO_FATAL_FAILURE(mainwndtest::StartMainWindow(m_dlg, m_block, m_pos));
        qx::test::PumpQueued();
    }

    // A copy of the file under the name in the installation folder, executable or not.
    void Install(const std::string& from, const char* name, bool executable = true)
    {
        const fs::path to = fs::path(m_install) / name;
        std::error_code ec;
        // copy_file without options fails when the target exists, so any earlier copy is removed
        // first. The error_code keeps a missing file from throwing.
        fs::remove(to, ec);
        fs::copy_file(from, to);
        // Without the owner execute bit the copy cannot be launched, which is how the "cannot be
        // started" row breaks the starter.
        fs::permissions(to, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
    }
    void InstallMainProgram(const std::string& from) { Install(from, "QXVelaBroker"); }
    void InstallStarter(bool executable = true) { Install(QX_FLASHCORE_PATH, "QX_ReaderFlash", executable); }
    void RemoveStarter() { fs::remove(fs::path(m_install) / "QX_ReaderFlash"); }

    // The starts the stand-in recorded: "<program>\t<arguments>" each.
    std::vector<std::string> Starts() const
    {
        std::vector<std::string> lines;
        // One line per launch, in launch order. A second launch would show up as a second line.
        std::istringstream in(ReadFile(m_record));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // Opens the dialog through the tray and runs act inside it. A dialog act does not end (ends
    // false) is closed by its close box; one that stays open although act ended it is a failure.
    bool RunFirmware(const std::function<void(CFirmwareUpdateDlg&)>& act, bool ends = false)
    {
        // RunFromTray posts ID_TRAY_FIRMWARE to the main window, runs the lambda once the dialog
        // shows, and waits up to 30000 ms for it to go away.
        return operatortest::RunFromTray<CFirmwareUpdateDlg>(
            m_dlg, ID_TRAY_FIRMWARE,
            [&](CFirmwareUpdateDlg& d) {
                // the relay takes requests while the dialog is open
                EXPECT_EQ(m_dlg.IdleFlag(), 1);
                act(d);
            },
            ends, 30000);
    }

    static void SelectRow(CFirmwareUpdateDlg& d, int row) { d.List()->selectRow(row); }

    static bool ButtonLooksEnabled(CFirmwareUpdateDlg& d)
    {
        // The button is judged by its face colour. While a start is under way the face differs
        // from kOperatorButtonFace, and it returns to it afterwards.
        return d.UpdateButton()->CurrentFaceColor() == kOperatorButtonFace;
    }

    std::string m_install;
    fs::path m_record;
    CQXVelaBrokerDlg m_dlg;
    qx::FileMapping m_block;
    std::unique_ptr<PosWindow> m_pos;
};

} // namespace

TEST_F(FirmwareUpdateDlgTest, ListsCertifiedReadersAndThoseThatKnowTheirNumber)
{
    // Slot 1 is certified. Slot 2 is uncertified but has a number, so it is listed too. Slot 3 is
    // uncertified and its number is blank, so it gets no row. The rows follow slot order.
    ConfigureSlot(1, {12, 38400, "C", "####QXREADER0001"});
    ConfigureSlot(2, {3, 115200, "0", "QXNUMBER00000002"});
    ConfigureSlot(3, {4, 38400, "0", "                "});
    Start();
    ASSERT_TRUE(RunFirmware([&](CFirmwareUpdateDlg& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("펌웨어 업데이트"));
        const std::vector<std::vector<QString>> expected = {
            {QStringLiteral("####QXREADER0001"), QStringLiteral("COM12"), QStringLiteral("38400")},
            {QStringLiteral("QXNUMBER00000002"), QStringLiteral("COM3"), QStringLiteral("115200")},
        };
        ASSERT_EQ(d.RowCount(), static_cast<int>(expected.size()));
        for (int row = 0; row < d.RowCount(); ++row)
            for (int column = 0; column < 3; ++column)
                EXPECT_EQ(d.RowText(row, column), expected[row][column]) << row << "," << column;
        QTableWidget* list = d.List();
        EXPECT_EQ(list->horizontalHeaderItem(0)->text(), QStringLiteral("모델명"));
        EXPECT_EQ(list->horizontalHeaderItem(1)->text(), QStringLiteral("COM Port"));
        EXPECT_EQ(list->horizontalHeaderItem(2)->text(), QStringLiteral("Baudrate"));
        // The model column takes half the table's width. The other two columns share the rest.
        EXPECT_EQ(list->columnWidth(0), list->width() / 2);
        EXPECT_TRUE(ButtonLooksEnabled(d));
        operatortest::SaveCheckedScreenshot(d, "firmware-list.png", QStringLiteral("펌웨어 업데이트"));

        // Enter and Escape do not close it
        for (int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter})
            uitest::PressKey(d, key);
        qx::test::PumpFor(50);
        EXPECT_TRUE(d.IsRunning());
    }));
    // Neither listing nor the key presses start the firmware program.
    EXPECT_TRUE(Starts().empty());
}

TEST_F(FirmwareUpdateDlgTest, WithoutAConfiguredReaderTheButtonOnlyAsksForASelection)
{
    for (int slot = 1; slot <= 3; ++slot)
        ConfigureSlot(slot, {0, 38400, "C", "####QXREADER0001"});
    Start();
    // Queues OK for the next message box, so the modal message returns at once instead of blocking
    // the dialog's run.
    CStdMessageBox::SetNextAnswerForTest(IDOK);
    ASSERT_TRUE(RunFirmware([&](CFirmwareUpdateDlg& d) {
        EXPECT_EQ(d.RowCount(), 0);
        Click(d.UpdateButton());
        qx::test::PumpFor(50);
        EXPECT_TRUE(d.IsRunning());
        EXPECT_FALSE(d.IsStartRunning());
    }));
    // Exactly one box, carrying the no-selection text.
    EXPECT_EQ(operatortest::BoxTexts(), std::vector<std::string>{"선택된 장치가 없습니다"_cp.Bytes()});
    EXPECT_TRUE(Starts().empty());
}

TEST_F(FirmwareUpdateDlgTest, ChosenReaderReachesTheStarterOnce)
{
    ConfigureSlot(1, {5, 9600, "C", "####QXREADER0001"});
    // Slot 2 becomes row 1, the row selected below.
    ConfigureSlot(2, {12, 38400, "C", "####QXREADER0002"});
    Start();
    ASSERT_TRUE(RunFirmware(
        [&](CFirmwareUpdateDlg& d) {
            // with no row selected only the message comes
            CStdMessageBox::SetNextAnswerForTest(IDOK);
            // This click comes before any row is selected, so it only shows the message, and the
            // dialog stays open.
            Click(d.UpdateButton());
            EXPECT_EQ(operatortest::BoxTexts().size(), 1u);
            SelectRow(d, 1);
            // a second click while the start is under way does nothing
            Click(d.UpdateButton());
            EXPECT_TRUE(d.IsStartRunning());
            EXPECT_FALSE(ButtonLooksEnabled(d));
            Click(d.UpdateButton());
        },
        true));
    ASSERT_TRUE(PumpUntil([&] { return !Starts().empty(); }, 10000));
    qx::test::PumpFor(300);
    // One launch: the program name, a tab, then "VELA;", the main program's version, and slot 2's
    // port 12 and baud rate 38400, each followed by ';'.
    EXPECT_EQ(Starts(), std::vector<std::string>{"QX_ReaderFlash\tVELA;1.0.0.1;12;38400;"});
    // Still only the box from the first click. The ignored click showed none.
    EXPECT_EQ(operatortest::BoxTexts().size(), 1u);
}

TEST_F(FirmwareUpdateDlgTest, StartThatCannotBeMadeLeavesTheDialogUsable)
{
    struct Row
    {
        const char* name;
        std::function<void()> breakIt;
        const char* line;
    };
    // A file with no version block, used as a main program that cannot report its version.
    const fs::path plain = fs::path(m_install) / "plain-file";
    std::ofstream(plain) << "no version block";
    const Row rows[] = {
        {"no starter", [&] { RemoveStarter(); }, kNoStarter},
        {"main program without a version", [&] { InstallMainProgram(plain.string()); }, kNoVersion},
        {"starter that cannot be started", [&] { InstallStarter(false); }, kStartRefused},
    };
    // The single slot becomes row 0. Its port 7 and baud rate 57600 appear in the recorded line.
    ConfigureSlot(1, {7, 57600, "C", "####QXREADER0001"});
    Start();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Cleared per row, so that only the repaired start of this row is recorded.
        fs::remove(m_record);
        row.breakIt();
        // The log may already hold this line from earlier tests of the same day, so only the
        // increase is checked.
        const size_t before = LogCount(row.line);
        ASSERT_TRUE(RunFirmware(
            [&](CFirmwareUpdateDlg& d) {
                SelectRow(d, 0);
                Click(d.UpdateButton());
                // Waits until the failed attempt has finished, before checking that the dialog is
                // still open and its button looks enabled again.
                ASSERT_TRUE(PumpUntil([&] { return !d.IsStartRunning(); }));
                qx::test::PumpFor(50);
                EXPECT_TRUE(d.IsRunning());
                EXPECT_TRUE(ButtonLooksEnabled(d));
                EXPECT_EQ(LogCount(row.line), before + 1);
                // repaired, the same dialog starts it
                InstallMainProgram(QX_TRAY_VERSIONED);
                InstallStarter();
                Click(d.UpdateButton());
            },
            true));
        ASSERT_TRUE(PumpUntil([&] { return !Starts().empty(); }, 10000));
        EXPECT_EQ(Starts(), std::vector<std::string>{"QX_ReaderFlash\tVELA;1.0.0.1;7;57600;"});
    }
    // Every failure goes to the log only. None of them shows a message box.
    EXPECT_TRUE(CStdMessageBox::ShownForTest().empty());
}
