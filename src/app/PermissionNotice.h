// Tells the operator in the window, once per run, that a mouse cannot be opened for lack of
// permission. The backend's line on stderr is enough in a terminal, but an operator at the
// desktop window never sees stderr and would only find the mouse missing from the panel.
//
// Stands between the window and the next handler and passes everything else on. Report may
// be called from any thread (the backend reports from whichever thread tried to open); the
// message box is shown on the UI thread, through a posted message.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/dialog/DialogWindow.h"
#include "platform/dialog/WindowMessages.h"

// Posted to the window to show the notice; clear of the workers' 2025 and 2026.
constexpr uint32_t WM_PERMISSION_NOTICE = dialog::WM_USER + 1100;

class PermissionNotice : public dialog::IDialogHandler {
public:
    explicit PermissionNotice(dialog::IDialogHandler& next) : m_next(next) {}

    // A mouse's node could not be opened for lack of permission. Only the first report of a
    // run is shown: one notice says what to do for all of them.
    void Report(const std::string& nodePath);

    void OnAttach(dialog::IDialogWindow* window) override;
    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

    // The notice's text for the node first reported.
    static std::u16string Text(const std::string& nodePath);

private:
    dialog::IDialogHandler& m_next;
    std::mutex m_lock;                          // the fields below; Report comes from other threads
    dialog::IDialogWindow* m_window = nullptr;  // null before attach and after WM_DESTROY
    std::string m_firstNode;
    bool m_posted = false;
    bool m_shown = false;  // UI thread only
};
