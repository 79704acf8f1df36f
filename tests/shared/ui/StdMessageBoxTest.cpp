/*
 * Drives the standard message box through its buttons, keys, closing, text display, queued test
 * answers, answers taken from environment variables, program end and screenshots. Most cases run
 * the box by its own DoModal through RunWith, which calls the action inside the running loop and
 * returns the box's result. The queued answers, the record of shown boxes and the program-end
 * state are static, so the fixture clears them around every test; without that, one test's
 * leftovers would answer or end the boxes of the next.
 */
#include "platform/CpLiteral.h"
#include "shared/ui/StdMessageBox.h"
#include "tests/fixtures/Pump.h"
#include "tests/shared/ui/UiTestSupport.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <unistd.h>
#include <gtest/gtest.h>
#include <string>

namespace {

using uitest::kStillRunning;
using uitest::RunWith;

class StdMessageBoxTest : public ::testing::Test
{
protected:
    void SetUp() override { CStdMessageBox::ClearForTest(); }
    void TearDown() override
    {
        CStdMessageBox::ClearForTest();
        // After BeginProgramEnd every later box returns IDCANCEL at once, so this reset keeps that
        // test from ending the boxes of all the tests that follow.
        CDialog::ResetProgramEndForTest();
    }
};

TEST_F(StdMessageBoxTest, ButtonsAndKeysGiveTheirResults)
{
    struct Row
    {
        const char* name;
        UINT type;
        std::function<void(CStdMessageBox&)> act;
        int result;
        bool cancelShown;
    };
    // Escape gives IDCANCEL even on an OK-only box whose Cancel button is hidden, and closing the
    // window also counts as Cancel.
    const Row rows[] = {
        {"OkButton", MB_OK, [](CStdMessageBox& b) { b.OkButton()->click(); }, IDOK, false},
        {"EnterOnOk", MB_OK, [](CStdMessageBox& b) { uitest::PressKey(b, Qt::Key_Return); }, IDOK, false},
        {"EscOnOkOnly", MB_OK, [](CStdMessageBox& b) { uitest::PressKey(b, Qt::Key_Escape); }, IDCANCEL, false},
        {"CancelButton", MB_OKCANCEL, [](CStdMessageBox& b) { b.CancelButton()->click(); }, IDCANCEL, true},
        {"EnterIsOk", MB_OKCANCEL | MB_ICONQUESTION, [](CStdMessageBox& b) { uitest::PressKey(b, Qt::Key_Return); },
         IDOK, true},
        {"CloseRequest", MB_OKCANCEL, [](CStdMessageBox& b) { b.close(); }, IDCANCEL, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CStdMessageBox box("Login failed", row.type);
        // Starts at the opposite of the expected value, so the check fails if the action never ran
        // inside the box's loop.
        bool cancelShown = !row.cancelShown;
        const int result = RunWith(box, [&] {
            // Read inside the run, once the box has set up its buttons for this type.
            cancelShown = !box.CancelButton()->isHidden();
            row.act(box);
        });
        // kStillRunning would show that the action left the box open.
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(cancelShown, row.cancelShown);
    }
}

TEST_F(StdMessageBoxTest, TextIsPlainWithItsLineBreaks)
{
    // The _cp literal gives CP949 bytes; the box must show the markup literally and turn the CRLF
    // into a single line break.
    CStdMessageBox box(std::string("<b>1.2</b> 변경\r\n& 끝"_cp));
    QString shown;
    Qt::TextFormat format = Qt::AutoText;
    RunWith(box, [&] {
        shown = box.MessageControl()->text();
        format = box.MessageControl()->textFormat();
    });
    EXPECT_EQ(shown, QStringLiteral("<b>1.2</b> 변경\n& 끝"));
    EXPECT_EQ(format, Qt::PlainText);
}

TEST_F(StdMessageBoxTest, QueuedAnswersReturnAtOnceInOrderAndAreRecorded)
{
    // Queued answers are used in the order they were set: the first box gets IDCANCEL, the Show
    // after it gets IDOK.
    CStdMessageBox::SetNextAnswerForTest(IDCANCEL);
    CStdMessageBox::SetNextAnswerForTest(IDOK);
    CStdMessageBox first(std::string("업데이트를 중단하시겠습니까?"_cp), MB_OKCANCEL);
    EXPECT_EQ(first.DoModal(), IDCANCEL);
    // A queued answer returns without the box ever being shown.
    EXPECT_FALSE(first.isVisible());
    // Show without a type is recorded with MB_OK.
    EXPECT_EQ(CStdMessageBox::Show("CheckFileIntegrity failed"), IDOK);
    const auto shown = CStdMessageBox::ShownForTest();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].message, std::string("업데이트를 중단하시겠습니까?"_cp));
    EXPECT_EQ(shown[0].type, MB_OKCANCEL);
    EXPECT_EQ(shown[1].message, "CheckFileIntegrity failed");
    EXPECT_EQ(shown[1].type, MB_OK);
}

TEST_F(StdMessageBoxTest, AProgramUnderTestGetsItsAnswerFromTheEnvironment)
{
    // The process id keeps parallel runs from sharing one log, and the file is removed first so it
    // holds only this test's lines.
    const std::string log = QDir::tempPath().toStdString() + "/stdbox-" + std::to_string(::getpid()) + ".log";
    std::remove(log.c_str());
    ::setenv("QX_TEST_BOX_LOG", log.c_str(), 1);
    struct Row
    {
        const char* answer;
        int result;
    };
    for (const Row& row : {Row{"1", IDOK}, Row{"2", IDCANCEL}}) {
        SCOPED_TRACE(row.answer);
        ::setenv("QX_TEST_BOX_ANSWER", row.answer, 1);
        CStdMessageBox box(std::string("첫 줄\r\n둘째 줄"_cp), MB_OKCANCEL);
        // The value of QX_TEST_BOX_ANSWER decides the result without showing the box: 1 gives
        // IDOK, 2 gives IDCANCEL.
        EXPECT_EQ(box.DoModal(), row.result);
        EXPECT_FALSE(box.isVisible());
    }
    ::unsetenv("QX_TEST_BOX_ANSWER");
    ::unsetenv("QX_TEST_BOX_LOG");
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    // Each box appends one line in UTF-8, with the CRLF inside its message written as two spaces;
    // two rows give two identical lines.
    EXPECT_EQ(text.str(), qx::Cp949ToUtf8("첫 줄  둘째 줄\n첫 줄  둘째 줄\n"_cp));
    // Answers taken from the environment are still recorded as shown boxes.
    EXPECT_EQ(CStdMessageBox::ShownForTest().size(), 2u);
    std::remove(log.c_str());
}

TEST_F(StdMessageBoxTest, ProgramEndEndsAnOpenBoxAndLaterOnesAtOnce)
{
    CStdMessageBox box("FileDownload failed");
    // A zero-time timer fires only once the box's own loop is running, so program end arrives
    // while the box is open.
    QTimer::singleShot(0, &box, [] { CDialog::BeginProgramEnd(); });
    EXPECT_EQ(box.DoModal(), IDCANCEL);
    CStdMessageBox later("FileDownload failed 1");
    // A box made after program end returns IDCANCEL at once and is never shown.
    EXPECT_EQ(later.DoModal(), IDCANCEL);
    EXPECT_FALSE(later.isVisible());
}

TEST_F(StdMessageBoxTest, ScreenshotsShowReadableKorean)
{
    const QString dir = QStringLiteral(QX_SCREENSHOT_DIR);
    ASSERT_TRUE(QDir().mkpath(dir));
    struct Row
    {
        const char* file;
        UINT type;
        const char* text;
    };
    const Row rows[] = {
        {"stdbox-ok", MB_OK, "비 정상적인 실행입니다. 프로그램을 종료합니다."_cp},
        {"stdbox-okcancel", MB_OKCANCEL, "업데이트를 중단하시겠습니까?"_cp},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        CStdMessageBox box(row.text, row.type, std::string("BrokerUpdate"));
        RunWith(box, [&] {
            // Taken while the box is running, so the image shows its laid-out contents.
            const QImage shot = box.grab().toImage();
            EXPECT_TRUE(shot.save(dir + QStringLiteral("/%1.png").arg(QString::fromLatin1(row.file)), "PNG"));
            EXPECT_TRUE(uitest::HangulRenders(box.MessageControl()->font(), qx::Cp949ToQString(row.text)));
            // A shot wider than the message label shows the icon and margins around it.
            EXPECT_GT(shot.width(), box.MessageControl()->width());
            EXPECT_FALSE(box.IconControl()->pixmap().isNull());
        });
    }
}

} // namespace
