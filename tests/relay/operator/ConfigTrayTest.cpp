// The settings dialog end to end on the in-process main window: the tray's "설정" opens it with a
// reader configured in slot 1 and a second reader attached but unused; the operator gives the second
// one a slot, switches the local HTTP interface on and saves. The store and the live slots take it,
// the start-up chain asks both readers again and checks only the new one, and the HTTP interface
// answers at once.
#include "relay/core/QXVelaBrokerDlg.h"

#include "platform/Clock.h"
#include "platform/Cp949.h"
#include "platform/FileMapping.h"
#include "relay/core/CommandBlock.h"
#include "relay/core/CommonFn.h"
#include "relay/core/DeviceSlot.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/HttpServerApp.h"
#include "relay/core/JsonText.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/core/OperatorDialogs.h"
#include "relay/jobs/JobRegistry.h"
#include "relay/operator/ConfigDlg.h"
#include "shared/common/RegistryFn.h"
#include "shared/ui/StdMessageBox.h"
#include "tests/fixtures/HttpClient.h"
#include "tests/fixtures/Pump.h"
#include "tests/relay/mainwnd/MainWndTestSupport.h"
#include "tests/relay/mainwnd/PosWindow.h"
#include "tests/relay/operator/OperatorTestSupport.h"
#include "tools/sim/DeviceSim.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QRadioButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using mainwndtest::CommandOf;
using mainwndtest::ConfigureReader;
using mainwndtest::DeviceKey;
using mainwndtest::kInfoCmd;
using mainwndtest::kIntegrityCmd;
using mainwndtest::StartMainWindow;
using mainwndtest::WaitQuiet;
using qx::test::PumpUntil;
using uitest::Click;

namespace {

constexpr int kCom1 = 5; // the configured reader
constexpr int kCom2 = 6; // the reader the operator adds

class ConfigTrayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_devices = operatortest::RealTimeDevices();
        RegisterJobClasses();
        SetOperatorDialog(OperatorDialog::Config, RunConfigDialog);
        GFMakeLogDir();
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "CHKUPD", 0, 1);
        // the local interface is off; its ports are free ones, so the test listens on no fixed port
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "HTTP_FUNCTION_USE", 0, 1);
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "HTTPS_OR_HTTP_USE", 0, 1);
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "HTTP_SECURE_PORT", 0, 1);
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "HTTP_PORT", 0, 1);
        CStdMessageBox::ClearForTest();
    }
    void TearDown() override
    {
        for (auto& r : m_readers)
            r->Stop();
        for (const auto& e : fs::directory_iterator(m_devices))
            fs::remove(e.path());
        SetJobFactory({});
        ClearOperatorDialogs();
        CStdMessageBox::ClearForTest();
    }

    qx::sim::DeviceSim& AddReader(int com, const std::string& certNo)
    {
        auto sim = std::make_unique<qx::sim::DeviceSim>();
        sim->Profile<qx::sim::ReaderProfile>().infoRecord.replace(0, 16, certNo);
        EXPECT_TRUE(sim->Start(com));
        m_readers.push_back(std::move(sim));
        return *m_readers.back();
    }

    void Start()
    {
        ASSERT_NO_FATAL_FAILURE(StartMainWindow(m_dlg, m_block, m_pos));
    }

    // The information and integrity requests reader n (0-based) received since its record was cleared.
    std::vector<std::string> Requests(size_t reader) const
    {
        std::vector<std::string> out;
        for (const auto& f : m_readers[reader]->Received()) {
            const std::string c = CommandOf(f);
            if (c == kInfoCmd)
                out.push_back("info");
            else if (c == kIntegrityCmd)
                out.push_back("integrity");
        }
        return out;
    }


    std::string m_devices;
    std::vector<std::unique_ptr<qx::sim::DeviceSim>> m_readers;
    CQXVelaBrokerDlg m_dlg;
    qx::FileMapping m_block;
    std::unique_ptr<PosWindow> m_pos;
};

} // namespace

TEST_F(ConfigTrayTest, AddedReaderIsSavedAskedAndCheckedAndHttpFollows)
{
    AddReader(kCom1, "####QXREADER0001");
    AddReader(kCom2, "####QXREADER0002");
    ConfigureReader(1, kCom1);
    Start();
    // the start-up chain: information and integrity check of the configured reader only
    ASSERT_TRUE(PumpUntil([&] { return Requests(0).size() >= 2; }, 20000));
    ASSERT_TRUE(WaitQuiet(m_dlg));
    EXPECT_EQ(Requests(0), (std::vector<std::string>{"info", "integrity"}));
    EXPECT_TRUE(Requests(1).empty());
    EXPECT_EQ(m_dlg.HttpServerApp(), nullptr);
    for (auto& r : m_readers)
        r->ClearReceived();

    bool acted = false;
    QString probedModel;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* config = m_dlg.findChild<CConfigDlg*>();
        if (acted || !config || !config->IsRunning() || !config->isVisible())
            return;
        acted = true;
        auto* list = config->ControlAs<QComboBox>(CConfigDlg::IDC_PORT[1]);
        const int at = list->findText(QStringLiteral("COM%1").arg(kCom2));
        ASSERT_GE(at, 0);
        list->setCurrentIndex(at);
        emit list->activated(at);
        probedModel = config->ControlAs<QLineEdit>(CConfigDlg::IDC_MODEL[1])->text();
        // from here on only the relay's own requests count
        m_readers[1]->ClearReceived();
        Click(config->Control(CConfigDlg::IDC_HTTP_USE));
        Click(config->Control(CConfigDlg::IDC_HTTP));
        Click(config->Control(CConfigDlg::IDC_SAVE));
    });
    driver.start(10);
    m_dlg.PostMessage(WM_COMMAND, ID_TRAY_CONFIG, 0);
    ASSERT_TRUE(PumpUntil([&] { return acted && !m_dlg.findChild<CConfigDlg*>(); }, 20000));
    driver.stop();
    EXPECT_EQ(probedModel, QStringLiteral("####QXREADER0002"));
    EXPECT_TRUE(CStdMessageBox::ShownForTest().empty());

    // the store holds the new slot and the HTTP choice
    EXPECT_EQ(GFGetRegDword(DeviceKey(1), "PORT"), static_cast<DWORD>(kCom1));
    EXPECT_EQ(GFGetRegDword(DeviceKey(2), "PORT"), static_cast<DWORD>(kCom2));
    EXPECT_EQ(GFGetRegDword(DeviceKey(2), "BAUDRATE"), 38400u);
    EXPECT_EQ(GFGetRegString(DeviceKey(2), "CERTIFIED"), "C");
    EXPECT_EQ(GFGetRegDword(kRegKeyInfo, "HTTP_FUNCTION_USE"), 1u);
    EXPECT_EQ(GFGetRegDword(kRegKeyInfo, "HTTPS_OR_HTTP_USE"), 1u);

    // both readers are asked for their information again; only the new one is checked
    ASSERT_TRUE(PumpUntil([&] { return Requests(1).size() >= 2; }, 20000));
    ASSERT_TRUE(WaitQuiet(m_dlg));
    qx::test::PumpFor(300);
    EXPECT_EQ(Requests(0), (std::vector<std::string>{"info"}));
    EXPECT_EQ(Requests(1), (std::vector<std::string>{"info", "integrity"}));
    for (int slot = 1; slot <= 2; ++slot) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(GetDeviceSlot(slot)->ReaderInfoReceived, 1);
        EXPECT_EQ(GetDeviceSlot(slot)->IntegrityDone, 1);
        EXPECT_EQ(GetDeviceSlot(slot)->IntegrityResult, kIntegrityPassed);
    }

    // the HTTP interface switched on in the dialog answers a browser's preflight
    CHttpServerApp* http = m_dlg.HttpServerApp();
    ASSERT_NE(http, nullptr);
    ASSERT_TRUE(http->IsRunning());
    ASSERT_GT(http->Port(), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(http->Port()) + kHttpPathAuth;
    qx::test::CurlRun curl({"-X", "OPTIONS", "-H", "Origin: http://pos.example", "-H",
                            "Access-Control-Request-Method: POST", QString::fromStdString(url)});
    const qx::test::HttpResult answer = curl.Wait();
    EXPECT_EQ(answer.curlExit, 0);
    EXPECT_EQ(answer.status, 204);
    EXPECT_EQ(answer.Header("access-control-allow-origin"), "*");
}
