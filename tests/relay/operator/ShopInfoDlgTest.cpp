// The shop information dialog on the in-process main window: the tray's "가맹점정보" opens it, the
// download runs the real server-only job against the approval-server simulator, and "확인" stores
// the answer's terminal id and shop name for the standalone payment.
#include "relay/operator/ShopInfoDlg.h"

#include "platform/Clock.h"
#include "platform/CpLiteral.h"
#include "platform/FileMapping.h"
#include "platform/SettingsStore.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Log.h"
#include "relay/core/Messages.h"
#include "relay/core/OperatorDialogs.h"
#include "relay/core/QXVelaBrokerDlg.h"
#include "relay/jobs/JobRegistry.h"
#include "relay/operator/OperatorLook.h"
#include "shared/common/RegistryFn.h"
#include "shared/ui/MFCButtonEx.h"
#include "shared/ui/QXMessageBox.h"
#include "tests/fixtures/Pump.h"
#include "tests/relay/mainwnd/MainWndTestSupport.h"
#include "tests/relay/operator/OperatorTestSupport.h"
#include "tests/shared/ui/UiTestSupport.h"
#include "tools/sim/ApprovalServerSim.h"

#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using qx::test::PumpUntil;
using uitest::Click;

namespace {

// The shop-information request as the layout gives it: offset, width, content.
struct Field
{
    int offset;
    int width;
    std::string text;
};

std::string Layout(int length, const std::vector<Field>& fields)
{
    std::string out(static_cast<size_t>(length), ' ');
    for (const Field& f : fields) {
        std::string text = f.text.substr(0, static_cast<size_t>(f.width));
        text.resize(static_cast<size_t>(f.width), ' ');
        out.replace(static_cast<size_t>(f.offset), text.size(), text);
    }
    return out;
}

// TRANSTIME of the fixed clock below.
const std::string kTransTime = "261215093005";

std::string GoldenRequest(const std::string& terminalId, const std::string& businessNo)
{
    return Layout(67, {{0, 4, "8071"},
                       {4, 10, terminalId},
                       {14, 12, "000000000001"},
                       {26, 12, kTransTime},
                       {38, 1, "P"},
                       {39, 1, "!"},
                       {40, 10, businessNo},
                       {50, 16, ""},
                       {66, 1, "\r"}});
}

// A shop-information answer of the server: the head (code, TID, MSGNO, REP_CODE at 96, REP_MSG 36
// at 100), SHOPNAME 30 at 146 where the answer holds it whole, CR as the last byte.
std::string ShopAnswer(int length, const std::string& code, const std::string& message, const std::string& name = "")
{
    std::vector<Field> fields = {
        {0, 4, "8071"}, {4, 10, "7654321098"}, {14, 12, "000000000001"}, {96, 4, code}, {100, 36, message}};
    if (length >= 176)
        fields.push_back({146, 30, name});
    std::string answer = Layout(length, fields);
    // the CR ends the answer, but never over the last byte of a shop name it holds
    if (length != 176)
        answer.back() = '\r';
    return answer;
}

qx::sim::FepScript Script(const std::string& body)
{
    qx::sim::FepScript script;
    script.body = body;
    return script;
}

std::string Padded(std::string text, size_t width)
{
    text.resize(width, ' ');
    return text;
}

// What the server answers by default in this test: its own terminal id and a Hangul shop name.
const std::string kAnswerTid = "7654321098";
const std::string& ShopName()
{
    static const std::string name = Padded("큐엑스 테스트 상점"_cp.Bytes(), 30);
    return name;
}

qx::RegValue Sz(const std::string& text)
{
    return qx::RegValue{REG_SZ, text + '\0'};
}

qx::RegValue Stored(const char* name)
{
    qx::RegValue v;
    qx::SettingsStore::Process().QueryValue(kRegKeyInfo, name, v);
    return v;
}

class ShopInfoDlgTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qx::SetFixedNowLocal(2026, 12, 15, 9, 30, 5);
        RegisterJobClasses();
        ClearOperatorDialogs();
        SetOperatorDialog(OperatorDialog::ShopInfo, RunShopInfoDialog);
        CQXMessageBox::ClearForTest();
        GFMakeLogDir();
        ASSERT_TRUE(m_server.Start());
        operatortest::FreshSettings();
        GFSetRegString(REG_SZ, kRegKeyInfo, "SERVER_IP", "127.0.0.1", 9, 1);
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "SERVER_PORT", m_server.Port(), 1);
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "SOLOPAYMENT", 1, 1);
        m_server.SetField("8071", 4, kAnswerTid);
        m_server.SetField("8071", 146, ShopName());
        m_dlg.SetStartupFlagsForTest(1, 1, 1, 1, 1);
        ASSERT_NO_FATAL_FAILURE(mainwndtest::StartMainWindow(m_dlg, m_block, m_pos));
        qx::test::PumpQueued();
    }
    void TearDown() override
    {
        m_server.Stop();
        SetJobFactory({});
        ClearOperatorDialogs();
        CQXMessageBox::ClearForTest();
        qx::ResetClock();
    }

    // Opens the dialog through the tray and runs act inside it. A dialog act does not end (ends
    // false) is closed by its close box; one that stays open although act ended it is a failure.
    // False when the dialog never opened and closed, or the relay did not become idle again.
    bool RunShopInfo(const std::function<void(CShopInfoDlg&)>& act, bool ends = false)
    {
        return operatortest::RunFromTray<CShopInfoDlg>(m_dlg, ID_TRAY_SHOPINFO, act, ends, 90000);
    }

    // Types the numbers and presses "다운로드"; returns once the dialog is idle again.
    static void Download(CShopInfoDlg& d, const QString& businessNo, const QString& terminalId)
    {
        d.ControlAs<QLineEdit>(CShopInfoDlg::IDC_BUSINESS_NO)->setText(businessNo);
        d.ControlAs<QLineEdit>(CShopInfoDlg::IDC_TERMINAL_ID)->setText(terminalId);
        Click(d.Control(CShopInfoDlg::IDC_DOWNLOAD));
        EXPECT_TRUE(PumpUntil([&] { return d.IsIdle(); }, 40000));
    }

    static bool OkLooksEnabled(CShopInfoDlg& d)
    {
        return d.ControlAs<CMFCButtonEx>(CShopInfoDlg::IDC_OK)->CurrentFaceColor() == kOperatorButtonFace;
    }

    static QString Status(CShopInfoDlg& d) { return d.ControlAs<QLabel>(CShopInfoDlg::IDC_STATUS)->text(); }

    qx::sim::ApprovalServerSim m_server;
    CQXVelaBrokerDlg m_dlg;
    qx::FileMapping m_block;
    std::unique_ptr<PosWindow> m_pos;
};

} // namespace

TEST_F(ShopInfoDlgTest, NumbersNeedSixCharactersBeforeAnythingIsSent)
{
    struct Row
    {
        const char* name;
        QString businessNo;
        QString terminalId;
        QString status;
        int focus; // the control that gets the focus; 0: none asked for
        size_t sent;
    };
    const Row rows[] = {
        {"5-character business number", QStringLiteral("21486"), QStringLiteral("1234567890"),
         QStringLiteral("사업자번호를 확인해주세요"), CShopInfoDlg::IDC_BUSINESS_NO, 0},
        {"5-character terminal id", QStringLiteral("2148612345"), QStringLiteral("12345"),
         QStringLiteral("단말기번호를 확인해주세요"), CShopInfoDlg::IDC_TERMINAL_ID, 0},
        {"6-character business number", QStringLiteral("214861"), QStringLiteral("123456"),
         QStringLiteral("가맹점정보 다운로드 성공"), 0, 1},
    };
    size_t sent = 0;
    ASSERT_TRUE(RunShopInfo([&](CShopInfoDlg& d) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            Download(d, row.businessNo, row.terminalId);
            sent += row.sent;
            EXPECT_EQ(Status(d), row.status);
            EXPECT_EQ(m_server.Received().size(), sent);
            if (row.focus != 0) {
                EXPECT_EQ(d.focusWidget(), d.Control(row.focus));
            }
        }
    }));
}

TEST_F(ShopInfoDlgTest, RequestFollowsTheLayoutAndReachesTheServerOnce)
{
    ASSERT_TRUE(RunShopInfo([&](CShopInfoDlg& d) {
        d.ControlAs<QLineEdit>(CShopInfoDlg::IDC_BUSINESS_NO)->setText(QStringLiteral("2148612345"));
        d.ControlAs<QLineEdit>(CShopInfoDlg::IDC_TERMINAL_ID)->setText(QStringLiteral("1234567"));
        // a second press while the download runs is ignored
        Click(d.Control(CShopInfoDlg::IDC_DOWNLOAD));
        Click(d.Control(CShopInfoDlg::IDC_DOWNLOAD));
        ASSERT_TRUE(PumpUntil([&] { return d.IsIdle(); }, 40000));
        EXPECT_EQ(std::string(d.RequestForTest(), 67), GoldenRequest("1234567", "2148612345"));
    }));
    const auto received = m_server.Received();
    ASSERT_EQ(received.size(), 1u);
    const std::string golden = GoldenRequest("1234567", "2148612345");
    const std::string& telegram = received[0].telegram;
    ASSERT_EQ(telegram.size(), 125u);
    EXPECT_EQ(telegram.substr(0, 4), "8071");
    EXPECT_EQ(telegram.substr(4, 10), golden.substr(4, 10));
    // the body is the request's from EQUIPKBN on: "P", "!", the number, 16 blanks, CR
    EXPECT_EQ(telegram.substr(96), golden.substr(38));
    EXPECT_EQ(telegram.substr(96, 2), "P!");
    EXPECT_EQ(telegram.substr(108, 16), std::string(16, ' '));
}

TEST_F(ShopInfoDlgTest, ConfirmedDownloadIsStoredAndOpensTheStandalonePayment)
{
    int paymentRuns = 0;
    SetOperatorDialog(OperatorDialog::SoloPayment, [&](QWidget*, OperatorDialogArgs&) {
        ++paymentRuns;
        return IDCANCEL;
    });
    // without the shop's terminal id the payment is refused with a box
    CQXMessageBox::SetNextAnswerForTest(IDOK);
    m_dlg.SendMessage(WM_COMMAND, ID_TRAY_SOLOPAYMENT, 0);
    EXPECT_EQ(paymentRuns, 0);
    ASSERT_EQ(CQXMessageBox::ShownForTest().size(), 1u);

    ASSERT_TRUE(RunShopInfo(
        [&](CShopInfoDlg& d) {
            EXPECT_FALSE(OkLooksEnabled(d));
            // "확인" before any download does nothing
            Click(d.Control(CShopInfoDlg::IDC_OK));
            EXPECT_TRUE(d.IsRunning());
            Download(d, QStringLiteral("2148612345"), QStringLiteral("1234567890"));
            EXPECT_EQ(Status(d), QStringLiteral("가맹점정보 다운로드 성공"));
            EXPECT_TRUE(d.IsDownloaded());
            EXPECT_TRUE(OkLooksEnabled(d));
            // nothing is stored before "확인"
            EXPECT_EQ(Stored("SHOPTID"), Sz(std::string(10, ' ')));
            operatortest::SaveCheckedScreenshot(d, "shop-info.png", QStringLiteral("가맹점정보 입력"));
            Click(d.Control(CShopInfoDlg::IDC_OK));
        },
        true));
    // the answer's terminal id and name, not the typed id, at their full widths
    EXPECT_EQ(Stored("SHOPTID"), Sz(kAnswerTid));
    EXPECT_EQ(Stored("SHOPNAME"), Sz(ShopName()));
    EXPECT_EQ(std::string(EnvRegConfig.SHOPTID), kAnswerTid);
    EXPECT_EQ(std::string(EnvRegConfig.SHOPNAME), ShopName());

    m_dlg.SendMessage(WM_COMMAND, ID_TRAY_SOLOPAYMENT, 0);
    EXPECT_EQ(paymentRuns, 1);
    EXPECT_EQ(CQXMessageBox::ShownForTest().size(), 1u);
}

TEST_F(ShopInfoDlgTest, OnlyTheLastDownloadCountsAndKeysDoNotCloseTheDialog)
{
    // the third download: the server refuses, with markup in its message
    m_server.SetAnswers("8071", {qx::sim::FepScript{}, qx::sim::FepScript{},
                                 Script(ShopAnswer(557, "8888", "<b>거래 거절</b>"_cp.Bytes()))});
    ASSERT_TRUE(RunShopInfo([&](CShopInfoDlg& d) {
        Download(d, QStringLiteral("2148612345"), QStringLiteral("1234567890"));
        ASSERT_TRUE(d.IsDownloaded());
        // a changed number needs a new download
        d.ControlAs<QLineEdit>(CShopInfoDlg::IDC_TERMINAL_ID)->setText(QStringLiteral("1234567899"));
        EXPECT_FALSE(d.IsDownloaded());
        EXPECT_FALSE(OkLooksEnabled(d));
        Click(d.Control(CShopInfoDlg::IDC_OK));
        EXPECT_TRUE(d.IsRunning());

        Download(d, QStringLiteral("2148612345"), QStringLiteral("1234567890"));
        ASSERT_TRUE(d.IsDownloaded());
        Download(d, QStringLiteral("2148612345"), QStringLiteral("1234567890"));
        // the refusal's code and message, as text
        EXPECT_EQ(Status(d), QStringLiteral("8888<b>거래 거절</b>"));
        EXPECT_EQ(d.ControlAs<QLabel>(CShopInfoDlg::IDC_STATUS)->textFormat(), Qt::PlainText);
        EXPECT_FALSE(d.IsDownloaded());
        EXPECT_FALSE(OkLooksEnabled(d));
        Click(d.Control(CShopInfoDlg::IDC_OK));
        EXPECT_TRUE(d.IsRunning());

        // Escape, Enter and Space neither close the dialog nor reach the edits
        d.ControlAs<QLineEdit>(CShopInfoDlg::IDC_BUSINESS_NO)->setFocus();
        for (int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space})
            uitest::PressKey(d, key);
        qx::test::PumpFor(50);
        EXPECT_TRUE(d.IsRunning());
        EXPECT_EQ(d.ControlAs<QLineEdit>(CShopInfoDlg::IDC_BUSINESS_NO)->text(), QStringLiteral("2148612345"));
    }));
    EXPECT_EQ(m_server.Received().size(), 3u);
    EXPECT_EQ(Stored("SHOPTID"), Sz(std::string(10, ' ')));
    EXPECT_EQ(Stored("SHOPNAME"), Sz(std::string(30, ' ')));
}

TEST_F(ShopInfoDlgTest, AnswerEndingBeforeTheShopNameIsAFailedDownload)
{
    struct Row
    {
        int length;
        bool downloaded;
        QString status;
    };
    const Row rows[] = {
        {150, false, QStringLiteral("가맹점정보 응답 오류")},
        {175, false, QStringLiteral("가맹점정보 응답 오류")},
        {176, true, QStringLiteral("가맹점정보 다운로드 성공")},
    };
    std::vector<qx::sim::FepScript> scripts;
    for (const Row& row : rows)
        scripts.push_back(Script(ShopAnswer(row.length, "0000", "OK", "SHORT ANSWER SHOP")));
    m_server.ClearFields("8071");
    m_server.SetAnswers("8071", scripts);
    ASSERT_TRUE(RunShopInfo(
        [&](CShopInfoDlg& d) {
            for (const Row& row : rows) {
                SCOPED_TRACE(row.length);
                Download(d, QStringLiteral("2148612345"), QStringLiteral("1234567890"));
                EXPECT_EQ(d.IsDownloaded(), row.downloaded);
                EXPECT_EQ(Status(d), row.status);
                EXPECT_EQ(OkLooksEnabled(d), row.downloaded);
            }
            Click(d.Control(CShopInfoDlg::IDC_OK));
        },
        true));
    EXPECT_EQ(Stored("SHOPNAME"), Sz(Padded("SHORT ANSWER SHOP", 30)));
}

TEST_F(ShopInfoDlgTest, ValuesEqualToTheSettingsRecordAreNotWritten)
{
    struct Row
    {
        const char* name;
        bool tidKnown;
        bool nameKnown;
    };
    const Row rows[] = {{"both known", true, true}, {"name new", true, false}, {"id new", false, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // the store holds other values than the live record, so a write shows
        GFSetRegString(REG_SZ, kRegKeyInfo, "SHOPTID", "OLDTID0000", 10, 1);
        GFSetRegString(REG_SZ, kRegKeyInfo, "SHOPNAME", "OLD NAME", 8, 1);
        std::snprintf(EnvRegConfig.SHOPTID, sizeof EnvRegConfig.SHOPTID, "%s",
                      row.tidKnown ? kAnswerTid.c_str() : "OLDTID0000");
        std::snprintf(EnvRegConfig.SHOPNAME, sizeof EnvRegConfig.SHOPNAME, "%s",
                      row.nameKnown ? ShopName().c_str() : "OLD NAME");
        ASSERT_TRUE(RunShopInfo(
            [&](CShopInfoDlg& d) {
                Download(d, QStringLiteral("2148612345"), QStringLiteral("1234567890"));
                Click(d.Control(CShopInfoDlg::IDC_OK));
            },
            true));
        EXPECT_EQ(Stored("SHOPTID"), Sz(row.tidKnown ? "OLDTID0000" : kAnswerTid));
        EXPECT_EQ(Stored("SHOPNAME"), Sz(row.nameKnown ? "OLD NAME" : ShopName()));
        EXPECT_EQ(std::string(EnvRegConfig.SHOPTID), kAnswerTid);
        EXPECT_EQ(std::string(EnvRegConfig.SHOPNAME), ShopName());
    }
}

TEST_F(ShopInfoDlgTest, SaveRefusedByTheStoreKeepsTheDialogAndTheSettings)
{
    const EnvRegRecord before = EnvRegConfig;
    // another program holds a write transaction on the store while the operator confirms
    qx::SettingsStore other(qx::SettingsStore::Process().Path());
    ASSERT_TRUE(RunShopInfo(
        [&](CShopInfoDlg& d) {
            Download(d, QStringLiteral("2148612345"), QStringLiteral("1234567890"));
            ASSERT_TRUE(d.IsDownloaded());
            other.Batch([&] {
                Click(d.Control(CShopInfoDlg::IDC_OK));
                return true;
            });
            EXPECT_TRUE(d.IsRunning());
            EXPECT_EQ(Status(d), QStringLiteral("가맹점정보 저장에 실패하였습니다."));
            EXPECT_EQ(Stored("SHOPTID"), Sz(std::string(10, ' ')));
            EXPECT_EQ(Stored("SHOPNAME"), Sz(std::string(30, ' ')));
            EXPECT_EQ(std::memcmp(&EnvRegConfig, &before, sizeof before), 0);
            // once the store is free again, the same download is stored
            Click(d.Control(CShopInfoDlg::IDC_OK));
        },
        true));
    EXPECT_EQ(Stored("SHOPTID"), Sz(kAnswerTid));
    EXPECT_EQ(Stored("SHOPNAME"), Sz(ShopName()));
}
