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
class QLabel;
class QLineEdit;
class QTableWidget;
class QWidget;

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

// The row height of the labels, edits and boxes the operator dialogs lay out.
inline constexpr int kOperatorRowHeight = 24;

// Operator dialog controls are found by their control id, kept as the object name.
template <class W> W* SetOperatorControlId(W* control, int id)
{
    control->setObjectName(QString::number(id));
    return control;
}

// The dialog's control of that id, nullptr when it has none.
QWidget* FindOperatorControl(const QWidget& dialog, int id);

// A control one row high at x, y and w wide, known by its id.
template <class W> W* PlaceOperatorControl(W* control, int id, int x, int y, int w)
{
    SetOperatorControlId(control, id);
    control->setGeometry(x, y, w, kOperatorRowHeight);
    return control;
}

// A label one row high at x, y and w wide.
QLabel* AddOperatorLabel(QWidget* parent, const QString& text, int x, int y, int w);

// An edit one row high at x, y and w wide, known by its id.
QLineEdit* AddOperatorEdit(QWidget* parent, int id, int x, int y, int w);

// The text of a list cell, empty where the cell holds no item.
QString OperatorListText(const QTableWidget& list, int row, int column);
