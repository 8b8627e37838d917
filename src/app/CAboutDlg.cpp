/*
 * Closes the About box on a command from OK or Cancel, handing that id to EndDialog; every other
 * message is ignored.
 */
#include "app/CAboutDlg.h"

#include "platform/dialog/WindowMessages.h"

intptr_t CAboutDlg::WindowProc(uint32_t message, uintptr_t wParam, intptr_t) {
    if (message == dialog::WM_COMMAND && m_window != nullptr) {
        const int id = dialog::CommandControlId(wParam);
        if (id == dialog::IDOK || id == dialog::IDCANCEL) m_window->EndDialog(id);
    }
    return 0;
}
