// Modal dialogs: stand in for MFC's CDialog (DoModal, EndDialog, OnInitDialog, OnOK, OnCancel,
// PreTranslateMessage key filtering) on a QDialog that is also a message window (CWnd).
// A run is one DoModal: it runs its own event loop, so a hidden run (show flag 0) never shows a
// window; at the end of every run the dialog's timers stop and its queued messages are dropped, so
// a reused dialog object starts each run clean. Program end ends every open run, innermost first.
#pragma once

#include "platform/Window.h"

#include <QDialog>
#include <QFont>

class QEventLoop;
class QKeyEvent;

namespace qx::detail {
class DialogKeyFilter;
}

// Base of every dialog of the system. Queued messages and timers reach it only while it runs.
class CDialog : public QDialog, public CWnd
{
    Q_OBJECT

public:
    explicit CDialog(QWidget* parent = nullptr);
    ~CDialog() override; // must not be deleted while it runs

    // Runs until EndDialog and returns its result (IDOK, IDCANCEL, 0, ...); -1 when the object is
    // already running or destroyed. Once program end has begun: calls OnProgramEnd and returns the
    // result it gave (IDCANCEL by default) at once, without OnInitDialog or showing.
    int DoModal();
    // Ends the current run with this result (the last call before the loop returns wins).
    void EndDialog(int result);
    bool IsRunning() const { return m_running; }

    // 0: the dialog never becomes visible (every show is suppressed); 1 (the default): DoModal shows it.
    void SetShowFlag(int show);
    int ShowFlag() const { return m_showFlag; }

    // Program end: every open run is ended innermost first through its OnProgramEnd (a run that
    // hook leaves open is ended with IDCANCEL); code after each DoModal unwinds as usual; later
    // DoModal calls return at once. The main window, itself a run, ends last; a caller that wants
    // another result for it calls its EndDialog afterwards. UI thread only.
    static void BeginProgramEnd();
    static bool IsProgramEnding();
    static void ResetProgramEndForTest();

    // The dialog's own font, set on the dialog so that every child inherits it and neither the
    // desktop's font nor its style changes the layout; it also gives the dialog units of DluRect.
    // Every dialog starts with the shell font at 8 points (a resource's usual font).
    void SetDialogFont(const QFont& font);
    // "MS Shell Dlg" at a point size: the Korean shell face, with the Nanum faces of the system
    // behind it so that Hangul always has glyphs; every attribute set, so nothing is inherited.
    static QFont ShellDlgFont(int pointSize);
    // Dialog units of the dialog font to pixels, as a resource is laid out: a unit is a quarter
    // of the font's average character width across and an eighth of its height down, and each
    // edge of a rectangle is rounded on its own.
    QRect DluRect(int x, int y, int w, int h) const;
    QSize DluSize(int w, int h) const;
    int DluX(int x) const;
    int DluY(int y) const;
    // Base units of the dialog font (pixels): average character width and height.
    int BaseUnitX() const { return m_baseX; }
    int BaseUnitY() const { return m_baseY; }

    // Where a shown run opens: centred on the screen it opens on (the owner's screen when there
    // is an owner), or centred on its owner; an owner that is hidden or minimised centres the
    // dialog on its screen instead. Either way the window is kept inside the screen's work area.
    // Applied at each shown run, after OnInitDialog. Default: centred on the owner.
    enum class Placement { CentreOnOwner, CentreOnScreen };
    void SetPlacement(Placement placement) { m_placement = placement; }
    Placement GetPlacement() const { return m_placement; }
    // Places the window now by the placement (nothing for a hidden dialog).
    void ApplyPlacement();

    void setVisible(bool visible) override;
    // QDialog's own paths (button boxes, close) are routed to the MFC-like ones.
    void done(int result) override;
    void accept() override;
    void reject() override;

protected:
    // Start of each run, before showing. Default: TRUE.
    virtual BOOL OnInitDialog();
    virtual void OnOK();     // default EndDialog(IDOK)
    virtual void OnCancel(); // default EndDialog(IDCANCEL)
    // A close request (close box, Alt+F4, WM_CLOSE). Default: OnCancel().
    virtual void OnClose();
    // Sees every key press of the running dialog first; true swallows it. Unswallowed: Esc -> OnCancel,
    // Enter -> OnOK (a focused push button takes its own Enter), Alt+F4 -> OnClose.
    virtual bool PreTranslateKey(const QKeyEvent& key);
    // Program end reached this open run. Default: EndDialog(IDCANCEL). Write the failure record here,
    // as a user exit would.
    virtual void OnProgramEnd();
    // End of every run, after its timers stopped and its queued messages were dropped (detach ports).
    virtual void OnRunEnd();

    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    bool AcceptsQueued() const override { return m_running && !m_ended; }

    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    friend class qx::detail::DialogKeyFilter;
    bool HandleKey(QKeyEvent* event);
    int FinishRun();

    int m_showFlag = 1;
    int m_baseX = 0;
    int m_baseY = 0;
    Placement m_placement = Placement::CentreOnOwner;
    bool m_running = false;
    bool m_ended = false;
    int m_result = 0;
    QEventLoop* m_loop = nullptr;
};
