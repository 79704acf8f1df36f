// The standalone payment end to end on the in-process main window: the tray's "단독결제" opens the
// dialog, the keyed request runs as the credit or cash-receipt job against the reader simulator on
// a pseudo-terminal and the approval-server simulator on loopback, and the result is shown (the
// receipt, or the failure box with the job's record) before the window is idle again.
#include "relay/core/QXVelaBrokerDlg.h"

#include "platform/Clock.h"
#include "platform/Cp949.h"
#include "platform/CpLiteral.h"
#include "platform/FileMapping.h"
#include "relay/core/CommonFn.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/core/OperatorDialogs.h"
#include "relay/jobs/JobRegistry.h"
#include "relay/operator/AuthResultDlg.h"
#include "relay/operator/SoloPaymentDlg.h"
#include "shared/common/RegistryFn.h"
#include "shared/ui/MFCButtonEx.h"
#include "shared/ui/QXMessageBox.h"
#include "shared/ui/StdMessageBox.h"
#include "tests/fixtures/Pump.h"
#include "tests/relay/mainwnd/MainWndTestSupport.h"
#include "tests/relay/mainwnd/PosWindow.h"
#include "tests/relay/operator/OperatorTestSupport.h"
#include "tools/sim/ApprovalServerSim.h"
#include "tools/sim/DeviceSim.h"

#include <QApplication>
#include <QDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using mainwndtest::ConfigureReader;
using mainwndtest::StartMainWindow;
using qx::test::PumpUntil;
using uitest::Click;

namespace {

constexpr int kComReader = 7;
const std::string kShopTid = "7012345678";
// What the server's answers carry in MESSAGE: the approval number (12) and its time (12).
const std::string kApprovalNo = "300123456789";
const std::string kApprovalTime = "261215093010";
// The self-issue identification the cash-receipt job has the reader encrypt.
const std::string kSelfIssueNo = "0100001234=";

std::string Pad(const std::string& text, size_t width)
{
    std::string s = text.substr(0, width);
    s.resize(width, ' ');
    return s;
}

// What the receipt was given and what it showed (CP949).
struct Receipt
{
    int runs = 0;
    std::string telegram;
    std::string amounts; // AMOUNT, TAX, SERVICE
    std::string text;
};

// A receipt line: the 13-column label and the value right-aligned in 35.
std::string Line(const char* label, const std::string& value)
{
    return std::string(label) + std::string(35 - value.size(), ' ') + value;
}

std::string Trimmed(const std::string& s)
{
    const size_t begin = s.find_first_not_of(' ');
    return begin == std::string::npos ? std::string() : s.substr(begin, s.find_last_not_of(' ') - begin + 1);
}

bool HasLine(const std::string& text, const std::string& line)
{
    return text.find(line + "\r\n") != std::string::npos;
}

// Acts once on the receipt dialog while it runs: keeps its text, takes its picture when asked and
// presses "확인".
class ReceiptDriver
{
public:
    ReceiptDriver(Receipt& receipt, const char* screenshot)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this, &receipt, screenshot] {
            for (QWidget* w : QApplication::allWidgets()) {
                auto* dlg = dynamic_cast<CAuthResultDlg*>(w);
                if (!dlg || !dlg->IsRunning() || !dlg->isVisible() || m_acted)
                    continue;
                m_acted = true;
                receipt.text = dlg->ResultText();
                if (screenshot != nullptr) {
                    EXPECT_TRUE(QDir().mkpath(QStringLiteral(QX_SCREENSHOT_DIR)));
                    EXPECT_TRUE(
                        dlg->grab().save(QStringLiteral(QX_SCREENSHOT_DIR "/") + QString::fromLatin1(screenshot)));
                }
                Click(dlg->OkButton());
                return;
            }
        });
        m_timer.start(10);
    }

private:
    QTimer m_timer;
    bool m_acted = false;
};

class SoloPaymentTrayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_devices = operatortest::RealTimeDevices();
        RegisterJobClasses();
        SetOperatorDialog(OperatorDialog::SoloPayment, RunSoloPaymentDialog);
        SetOperatorDialog(OperatorDialog::AuthResult, [this](QWidget* parent, OperatorDialogArgs& args) {
            ++m_receipt.runs;
            m_receipt.telegram.assign(args.telegram, static_cast<size_t>(args.telegramLen));
            m_receipt.amounts.clear();
            for (const char* amount : args.amounts)
                m_receipt.amounts.append(amount, 9);
            return RunAuthResultDialog(parent, args);
        });
        GFMakeLogDir();
        ASSERT_TRUE(m_server.Start());
        GFSetRegString(REG_SZ, kRegKeyInfo, "SERVER_IP", "127.0.0.1", 9, 1);
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "SERVER_PORT", m_server.Port(), 1);
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "CHKUPD", 0, 1);
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "HTTP_FUNCTION_USE", 0, 1);
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "HTTP_SECURE_PORT", 0, 1);
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "HTTP_PORT", 0, 1);
        // the shop without POS software: its own terminal id, no anti-cancel registration
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "SOLOPAYMENT", 1, 1);
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "ANTICANKIND", 0, 1);
        GFSetRegString(REG_SZ, kRegKeyInfo, "DEFAULTPOSUNIQUENO", "QXPOSUNIQUE00001", 16, 1);
        GFSetRegString(REG_SZ, kRegKeyInfo, "SHOPTID", kShopTid.c_str(), 10, 1);
        const std::string name = Pad("한빛상회"_cp.str(), 30);
        GFSetRegString(REG_SZ, kRegKeyInfo, "SHOPNAME", name.c_str(), 30, 1);
        CStdMessageBox::ClearForTest();
        CQXMessageBox::ClearForTest();

        ASSERT_TRUE(m_reader.Start(kComReader));
        ConfigureReader(1, kComReader);
        ASSERT_NO_FATAL_FAILURE(StartMainWindow(m_dlg, m_block, m_pos));
        std::memcpy(EnvRegConfig.LOG_MACADR, "0011223344AA", 12);
        // the start-up chain: the reader's information and integrity check
        ASSERT_TRUE(PumpUntil(
            [&] {
                const auto f = m_dlg.StartupFlagsForTest();
                return f.readerInfo == 1 && f.integrityDone == 1 && f.keyChange == 1 && f.update == 1 && Idle();
            },
            30000));
        ASSERT_EQ(m_dlg.StartupFlagsForTest().integrityOk, 1);
        m_reader.ClearReceived();
    }
    void TearDown() override
    {
        m_reader.Stop();
        m_server.Stop();
        for (const auto& e : fs::directory_iterator(m_devices))
            fs::remove(e.path());
        SetJobFactory({});
        ClearOperatorDialogs();
        CStdMessageBox::ClearForTest();
        CQXMessageBox::ClearForTest();
    }

    bool Idle() const { return m_dlg.IdleFlag() == 1 && m_dlg.JobClassNow() == 0; }

    // The tray command with the operator's choice in the dialog; true when the road ended idle.
    bool Pay(std::function<void(CSoloPaymentDlg&)> keys)
    {
        operatortest::DialogDriver<CSoloPaymentDlg> driver(m_dlg, [&](CSoloPaymentDlg& d) {
            keys(d);
            Click(d.Control(CSoloPaymentDlg::IDC_REQUEST));
        });
        m_dlg.PostMessage(WM_COMMAND, ID_TRAY_SOLOPAYMENT, 0);
        const bool opened =
            PumpUntil([&] { return driver.Runs() == 1 && !m_dlg.findChild<CSoloPaymentDlg*>(); }, 20000);
        EXPECT_TRUE(opened);
        return opened && PumpUntil([&] { return Idle(); }, 60000);
    }

    // The telegrams of this code the server received.
    std::vector<std::string> Received(const std::string& code) const
    {
        std::vector<std::string> out;
        for (const auto& r : m_server.Received())
            if (r.code == code)
                out.push_back(r.telegram);
        return out;
    }

    std::string m_devices;
    qx::sim::ApprovalServerSim m_server;
    qx::sim::DeviceSim m_reader;
    CQXVelaBrokerDlg m_dlg;
    qx::FileMapping m_block;
    std::unique_ptr<PosWindow> m_pos;
    Receipt m_receipt;
};

} // namespace

TEST_F(SoloPaymentTrayTest, CreditApprovalShowsTheServersAnswerThenIdle)
{
    m_server.SetField("1010", 100, kApprovalNo + kApprovalTime);
    m_server.SetField("1010", 155, Pad("QX카드"_cp.str(), 20));
    ReceiptDriver receipt(m_receipt, "solo-payment-receipt.png");
    // as opened: 913 + 91 + 0 = 1,004
    ASSERT_TRUE(Pay([](CSoloPaymentDlg&) {}));

    const std::vector<std::string> sent = Received("1010");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].substr(4, 10), kShopTid);
    ASSERT_EQ(m_receipt.runs, 1);
    EXPECT_EQ(m_receipt.telegram.substr(0, 4), "1010");
    EXPECT_EQ(m_receipt.telegram.substr(100, 24), kApprovalNo + kApprovalTime);
    EXPECT_EQ(m_receipt.telegram.substr(155, 20), Pad("QX카드"_cp.str(), 20));
    EXPECT_EQ(m_receipt.amounts, "000000913000000091000000000");
    EXPECT_TRUE(CQXMessageBox::ShownForTest().empty());
    EXPECT_TRUE(CStdMessageBox::ShownForTest().empty());

    // the receipt: the server's approval, the card line with the number as the job masked it
    const std::string& text = m_receipt.text;
    const std::string card = "QX카드"_cp.str() + " " + Trimmed(m_receipt.telegram.substr(526, 20));
    EXPECT_TRUE(HasLine(text, Line("승 인 금 액: "_cp, "1,004"))) << text;
    EXPECT_TRUE(HasLine(text, Line("카 드 번 호: "_cp, card))) << text;
    EXPECT_TRUE(HasLine(text, Line("승 인 일 자: "_cp, "2026.12.15 09:30:10"))) << text;
    EXPECT_TRUE(HasLine(text, Line("승 인 번 호: "_cp, kApprovalNo))) << text;
    EXPECT_EQ(text.find(qx::sim::kSimCardNumberText), std::string::npos) << "the card number only masked";
}

TEST_F(SoloPaymentTrayTest, RefusalShowsTheRecordInTheBoxThenIdle)
{
    qx::sim::FepScript refusal;
    refusal.responseCode = "7001";
    m_server.SetAnswer("1010", refusal);
    m_server.SetField("1010", 100, Pad("한도초과"_cp.str(), 36));
    CQXMessageBox::SetNextAnswerForTest(IDOK);
    ReceiptDriver receipt(m_receipt, nullptr);
    ASSERT_TRUE(Pay([](CSoloPaymentDlg&) {}));

    EXPECT_EQ(Received("1010").size(), 1u);
    EXPECT_EQ(m_receipt.runs, 0) << "no receipt for a refusal";
    const auto shown = CQXMessageBox::ShownForTest();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].message, "7001"_cp.str() + "한도초과"_cp.str());
}

TEST_F(SoloPaymentTrayTest, SelfIssuedCashReceiptIsEncryptedByTheReader)
{
    m_server.SetField("5010", 100, kApprovalNo + kApprovalTime);
    m_server.SetField("5010", 136, Pad("자진발급"_cp.str(), 20));
    ReceiptDriver receipt(m_receipt, nullptr);
    ASSERT_TRUE(Pay([](CSoloPaymentDlg& d) {
        Click(d.Control(CSoloPaymentDlg::IDC_CASH_APPROVAL));
        Click(d.Control(CSoloPaymentDlg::IDC_SELF_ISSUED));
    }));

    // the reader was asked to encrypt the fixed identification; the server got it encrypted
    bool asked = false;
    for (const auto& f : m_reader.Received())
        asked = asked || f.bytes.find(kSelfIssueNo) != std::string::npos;
    EXPECT_TRUE(asked);
    const std::vector<std::string> sent = Received("5010");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].substr(96, 1), "K");
    const std::string encrypted = qx::sim::ScrambleHex(kSelfIssueNo);
    char length[8];
    std::snprintf(length, sizeof length, "%02zu", encrypted.size());
    EXPECT_EQ(sent[0].substr(97, 2 + encrypted.size()), length + encrypted);
    EXPECT_EQ(sent[0].find(kSelfIssueNo), std::string::npos) << "never in the clear";

    ASSERT_EQ(m_receipt.runs, 1);
    EXPECT_EQ(m_receipt.telegram.substr(0, 4), "5010");
    EXPECT_EQ(m_receipt.telegram.substr(100, 24), kApprovalNo + kApprovalTime);
    EXPECT_EQ(m_receipt.amounts, "000000913000000091000000000");

    // the cash-receipt section
    const std::string& text = m_receipt.text;
    const std::string id = Trimmed(m_receipt.telegram.substr(451, 20));
    ASSERT_FALSE(id.empty());
    EXPECT_TRUE(HasLine(text, Line("식 별 번 호: "_cp, id))) << text;
    EXPECT_TRUE(HasLine(text, Line("승 인 번 호: "_cp, kApprovalNo))) << text;
    EXPECT_TRUE(HasLine(text, Line("거 래 구 분: "_cp, "자진발급"_cp.str()))) << text;
    EXPECT_EQ(text.find("카 드 번 호"_cp.str()), std::string::npos);
}

// The command's gates: nothing opens without a good integrity state, the reader's information or the
// shop's terminal id (that one says so in a box); a dialog closed without a request leaves the window
// idle and the server untouched.
TEST_F(SoloPaymentTrayTest, GatesAndACancelledDialogStartNoJob)
{
    struct Row
    {
        const char* name;
        std::function<void(CQXVelaBrokerDlg&)> setup;
        int dialogs;     // how often the dialog opened
        std::string box; // the main window's box, empty: none
    };
    const std::string download = "가맹점정보 다운로드 후\n\n사용하시기 바랍니다."_cp.str();
    const Row rows[] = {
        {"integrity failed", [](CQXVelaBrokerDlg& d) { d.SetStartupFlagsForTest(1, 1, 1, 1, 0); }, 0, ""},
        {"no reader information", [](CQXVelaBrokerDlg& d) { d.SetStartupFlagsForTest(0, 1, 1, 1, 1); }, 0, ""},
        {"no terminal id yet", [](CQXVelaBrokerDlg&) { std::memset(EnvRegConfig.SHOPTID, ' ', 10); }, 0, download},
        {"closed by the operator", [](CQXVelaBrokerDlg&) {}, 1, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CQXMessageBox::ClearForTest();
        std::snprintf(EnvRegConfig.SHOPTID, sizeof EnvRegConfig.SHOPTID, "%s", kShopTid.c_str());
        m_dlg.SetStartupFlagsForTest(1, 1, 1, 1, 1);
        row.setup(m_dlg);
        if (!row.box.empty())
            CQXMessageBox::SetNextAnswerForTest(IDOK);
        operatortest::DialogDriver<CSoloPaymentDlg> driver(m_dlg, [](CSoloPaymentDlg& d) { d.close(); });
        m_dlg.PostMessage(WM_COMMAND, ID_TRAY_SOLOPAYMENT, 0);
        qx::test::PumpFor(row.dialogs != 0 ? 0 : 500);
        if (row.dialogs != 0) {
            ASSERT_TRUE(PumpUntil([&] { return driver.Runs() == 1 && !m_dlg.findChild<CSoloPaymentDlg*>(); }, 20000));
        }
        EXPECT_TRUE(PumpUntil([&] { return Idle(); }, 5000));
        EXPECT_EQ(driver.Runs(), row.dialogs);
        const auto shown = CQXMessageBox::ShownForTest();
        if (row.box.empty()) {
            EXPECT_TRUE(shown.empty());
        } else {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].message, row.box);
        }
    }
    m_dlg.SetStartupFlagsForTest(1, 1, 1, 1, 1);
    EXPECT_TRUE(m_server.Received().empty());
    EXPECT_EQ(m_receipt.runs, 0);
}
