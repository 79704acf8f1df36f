#include "relay/core/Foreground.h"

#include "relay/core/EnvRegConfig.h"

#include <QTimer>
#include <QWidget>

void ForceForegroundWindow(QWidget* window)
{
    if (!window || EnvRegConfig.DMFOCUS == 0)
        return;
    const auto raise = [window] {
        if (!window->isVisible())
            return;
        window->raise();
        window->activateWindow();
        window->setFocus(Qt::ActiveWindowFocusReason);
    };
    if (window->isVisible()) {
        raise();
        return;
    }
    // queued behind the show of the modal run that is starting; dropped with the window
    QTimer::singleShot(0, window, raise);
}
