#include "relay/operator/OperatorLook.h"

#include "shared/ui/MFCButtonEx.h"

#include <QDialog>
#include <QKeyEvent>
#include <QPalette>

void SetOperatorDialogLook(QDialog& dialog, const QColor& background)
{
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
    dialog.setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    QPalette palette = dialog.palette();
    palette.setColor(QPalette::Window, background);
    dialog.setPalette(palette);
    dialog.setAutoFillBackground(true);
}

void SetOperatorButtonLook(CMFCButtonEx& button, bool busy)
{
    if (busy) {
        button.SetFaceColors(kOperatorBusyFace, kOperatorBusyFace, kOperatorBusyFace);
        button.SetTextColors(kOperatorBusyText, kOperatorBusyText);
    } else {
        button.SetFaceColors(kOperatorButtonFace, kOperatorButtonFace, kOperatorButtonFace);
        button.SetTextColors(kOperatorButtonText, kOperatorButtonHotText);
    }
}

bool IsOperatorSwallowedKey(const QKeyEvent& key, bool withSpace)
{
    switch (key.key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return true;
    case Qt::Key_Space:
        return withSpace;
    default:
        return false;
    }
}
