// The autostart registration: the operator picks once how the main program starts at logon, through
// the system autostart entry (installed with pkexec) or through a user entry made by hand.
#pragma once

#include "platform/Dialog.h"
#include "platform/NamedMutex.h"

#include <QString>

#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;

inline constexpr const char* kJobEnrollMutex = "PexonJobEnroll_Exe_Pexon200402";

// Where the entries live: the system entry in the first $XDG_CONFIG_DIRS folder (default /etc/xdg)
// + "/autostart"; the user entry in $XDG_CONFIG_HOME (default $HOME/.config) + "/autostart".
std::string AutostartTaskPath();
std::string AutostartShortcutPath();
// The system entry's text: Name "VelaBroker start up", Exec the registering user's
// $HOME/Pexon/QXVelaBroker quoted by the Desktop Entry rules.
std::string AutostartTaskText();
// An Exec argument quoted by the Desktop Entry rules, escaped again as a string value.
std::string QuoteExecArgument(const std::string& path);

// Runs one elevated step: pkexec (looked up on PATH) with the program and its arguments, waited for.
// True when it ran and exited 0.
bool RunElevated(const std::vector<std::string>& command);

// Registers index 0 (system entry; the user entry is removed first by the caller) or checks the
// user entry (other indexes). False when an elevated step failed. `warning` is set when the user
// entry was expected and is missing.
bool RegisterAutostart(int index, bool& warning);

class CPexonJobEnrollDlg : public CDialog
{
    Q_OBJECT
public:
    explicit CPexonJobEnrollDlg(QWidget* parent = nullptr);

    QComboBox* Combo() const { return m_combo; }
    QPushButton* FinishButton() const { return m_finish; }
    void OnBnClickedFinish();

protected:
    BOOL OnInitDialog() override;

private:
    QLabel* m_text = nullptr;
    QComboBox* m_combo = nullptr;
    QPushButton* m_finish = nullptr;
};

class CPexonJobEnrollApp
{
public:
    int InitInstance();

private:
    qx::NamedMutex m_instance;
};
