/*
 * Exercises the CDialog wrapper's modal run with ProbeDlg, whose behaviour comes from
 * std::function hooks set by each test and whose counters and logs record what reached it. In each
 * run, DoModal reaches OnInitDialog, which posts kMsgStart; its mapped handler calls onStart
 * inside the run. From there, tests post messages, set timers, send keys and call EndDialog. The
 * tests cover reuse of one dialog across runs, the show flag, nested runs unwinding at program
 * end, and the order in which the key hook and default key handling see keys. The test that begins
 * program end resets that shared state at its close.
 */
#include "platform/Dialog.h"
#include "tests/fixtures/Pump.h"
#include "tests/shared/ui/UiTestSupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using qx::test::PumpFor;

namespace {

// Private message ids above WM_USER, routed per dialog through MapMessage.
constexpr UINT kMsgStart = WM_USER + 10;
constexpr UINT kMsgStale = WM_USER + 11;
constexpr UINT kMsgCheck = WM_USER + 12;

// A dialog whose behaviour each test plugs in; it records what reached it.
class ProbeDlg : public CDialog
{
public:
    // Handlers are mapped once here, before any run. The stale handler logs its wParam, so a test
    // can tell which posting was delivered.
    explicit ProbeDlg(std::string name = "dlg") : name(std::move(name))
    {
        MapMessage(kMsgStart, [this](WPARAM, LPARAM) {
            if (onStart)
                onStart();
            return 0;
        });
        MapMessage(kMsgStale, [this](WPARAM w, LPARAM) {
            seen.push_back("stale" + std::to_string(w));
            return 0;
        });
    }

    std::string name;
    std::function<void()> onInit;
    std::function<void()> onStart;
    std::function<bool(const QKeyEvent&)> onKey;
    // order is a log shared across several dialogs and stays null unless a test sets it; seen
    // belongs to this dialog alone.
    std::vector<std::string>* order = nullptr;
    std::vector<std::string> seen;
    // inits counts OnInitDialog calls, runEnds counts OnRunEnd, shows counts showEvent and
    // keysSeen counts PreTranslateKey calls.
    int inits = 0;
    int runEnds = 0;
    int shows = 0;
    int keysSeen = 0;

protected:
    // kMsgStart is queued rather than handled here, so onStart runs from the run's message loop
    // after initialisation returns.
    BOOL OnInitDialog() override
    {
        ++inits;
        if (onInit)
            onInit();
        PostMessage(kMsgStart);
        return 1;
    }
    // Timer 1600 ends the run with IDCANCEL; every other id is only logged.
    void OnTimer(UINT id) override
    {
        seen.push_back("timer" + std::to_string(id));
        if (id == 1600)
            EndDialog(IDCANCEL);
    }
    // Logs before the base handling, so order records which dialog program end reached first.
    void OnProgramEnd() override
    {
        if (order)
            order->push_back(name + " hook");
        CDialog::OnProgramEnd();
    }
    void OnRunEnd() override { ++runEnds; }
    // Returns the hook's answer, or false without one; per the key tests, true keeps the key from
    // the default handling.
    bool PreTranslateKey(const QKeyEvent& key) override
    {
        ++keysSeen;
        return onKey ? onKey(key) : false;
    }
    void showEvent(QShowEvent* e) override
    {
        ++shows;
        CDialog::showEvent(e);
    }
};

} // namespace

TEST(Dialog, ReusedDialogStartsEachRunClean)
{
    ProbeDlg dlg;
    dlg.SetShowFlag(0);
    int run = 0;
    dlg.onInit = [&] {
        ++run;
        if (run == 1) {
            dlg.SetTimer(1100, 10); // would tick in run 2 if it outlived run 1
        } else {
            dlg.SetTimer(1600, 60); // ends run 2
        }
    };
    dlg.onStart = [&] {
        if (run == 1) {
            // Posted in the same callback that ends run 1; seen stays empty after the run, so this
            // message is never delivered.
            dlg.PostMessage(kMsgStale, 1); // still queued when the run ends
            dlg.EndDialog(IDOK);
        }
    };
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.runEnds, 1);
    EXPECT_TRUE(dlg.seen.empty());
    // Posted between the runs (a late serial notice): belongs to no run.
    EXPECT_TRUE(PostMessage(dlg.GetSafeHwnd(), kMsgStale, 2, 0));
    PumpFor(20);

    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(dlg.runEnds, 2);
    // Only the timer that ends run 2 is logged: timer 1100 and both stale messages were dropped.
    EXPECT_EQ(dlg.seen, std::vector<std::string>{"timer1600"});
}

TEST(Dialog, HiddenRunNeverShowsVisibleRunDoes)
{
    struct Row
    {
        const char* name;
        int showFlag;
        bool visible;
    };
    const Row rows[] = {{"hidden", 0, false}, {"shown", 1, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProbeDlg dlg;
        dlg.SetShowFlag(row.showFlag);
        // Starts as the opposite of the expected value, so the check fails if onStart never runs.
        bool visibleInRun = !row.visible;
        // The attempt to show the dialog during init is covered as well as the one in onStart.
        dlg.onInit = [&] { dlg.show(); };
        dlg.onStart = [&] {
            dlg.setVisible(true); // any attempt to show a hidden dialog is suppressed
            visibleInRun = dlg.isVisible();
            dlg.EndDialog(IDOK);
        };
        EXPECT_EQ(dlg.DoModal(), IDOK);
        EXPECT_EQ(visibleInRun, row.visible);
        EXPECT_EQ(dlg.shows > 0, row.visible);
        // Either way, the dialog is hidden once DoModal returns.
        EXPECT_FALSE(dlg.isVisible()) << "hidden again after the run";
    }
}

TEST(Dialog, ProgramEndUnwindsNestedRunsInnermostFirst)
{
    std::vector<std::string> order;
    ProbeDlg main("main");
    ProbeDlg device("device");
    ProbeDlg later("later");
    for (ProbeDlg* d : {&main, &device, &later}) {
        d->order = &order;
        d->SetShowFlag(0);
    }
    main.onStart = [&] {
        // This nested run is started from inside main's run, so program end must unwind two
        // levels.
        int r = device.DoModal();
        order.push_back("device returned " + std::to_string(r));
        // The job goes on as after any failure; a dialog it opens now ends at once.
        r = later.DoModal();
        order.push_back("later returned " + std::to_string(r));
    };
    device.onStart = [&] {
        // The tray's exit arrives while the device dialog runs inside the main window's run.
        CDialog::BeginProgramEnd();
        main.EndDialog(IDOK);
        order.push_back("exit handled");
    };
    int mainResult = main.DoModal();
    EXPECT_EQ(mainResult, IDOK);
    const std::vector<std::string> expected{"device hook",       "main hook",  "exit handled",
                                            "device returned 2", "later hook", "later returned 2"};
    EXPECT_EQ(order, expected);
    // A dialog run after program end calls its hook and OnRunEnd but never initialises or shows,
    // and it returns 2.
    EXPECT_EQ(later.inits, 0);
    EXPECT_EQ(later.shows, 0);
    EXPECT_EQ(later.runEnds, 1);

    ProbeDlg after("after");
    after.order = &order;
    // Program end still holds for a new dialog, which returns IDCANCEL without initialising.
    EXPECT_EQ(after.DoModal(), IDCANCEL);
    EXPECT_EQ(after.inits, 0);
    // Clears the shared program-end state so later tests can run dialogs normally.
    CDialog::ResetProgramEndForTest();
}

TEST(Dialog, KeyHookSeesKeysFirstThenMfcDefaults)
{
    // The result when the posted check ends the run, meaning the key left the dialog open.
    constexpr int kStillRunning = 99;
    struct Row
    {
        const char* name;
        int key; // 0: a close request (close box)
        Qt::KeyboardModifiers mods;
        bool swallow;
        int result;
    };
    const Row rows[] = {
        {"EscCancels", Qt::Key_Escape, Qt::NoModifier, false, IDCANCEL},
        {"ReturnOks", Qt::Key_Return, Qt::NoModifier, false, IDOK},
        {"KeypadEnterOks", Qt::Key_Enter, Qt::KeypadModifier, false, IDOK},
        {"SpaceDoesNothing", Qt::Key_Space, Qt::NoModifier, false, kStillRunning},
        {"AltF4Closes", Qt::Key_F4, Qt::AltModifier, false, IDCANCEL},
        {"EscSwallowed", Qt::Key_Escape, Qt::NoModifier, true, kStillRunning},
        {"ReturnSwallowed", Qt::Key_Return, Qt::NoModifier, true, kStillRunning},
        {"AltF4Swallowed", Qt::Key_F4, Qt::AltModifier, true, kStillRunning},
        {"CloseRequestCancels", 0, Qt::NoModifier, false, IDCANCEL},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProbeDlg dlg;
        // The hook gives the same answer for every key; swallowed rows keep even Esc, Return and
        // Alt+F4 from acting.
        dlg.onKey = [&](const QKeyEvent&) { return row.swallow; };
        dlg.MapMessage(kMsgCheck, [&](WPARAM, LPARAM) {
            dlg.EndDialog(kStillRunning);
            return 0;
        });
        dlg.onStart = [&] {
            if (row.key == 0) {
                // A close request does not go through the key hook, which is why keysSeen is
                // expected to be 0 for this row.
                dlg.close();
            } else {
                QKeyEvent press(QEvent::KeyPress, row.key, row.mods);
                // sendEvent handles the key before kMsgCheck is posted; the rows show that when
                // the key ends the run, its result is returned, not kStillRunning.
                QCoreApplication::sendEvent(&dlg, &press);
            }
            dlg.PostMessage(kMsgCheck);
        };
        EXPECT_EQ(dlg.DoModal(), row.result);
        EXPECT_EQ(dlg.keysSeen, row.key == 0 ? 0 : 1) << "the hook sees each press once";
    }
}

TEST(Dialog, KeysFromAFocusedControlAreSeenOnce)
{
    constexpr int kClicked = 50;
    constexpr int kStillRunning = 99;
    struct Row
    {
        const char* name;
        bool button; // focus on a push button, else on a line edit
        int key;
        int result;
    };
    const Row rows[] = {
        {"EscFromEditCancels", false, Qt::Key_Escape, IDCANCEL},
        {"ReturnFromEditOks", false, Qt::Key_Return, IDOK},
        {"ReturnOnButtonClicksIt", true, Qt::Key_Return, kClicked},
        {"IgnoredKeyPropagatesUnseenAgain", false, Qt::Key_F5, kStillRunning},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProbeDlg dlg;
        QWidget* control = nullptr;
        if (row.button) {
            // Parented to the dialog, so Qt deletes the button with it.
            auto* button = new QPushButton(QStringLiteral("x"), &dlg);
            QObject::connect(button, &QPushButton::clicked, [&] { dlg.EndDialog(kClicked); });
            control = button;
        } else {
            control = new QLineEdit(&dlg);
        }
        dlg.onStart = [&] {
            // If focus fails, the run is ended with -1 so DoModal returns and the row fails
            // plainly.
            if (!uitest::Focus(control)) {
                ADD_FAILURE() << "no focus on the control";
                dlg.EndDialog(-1);
                return;
            }
            QKeyEvent press(QEvent::KeyPress, row.key, Qt::NoModifier);
            // Sent to the control, not the dialog; keysSeen must still be 1 in every row, even for
            // F5, which the line edit ignores and passes on to the dialog.
            QCoreApplication::sendEvent(control, &press);
            dlg.PostMessage(kMsgCheck);
        };
        dlg.MapMessage(kMsgCheck, [&](WPARAM, LPARAM) {
            dlg.EndDialog(kStillRunning);
            return 0;
        });
        EXPECT_EQ(dlg.DoModal(), row.result);
        EXPECT_EQ(dlg.keysSeen, 1);
    }
}
