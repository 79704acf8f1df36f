// Bringing a customer-facing dialog in front of the POS program's window.
#pragma once

class QWidget;

// Raises the window, makes it the active window and gives it the focus, but only while the
// settings let the program's dialogs take the focus (DMFOCUS not 0). A window that is not shown
// yet (called from OnInitDialog) is raised as soon as its run shows it.
void ForceForegroundWindow(QWidget* window);
