// How the program shows the main dialog: the desktop window or the terminal panel.
#pragma once

#include <functional>
#include <string>

#include "platform/dialog/DialogWindow.h"

struct FrontEndOptions {
    bool showSettings = false;
    std::string screenshot;  // desktop window only: a PNG written just before it closes
    bool teaching = false;   // teaching a fixture's map: the keys mean what they do there
    // Stops and joins the program's own threads that could still make the window post (the
    // simulated mice's plugging) once the dialog has closed and before the window is gone.
    std::function<void()> beforeWindowGoes;
};

// Runs the main dialog template with handler until it closes; returns the dialog's result.
int RunConsoleFrontEnd(dialog::IDialogHandler& handler, const FrontEndOptions& options);
#ifdef MPTOOL_HAVE_QT
// Why the display the environment names cannot be reached, or empty when it can (or when the
// chosen Qt platform needs none, such as offscreen). Asked before Qt starts: Qt aborts the
// process when its display cannot be opened.
std::string DisplayProblem();
// Asked for before the dialog starts, so the screenshot can be taken while it is still up.
void PrepareQtFrontEnd(int& argc, char** argv);
// Ends Qt before main returns: a QApplication must not outlive main's stack.
void FinishQtFrontEnd();
int RunQtFrontEnd(dialog::IDialogHandler& handler, const FrontEndOptions& options,
                  std::function<bool()>& screenshotNow);
#endif
