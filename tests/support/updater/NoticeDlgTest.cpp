// The update notice: the change notes of version.ini, the countdown and the choices.
#include "platform/Cp949.h"
#include "platform/CpLiteral.h"
#include "shared/ui/MFCButtonEx.h"
#include "support/updater/NoticeDlg.h"
#include "tests/fixtures/Pump.h"
#include "tests/fixtures/TestEnv.h"
#include "tests/shared/ui/UiTestSupport.h"
#include "tests/support/updater/UpdaterSupport.h"

#include <QDir>
#include <QLabel>
#include <QTimer>

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace updatertest;

namespace {

// Returned through EndDialog by the check handler in RunWith, so a result of 99 means nothing the
// run did had closed the notice by the time the check arrived.
constexpr int kStillRunning = 99;
// A private message that RunWith posts after the run's actions; its handler ends the dialog with
// kStillRunning.
constexpr UINT kMsgCheck = WM_USER + 80;

// version.ini as the server writes it: [COUNT] CONTENTS_COUNT and [CONTENTSi] VALUE (CP949 values, CR LF).
std::string Folder(int count, const std::vector<const char*>& values)
{
    // Every call writes to the same folder, so each row's version.ini replaces the previous one.
    const std::string folder = qx::test::Root() + "/notice";
    // CONTENTS_COUNT comes from `count` rather than from values.size(). For example, Folder(2,
    // {"a"}) declares two sections but writes only [CONTENTS1].
    std::string ini = "[COUNT]\r\nFILE_COUNT=1\r\nCONTENTS_COUNT=" + std::to_string(count) + "\r\n";
    for (size_t i = 0; i < values.size(); ++i)
        ini += "[CONTENTS" + std::to_string(i + 1) + "]\r\nVALUE=" + std::string(values[i]) + "\r\n";
    WriteFile(folder + "/version.ini", ini);
    return folder;
}

// Runs the notice; `act` is called inside the run; a run `act` leaves open ends with kStillRunning.
int RunWith(CNoticeDlg& dlg, const std::function<void()>& act)
{
    // The handler is mapped before DoModal so that the posted check can end the modal loop.
    dlg.MapMessage(kMsgCheck, [&](WPARAM, LPARAM) {
        dlg.EndDialog(kStillRunning);
        return 0;
    });
    // A zero-delay timer runs `act` only once DoModal's loop is running. PumpQueued then handles
    // what `act` queued, so the check is posted only after those effects.
    QTimer::singleShot(0, &dlg, [&] {
        act();
        qx::test::PumpQueued();
        dlg.PostMessage(kMsgCheck);
    });
    return dlg.DoModal();
}

void Tick(CNoticeDlg& dlg)
{
    // Sends the countdown timer's WM_TIMER synchronously, so each call is one tick and the test
    // never waits on real time.
    dlg.SendMessage(WM_TIMER, CNoticeDlg::kCountdownTimer, 0);
    qx::test::PumpQueued();
}

TEST(NoticeDlgTest, CountdownAndChoices)
{
    struct Row
    {
        const char* name;
        int countdown;
        bool autoUpdate;
        int ticks; // timer ticks sent inside the run
        std::function<void(CNoticeDlg&)> act;
        int result;
        std::vector<QString> texts; // the countdown text after each tick
    };
    // Example: with a countdown of 2, AutoUpdateAtTheEnd sees the 2 and 1 texts. The third tick
    // then empties the text and ends the run with kResultUpdate.
    const Row rows[] = {
        {"NoCountdownStaysOpen", 0, true, 0, {}, kStillRunning, {}},
        {"AutoUpdateAtTheEnd", 2, true, 3, {}, CNoticeDlg::kResultUpdate,
         {QStringLiteral("2초 후에 업데이트가 진행됩니다."), QStringLiteral("1초 후에 업데이트가 진행됩니다."), QString()}},
        {"NoAutoUpdateAtTheEnd", 2, false, 3, {}, CNoticeDlg::kResultNoUpdate,
         {QStringLiteral("2초 후에 화면이 닫힙니다."), QStringLiteral("1초 후에 화면이 닫힙니다."), QString()}},
        {"UpdateButton", 5, false, 1, [](CNoticeDlg& d) { d.UpdateButton()->click(); }, CNoticeDlg::kResultUpdate,
         {QStringLiteral("5초 후에 화면이 닫힙니다.")}},
        {"CancelButton", 5, true, 0, [](CNoticeDlg& d) { d.CancelButton()->click(); }, CNoticeDlg::kResultNoUpdate, {}},
        {"CloseRequest", 0, true, 0, [](CNoticeDlg& d) { d.close(); }, CNoticeDlg::kResultNoUpdate, {}},
        {"KeysIgnored", 0, true, 0,
         [](CNoticeDlg& d) {
             // The keys go to each button in turn while it has focus; kStillRunning shows that
             // none of them chose or closed.
             d.UpdateButton()->setFocus();
             for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape, Qt::Key_Space})
                 uitest::PressKey(d, key);
             d.CancelButton()->setFocus();
             for (int key : {Qt::Key_Return, Qt::Key_Space})
                 uitest::PressKey(d, key);
         },
         kStillRunning, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CNoticeDlg dlg;
        dlg.SetWorkFolder(Folder(1, {"변경 내용"_cp}));
        dlg.SetNewVersion("D.03.025");
        // The countdown and auto-update flag are set directly before the run. A countdown of 0
        // shows no text and never ends the run by itself.
        dlg.m_nCountdown = row.countdown;
        dlg.m_bAutoUpdate = row.autoUpdate;
        std::vector<QString> texts;
        QString atStart = QStringLiteral("unset");
        const int result = RunWith(dlg, [&] {
            atStart = dlg.CountdownControl()->text();
            for (int i = 0; i < row.ticks; ++i) {
                Tick(dlg);
                texts.push_back(dlg.CountdownControl()->text());
            }
            if (row.act)
                row.act(dlg);
        });
        EXPECT_EQ(result, row.result);
        // In every row the countdown text is empty at the start: the first text appears only after
        // the first tick.
        EXPECT_EQ(atStart, QString());
        EXPECT_EQ(texts, row.texts);
    }
}

// Fifteen ticks show 15 down to 1 with the dialog still running; only the sixteenth tick makes the
// choice.
TEST(NoticeDlgTest, FifteenSecondsCountFifteenToOneAndChooseAtTheSixteenthTick)
{
    CNoticeDlg dlg;
    dlg.SetWorkFolder(Folder(1, {"x"}));
    dlg.m_nCountdown = 15;
    dlg.m_bAutoUpdate = true;
    std::vector<QString> texts;
    bool openAfter15 = false;
    const int result = RunWith(dlg, [&] {
        for (int i = 0; i < 15; ++i) {
            Tick(dlg);
            texts.push_back(dlg.CountdownControl()->text());
        }
        openAfter15 = dlg.IsRunning();
        Tick(dlg);
    });
    std::vector<QString> expected;
    for (int n = 15; n >= 1; --n)
        expected.push_back(QStringLiteral("%1초 후에 업데이트가 진행됩니다.").arg(n));
    EXPECT_EQ(texts, expected);
    EXPECT_TRUE(openAfter15);
    EXPECT_EQ(result, CNoticeDlg::kResultUpdate);
}

TEST(NoticeDlgTest, ChangeNotesUnderTheHeading)
{
    struct Row
    {
        const char* name;
        int count;
        std::vector<const char*> values;
        const char* version;
        int result;
        QString notes;
    };
    // Each row traces one reading rule. An empty VALUE is left out; an empty version gives empty
    // parentheses; a count of INT_MAX reads only the one section present. A count of 0 ends the
    // run at once with no update, and the notes label keeps its "NOTICE" text.
    const Row rows[] = {
        {"EmptyValueSkipped", 3, {"첫째 변경"_cp, "", "셋째 변경"_cp}, "D.03.025", kStillRunning,
         QStringLiteral("* VelaBroker(D.03.025) 변경 사항\n\n첫째 변경\n셋째 변경\n")},
        {"NoMainEntry", 1, {"<b>굵게</b> & 끝"_cp}, "", kStillRunning,
         QStringLiteral("* VelaBroker() 변경 사항\n\n<b>굵게</b> & 끝\n")},
        {"CountBeyondTheSections", 2147483647, {"하나"_cp}, "D.03.025", kStillRunning,
         QStringLiteral("* VelaBroker(D.03.025) 변경 사항\n\n하나\n")},
        {"NoNotesClosesAtOnce", 0, {"무시"_cp}, "D.03.025", CNoticeDlg::kResultNoUpdate, QStringLiteral("NOTICE")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CNoticeDlg dlg;
        dlg.SetWorkFolder(Folder(row.count, row.values));
        dlg.SetNewVersion(row.version);
        dlg.m_nCountdown = 0;
        dlg.m_bAutoUpdate = true; // a refusal whatever AUTOUPD says
        QString notes;
        const int result = RunWith(dlg, [&] { notes = dlg.NotesControl()->text(); });
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(notes, row.notes);
        // Plain text makes markup such as the <b> in NoMainEntry appear literally instead of being
        // rendered.
        EXPECT_EQ(dlg.NotesControl()->textFormat(), Qt::PlainText);
    }
}

TEST(NoticeDlgTest, ScreenshotShowsReadableKorean)
{
    const QString dir = QStringLiteral(QX_SCREENSHOT_DIR);
    ASSERT_TRUE(QDir().mkpath(dir));
    CNoticeDlg dlg;
    dlg.SetWorkFolder(Folder(3, {"1. 카드 결제 안정성 개선"_cp, "2. 현금영수증 처리 오류 수정"_cp, "3. 로그 전송 기능 추가"_cp}));
    dlg.SetNewVersion("D.03.025");
    dlg.m_nCountdown = 10;
    dlg.m_bAutoUpdate = true;
    RunWith(dlg, [&] {
        Tick(dlg);
        const QImage shot = dlg.grab().toImage();
        EXPECT_TRUE(shot.save(dir + QStringLiteral("/notice.png"), "PNG"));
        // The grabbed image must match the dialog's size computed from 200 by 225 dialog units.
        EXPECT_EQ(shot.size(), dlg.DluSize(200, 225));
        EXPECT_EQ(dlg.windowTitle(), QStringLiteral("프로그램 업데이트 안내"));
        EXPECT_TRUE(uitest::HangulRenders(dlg.NotesControl()->font(), QStringLiteral("현금영수증 처리 오류 수정")));
        // The corner pixel checks the dialog's background colour.
        EXPECT_EQ(shot.pixelColor(2, 2), QColor(245, 245, 245));
        const QImage notes = shot.copy(dlg.NotesControl()->geometry());
        // More than 200 dark pixels inside the notes area show that the notes text was actually
        // drawn.
        EXPECT_GT(uitest::DarkPixels(notes), 200);
    });
}

} // namespace
