// The look every operator dialog shares: a flat background, modal and topmost, and colour buttons
// without border or focus rectangle (white text on blue, grey text under the pointer; grey on grey
// while the dialog's own work runs), plus the keys these dialogs swallow.
#pragma once

#include "platform/WinTypes.h"

#include <QColor>
#include <QString>

#include <initializer_list>

class CMFCButtonEx;
class QDialog;
class QKeyEvent;
class QTableWidget;

// Posted by an operator dialog to itself so that its work runs after the click has been handled
// (integrity check, firmware update).
inline constexpr UINT WM_DLG_JOB_RUN = WM_USER + 1;

inline const QColor kOperatorBackground(245, 245, 245);
// The POS opening and firmware dialogs.
inline const QColor kOperatorBackgroundDark(235, 235, 235);
inline const QColor kOperatorButtonFace(9, 122, 192);
inline const QColor kOperatorButtonText(255, 255, 255);
inline const QColor kOperatorButtonHotText(193, 191, 191);
inline const QColor kOperatorBusyFace(230, 230, 230);
inline const QColor kOperatorBusyText(193, 191, 191);

// Background colour and topmost window, without moving or sizing the dialog.
void SetOperatorDialogLook(QDialog& dialog, const QColor& background = kOperatorBackground);

// The colour button's look; busy: the look while the dialog's own work runs.
void SetOperatorButtonLook(CMFCButtonEx& button, bool busy = false);

// Enter and Escape always; Space too where the dialog asks for it (settings, integrity check,
// shop information).
bool IsOperatorSwallowedKey(const QKeyEvent& key, bool withSpace);

// One column of an operator list: heading, width as a share of the list's width (cut to whole
// pixels) and the alignment of its cells.
struct OperatorListColumn
{
    QString heading;
    double share;
    Qt::Alignment align;
};

// A report-style list: grid lines, full rows selected one at a time, cells not editable, no row
// numbers, the columns given.
void SetOperatorListLook(QTableWidget& list, std::initializer_list<OperatorListColumn> columns);

// Appends a row of texts, each cell aligned as its column; the row's number.
int AppendOperatorListRow(QTableWidget& list, std::initializer_list<QString> texts);
