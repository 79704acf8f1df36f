// The settings password dialog: the operator types today's six-digit settings password before
// the settings dialog lets the anti-cancel switch change. The digits come from the local date
// under the installation's key; neither the key, the digits nor the entry is logged or shown.
#pragma once

#include "platform/Dialog.h"

class CMFCButtonEx;
class QLabel;
class QLineEdit;

// The installation's key of the settings password under kRegKeySecure: REG_SZ, 32 hex digits.
inline constexpr const char* kRegConfigPwKey = "CONFIGPWKEY";

class CPasswordInputDlg : public CDialog
{
public:
    static constexpr int kTemplateId = 119;
    static constexpr int kPasswordLen = 6;

    explicit CPasswordInputDlg(QWidget* parent = nullptr);
    ~CPasswordInputDlg() override;

    // Today's settings password (the local date "YYYYMMDD" under HMAC-SHA256 with the key,
    // truncated to 31 bits, modulo 1 000 000, "%06d") into digits; false and digits zeroed when the
    // key is missing or not 32 hex digits. The caller wipes digits after use.
    static bool GetSettingsPassword(char (&digits)[kPasswordLen + 1]);

    // The controls, for the owner's tests.
    QLabel* PromptControl() const { return m_prompt; }
    QLineEdit* EntryControl() const { return m_entry; }
    CMFCButtonEx* OkButton() const { return m_ok; }
    CMFCButtonEx* CancelButton() const { return m_cancel; }

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnRunEnd() override;
    bool PreTranslateKey(const QKeyEvent& key) override;

private:
    void OnBnClickedOk();

    QLabel* m_prompt = nullptr;
    QLineEdit* m_entry = nullptr;
    CMFCButtonEx* m_ok = nullptr;
    CMFCButtonEx* m_cancel = nullptr;
};
