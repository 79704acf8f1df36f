// The device search against simulated devices on pseudo-terminals linked into the devices folder,
// through the real serial port code: the probe of one port on a dialog that is never shown, and
// the dialog's search with its buttons, edits and message line.
#include "relay/devices/PortSearchDlg.h"

#include "platform/Clock.h"
#include "platform/CpLiteral.h"
#include "relay/core/EnvRegConfig.h"
#include "shared/ui/MFCButtonEx.h"
#include "tests/fixtures/Pump.h"
#include "tests/relay/devices/ProbeSims.h"
#include "tests/relay/jobs/JobTestSupport.h"
#include "tools/sim/DeviceSim.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using jobtest::WhenReady;
using qx::devtest::InfoRecord;
using qx::devtest::PadRecord;
using qx::devtest::PadSim;
using qx::devtest::ReaderSim;
using qx::sim::DeviceSim;

namespace fs = std::filesystem;

namespace {

// What a probe makes of a record of blanks: the reader's record completed, or the pad's letters
// (PadRecord).
std::string Completed(const std::string& certNo, const std::string& letters)
{
    // InfoRecord lays out 103 blanks with the certification number at 0 and the letters from
    // offset 39, so each expected record must match what the probe writes byte for byte.
    return InfoRecord(certNo, letters);
}

// Each test attaches its own simulators under the devices folder, and TearDown empties that
// folder, so no COM entry carries over to the next test.
class PortSearchDlgTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv("QX_TIME_SCALE", "0.2", 1);
        qx::SetFixedNowLocal(2026, 12, 15, 9, 30, 0);
        EnvRegConfig.KEY_EVNET = 0;
        // no port of the machine itself joins the list
        m_sysfs = fs::path(std::getenv("QX_DEVICES")).parent_path() / "sysfs-empty";
        // create_directories does nothing when the folder already exists, so every SetUp reuses
        // the same empty sysfs folder.
        fs::create_directories(m_sysfs);
        ::setenv("QX_SYSFS", m_sysfs.c_str(), 1);
    }
    void TearDown() override
    {
        // Simulators are stopped before the vector releases them.
        for (auto& [com, sim] : m_sims)
            sim->Stop();
        m_sims.clear();
        // Removes every entry, including the links made by Dangling; fs::remove on a link deletes
        // the link, not its missing target.
        for (const auto& e : fs::directory_iterator(std::getenv("QX_DEVICES")))
            fs::remove(e.path());
        qx::ResetClock();
    }

    // EXPECT rather than ASSERT: a simulator that fails to start is still stored, so TearDown
    // stops it. The returned reference stays valid after later emplace_backs because the simulator
    // lives on the heap, not in the vector.
    DeviceSim& Attach(int com, std::unique_ptr<DeviceSim> sim)
    {
        EXPECT_TRUE(sim->Start(com));
        m_sims.emplace_back(com, std::move(sim));
        return *m_sims.back().second;
    }
    // Returns the first simulator on that COM number, or nullptr; callers dereference it directly,
    // so the port must have been attached.
    DeviceSim* SimAt(int com)
    {
        for (auto& [c, sim] : m_sims)
            if (c == com)
                return sim.get();
        return nullptr;
    }
    // The COMn entry exists in the folder but cannot be opened, which is the case of a port listed
    // with no device behind it.
    static void Dangling(int com)
    {
        fs::create_symlink("/dev/qx-no-such-device",
                           fs::path(std::getenv("QX_DEVICES")) / ("COM" + std::to_string(com)));
    }

    // Five ports: a reader on COM1, a link to nothing as COM2, a pad on COM3, a reader without
    // letters on COM4, a reader on COM5.
    void FivePorts()
    {
        Attach(1, ReaderSim("####QXREADER0001", "IN0000CE00"));
        Dangling(2);
        Attach(3, PadSim());
        // The probe must complete this empty letter field; FoundRecordsOfTheFirstSearch expects it
        // as I00000CE00.
        Attach(4, ReaderSim("####QXREADER0004", ""));
        Attach(5, ReaderSim("####QXREADER0005", "I00000CE00"));
    }

    // The search counts as ended once it is no longer running and the message line shows neither
    // the first prompt nor the in-progress text.
    static bool SearchEnded(const CPortSearchDlg& dlg)
    {
        return !dlg.IsSearching() && dlg.MessageText() != QStringLiteral("자동 검색 버튼을 클릭해주세요") &&
               !dlg.MessageText().contains(QStringLiteral("확인중"));
    }

    fs::path m_sysfs;
    std::vector<std::pair<int, std::unique_ptr<DeviceSim>>> m_sims;
};

// Copies the whole fixed array by its size, blanks included, rather than stopping at a NUL.
std::string InfoOf(const DeviceSlot& d)
{
    return std::string(d.ReaderInfo, sizeof d.ReaderInfo);
}

} // namespace

TEST_F(PortSearchDlgTest, ProbeOfOnePortOnANeverShownDialog)
{
    Attach(1, ReaderSim("####QXREADER0001", "IN0000CE00"));
    Attach(2, ReaderSim("####QXREADER0002", ""));
    Attach(3, ReaderSim("TDR-R210########", ""));
    Attach(4, ReaderSim("####JSF-2400####", ""));
    Attach(5, PadSim());
    qx::sim::DeviceReply silence;
    silence.fault = qx::sim::DeviceFault::Silence;
    // Silence on "init" keeps COM6 from answering the initialisation, so the probe fails and
    // leaves the record as it was.
    Attach(6, ReaderSim("####QXREADER0006", "IN0000CE00")).SetReply("init", silence);
    Dangling(7);
    struct Case
    {
        const char* name;
        int port;
        int result;
        std::string record;
    };
    // The letters are split to show their positions from offset 39: IC and four zeros for 39–43,
    // then sign pad and certified at 44–45, then card event, kiosk and reserved at 46–48. The
    // kiosk model gets K at 47 and no card event; the JSF model gets S at 44.
    const Case cases[] = {
        {"reader with letters: as it reports", 1, 1, Completed("####QXREADER0001", "IN0000CE00")},
        {"reader without letters: certified IC reader", 2, 1,
         Completed("####QXREADER0002", "I0000"
                                       "0C"
                                       "E00")},
        {"kiosk model", 3, 1,
         Completed("TDR-R210########", "I0000"
                                       "0C"
                                       "0K0")},
        {"sign-pad model", 4, 1,
         Completed("####JSF-2400####", "I0000"
                                       "SC"
                                       "E00")},
        {"initialisation only: a sign pad", 5, 1, PadRecord()},
        {"silent device: unchanged", 6, 0, std::string(103, ' ')},
        {"link to nothing: unchanged", 7, 0, std::string(103, ' ')},
        {"no entry, no port: unchanged", 9, 0, std::string(103, ' ')},
    };
    // CheckPortDevice is called on a const dialog that is never shown.
    const CPortSearchDlg dlg;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char record[103];
        // Blanks first, so an unchanged record compares equal to the 103 spaces in the failing
        // cases.
        std::memset(record, ' ', sizeof record);
        EXPECT_EQ(dlg.CheckPortDevice(record, c.port), c.result);
        EXPECT_EQ(std::string(record, sizeof record), c.record);
    }
    EXPECT_FALSE(dlg.isVisible());
    // The probe must leave no override cursor behind.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(PortSearchDlgTest, SearchFindsThreeThenFewer)
{
    FivePorts();
    CPortSearchDlg dlg;
    int searches = 0;
    bool secondClickIgnored = false;
    bool restarted = false;
    QTimer driver;
    // DoModal blocks, so this 10 ms timer drives the dialog from inside the modal loop and acts on
    // what it sees at each tick.
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (!dlg.isVisible())
            return;
        if (searches == 0) {
            EXPECT_EQ(dlg.MessageText(), QStringLiteral("자동 검색 버튼을 클릭해주세요"));
            dlg.SearchButton()->click();
            ++searches;
            return;
        }
        // While a search runs, the only step is one extra click, which must start nothing.
        if (dlg.IsSearching()) {
            if (!secondClickIgnored) {
                // a second click during the search starts nothing; the buttons look inactive
                EXPECT_EQ(dlg.SearchButton()->CurrentFaceColor(), QColor(230, 230, 230));
                dlg.SearchButton()->click();
                secondClickIgnored = true;
            }
            return;
        }
        // Three finds: COM2's dangling link is skipped, and the test expects the search to stop
        // after three, so COM5 is never opened.
        if (searches == 1 && SearchEnded(dlg)) {
            EXPECT_EQ(dlg.MessageText(), QStringLiteral("3대의 장치가 검색 되었습니다."));
            const QString ports[] = {QStringLiteral("COM1"), QStringLiteral("COM3"), QStringLiteral("COM4")};
            const QString models[] = {QStringLiteral("####QXREADER0001"), QStringLiteral("서명패드"),
                                      QStringLiteral("####QXREADER0004")};
            for (int n = 1; n <= 3; ++n) {
                EXPECT_EQ(dlg.PortText(n), ports[n - 1]);
                EXPECT_EQ(dlg.ModelText(n), models[n - 1]);
            }
            // This colour marks the button as active again, unlike the grey seen during the
            // search.
            EXPECT_EQ(dlg.SearchButton()->CurrentFaceColor(), QColor(9, 122, 192));
            ASSERT_TRUE(QDir().mkpath(QStringLiteral(QX_SCREENSHOT_DIR)));
            EXPECT_TRUE(dlg.grab().save(QStringLiteral(QX_SCREENSHOT_DIR "/port-search.png")));
            // the pad and the last reader go away: the second search finds two
            SimAt(3)->Stop();
            SimAt(4)->Stop();
            SimAt(5)->Stop();
            dlg.SearchButton()->click();
            ++searches;
            restarted = true;
            return;
        }
        // Size below three tells the second search's result apart from the three rows still shown
        // from the first.
        if (searches == 2 && SearchEnded(dlg) && dlg.FoundDevices().size() < 3) {
            EXPECT_EQ(dlg.MessageText(), QStringLiteral("1대의 장치가 검색 되었습니다."));
            EXPECT_EQ(dlg.PortText(1), QStringLiteral("COM1"));
            for (int n = 2; n <= 3; ++n) {
                EXPECT_EQ(dlg.PortText(n), QString());
                EXPECT_EQ(dlg.ModelText(n), QString());
            }
            // OK ends DoModal with IDOK.
            dlg.OkButton()->click();
        }
    });
    driver.start(10);
    EXPECT_EQ(dlg.DoModal(), IDOK);
    driver.stop();
    EXPECT_TRUE(secondClickIgnored);
    EXPECT_TRUE(restarted);
    ASSERT_EQ(dlg.FoundDevices().size(), 1u);
    EXPECT_EQ(dlg.FoundDevices()[0].Port, 1);
    // the fifth port was never opened: its device saw nothing in the first search
    EXPECT_TRUE(SimAt(5)->Received().empty());
    // After three simulators stop, only COM1 and the dangling COM2 remain named in the devices
    // folder.
    EXPECT_EQ(dlg.PortNames(), (std::vector<std::string>{"COM1", "COM2"}));
}

TEST_F(PortSearchDlgTest, FoundRecordsOfTheFirstSearch)
{
    FivePorts();
    CPortSearchDlg dlg;
    // The search is clicked once the dialog is visible, and OK is clicked once the search is
    // running.
    WhenReady click([&] { return dlg.isVisible(); }, [&] { dlg.SearchButton()->click(); });
    // "확인" during the search takes effect when the search returns
    WhenReady ok([&] { return dlg.IsSearching(); }, [&] { dlg.OkButton()->click(); });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    // A reference into the dialog's list, valid while dlg lives.
    const auto& found = dlg.FoundDevices();
    ASSERT_EQ(found.size(), 3u);
    const struct
    {
        int port;
        std::string info;
    } expected[] = {{1, Completed("####QXREADER0001", "IN0000CE00")},
                    {3, PadRecord()},
                    {4, Completed("####QXREADER0004", "I00000CE00")}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(found[i].Port, expected[i].port);
        // Apart from port and record, every found slot carries the same fixed values.
        EXPECT_EQ(found[i].BaudRate, 38400);
        EXPECT_EQ(found[i].MainPad, 0);
        EXPECT_EQ(found[i].IntegrityDone, 0);
        EXPECT_EQ(found[i].IntegrityResult, 1);
        EXPECT_EQ(found[i].KeyExchangeDone, 1);
        EXPECT_EQ(found[i].ReaderInfoReceived, 0);
        EXPECT_EQ(InfoOf(found[i]), expected[i].info);
    }
    EXPECT_TRUE(SimAt(5)->Received().empty());
}

TEST_F(PortSearchDlgTest, OkBeforeASearchAndKeys)
{
    Attach(12, ReaderSim("####QXREADER0012", "IN0000CE00"));
    struct Case
    {
        const char* name;
        bool search;
        int expectedFound;
    };
    // The first case clicks OK with no search and expects nothing found; the second checks that a
    // two-digit name maps to port 12.
    const Case cases[] = {{"OK at once: nothing", false, 0}, {"COM12 is port 12", true, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPortSearchDlg dlg;
        bool keysSent = false;
        QTimer driver;
        QObject::connect(&driver, &QTimer::timeout, [&] {
            // Ticks during a search do nothing, so OK is never clicked mid-search here.
            if (!dlg.isVisible() || dlg.IsSearching())
                return;
            if (!keysSent) {
                // Enter, Esc and Space end nothing
                for (int key : {Qt::Key_Return, Qt::Key_Escape, Qt::Key_Space}) {
                    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
                    QApplication::sendEvent(&dlg, &press);
                }
                keysSent = true;
                if (c.search)
                    dlg.SearchButton()->click();
                return;
            }
            // Without a search OK comes on the tick after the keys; with one, it waits for
            // SearchEnded.
            if (!c.search || SearchEnded(dlg))
                dlg.OkButton()->click();
        });
        driver.start(10);
        EXPECT_EQ(dlg.DoModal(), IDOK);
        EXPECT_TRUE(keysSent);
        ASSERT_EQ(static_cast<int>(dlg.FoundDevices().size()), c.expectedFound);
        if (c.expectedFound == 1) {
            EXPECT_EQ(dlg.FoundDevices()[0].Port, 12);
            EXPECT_EQ(dlg.PortText(1), QStringLiteral("COM12"));
        }
    }
}
