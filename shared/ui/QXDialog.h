// Base of the program's drawn dialogs: a PNG background image painted under every child, rounded
// window corners, and a close request (Alt+F4) that is swallowed unless the dialog allows it.
// Stands in for a CDialogEx with a GDI+ background and a rounded window region.
#pragma once

#include "platform/Dialog.h"
#include "shared/ui/QXTransParent.h"

#include <QImage>

class CQXDialog : public CDialog
{
    Q_OBJECT

public:
    explicit CQXDialog(QWidget* parent = nullptr);
    ~CQXDialog() override;

    // Loads the PNG resource as the background (replacing the previous one). 1, or 0 when the
    // resource is missing or the image empty (the previous background is then kept).
    BOOL LoadPngBackground(int resourceId);
    const QImage& Background() const { return m_background; }
    int BackgroundWidth() const { return m_background.width(); }
    int BackgroundHeight() const { return m_background.height(); }

    // Alt+F4 and other close requests: swallowed (the default) or passed on to OnClose.
    void SetSwallowClose(bool swallow) { m_swallowClose = swallow; }
    bool SwallowsClose() const { return m_swallowClose; }

    // The dialog's picture under a child's rectangle (child coordinates), for children drawn over
    // the background; an empty image when there is no background.
    QImage ParentAreaOf(const QWidget* child) const;

    // Corner radius of the window shape, set again at every resize.
    static constexpr int kCornerRadius = 5;

protected:
    bool PreTranslateKey(const QKeyEvent& key) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The window's picture at its present size: the fill colour, then the background drawn one
    // pixel up and to the left (as the original erase copies it from (1, 1)).
    const QImage& Picture() const;

    QImage m_background;
    mutable QImage m_picture; // cache of Picture(), dropped on resize and on a new background
    CQXTransParent m_transparent;
    bool m_swallowClose = true;
};
