// The class library's standard message box (stands in for AfxMessageBox): the program's title, a
// system icon, the plain text and "확인" or "확인"/"취소". The support programs and the settings and
// operator dialogs report through it. UI thread only; a worker asks the UI thread to show it.
#pragma once

#include "platform/Dialog.h"

#include <string>
#include <string_view>
#include <vector>

class QLabel;
class QPushButton;

// Button and icon flags of a box, numbered as MessageBox numbers them.
inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_OKCANCEL = 0x00000001;
inline constexpr UINT MB_ICONERROR = 0x00000010;
inline constexpr UINT MB_ICONQUESTION = 0x00000020;
inline constexpr UINT MB_ICONWARNING = 0x00000030;
inline constexpr UINT MB_ICONINFORMATION = 0x00000040;

class CStdMessageBox : public CDialog
{
    Q_OBJECT

public:
    // message: CP949 plain text (line breaks kept, never read as markup); type: MB_OK or
    // MB_OKCANCEL with one MB_ICON... flag (none: MB_OK shows the warning icon, MB_OKCANCEL the
    // question icon, as the class library does); caption: CP949, empty for the program's name.
    explicit CStdMessageBox(std::string_view message, UINT type = MB_OK, std::string_view caption = {},
                            QWidget* parent = nullptr);
    ~CStdMessageBox() override;

    // Runs the box: IDOK, or IDCANCEL (Cancel, Esc, the close box; also program end). With an
    // answer queued by SetNextAnswerForTest it returns that answer at once without showing
    // anything (the box is still recorded in ShownForTest).
    int DoModal();

    // AfxMessageBox: builds and runs one box.
    static int Show(std::string_view message, UINT type = MB_OK, QWidget* parent = nullptr);

    // Test seam: answers for the next boxes, oldest first, and what every box was asked to show.
    // A whole program under test: QX_TEST_BOX_ANSWER set to "1" (IDOK) or "2" (IDCANCEL) answers
    // every box at once without showing it, and QX_TEST_BOX_LOG names a file that gets each box's
    // text as one UTF-8 line (tests only, like QX_TIME_SCALE).
    struct Shown
    {
        std::string message; // CP949
        UINT type = MB_OK;
    };
    static void SetNextAnswerForTest(int result);
    static std::vector<Shown> ShownForTest();
    static void ClearForTest();

    QLabel* MessageControl() const { return m_text; }
    QLabel* IconControl() const { return m_icon; }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* CancelButton() const { return m_cancel; }

protected:
    BOOL OnInitDialog() override;

private:
    std::string m_message;
    UINT m_type;
    QLabel* m_text = nullptr;
    QLabel* m_icon = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
};
