#pragma once

class QWidget;

// Places a dialog of the client centred over the program's main window: its parent window when
// it has one, otherwise the program's main window (a QMainWindow, else the active window, else
// another visible window that is no dialog). Without any such window the dialog keeps the
// platform's placement (centred on the screen).
void CenterOverMainWindow(QWidget* Form);
