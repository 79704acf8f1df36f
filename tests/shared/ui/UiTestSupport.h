// Helpers of the window-control tests: key presses and mouse clicks as the running dialog sees
// them, and a check that Hangul text really rendered with glyphs.
#pragma once

#include "platform/Dialog.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRawFont>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace uitest {

// What RunWith gives for a run that `act` left open.
inline constexpr int kStillRunning = 99;

// Runs the box (by its own DoModal) and calls `act` inside its run; a run `act` leaves open ends
// with kStillRunning once the messages queued by then are handled.
template <class Box> int RunWith(Box& box, const std::function<void()>& act)
{
    constexpr UINT kMsgCheck = WM_USER + 78;
    box.MapMessage(kMsgCheck, [&](WPARAM, LPARAM) {
        box.EndDialog(kStillRunning);
        return 0;
    });
    QTimer::singleShot(0, &box, [&] {
        act();
        box.PostMessage(kMsgCheck);
    });
    return box.DoModal();
}

// Sends a key press where a user's press would arrive: the focused control inside the dialog, else
// the dialog itself.
inline void PressKey(CDialog& dlg, int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QWidget* target = QApplication::focusWidget();
    if (!target || !(target == &dlg || dlg.isAncestorOf(target)))
        target = &dlg;
    QKeyEvent press(QEvent::KeyPress, key, mods);
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods);
    QCoreApplication::sendEvent(target, &release);
}

// Puts the keyboard focus on w now: its window is made the active one at once rather than when
// the platform gets round to it (which a busy machine can delay, or another window can overtake).
// Press the keys straight after, before the event loop runs again. True when w has the focus.
inline bool Focus(QWidget* w)
{
    QApplication::setActiveWindow(w->window());
    w->setFocus(Qt::OtherFocusReason);
    return QApplication::focusWidget() == w;
}

// A real mouse click: on a box's indicator, on a button's centre.
inline void Click(QWidget* w)
{
    ASSERT_NE(w, nullptr);
    const QPointF at(std::min(8, w->width() / 2), w->height() / 2);
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(w, &release);
}

inline QImage RenderText(const QFont& font, const QString& text)
{
    QImage image(400, 60, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(image.rect(), Qt::AlignCenter, text);
    return image;
}

// Dark pixels of an image (text strokes on a light ground).
inline int DarkPixels(const QImage& image)
{
    int dark = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            dark += qGray(image.pixel(x, y)) < 128;
    }
    return dark;
}

// True when the font draws Hangul with real glyphs: the font engine for Korean has them, and the
// text draws differently from the same number of unassigned code points (which draw as boxes).
inline bool HangulRenders(const QFont& font, const QString& hangul)
{
    const QRawFont raw = QRawFont::fromFont(font, QFontDatabase::Korean);
    if (!raw.isValid())
        return false;
    for (QChar c : hangul) {
        if (c.script() == QChar::Script_Hangul && !raw.supportsCharacter(c))
            return false;
    }
    QString unassigned = hangul;
    for (QChar& c : unassigned) {
        if (!c.isSpace())
            c = QChar(0x0378);
    }
    const QImage text = RenderText(font, hangul);
    return DarkPixels(text) > 0 && text != RenderText(font, unassigned);
}

} // namespace uitest
