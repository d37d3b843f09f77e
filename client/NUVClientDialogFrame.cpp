#include "NUVClientDialogFrame.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QVariant>
#include <QWidget>
#include <cstdlib>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

namespace {

// Below this the texts would be hard to read; a form that does not fit at it keeps it.
constexpr qreal kSmallestPointSize = 7.0;

int neededHeight(QWidget* form) {
    QLayout* layout = form->layout();
    layout->invalidate();
    return layout->hasHeightForWidth() ? layout->totalMinimumHeightForWidth(form->width())
                                       : layout->totalMinimumSize().height();
}

void writeMotifHints([[maybe_unused]] QWidget* form) {
#if QT_CONFIG(xcb)
    // Only the xcb platform has a window manager; others may still answer as X11 applications.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || QGuiApplication::platformName() != QLatin1String("xcb")) return;
    xcb_connection_t* connection = x11->connection();
    if (!connection) return;
    static constexpr char name[] = "_MOTIF_WM_HINTS";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, false, sizeof(name) - 1, name), nullptr);
    if (!atom) return;
    // flags, functions, decorations, input mode, status
    const uint32_t hints[5] = {MotifWmHints::Flags, MotifWmHints::Functions,
                               MotifWmHints::Decorations, 0, 0};
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(form->winId()),
                        atom->atom, atom->atom, 32, 5, hints);
    std::free(atom);
    xcb_flush(connection);
#endif
}

// Qt writes its own hints whenever it creates the native window or changes its flags; the show
// event comes after both and before the window manager sees the window.
class FrameKeeper : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) writeMotifHints(static_cast<QWidget*>(watched));
        return false;
    }
};

}  // namespace

void SetFixedDialogFrame(QWidget* Form, Qt::WindowFlags ExtraFlags) {
    Form->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::MSWindowsFixedSizeDialogHint | ExtraFlags);
    Form->setFixedSize(Form->size());
    Form->setAttribute(Qt::WA_QuitOnClose, false);
    Form->installEventFilter(new FrameKeeper(Form));
}

void FitFontToFixedSize(QWidget* Form) {
    if (!Form->layout()) return;
    // The form's own style sheet holds its fonts, so a smaller size is one more rule of it (its
    // children follow a font set on the form only until the style sheet has styled them).
    static constexpr char kDesignSheet[] = "nuvDesignStyleSheet";
    if (!Form->property(kDesignSheet).isValid()) Form->setProperty(kDesignSheet, Form->styleSheet());
    const QString design = Form->property(kDesignSheet).toString();
    if (Form->styleSheet() == design && neededHeight(Form) <= Form->height()) return;
    // Start again from the application's font: a text may have become shorter.
    Form->setStyleSheet(design);
    qreal points = Form->font().pointSizeF();
    while (neededHeight(Form) > Form->height() && points - 0.5 >= kSmallestPointSize) {
        points -= 0.5;
        Form->setStyleSheet(design + QStringLiteral("\nQWidget { font-size: %1pt; }").arg(points));
    }
}
