// Helpers of the settings dialog tests: a fresh installation's settings, a machine without serial
// ports of its own, a device slot holding a record, the dialog run with an action inside it, the
// boxes it showed, and an operator dialog opened through the tray.
#pragma once

#include "platform/Paths.h"
#include "platform/SettingsStore.h"
#include "relay/core/DeviceSlot.h"
#include "relay/core/EnvRegConfig.h"
#include "relay/core/Messages.h"
#include "relay/core/QXVelaBrokerDlg.h"
#include "relay/core/Settings.h"
#include "relay/operator/ConfigDlg.h"
#include "shared/common/RegistryFn.h"
#include "shared/ui/StdMessageBox.h"
#include "tests/fixtures/Pump.h"
#include "tests/shared/ui/UiTestSupport.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QTableWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace operatortest {

// No port of the machine itself joins the port lists: only the links in the devices folder do.
inline void NoMachinePorts(const std::string& devices)
{
    const std::filesystem::path sysfs = std::filesystem::path(devices).parent_path() / "sysfs-empty";
    std::filesystem::create_directories(sysfs);
    ::setenv("QX_SYSFS", sysfs.c_str(), 1);
}

// The devices folder (QX_DEVICES) as the only ports, at real device time-outs: on a loaded machine
// a slow answer must not fail the test. The folder.
inline std::string RealTimeDevices()
{
    ::setenv("QX_TIME_SCALE", "1", 1);
    const std::string devices = std::getenv("QX_DEVICES");
    NoMachinePorts(devices);
    return devices;
}

// A fresh installation: the product's settings at their defaults and loaded into the live
// configuration, which knows the installation folder and, where given, the program's name.
inline void FreshSettings(const char* exeName = "")
{
    qx::SettingsStore::Process().DeleteKey(kRegKeyProduct);
    CreateRegistryDefaults();
    std::memset(&EnvRegConfig, 0, sizeof EnvRegConfig);
    const std::string install = qx::InstallDir();
    std::snprintf(EnvRegConfig.EXEPATH, sizeof EnvRegConfig.EXEPATH, "%s", install.c_str());
    std::snprintf(EnvRegConfig.EXENM, sizeof EnvRegConfig.EXENM, "%s", exeName);
    GetEvnRegConfig();
}

// A slot with a device's information record (103 bytes) on a port at 38400 baud, not the sign pad;
// its state words blank.
inline DeviceSlot SlotWith(int port, const std::string& record)
{
    DeviceSlot s;
    std::memset(&s, ' ', sizeof s);
    s.Port = port;
    s.BaudRate = 38400;
    s.MainPad = 0;
    std::memcpy(s.ReaderInfo, record.data(), record.size());
    return s;
}

// Runs the settings dialog with act inside its run; the modal result, kStillRunning when left open.
inline int RunConfig(const std::function<void(CConfigDlg&)>& act)
{
    CConfigDlg dlg;
    return uitest::RunWith(dlg, [&] { act(dlg); });
}

// The boxes shown (CP949).
inline std::vector<std::string> BoxTexts()
{
    std::vector<std::string> texts;
    for (const auto& shown : CStdMessageBox::ShownForTest())
        texts.push_back(shown.message);
    return texts;
}

// Acts on the operator dialog of type T that a tray command opens under `owner`: `act` runs from a
// timer once per shown, running dialog of that type (a dialog opened again is acted on again).
// Keep the driver alive while the command runs.
template <class T> class DialogDriver
{
public:
    DialogDriver(QObject& owner, std::function<void(T&)> act) : m_act(std::move(act))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this, &owner] {
            T* dlg = owner.findChild<T*>();
            if (!dlg || !dlg->IsRunning() || !dlg->isVisible() || dlg == m_last.data())
                return;
            m_last = dlg;
            ++m_runs;
            m_act(*dlg);
        });
        m_timer.start(10);
    }
    // How many dialogs it acted on.
    int Runs() const { return m_runs; }

private:
    std::function<void(T&)> m_act;
    QTimer m_timer;
    QPointer<T> m_last; // cleared when that dialog is destroyed
    int m_runs = 0;
};

// Opens the dialog of type T through the tray command of `main` and runs act inside it. A dialog
// act does not end (ends false) is closed by its close box; one that stays open although act
// ended it is a failure. False when the dialog did not open and close within boundMs, or the
// relay did not become idle again.
template <class T>
bool RunFromTray(CQXVelaBrokerDlg& main, UINT command, const std::function<void(T&)>& act, bool ends, int boundMs)
{
    DialogDriver<T> driver(main, [&](T& d) {
        act(d);
        if (!ends) {
            d.close();
            return;
        }
        // a bound for a hung dialog only: a busy machine may take long to end it
        QTimer::singleShot(qx::test::kHangBoundMs / 2, &d, [&d] {
            ADD_FAILURE() << "the dialog stayed open";
            d.close();
        });
    });
    main.PostMessage(WM_COMMAND, command, 0);
    return qx::test::PumpUntil([&] { return driver.Runs() == 1 && !main.findChild<T*>(); }, boundMs) &&
           main.IdleFlag() == 1;
}

// ---- screenshots of the operator dialogs ----
#ifdef QX_SCREENSHOT_DIR

// Saves the dialog's picture as QX_SCREENSHOT_DIR/name and checks what it shows: every control
// inside its parent, labels and buttons wide enough for their text, no control over a visible
// neighbour, and the dialog's font drawing the Hangul sample with real glyphs.
inline void SaveCheckedScreenshot(QWidget& dlg, const char* name, const QString& hangulSample)
{
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(QX_SCREENSHOT_DIR)));
    EXPECT_TRUE(dlg.grab().save(QStringLiteral(QX_SCREENSHOT_DIR "/") + QString::fromLatin1(name)));
    for (QWidget* w : dlg.findChildren<QWidget*>()) {
        // the dialog's own controls and those of its groups, not the parts inside a list
        QWidget* parent = w->parentWidget();
        if (parent != &dlg && !qobject_cast<QGroupBox*>(parent))
            continue;
        const bool sized = qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w);
        SCOPED_TRACE(w->objectName().toStdString() + " " + w->metaObject()->className());
        EXPECT_TRUE(parent->rect().contains(w->geometry()));
        if (sized) {
            EXPECT_GE(w->width(), w->sizeHint().width());
        }
        for (QWidget* other : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (other != w && other->isVisibleTo(&dlg)) {
                EXPECT_FALSE(w->geometry().intersects(other->geometry())) << other->objectName().toStdString();
            }
        }
    }
    EXPECT_TRUE(uitest::HangulRenders(dlg.font(), hangulSample));
}

// Saves the form's picture as QX_SCREENSHOT_DIR/name and checks its labels, buttons, drop-down
// lists, edit lines and groups: each inside its parent, those but edit lines and groups wide
// enough for their text, none over a visible neighbour (a drop-down list's own parts aside), and
// the form's font drawing the Hangul sample with real glyphs.
inline void SaveCheckedFormScreenshot(QWidget& dlg, const char* name, const QString& hangulSample)
{
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(QX_SCREENSHOT_DIR)));
    EXPECT_TRUE(dlg.grab().save(QStringLiteral(QX_SCREENSHOT_DIR "/") + QString::fromLatin1(name)));
    for (QWidget* w : dlg.findChildren<QWidget*>()) {
        if (!qobject_cast<QLabel*>(w) && !qobject_cast<QAbstractButton*>(w) && !qobject_cast<QComboBox*>(w) &&
            !qobject_cast<QLineEdit*>(w) && !qobject_cast<QGroupBox*>(w))
            continue;
        SCOPED_TRACE(w->objectName().toStdString() + " " + w->metaObject()->className());
        EXPECT_TRUE(w->parentWidget()->rect().contains(w->geometry()));
        if (!qobject_cast<QLineEdit*>(w) && !qobject_cast<QGroupBox*>(w)) {
            EXPECT_GE(w->width(), w->sizeHint().width());
        }
        for (QWidget* other : w->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (other != w && other->isVisibleTo(&dlg) && !qobject_cast<QComboBox*>(w->parentWidget())) {
                EXPECT_FALSE(w->geometry().intersects(other->geometry())) << other->objectName().toStdString();
            }
        }
    }
    EXPECT_TRUE(uitest::HangulRenders(dlg.font(), hangulSample));
}
#endif

} // namespace operatortest
