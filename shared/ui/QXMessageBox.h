// The program's modal message box: a message, an icon, "확인" (and "취소" for a question), "X",
// and an optional countdown bar; a notice ends itself with IDOK at the tick after the bar is full.
// Sized and placed by the screen class (SCREENINFO 0 to 3). Enter and Esc never close it.
#pragma once

#include "shared/ui/QXDialog.h"

#include <string>
#include <string_view>
#include <vector>

class CQXStatic;
class CQXButton;
class QLabel;
class QProgressBar;

class CQXMessageBox : public CQXDialog
{
    Q_OBJECT

public:
    // message: CP949 text, may hold line breaks (a std::string, a C string or a "..."_cp literal);
    // timeLimit in seconds (0 or less: no countdown); kind 0 notice (one button), other: question;
    // iconKind 1, 2 or other.
    CQXMessageBox(std::string_view message, int timeLimit, int kind, int iconKind, QWidget* parent = nullptr);
    ~CQXMessageBox() override;

    // Runs the box; IDOK or IDCANCEL. With an answer queued by SetNextAnswerForTest it returns that
    // answer at once without showing anything (the box is still recorded in ShownForTest).
    int DoModal();

    // The size class used by every box from now on (the settings' SCREENINFO; outside 0 to 3: 0).
    static void SetScreenInfo(int screenInfo);
    static int ScreenInfo();

    // Test seam: answers for the next boxes, oldest first, and what every box was asked to show.
    struct Shown
    {
        std::string message; // CP949
        int timeLimit = 0;
        int kind = 0;
        int iconKind = 0;
    };
    static void SetNextAnswerForTest(int result);
    static std::vector<Shown> ShownForTest();
    static void ClearForTest();

    // Resource ids and sizes of one size class.
    struct Layout
    {
        int width, height;
        int background;
        int okNormal, okPressed;
        int cancelNormal, cancelPressed;
        int closeNormal, closePressed;
        int fontHeight;
        int iconKind1, iconKind2, iconOther;
        int iconSize;
    };
    static const Layout& LayoutOf(int screenInfo);

    bool CountdownRunning() const { return m_countdownRunning != 0; }
    int ProgressValue() const;
    bool ProgressVisible() const;
    bool CancelVisible() const;

    // Whether a box raises and activates itself when shown (the settings' DMFOCUS; default on).
    static void SetForceForeground(bool force);

    // The controls, for owners and tests that look at what the box shows.
    CQXStatic* MessageControl() const { return m_text; }
    QLabel* IconControl() const { return m_icon; }
    QProgressBar* ProgressControl() const { return m_progress; }
    CQXButton* OkButton() const { return m_ok; }
    CQXButton* CancelButton() const { return m_cancel; }
    CQXButton* CloseButton() const { return m_close; }

    // The countdown timer's id.
    static constexpr UINT kCountdownTimer = 1;

protected:
    BOOL OnInitDialog() override;
    bool PreTranslateKey(const QKeyEvent& key) override;
    void OnTimer(UINT id) override;
    void showEvent(QShowEvent* event) override;

private:
    void OnOkButton();
    void OnCancelButton();
    void StopCountdown();
    void PlaceControls(const Layout& layout);

    std::string m_message;
    int m_timeLimit;
    int m_kind;
    int m_iconKind;
    int m_countdownRunning = 0;
    int m_position = 0;

    CQXStatic* m_text = nullptr;
    QLabel* m_icon = nullptr;
    QProgressBar* m_progress = nullptr;
    CQXButton* m_ok = nullptr;
    CQXButton* m_cancel = nullptr;
    CQXButton* m_close = nullptr;
};
