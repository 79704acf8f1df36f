// The tray icon of the main window (stands in for Shell_NotifyIcon and TrackPopupMenu): the menu's
// entries as a pure model, the pop-up menu built from them, and the icon that reports its mouse
// events to the owner window as WM_TRAY_NOTIFY. Where the system has no tray the icon is never
// shown and the commands still reach the window as WM_COMMAND through its endpoint.
#pragma once

#include "platform/WinTypes.h"

#include <QIcon>
#include <QString>

#include <memory>
#include <vector>

class QMenu;
class QSystemTrayIcon;

// Mouse messages carried in lParam of WM_TRAY_NOTIFY (the Win32 values).
inline constexpr LPARAM kTrayMouseMove = 0x0200;
inline constexpr LPARAM kTrayLButtonUp = 0x0202;
inline constexpr LPARAM kTrayLButtonDblClk = 0x0203;
inline constexpr LPARAM kTrayRButtonDown = 0x0204;
inline constexpr LPARAM kTrayMButtonUp = 0x0208;

// One row of the tray menu: a command (id and text) or a separator (id 0).
struct TrayMenuEntry
{
    UINT id = 0;
    QString text;
    bool separator = false;
    bool isDefault = false;
};

// The rows in menu order: 11 with SOLOPAYMENT other than 1, 14 with 1.
std::vector<TrayMenuEntry> TrayMenuEntries(int soloPayment);

// A pop-up menu of those rows; choosing an action posts WM_COMMAND (id, 0) to the owner.
std::unique_ptr<QMenu> BuildTrayMenu(const std::vector<TrayMenuEntry>& entries, HWND owner);

// The program's icon for the tray and the window (empty until the program's image set provides it).
QIcon TrayProgramIcon();

// The main window's one tray icon (identifier 131).
class CTrayIcon
{
public:
    explicit CTrayIcon(HWND owner);
    ~CTrayIcon();

    // Shows the icon with its tip when the system has a tray; true when it is shown.
    bool Add(const QIcon& icon, const QString& tip);
    void Remove();
    void SetTip(const QString& tip);
    // Builds the menu anew and runs it with its bottom edge at the cursor (blocks until closed).
    void TrackMenu(int soloPayment);

private:
    HWND m_owner;
    std::unique_ptr<QSystemTrayIcon> m_icon;
};
