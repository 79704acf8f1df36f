// The settings dialog on its real controls, driven from inside its modal run: what it shows for the
// stored settings, the keys and boxes it ignores, the save's checks (nothing stored, nothing live
// changed), a passing save (stored values with their types, the device keys, the live slots' state
// words, the log threshold and the message box's size class), and a save the store refuses.
#include "relay/operator/ConfigDlg.h"

#include "platform/Clock.h"
#include "platform/CpLiteral.h"
#include "platform/Paths.h"
#include "platform/SettingsStore.h"
#include "relay/core/DeviceSlot.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Log.h"
#include "relay/core/Settings.h"
#include "shared/common/RegistryFn.h"
#include "shared/ui/MFCButtonEx.h"
#include "shared/ui/QXMessageBox.h"
#include "shared/ui/StdMessageBox.h"
#include "tests/fixtures/TestEnv.h"
#include "tests/relay/operator/OperatorTestSupport.h"
#include "tests/shared/ui/UiTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace qx {
// Failures show a value's type and bytes.
void PrintTo(const RegValue& v, std::ostream* os)
{
    *os << "type " << v.type << " [";
    // gtest finds this PrintTo through the qx namespace, so a failed RegValue comparison prints
    // the type and each data byte as a number.
    for (unsigned char c : v.data)
        *os << ' ' << static_cast<int>(c);
    *os << " ]";
}
} // namespace qx

namespace fs = std::filesystem;
using operatortest::BoxTexts;
using operatortest::RunConfig;
using operatortest::SlotWith;
using uitest::Click;
using uitest::kStillRunning;

namespace {

// Root of the keys the dialog writes. INFO holds the settings, and DEVICEINFO1 to 3 hold one slot
// each.
const std::string kProduct = "SOFTWARE\\PEXON\\VELAPOSSECUREDM";
const std::string kInfo = kProduct + "\\INFO";
std::string DeviceKey(int slot)
{
    return kProduct + "\\DEVICEINFO" + std::to_string(slot);
}

// A device record as the layout gives it: certification number 16, software version 10, serial
// number 10, key version 2, key request 1, capability letters from 39 (IC, NFC, QR, 2 reserved,
// sign pad, certified, card event, kiosk, reserved).
DeviceSlot Device(int port, const std::string& certNo, const std::string& letters)
{
    // The 103-byte record starts blank. The serial is "SN", six bytes of the certification number
    // from offset 10 and "00": "####QXREADER0002" gives "SNER000200", the SERIALNO the passing
    // save expects.
    std::string r(103, ' ');
    r.replace(0, 16, certNo);
    r.replace(16, 10, "QXR1000001");
    r.replace(26, 10, "SN" + certNo.substr(10, 6) + "00");
    r.replace(36, 3, "01N");
    // An empty `letters` leaves the capability bytes blank, as the unused slot in
    // RefusedSaveChangesNothing needs.
    r.replace(39, letters.size(), letters);
    return SlotWith(port, r);
}
DeviceSlot Reader(int port, const std::string& certNo = "####QXREADER0001")
{
    // Capability letters: IC "I", NFC "N", certified "C" and card event "E", with no sign pad.
    return Device(port, certNo, "IN0000CE00");
}
DeviceSlot Pad(int port)
{
    // Only the sign-pad letter "S" at index 5 is set and the certification number is blank. The
    // save refuses this because no IC reader remains.
    return Device(port, std::string(16, ' '), "00000S0000");
}
// As loaded at start: the state words of a freshly loaded slot.
DeviceSlot Live(DeviceSlot s)
{
    // Integrity not done, result passed, key exchange done and no reader info.
    // PassingSaveWritesThenGoesLive expects a newly configured reader to get these same words.
    s.IntegrityDone = 0;
    s.IntegrityResult = kIntegrityPassed;
    s.KeyExchangeDone = 1;
    s.ReaderInfoReceived = 0;
    return s;
}

// Every value of the keys the dialog writes, exactly as stored.
using Snapshot = std::map<std::string, std::vector<std::pair<std::string, qx::RegValue>>>;
Snapshot StoreSnapshot()
{
    // INFO and all three device keys are read, so a comparison with an earlier snapshot catches
    // any value written, changed or added by a save.
    Snapshot snap;
    for (const std::string& key : {kInfo, DeviceKey(1), DeviceKey(2), DeviceKey(3)}) {
        std::vector<qx::RegNamedValue> values;
        qx::SettingsStore::Process().EnumValues(key, values);
        for (const auto& v : values)
            snap[key].emplace_back(v.name, v.value);
    }
    return snap;
}

qx::RegValue Stored(const std::string& key, const std::string& name)
{
    // A value that cannot be read leaves the default RegValue, which matches no expected type and
    // bytes.
    qx::RegValue v;
    qx::SettingsStore::Process().QueryValue(key, name, v);
    return v;
}
qx::RegValue Dword(DWORD n)
{
    // The four bytes are little-endian: Dword(14) is 14, 0, 0, 0, and 0xFFFFFFFF is four 0xFF
    // bytes, the pattern of -1.
    std::string data(4, '\0');
    for (int i = 0; i < 4; ++i)
        data[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    return {REG_DWORD, data};
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ConfigDlgTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fixed clock puts the log in a file whose name the test knows, which
        // PassingSaveWritesThenGoesLive reads back.
        qx::SetFixedNowLocal(2026, 12, 15, 9, 30, 0);
        // ports COM1 to COM4, none of the machine's own
        m_devices = std::getenv("QX_DEVICES");
        // The device directory is emptied and filled with COM1 to COM4. The links point at a path
        // that does not exist, so the dialog lists four ports that none of the tests can open.
        for (const auto& e : fs::directory_iterator(m_devices))
            fs::remove(e.path());
        for (int n = 1; n <= 4; ++n)
            fs::create_symlink("/dev/qx-no-such-device", fs::path(m_devices) / ("COM" + std::to_string(n)));
        operatortest::NoMachinePorts(m_devices);

        // a fresh installation
        operatortest::FreshSettings("QXVelaBroker");
        // The slots are cleared and reloaded from the fresh settings before each test writes the
        // slots it needs.
        ClearDeviceSlots();
        LoadDeviceSlots();
        // Threshold 30 is the INFO level. The tests later expect 40 after DEBUG and 50 after
        // TRACE.
        SetLogThreshold(30);
        CQXMessageBox::SetScreenInfo(0);
        CStdMessageBox::ClearForTest();
    }
    void TearDown() override
    {
        CStdMessageBox::ClearForTest();
        ClearDeviceSlots();
        qx::ResetClock();
    }

    // Overwrites the live slot in place, the same state a load at start would leave.
    static void SetLive(int slot, const DeviceSlot& s) { *GetDeviceSlot(slot) = s; }

    // The row loop in StoredValueShownThenSaved tells a list from a box by this returning null for
    // a control that is not a combo box.
    static QComboBox* List(CConfigDlg& d, int id) { return d.ControlAs<QComboBox>(id); }
    static QCheckBox* Box(CConfigDlg& d, int id) { return d.ControlAs<QCheckBox>(id); }
    static QLineEdit* Edit(CConfigDlg& d, int id) { return d.ControlAs<QLineEdit>(id); }
    static QRadioButton* Radio(CConfigDlg& d, int id) { return d.ControlAs<QRadioButton>(id); }
    static void Save(CConfigDlg& d) { Click(d.Control(CConfigDlg::IDC_SAVE)); }
    static void Select(CConfigDlg& d, int id, const QString& text)
    {
        QComboBox* list = List(d, id);
        // A null text clears the selection (index -1). A text not in the list also gives -1
        // through findText.
        list->setCurrentIndex(text.isNull() ? -1 : list->findText(text));
    }

    std::string m_devices;
};

} // namespace

TEST_F(ConfigDlgTest, FreshInstallationView)
{
    SetLive(1, Live(Reader(1)));
    // Nothing closes the dialog inside the lambda, so the run ends still open.
    const int result = RunConfig([&](CConfigDlg& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("환경설정"));
        EXPECT_TRUE(d.windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_EQ(d.palette().color(QPalette::Window), QColor(245, 245, 245));
        for (int id : {CConfigDlg::IDC_SAVE, CConfigDlg::IDC_AUTO_SEARCH}) {
            auto* button = d.ControlAs<CMFCButtonEx>(id);
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->CurrentFaceColor(), QColor(9, 122, 192));
            EXPECT_EQ(button->CurrentTextColor(), QColor(255, 255, 255));
        }
        EXPECT_EQ(d.ControlAs<CMFCButtonEx>(CConfigDlg::IDC_SAVE)->text(), QStringLiteral("저장"));
        EXPECT_EQ(d.ControlAs<CMFCButtonEx>(CConfigDlg::IDC_AUTO_SEARCH)->text(), QStringLiteral("장치 자동 검색"));

        // the fixed lists in their order
        const struct
        {
            int id;
            QStringList entries;
            QString shown;
        } lists[] = {
            {CConfigDlg::IDC_LOG_SAVE, {QStringLiteral("1주"), QStringLiteral("2주"), QStringLiteral("3주"), QStringLiteral("1개월")}, QStringLiteral("1주")},
            {CConfigDlg::IDC_LOG_LEVEL, {"TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "FATAL"}, "INFO"},
            {CConfigDlg::IDC_SCREEN, {"1024 * 768", "1280 * 1024", "1080 * 1920", QStringLiteral("1080 * 1920 확장")}, "1024 * 768"},
            {CConfigDlg::IDC_CARD_WAIT, {QStringLiteral("15초"), QStringLiteral("30초"), QStringLiteral("45초"), QStringLiteral("60초"), QStringLiteral("120초"), QStringLiteral("180초")}, QStringLiteral("30초")},
            {CConfigDlg::IDC_DISP_TIME, {QStringLiteral("15초"), QStringLiteral("30초"), QStringLiteral("45초"), QStringLiteral("계속")}, QStringLiteral("15초")},
        };
        for (const auto& l : lists) {
            SCOPED_TRACE(l.id);
            QComboBox* list = List(d, l.id);
            ASSERT_NE(list, nullptr);
            QStringList entries;
            for (int i = 0; i < list->count(); ++i)
                entries << list->itemText(i);
            EXPECT_EQ(entries, l.entries);
            EXPECT_EQ(list->currentText(), l.shown);
            // Every entry is visible when the list opens, without scrolling.
            EXPECT_EQ(list->maxVisibleItems(), l.entries.size());
        }
        // The notice time list stays disabled until box 1015 is checked, as
        // KeysAndDisplayOnlyBoxesChangeNothing shows.
        EXPECT_FALSE(List(d, CConfigDlg::IDC_DISP_TIME)->isEnabled());

        for (int id : {1009, 1010, 1018, 1019, 1014, 1012, 1022}) {
            SCOPED_TRACE(id);
            EXPECT_TRUE(Box(d, id)->isChecked());
        }
        for (int id : {1011, 1016, 1015, 1017, 1013, 1058, 1023}) {
            SCOPED_TRACE(id);
            EXPECT_FALSE(Box(d, id)->isChecked());
        }
        EXPECT_FALSE(Box(d, 1017)->isEnabled());
        EXPECT_EQ(Edit(d, 1059)->text(), QString::fromStdString(qx::HomeDir() + "PEXON_Sign.bmp"));
        EXPECT_TRUE(Radio(d, 1097)->isChecked());
        EXPECT_FALSE(Radio(d, 1098)->isChecked());
        // The HTTP radios and ports stay disabled until box 1023 is checked.
        for (int id : {1097, 1098, 1082, 1081}) {
            SCOPED_TRACE(id);
            EXPECT_FALSE(d.Control(id)->isEnabled());
        }
        EXPECT_EQ(Edit(d, 1082)->text(), QStringLiteral("6443"));
        EXPECT_EQ(Edit(d, 1081)->text(), QStringLiteral("6444"));
        EXPECT_EQ(Edit(d, 1021)->text(), QStringLiteral("11721"));
        EXPECT_EQ(Edit(d, 1020)->text(), QString::fromLatin1(EnvRegConfig.SERVER_IP));
        for (int id : {1020, 1021, 1059, 1082, 1081})
            EXPECT_TRUE(Edit(d, id)->isReadOnly());

        // the configured reader's slot and the two empty ones
        EXPECT_EQ(List(d, 1060)->itemText(0), QStringLiteral("미사용"));
        // The first entry marks a slot as unused. Slot 1 shows COM1 because its live slot holds
        // port 1.
        EXPECT_EQ(List(d, 1060)->currentText(), QStringLiteral("COM1"));
        EXPECT_EQ(List(d, 1061)->currentText(), QStringLiteral("미사용"));
        EXPECT_EQ(Edit(d, 1062)->text(), QStringLiteral("####QXREADER0001"));

        // every control inside its group, wide enough for its text, and clear of its neighbours
        operatortest::SaveCheckedFormScreenshot(d, "settings-dialog.png", QStringLiteral("장치 자동 검색"));
    });
    EXPECT_EQ(result, kStillRunning);
}

TEST_F(ConfigDlgTest, StoredValueShownThenSaved)
{
    // "box" rows show "checked"/"unchecked"; the radio pair "https", "http" or "none".
    struct Row
    {
        const char* name;
        std::function<void(EnvRegRecord&)> store;
        int id;
        QString shown;
        const char* value;
        qx::RegValue saved;
    };
    // LOG_LEVEL takes at most 5 characters plus the terminator, so the stored words are five
    // letters long, "INFOM" and "WARNI" among them.
    const auto word = [](const char* w) { return [w](EnvRegRecord& c) { std::snprintf(c.LOG_LEVEL, 6, "%s", w); }; };
    // REG_SZ data includes the terminating NUL byte.
    const auto sz = [](const char* text) { return qx::RegValue{REG_SZ, std::string(text) + '\0'}; };
    // Values outside a list fall back to its default and save that default. For example, LOG_SAVE
    // 10 shows "1주" and saves 7, CARDWAITTIME 90 saves 30, and DISPTIME 20 saves 15. Screen and
    // HTTP kinds out of range show no selection and save 0xFFFFFFFF. Any nonzero PDMAEXEC checks
    // the box and saves 99, and SOLOPAYMENT 2 saves 1.
    const Row rows[] = {
        {"log days 14", [](EnvRegRecord& c) { c.LOG_SAVE = 14; }, 1035, QStringLiteral("2주"), "LOG_SAVE", Dword(14)},
        {"log days 21", [](EnvRegRecord& c) { c.LOG_SAVE = 21; }, 1035, QStringLiteral("3주"), "LOG_SAVE", Dword(21)},
        {"log days 31", [](EnvRegRecord& c) { c.LOG_SAVE = 31; }, 1035, QStringLiteral("1개월"), "LOG_SAVE", Dword(31)},
        {"log days other", [](EnvRegRecord& c) { c.LOG_SAVE = 10; }, 1035, QStringLiteral("1주"), "LOG_SAVE", Dword(7)},
        {"level TRACE", word("TRACE"), 1032, "TRACE", "LOG_LEVEL", sz("TRACE")},
        {"level DEBUG", word("DEBUG"), 1032, "DEBUG", "LOG_LEVEL", sz("DEBUG")},
        {"level INFOM", word("INFOM"), 1032, "INFO", "LOG_LEVEL", sz("INFOM")},
        {"level WARNI", word("WARNI"), 1032, "WARNING", "LOG_LEVEL", sz("WARNI")},
        {"level ERROR", word("ERROR"), 1032, "ERROR", "LOG_LEVEL", sz("ERROR")},
        {"level FATAL", word("FATAL"), 1032, "FATAL", "LOG_LEVEL", sz("FATAL")},
        {"level other", word("INFO"), 1032, "INFO", "LOG_LEVEL", sz("INFOM")},
        {"screen 3", [](EnvRegRecord& c) { c.SCREENINFO = 3; }, 1031, QStringLiteral("1080 * 1920 확장"), "SCREENINFO", Dword(3)},
        {"screen 7: none", [](EnvRegRecord& c) { c.SCREENINFO = 7; }, 1031, "", "SCREENINFO", Dword(0xFFFFFFFF)},
        {"card wait 15", [](EnvRegRecord& c) { c.CARDWAITTIME = 15; }, 1036, QStringLiteral("15초"), "CARDWAITTIME", Dword(15)},
        {"card wait 45", [](EnvRegRecord& c) { c.CARDWAITTIME = 45; }, 1036, QStringLiteral("45초"), "CARDWAITTIME", Dword(45)},
        {"card wait 60", [](EnvRegRecord& c) { c.CARDWAITTIME = 60; }, 1036, QStringLiteral("60초"), "CARDWAITTIME", Dword(60)},
        {"card wait 120", [](EnvRegRecord& c) { c.CARDWAITTIME = 120; }, 1036, QStringLiteral("120초"), "CARDWAITTIME", Dword(120)},
        {"card wait 180", [](EnvRegRecord& c) { c.CARDWAITTIME = 180; }, 1036, QStringLiteral("180초"), "CARDWAITTIME", Dword(180)},
        {"card wait other", [](EnvRegRecord& c) { c.CARDWAITTIME = 90; }, 1036, QStringLiteral("30초"), "CARDWAITTIME", Dword(30)},
        {"notice 0", [](EnvRegRecord& c) { c.DISPTIME = 0; }, 1034, QStringLiteral("계속"), "DISPTIME", Dword(0)},
        {"notice 30", [](EnvRegRecord& c) { c.DISPTIME = 30; }, 1034, QStringLiteral("30초"), "DISPTIME", Dword(30)},
        {"notice 45", [](EnvRegRecord& c) { c.DISPTIME = 45; }, 1034, QStringLiteral("45초"), "DISPTIME", Dword(45)},
        {"notice other", [](EnvRegRecord& c) { c.DISPTIME = 20; }, 1034, QStringLiteral("15초"), "DISPTIME", Dword(15)},
        {"http kind 1", [](EnvRegRecord& c) { c.HTTPS_OR_HTTP_USE = 1; }, 0, "http", "HTTPS_OR_HTTP_USE", Dword(1)},
        {"http kind 5: none", [](EnvRegRecord& c) { c.HTTPS_OR_HTTP_USE = 5; }, 0, "none", "HTTPS_OR_HTTP_USE",
         Dword(0xFFFFFFFF)},
        {"restart 99", [](EnvRegRecord& c) { c.PDMAEXEC = 99; }, 1014, "checked", "PDMAEXEC", Dword(99)},
        {"restart 1", [](EnvRegRecord& c) { c.PDMAEXEC = 1; }, 1014, "checked", "PDMAEXEC", Dword(99)},
        {"restart 0", [](EnvRegRecord& c) { c.PDMAEXEC = 0; }, 1014, "unchecked", "PDMAEXEC", Dword(0)},
        {"value 2 checks a box", [](EnvRegRecord& c) { c.SOLOPAYMENT = 2; }, 1011, "checked", "SOLOPAYMENT", Dword(1)},
    };
    const EnvRegRecord fresh = EnvRegConfig;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from the fresh configuration plus its one change. The slot is set again
        // because a passing save rewrites the live slots.
        EnvRegConfig = fresh;
        row.store(EnvRegConfig);
        SetLive(1, Live(Reader(1)));
        QString shown;
        const int result = RunConfig([&](CConfigDlg& d) {
            // Row id 0 stands for the radio pair, which has no single control to read.
            if (row.id == 0)
                shown = Radio(d, 1097)->isChecked()   ? "https"
                        : Radio(d, 1098)->isChecked() ? "http"
                                                      : "none";
            else if (QComboBox* list = List(d, row.id))
                shown = list->currentText();
            else
                shown = Box(d, row.id)->isChecked() ? "checked" : "unchecked";
            // Saving with the shown values proves the stored value is the one the dialog read
            // back, not the original.
            Save(d);
        });
        EXPECT_EQ(result, IDOK);
        EXPECT_EQ(shown, row.shown);
        EXPECT_EQ(Stored(kInfo, row.value), row.saved);
    }
}

TEST_F(ConfigDlgTest, KeysAndDisplayOnlyBoxesChangeNothing)
{
    SetLive(1, Live(Reader(1)));
    const int result = RunConfig([&](CConfigDlg& d) {
        QCheckBox* ic = Box(d, 1063);
        ASSERT_TRUE(ic->isEnabled());
        ASSERT_TRUE(ic->isChecked());
        Click(ic);
        // Capability boxes show the device record and cannot be clicked into another state.
        EXPECT_TRUE(ic->isChecked()) << "a capability box shows the device, it is not a choice";
        Click(Box(d, 1064));
        EXPECT_TRUE(Box(d, 1064)->isChecked());

        QCheckBox* keyEvent = Box(d, 1009);
        keyEvent->setFocus();
        // None of these keys toggles the focused box or ends the dialog, which KEY_EVNET still
        // being 1 after the save confirms.
        for (int key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
            SCOPED_TRACE(key);
            uitest::PressKey(d, key);
            EXPECT_TRUE(keyEvent->isChecked());
            EXPECT_TRUE(d.IsRunning());
        }

        // the signature file's folder follows the box at once
        const QString install = QString::fromStdString(qx::InstallDir() + "PEXON_Sign.bmp");
        const QString home = QString::fromStdString(qx::HomeDir() + "PEXON_Sign.bmp");
        // Three clicks leave box 1058 checked, so SIGNPATH is saved as 1.
        Click(Box(d, 1058));
        EXPECT_EQ(Edit(d, 1059)->text(), install);
        Click(Box(d, 1058));
        EXPECT_EQ(Edit(d, 1059)->text(), home);
        Click(Box(d, 1058));

        // the update notice's options follow 1015 and keep their values
        Click(Box(d, 1015));
        EXPECT_TRUE(Box(d, 1017)->isEnabled());
        EXPECT_TRUE(List(d, 1034)->isEnabled());
        Click(Box(d, 1017));
        Select(d, 1034, QStringLiteral("45초"));
        // Unchecking 1015 disables its options but keeps their values. CHKUPD saves 0 while
        // AUTOUPD 1 and DISPTIME 45 are still written.
        Click(Box(d, 1015));
        EXPECT_FALSE(Box(d, 1017)->isEnabled());
        EXPECT_FALSE(List(d, 1034)->isEnabled());
        EXPECT_TRUE(Box(d, 1017)->isChecked());
        EXPECT_EQ(List(d, 1034)->currentText(), QStringLiteral("45초"));

        // the HTTP group follows 1023
        Click(Box(d, 1023));
        for (int id : {1097, 1098, 1082, 1081})
            EXPECT_TRUE(d.Control(id)->isEnabled());
        // Choosing the second radio saves HTTPS_OR_HTTP_USE as 1 and also applies it to
        // EnvRegConfig.
        Click(Radio(d, 1098));
        Save(d);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(Stored(kInfo, "CHKUPD"), Dword(0));
    EXPECT_EQ(Stored(kInfo, "AUTOUPD"), Dword(1));
    EXPECT_EQ(Stored(kInfo, "DISPTIME"), Dword(45));
    EXPECT_EQ(Stored(kInfo, "SIGNPATH"), Dword(1));
    EXPECT_EQ(Stored(kInfo, "KEY_EVNET"), Dword(1));
    EXPECT_EQ(Stored(kInfo, "HTTP_FUNCTION_USE"), Dword(1));
    EXPECT_EQ(Stored(kInfo, "HTTPS_OR_HTTP_USE"), Dword(1));
    EXPECT_EQ(EnvRegConfig.HTTPS_OR_HTTP_USE, 1);
}

TEST_F(ConfigDlgTest, RefusedSaveChangesNothing)
{
    const QString none; // no selection
    struct Row
    {
        const char* name;
        DeviceSlot live[3];
        // Each row's message is the one the dialog must show for its case, and it must be the only
        // box shown.
        QString select[3]; // empty: as the dialog showed it; null: no selection
        bool override[3];
        std::string message;
    };
    // Port 0 with blank capabilities, as an unused slot is loaded.
    const DeviceSlot empty = Live(Device(0, std::string(16, ' '), ""));
    // The rows cover, in turn: slot 2's port 9 not among COM1 to COM4; a cleared selection winning
    // over the all-unused check; all unused; two slots on one port; and a sign pad without a
    // reader. Only slots marked in `override` have their selection changed.
    const Row rows[] = {
        {"a slot's port is gone",
         {Live(Reader(1)), Live(Reader(9, "####QXREADER0009")), empty},
         {"", "", ""},
         {false, false, false},
         "잘못된 포트 설정이 존재합니다."_cp.Bytes()},
        {"no selection comes first",
         {empty, empty, empty},
         {"", none, ""},
         {false, true, false},
         "잘못된 포트 설정이 존재합니다."_cp.Bytes()},
        {"every slot unused", {empty, empty, empty}, {"", "", ""}, {false, false, false},
         "설정된 장치가 없습니다."_cp.Bytes()},
        {"slots 1 and 3 on one port",
         {Live(Reader(1)), empty, empty},
         {"", "", "COM1"},
         {false, false, true},
         "중복으로 설정된 장치가 존재합니다."_cp.Bytes()},
        {"slots 2 and 3 on one port",
         {empty, Live(Reader(2)), empty},
         {"", "", "COM2"},
         {false, false, true},
         "중복으로 설정된 장치가 존재합니다."_cp.Bytes()},
        {"only a sign pad", {Live(Pad(2)), empty, empty}, {"", "", ""}, {false, false, false},
         "최소 1대의 IC 리더기는 존재해야 합니다."_cp.Bytes()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CStdMessageBox::ClearForTest();
        for (int slot = 1; slot <= 3; ++slot)
            SetLive(slot, row.live[slot - 1]);
        // The store, the configuration bytes and the live slots are copied before the run, so the
        // checks below prove a refused save wrote none of them.
        const Snapshot before = StoreSnapshot();
        const EnvRegRecord config = EnvRegConfig;
        DeviceSlot live[3];
        std::memcpy(live, DeviceSlots, sizeof live);
        // Answers the dialog's message box with OK, so the refused save returns to the still-open
        // dialog.
        CStdMessageBox::SetNextAnswerForTest(IDOK);
        const int result = RunConfig([&](CConfigDlg& d) {
            for (int slot = 1; slot <= 3; ++slot)
                if (row.override[slot - 1])
                    Select(d, CConfigDlg::IDC_PORT[slot - 1], row.select[slot - 1]);
            // the level would also go live with a save
            Select(d, CConfigDlg::IDC_LOG_LEVEL, "TRACE");
            Save(d);
        });
        // A refused save keeps the dialog open.
        EXPECT_EQ(result, kStillRunning);
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{row.message});
        EXPECT_EQ(StoreSnapshot(), before);
        EXPECT_EQ(std::memcmp(&EnvRegConfig, &config, sizeof config), 0);
        EXPECT_EQ(std::memcmp(DeviceSlots, live, sizeof live), 0);
        EXPECT_EQ(GetLogThreshold(), 30);
    }
}

TEST_F(ConfigDlgTest, PassingSaveWritesThenGoesLive)
{
    // slot 1: the reader whose check failed; slot 3 held a reader before and is now unused
    DeviceSlot checked = Reader(1);
    // This slot's integrity check ran and failed. Reprobing it in the dialog must not reset that
    // result.
    checked.IntegrityDone = 1;
    checked.IntegrityResult = kIntegrityFailed;
    checked.KeyExchangeDone = 1;
    checked.ReaderInfoReceived = 1;
    SetLive(1, checked);
    // Slot 3 was stored as a reader on port 3. Once it is unused, only its PORT is rewritten, to
    // 0, and BAUDRATE and CERTNO_HW stay.
    GFSetRegString(REG_SZ, DeviceKey(3), "CERTNO_HW", "####QXREADER0003", 16, 1);
    GFSetRegDword(REG_DWORD, DeviceKey(3), "BAUDRATE", 9600, 1);
    GFSetRegDword(REG_DWORD, DeviceKey(3), "PORT", 3, 1);
    const std::string logPath = LogFilePath("20261215");

    const int result = RunConfig([&](CConfigDlg& d) {
        // slot 1 probed again (a probe's record carries blank state words), slot 2 a new reader
        // with the sign-pad mark that serves as the sign pad
        d.SetDeviceSlot(1, Reader(1));
        d.SetDeviceSlot(2, Device(2, "####QXREADER0002", "IN000SCE00"));
        // Box 1079 is enabled because slot 2's device has the sign-pad letter, and checking it
        // saves MAINPAD 1 for slot 2 and 0 for slot 1.
        ASSERT_TRUE(Box(d, 1079)->isEnabled());
        Box(d, 1079)->setChecked(true);

        // The address is saved without the surrounding blanks and without the ":9" suffix, and
        // "11702x" is saved as 11702.
        Edit(d, 1020)->setText(QStringLiteral("  192.168.100.200:9 "));
        Edit(d, 1021)->setText(QStringLiteral("11702x"));
        Select(d, 1032, "DEBUG");
        // "1080 * 1920" is index 2 of the screen list, saved as SCREENINFO 2 and taken up as the
        // message box size class.
        Select(d, 1031, "1080 * 1920");
        Select(d, 1035, QStringLiteral("1개월"));
        Select(d, 1036, QStringLiteral("180초"));
        Click(Box(d, 1009)); // off
        Click(Box(d, 1013)); // on
        Click(Box(d, 1016)); // on
        // Logged at threshold 30, this DEBUG line is dropped. The same call after the save, at
        // threshold 40, is written to the log file.
        QXLOG('D', "ConfigDlgTest", "before the save");
        Save(d);
    });
    ASSERT_EQ(result, IDOK);
    EXPECT_TRUE(CStdMessageBox::ShownForTest().empty());

    // INFO: the 24 values in their types
    const auto sz = [](const std::string& text) { return qx::RegValue{REG_SZ, text + '\0'}; };
    const std::vector<std::pair<const char*, qx::RegValue>> info = {
        {"SERVER_IP", sz("192.168.100.200")},
        {"SERVER_PORT", Dword(11702)},
        {"KEY_EVNET", Dword(0)},
        {"SCREENINFO", Dword(2)},
        {"LOG_LEVEL", sz("DEBUG")},
        {"ANTICANKIND", Dword(1)},
        {"EASYICADDCHK", Dword(1)},
        {"EMV_CHECK", Dword(1)},
        {"PMULTYCHK", Dword(1)},
        {"PDLLFOCUS", Dword(1)},
        {"DMFOCUS", Dword(1)},
        {"PDMAEXEC", Dword(99)},
        {"SOLOPAYMENT", Dword(0)},
        {"DISPTIME", Dword(15)},
        {"AUTOUPD", Dword(0)},
        {"LABEL_CHECK", Dword(1)},
        {"CHKUPD", Dword(0)},
        {"SIGNPATH", Dword(0)},
        {"LOG_SAVE", Dword(31)},
        {"CARDWAITTIME", Dword(180)},
        {"HTTP_FUNCTION_USE", Dword(0)},
        {"HTTPS_OR_HTTP_USE", Dword(0)},
        {"HTTP_SECURE_PORT", Dword(6443)},
        {"HTTP_PORT", Dword(6444)},
    };
    for (const auto& [name, value] : info) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Stored(kInfo, name), value);
    }

    // DEVICEINFO: the two readers in full, the unused slot only its port
    const struct
    {
        int slot;
        const char* name;
        qx::RegValue value;
    } devices[] = {
        {1, "PORT", Dword(1)},
        {1, "MAINPAD", Dword(0)},
        {1, "SIGN", sz("0")},
        {1, "CERTNO_HW", sz("####QXREADER0001")},
        {2, "PORT", Dword(2)},
        {2, "BAUDRATE", Dword(38400)},
        {2, "MAINPAD", Dword(1)},
        {2, "IC", sz("I")},
        {2, "NFC", sz("N")},
        {2, "QR", sz("0")},
        {2, "SIGN", sz("S")},
        {2, "CERTIFIED", sz("C")},
        {2, "CARDEVENT", sz("E")},
        {2, "KIOSK", sz("0")},
        {2, "CERTNO_HW", sz("####QXREADER0002")},
        {2, "SERIALNO", sz("SNER000200")},
        {2, "SWVERSION", sz("QXR1000001")},
        {2, "PKVERSION", sz("01")},
        {3, "PORT", Dword(0)},
        {3, "BAUDRATE", Dword(9600)},
        {3, "CERTNO_HW", sz("####QXREADER0003")},
    };
    for (const auto& v : devices) {
        SCOPED_TRACE(std::to_string(v.slot) + v.name);
        EXPECT_EQ(Stored(DeviceKey(v.slot), v.name), v.value);
    }

    // live: the failed check stays, the new reader is checked like one loaded at start
    const DeviceSlot& s1 = *GetDeviceSlot(1);
    EXPECT_EQ(s1.IntegrityDone, 1);
    EXPECT_EQ(s1.IntegrityResult, kIntegrityFailed);
    EXPECT_EQ(s1.KeyExchangeDone, 1);
    EXPECT_EQ(s1.ReaderInfoReceived, 0);
    const DeviceSlot& s2 = *GetDeviceSlot(2);
    // The new reader goes live on port 2 as the main pad, with the state words of a reader loaded
    // at start.
    EXPECT_EQ(s2.Port, 2);
    EXPECT_EQ(s2.MainPad, 1);
    EXPECT_EQ(s2.IntegrityDone, 0);
    EXPECT_EQ(s2.IntegrityResult, kIntegrityPassed);
    EXPECT_EQ(s2.KeyExchangeDone, 1);
    EXPECT_EQ(s2.ReaderInfoReceived, 0);
    EXPECT_EQ(GetDeviceSlot(3)->Port, 0);
    EXPECT_EQ(std::string(EnvRegConfig.SERVER_IP), "192.168.100.200");
    EXPECT_EQ(EnvRegConfig.SERVER_PORT, 11702);
    EXPECT_EQ(std::string(EnvRegConfig.LOG_LEVEL), "DEBUG");
    EXPECT_EQ(EnvRegConfig.SCREENINFO, 2);

    // the level and the boxes' size class apply from now on
    EXPECT_EQ(GetLogThreshold(), 40);
    QXLOG('D', "ConfigDlgTest", "after the save");
    const std::string log = ReadFile(logPath);
    EXPECT_EQ(log.find("before the save"), std::string::npos);
    EXPECT_NE(log.find("after the save"), std::string::npos);
    EXPECT_EQ(CQXMessageBox::ScreenInfo(), 2);
}

TEST_F(ConfigDlgTest, SaveRefusedByTheStoreLeavesEverythingAsItWas)
{
    SetLive(1, Live(Reader(1)));
    const Snapshot before = StoreSnapshot();
    const EnvRegRecord config = EnvRegConfig;
    DeviceSlot live[3];
    std::memcpy(live, DeviceSlots, sizeof live);
    // another program holds a write transaction on the store while the operator saves
    qx::SettingsStore other(qx::SettingsStore::Process().Path());
    CStdMessageBox::SetNextAnswerForTest(IDOK);
    const int result = RunConfig([&](CConfigDlg& d) {
        Select(d, 1032, "TRACE");
        Select(d, 1031, "1280 * 1024");
        // Save runs inside the other store's batch. The checks after it run once the batch has
        // returned and the store is free.
        other.Batch([&] {
            Save(d);
            return true;
        });
        EXPECT_TRUE(d.IsRunning());
        // The failure message is the only box shown, and store, configuration, slots, log
        // threshold and size class are unchanged.
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{"설정 저장에 실패하였습니다."_cp.Bytes()});
        EXPECT_EQ(StoreSnapshot(), before);
        EXPECT_EQ(std::memcmp(&EnvRegConfig, &config, sizeof config), 0);
        EXPECT_EQ(std::memcmp(DeviceSlots, live, sizeof live), 0);
        EXPECT_EQ(GetLogThreshold(), 30);
        EXPECT_EQ(CQXMessageBox::ScreenInfo(), 0);
        // once the store is free again, the same dialog saves
        Save(d);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(Stored(kInfo, "LOG_LEVEL"), (qx::RegValue{REG_SZ, std::string("TRACE") + '\0'}));
    EXPECT_EQ(GetLogThreshold(), 50);
    EXPECT_EQ(CQXMessageBox::ScreenInfo(), 1);
}
