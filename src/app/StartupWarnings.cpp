/*
 * Shows every start-up warning in one box, once. After the next handler has processed
 * WM_INITDIALOG, it posts WM_STARTUP_WARNINGS, so the box opens from the queue. That message is
 * consumed here and never forwarded.
 */
#include "app/StartupWarnings.h"

void StartupWarnings::OnAttach(dialog::IDialogWindow* window) {
    m_window = window;
    m_next.OnAttach(window);
}

intptr_t StartupWarnings::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (message == WM_STARTUP_WARNINGS) {
        if (m_shown || m_window == nullptr || m_warnings.empty()) return 0;
        m_shown = true;
        std::u16string text;
        // Joined by newlines: {"a", "b"} gives "a\nb".
        for (const std::u16string& warning : m_warnings) text += (text.empty() ? u"" : u"\n") + warning;
        // Titled apart from the main window, which scripts and window lists find by its title.
        m_window->MessageBox(text, u"Warning", dialog::MB_ICONWARNING);
        return 0;
    }
    // Forwarded first, so the dialog is initialised before the post.
    const intptr_t result = m_next.WindowProc(message, wParam, lParam);
    if (message == dialog::WM_INITDIALOG && !m_warnings.empty() && m_window != nullptr) {
        m_window->PostMessage(WM_STARTUP_WARNINGS, 0, 0);
    }
    if (message == dialog::WM_DESTROY) m_window = nullptr;
    return result;
}
