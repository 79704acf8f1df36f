// The settings dialog's device slots against simulated devices on pseudo-terminals linked into the
// devices folder: a chosen port is probed at once (reader, pad, a device answering only the
// initialisation, nothing), the sign-pad role is chosen and kept exclusive, and the automatic
// search fills the slots. Boxes are answered through the seam.
#include "relay/operator/ConfigDlg.h"

#include "platform/Clock.h"
#include "platform/CpLiteral.h"
#include "platform/Paths.h"
#include "platform/SettingsStore.h"
#include "relay/core/DeviceSlot.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Log.h"
#include "relay/core/Settings.h"
#include "relay/devices/PortSearchDlg.h"
#include "relay/operator/PasswordInputDlg.h"
#include "shared/common/RegistryFn.h"
#include "shared/ui/MFCButtonEx.h"
#include "shared/ui/StdMessageBox.h"
#include "tests/relay/devices/ProbeSims.h"
#include "tests/relay/jobs/JobTestSupport.h"
#include "tests/relay/operator/OperatorTestSupport.h"
#include "tests/shared/ui/UiTestSupport.h"
#include "tools/sim/DeviceSim.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using operatortest::BoxTexts;
using operatortest::RunConfig;
using operatortest::SlotWith;
using qx::devtest::InfoRecord;
using qx::devtest::PadRecord;
using qx::devtest::PadSim;
using qx::devtest::ReaderSim;
using qx::sim::DeviceSim;
using uitest::Click;

namespace {

// Wraps SlotWith so a slot can carry a certificate number and mark letters without any device
// being probed; the ChooseMainPad cases are built from it.
DeviceSlot Record(int port, const std::string& certNo, const std::string& letters)
{
    return SlotWith(port, InfoRecord(certNo, letters));
}
DeviceSlot LiveReader(int port)
{
    // On top of the plain record, integrity, key exchange and reader information are marked done
    // with a passed result, so the slot stands for a reader already in use when the dialog opens.
    DeviceSlot s = Record(port, "####QXREADER0001", "IN0000CE00");
    s.IntegrityDone = 1;
    s.IntegrityResult = kIntegrityPassed;
    s.KeyExchangeDone = 1;
    s.ReaderInfoReceived = 1;
    return s;
}

const char* const kReaderLetters = "IN0000CE00";
// Same length as kReaderLetters; ChooseMainPad treats a reader carrying it as a sign-pad
// candidate.
const char* const kReaderSignLetters = "I0000SCE00"; // a certified reader with the sign-pad mark

// A reader whose information request goes unanswered: it answers the initialisation only.
std::unique_ptr<DeviceSim> InitOnlySim()
{
    // Starts from the normal reader simulation and overrides only the "info" reply with a silence
    // fault, so the initialisation is still answered.
    auto sim = ReaderSim("####QXREADER0009", kReaderLetters);
    qx::sim::DeviceReply silence;
    silence.fault = qx::sim::DeviceFault::Silence;
    sim->SetReply("info", silence);
    return sim;
}

// What slot n's controls show.
struct SlotView
{
    QString port;
    QString model;
    bool ic, nfc, qr, sign; // checked (a checked mark is enabled, an absent one disabled)
    bool mainPad;
    bool mainPadEnabled;
};

// Each test starts from an emptied devices folder, fresh settings, cleared device slots and an
// empty box log, and TearDown undoes the same state.
class ConfigPortsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv("QX_TIME_SCALE", "0.2", 1);
        // Fixes the local time for the whole test; TearDown restores the real clock with
        // ResetClock.
        qx::SetFixedNowLocal(2026, 12, 16, 9, 30, 0);
        // QX_DEVICES must be set and name an existing directory: ClearDevices iterates it, and
        // Dangling and the simulations place their COM links in it.
        m_devices = std::getenv("QX_DEVICES");
        ClearDevices();
        operatortest::NoMachinePorts(m_devices);

        operatortest::FreshSettings();
        EnvRegConfig.KEY_EVNET = 0;
        ClearDeviceSlots();
        CStdMessageBox::ClearForTest();
    }
    void TearDown() override
    {
        // The simulations are stopped before their links are removed, and the box log and slots
        // are cleared again so nothing leaks into the next test.
        StopSims();
        ClearDevices();
        CStdMessageBox::ClearForTest();
        ClearDeviceSlots();
        qx::ResetClock();
    }

    void ClearDevices()
    {
        // Not recursive; fs::remove on a symlink deletes the link itself, never its target.
        for (const auto& e : fs::directory_iterator(m_devices))
            fs::remove(e.path());
    }
    void StopSims()
    {
        for (auto& sim : m_sims)
            sim->Stop();
        m_sims.clear();
    }
    // A failed Start is recorded without aborting the test. The returned reference stays valid
    // while m_sims grows, because each simulation lives in its own heap object, and it dies only
    // when StopSims clears the vector.
    DeviceSim& Attach(int com, std::unique_ptr<DeviceSim> sim)
    {
        EXPECT_TRUE(sim->Start(com));
        m_sims.push_back(std::move(sim));
        return *m_sims.back();
    }
    void Dangling(int com) const
    {
        // The target path does not exist, so COM<n> is present in the folder and can be chosen,
        // but opening it reaches no device.
        fs::create_symlink("/dev/qx-no-such-device", fs::path(m_devices) / ("COM" + std::to_string(com)));
    }

    // The operator picks an entry of slot n's port list.
    static void Choose(CConfigDlg& d, int slot, const QString& entry)
    {
        // The IDC arrays are indexed from zero, while slots are numbered from one.
        QComboBox* list = d.ControlAs<QComboBox>(CConfigDlg::IDC_PORT[slot - 1]);
        ASSERT_NE(list, nullptr);
        const int at = list->findText(entry);
        // An ASSERT inside this void helper returns only from Choose, not from the test; the
        // streamed entry names the text that was missing.
        ASSERT_GE(at, 0) << entry.toStdString();
        list->setCurrentIndex(at);
        // setCurrentIndex does not emit activated, so the signal is emitted by hand, making the
        // dialog react as it would to a user's pick.
        emit list->activated(at);
    }

    static SlotView View(CConfigDlg& d, int slot)
    {
        const int i = slot - 1;
        const auto box = [&](int id) { return d.ControlAs<QCheckBox>(id); };
        SlotView v{};
        v.port = d.ControlAs<QComboBox>(CConfigDlg::IDC_PORT[i])->currentText();
        v.model = d.ControlAs<QLineEdit>(CConfigDlg::IDC_MODEL[i])->text();
        // The order IC, NFC, QR, Sign must match shown below; the mark index in a failure message
        // follows that order.
        const int marks[] = {CConfigDlg::IDC_IC[i], CConfigDlg::IDC_NFC[i], CConfigDlg::IDC_QR[i],
                             CConfigDlg::IDC_SIGN[i]};
        bool* shown[] = {&v.ic, &v.nfc, &v.qr, &v.sign};
        for (int m = 0; m < 4; ++m) {
            *shown[m] = box(marks[m])->isChecked();
            // a mark is enabled exactly when it is present
            EXPECT_EQ(box(marks[m])->isEnabled(), *shown[m]) << "slot " << slot << " mark " << m;
        }
        v.mainPad = box(CConfigDlg::IDC_MAINPAD[i])->isChecked();
        v.mainPadEnabled = box(CConfigDlg::IDC_MAINPAD[i])->isEnabled();
        return v;
    }

    static void ExpectView(CConfigDlg& d, int slot, const SlotView& e)
    {
        SCOPED_TRACE("slot " + std::to_string(slot));
        // View also checks, for each mark, that enabled equals checked, so ExpectView fails on
        // that as well.
        const SlotView v = View(d, slot);
        EXPECT_EQ(v.port, e.port);
        EXPECT_EQ(v.model, e.model);
        EXPECT_EQ(v.ic, e.ic);
        EXPECT_EQ(v.nfc, e.nfc);
        EXPECT_EQ(v.qr, e.qr);
        EXPECT_EQ(v.sign, e.sign);
        EXPECT_EQ(v.mainPad, e.mainPad);
        EXPECT_EQ(v.mainPadEnabled, e.mainPadEnabled);
    }

    static std::vector<bool> MainPads(CConfigDlg& d)
    {
        std::vector<bool> out;
        // One entry per IDC_MAINPAD in slot order, which is why the expected vectors have three
        // elements.
        for (int id : CConfigDlg::IDC_MAINPAD)
            out.push_back(d.ControlAs<QCheckBox>(id)->isChecked());
        return out;
    }

    std::string m_devices;
    std::vector<std::unique_ptr<DeviceSim>> m_sims;
};

std::string InfoOf(const DeviceSlot& d)
{
    // Copies the whole fixed array, padding included, without stopping at a NUL. Comparing an
    // empty slot against 103 spaces therefore also pins the array's size.
    return std::string(d.ReaderInfo, sizeof d.ReaderInfo);
}

// The unused entry is selected, the model is empty, no mark is set, and the main-pad box is
// unchecked and disabled.
const SlotView kEmpty{QStringLiteral("미사용"), QString(), false, false, false, false, false, false};

} // namespace

// Each case opens the dialog with slot 1 set to c.live, picks one entry and checks slot 1's
// controls and working record, the message boxes, and that the live slot is untouched, since
// nothing is saved.
TEST_F(ConfigPortsTest, AChosenPortIsAskedAtOnce)
{
    // COM1 is a reader, COM2 a pad, COM3 answers only the initialisation, and COM4 is a link to
    // nothing.
    Attach(1, ReaderSim("####QXREADER0001", kReaderLetters));
    Attach(2, PadSim());
    Attach(3, InitOnlySim());
    Dangling(4);
    struct Case
    {
        const char* name;
        DeviceSlot live;  // slot 1 at open (port 0: none)
        QString entry;    // chosen in slot 1
        SlotView shown;   // slot 1 afterwards
        const char* box;  // nullptr: none
        int recordPort;   // the working record's port
        std::string info; // and its reader information ("" : not checked)
    };
    // Value-initialised, so Port is 0 and slot 1 is unconfigured at open.
    const DeviceSlot none{};
    // Both emptying cases start from a configured reader so the emptying can be seen; only the
    // failed probe raises a box, and its text must be the only one logged.
    const Case cases[] = {
        {"a certified reader: its number and marks, not the sign pad", none, "COM1",
         {"COM1", "####QXREADER0001", true, true, false, false, false, false}, nullptr, 1,
         InfoRecord("####QXREADER0001", kReaderLetters)},
        {"the sign pad: only Sign, and it becomes the sign pad", none, "COM2",
         {"COM2", QStringLiteral("서명패드"), false, false, false, true, true, true}, nullptr, 2, PadRecord()},
        {"a device answering only the initialisation is a sign pad", none, "COM3",
         {"COM3", QStringLiteral("서명패드"), false, false, false, true, true, true}, nullptr, 3, PadRecord()},
        {"nothing on the port: the slot is emptied", LiveReader(1), "COM4", kEmpty, "장치 검색 실패!!"_cp, 0,
         std::string(103, ' ')},
        {"the unused entry empties a configured slot", LiveReader(1), QStringLiteral("미사용"), kEmpty, nullptr, 0, std::string(103, ' ')},
    };
    // A screenshot is taken once, on the first case whose record ends on port 1, which is the
    // certified-reader case.
    bool shot = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared before each case so an earlier case's live slot does not carry over.
        ClearDeviceSlots();
        *GetDeviceSlot(1) = c.live;
        // Clears the box log so that BoxTexts holds only what this case raised.
        CStdMessageBox::ClearForTest();
        // A byte copy of the live slot taken before the dialog runs, compared with memcmp after it
        // closes.
        const DeviceSlot liveBefore = DeviceSlots[0];
        RunConfig([&](CConfigDlg& d) {
            // The answer is queued before Choose because the failure box is raised during the pick
            // itself.
            if (c.box)
                CStdMessageBox::SetNextAnswerForTest(IDOK);
            Choose(d, 1, c.entry);
            ExpectView(d, 1, c.shown);
            ExpectView(d, 2, kEmpty);
            const DeviceSlot& w = d.WorkingSlot(1);
            EXPECT_EQ(w.Port, c.recordPort);
            EXPECT_EQ(w.BaudRate, 38400);
            // MainPad stays 0 even in the pad cases where the main-pad box shows checked: at this
            // point the choice lives in the control, not in the working record.
            EXPECT_EQ(w.MainPad, 0);
            EXPECT_EQ(InfoOf(w), c.info);
            if (!shot && c.recordPort == 1) {
                // QX_SCREENSHOT_DIR is a build-time string; mkpath creates it if it is missing.
                ASSERT_TRUE(QDir().mkpath(QStringLiteral(QX_SCREENSHOT_DIR)));
                EXPECT_TRUE(d.grab().save(QStringLiteral(QX_SCREENSHOT_DIR "/config-after-probe.png")));
                shot = true;
            }
        });
        if (c.box)
            EXPECT_EQ(BoxTexts(), std::vector<std::string>{c.box});
        else
            EXPECT_TRUE(BoxTexts().empty());
        // the live slot is the dialog's only after a save
        EXPECT_EQ(std::memcmp(&DeviceSlots[0], &liveBefore, sizeof liveBefore), 0);
        // No override cursor may be left once the dialog closes, including on the failed probe.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
    // Fails if no case produced the screenshot.
    EXPECT_TRUE(shot);
}

// Records are placed with SetDeviceSlot, so nothing is probed. Going by the cases, a dedicated pad
// beats a reader with the sign mark, the earlier slot wins among equals, and with no sign mark the
// boxes are left as they were.
TEST_F(ConfigPortsTest, ChooseMainPad)
{
    const DeviceSlot reader = Record(1, "####QXREADER0001", kReaderLetters);
    const DeviceSlot signReader = Record(1, "####QXREADER0001", kReaderSignLetters);
    const DeviceSlot signReader2 = Record(2, "####QXREADER0002", kReaderSignLetters);
    // A dedicated pad is recognised here by a blank certificate number and a Sign-only mark
    // string.
    const DeviceSlot pad2 = Record(2, std::string(16, ' '), "00000S0000");
    const DeviceSlot pad3 = Record(3, std::string(16, ' '), "00000S0000");
    const DeviceSlot pad1 = Record(1, std::string(16, ' '), "00000S0000");
    const DeviceSlot none{};
    struct Case
    {
        const char* name;
        DeviceSlot records[3];
        std::vector<bool> before; // main-pad boxes before the choice
        std::vector<bool> after;
    };
    const Case cases[] = {
        {"a reader with the sign mark and a dedicated pad: the pad", {signReader, pad2, none}, {false, false, false},
         {false, true, false}},
        {"the reader with the sign mark alone", {signReader, none, none}, {false, false, false}, {true, false, false}},
        {"a reader without the mark and a pad in slot 3", {reader, none, pad3}, {false, false, false},
         {false, false, true}},
        {"two readers with the mark: the first", {signReader, signReader2, none}, {false, false, false},
         {true, false, false}},
        {"two pads: the first", {pad1, pad2, none}, {false, false, false}, {true, false, false}},
        {"a dedicated pad wins over an earlier checked reader", {signReader, none, pad3}, {true, false, false},
         {false, false, true}},
        {"no sign mark anywhere: nothing changes", {reader, none, none}, {true, false, false}, {true, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunConfig([&](CConfigDlg& d) {
            for (int slot = 1; slot <= 3; ++slot) {
                // Port 0 marks a case slot as absent, so that slot is left as the dialog opened
                // it.
                if (c.records[slot - 1].Port != 0)
                    d.SetDeviceSlot(slot, c.records[slot - 1]);
            }
            for (int slot = 1; slot <= 3; ++slot)
                d.ControlAs<QCheckBox>(CConfigDlg::IDC_MAINPAD[slot - 1])->setChecked(c.before[slot - 1]);
            d.ChooseMainPad();
            EXPECT_EQ(MainPads(d), c.after);
        });
    }
}

// Three candidates are given: ChooseMainPad picks the first, then clicks move the single check,
// and clicking the checked box unchecks it.
TEST_F(ConfigPortsTest, OneSignPadAtMost)
{
    const DeviceSlot pads[] = {Record(1, std::string(16, ' '), "00000S0000"),
                               Record(2, std::string(16, ' '), "00000S0000"),
                               Record(3, "####QXREADER0003", kReaderSignLetters)};
    RunConfig([&](CConfigDlg& d) {
        for (int slot = 1; slot <= 3; ++slot)
            d.SetDeviceSlot(slot, pads[slot - 1]);
        d.ChooseMainPad();
        EXPECT_EQ(MainPads(d), (std::vector<bool>{true, false, false}));
        // Click goes through the control as a user would, so the dialog's own handler enforces
        // exclusivity.
        const auto click = [&](int slot) { Click(d.Control(CConfigDlg::IDC_MAINPAD[slot - 1])); };
        click(3);
        EXPECT_EQ(MainPads(d), (std::vector<bool>{false, false, true}));
        click(2);
        EXPECT_EQ(MainPads(d), (std::vector<bool>{false, true, false}));
        // unchecking leaves no sign pad
        click(2);
        EXPECT_EQ(MainPads(d), (std::vector<bool>{false, false, false}));
    });
}

TEST_F(ConfigPortsTest, AutomaticSearch)
{
    // How the search dialog is ended: by OK after two devices are found, by OK after none are
    // found, or by being closed.
    enum class End { FoundTwo, FoundNone, Cancelled };
    struct Case
    {
        const char* name;
        End end;
        SlotView views[3];
    };
    const SlotView reader{QStringLiteral("COM1"), QStringLiteral("####QXREADER0001"), true, true, false, false,
                          false, false};
    const SlotView pad{QStringLiteral("COM2"), QStringLiteral("서명패드"), false, false, false, true, true, true};
    const SlotView liveReader{QStringLiteral("COM3"), QStringLiteral("####QXREADER0001"), true, true, false, false,
                              false, false};
    const Case cases[] = {
        {"two found: slots 1 and 2, slot 3 unused", End::FoundTwo, {reader, pad, kEmpty}},
        {"OK with nothing found: all three unused", End::FoundNone, {kEmpty, kEmpty, kEmpty}},
        {"cancelled: nothing changes", End::Cancelled, {liveReader, kEmpty, kEmpty}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no simulations and no links, so a run cannot see devices left by
        // the previous case.
        StopSims();
        ClearDevices();
        // FoundNone attaches nothing, so the search can only report none.
        if (c.end != End::FoundNone) {
            Attach(1, ReaderSim("####QXREADER0001", kReaderLetters));
            Attach(2, PadSim());
        }
        // the live reader's port stays listed but answers nothing now
        Dangling(3);
        ClearDeviceSlots();
        *GetDeviceSlot(1) = LiveReader(3);
        RunConfig([&](CConfigDlg& d) {
            bool searched = false;
            // The timer fires while Click is running the search dialog, acting on it in 10 ms
            // ticks; it is stopped once Click returns.
            QTimer driver;
            QObject::connect(&driver, &QTimer::timeout, [&] {
                auto* search = d.findChild<CPortSearchDlg*>();
                // Ticks are ignored until the search dialog exists, is visible and is idle, so
                // nothing is pressed mid-search.
                if (!search || !search->isVisible() || search->IsSearching())
                    return;
                // Closing before any search is the cancel path.
                if (c.end == End::Cancelled) {
                    search->close();
                    return;
                }
                // The first idle tick starts the search; later ticks wait for one of the two
                // result messages and then press OK.
                if (!searched) {
                    search->SearchButton()->click();
                    searched = true;
                    return;
                }
                const QString msg = search->MessageText();
                if (msg.contains(QStringLiteral("검색 되었습니다")) || msg.contains(QStringLiteral("없습니다")))
                    search->OkButton()->click();
            });
            driver.start(10);
            Click(d.Control(CConfigDlg::IDC_AUTO_SEARCH));
            driver.stop();
            for (int slot = 1; slot <= 3; ++slot)
                ExpectView(d, slot, c.views[slot - 1]);
            if (c.end == End::FoundTwo) {
                EXPECT_EQ(d.WorkingSlot(1).Port, 1);
                EXPECT_EQ(InfoOf(d.WorkingSlot(1)), InfoRecord("####QXREADER0001", kReaderLetters));
                EXPECT_EQ(d.WorkingSlot(2).Port, 2);
                EXPECT_EQ(InfoOf(d.WorkingSlot(2)), PadRecord());
            }
            if (c.end != End::Cancelled) {
                // FoundTwo checks only slot 3 here, since slots 1 and 2 were checked above;
                // FoundNone checks all three slots.
                for (int slot = (c.end == End::FoundTwo ? 3 : 1); slot <= 3; ++slot) {
                    EXPECT_EQ(d.WorkingSlot(slot).Port, 0);
                    EXPECT_EQ(InfoOf(d.WorkingSlot(slot)), std::string(103, ' '));
                }
            } else {
                // When cancelled, the working slot 1 is still byte-equal to the live slot.
                EXPECT_EQ(std::memcmp(&d.WorkingSlot(1), &DeviceSlots[0], sizeof(DeviceSlot)), 0);
            }
        });
        // No path of the search raises a message box.
        EXPECT_TRUE(BoxTexts().empty());
    }
}

// Toggling the anti-cancel box asks for the settings password; only a right password flips it,
// once per entry, while a wrong password, Cancel or closing leaves it as it was.
TEST_F(ConfigPortsTest, AntiCancelFlipsOncePerRightPassword)
{
    const char* const key = "0a1b2c3d4e5f60718293a4b5c6d7e8f9";
    // A 32-character key is stored under the secure key first; GetSettingsPassword then gives the
    // password that this test treats as right.
    ASSERT_EQ(GFSetRegString(REG_SZ, kRegKeySecure, kRegConfigPwKey, key, 32, 1), 1);
    char digits[CPasswordInputDlg::kPasswordLen + 1];
    ASSERT_TRUE(CPasswordInputDlg::GetSettingsPassword(digits));
    const std::string today(digits);
    std::string wrong = today;
    // The third digit is changed, with 9 wrapping to 0, so the wrong entry has the same length and
    // is still all digits.
    wrong[2] = wrong[2] == '9' ? '0' : static_cast<char>(wrong[2] + 1);
    // each step: what the operator does in the password dialog, and the box afterwards
    enum class Act { Right, Wrong, Cancel, Close };
    struct Step
    {
        Act act;
        bool checked;
    };
    // Traced from checked: Right unchecks it, Cancel and Wrong keep it unchecked, Right checks it,
    // Close keeps it checked, and Right unchecks it again.
    const Step steps[] = {{Act::Right, false}, {Act::Cancel, false}, {Act::Wrong, false},
                          {Act::Right, true},  {Act::Close, true},   {Act::Right, false}};
    RunConfig([&](CConfigDlg& d) {
        QCheckBox* box = d.ControlAs<QCheckBox>(CConfigDlg::IDC_ANTI_CANCEL);
        ASSERT_TRUE(box->isChecked()); // ANTICANKIND 1 on a fresh installation
        for (const Step& s : steps) {
            // The step's index in steps labels any failure.
            SCOPED_TRACE(static_cast<int>(&s - steps));
            QTimer driver;
            bool typed = false;
            QObject::connect(&driver, &QTimer::timeout, [&] {
                auto* pw = d.findChild<CPasswordInputDlg*>();
                // typed makes each step act only once, even though the timer keeps firing until
                // Click returns.
                if (!pw || !pw->IsRunning() || typed)
                    return;
                typed = true;
                switch (s.act) {
                case Act::Right:
                case Act::Wrong:
                    pw->EntryControl()->setText(QString::fromStdString(s.act == Act::Right ? today : wrong));
                    // Queued before the OK click so that any box the click raises is answered at
                    // once.
                    CStdMessageBox::SetNextAnswerForTest(IDOK);
                    pw->OkButton()->click();
                    // After a wrong entry the password dialog is still running here, so Cancel
                    // ends it.
                    if (s.act == Act::Wrong)
                        pw->CancelButton()->click();
                    break;
                case Act::Cancel:
                    pw->CancelButton()->click();
                    break;
                case Act::Close:
                    pw->close();
                    break;
                }
            });
            driver.start(10);
            Click(box);
            driver.stop();
            EXPECT_TRUE(typed);
            EXPECT_EQ(box->isChecked(), s.checked);
        }
    });
    // Removes the stored key so later tests do not see it.
    qx::SettingsStore::Process().DeleteValue(kRegKeySecure, kRegConfigPwKey);
}
