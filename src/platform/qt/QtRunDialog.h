// Runs a dialog template as the program's window: the entry point of the desktop front end.
#pragma once

#include "platform/dialog/DialogWindow.h"
#include "platform/qt/QtDialogOptions.h"

// Builds the window, delivers OnAttach and WM_INITDIALOG, shows it and runs the event loop
// until the handler calls EndDialog; WM_DESTROY is delivered before it returns the result.
// A QApplication must exist. With options.closeOnSignals, SIGINT, SIGTERM and SIGHUP close
// the window (QtDialogWindow::CloseOnRequest) for the length of the run.
int QtRunDialog(const dialog::DialogTemplate& dialogTemplate, dialog::IDialogHandler& handler,
                const QtDialogOptions& options);
