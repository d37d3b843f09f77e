/*
 * Moves the form once, using the size it has at the call, so it must have its final size before
 * CenterOverMainWindow runs.
 */
#include "NUVClientFormPosition.h"

#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QWidget>

namespace {

// Accepts null, because there may be no active window; the type test keeps out popups, tool
// windows and splash screens, which are top-level too.
bool isCandidate(const QWidget* w, const QWidget* form) {
    return w && w != form && w->isWindow() && w->isVisible() &&
           (w->windowType() == Qt::Window || w->windowType() == Qt::Dialog);
}

QWidget* mainWindowFor(const QWidget* form) {
    if (QWidget* parent = form->parentWidget()) return parent->window();
    const QList<QWidget*> windows = QApplication::topLevelWidgets();
    for (QWidget* w : windows)
        if (isCandidate(w, form) && qobject_cast<QMainWindow*>(w)) return w;
    if (QWidget* active = QApplication::activeWindow(); isCandidate(active, form)) return active;
    for (QWidget* w : windows)
        if (isCandidate(w, form) && !qobject_cast<const QDialog*>(w)) return w;
    return nullptr;
}

}  // namespace

void CenterOverMainWindow(QWidget* Form) {
    const QWidget* main = mainWindowFor(Form);
    if (!main) return;
    const QRect frame = main->frameGeometry();
    // A 400 by 300 form over a frame centred at (500, 400) gets its corner at (300, 250).
    Form->move(frame.center() - QPoint(Form->width() / 2, Form->height() / 2));
}
