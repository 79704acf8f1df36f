// The update notice of the daily check: the change notes of version.ini under a heading with the
// new main-program version, "업데이트" and "취소", and an optional countdown after which the
// auto-update setting decides. Result 6 (update) or 7 (no update).
#pragma once

#include "platform/Dialog.h"

#include <string>

class CMFCButtonEx;
class QLabel;

class CNoticeDlg : public CDialog
{
    Q_OBJECT

public:
    explicit CNoticeDlg(QWidget* parent = nullptr);
    ~CNoticeDlg() override;

    void SetWorkFolder(const std::string& folder) { m_workFolder = folder; }
    void SetNewVersion(const std::string& version) { m_newVersion = version; }

    // Set by the updater before each run of the notice.
    int m_nCountdown = 0;    // DISPTIME; 0 = no countdown
    int m_nRemaining = 0;    // seconds left
    bool m_bAutoUpdate = false; // AUTOUPD = 1

    static constexpr int kResultUpdate = 6;
    static constexpr int kResultNoUpdate = 7;
    static constexpr UINT kCountdownTimer = 11;
    static constexpr UINT WM_NOTICE_CHOICE = 0x40B;
    enum Choice { ChoiceUpdate = 1, ChoiceCancel = 2, ChoiceTimeUp = 3 };

    QLabel* NotesControl() const { return m_notes; }
    QLabel* CountdownControl() const { return m_countdown; }
    CMFCButtonEx* UpdateButton() const { return m_update; }
    CMFCButtonEx* CancelButton() const { return m_cancel; }

protected:
    BOOL OnInitDialog() override;
    void OnTimer(UINT id) override;
    void OnCancel() override;
    void OnOK() override {}
    bool PreTranslateKey(const QKeyEvent& key) override;

private:
    void LoadChangeNotes();
    LRESULT OnNoticeChoice(WPARAM choice, LPARAM);

    std::string m_workFolder;
    std::string m_newVersion;
    QLabel* m_notes = nullptr;
    QLabel* m_countdown = nullptr;
    CMFCButtonEx* m_update = nullptr;
    CMFCButtonEx* m_cancel = nullptr;
};
