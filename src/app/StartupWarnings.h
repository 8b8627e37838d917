// Shows the operator, in the window, what the program warned about as it started (a build
// carrying the placeholder firmware image, the open test vendor id): standard error is a
// line a desktop operator never sees, and on the terminal panel it is gone behind the panel.
//
// Stands between the window and the next handler and passes everything on. Once the dialog is
// initialised it posts itself a message; from the queue, when the window is up, one message
// box holds every warning.
#pragma once

#include <string>
#include <vector>

#include "platform/dialog/DialogWindow.h"
#include "platform/dialog/WindowMessages.h"

// Posted to the window to show the warnings; clear of the workers' 2025 and 2026.
constexpr uint32_t WM_STARTUP_WARNINGS = dialog::WM_USER + 1101;

class StartupWarnings : public dialog::IDialogHandler {
public:
    StartupWarnings(dialog::IDialogHandler& next, std::vector<std::u16string> warnings)
        : m_next(next), m_warnings(std::move(warnings)) {}

    void OnAttach(dialog::IDialogWindow* window) override;
    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

private:
    dialog::IDialogHandler& m_next;
    std::vector<std::u16string> m_warnings;
    dialog::IDialogWindow* m_window = nullptr;
    bool m_shown = false;
};
