#pragma once

#include <Qt>

class QWidget;

// The window frame of the client's two dialogs: a fixed size, a border, and no minimise,
// maximise or close button on any window system. Qt's window flags say so where the system
// takes them (Windows); X11 window managers read the Motif hints instead, which Qt leaves open
// for a window without buttons and which some window managers (openbox) honour only for the
// whole title bar, so on X11 the hints are written here each time the form is shown: a border
// without title bar, and moving as the only function. The forms show their titles themselves.
// Closing the form through the window manager (Alt+F4) still reaches its closeEvent.
// A dialog never keeps the program running: closing the program's main window ends it, whatever
// dialog is open.
void SetFixedDialogFrame(QWidget* Form, Qt::WindowFlags ExtraFlags = {});

// Makes the contents of a fixed-size form fit it: when its texts at the application's font need
// more height than the form has (large desktop fonts), the form's font shrinks in half points,
// as the platform's own fixed dialogs scale, until they fit or a legible minimum is reached.
// Called before the form shows and whenever a text of it changes.
void FitFontToFixedSize(QWidget* Form);

// The Motif hints that SetFixedDialogFrame gives a form on X11 (flags, functions, decorations).
struct MotifWmHints {
    static constexpr unsigned Flags = 1u | 2u;  // functions and decorations are given
    static constexpr unsigned Functions = 4u;   // move
    static constexpr unsigned Decorations = 2u; // border
};
