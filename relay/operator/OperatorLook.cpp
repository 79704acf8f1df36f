/*
 * Shared helpers that give operator dialogs one look and layout: palette and window flags, button
 * colours by busy state, the keys to swallow, report-style table setup, and controls placed one
 * row high and named by their numeric id. SetOperatorListLook stores each column's alignment on
 * the table as a dynamic property, which AppendOperatorListRow reads back, so a list is set up
 * once before rows are appended. Controls placed here are found again by FindOperatorControl
 * through that id kept as object name.
 */
#include "relay/operator/OperatorLook.h"

#include "shared/ui/MFCButtonEx.h"

#include <QDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QTableWidget>

#include <vector>

void SetOperatorDialogLook(QDialog& dialog, const QColor& background)
{
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
    dialog.setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    QPalette palette = dialog.palette();
    palette.setColor(QPalette::Window, background);
    dialog.setPalette(palette);
    // Without auto-fill the palette's Window colour is not painted behind the dialog.
    dialog.setAutoFillBackground(true);
}

void SetOperatorButtonLook(CMFCButtonEx& button, bool busy)
{
    if (busy) {
        // Busy uses one text colour for both states, so the pointer changes nothing.
        button.SetFaceColors(kOperatorBusyFace, kOperatorBusyFace, kOperatorBusyFace);
        button.SetTextColors(kOperatorBusyText, kOperatorBusyText);
    } else {
        button.SetFaceColors(kOperatorButtonFace, kOperatorButtonFace, kOperatorButtonFace);
        button.SetTextColors(kOperatorButtonText, kOperatorButtonHotText);
    }
}

// True means the dialog drops the key; a caller that wants default handling for other keys
// combines this with its base class.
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

namespace {

constexpr const char* kColumnAlignProperty = "qxColumnAlign";

} // namespace

void SetOperatorListLook(QTableWidget& list, std::initializer_list<OperatorListColumn> columns)
{
    list.setColumnCount(static_cast<int>(columns.size()));
    list.setShowGrid(true);
    list.setSelectionBehavior(QAbstractItemView::SelectRows);
    list.setSelectionMode(QAbstractItemView::SingleSelection);
    list.setEditTriggers(QAbstractItemView::NoEditTriggers);
    list.verticalHeader()->setVisible(false);
    // the columns share the list's width; its frame is no reason to scroll
    list.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QStringList headings;
    QVariantList aligns;
    int column = 0;
    for (const OperatorListColumn& c : columns) {
        headings << c.heading;
        aligns << static_cast<int>(c.align);
        // Widths come from the list's width at this moment, so the list must be sized first: a
        // 400-pixel list and a share of 0.333 give 133 pixels.
        list.setColumnWidth(column++, static_cast<int>(list.width() * c.share));
    }
    list.setHorizontalHeaderLabels(headings);
    // AppendOperatorListRow reads this back; a list never passed through here has no such
    // property, and its cells keep the default alignment.
    list.setProperty(kColumnAlignProperty, aligns);
}

int AppendOperatorListRow(QTableWidget& list, std::initializer_list<QString> texts)
{
    const QVariantList aligns = list.property(kColumnAlignProperty).toList();
    const int row = list.rowCount();
    list.insertRow(row);
    int column = 0;
    for (const QString& text : texts) {
        auto* item = new QTableWidgetItem(text);
        if (column < aligns.size())
            item->setTextAlignment(static_cast<Qt::Alignment>(aligns[column].toInt()) | Qt::AlignVCenter);
        list.setItem(row, column++, item);
    }
    return row;
}

QWidget* FindOperatorControl(const QWidget& dialog, int id)
{
    // findChild searches all descendants by object name and returns the first match, so ids must
    // be unique within the dialog.
    return dialog.findChild<QWidget*>(QString::number(id));
}

QLabel* AddOperatorLabel(QWidget* parent, const QString& text, int x, int y, int w)
{
    auto* label = new QLabel(text, parent);
    label->setGeometry(x, y, w, kOperatorRowHeight);
    return label;
}

QLineEdit* AddOperatorEdit(QWidget* parent, int id, int x, int y, int w)
{
    return PlaceOperatorControl(new QLineEdit(parent), id, x, y, w);
}

QString OperatorListText(const QTableWidget& list, int row, int column)
{
    const QTableWidgetItem* item = list.item(row, column);
    return item ? item->text() : QString();
}
