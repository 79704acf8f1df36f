// The POS opening dialog opened by the tray's "개시 거래" on the in-process main window, against the
// approval-server simulator: the opening request and the telegram the server gets (fixed clock),
// rows appended or replaced from the answers, the refusals that never connect, the server's
// refusal and a short answer, the busy run that ignores clicks and closing, and the stored table
// that changes only through "확인" (also when the store refuses the save or a row cannot be kept).
#include "relay/operator/StartDlg.h"

#include "platform/Clock.h"
#include "platform/CpLiteral.h"
#include "platform/FileMapping.h"
#include "platform/MachineInfo.h"
#include "platform/SettingsStore.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Messages.h"
#include "relay/core/OperatorDialogs.h"
#include "relay/core/PosInfoTable.h"
#include "relay/core/QXVelaBrokerDlg.h"
#include "relay/jobs/JobRegistry.h"
#include "relay/operator/OperatorLook.h"
#include "shared/common/RegistryFn.h"
#include "shared/ui/MFCButtonEx.h"
#include "shared/ui/StdMessageBox.h"
#include "tests/fixtures/Pump.h"
#include "tests/relay/mainwnd/MainWndTestSupport.h"
#include "tests/relay/operator/OperatorTestSupport.h"
#include "tools/sim/ApprovalServerSim.h"

#include <QAbstractButton>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

using operatortest::BoxTexts;
using qx::test::PumpUntil;
using uitest::Click;

namespace {

const std::string kMac = "0011223344AA";
const std::string kBusinessNo = "2148612345";
const std::string kTid = "QX1234"; // six characters: the shortest accepted
const std::string kPaddedTid = kTid + "    ";

std::string Pad(const std::string& s, std::size_t width)
{
    return (s + std::string(width, ' ')).substr(0, width);
}

// A layout row: offset, width, content.
struct Field
{
    int offset;
    int width;
    std::string value;
};

// A telegram from its layout rows; every byte must be covered by a row.
std::string FromLayout(int length, const std::vector<Field>& fields)
{
    std::string t(static_cast<std::size_t>(length), '\x01');
    for (const Field& f : fields) {
        EXPECT_EQ(f.value.size(), static_cast<std::size_t>(f.width)) << "field at " << f.offset;
        t.replace(static_cast<std::size_t>(f.offset), static_cast<std::size_t>(f.width), f.value);
    }
    EXPECT_EQ(t.find('\x01'), std::string::npos) << "a byte no row covers";
    return t;
}

// The opening request the dialog builds (8072, 611 bytes), at 2026-12-15 09:30:00.
std::string GoldenRequest(const std::string& tid, const std::string& businessNo, const std::string& mac)
{
    return FromLayout(611, {{0, 4, "8072"},
                            {4, 10, Pad(tid, 10)},
                            {14, 12, "000000000001"},
                            {26, 12, "261215093000"},
                            {38, 10, businessNo},
                            {48, 42, Pad(mac, 42)},
                            {90, 8, "20261215"},
                            {98, 512, std::string(512, ' ')},
                            {610, 1, "\r"}});
}

// The fields of the telegram the server gets (669 bytes) that come from the dialog's request and
// the head, without the job's own unique number and the reader identity.
std::vector<Field> GoldenTelegramFields(const std::string& tid, const std::string& businessNo, const std::string& mac)
{
    return {{0, 4, "8072"},
            {4, 10, Pad(tid, 10)},
            {62, 16, "QXVELABROKER2107"},
            {78, 12, "261215093000"},
            {90, 5, std::string(5, ' ')},
            {95, 1, "R"},
            {96, 10, businessNo},
            {106, 42, Pad(mac, 42)},
            {148, 8, "20261215"},
            {156, 512, std::string(512, ' ')},
            {668, 1, "\r"}};
}

// An opening answer cut to `length` bytes: the head with "0000", then POSNATURALNO 16 at 136,
// BUSINESSNO 10 at 152, POSDEVICENO 42 at 162, CROSCHKTYPE 1 at 204, SITESTARTDAY 8 at 205, RESERVED
// 512 at 213, CR at 725.
std::string OpeningAnswer(std::size_t length)
{
    const std::string full = FromLayout(726, {{0, 4, "8072"},
                                              {4, 10, kPaddedTid},
                                              {14, 12, "000000000001"},
                                              {26, 70, std::string(70, ' ')},
                                              {96, 4, "0000"},
                                              {100, 36, Pad("OPENED", 36)},
                                              {136, 16, "SHORTANSWERNO001"},
                                              {152, 10, kBusinessNo},
                                              {162, 42, Pad(kMac, 42)},
                                              {204, 1, "9"},
                                              {205, 8, "20261215"},
                                              {213, 512, std::string(512, ' ')},
                                              {725, 1, "\r"}});
    return full.substr(0, length);
}

struct Row
{
    QString tid, uniqueNo, deviceNo, option;
    bool operator==(const Row&) const = default;
};

void PrintTo(const Row& r, std::ostream* os)
{
    *os << "[" << r.tid.toStdString() << "|" << r.uniqueNo.toStdString() << "|" << r.deviceNo.toStdString() << "|"
        << r.option.toStdString() << "]";
}

QTableWidget* List(CStartDlg& d)
{
    return d.ControlAs<QTableWidget>(CStartDlg::IDC_POS_LIST);
}

std::vector<Row> Rows(CStartDlg& d)
{
    std::vector<Row> rows;
    QTableWidget* list = List(d);
    for (int i = 0; i < list->rowCount(); ++i) {
        const auto text = [&](int c) { return list->item(i, c) ? list->item(i, c)->text() : QStringLiteral("<none>"); };
        rows.push_back({text(1), text(2), text(3), text(4)});
    }
    return rows;
}

// What an operator types, character by character, as the edit lets it in.
void Type(CStartDlg& d, int id, const QString& text)
{
    auto* edit = d.ControlAs<QLineEdit>(id);
    edit->clear();
    for (QChar c : text)
        edit->insert(QString(c));
}

void RequestOpening(CStartDlg& d, const std::string& businessNo, const std::string& tid)
{
    Type(d, CStartDlg::IDC_BUSINESS_NO, QString::fromStdString(businessNo));
    Type(d, CStartDlg::IDC_TERMINAL_ID, QString::fromStdString(tid));
    Click(d.Control(CStartDlg::IDC_START));
}

bool WaitOpened(CStartDlg& d)
{
    return PumpUntil([&] { return d.IsBusy() == 0; }, 30000);
}

bool StartLooksBusy(CStartDlg& d)
{
    return d.ControlAs<CMFCButtonEx>(CStartDlg::IDC_START)->CurrentFaceColor() == kOperatorBusyFace;
}

// Every value under the POSINFO key, exactly as stored.
std::map<std::string, qx::RegValue> StoredTable()
{
    std::vector<qx::RegNamedValue> values;
    qx::SettingsStore::Process().EnumValues(kRegKeyPosInfo, values);
    std::map<std::string, qx::RegValue> out;
    for (const auto& v : values)
        out[v.name] = v.value;
    return out;
}

qx::RegValue Sz(const std::string& text)
{
    return {REG_SZ, text + '\0'};
}

class StartDlgTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv("QX_TEST_BOX_ANSWER", "1", 1);
        CStdMessageBox::ClearForTest();
        RegisterJobClasses();
        SetOperatorDialog(OperatorDialog::Start, RunStartDialog);
        ASSERT_TRUE(m_server.Start());
        GFSetRegString(REG_SZ, kRegKeyInfo, "SERVER_IP", "127.0.0.1", 9, 1);
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "SERVER_PORT", m_server.Port(), 1);
        GFSetRegDword(REG_DWORD, kRegKeyInfo, "CHKUPD", 0, 1);
        BlankPosInfoTable();
        m_dlg.SetStartupFlagsForTest(1, 1, 1, 1, 1);
        ASSERT_NO_FATAL_FAILURE(mainwndtest::StartMainWindow(m_dlg, m_block, m_pos));
        qx::test::PumpQueued();
        std::snprintf(EnvRegConfig.LOG_MACADR, sizeof EnvRegConfig.LOG_MACADR, "%s", kMac.c_str());
        qx::SetFixedNowLocal(2026, 12, 15, 9, 30, 0);
    }
    void TearDown() override
    {
        qx::ResetClock();
        qx::SetMacAddressForTest(std::nullopt);
        m_server.Stop();
        SetJobFactory({});
        ClearOperatorDialogs();
        CStdMessageBox::ClearForTest();
        ::unsetenv("QX_TEST_BOX_ANSWER");
    }

    // Registered terminals "1000000001", "1000000002", ... as a save leaves them.
    void Seed(int count)
    {
        ClearPosInfoTable();
        for (int i = 0; i < count; ++i) {
            const std::string tid = std::to_string(1000000001 + i);
            const std::string no = Pad("STORED" + std::to_string(i + 1), 16);
            ASSERT_EQ(AddPosInfoEntry(tid.c_str(), no.c_str(), Pad("DEV" + std::to_string(i + 1), 42).c_str(), "1"), i);
        }
        ASSERT_TRUE(SavePosInfoTable());
    }

    // Runs the tray command with `act` inside the dialog's run; true once the dialog has closed
    // and the relay is idle again.
    bool Open(const std::function<void(CStartDlg&)>& act)
    {
        operatortest::DialogDriver<CStartDlg> driver(m_dlg, act);
        m_dlg.PostMessage(WM_COMMAND, ID_TRAY_START, 0);
        return PumpUntil([&] { return driver.Runs() == 1 && !m_dlg.findChild<CStartDlg*>() && m_dlg.IdleFlag() == 1; },
                         60000);
    }

    qx::sim::ApprovalServerSim m_server;
    CQXVelaBrokerDlg m_dlg;
    qx::FileMapping m_block;
    std::unique_ptr<PosWindow> m_pos;
};

} // namespace

TEST_F(StartDlgTest, OpeningsAppendAndReplaceRowsAndOkStoresTheList)
{
    Seed(1);
    // no address in the settings record yet: the adapter's is taken and kept there
    EnvRegConfig.LOG_MACADR[0] = '\0';
    qx::SetMacAddressForTest("5254001234AB");
    const auto before = StoredTable();
    std::vector<Row> afterNew, afterReplace;
    ASSERT_TRUE(Open([&](CStartDlg& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("POS 개시거래"));
        EXPECT_EQ(d.ControlAs<QLabel>(CStartDlg::IDC_NOTICE)->text(),
                  QStringLiteral("확인 버튼을 클릭하면 변경 사항이 저장됩니다."));
        EXPECT_EQ(Rows(d), (std::vector<Row>{{"1000000001", "STORED1         ", "DEV1", "1"}}));

        RequestOpening(d, kBusinessNo, kTid);
        EXPECT_TRUE(StartLooksBusy(d));
        ASSERT_TRUE(WaitOpened(d));
        EXPECT_FALSE(StartLooksBusy(d));
        EXPECT_EQ(std::string(EnvRegConfig.LOG_MACADR), "5254001234AB");
        EXPECT_EQ(std::string(d.RequestBuffer(), 611), GoldenRequest(kTid, kBusinessNo, "5254001234AB"));
        EXPECT_EQ(std::string(d.RequestBuffer() + 611, 64), std::string(64, '\0'));
        afterNew = Rows(d);

        // the same terminal again, now issued another number and option
        m_server.SetField("8072", 136, "SECONDNUMBER0002");
        m_server.SetField("8072", 204, "2");
        RequestOpening(d, kBusinessNo, "1000000001");
        ASSERT_TRUE(WaitOpened(d));
        afterReplace = Rows(d);
        EXPECT_TRUE(BoxTexts().empty());
        // nothing reaches the store before "확인"
        EXPECT_EQ(StoredTable(), before);

        ASSERT_TRUE(QDir().mkpath(QStringLiteral(QX_SCREENSHOT_DIR)));
        EXPECT_TRUE(d.grab().save(QStringLiteral(QX_SCREENSHOT_DIR "/pos-opening.png")));
        // every control inside its parent, wide enough for its text, and clear of its neighbours
        for (QWidget* w : d.findChildren<QWidget*>()) {
            if (!qobject_cast<QLabel*>(w) && !qobject_cast<QAbstractButton*>(w) && !qobject_cast<QLineEdit*>(w) &&
                !qobject_cast<QGroupBox*>(w) && !qobject_cast<QTableWidget*>(w))
                continue;
            if (w->parentWidget() != &d && !qobject_cast<QGroupBox*>(w->parentWidget()))
                continue; // the list's own parts
            SCOPED_TRACE(w->objectName().toStdString() + " " + w->metaObject()->className());
            EXPECT_TRUE(w->parentWidget()->rect().contains(w->geometry()));
            if (qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w)) {
                EXPECT_GE(w->width(), w->sizeHint().width());
            }
            for (QWidget* other : w->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (other != w && other->isVisibleTo(&d)) {
                    EXPECT_FALSE(w->geometry().intersects(other->geometry())) << other->objectName().toStdString();
                }
            }
        }
        EXPECT_TRUE(uitest::HangulRenders(d.font(), QStringLiteral("선택항목 삭제")));

        Click(d.Control(CStartDlg::IDC_OK));
    }));

    // the new terminal at the end, with the issued number, this PC's address and the option
    EXPECT_EQ(afterNew,
              (std::vector<Row>{{"1000000001", "STORED1         ", "DEV1", "1"},
                                {QString::fromStdString(kPaddedTid), qx::sim::kSimPosNaturalNo, "5254001234AB", "1"}}));
    EXPECT_EQ(afterReplace,
              (std::vector<Row>{{"1000000001", "SECONDNUMBER0002", "5254001234AB", "2"},
                                {QString::fromStdString(kPaddedTid), qx::sim::kSimPosNaturalNo, "5254001234AB", "1"}}));

    const auto received = m_server.Received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_TRUE(received[0].frameOk) << received[0].frameError;
    ASSERT_EQ(received[0].telegram.size(), 669u);
    for (const Field& f : GoldenTelegramFields(kTid, kBusinessNo, "5254001234AB")) {
        SCOPED_TRACE(f.offset);
        EXPECT_EQ(received[0].telegram.substr(static_cast<std::size_t>(f.offset), static_cast<std::size_t>(f.width)),
                  f.value);
    }
    EXPECT_EQ(received[1].telegram.substr(4, 10), "1000000001");

    // the list in list order, every field at its full width, and the count
    const auto stored = StoredTable();
    EXPECT_EQ(stored.at("POSINFO1"), Sz("1000000001SECONDNUMBER0002" + Pad("5254001234AB", 42) + "2"));
    EXPECT_EQ(stored.at("POSINFO2"),
              Sz(kPaddedTid + std::string(qx::sim::kSimPosNaturalNo) + Pad("5254001234AB", 42) + "1"));
    EXPECT_EQ(stored.at("POSINFO3"), Sz(""));
    EXPECT_EQ(stored.at("POSINFO25"), Sz(""));
    EXPECT_EQ(GFGetRegDword(kRegKeyPosInfo, "POSCOUNT"), 2u);
    char number[16];
    EXPECT_EQ(FindPosInfoByTid(kPaddedTid.c_str(), number), 1);
    EXPECT_EQ(std::string(number, 16), qx::sim::kSimPosNaturalNo);
}

TEST_F(StartDlgTest, InputAndLimitRefusalsNeverConnect)
{
    struct Case
    {
        const char* name;
        int seeded;
        std::string businessNo, tid, mac; // mac empty: no adapter found either
        std::string box;
        int focus; // 0: none asked for
    };
    const Case cases[] = {
        {"businessNoShort", 0, "214861234", kTid, kMac, "사업자번호를 확인해주세요"_cp.Bytes(),
         CStartDlg::IDC_BUSINESS_NO},
        {"tidOfFive", 0, kBusinessNo, "QX123", kMac, "단말기번호를 확인해주세요"_cp.Bytes(),
         CStartDlg::IDC_TERMINAL_ID},
        // the table would take it for a free entry: opened at the server, then never kept
        {"tidWithLeadingBlank", 0, kBusinessNo, " QX1234", kMac, "단말기번호를 확인해주세요"_cp.Bytes(),
         CStartDlg::IDC_TERMINAL_ID},
        {"tidOfBlanks", 0, kBusinessNo, "          ", kMac, "단말기번호를 확인해주세요"_cp.Bytes(),
         CStartDlg::IDC_TERMINAL_ID},
        {"noMacAddress", 0, kBusinessNo, kTid, "", "POS Mac Address 취득(네트워크 확인) 오류"_cp.Bytes(), 0},
        {"fullList", 25, kBusinessNo, kTid, kMac,
         "개시 거래 내역이 최대 갯수를 초과 하였습니다.\r\n삭제 후 진행하시기 바랍니다."_cp.Bytes(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seed(c.seeded);
        CStdMessageBox::ClearForTest();
        std::snprintf(EnvRegConfig.LOG_MACADR, sizeof EnvRegConfig.LOG_MACADR, "%s", c.mac.c_str());
        qx::SetMacAddressForTest(std::string());
        ASSERT_TRUE(Open([&](CStartDlg& d) {
            const std::vector<Row> rows = Rows(d);
            RequestOpening(d, c.businessNo, c.tid);
            EXPECT_EQ(d.IsBusy(), 0);
            EXPECT_FALSE(StartLooksBusy(d));
            EXPECT_EQ(BoxTexts(), std::vector<std::string>{c.box});
            if (c.focus != 0) {
                EXPECT_EQ(d.focusWidget(), d.Control(c.focus));
            }
            qx::test::PumpFor(200);
            EXPECT_EQ(Rows(d), rows);
            Click(d.Control(CStartDlg::IDC_CANCEL));
        }));
        EXPECT_TRUE(m_server.Received().empty());
    }
}

TEST_F(StartDlgTest, EditsCountCp949Bytes)
{
    ASSERT_TRUE(Open([&](CStartDlg& d) {
        for (int id : {CStartDlg::IDC_BUSINESS_NO, CStartDlg::IDC_TERMINAL_ID}) {
            SCOPED_TRACE(id);
            Type(d, id, QStringLiteral("12345678901"));
            EXPECT_EQ(d.ControlAs<QLineEdit>(id)->text(), QStringLiteral("1234567890"));
            // a syllable takes two bytes: five of them fill the field
            Type(d, id, QStringLiteral("가나다라마바"));
            EXPECT_EQ(d.ControlAs<QLineEdit>(id)->text(), QStringLiteral("가나다라마"));
            Type(d, id, QStringLiteral("가나다라마"));
            d.ControlAs<QLineEdit>(id)->insert(QStringLiteral("1"));
            EXPECT_EQ(d.ControlAs<QLineEdit>(id)->text(), QStringLiteral("가나다라마"));
        }
        Click(d.Control(CStartDlg::IDC_CANCEL));
    }));
}

TEST_F(StartDlgTest, FullListTakesAnOpeningOnceARowIsDeleted)
{
    Seed(25);
    ASSERT_TRUE(Open([&](CStartDlg& d) {
        QTableWidget* list = List(d);
        ASSERT_EQ(list->rowCount(), 25);
        RequestOpening(d, kBusinessNo, kTid);
        EXPECT_EQ(BoxTexts().size(), 1u);
        // two ticked rows, one of them the first: both go, the others keep their order
        list->item(0, CStartDlg::kColCheck)->setCheckState(Qt::Checked);
        list->item(1, CStartDlg::kColCheck)->setCheckState(Qt::Checked);
        list->item(7, CStartDlg::kColCheck)->setCheckState(Qt::Checked);
        list->item(1, CStartDlg::kColCheck)->setCheckState(Qt::Unchecked);
        Click(d.Control(CStartDlg::IDC_DELETE));
        ASSERT_EQ(list->rowCount(), 23);
        EXPECT_EQ(list->item(0, 1)->text(), QStringLiteral("1000000002"));
        EXPECT_EQ(list->item(6, 1)->text(), QStringLiteral("1000000009"));
        RequestOpening(d, kBusinessNo, kTid);
        ASSERT_TRUE(WaitOpened(d));
        ASSERT_EQ(list->rowCount(), 24);
        EXPECT_EQ(list->item(23, 1)->text(), QString::fromStdString(kPaddedTid));
        EXPECT_EQ(BoxTexts().size(), 1u);
        Click(d.Control(CStartDlg::IDC_OK));
    }));
    EXPECT_EQ(m_server.Received().size(), 1u);
    EXPECT_EQ(GFGetRegDword(kRegKeyPosInfo, "POSCOUNT"), 24u);
    EXPECT_EQ(GFGetRegString(kRegKeyPosInfo, "POSINFO1").substr(0, 10), "1000000002");
    EXPECT_EQ(GFGetRegString(kRegKeyPosInfo, "POSINFO24").substr(0, 10), kPaddedTid);
    EXPECT_EQ(GFGetRegString(kRegKeyPosInfo, "POSINFO25"), "");
}

TEST_F(StartDlgTest, RefusedOrShortAnswersShowARecordAndAddNothing)
{
    struct Case
    {
        const char* name;
        std::function<void(qx::sim::ApprovalServerSim&)> script;
        std::string box; // empty: registered
    };
    const Case cases[] = {
        {"serverRefusal",
         [](qx::sim::ApprovalServerSim& s) {
             qx::sim::FepScript refusal;
             refusal.responseCode = "8888";
             s.SetAnswer("8072", refusal);
             s.SetField("8072", 100, Pad("개시 불가 가맹점"_cp.Bytes(), 36));
         },
         "8888 "_cp.Bytes() + "개시 불가 가맹점"_cp.Bytes()},
        {"answerWithoutOption",
         [](qx::sim::ApprovalServerSim& s) {
             qx::sim::FepScript cut;
             cut.body = OpeningAnswer(204);
             s.SetAnswer("8072", cut);
         },
         "8211 [부정취소 방지] 해당 TID의 POS 고유번호 응답 실패"_cp.Bytes()},
        {"answerEndingAtOption",
         [](qx::sim::ApprovalServerSim& s) {
             qx::sim::FepScript cut;
             cut.body = OpeningAnswer(205);
             s.SetAnswer("8072", cut);
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seed(1);
        CStdMessageBox::ClearForTest();
        m_server.SetAnswer("8072", {});
        m_server.ClearFields("8072");
        c.script(m_server);
        ASSERT_TRUE(Open([&](CStartDlg& d) {
            const std::vector<Row> rows = Rows(d);
            RequestOpening(d, kBusinessNo, kTid);
            ASSERT_TRUE(WaitOpened(d));
            EXPECT_FALSE(StartLooksBusy(d));
            if (c.box.empty()) {
                EXPECT_TRUE(BoxTexts().empty());
                std::vector<Row> added = rows;
                added.push_back(
                    {QString::fromStdString(kPaddedTid), "SHORTANSWERNO001", QString::fromStdString(kMac), "9"});
                EXPECT_EQ(Rows(d), added);
            } else {
                EXPECT_EQ(BoxTexts(), std::vector<std::string>{c.box});
                EXPECT_EQ(Rows(d), rows);
            }
            Click(d.Control(CStartDlg::IDC_CANCEL));
        }));
    }
}

TEST_F(StartDlgTest, WhileAnOpeningRunsClicksAndClosingAreIgnored)
{
    Seed(1);
    const auto before = StoredTable();
    bool stayedOpen = false;
    ASSERT_TRUE(Open([&](CStartDlg& d) {
        // all before the job's first step runs: a second request, OK, cancel and the close box
        RequestOpening(d, kBusinessNo, kTid);
        ASSERT_EQ(d.IsBusy(), 1);
        Click(d.Control(CStartDlg::IDC_START));
        Click(d.Control(CStartDlg::IDC_OK));
        Click(d.Control(CStartDlg::IDC_CANCEL));
        d.close();
        EXPECT_TRUE(d.IsRunning());
        ASSERT_TRUE(WaitOpened(d));
        stayedOpen = d.IsRunning();
        EXPECT_EQ(List(d)->rowCount(), 2);
        // idle again: the close box ends the run and drops the new row
        d.close();
    }));
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(m_server.Received().size(), 1u);
    EXPECT_TRUE(BoxTexts().empty());
    EXPECT_EQ(StoredTable(), before);
}

TEST_F(StartDlgTest, OnlyOkStoresTheList)
{
    Seed(3);
    const auto before = StoredTable();
    PosInfoEntry memory[kPosInfoCount];
    std::memcpy(memory, PosInfoTable, sizeof memory);
    struct Case
    {
        const char* name;
        std::function<void(CStartDlg&)> end;
    };
    const Case cases[] = {
        {"cancel", [](CStartDlg& d) { Click(d.Control(CStartDlg::IDC_CANCEL)); }},
        {"closeBox", [](CStartDlg& d) { d.close(); }},
        {"keys",
         [](CStartDlg& d) {
             // Enter and Escape are swallowed: the dialog stays until "취소"
             uitest::PressKey(d, Qt::Key_Escape);
             uitest::PressKey(d, Qt::Key_Return);
             EXPECT_TRUE(d.IsRunning());
             Click(d.Control(CStartDlg::IDC_CANCEL));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Open([&](CStartDlg& d) {
            List(d)->item(1, CStartDlg::kColCheck)->setCheckState(Qt::Checked);
            Click(d.Control(CStartDlg::IDC_DELETE));
            ASSERT_EQ(List(d)->rowCount(), 2);
            c.end(d);
        }));
        EXPECT_EQ(StoredTable(), before);
        EXPECT_EQ(std::memcmp(memory, PosInfoTable, sizeof memory), 0);
    }

    // an emptied list is not saved: the dialog says so and stays
    CStdMessageBox::ClearForTest();
    ASSERT_TRUE(Open([&](CStartDlg& d) {
        for (int i = 0; i < 3; ++i)
            List(d)->item(i, CStartDlg::kColCheck)->setCheckState(Qt::Checked);
        Click(d.Control(CStartDlg::IDC_DELETE));
        Click(d.Control(CStartDlg::IDC_OK));
        EXPECT_TRUE(d.IsRunning());
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{"개시 거래 후 사용하시기 바랍니다."_cp.Bytes()});
        Click(d.Control(CStartDlg::IDC_CANCEL));
    }));
    EXPECT_EQ(StoredTable(), before);
}

TEST_F(StartDlgTest, RefusedSaveKeepsTheDialogTheTableAndTheStore)
{
    Seed(2);
    const auto before = StoredTable();
    PosInfoEntry memory[kPosInfoCount];
    std::memcpy(memory, PosInfoTable, sizeof memory);
    ASSERT_TRUE(Open([&](CStartDlg& d) {
        List(d)->item(0, CStartDlg::kColCheck)->setCheckState(Qt::Checked);
        Click(d.Control(CStartDlg::IDC_DELETE));
        // another program holds a write transaction on the store while the operator saves
        qx::SettingsStore other(qx::SettingsStore::Process().Path());
        other.Batch([&] {
            Click(d.Control(CStartDlg::IDC_OK));
            return true;
        });
        EXPECT_TRUE(d.IsRunning());
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{"개시 거래 정보 저장에 실패하였습니다."_cp.Bytes()});
        EXPECT_EQ(StoredTable(), before);
        EXPECT_EQ(std::memcmp(memory, PosInfoTable, sizeof memory), 0);
        EXPECT_EQ(List(d)->rowCount(), 1);
        // once the store is free again, the same list is saved
        Click(d.Control(CStartDlg::IDC_OK));
    }));
    EXPECT_EQ(GFGetRegDword(kRegKeyPosInfo, "POSCOUNT"), 1u);
    EXPECT_EQ(GFGetRegString(kRegKeyPosInfo, "POSINFO1").substr(0, 10), "1000000002");
    EXPECT_EQ(GFGetRegString(kRegKeyPosInfo, "POSINFO2"), "");
}

// A store edited by hand leaves a free entry below POSCOUNT: the list shows it as a row with a
// blank terminal id, which the table cannot keep. "확인" says so and changes nothing until the row
// is gone.
TEST_F(StartDlgTest, RowTheTableCannotKeepStopsTheSave)
{
    const std::string used = "1000000002" + Pad("STORED2", 16) + Pad("DEV2", 42) + "1";
    ASSERT_EQ(GFSetRegString(REG_SZ, kRegKeyPosInfo, "POSINFO1", "", 0, 1), 1);
    ASSERT_EQ(GFSetRegString(REG_SZ, kRegKeyPosInfo, "POSINFO2", used.c_str(), 69, 1), 1);
    ASSERT_EQ(GFSetRegDword(REG_DWORD, kRegKeyPosInfo, "POSCOUNT", 2, 1), 1);
    LoadPosInfoTable();
    const auto before = StoredTable();
    PosInfoEntry memory[kPosInfoCount];
    std::memcpy(memory, PosInfoTable, sizeof memory);
    ASSERT_TRUE(Open([&](CStartDlg& d) {
        ASSERT_EQ(List(d)->rowCount(), 2);
        EXPECT_EQ(List(d)->item(0, CStartDlg::kColTerminalId)->text(), QString(10, ' '));
        Click(d.Control(CStartDlg::IDC_OK));
        EXPECT_TRUE(d.IsRunning());
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{"개시 거래 정보 저장에 실패하였습니다."_cp.Bytes()});
        EXPECT_EQ(StoredTable(), before);
        EXPECT_EQ(std::memcmp(memory, PosInfoTable, sizeof memory), 0);
        EXPECT_EQ(List(d)->rowCount(), 2);
        // without the blank row the rest is kept
        List(d)->item(0, CStartDlg::kColCheck)->setCheckState(Qt::Checked);
        Click(d.Control(CStartDlg::IDC_DELETE));
        Click(d.Control(CStartDlg::IDC_OK));
    }));
    EXPECT_EQ(GFGetRegDword(kRegKeyPosInfo, "POSCOUNT"), 1u);
    EXPECT_EQ(GFGetRegString(kRegKeyPosInfo, "POSINFO1"), used);
    EXPECT_EQ(GFGetRegString(kRegKeyPosInfo, "POSINFO2"), "");
}
