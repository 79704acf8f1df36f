/*
 * Builds the tray menu's rows from the SOLOPAYMENT flag and turns them into a Qt pop-up menu whose
 * actions post WM_COMMAND to the owner window. It also wraps a Qt tray icon whose activations are
 * translated into Win32 mouse-message codes and posted to the owner as WM_TRAY_NOTIFY. The icon
 * object is created on the first Add and then reused; Remove only hides it. TrackMenu rebuilds the
 * menu from TrayMenuEntries on each call, so the flag's current value decides the rows.
 */
#include "relay/core/TrayMenu.h"

#include "shared/ui/Resources.h"

#include "platform/Window.h"
#include "relay/core/Messages.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>

std::vector<TrayMenuEntry> TrayMenuEntries(int soloPayment)
{
    auto item = [](UINT id, const QString& text, bool isDefault = false) {
        return TrayMenuEntry{id, text, false, isDefault};
    };
    const TrayMenuEntry separator{0, QString(), true, false};

    std::vector<TrayMenuEntry> rows = {
        item(ID_TRAY_INFO, QStringLiteral("열기"), true),
        item(ID_TRAY_INTEG, QStringLiteral("무결성체크")),
        item(ID_TRAY_KEYCHANGE, QStringLiteral("키 교환")),
        item(ID_TRAY_CONFIG, QStringLiteral("설정")),
        item(ID_TRAY_LOG, QStringLiteral("시스템 로그 전송")),
        item(ID_TRAY_START, QStringLiteral("개시 거래")),
        separator,
        item(ID_TRAY_UPDATE, QStringLiteral("VelaBroker 업데이트")),
        item(ID_TRAY_FIRMWARE, QStringLiteral("리더기 펌웨어 업데이트")),
    };
    // With 1, a separator and two rows go before the closing separator and exit, so the 11 rows
    // become 14.
    if (soloPayment == 1) {
        rows.push_back(separator);
        rows.push_back(item(ID_TRAY_SHOPINFO, QStringLiteral("가맹점정보")));
        rows.push_back(item(ID_TRAY_SOLOPAYMENT, QStringLiteral("단독결제")));
    }
    rows.push_back(separator);
    rows.push_back(item(ID_TRAY_EXIT, QStringLiteral("종료")));
    return rows;
}

std::unique_ptr<QMenu> BuildTrayMenu(const std::vector<TrayMenuEntry>& entries, HWND owner)
{
    auto menu = std::make_unique<QMenu>();
    for (const TrayMenuEntry& entry : entries) {
        if (entry.separator) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(entry.text);
        const UINT id = entry.id;
        // Posted, as a chosen menu item arrives after the menu has closed.
        QObject::connect(action, &QAction::triggered, [owner, id]() { ::PostMessage(owner, WM_COMMAND, id, 0); });
        if (entry.isDefault)
            menu->setDefaultAction(action);
    }
    return menu;
}

QIcon TrayProgramIcon()
{
    return qx::ui::ProgramIcon();
}

CTrayIcon::CTrayIcon(HWND owner) : m_owner(owner) {}

CTrayIcon::~CTrayIcon() = default;

bool CTrayIcon::Add(const QIcon& icon, const QString& tip)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return false;
    // The icon and its connection are made only once, so repeated Adds change just the icon and
    // tip and never connect the handler twice.
    if (!m_icon) {
        m_icon = std::make_unique<QSystemTrayIcon>();
        const HWND owner = m_owner;
        QObject::connect(m_icon.get(), &QSystemTrayIcon::activated, [owner](QSystemTrayIcon::ActivationReason reason) {
            // Reasons not matched below are reported as a mouse move, which OnTrayNotify answers
            // by resetting the tip.
            LPARAM mouse = kTrayMouseMove;
            if (reason == QSystemTrayIcon::DoubleClick)
                mouse = kTrayLButtonDblClk;
            else if (reason == QSystemTrayIcon::Context)
                mouse = kTrayRButtonDown;
            else if (reason == QSystemTrayIcon::Trigger)
                mouse = kTrayLButtonUp;
            else if (reason == QSystemTrayIcon::MiddleClick)
                mouse = kTrayMButtonUp;
            ::PostMessage(owner, WM_TRAY_NOTIFY, 131, mouse);
        });
    }
    m_icon->setIcon(icon);
    m_icon->setToolTip(tip);
    m_icon->show();
    return true;
}

void CTrayIcon::Remove()
{
    // Hiding keeps the object, so a later Add shows the same icon again.
    if (m_icon)
        m_icon->hide();
}

void CTrayIcon::SetTip(const QString& tip)
{
    if (m_icon)
        m_icon->setToolTip(tip);
}

void CTrayIcon::TrackMenu(int soloPayment)
{
    std::unique_ptr<QMenu> menu = BuildTrayMenu(TrayMenuEntries(soloPayment), m_owner);
    QPoint at = QCursor::pos();
    // Raising the point by the menu's height puts its bottom edge at the cursor: a cursor at y 800
    // and a 300-high menu open at y 500.
    at.setY(at.y() - menu->sizeHint().height());
    menu->exec(at);
}
